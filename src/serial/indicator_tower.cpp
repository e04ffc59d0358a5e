#include "serial/indicator_tower.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/white_space.h"
#include "rf/frame_codec.h"

namespace kestrane::serial {
namespace {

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

std::expected<IndicatorCommandResult, std::string> send_indicator_action(PortLister* lister, std::string_view port_name,
                                                                         std::string_view action) {
  const std::string port(core::trim_white_space(port_name));
  if (port.empty()) return std::unexpected(std::string("請先選擇指示燈 COM 通訊埠。"));

  // The name must be one the system lists. When the listing itself fails nothing can vouch for the name, and any
  // path would otherwise be opened and written to, so that too is "not found".
  if (!is_listed(lister, port)) {
    return std::unexpected(fmt::format("找不到指示燈通訊埠 {}，請確認裝置已連接。", port));
  }

  const IndicatorAction* selected = find_indicator_action(action);
  if (selected == nullptr) return std::unexpected(fmt::format("不支援的指示燈指令：{}。", action));

  auto opened = open_serial_transport(port, kIndicatorLine);
  if (!opened) return std::unexpected(fmt::format("無法開啟指示燈通訊埠 {}：{}", port, opened.error()));
  // The port closes when `transport` goes, on every path below; the library's close reports nothing to act on.
  const std::unique_ptr<SerialTransport> transport = std::move(*opened);
  if (auto written = write_all_bytes(*transport, selected->frame); !written) {
    return std::unexpected(fmt::format("指示燈指令寫入失敗：{}", written.error()));
  }
  if (auto flushed = flush_transport(*transport); !flushed) {
    return std::unexpected(fmt::format("指示燈指令送出失敗：{}", flushed.error()));
  }
  return IndicatorCommandResult{
      .action = std::string(action),
      .code = std::string(selected->code),
      .description = std::string(selected->label),
      .frame_hex = rf::format_frame_hex(selected->frame),
  };
}

}  // namespace kestrane::serial
