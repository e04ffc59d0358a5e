#include "commands/indicator.h"

#include <array>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "base/record.h"
#include "commands/rf_pairing.h"
#include "commands/session_token.h"
#include "commands/settings_errors.h"
#include "core/white_space.h"
#include "serial/indicator_tower.h"

namespace kestrane::commands {

namespace {

using base::Json;

struct SignalText {
  std::string_view text;
  QcIndicatorSignal signal;
  std::string_view action_label;
};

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
  QcIndicatorSignal signal = QcIndicatorSignal::Waiting;
};

struct SendArgs {
  std::string session_token;
  std::string port_name;
  std::string action;
};

std::expected<UpdateArgs, std::string> read_update_args(base::CommandArguments& arguments) {
  UpdateArgs args;
  ASSIGN_OR_RETURN(args.session_token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(const QcIndicatorSignalText signal, arguments.get<QcIndicatorSignalText>("signal"));
  args.signal = signal.signal;
  return args;
}

std::expected<SendArgs, std::string> read_send_args(base::CommandArguments& arguments) {
  SendArgs args;
  ASSIGN_OR_RETURN(args.session_token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(args.port_name, arguments.get<std::string>("portName"));
  ASSIGN_OR_RETURN(args.action, arguments.get<std::string>("action"));
  return args;
}

// The settings family's error of a failed session check, or of the RF family's error as its text says it.
SystemSettingsError as_settings_error(RfError error) {
  if (auto* session = std::get_if<auth::SessionError>(&error.error)) return SystemSettingsError(std::move(*session));
  return SystemSettingsError(rf::rf_fault_text(std::get<rf::RfFault>(error.error)));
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
  std::string expected;
  for (const SignalText& entry : kSignals) {
    if (entry.text == text) return QcIndicatorSignalText{entry.signal};
    expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", entry.text);
  }
  return std::unexpected(fmt::format("unknown variant {}, expected one of {}", base::backtick_quoted(text), expected));
}

std::expected<db::IndicatorSettings, std::string> load_indicator_settings(app::AppState& app) {
  ASSIGN_OR_RETURN(auto database, app.lock_database());
  auto settings = db::query_indicator_settings(*database);
  if (!settings) return std::unexpected(std::move(settings.error().message));
  return std::move(*settings);
}

void register_indicator_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto localized = [](const RfError& error) { return localize_rf_error(error); };

  registry.set_handler(
      "update_qc_indicator",
      app::make_command(
          read_update_args,
          [clock](app::AppState& app, const UpdateArgs& args) -> std::expected<Json, RfError> {
            RETURN_IF_ERROR(require_rf_session(app, *clock, args.session_token, auth::Capability::RunWork));
            // The settings lock is released before the port is touched.
            ASSIGN_OR_RETURN(const db::IndicatorSettings settings, load_indicator_settings(app),
                             [](std::string text) { return std::unexpected(RfError(std::move(text))); });
            const std::string_view port = core::trim_white_space(settings.port_name);
            if (port.empty()) return Json(false);
            auto sent = serial::send_indicator_action(app.receivers.port_lister.get(), port,
                                                      qc_indicator_action_label(args.signal));
            if (!sent) return std::unexpected(RfError(std::move(sent.error())));
            return Json(true);
          },
          localized));

  registry.set_handler(
      "send_indicator_command",
      app::make_command(
          read_send_args,
          [clock](app::AppState& app, const SendArgs& args) -> std::expected<Json, RfError> {
            RETURN_IF_ERROR(
                require_rf_session(app, *clock, args.session_token, auth::Capability::ManageCommunicationLayout));
            auto sent = serial::send_indicator_action(app.receivers.port_lister.get(), args.port_name, args.action);
            if (!sent) return std::unexpected(RfError(std::move(sent.error())));
            return base::write_answer(kResultAnswer, *sent);
          },
          localized));

  registry.set_handler(
      "get_indicator_settings",
      app::make_command(
          read_token,
          [clock](app::AppState& app, const std::string& token) -> std::expected<Json, SystemSettingsError> {
            if (auto checked = require_rf_session(app, *clock, token, auth::Capability::ViewSystemSettings); !checked) {
              return std::unexpected(as_settings_error(std::move(checked.error())));
            }
            auto settings = load_indicator_settings(app);
            if (!settings) return std::unexpected(SystemSettingsError(std::move(settings.error())));
            return base::write_answer(kSettingsAnswer, *settings);
          },
          [](SystemSettingsError error) { return map_settings_error(std::move(error)); }));
}

}  // namespace kestrane::commands
