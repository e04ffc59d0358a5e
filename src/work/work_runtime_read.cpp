/*
 * Turns a mode key and a read kind into one JSON answer for a work page. The mode is resolved
 * first to a pair of recipe JSON and sensor ids, taken from a profile, the inspection profile or a
 * batch combination; the kind then selects what is answered from that pair or read beside it. The
 * pair is loaded even for the torque factor and the multiplier, because its absence is what makes
 * them answer null; BatchChoices alone skips it. One call may take and release the database lock
 * several times, so its values can come from different moments.
 */
#include "work/work_runtime_read.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected_macros.h"
#include "batch/recipe_queries.h"
#include "core/work_mode_kind.h"
#include "factors/multiplier.h"
#include "factors/torque_factor.h"
#include "inspection/inspection_profile.h"
#include "profiles/profile_records.h"
#include "sensors/sensor_registry.h"
#include "work/work_runtime.h"

namespace kestrane::work {

namespace {

using base::Json;
using core::WorkModeKind;

// What the reads by kind need of a profile that is set up.
struct RecipeInForce {
  Json recipe;
  // One id for a profile; for batch work one per step that names a sensor, in step order and with
  // repeats.
  std::vector<std::string> sensor_ids;
};

// Profile is deduced from the read function's return type, so one body serves the four torque
// profiles. Such a type needs `setup_completed` and `sensor_id` and must be accepted by
// `profile_value_json`. An error means that the read failed; an empty optional means that a
// profile was read but is not set up.
template <class Profile>
std::expected<std::optional<RecipeInForce>, profiles::WorkSettingsError> recipe_of(
    std::expected<Profile, profiles::WorkSettingsError> (*read)(profiles::DatabaseLock&), WorkRuntime& runtime) {
  ASSIGN_OR_RETURN(const auto profile, read(runtime.database));
  if (!profile.setup_completed) return std::optional<RecipeInForce>();
  return std::optional<RecipeInForce>(RecipeInForce{Json(profiles::profile_value_json(profile)), {profile.sensor_id}});
}

// The tool inspection profile in force as the inspection page's recipe, none while it is not set up.
std::expected<std::optional<RecipeInForce>, profiles::WorkSettingsError> inspection_recipe(WorkRuntime& runtime) {
  ASSIGN_OR_RETURN(const inspection::ToolInspectionProfile profile,
                   inspection::read_tool_inspection_profile(runtime.database));
  if (!profile.setup_completed) return std::optional<RecipeInForce>();
  // Going through nlohmann::json, whose objects are sorted by key, puts the keys in byte order
  // before the value becomes a Json.
  return std::optional<RecipeInForce>(
      RecipeInForce{Json(nlohmann::json(inspection::tool_inspection_profile_json(profile))), {profile.sensor_id}});
}

// Without a default label, a compiler that warns about unhandled enum values can point here when a
// mode is added. Batch work needs a combination id, which this function does not get.
std::expected<std::optional<RecipeInForce>, profiles::WorkSettingsError> read_recipe(WorkRuntime& runtime,
                                                                                     WorkModeKind mode) {
  switch (mode) {
    case WorkModeKind::StaticTorque:
      return recipe_of(&profiles::read_latest_static_torque_profile, runtime);
    case WorkModeKind::DynamicTorque:
      return recipe_of(&profiles::read_latest_dynamic_torque_profile, runtime);
    case WorkModeKind::TorqueAngle:
      return recipe_of(&profiles::read_latest_torque_angle_profile, runtime);
    case WorkModeKind::TorqueTest:
      return recipe_of(&profiles::read_latest_torque_test_profile, runtime);
    case WorkModeKind::ToolInspection:
      return inspection_recipe(runtime);
    case WorkModeKind::BatchOperation:  // read by read_batch_recipe
      break;
  }
  return std::unexpected(profiles::WorkSettingsErrorKind::UnsupportedWorkMode);  // unreachable: every kind has its case
}

// The set-up combinations in parameter-set order.
std::expected<std::vector<batch::BatchCombinationSummary>, profiles::WorkSettingsError> set_up_combinations(
    WorkRuntime& runtime) {
  ASSIGN_OR_RETURN(auto combinations, batch::query_batch_combinations(runtime.database));
  // Erasing keeps the order of what remains: A set up, B not, C set up gives A, C.
  // read_batch_recipe relies on this when it takes the first element as the default.
  std::erase_if(combinations, [](const batch::BatchCombinationSummary& c) { return !c.setup_completed; });
  return combinations;
}

// The combinations a batch work page chooses from, each as {group_name, id, name, pset_id, work_serial}.
std::expected<Json, profiles::WorkSettingsError> read_batch_choices(WorkRuntime& runtime) {
  ASSIGN_OR_RETURN(const auto combinations, set_up_combinations(runtime));
  // Starting as an array makes the answer an empty array, not null, when no combination is set up.
  nlohmann::json choices = nlohmann::json::array();
  for (const batch::BatchCombinationSummary& c : combinations) {
    choices.push_back({{"group_name", c.group_name},
                       {"id", c.id},
                       {"name", c.name},
                       {"pset_id", c.pset_id},
                       {"work_serial", c.work_serial}});
  }
  return Json(choices);
}

// The recipe of the set-up combination `combination_id` (exactly), or of the first set-up one without an id; none
// when no set-up combination matches or the recipe read is no longer set up.
std::expected<std::optional<RecipeInForce>, profiles::WorkSettingsError> read_batch_recipe(
    WorkRuntime& runtime, const std::optional<std::string>& combination_id) {
  ASSIGN_OR_RETURN(const auto combinations, set_up_combinations(runtime));
  // An id of a combination that is not set up is not found, since the list was filtered. Without
  // an id, begin() of an empty list equals end(), so the one check below covers both branches.
  const auto chosen = combination_id
                          ? std::ranges::find(combinations, *combination_id, &batch::BatchCombinationSummary::id)
                          : combinations.begin();
  if (chosen == combinations.end()) return std::optional<RecipeInForce>();
  ASSIGN_OR_RETURN(const auto recipe, batch::build_batch_operation_recipe(runtime.database, chosen->id));
  // The list and this recipe are two reads, and the combination may have changed between them, so
  // the flag is tested again on the very recipe that would be handed out.
  if (!recipe.combination.setup_completed) return std::optional<RecipeInForce>();
  RecipeInForce in_force{Json(batch::batch_operation_recipe_value(recipe)), {}};
  // Steps without a sensor add nothing and repeats are kept: steps with s1, none, s1 give the ids
  // s1, s1, which read_sensors answers as one sensor.
  for (const batch::BatchStep& step : recipe.steps) {
    if (step.sensor_id) in_force.sensor_ids.push_back(*step.sensor_id);
  }
  return std::optional<RecipeInForce>(std::move(in_force));
}

// The sensors whose id is one of `sensor_ids`, in the list's channel order, each once.
std::expected<Json, profiles::WorkSettingsError> read_sensors(WorkRuntime& runtime,
                                                              const std::vector<std::string>& sensor_ids) {
  std::vector<sensors::Sensor> rows;
  {
    // The guard ends with this block, so the lock is free again before the rows are filtered and
    // serialized.
    ASSIGN_OR_RETURN(auto database, runtime.database.take());
    ASSIGN_OR_RETURN(rows, sensors::read_sensor_rows(*database));
  }
  Json chosen = Json::array();
  // Walking the rows instead of the ids sets the order and drops repeats: ids s3, s1, s3 against
  // rows s1, s2, s3 give s1, s3. An id without a row is skipped without an error.
  for (const sensors::Sensor& sensor : rows) {
    if (std::ranges::find(sensor_ids, sensor.id) != sensor_ids.end())
      chosen.push_back(sensors::serialize_sensor(sensor));
  }
  return chosen;
}

std::expected<Json, profiles::WorkSettingsError> read_torque_factor(WorkRuntime& runtime) {
  ASSIGN_OR_RETURN(auto database, runtime.database.take());
  ASSIGN_OR_RETURN(const auto factor, factors::load_active_torque_factor(*database));
  return Json(factor);
}

// The global double-force setting as the page reads it: every column but the row's id and its update time.
std::expected<Json, profiles::WorkSettingsError> read_torque_multiplier(WorkRuntime& runtime) {
  factors::DoubleForceSetting setting;
  {
    ASSIGN_OR_RETURN(auto database, runtime.database.take());
    ASSIGN_OR_RETURN(setting, factors::query_global_double_force_setting(*database));
  }
  // A float that is not finite is written as null; keys in byte order, as the recipe's.
  nlohmann::json value = {
      {"segment", setting.segment},
      {"subtraction_ratio1", setting.subtraction_ratio1},
      {"subtraction_ratio2", setting.subtraction_ratio2},
      {"subtraction_ratio3", setting.subtraction_ratio3},
      {"torque_ratio1", setting.torque_ratio1},
      {"torque_ratio2", setting.torque_ratio2},
      {"torque_ratio3", setting.torque_ratio3},
      {"effectiveness_ratio1", setting.effectiveness_ratio1},
      {"effectiveness_ratio2", setting.effectiveness_ratio2},
      {"effectiveness_ratio3", setting.effectiveness_ratio3},
      {"status", setting.status},
  };
  return Json(value);
}

}  // namespace

// The order of the checks decides which error a request with several faults gets: a torque mode
// with a combination id, from a caller without RunWork, gets the session's refusal and not
// BatchSelectionOutsideBatch.
std::expected<base::Json, profiles::WorkSettingsError> read_work_runtime(
    WorkRuntime& runtime, std::string_view mode_key, WorkRuntimeReadKind kind,
    const std::optional<std::string>& combination_id, const RequireCapability& require) {
  const std::optional<WorkModeKind> mode = core::parse_work_mode_kind(mode_key);
  if (!mode) return std::unexpected(profiles::WorkSettingsErrorKind::UnsupportedWorkMode);

  RETURN_IF_ERROR(require(auth::Capability::RunWork));
  if (*mode == WorkModeKind::ToolInspection) {
    RETURN_IF_ERROR(require(auth::Capability::RunCapabilityInspection));
  }

  // The presence of the id is what counts here, not its text.
  if (*mode != WorkModeKind::BatchOperation &&
      (combination_id.has_value() || kind == WorkRuntimeReadKind::BatchChoices)) {
    return std::unexpected(profiles::WorkSettingsErrorKind::BatchSelectionOutsideBatch);
  }

  // Answered before a recipe is resolved, so the choices can be listed while none is usable yet; a
  // combination id passed along is ignored.
  if (*mode == WorkModeKind::BatchOperation && kind == WorkRuntimeReadKind::BatchChoices) {
    return read_batch_choices(runtime);
  }
  auto recipe_read =
      *mode == WorkModeKind::BatchOperation ? read_batch_recipe(runtime, combination_id) : read_recipe(runtime, *mode);
  ASSIGN_OR_RETURN(auto recipe, std::move(recipe_read));
  // Tested before the kind is looked at, so no case below has to handle a missing recipe.
  if (!recipe.has_value()) return Json(nullptr);
  RecipeInForce& in_force = *recipe;

  std::expected<Json, profiles::WorkSettingsError> answer;
  switch (kind) {
    case WorkRuntimeReadKind::Recipe:
      // `in_force` refers to the local `recipe`, which is not used again, so the JSON can be moved
      // out.
      return std::move(in_force.recipe);
    case WorkRuntimeReadKind::Sensors:
      answer = read_sensors(runtime, in_force.sensor_ids);
      break;
    case WorkRuntimeReadKind::TorqueFactor:
      answer = read_torque_factor(runtime);
      break;
    case WorkRuntimeReadKind::TorqueMultiplier:
      answer = read_torque_multiplier(runtime);
      break;
    case WorkRuntimeReadKind::BatchChoices:  // answered above in batch work, refused outside it
      answer = std::unexpected(profiles::WorkSettingsErrorKind::BatchSelectionOutsideBatch);
      break;
  }
  return answer;
}

}  // namespace kestrane::work
