#include "commands/daily_inspection.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "app/session_release.h"
#include "auth/session.h"
#include "base/expected_macros.h"
#include "commands/rf_pairing.h"
#include "commands/session_token.h"
#include "commands/work_profiles.h"
#include "core/white_space.h"
#include "inspection/inspection_profile.h"
#include "records/records_error.h"
#include "records/tool_inspection_pages.h"
#include "work/capture_result.h"
#include "work/inspection_capture.h"
#include "work/work_context.h"
#include "work/work_start.h"

namespace kestrane::commands {

namespace {

using base::Json;
using profiles::WorkSettingsError;
using work::CaptureCommandError;

struct ProfileSaveArgs {
  std::string session_token;
  inspection::ToolInspectionProfileInput profile;
};

struct CaptureArgs {
  std::string session_token;
  work::ToolInspectionCaptureInput input;
};

struct PageArgs {
  std::string session_token;
  records::RecordListQuery query;
};

std::expected<ProfileSaveArgs, std::string> read_profile_save(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto profile, arguments.get<inspection::ToolInspectionProfileInput>("profile"));
  return ProfileSaveArgs{std::move(token), std::move(profile)};
}

std::expected<CaptureArgs, std::string> read_capture(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto input, arguments.get<work::ToolInspectionCaptureInput>("input"));
  return CaptureArgs{std::move(token), std::move(input)};
}

std::expected<PageArgs, std::string> read_page(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto query, arguments.get<records::RecordListQuery>("query"));
  return PageArgs{std::move(token), std::move(query)};
}

// The signed-in session of `token` when it holds `capability`.
std::expected<auth::LoginSession, auth::SessionError> require_session(app::AppState& app, auth::MonotonicClock& clock,
                                                                      std::string_view token,
                                                                      auth::Capability capability) {
  app::AppSessionResources resources(app);
  auth::SessionContext session{app.login_sessions, app.database, resources};
  return auth::require_session_capability(session, token, capability, clock.now());
}

auto load_profile_body(std::shared_ptr<auth::MonotonicClock> clock) {
  return [clock = std::move(clock)](app::AppState& app,
                                    const std::string& token) -> std::expected<Json, WorkSettingsError> {
    RETURN_IF_ERROR(require_work_settings_session(app, *clock, token, auth::Capability::ViewWorkSettings));
    ASSIGN_OR_RETURN(const inspection::ToolInspectionProfile profile,
                     inspection::read_tool_inspection_profile(app.database));
    return inspection::tool_inspection_profile_json(profile);
  };
}

auto save_profile_body(std::shared_ptr<auth::MonotonicClock> clock) {
  return [clock = std::move(clock)](app::AppState& app,
                                    const ProfileSaveArgs& args) -> std::expected<Json, WorkSettingsError> {
    RETURN_IF_ERROR(require_work_settings_session(app, *clock, args.session_token,
                                                  auth::Capability::ConfigureCapabilityInspection));
    ASSIGN_OR_RETURN(const inspection::ToolInspectionProfile profile,
                     inspection::save_tool_inspection_profile(app.database, args.profile));
    return inspection::tool_inspection_profile_json(profile);
  };
}

// The capture under "Capability inspection collection", held from the lookup of the session's collection to the
// remembering of the one the capture stored into; a failed capture leaves the entry as it was. Entries are keyed by
// the token as the session store keys it (trimmed), so that the session's release finds and drops them.
auto capture_body(std::shared_ptr<auth::MonotonicClock> clock) {
  return [clock = std::move(clock)](app::AppState& app,
                                    const CaptureArgs& args) -> std::expected<Json, CaptureCommandError> {
    ASSIGN_OR_RETURN(const auth::LoginSession session,
                     require_session(app, *clock, args.session_token, auth::Capability::RunCapabilityInspection));
    ASSIGN_OR_RETURN(auto registry, work::lock_for_capture(app.capability_inspection_collection));
    const std::string key(core::trim_white_space(args.session_token));
    std::optional<std::string> offered;
    if (!args.input.start_new_collection) {
      const auto entry = registry->find(key);
      if (entry != registry->end()) offered = entry->second;
    }
    ASSIGN_OR_RETURN(work::ToolInspectionCaptureResult result,
                     work::record_tool_inspection_capture(
                         app.work, args.input, work::CaptureOperator{session.user_id, session.display_name}, offered));
    (*registry)[key] = result.collection_result_id;
    registry.unlock();
    return work::tool_inspection_capture_result_json(result);
  };
}

