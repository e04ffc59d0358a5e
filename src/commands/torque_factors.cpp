/*
 * Serves the reading and saving of torque factor and multiplier settings. Registration pairs a
 * static function of `Bodies` with a session gate and the shared error mapping, and `make_command`
 * turns the three into a handler. A body takes the database from `app.database`, runs one call of
 * the factors module on it and converts the result to JSON; the macros return early with the first
 * error. The guard that `take` yields is a local of the body, so it is held until the body returns
 * and the query or save runs entirely under it.
 */
#include "commands/torque_factors.h"

#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "commands/settings_errors.h"
#include "commands/work_profiles.h"
#include "factors/torque_factor.h"

namespace kestrane::commands {

namespace {

using base::Json;
using factors::DoubleForceSetting;
using factors::TorqueFactorSetting;
using factors::TorqueFactorSettingInput;
using factors::TorqueMultiplierSettingInput;

// The page sends the settings under the key `input`. The template lets one record table serve the
// differing input types of the saves.
template <class Input>
struct SaveArgs {
  std::string session_token;
  Input input;

  static constexpr auto record_table() {
    return base::record<SaveArgs>("SaveArgs", base::field("sessionToken", &SaveArgs::session_token),
                                  base::field("input", &SaveArgs::input));
  }
};

// `Record` needs a `base::AnswerTable` with a `table` member, which decides the members written.
// No records give `[]`, and the order of the query is kept.
template <class Record>
Json answer_list(const std::vector<Record>& records) {
  Json array = Json::array();
  for (const Record& record : records) array.push_back(base::write_answer(base::AnswerTable<Record>::table, record));
  return array;
}

using Outcome = std::expected<Json, SystemSettingsError>;

// The bodies, each behind the session gate of its registration (`view_work_settings` for a read,
// `edit_live_targets` for a save).
struct Bodies {
  static Outcome list_torque_factors(app::AppState& app) {
    ASSIGN_OR_RETURN(auto database, app.database.take());
    ASSIGN_OR_RETURN(const auto settings, factors::query_torque_factor_settings(*database));
    return answer_list(settings);
  }

  // The input is checked before "SQLite connection" is taken, so a refused input never waits for the database.
  static Outcome save_torque_factor(app::AppState& app, SaveArgs<TorqueFactorSettingInput> args) {
    RETURN_IF_ERROR(factors::check_torque_factor_setting_input(args.input));
    ASSIGN_OR_RETURN(auto database, app.database.take());
    // Only input that passed the check above gets here. The answer is built from what the store
    // call returns, not from the arguments.
    ASSIGN_OR_RETURN(const auto saved, factors::store_torque_factor_setting(*database, args.input));
    return base::write_answer(base::AnswerTable<TorqueFactorSetting>::table, saved);
  }

  // Rows are written through the answer table here, while the stage save and the global commands
  // use `double_force_setting_to_json`. A change to the JSON form of a `DoubleForceSetting` has to
  // keep both ways in mind.
  static Outcome list_stages(app::AppState& app) {
    ASSIGN_OR_RETURN(auto database, app.database.take());
    ASSIGN_OR_RETURN(const auto settings, factors::query_double_force_settings(*database));
    return answer_list(settings);
  }

  // By value like every save body, so that one registration helper takes them all.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  static Outcome save_stage(app::AppState& app, SaveArgs<TorqueMultiplierSettingInput> args) {
    ASSIGN_OR_RETURN(auto database, app.database.take());
    ASSIGN_OR_RETURN(const auto saved, factors::save_double_force_setting(*database, args.input));
    return factors::double_force_setting_to_json(saved);
  }

  static Outcome get_global(app::AppState& app) {
    // The helper takes the database itself, so this body must not be holding it when it calls.
    ASSIGN_OR_RETURN(const auto setting, load_global_double_force_setting(app));
    return factors::double_force_setting_to_json(setting);
  }

  // The lock is taken before the checks, so two saves never interleave between check and write.
  static Outcome save_global(app::AppState& app, SaveArgs<TorqueMultiplierSettingInput> args) {
    ASSIGN_OR_RETURN(auto database, app.database.take());
    // The input is moved out of `args`, which is not read again after this line.
    ASSIGN_OR_RETURN(const auto saved, factors::save_global_double_force_setting(*database, std::move(args.input)));
    return factors::double_force_setting_to_json(saved);
  }
};

}  // namespace

std::expected<factors::DoubleForceSetting, SystemSettingsError> load_global_double_force_setting(app::AppState& app) {
  ASSIGN_OR_RETURN(auto database, app.database.take());
  return factors::query_global_double_force_setting(*database);
}

void register_torque_factor_commands(app::CommandRegistry& registry,
                                     const std::shared_ptr<auth::MonotonicClock>& clock) {
  // `make_command` gets this for the list and save commands alike, so a `SystemSettingsError`
  // turns into a command error in one way whichever body failed.
  const auto mapped = [](SystemSettingsError error) { return map_settings_error(std::move(error)); };
  const app::SessionGate viewing = app::session_with(clock, auth::Capability::ViewWorkSettings);
  const app::SessionGate editing = app::session_with(clock, auth::Capability::EditLiveTargets);
  // The outer lambda borrows `viewing` and `mapped` and is used only during registration. The
  // inner one is kept by the registry and therefore copies the function pointer instead of
  // referring to a local.
  const auto list = [&](Outcome (*body)(app::AppState&)) {
    return app::make_command<app::SessionTokenArgs>(
        viewing,
        [body](app::AppState& app, const auth::LoginSession& /*session*/, const app::SessionTokenArgs& /*args*/) {
          return body(app);
        },
        mapped);
  };
  // `Input` is deduced from the body's signature. Passing `&Bodies::save_torque_factor` gives
  // `TorqueFactorSettingInput`, so the arguments are read as `SaveArgs<TorqueFactorSettingInput>`
  // and the right record table is picked without naming it.
  const auto save = [&]<class Input>(Outcome (*body)(app::AppState&, SaveArgs<Input>)) {
    return app::make_command<SaveArgs<Input>>(
        editing,
        [body](app::AppState& app, const auth::LoginSession& /*session*/, SaveArgs<Input> args) {
          return body(app, std::move(args));
        },
        mapped);
  };
  registry.set_handler("list_torque_factor_settings", list(&Bodies::list_torque_factors));
  registry.set_handler("save_torque_factor_setting", save(&Bodies::save_torque_factor));
  // `list` runs once per name, so each name owns a separate command around the same body. The
  // three loops below work alike; with the two single registrations above that makes 2 + 4 × 2 =
  // 10 names.
  for (const char* name : {"list_double_force_settings", "list_torque_multiplier_settings"}) {
    registry.set_handler(name, list(&Bodies::list_stages));
  }
  for (const char* name : {"save_double_force_setting", "save_torque_multiplier_setting"}) {
    registry.set_handler(name, save(&Bodies::save_stage));
  }
  for (const char* name : {"get_global_double_force_setting", "get_global_torque_multiplier_setting"}) {
    registry.set_handler(name, list(&Bodies::get_global));
  }
  for (const char* name : {"save_global_double_force_setting", "save_global_torque_multiplier_setting"}) {
    registry.set_handler(name, save(&Bodies::save_global));
  }
}

}  // namespace kestrane::commands
