/*
 * Loads, checks and stores the Open Protocol settings, and works out what a change means for the
 * running server. Loading and storing both end in open_protocol_settings_from_row, so a store
 * answers what the database holds, not an echo of its input. Storing does not check values itself;
 * check_open_protocol_settings_input has to run first on the same input. The last two functions
 * are pure decisions and touch neither the database nor the server.
 */
#include "settings/open_protocol_settings.h"

#include <string_view>
#include <utility>

#include "base/expected_macros.h"
#include "core/ipv4_socket_address.h"
#include "core/white_space.h"

namespace kestrane::settings {

namespace {

// ?1 is the row id at the end of the statement and the columns start at ?2. The bind calls in
// store_open_protocol_settings depend on this numbering.
constexpr const char* kUpdateOpenProtocol =
    "UPDATE communication_settings SET open_protocol_enabled = ?2, open_protocol_bind_ip = ?3, "
    "open_protocol_port = ?4, open_protocol_max_clients = ?5, open_protocol_idle_timeout_secs = ?6, "
    "updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1";

}  // namespace

db::Result<OpenProtocolSettings> open_protocol_settings_from_row(db::Result<CommunicationSettingsRow> row) {
  if (!row) return std::unexpected(std::move(row.error()));
  return OpenProtocolSettings{
      .enabled = row->open_protocol_enabled,
      .bind_ip = std::move(row->open_protocol_bind_ip),
      .port = row->open_protocol_port,
      .max_clients = row->open_protocol_max_clients,
      .idle_timeout_secs = row->open_protocol_idle_timeout_secs,
  };
}

std::expected<OpenProtocolSettings, CommunicationSettingsLoadError> load_open_protocol_settings(
    base::NamedLock<db::Connection>& database) {
  auto held = database.take();
  if (!held) return std::unexpected(CommunicationSettingsLoadError(std::move(held.error())));
  auto settings = open_protocol_settings_from_row(query_communication_settings(**held));
  // The result owns its values, so the lock can go before the error is wrapped, and others wait
  // for the connection no longer than the query takes.
  held->unlock();
  if (!settings) return std::unexpected(CommunicationSettingsLoadError(std::move(settings.error())));
  return std::move(*settings);
}

std::expected<void, CommunicationSettingsValidationError> check_open_protocol_settings_input(
    OpenProtocolSettingsInput& input) {
  using R = CommunicationSettingsRule;
  const auto refuse = [](R rule) { return std::unexpected(CommunicationSettingsValidationError{rule}); };
  // The trimmed text replaces the caller's even when a later rule refuses the input. Parsing below
  // is only a test; the text itself is what gets stored.
  input.bind_ip = std::string(core::trim_white_space(input.bind_ip));
  if (!core::parse_ipv4_address(input.bind_ip)) return refuse(R::OpenProtocolBindIp);
  if (!setting_within(input.port, 1, 65535)) return refuse(R::OpenProtocolPort);
  if (!setting_within(input.max_clients, 1, 32)) return refuse(R::OpenProtocolMaxClients);
  if (!setting_within(input.idle_timeout_secs, 5, 3600)) return refuse(R::OpenProtocolIdleTimeout);
  return {};
}

db::Result<OpenProtocolSettings> store_open_protocol_settings(db::Connection& connection,
                                                              const OpenProtocolSettingsInput& input) {
  ASSIGN_OR_RETURN(db::Statement update, connection.prepare(kUpdateOpenProtocol));
  RETURN_IF_ERROR(update.bind(1, kCommunicationSettingsId));
  RETURN_IF_ERROR(update.bind(2, std::int64_t{input.enabled ? 1 : 0}));
  RETURN_IF_ERROR(update.bind(3, input.bind_ip));
  RETURN_IF_ERROR(update.bind(4, input.port));
  RETURN_IF_ERROR(update.bind(5, input.max_clients));
  RETURN_IF_ERROR(update.bind(6, input.idle_timeout_secs));
  RETURN_IF_ERROR(update.run());
  return open_protocol_settings_from_row(query_communication_settings(connection));
}

// The address compares as text, so a different spelling counts as a change. `enabled` reaches
// open_protocol_apply_action as an argument of its own.
bool open_protocol_server_settings_differ(const OpenProtocolSettings& before, const OpenProtocolSettings& after) {
  return before.bind_ip != after.bind_ip || before.port != after.port || before.max_clients != after.max_clients ||
         before.idle_timeout_secs != after.idle_timeout_secs;
}

OpenProtocolApplyAction open_protocol_apply_action(bool enabled, bool running, bool changed) {
  using enum OpenProtocolApplyAction;
  // When disabled, `changed` has no say. When enabled, a stopped server starts even if nothing
  // changed, and a running one is left alone unless `changed` is true.
  if (!enabled) return running ? Stop : None;
  if (!running) return Start;
  return changed ? Restart : None;
}

}  // namespace kestrane::settings