auto reset_body(std::shared_ptr<auth::MonotonicClock> clock) {
  return [clock = std::move(clock)](app::AppState& app,
                                    const std::string& token) -> std::expected<Json, CaptureCommandError> {
    RETURN_IF_ERROR(require_session(app, *clock, token, auth::Capability::ResetCapabilityInspection));
    ASSIGN_OR_RETURN(auto registry, work::lock_for_capture(app.capability_inspection_collection));
    registry->erase(std::string(core::trim_white_space(token)));
    return Json(nullptr);
  };
}

// Runs `work(connection)` under one hold of "SQLite connection"; the value is answered after the lock is released.
template <class Work>
auto with_database(app::AppState& app, Work work)
    -> std::expected<typename std::invoke_result_t<Work, db::Connection&>::value_type, records::RecordsError> {
  auto database = app.lock_database();
  if (!database) return std::unexpected(records::RecordsError(std::move(database.error())));
  auto result = work(**database);
  if (!result) return std::unexpected(records::RecordsError(std::move(result.error())));
  return std::move(*result);
}

auto list_body(std::shared_ptr<auth::MonotonicClock> clock) {
  return [clock = std::move(clock)](app::AppState& app,
                                    const std::string& token) -> std::expected<Json, records::RecordsError> {
    RETURN_IF_ERROR(require_session(app, *clock, token, auth::Capability::ViewRecords));
    ASSIGN_OR_RETURN(const auto rows, with_database(app, [](db::Connection& connection) {
                       return records::list_tool_inspection_details(connection);
                     }));
    return records::tool_inspection_rows_json(rows);
  };
}

auto page_body(std::shared_ptr<auth::MonotonicClock> clock) {
  return [clock = std::move(clock)](app::AppState& app,
                                    const PageArgs& args) -> std::expected<Json, records::RecordsError> {
    RETURN_IF_ERROR(require_session(app, *clock, args.session_token, auth::Capability::ViewRecords));
    ASSIGN_OR_RETURN(const auto page, with_database(app, [&](db::Connection& connection) {
                       return records::page_tool_inspection_details(connection, args.query);
                     }));
    return records::tool_inspection_page_json(page);
  };
}

// The inspection work start: the newest inspection profile's sensor, automatic session off.
auto start_work_body(std::shared_ptr<auth::MonotonicClock> clock) {
  return [clock = std::move(clock)](app::AppState& app, const std::string& token) -> std::expected<Json, RfError> {
    RETURN_IF_ERROR(require_rf_session(app, *clock, token, auth::Capability::RunCapabilityInspection));
    ASSIGN_OR_RETURN(work::WorkStartResult started,
                     as_rf(work::start_rf_work(app.work, token, core::WorkModeKind::ToolInspection,
                                               /*automatic_capture=*/false)));
    return work::work_start_result_value(started);
  };
}

}  // namespace

void register_daily_inspection_commands(app::CommandRegistry& registry,
                                        const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto settings_mapped = [](WorkSettingsError error) { return map_work_settings_error(std::move(error)); };
  const auto capture_mapped = [](const CaptureCommandError& error) {
    return work::inspection_capture_error_to_command_error(error);
  };
  const auto records_mapped = [](records::RecordsError error) { return records::map_record_error(std::move(error)); };
  registry.set_handler("load_tool_inspection_profile",
                       app::make_command(read_token, load_profile_body(clock), settings_mapped));
  registry.set_handler("save_tool_inspection_profile",
                       app::make_command(read_profile_save, save_profile_body(clock), settings_mapped));
  registry.set_handler("confirm_tool_inspection_capture",
                       app::make_command(read_capture, capture_body(clock), capture_mapped));
  registry.set_handler("reset_tool_inspection_collection_session",
                       app::make_command(read_token, reset_body(clock), capture_mapped));
  registry.set_handler("list_tool_inspection_details", app::make_command(read_token, list_body(clock), records_mapped));
  registry.set_handler("list_tool_inspection_records_page",
                       app::make_command(read_page, page_body(clock), records_mapped));
  registry.set_handler("send_tool_inspection_start_work",
                       app::make_command(read_token, start_work_body(clock),
                                         [](const RfError& error) { return localize_rf_error(error); }));
}

}  // namespace kestrane::commands
