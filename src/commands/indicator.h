#pragma once

// The QC indicator light tower's commands: `update_qc_indicator` shows a work result on the tower whose port the
// indicator settings store, and `send_indicator_command` sends a named action to a port the caller gives.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "base/json_reader.h"
#include "base/named_lock.h"
#include "base/record.h"
#include "db/indicator_settings.h"

namespace kestrane::app {
class AppState;
}

namespace kestrane::commands {

// The work result signal of `update_qc_indicator`, received as one of seven texts, each selecting one action.
enum class QcIndicatorSignal : std::uint8_t {
  Waiting,        // "WAITING": 全部關閉
  Ok,             // "OK": 綠燈閃爍 2Hz
  Nok,            // "NOK": 紅燈 + 蜂鳴器 2Hz
  RehitClear,     // "REHIT_CLEAR": 全部關閉
  RehitLight,     // "REHIT_LIGHT": 黃燈閃爍 2Hz
  RehitBuzzer,    // "REHIT_BUZZER": 蜂鳴器閃爍 2Hz
  SilenceBuzzer,  // "SILENCE_BUZZER": 蜂鳴器關
};

// The label of the tower action that `signal` selects.
std::string_view qc_indicator_action_label(QcIndicatorSignal signal);

// Reads a signal from its text; any other text is refused with "unknown variant `<text>`, expected one of
// `WAITING`, `OK`, ..." (a long text quoted by its beginning, see base/json_reader.h) and any other JSON value with
// the reader's "invalid type" text.
struct QcIndicatorSignalText {
  QcIndicatorSignal signal = QcIndicatorSignal::Waiting;
  static std::expected<QcIndicatorSignalText, std::string> from_json(const base::Json& json);
};

// The stored indicator settings, read under "SQLite connection" and nothing else: a poisoned lock gives
// `base::PoisonedLock` naming "SQLite connection", a missing row the database's no-row failure (SQLITE_DONE, "Query
// returned no rows"), any other database failure as it came.
std::expected<db::IndicatorSettings, std::variant<db::Error, base::PoisonedLock>> load_indicator_settings(
    app::AppState& app);

// The input of `save_indicator_settings`: the port of the light tower, any non-empty text once trimmed.
struct IndicatorSettingsInput {
  std::string port_name;

  static constexpr auto record_table() {
    return base::record<IndicatorSettingsInput>("IndicatorSettingsInput",
                                                base::field("port_name", &IndicatorSettingsInput::port_name));
  }
};

// Registers `update_qc_indicator` (sessionToken, signal; capability run_work; answers true when an action was
// written, false when no indicator port is stored, and then opens nothing) and `send_indicator_command`
// (sessionToken, portName, action; capability manage_communication_layout; answers {"action", "code",
// "description", "frame_hex"}) and `get_indicator_settings` (sessionToken; capability view_system_settings; answers
// the stored row {"id", "port_name", "baud_rate", "data_bits", "parity", "stop_bits", "device_id",
// "created_at_utc", "updated_at_utc"}; its failures map through the settings family's mapping) and
// `save_indicator_settings` (sessionToken, input; capability manage_communication_layout; under "SQLite connection"
// from the check to the read-back, stores the trimmed port with the fixed line settings and answers the row as
// `get_indicator_settings` does; a blank port is refused and writes nothing). All check the session at the current
// instant of `clock` first, run on the blocking pool; the two tower commands answer errors through the RF command
// error mapping.
void register_indicator_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
