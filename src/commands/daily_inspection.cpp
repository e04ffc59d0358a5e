/*
 * Serves the tool inspection commands: its profile, its captures, its stored records and the start
 * of its work. Each `*_body` function returns a lambda that does the work and answers JSON or an
 * error of its family, and the registration joins that lambda to a gate and to the family's
 * mapper. The captures and the reset share a locked map from session token to collection id, which
 * lets successive captures of one session go into the same collection. The record queries go
 * through one helper that reads the database and unifies the failures.
 */
#include "commands/daily_inspection.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "commands/rf_pairing.h"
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

using app::SessionTokenArgs;
using auth::LoginSession;
using base::Json;
using profiles::WorkSettingsError;
using work::CaptureCommandError;

// The keys given in `record_table` are the names the caller sends, so `sessionToken` is matched to
// `session_token`; renaming a member is harmless, renaming a key breaks the callers.
struct ProfileSaveArgs {
  std::string session_token;
  inspection::ToolInspectionProfileInput profile;

  static constexpr auto record_table() {
    return base::record<ProfileSaveArgs>("ProfileSaveArgs",
                                         base::field("sessionToken", &ProfileSaveArgs::session_token),
                                         base::field("profile", &ProfileSaveArgs::profile));
  }
};

// The token is kept among the arguments because the capture body needs it again as the key of the
// session's collection.
struct CaptureArgs {
  std::string session_token;
  work::ToolInspectionCaptureInput input;

  static constexpr auto record_table() {
    return base::record<CaptureArgs>("CaptureArgs", base::field("sessionToken", &CaptureArgs::session_token),
                                     base::field("input", &CaptureArgs::input));
  }
};

// The query is passed on unchanged to the paging function; nothing here checks or limits it.
struct PageArgs {
  std::string session_token;
  records::RecordListQuery query;

  static constexpr auto record_table() {
    return base::record<PageArgs>("PageArgs", base::field("sessionToken", &PageArgs::session_token),
                                  base::field("query", &PageArgs::query));
  }
};

auto load_profile_body() {
  return [](app::AppState& app, const LoginSession& /*session*/,
            const SessionTokenArgs& /*args*/) -> std::expected<Json, WorkSettingsError> {
    ASSIGN_OR_RETURN(const inspection::ToolInspectionProfile profile,
                     inspection::read_tool_inspection_profile(app.database));
    return inspection::tool_inspection_profile_json(profile);
  };
}

// Answers the profile that the save returned, not the input, so the caller should take its values
// from the answer. It has the same shape as the load's.
auto save_profile_body() {
  return [](app::AppState& app, const LoginSession& /*session*/,
            const ProfileSaveArgs& args) -> std::expected<Json, WorkSettingsError> {
    ASSIGN_OR_RETURN(const inspection::ToolInspectionProfile profile,
                     inspection::save_tool_inspection_profile(app.database, args.profile));
    return inspection::tool_inspection_profile_json(profile);
  };
}

// The capture under "Capability inspection collection", held from the lookup of the session's collection to the
// remembering of the one the capture stored into; a failed capture leaves the entry as it was. Entries are keyed by
// the token as the session store keys it (trimmed), so that the session's release finds and drops them.
auto capture_body() {
  return [](app::AppState& app, const LoginSession& session,
            const CaptureArgs& args) -> std::expected<Json, CaptureCommandError> {
    // There is one lock for the whole map, so captures of different sessions wait for each other
    // too. Without it, two captures of one session could both find no entry and each begin a
    // collection.
    ASSIGN_OR_RETURN(auto registry, work::lock_for_capture(app.capability_inspection_collection));
    const std::string key(core::trim_white_space(args.session_token));
    // Stays empty when the caller asks for a new collection or when the session has none yet. For
    // example, a first capture offers nothing and stores into A, the second offers A, and a third
    // with `start_new_collection` offers nothing, so the id it gets back replaces A.
    std::optional<std::string> offered;
    if (!args.input.start_new_collection) {
      const auto entry = registry->find(key);
      if (entry != registry->end()) offered = entry->second;
    }
    // An error returns from here, before the map is written, and the lock's destructor releases
    // it.
    ASSIGN_OR_RETURN(work::ToolInspectionCaptureResult result,
                     work::record_tool_inspection_capture(
                         app.work, args.input, work::CaptureOperator{session.user_id, session.display_name}, offered));
    (*registry)[key] = result.collection_result_id;
    // The map is up to date by now and building the answer needs just `result`, so waiting
    // captures can go ahead.
    registry.unlock();
    return work::tool_inspection_capture_result_json(result);
  };
}

// Forgets the session's collection, so its next capture offers none. Nothing is deleted from the
// database here.
auto reset_body() {
  return [](app::AppState& app, const LoginSession& /*session*/,
            const SessionTokenArgs& args) -> std::expected<Json, CaptureCommandError> {
    // Taking the same lock as the capture makes a reset wait for one in progress, and so it also
    // drops the id which that capture has just remembered.
    ASSIGN_OR_RETURN(auto registry, work::lock_for_capture(app.capability_inspection_collection));
    // The key must be trimmed exactly as in the capture, or the entry would not be found. Erasing
    // a missing key does nothing, so a reset without a collection, or a second one, answers null
    // as well.
    registry->erase(std::string(core::trim_white_space(args.session_token)));
    return Json(nullptr);
  };
}

