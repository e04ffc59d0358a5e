#include "serial/indicator_tower.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/white_space.h"
#include "rf/frame_codec.h"

namespace kestrane::serial {
namespace {

using enum rf::RfErrorKind;

// Whether the enumeration succeeds and names `port` exactly.
bool is_listed(PortLister* lister, const std::string& port) {
  if (lister == nullptr) return false;
  const auto listed = lister->list();
  return listed && std::ranges::find(*listed, port, &SerialPortInfo::name) != listed->end();
}

}  // namespace

const IndicatorAction* indicator_action_by_code(std::string_view code) {
  const auto found = std::ranges::find(kIndicatorActions, code, &IndicatorAction::code);
  return found == kIndicatorActions.end() ? nullptr : &*found;
}

const IndicatorAction* find_indicator_action(std::string_view text) {
  const auto by_label = std::ranges::find(kIndicatorActions, text, &IndicatorAction::label);
  if (by_label != kIndicatorActions.end()) return &*by_label;
  const auto synonym = std::ranges::find(kIndicatorSynonyms, text, &IndicatorSynonym::text);
  if (synonym != kIndicatorSynonyms.end()) return indicator_action_by_code(synonym->code);
  return nullptr;
}

std::expected<IndicatorCommandResult, rf::RfFault> send_indicator_action(PortLister* lister, std::string_view port_name,
                                                                         std::string_view action) {
  const std::string port(core::trim_white_space(port_name));
  if (port.empty()) return std::unexpected(rf::rf_failure(IndicatorPortRequired));

  // The name must be one the system lists. When the listing itself fails nothing can vouch for the name, and any
  // path would otherwise be opened and written to, so that too is "not found".
  if (!is_listed(lister, port)) {
    return std::unexpected(rf::rf_failure(IndicatorPortNotFound, port));
  }

  const IndicatorAction* selected = find_indicator_action(action);
  if (selected == nullptr) return std::unexpected(rf::rf_failure(IndicatorActionUnsupported, action));

  auto opened = open_serial_transport(port, kIndicatorLine);
  if (!opened) return std::unexpected(rf::rf_failure(IndicatorOpenFailed, port, std::move(opened.error())));
  // The port closes when `transport` goes, on every path below; the library's close reports nothing to act on.
  const std::unique_ptr<SerialTransport> transport = std::move(*opened);
  if (auto written = write_all_bytes(*transport, selected->frame); !written) {
    return std::unexpected(rf::rf_failure(IndicatorWriteFailed, rf::rf_fault_text(written.error())));
  }
  if (auto flushed = flush_transport(*transport); !flushed) {
    return std::unexpected(rf::rf_failure(IndicatorFlushFailed, std::move(flushed.error())));
  }
  return IndicatorCommandResult{
      .action = std::string(action),
      .code = std::string(selected->code),
      .description = std::string(selected->label),
      .frame_hex = rf::format_frame_hex(selected->frame),
  };
}

}  // namespace kestrane::serial
