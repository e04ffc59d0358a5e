#include "commands/torque_factors.h"

#include <utility>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "commands/session_token.h"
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

template <class Input>
struct SaveArgs {
  std::string session_token;
  Input input;
};

template <class Input>
std::expected<SaveArgs<Input>, std::string> read_save(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto input, arguments.get<Input>("input"));
  return SaveArgs<Input>{std::move(token), std::move(input)};
}

template <class Record>
Json answer_list(const std::vector<Record>& records) {
  Json array = Json::array();
  for (const Record& record : records) array.push_back(base::write_answer(base::AnswerTable<Record>::table, record));
  return array;
}

using Outcome = std::expected<Json, SystemSettingsError>;

class Bodies {
 public:
  explicit Bodies(std::shared_ptr<auth::MonotonicClock> clock) : clock_(std::move(clock)) {}

  Outcome list_torque_factors(app::AppState& app, const std::string& token) const {
    RETURN_IF_ERROR(require(app, token, auth::Capability::ViewWorkSettings));
    ASSIGN_OR_RETURN(auto database, app.lock_database());
    ASSIGN_OR_RETURN(const auto settings, factors::query_torque_factor_settings(*database));
    return answer_list(settings);
  }

  // The input is checked before "SQLite connection" is taken, so a refused input never waits for the database.
  Outcome save_torque_factor(app::AppState& app, SaveArgs<TorqueFactorSettingInput> args) const {
    RETURN_IF_ERROR(require(app, args.session_token, auth::Capability::EditLiveTargets));
    RETURN_IF_ERROR(factors::check_torque_factor_setting_input(args.input));
    ASSIGN_OR_RETURN(auto database, app.lock_database());
    ASSIGN_OR_RETURN(const auto saved, factors::store_torque_factor_setting(*database, args.input));
    return base::write_answer(base::AnswerTable<TorqueFactorSetting>::table, saved);
  }

  Outcome list_stages(app::AppState& app, const std::string& token) const {
    RETURN_IF_ERROR(require(app, token, auth::Capability::ViewWorkSettings));
    ASSIGN_OR_RETURN(auto database, app.lock_database());
    ASSIGN_OR_RETURN(const auto settings, factors::query_double_force_settings(*database));
    return answer_list(settings);
  }

  // By value like every save body, so that one registration helper takes them all.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  Outcome save_stage(app::AppState& app, SaveArgs<TorqueMultiplierSettingInput> args) const {
    RETURN_IF_ERROR(require(app, args.session_token, auth::Capability::EditLiveTargets));
    ASSIGN_OR_RETURN(auto database, app.lock_database());
    ASSIGN_OR_RETURN(const auto saved, factors::save_double_force_setting(*database, args.input));
    return factors::double_force_setting_to_json(saved);
  }

  Outcome get_global(app::AppState& app, const std::string& token) const {
    RETURN_IF_ERROR(require(app, token, auth::Capability::ViewWorkSettings));
    ASSIGN_OR_RETURN(const auto setting, load_global_double_force_setting(app));
    return factors::double_force_setting_to_json(setting);
  }

  // The lock is taken before the checks, so two saves never interleave between check and write.
  Outcome save_global(app::AppState& app, SaveArgs<TorqueMultiplierSettingInput> args) const {
    RETURN_IF_ERROR(require(app, args.session_token, auth::Capability::EditLiveTargets));
    ASSIGN_OR_RETURN(auto database, app.lock_database());
    ASSIGN_OR_RETURN(const auto saved, factors::save_global_double_force_setting(*database, std::move(args.input)));
    return factors::double_force_setting_to_json(saved);
  }

 private:
  std::expected<void, auth::SessionError> require(app::AppState& app, const std::string& token,
                                                  auth::Capability capability) const {
    return require_work_settings_session(app, *clock_, token, capability);
  }

  std::shared_ptr<auth::MonotonicClock> clock_;
};

}  // namespace

std::expected<factors::DoubleForceSetting, SystemSettingsError> load_global_double_force_setting(app::AppState& app) {
  ASSIGN_OR_RETURN(auto database, app.lock_database());
  return factors::query_global_double_force_setting(*database);
}

void register_torque_factor_commands(app::CommandRegistry& registry,
                                     const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto bodies = std::make_shared<const Bodies>(clock);
  const auto mapped = [](SystemSettingsError error) { return map_settings_error(std::move(error)); };
  const auto list = [&](auto member) {
    return app::make_command(
        read_token,
        [bodies, member](app::AppState& app, const std::string& token) { return ((*bodies).*member)(app, token); },
        mapped);
  };
  const auto save = [&]<class Input>(Outcome (Bodies::*member)(app::AppState&, SaveArgs<Input>) const) {
    return app::make_command(
        read_save<Input>,
        [bodies, member](app::AppState& app, SaveArgs<Input> args) {
          return ((*bodies).*member)(app, std::move(args));
        },
        mapped);
  };
  registry.set_handler("list_torque_factor_settings", list(&Bodies::list_torque_factors));
  registry.set_handler("save_torque_factor_setting", save(&Bodies::save_torque_factor));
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
