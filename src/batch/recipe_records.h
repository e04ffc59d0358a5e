#pragma once

// The records of batch recipes: a group, a category, a combination (recipe) with its summary form, a step with its
// schedule counts, the progress of a combination and the whole recipe. Each answer table gives the keys in the
// order of the record's JSON form; every key is always written, an absent value as null, a number that is not
// finite as null.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/record.h"
#include "db/record_store/batch_records.h"

namespace kestrane::batch {

// A step setting as a member of a record that holds the settings as its base (the step, the step to save), so that
// the record's own tables can name it.
template <class Step, class Member>
requires std::is_base_of_v<record_store::BatchStepSettings, Step>
constexpr Member Step::*step_setting(Member record_store::BatchStepSettings::*member) {
  return member;
}

struct BatchGroup {
  std::string id;
  std::string work_serial;
  std::int64_t group_no = 0;
  std::string name;
};

// A stored category, or a legacy one: a name that combinations carry without a category row of exactly that name,
// whose id is "combination:" followed by the name as stored.
struct BatchCategory {
  std::string id;
  std::string name;
};

struct BatchCombination {
  std::string id;
  std::string group_id;
  std::string work_serial;
  std::int64_t combination_no = 0;  // read, never written to JSON
  std::int64_t pset_id = 0;
  std::string name;
  std::optional<std::string> category_id;
  std::optional<std::string> category_name;
  std::string completion_action;
  bool setup_completed = false;
};

// One item of the combination list. `combination_no` and `group_name` (empty when the group row is missing) stay
// in the back end.
struct BatchCombinationSummary {
  std::string id;
  std::string group_id;
  std::string work_serial;
  std::int64_t combination_no = 0;
  std::int64_t pset_id = 0;
  std::string name;
  std::optional<std::string> category_id;
  std::optional<std::string> category_name;
  bool setup_completed = false;
  std::string group_name;
};

// One step with its schedule's counts; its settings (record_store::BatchStepSettings) are the ones the record of
// its completion stores, answered between `sensor_id` and `pulse_threshold`. `pulse_threshold` is never read from a
// row: it is always absent.
struct BatchStep : record_store::BatchStepSettings {
  std::string id;
  std::string combination_id;
  std::int64_t step_number = 0;
  std::string category;
  std::optional<double> start_torque;
  std::optional<double> target_torque;
  std::optional<double> target_angle;
  std::optional<std::string> torque_unit;
  std::optional<std::string> sensor_id;
  std::optional<std::int64_t> pulse_threshold;
  bool torque_multiplier_enabled = false;
  double torque_multiplier_ratio = 1.0;
  std::optional<std::int64_t> torque_multiplier_stage;
  std::int64_t expected_count = 1;
  std::int64_t detected_count = 0;
  std::int64_t nok_count = 0;
  std::int64_t rehit_count = 0;
};

// Where a combination stands. A load leaves `late_capture` false and `qc_status` absent; a step completion sets
// them for its own answer.
struct BatchOperationProgress {
  std::int64_t total_steps = 0;
  std::int64_t completed_steps = 0;
  std::optional<BatchStep> active_step;
  bool late_capture = false;
  std::optional<std::string> qc_status;
};

struct BatchOperationRecipe {
  BatchGroup group;
  BatchCombination combination;
  std::vector<BatchStep> steps;  // ascending step number
  BatchOperationProgress progress;
};

// The JSON forms, keys in declared order.
base::Json batch_step_json(const BatchStep& step);
base::Json batch_operation_progress_json(const BatchOperationProgress& progress);
base::Json batch_operation_recipe_json(const BatchOperationRecipe& recipe);
// The recipe as a value whose objects keep their keys in ascending order (what the work runtime read embeds).
nlohmann::json batch_operation_recipe_value(const BatchOperationRecipe& recipe);

}  // namespace kestrane::batch

namespace kestrane::base {

template <>
struct AnswerTable<batch::BatchGroup> {
  using T = batch::BatchGroup;
  static constexpr auto table = answer<T>(out("id", &T::id), out("work_serial", &T::work_serial),
                                          out("group_no", &T::group_no), out("name", &T::name));
};

template <>
struct AnswerTable<batch::BatchCategory> {
  using T = batch::BatchCategory;
  static constexpr auto table = answer<T>(out("id", &T::id), out("name", &T::name));
};

template <>
struct AnswerTable<batch::BatchCombination> {
  using T = batch::BatchCombination;
  static constexpr auto table =
      answer<T>(out("id", &T::id), out("group_id", &T::group_id), out("work_serial", &T::work_serial),
                out("pset_id", &T::pset_id), out("name", &T::name), out("category_id", &T::category_id),
                out("category_name", &T::category_name), out("completion_action", &T::completion_action),
                out("setup_completed", &T::setup_completed));
};

template <>
struct AnswerTable<batch::BatchCombinationSummary> {
  using T = batch::BatchCombinationSummary;
  static constexpr auto table =
      answer<T>(out("id", &T::id), out("group_id", &T::group_id), out("work_serial", &T::work_serial),
                out("pset_id", &T::pset_id), out("name", &T::name), out("category_id", &T::category_id),
                out("category_name", &T::category_name), out("setup_completed", &T::setup_completed));
};

template <>
struct AnswerTable<batch::BatchStep> {
  using T = batch::BatchStep;
  static constexpr auto table = answer<T>(
      out("id", &T::id), out("combination_id", &T::combination_id), out("step_number", &T::step_number),
      out("category", &T::category), out("start_torque", &T::start_torque), out("target_torque", &T::target_torque),
      out("target_angle", &T::target_angle), out("torque_unit", &T::torque_unit), out("sensor_id", &T::sensor_id),
      out("torque_condition", batch::step_setting<T>(&T::torque_condition)),
      out("torque_precision", batch::step_setting<T>(&T::torque_precision)),
      out("angle_condition", batch::step_setting<T>(&T::angle_condition)),
      out("angle_precision", batch::step_setting<T>(&T::angle_precision)),
      out("time_condition", batch::step_setting<T>(&T::time_condition)),
      out("time_precision", batch::step_setting<T>(&T::time_precision)),
      out("control_mode", batch::step_setting<T>(&T::control_mode)),
      out("tool_type", batch::step_setting<T>(&T::tool_type)), out("pulse_threshold", &T::pulse_threshold),
      out("torque_multiplier_enabled", &T::torque_multiplier_enabled),
      out("torque_multiplier_ratio", &T::torque_multiplier_ratio),
      out("torque_multiplier_stage", &T::torque_multiplier_stage), out("expected_count", &T::expected_count),
      out("detected_count", &T::detected_count), out("nok_count", &T::nok_count), out("rehit_count", &T::rehit_count));
};

template <>
struct AnswerTable<batch::BatchOperationProgress> {
  using T = batch::BatchOperationProgress;
  static constexpr auto table = answer<T>(
      out("total_steps", &T::total_steps), out("completed_steps", &T::completed_steps),
      out("active_step", &T::active_step), out("late_capture", &T::late_capture), out("qc_status", &T::qc_status));
};

template <>
struct AnswerTable<batch::BatchOperationRecipe> {
  using T = batch::BatchOperationRecipe;
  static constexpr auto table = answer<T>(out("group", &T::group), out("combination", &T::combination),
                                          out("steps", &T::steps), out("progress", &T::progress));
};

}  // namespace kestrane::base
