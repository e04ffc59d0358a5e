/*
 * Starts a batch combination on the tool and records the completion of its steps, both through the
 * shared work state. The two commands demand the same capability but belong to different error
 * families: a start fails with `RfError` and is localized, a completion fails with
 * `CaptureCommandError` and has its own mapper. The handlers only convert arguments, results and
 * errors; the work module does the rest.
 */
#include "commands/batch_work.h"

#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "batch/recipe_records.h"
#include "commands/capture_modes.h"
#include "commands/rf_pairing.h"
#include "work/batch_completion.h"
#include "work/batch_start.h"
#include "work/work_context.h"

namespace kestrane::commands {

namespace {

using base::Json;

// The start names only the combination. Which of its steps to run is not an argument, so a page
// cannot pick one.
struct StartArgs {
  std::string session_token;
  std::string combination_id;

  static constexpr auto record_table() {
    return base::record<StartArgs>("StartArgs", base::field("sessionToken", &StartArgs::session_token),
                                   base::field("combinationId", &StartArgs::combination_id));
  }
};

struct CompletionArgs {
  std::string session_token;
  work::CompleteBatchOperationStepInput input;

  static constexpr auto record_table() {
    return base::record<CompletionArgs>("CompletionArgs", base::field("sessionToken", &CompletionArgs::session_token),
                                        base::field("input", &CompletionArgs::input));
  }
};

}  // namespace

void register_batch_work_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler("send_batch_operation_start_work",
                       app::make_command<StartArgs>(
                           app::session_with(clock, auth::Capability::RunWork),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const StartArgs& args) -> std::expected<Json, RfError> {
                             // The token is passed on although the gate has already checked it,
                             // because the start routine takes it as a parameter. `as_rf` brings
                             // the routine's failure to the type this handler returns.
                             ASSIGN_OR_RETURN(work::WorkStartResult started,
                                              as_rf(work::start_batch_operation_work(app.work, args.session_token,
                                                                                     args.combination_id)));
                             return work::work_start_result_value(started);
                           },
                           [](const RfError& error) { return localize_rf_error(error); }));

  registry.set_handler(
      "complete_batch_operation_step",
      app::make_command<CompletionArgs>(
          app::session_with(clock, auth::Capability::RunWork),
          [](app::AppState& app, const auth::LoginSession& session,
             CompletionArgs args) -> std::expected<Json, work::CaptureCommandError> {
            // The arguments are taken by value so that the input can be moved into the call;
            // `args.input` must not be read afterwards. The operator comes from the admitted
            // session, not from the arguments.
            auto progress =
                work::record_batch_step_completion(app.work, std::move(args.input), capture_operator_of(session));
            // The failure is wrapped by hand in `CaptureCommandError`, the one type that the
            // mapper below accepts.
            if (!progress) return std::unexpected(work::CaptureCommandError(std::move(progress.error())));
            return batch::batch_operation_progress_json(*progress);
          },
          [](const work::CaptureCommandError& failure) { return work::capture_error_to_command_error(failure); }));
}

}  // namespace kestrane::commands
