#include "commands/work_profiles.h"

#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "app/session_release.h"
#include "base/expected_macros.h"
#include "commands/session_token.h"
#include "profiles/profile_inputs.h"
#include "profiles/profile_records.h"
#include "profiles/profile_saves.h"

namespace kestrane::commands {

namespace {

template <class Input>
struct SaveArgs {
  std::string session_token;
  Input profile;
};

// `sessionToken` is read before `profile`, so its failure is the one reported when both fail.
template <class Input>
std::expected<SaveArgs<Input>, std::string> read_save(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto profile, arguments.get<Input>("profile"));
  return SaveArgs<Input>{std::move(token), std::move(profile)};
}

// A load: the session with `view_work_settings`, then the mode's read; the answer is the result form.
template <class Read>
auto load_command(std::shared_ptr<auth::MonotonicClock> clock, Read read) {
  return [clock = std::move(clock), read](
             app::AppState& app, const std::string& token) -> std::expected<base::Json, profiles::WorkSettingsError> {
    RETURN_IF_ERROR(require_work_settings_session(app, *clock, token, auth::Capability::ViewWorkSettings));
    ASSIGN_OR_RETURN(const auto profile, read(app.database));
    return profiles::profile_result_json(profile);
  };
}

// A save: the session with `edit_live_targets`, then the mode's save; the answer is the saved profile's result form.
template <class Input, class Save>
auto save_command(std::shared_ptr<auth::MonotonicClock> clock, Save save) {
  return [clock = std::move(clock), save](
             app::AppState& app, SaveArgs<Input> args) -> std::expected<base::Json, profiles::WorkSettingsError> {
    RETURN_IF_ERROR(require_work_settings_session(app, *clock, args.session_token, auth::Capability::EditLiveTargets));
    ASSIGN_OR_RETURN(const auto profile, save(app.database, std::move(args.profile)));
    return profiles::profile_result_json(profile);
  };
}

}  // namespace

std::expected<void, auth::SessionError> require_work_settings_session(app::AppState& app, auth::MonotonicClock& clock,
                                                                      std::string_view token,
                                                                      auth::Capability capability) {
  app::AppSessionResources resources(app);
  auth::SessionContext session{app.login_sessions, app.database, resources};
  RETURN_IF_ERROR(auth::require_session_capability(session, token, capability, clock.now()));
  return {};
}

void register_work_profile_commands(app::CommandRegistry& registry,
                                    const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto mapped = [](profiles::WorkSettingsError error) { return map_work_settings_error(std::move(error)); };
  registry.set_handler(
      "load_static_torque_profile",
      app::make_command(read_token, load_command(clock, profiles::read_latest_static_torque_profile), mapped));
  registry.set_handler("save_static_torque_profile", app::make_command(read_save<profiles::StaticTorqueProfileInput>,
                                                                       save_command<profiles::StaticTorqueProfileInput>(
                                                                           clock, profiles::save_static_torque_profile),
                                                                       mapped));
  registry.set_handler(
      "load_dynamic_torque_profile",
      app::make_command(read_token, load_command(clock, profiles::read_latest_dynamic_torque_profile), mapped));
  registry.set_handler(
      "save_dynamic_torque_profile",
      app::make_command(read_save<profiles::DynamicTorqueProfileInput>,
                        save_command<profiles::DynamicTorqueProfileInput>(clock, profiles::save_dynamic_torque_profile),
                        mapped));
  registry.set_handler(
      "load_torque_angle_profile",
      app::make_command(read_token, load_command(clock, profiles::read_latest_torque_angle_profile), mapped));
  registry.set_handler("save_torque_angle_profile", app::make_command(read_save<profiles::TorqueAngleProfileInput>,
                                                                      save_command<profiles::TorqueAngleProfileInput>(
                                                                          clock, profiles::save_torque_angle_profile),
                                                                      mapped));
  registry.set_handler(
      "load_torque_test_profile",
      app::make_command(read_token, load_command(clock, profiles::read_latest_torque_test_profile), mapped));
  registry.set_handler("save_torque_test_profile", app::make_command(read_save<profiles::TorqueTestProfileInput>,
                                                                     save_command<profiles::TorqueTestProfileInput>(
                                                                         clock, profiles::save_torque_test_profile),
                                                                     mapped));
}

}  // namespace kestrane::commands
