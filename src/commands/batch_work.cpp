#include "commands/batch_work.h"

#include <string>
#include <utility>

#include "app/app_state.h"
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

struct StartArgs {
  std::string session_token;
  std::string combination_id;
};

struct CompletionArgs {
  std::string session_token;
  work::CompleteBatchOperationStepInput input;
};

std::expected<StartArgs, std::string> read_start(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto id, arguments.get<std::string>("combinationId"));
  return StartArgs{std::move(token), std::move(id)};
}

std::expected<CompletionArgs, std::string> read_completion(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto input, arguments.get<work::CompleteBatchOperationStepInput>("input"));
  return CompletionArgs{std::move(token), std::move(input)};
}

}  // namespace

void register_batch_work_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler(
      "send_batch_operation_start_work",
      app::make_command(
          read_start,
          [clock](app::AppState& app, const StartArgs& args) -> std::expected<Json, RfError> {
            RETURN_IF_ERROR(require_rf_session(app, *clock, args.session_token, auth::Capability::RunWork));
            ASSIGN_OR_RETURN(work::WorkStartResult started, as_rf(work::start_batch_operation_work(
                                                                app.work, args.session_token, args.combination_id)));
            return work::work_start_result_value(started);
          },
          [](const RfError& error) { return localize_rf_error(error); }));

  registry.set_handler(
      "complete_batch_operation_step",
      app::make_command(
          read_completion,
          [clock](app::AppState& app, CompletionArgs args) -> std::expected<Json, work::CaptureCommandError> {
            ASSIGN_OR_RETURN(work::CaptureOperator capture_operator,
                             require_capture_operator(app, *clock, args.session_token));
            auto progress = work::record_batch_step_completion(app.work, std::move(args.input), capture_operator);
            if (!progress) return std::unexpected(work::CaptureCommandError(std::move(progress.error())));
            return batch::batch_operation_progress_json(*progress);
          },
          [](const work::CaptureCommandError& failure) { return work::capture_error_to_command_error(failure); }));
}

}  // namespace kestrane::commands
