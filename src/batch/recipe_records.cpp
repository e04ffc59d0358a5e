/*
 * Turns batch steps, progress and recipes into JSON by handing each record to the answer table
 * declared with it.
 */
#include "batch/recipe_records.h"

namespace kestrane::batch {

base::Json batch_step_json(const BatchStep& step) {
  return base::write_answer(base::AnswerTable<BatchStep>::table, step);
}

base::Json batch_operation_progress_json(const BatchOperationProgress& progress) {
  return base::write_answer(base::AnswerTable<BatchOperationProgress>::table, progress);
}

base::Json batch_operation_recipe_json(const BatchOperationRecipe& recipe) {
  return base::write_answer(base::AnswerTable<BatchOperationRecipe>::table, recipe);
}

// Copying the ordered form into nlohmann::json is what sorts the keys, those of nested objects
// included.
nlohmann::json batch_operation_recipe_value(const BatchOperationRecipe& recipe) {
  return nlohmann::json(batch_operation_recipe_json(recipe));
}

}  // namespace kestrane::batch
