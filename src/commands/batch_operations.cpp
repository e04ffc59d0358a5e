#include "commands/batch_operations.h"

#include <string>
#include <utility>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "batch/recipe_queries.h"
#include "batch/recipe_saves.h"
#include "commands/session_token.h"
#include "commands/work_profiles.h"

namespace kestrane::commands {

namespace {

using base::Json;
using Answer = std::expected<Json, profiles::WorkSettingsError>;

template <class Input>
struct InputArgs {
  std::string session_token;
  Input input;
};

struct CombinationArgs {
  std::string session_token;
  std::string combination_id;
};

template <class Input>
std::expected<InputArgs<Input>, std::string> read_input(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto input, arguments.get<Input>("input"));
  return InputArgs<Input>{std::move(token), std::move(input)};
}

std::expected<CombinationArgs, std::string> read_combination(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto id, arguments.get<std::string>("combinationId"));
  return CombinationArgs{std::move(token), std::move(id)};
}

// A list of records as an array of their JSON forms.
template <class Record>
Json records_json(const std::vector<Record>& records) {
  Json array = Json::array();
  for (const Record& record : records) array.push_back(base::write_answer(base::AnswerTable<Record>::table, record));
  return array;
}

template <class Record>
Json record_json(const Record& record) {
  return base::write_answer(base::AnswerTable<Record>::table, record);
}

}  // namespace

void register_batch_operation_commands(app::CommandRegistry& registry,
                                       const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto mapped = [](profiles::WorkSettingsError error) { return map_work_settings_error(std::move(error)); };
  constexpr auto view = auth::Capability::ViewWorkSettings;
  constexpr auto edit = auth::Capability::EditLiveTargets;

  registry.set_handler("list_batch_groups",
                       app::make_command(
                           read_token,
                           [clock](app::AppState& app, const std::string& token) -> Answer {
                             RETURN_IF_ERROR(require_work_settings_session(app, *clock, token, view));
                             ASSIGN_OR_RETURN(const auto groups, batch::query_batch_groups(app.database));
                             return records_json(groups);
                           },
                           mapped));
  registry.set_handler("save_batch_group",
                       app::make_command(
                           read_input<batch::BatchGroupInput>,
                           [clock](app::AppState& app, const InputArgs<batch::BatchGroupInput>& args) -> Answer {
                             RETURN_IF_ERROR(require_work_settings_session(app, *clock, args.session_token, edit));
                             ASSIGN_OR_RETURN(const auto group, batch::save_batch_group(app.database, args.input));
                             return record_json(group);
                           },
                           mapped));
  registry.set_handler("list_batch_categories",
                       app::make_command(
                           read_token,
                           [clock](app::AppState& app, const std::string& token) -> Answer {
                             RETURN_IF_ERROR(require_work_settings_session(app, *clock, token, view));
                             ASSIGN_OR_RETURN(const auto categories, batch::query_batch_categories(app.database));
                             return records_json(categories);
                           },
                           mapped));
  registry.set_handler("save_batch_category",
                       app::make_command(
                           read_input<batch::BatchCategoryInput>,
                           [clock](app::AppState& app, const InputArgs<batch::BatchCategoryInput>& args) -> Answer {
                             RETURN_IF_ERROR(require_work_settings_session(app, *clock, args.session_token, edit));
                             ASSIGN_OR_RETURN(const auto category,
                                              batch::save_batch_category(app.database, args.input));
                             return record_json(category);
                           },
                           mapped));
  registry.set_handler(
      "save_batch_operation_recipe",
      app::make_command(
          read_input<batch::BatchOperationRecipeInput>,
          [clock](app::AppState& app, const InputArgs<batch::BatchOperationRecipeInput>& args) -> Answer {
            RETURN_IF_ERROR(require_work_settings_session(app, *clock, args.session_token, edit));
            ASSIGN_OR_RETURN(const auto recipe, batch::save_batch_operation_recipe(app.database, args.input));
            return batch::batch_operation_recipe_json(recipe);
          },
          mapped));
  registry.set_handler("load_batch_operation_recipe",
                       app::make_command(
                           read_token,
                           [clock](app::AppState& app, const std::string& token) -> Answer {
                             RETURN_IF_ERROR(require_work_settings_session(app, *clock, token, view));
                             ASSIGN_OR_RETURN(const auto recipe,
                                              batch::build_batch_operation_recipe(app.database, std::nullopt));
                             return batch::batch_operation_recipe_json(recipe);
                           },
                           mapped));
  registry.set_handler("load_batch_operation_recipe_by_id",
                       app::make_command(
                           read_combination,
                           [clock](app::AppState& app, const CombinationArgs& args) -> Answer {
                             RETURN_IF_ERROR(require_work_settings_session(app, *clock, args.session_token, view));
                             ASSIGN_OR_RETURN(const auto recipe,
                                              batch::build_batch_operation_recipe(app.database, args.combination_id));
                             return batch::batch_operation_recipe_json(recipe);
                           },
                           mapped));
  registry.set_handler("list_batch_operation_combinations",
                       app::make_command(
                           read_token,
                           [clock](app::AppState& app, const std::string& token) -> Answer {
                             RETURN_IF_ERROR(require_work_settings_session(app, *clock, token, view));
                             ASSIGN_OR_RETURN(const auto combinations, batch::query_batch_combinations(app.database));
                             return records_json(combinations);
                           },
                           mapped));
}

}  // namespace kestrane::commands
