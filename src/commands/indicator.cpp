/*
 * Drives the light tower and keeps its stored port. Two commands write to the tower: one turns a
 * work result signal into an action label through a fixed table and sends it to the stored port,
 * the other sends the caller's action to the caller's port. Two more read and store the settings
 * row. The database guard is what they share: a save holds it from check to read-back, while a
 * signal update gives it back before the port work. Each handler turns its failures into one error
 * family, which its mapping then converts for the caller.
 */
#include "commands/indicator.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "base/record.h"
#include "commands/rf_pairing.h"
#include "commands/settings_errors.h"
#include "core/white_space.h"
#include "serial/indicator_tower.h"

namespace kestrane::commands {

namespace {

using base::Json;

// One row ties the text received from the page to its signal and to the label handed to the serial
// code, so parsing and lookup cannot drift apart.
struct SignalText {
  std::string_view text;
  QcIndicatorSignal signal;
  std::string_view action_label;
};

// Each QcIndicatorSignal needs a row here: without one its text is refused and its label comes out
// empty. WAITING and REHIT_CLEAR share a label, so a label cannot be turned back into a signal.
// The row order is also the order of the texts in the refusal message.
constexpr std::array<SignalText, 7> kSignals{{
    {"WAITING", QcIndicatorSignal::Waiting, "全部關閉"},
    {"OK", QcIndicatorSignal::Ok, "綠燈閃爍 2Hz"},
    {"NOK", QcIndicatorSignal::Nok, "紅燈 + 蜂鳴器 2Hz"},
    {"REHIT_CLEAR", QcIndicatorSignal::RehitClear, "全部關閉"},
    {"REHIT_LIGHT", QcIndicatorSignal::RehitLight, "黃燈閃爍 2Hz"},
    {"REHIT_BUZZER", QcIndicatorSignal::RehitBuzzer, "蜂鳴器閃爍 2Hz"},
    {"SILENCE_BUZZER", QcIndicatorSignal::SilenceBuzzer, "蜂鳴器關"},
}};

constexpr auto kResultAnswer =
    base::answer<serial::IndicatorCommandResult>(base::out("action", &serial::IndicatorCommandResult::action),
                                                 base::out("code", &serial::IndicatorCommandResult::code),
                                                 base::out("description", &serial::IndicatorCommandResult::description),
                                                 base::out("frame_hex", &serial::IndicatorCommandResult::frame_hex));

// Used by both the read and the save, so a page can take the answer of a save in place of a fresh
// read.
constexpr auto kSettingsAnswer = base::answer<db::IndicatorSettings>(
    base::out("id", &db::IndicatorSettings::id), base::out("port_name", &db::IndicatorSettings::port_name),
    base::out("baud_rate", &db::IndicatorSettings::baud_rate),
    base::out("data_bits", &db::IndicatorSettings::data_bits), base::out("parity", &db::IndicatorSettings::parity),
    base::out("stop_bits", &db::IndicatorSettings::stop_bits),
    base::out("device_id", &db::IndicatorSettings::device_id),
    base::out("created_at_utc", &db::IndicatorSettings::created_at_utc),
    base::out("updated_at_utc", &db::IndicatorSettings::updated_at_utc));

struct UpdateArgs {
  std::string session_token;
  QcIndicatorSignalText signal;

  static constexpr auto record_table() {
    return base::record<UpdateArgs>("UpdateArgs", base::field("sessionToken", &UpdateArgs::session_token),
                                    base::field("signal", &UpdateArgs::signal));
  }
};

// Unlike the signal of UpdateArgs, the action stays plain text and does not go through kSignals.
struct SendArgs {
  std::string session_token;
  std::string port_name;
  std::string action;

  static constexpr auto record_table() {
    return base::record<SendArgs>("SendArgs", base::field("sessionToken", &SendArgs::session_token),
                                  base::field("portName", &SendArgs::port_name),
                                  base::field("action", &SendArgs::action));
  }
};

// The outer names are in camel case and the nested one in snake case: sessionToken and input, with
// port_name inside input.
struct IndicatorSaveArgs {
  std::string session_token;
  IndicatorSettingsInput input;

