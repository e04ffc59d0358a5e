/*
 * Starts and stops measurement work from the page. A call passes the session gate for `RunWork`,
 * reaches the work module through `app.work` and answers with the JSON of the `WorkStartResult`.
 * Errors travel as `RfError`: `as_rf` converts the results of the static start and of both stops,
 * whereas the other starts ask for that error type directly. `localize_rf_error` then forms the
 * command error for all five commands.
 */
#include "commands/work_start.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "commands/rf_pairing.h"
#include "rf/frame_codec.h"
#include "work/work_context.h"
#include "work/work_start.h"

namespace kestrane::commands {

namespace {

using base::Json;

// Only the static start reads `automaticCapture`, which is why it has its own argument record
// while the other starts manage with `SessionTokenArgs`.
struct StaticStartArgs {
  std::string session_token;
  std::optional<bool> automatic_capture;  // none: off

  static constexpr auto record_table() {
    return base::record<StaticStartArgs>("StaticStartArgs",
                                         base::field("sessionToken", &StaticStartArgs::session_token),
                                         base::field("automaticCapture", &StaticStartArgs::automatic_capture));
  }
};

struct StopArgs {
  std::string session_token;
  // None means that no particular work is targeted. An empty string is still a value and is
  // treated as a context id.
  std::optional<std::string> context_id;

  static constexpr auto record_table() {
    return base::record<StopArgs>("StopArgs", base::field("sessionToken", &StopArgs::session_token),
                                  base::field("contextId", &StopArgs::context_id));
  }
};

Json answer(const work::WorkStartResult& result) {
  return work::work_start_result_value(result);
}

}  // namespace

void register_work_start_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto localized = [](const RfError& error) { return localize_rf_error(error); };

  registry.set_handler(
      "send_static_torque_start_work",
      app::make_command<StaticStartArgs>(
          app::session_with(clock, auth::Capability::RunWork),
          [](app::AppState& app, const auth::LoginSession& /*session*/,
             const StaticStartArgs& args) -> std::expected<Json, RfError> {
            // This start names its mode by `WorkModeKind`, not by a mode byte, and so does not go
            // through `start_by_code`. A missing `automaticCapture` becomes false through
            // `value_or`.
            ASSIGN_OR_RETURN(work::WorkStartResult started,
                             as_rf(work::start_rf_work(app.work, args.session_token, work::WorkModeKind::StaticTorque,
                                                       args.automatic_capture.value_or(false))));
            return answer(started);
          },
          localized));

  // The three starts that name their mode by its START_WORK mode byte. The gate has checked the session with
  // `run_work` before the start's own first step, the session check it is handed.
  const auto start_by_code = [&](std::uint8_t mode_code) {
    // `mode_code` is copied into the body, which outlives both this call and the registration. For
    // example, `start_by_code(rf::kTorqueAngleMode)` yields a command that starts that mode each
    // time it is called.
    return app::make_command<app::SessionTokenArgs>(
        app::session_with(clock, auth::Capability::RunWork),
        [mode_code](app::AppState& app, const auth::LoginSession& /*session*/,
                    const app::SessionTokenArgs& args) -> std::expected<Json, RfError> {
          // This callback reports success without looking at anything, so it relies on the gate
          // above having run. Using it in a command registered with `no_session` would start work
          // with no check at all.
          const auto checked = [] { return std::expected<void, auth::SessionError>{}; };
          // The template argument makes the start return `RfError` itself, so no `as_rf` is needed
          // here.
          ASSIGN_OR_RETURN(work::WorkStartResult started,
                           work::start_work_with_capability<RfError>(app.work, args.session_token, checked, mode_code));
          return answer(started);
        },
        localized);
  };
  registry.set_handler("send_dynamic_torque_start_work", start_by_code(rf::kDynamicTorqueMode));
  registry.set_handler("send_torque_angle_start_work", start_by_code(rf::kTorqueAngleMode));
  registry.set_handler("send_torque_test_start_work", start_by_code(rf::kTorqueTestMode));

  registry.set_handler("send_static_torque_stop_work",
                       app::make_command<StopArgs>(
                           app::session_with(clock, auth::Capability::RunWork),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const StopArgs& args) -> std::expected<Json, RfError> {
                             const std::optional<std::string>& context_id = args.context_id;
                             // The two stops take different inputs. Without an id the call gets
                             // only `app.work` and stops whatever runs; with one it also gets the
                             // session token and the id to stop. An id that was sent is not
                             // retried as a general stop when the targeted one fails: its error is
                             // returned.
                             if (!context_id.has_value()) {
                               ASSIGN_OR_RETURN(work::WorkStartResult stopped, as_rf(work::stop_rf_work(app.work)));
                               return answer(stopped);
                             }
                             ASSIGN_OR_RETURN(
                                 work::WorkStartResult stopped,
                                 as_rf(work::stop_rf_work_context(app.work, args.session_token, *context_id)));
                             return answer(stopped);
                           },
                           localized));
}

}  // namespace kestrane::commands
