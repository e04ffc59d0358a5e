/*
 * Connects the batch recipe queries and saves to named commands. In each handler the gate admits
 * the session, the body makes one call into the batch module with the application's database, and
 * the result becomes JSON; a failure leaves the body early and goes through the shared mapper.
 * Groups, categories and combinations are written from their answer tables, while recipes have a
 * JSON function of their own. The bodies keep no state between calls.
 */
#include "commands/batch_operations.h"

#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "batch/recipe_queries.h"
#include "batch/recipe_saves.h"
#include "commands/work_profiles.h"

namespace kestrane::commands {

namespace {

using base::Json;
using Answer = std::expected<Json, profiles::WorkSettingsError>;

using app::SessionTokenArgs;
using auth::LoginSession;

// The argument shape shared by the three saves: a token beside one nested `input` object, whose
// type is the only thing that differs. The table name is the same for each `Input`, so it does not
// tell which save was called.
template <class Input>
struct InputArgs {
  std::string session_token;
  Input input;

  static constexpr auto record_table() {
    return base::record<InputArgs>("InputArgs", base::field("sessionToken", &InputArgs::session_token),
                                   base::field("input", &InputArgs::input));
  }
};

// Names the one recipe to load. The id is a plain string, not an optional, so this command has no
// form that means "no particular combination".
struct CombinationArgs {
  std::string session_token;
  std::string combination_id;

  static constexpr auto record_table() {
    return base::record<CombinationArgs>("CombinationArgs",
                                         base::field("sessionToken", &CombinationArgs::session_token),
                                         base::field("combinationId", &CombinationArgs::combination_id));
  }
};

// A list of records as an array of their JSON forms.
template <class Record>
Json records_json(const std::vector<Record>& records) {
  // Starting from an explicit array makes an empty list answer `[]` rather than null. Three
  // records give three elements, in the order in which the query returned them.
  Json array = Json::array();
  for (const Record& record : records) array.push_back(base::write_answer(base::AnswerTable<Record>::table, record));
  return array;
}

// Writes a single record through the same table as the list form, so a saved group looks exactly
// like its entry in the group list. A `Record` needs an `AnswerTable` specialization for this to
// compile.
template <class Record>
Json record_json(const Record& record) {
  return base::write_answer(base::AnswerTable<Record>::table, record);
}

}  // namespace

void register_batch_operation_commands(app::CommandRegistry& registry,
                                       const std::shared_ptr<auth::MonotonicClock>& clock) {
  // Captures nothing, so it can be copied into each handler. The error is taken by value and moved
  // on, since the mapper consumes it.
  const auto mapped = [](profiles::WorkSettingsError error) { return map_work_settings_error(std::move(error)); };
  // Two gates cover the family: the five commands that read use `view`, the three that save use
  // `edit`. Both share `clock`. A new command that writes belongs behind `edit`, as the bodies
  // below check no capability themselves.
  const app::SessionGate view = app::session_with(clock, auth::Capability::ViewWorkSettings);
  const app::SessionGate edit = app::session_with(clock, auth::Capability::EditLiveTargets);

  registry.set_handler(
      "list_batch_groups",
      app::make_command<SessionTokenArgs>(
          view,
          [](app::AppState& app, const LoginSession& /*session*/, const SessionTokenArgs& /*args*/) -> Answer {
            // The token has done its work at the gate, so the body ignores both session and
            // arguments and returns the whole list.
            ASSIGN_OR_RETURN(const auto groups, batch::query_batch_groups(app.database));
            return records_json(groups);
          },
          mapped));
  registry.set_handler("save_batch_group", app::make_command<InputArgs<batch::BatchGroupInput>>(
                                               edit,
                                               [](app::AppState& app, const LoginSession& /*session*/,
                                                  const InputArgs<batch::BatchGroupInput>& args) -> Answer {
                                                 // The answer is built from the record the save
                                                 // returns, not from `args.input`, so the page should
                                                 // take its values from the answer instead of
                                                 // assuming that its input was stored unchanged.
                                                 ASSIGN_OR_RETURN(const auto group,
                                                                  batch::save_batch_group(app.database, args.input));
                                                 return record_json(group);
                                               },
                                               mapped));
  registry.set_handler(
      "list_batch_categories",
      app::make_command<SessionTokenArgs>(
          view,
          [](app::AppState& app, const LoginSession& /*session*/, const SessionTokenArgs& /*args*/) -> Answer {
            ASSIGN_OR_RETURN(const auto categories, batch::query_batch_categories(app.database));
            return records_json(categories);
          },
          mapped));
  registry.set_handler("save_batch_category", app::make_command<InputArgs<batch::BatchCategoryInput>>(
                                                  edit,
                                                  [](app::AppState& app, const LoginSession& /*session*/,
                                                     const InputArgs<batch::BatchCategoryInput>& args) -> Answer {
                                                    ASSIGN_OR_RETURN(
                                                        const auto category,
                                                        batch::save_batch_category(app.database, args.input));
                                                    return record_json(category);
                                                  },
                                                  mapped));
  registry.set_handler("save_batch_operation_recipe",
                       app::make_command<InputArgs<batch::BatchOperationRecipeInput>>(
                           edit,
                           [](app::AppState& app, const LoginSession& /*session*/,
                              const InputArgs<batch::BatchOperationRecipeInput>& args) -> Answer {
                             ASSIGN_OR_RETURN(const auto recipe,
                                              batch::save_batch_operation_recipe(app.database, args.input));
                             // A recipe is written by the batch module's own function instead of
                             // an answer table. Both loads use the same function, so a page can
                             // read the answer to a save just as it reads a loaded recipe.
                             return batch::batch_operation_recipe_json(recipe);
                           },
                           mapped));
  registry.set_handler(
      "load_batch_operation_recipe",
      app::make_command<SessionTokenArgs>(
          view,
          [](app::AppState& app, const LoginSession& /*session*/, const SessionTokenArgs& /*args*/) -> Answer {
            // No combination is named here, so the choice of recipe is left to the builder.
            ASSIGN_OR_RETURN(const auto recipe, batch::build_batch_operation_recipe(app.database, std::nullopt));
            return batch::batch_operation_recipe_json(recipe);
          },
          mapped));
  registry.set_handler(
      "load_batch_operation_recipe_by_id",
      app::make_command<CombinationArgs>(
          view,
          [](app::AppState& app, const LoginSession& /*session*/, const CombinationArgs& args) -> Answer {
            // The same builder as above, now given the caller's id exactly as it was read; nothing
            // here trims it or checks it for being empty.
            ASSIGN_OR_RETURN(const auto recipe, batch::build_batch_operation_recipe(app.database, args.combination_id));
            return batch::batch_operation_recipe_json(recipe);
          },
          mapped));
  registry.set_handler(
      "list_batch_operation_combinations",
      app::make_command<SessionTokenArgs>(
          view,
          [](app::AppState& app, const LoginSession& /*session*/, const SessionTokenArgs& /*args*/) -> Answer {
            ASSIGN_OR_RETURN(const auto combinations, batch::query_batch_combinations(app.database));
            return records_json(combinations);
          },
          mapped));
}

}  // namespace kestrane::commands