// Runs `work(connection)` in one read snapshot of the database (`AppState::read_database`); a poisoned lock is the
// family's LockPoisoned carrying its name. The value is answered after the lock is released.
template <class Work>
auto with_database(app::AppState& app, Work work)
    -> std::expected<typename std::invoke_result_t<Work, db::Connection&>::value_type, records::RecordsError> {
  // `Work` has to return an expected, since the return type above is taken from its `value_type`.
  auto result = app.read_database(work);
  if (!result) {
    // The failure is a variant, and the generic lambda turns whichever alternative it holds into a
    // RecordsError. An alternative added later must be convertible in the same way or this stops
    // compiling.
    return std::unexpected(
        std::visit([](auto& failure) { return records::RecordsError(std::move(failure)); }, result.error()));
  }
  return std::move(*result);
}

// Reads the whole list without a filter or limit. The JSON is built from the returned rows,
// outside the read.
auto list_body() {
  return [](app::AppState& app, const LoginSession& /*session*/,
            const SessionTokenArgs& /*args*/) -> std::expected<Json, records::RecordsError> {
    ASSIGN_OR_RETURN(const auto rows, with_database(app, [](db::Connection& connection) {
                       return records::list_tool_inspection_details(connection);
                     }));
    return records::tool_inspection_rows_json(rows);
  };
}

auto page_body() {
  return [](app::AppState& app, const LoginSession& /*session*/,
            const PageArgs& args) -> std::expected<Json, records::RecordsError> {
    // Capturing `args` by reference is fine because the lambda is used up before this call
    // returns.
    ASSIGN_OR_RETURN(const auto page, with_database(app, [&](db::Connection& connection) {
                       return records::page_tool_inspection_details(connection, args.query);
                     }));
    return records::tool_inspection_page_json(page);
  };
}

// The inspection work start: the newest inspection profile's sensor, automatic session off.
auto start_work_body() {
  return [](app::AppState& app, const LoginSession& /*session*/,
            const SessionTokenArgs& args) -> std::expected<Json, RfError> {
    // `as_rf` brings the start's failure into this body's error type, which the macro needs to
    // return it. The token is passed as it was sent, without the trimming the collection map uses.
    ASSIGN_OR_RETURN(work::WorkStartResult started,
                     as_rf(work::start_rf_work(app.work, args.session_token, core::WorkModeKind::ToolInspection,
                                               /*automatic_capture=*/false)));
    return work::work_start_result_value(started);
  };
}

}  // namespace

void register_daily_inspection_commands(app::CommandRegistry& registry,
                                        const std::shared_ptr<auth::MonotonicClock>& clock) {
  // These mappers capture nothing, so one object can be handed to several handlers and outlive
  // this function inside them.
  const auto settings_mapped = [](WorkSettingsError error) { return map_work_settings_error(std::move(error)); };
  const auto capture_mapped = [](const CaptureCommandError& error) {
    return work::inspection_capture_error_to_command_error(error);
  };
  const auto records_mapped = [](records::RecordsError error) { return records::map_record_error(std::move(error)); };
  // Captures `clock` by reference and is therefore for use during registration alone; what goes
  // into a handler is the gate it returns, never this lambda.
  const auto gate = [&](auth::Capability capability) { return app::session_with(clock, capability); };
  registry.set_handler("load_tool_inspection_profile",
                       app::make_command<SessionTokenArgs>(gate(auth::Capability::ViewWorkSettings),
                                                           load_profile_body(), settings_mapped));
  registry.set_handler("save_tool_inspection_profile",
                       app::make_command<ProfileSaveArgs>(gate(auth::Capability::ConfigureCapabilityInspection),
                                                          save_profile_body(), settings_mapped));
  registry.set_handler(
      "confirm_tool_inspection_capture",
      app::make_command<CaptureArgs>(gate(auth::Capability::RunCapabilityInspection), capture_body(), capture_mapped));
  // The reset has a capability of its own, separate from that of the capture, although both work
  // on the same map and share a mapper.
  registry.set_handler("reset_tool_inspection_collection_session",
                       app::make_command<SessionTokenArgs>(gate(auth::Capability::ResetCapabilityInspection),
                                                           reset_body(), capture_mapped));
  registry.set_handler(
      "list_tool_inspection_details",
      app::make_command<SessionTokenArgs>(gate(auth::Capability::ViewRecords), list_body(), records_mapped));
  registry.set_handler("list_tool_inspection_records_page",
                       app::make_command<PageArgs>(gate(auth::Capability::ViewRecords), page_body(), records_mapped));
  // Starting work asks for the same capability as the capture it leads to. Its mapper is written
  // in place because no other command here fails with an RfError.
  registry.set_handler(
      "send_tool_inspection_start_work",
      app::make_command<SessionTokenArgs>(gate(auth::Capability::RunCapabilityInspection), start_work_body(),
                                          [](const RfError& error) { return localize_rf_error(error); }));
}

}  // namespace kestrane::commands
