/*
 * Connects the load and save functions of the profiles module to command names. `load_command` and
 * `save_command` wrap such a function into a body that calls it and turns the returned profile
 * into JSON, while the local lambdas `load` and `save` add the gate and the error mapping and
 * register the result. The functions receive `app.database` itself rather than a connection
 * already taken, so no database guard is held in this code.
 */
#include "commands/work_profiles.h"

#include <string_view>
#include <type_traits>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "auth/auth_errors.h"
#include "base/expected_macros.h"
#include "profiles/profile_inputs.h"
#include "profiles/profile_records.h"
#include "profiles/profile_saves.h"

namespace kestrane::commands {

namespace {

// `sessionToken` is read before `profile`, so its failure is the one reported when both fail.
template <class Input>
struct SaveArgs {
  std::string session_token;
  // The key here is `profile`; its content is read as the `Input` type that the registration
  // names.
  Input profile;

  static constexpr auto record_table() {
    return base::record<SaveArgs>("SaveArgs", base::field("sessionToken", &SaveArgs::session_token),
                                  base::field("profile", &SaveArgs::profile));
  }
};

// A load (behind the session with `view_work_settings`): the mode's read; the answer is the result form.
template <class Read>
auto load_command(Read read) {
  // `read` is captured by value, because the body is kept by the registry long after registration
  // has ended.
  return [read](app::AppState& app, const auth::LoginSession& /*session*/,
                const app::SessionTokenArgs& /*args*/) -> std::expected<base::Json, profiles::WorkSettingsError> {
    ASSIGN_OR_RETURN(const auto profile, read(app.database));
    return profiles::profile_result_json(profile);
  };
}

// A save (behind the session with `edit_live_targets`): the mode's save; the answer is the saved profile's result
// form.
template <class Input, class Save>
auto save_command(Save save) {
  // `Input` appears only in the returned lambda and not in the parameters, so it cannot be deduced
  // and callers must spell it out. `args` comes by value so that the profile can be moved into the
  // save.
  return [save](app::AppState& app, const auth::LoginSession& /*session*/,
                SaveArgs<Input> args) -> std::expected<base::Json, profiles::WorkSettingsError> {
    ASSIGN_OR_RETURN(const auto profile, save(app.database, std::move(args.profile)));
    // The JSON is made from the profile that the save returned, not from the one sent in.
    return profiles::profile_result_json(profile);
  };
}

}  // namespace

void register_work_profile_commands(app::CommandRegistry& registry,
                                    const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto mapped = [](profiles::WorkSettingsError error) { return map_work_settings_error(std::move(error)); };
  const app::SessionGate viewing = app::session_with(clock, auth::Capability::ViewWorkSettings);
  const app::SessionGate editing = app::session_with(clock, auth::Capability::EditLiveTargets);
  const auto load = [&](std::string_view name, auto read) {
    registry.set_handler(name, app::make_command<app::SessionTokenArgs>(viewing, load_command(read), mapped));
  };
  // The empty `type_identity` argument carries nothing but a type. `save_profile` is plain `auto`
  // and does not reveal its input type, so the tag supplies it: the first call below makes `Input`
  // `StaticTorqueProfileInput`, which selects both `SaveArgs` and `save_command`.
  const auto save = [&]<class Input>(std::type_identity<Input> /*input*/, std::string_view name, auto save_profile) {
    registry.set_handler(name, app::make_command<SaveArgs<Input>>(editing, save_command<Input>(save_profile), mapped));
  };
  // Each mode needs its load and save registered as a pair, and the tag must match the input that
  // the save function accepts.
  load("load_static_torque_profile", profiles::read_latest_static_torque_profile);
  save(std::type_identity<profiles::StaticTorqueProfileInput>{}, "save_static_torque_profile",
       profiles::save_static_torque_profile);
  load("load_dynamic_torque_profile", profiles::read_latest_dynamic_torque_profile);
  save(std::type_identity<profiles::DynamicTorqueProfileInput>{}, "save_dynamic_torque_profile",
       profiles::save_dynamic_torque_profile);
  load("load_torque_angle_profile", profiles::read_latest_torque_angle_profile);
  save(std::type_identity<profiles::TorqueAngleProfileInput>{}, "save_torque_angle_profile",
       profiles::save_torque_angle_profile);
  load("load_torque_test_profile", profiles::read_latest_torque_test_profile);
  save(std::type_identity<profiles::TorqueTestProfileInput>{}, "save_torque_test_profile",
       profiles::save_torque_test_profile);
}

}  // namespace kestrane::commands
