#pragma once

// The Open Protocol server's settings: five columns of the one communication settings row. They are read for the
// settings page, for the auto-start at program start and by the server's own start; a save checks them rule by rule,
// stores them with one UPDATE and reads them back.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/named_lock.h"
#include "base/record.h"
#include "db/connection.h"
#include "settings/communication_settings.h"

namespace kestrane::settings {

// The server's settings value, in its answer's order.
struct OpenProtocolSettings {
  bool enabled = false;
  std::string bind_ip;
  std::int64_t port = 0;
  std::int64_t max_clients = 0;
  std::int64_t idle_timeout_secs = 0;

  bool operator==(const OpenProtocolSettings&) const = default;
};

// The five Open Protocol columns of a read row, or the read's database error unchanged.
db::Result<OpenProtocolSettings> open_protocol_settings_from_row(db::Result<CommunicationSettingsRow> row);

// Takes `database` ("SQLite connection") for the one SELECT only. A missing row is an error: there are no defaults.
std::expected<OpenProtocolSettings, CommunicationSettingsLoadError> load_open_protocol_settings(
    base::NamedLock<db::Connection>& database);

// The input of a save: the same five fields.
struct OpenProtocolSettingsInput {
  bool enabled = false;
  std::string bind_ip;
  std::int64_t port = 0;
  std::int64_t max_clients = 0;
  std::int64_t idle_timeout_secs = 0;
};

// Trims Unicode white space off `bind_ip` in place, then checks, in this order: a dotted-quad IPv4 address, a port in
// 1..65535, 1..32 clients, an idle timeout of 5..3600 s. The first rule broken is the answer.
std::expected<void, CommunicationSettingsValidationError> check_open_protocol_settings_input(
    OpenProtocolSettingsInput& input);

// On a connection whose lock the caller holds: one UPDATE of the five columns and `updated_at_utc` (the database's
// clock) of a checked input, then the row read back. The number of changed rows is not looked at: a missing row
// shows as the read-back's error.
db::Result<OpenProtocolSettings> store_open_protocol_settings(db::Connection& connection,
                                                              const OpenProtocolSettingsInput& input);

// Whether the server would serve differently: the address (as text), port, client limit or idle timeout differ.
// `enabled` takes no part.
bool open_protocol_server_settings_differ(const OpenProtocolSettings& before, const OpenProtocolSettings& after);

// What a save does to the server, given what was stored, whether the server runs and whether its settings changed.
enum class OpenProtocolApplyAction : std::uint8_t {
  None,
  Stop,
  Start,
  Restart,  // stop, then start only when the stop succeeded
};
OpenProtocolApplyAction open_protocol_apply_action(bool enabled, bool running, bool changed);

}  // namespace kestrane::settings

namespace kestrane::base {

template <>
struct RecordTable<settings::OpenProtocolSettingsInput> {
  using T = settings::OpenProtocolSettingsInput;
  static constexpr auto table =
      record<T>("OpenProtocolSettingsInput", field("enabled", &T::enabled), field("bind_ip", &T::bind_ip),
                field("port", &T::port), field("max_clients", &T::max_clients),
                field("idle_timeout_secs", &T::idle_timeout_secs));
};

template <>
struct AnswerTable<settings::OpenProtocolSettings> {
  using T = settings::OpenProtocolSettings;
  static constexpr auto table =
      answer<T>(out("enabled", &T::enabled), out("bind_ip", &T::bind_ip), out("port", &T::port),
                out("max_clients", &T::max_clients), out("idle_timeout_secs", &T::idle_timeout_secs));
};

}  // namespace kestrane::base