  static constexpr auto record_table() {
    return base::record<IndicatorSaveArgs>("IndicatorSaveArgs",
                                           base::field("sessionToken", &IndicatorSaveArgs::session_token),
                                           base::field("input", &IndicatorSaveArgs::input));
  }
};

// The lock is held from the check to the read-back, so that a reader sees the whole save or none of it.
std::expected<Json, SystemSettingsError> save_indicator_settings(app::AppState& app,
                                                                 const IndicatorSettingsInput& input) {
  ASSIGN_OR_RETURN(auto database, app.database.take());
  // The trimmed text is what gets stored, so a port typed with spaces around it is saved without
  // them. White space alone trims to nothing and returns before the store.
  const std::string_view port = core::trim_white_space(input.port_name);
  if (port.empty()) return std::unexpected(SystemSettingsError(SettingsErrorKind::IndicatorPortRequired));
  ASSIGN_OR_RETURN(const db::IndicatorSettings saved, db::store_indicator_port(*database, port));
  // The answer comes from the row the store gave back, not from the input, so it carries the line
  // settings and times too.
  return base::write_answer(kSettingsAnswer, saved);
}

// A failed settings read as the error of the family that answers it, which takes the database's failure and a text
// as they came.
template <class Error>
std::unexpected<Error> settings_read_failure(std::variant<db::Error, base::PoisonedLock> failure) {
  // The visitor builds the error from whichever failure the variant holds, so Error needs a
  // constructor for both db::Error and base::PoisonedLock; a family lacking one fails to compile.
  return std::visit([](auto&& cause) { return std::unexpected(Error(std::forward<decltype(cause)>(cause))); },
                    std::move(failure));
}

}  // namespace

std::string_view qc_indicator_action_label(QcIndicatorSignal signal) {
  for (const SignalText& entry : kSignals) {
    if (entry.signal == signal) return entry.action_label;
  }
  return {};  // unreachable: every signal has its row
}

std::expected<QcIndicatorSignalText, std::string> QcIndicatorSignalText::from_json(const base::Json& json) {
  if (!json.is_string()) return std::unexpected(base::invalid_type_message(json, "enum QcIndicatorSignal"));
  const auto& text = json.get_ref<const std::string&>();
  // The list of accepted texts grows while the rows are searched and is dropped on a match. The
  // comparison is exact: ok in lower case matches no row, so the loop runs to the end and the list
  // holds all seven.
  std::string expected;
  for (const SignalText& entry : kSignals) {
    if (entry.text == text) return QcIndicatorSignalText{entry.signal};
    expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", entry.text);
  }
  return std::unexpected(fmt::format("unknown variant {}, expected one of {}", base::backtick_quoted(text), expected));
}

std::expected<db::IndicatorSettings, std::variant<db::Error, base::PoisonedLock>> load_indicator_settings(
    app::AppState& app) {
  // The guard lives until this function returns, so callers get the row and hold no lock.
  ASSIGN_OR_RETURN(auto database, app.database.take());
  return db::query_indicator_settings(*database);
}

void register_indicator_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto localized = [](const RfError& error) { return localize_rf_error(error); };

  registry.set_handler("update_qc_indicator",
                       app::make_command<UpdateArgs>(
                           app::session_with(clock, auth::Capability::RunWork),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const UpdateArgs& args) -> std::expected<Json, RfError> {
                             // The settings lock is released before the port is touched.
                             ASSIGN_OR_RETURN(const db::IndicatorSettings settings, load_indicator_settings(app),
                                              settings_read_failure<RfError>);
                             // Trimmed here too, although a save stores trimmed text, so a row
                             // holding just white space also counts as no port.
                             const std::string_view port = core::trim_white_space(settings.port_name);
                             if (port.empty()) return Json(false);
                             // The caller learns only that the action was sent; the details in the
                             // result are left out, unlike in send_indicator_command.
                             auto sent = serial::send_indicator_action(app.receivers.port_lister.get(), port,
                                                                       qc_indicator_action_label(args.signal.signal));
                             if (!sent) return std::unexpected(RfError(std::move(sent.error())));
                             return Json(true);
                           },
                           localized));

  registry.set_handler("send_indicator_command",
                       app::make_command<SendArgs>(
                           app::session_with(clock, auth::Capability::ManageCommunicationLayout),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const SendArgs& args) -> std::expected<Json, RfError> {
                             // The stored settings are not read here, so a port can be tried
                             // before it is saved.
                             auto sent = serial::send_indicator_action(app.receivers.port_lister.get(), args.port_name,
                                                                       args.action);
                             if (!sent) return std::unexpected(RfError(std::move(sent.error())));
                             return base::write_answer(kResultAnswer, *sent);
                           },
                           localized));

  registry.set_handler("get_indicator_settings",
                       app::make_command<app::SessionTokenArgs>(
                           app::session_with(clock, auth::Capability::ViewSystemSettings),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const app::SessionTokenArgs& /*args*/) -> std::expected<Json, SystemSettingsError> {
                             // The same load as in update_qc_indicator, but its failures become
                             // SystemSettingsError and take the settings mapping.
                             ASSIGN_OR_RETURN(const db::IndicatorSettings settings, load_indicator_settings(app),
                                              settings_read_failure<SystemSettingsError>);
                             return base::write_answer(kSettingsAnswer, settings);
                           },
                           [](SystemSettingsError error) { return map_settings_error(std::move(error)); }));

  registry.set_handler("save_indicator_settings",
                       app::make_command<IndicatorSaveArgs>(
                           app::session_with(clock, auth::Capability::ManageCommunicationLayout),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const IndicatorSaveArgs& args) { return save_indicator_settings(app, args.input); },
                           [](SystemSettingsError error) { return map_settings_error(std::move(error)); }));
}

}  // namespace kestrane::commands
