/*
 * Carries the values of a profile save for four work modes, and gives each record a compile-time
 * table that ties a key to a struct member. The structs are plain data: nothing in them checks a
 * range, a unit or a text. The tables in `kestrane::base` at the end drive the reading by handing
 * over a key and a member pointer for each value. A struct and its table have to change together,
 * since a member left out of the table would keep its initial value. Field order counts as much as
 * the names, because in the array form a value is known by its position alone.
 */
#pragma once

// The input records of the four profile saves, read by the record tables: an object by exact key (other keys
// skipped, members checked in input order, then the first missing required member in declared order) or an array
// of every member in declared order, `multiplier_override` included (null for none).

#include <cstdint>
#include <optional>
#include <string>

#include "base/record.h"
#include "factors/multiplier.h"

namespace kestrane::profiles {

// Takes 14 array entries, the override last. `torque_unit` and `condition` are free texts here, so
// code that receives this record cannot assume they name a known unit or condition.
struct StaticTorqueProfileInput {
  std::string name;
  std::string workstation;
  std::string workpiece_number;
  std::string work_mode;
  double target_torque = 0.0;
  std::string torque_unit;
  std::string condition;
  double precision_percent = 0.0;
  std::string sensor_id;
  bool batch_enabled = false;
  std::int64_t batch_count = 0;
  bool multiplier_enabled = false;
  double multiplier_ratio = 0.0;  // read and not used
  // Empty means the profile has no ratios of its own. The profiles read in profile_reads.cpp carry
  // the same optional type, and there it goes to `profile_multiplier_in_force` to find the ratio
  // that is answered.
  std::optional<factors::ProfileMultiplierOverride> multiplier_override;
};

// The one input without `multiplier_override`: profile_reads.cpp answers a dynamic profile with
// the global multiplier instead. It has no `work_mode` either, so `target_torque` stands at array
// index 3 here but at index 4 in the static record.
struct DynamicTorqueProfileInput {
  std::string name;
  std::string workstation;
  std::string workpiece_number;
  double target_torque = 0.0;
  std::string torque_unit;
  std::string sensor_id;
  std::string condition;
  double precision_percent = 0.0;
  std::string tool_type;
  std::string detection_mode;
  // Whole milliseconds, whereas `time_precision_seconds` below is in fractional seconds. A target
  // of 1500 and a tolerance of 0.5 must be brought to one unit before they are combined: 1500 ms
  // and 500 ms.
  std::int64_t target_work_time_ms = 0;
  bool detect_work_time = false;
  std::string time_condition;
  double time_precision_seconds = 0.0;
  std::int64_t pulse_threshold = 0;      // read and replaced by 0
  bool pulse_detection_enabled = false;  // read and replaced by false
  bool work_time_reminder_enabled = false;
  bool batch_enabled = false;
  std::int64_t batch_count = 0;
  bool multiplier_enabled = false;
  double multiplier_ratio = 0.0;  // read and not used
};

// `start_torque` and `target_torque` are neighbours of the same type, at array indexes 5 and 6, so
// their types cannot reveal array input that has them swapped.
struct TorqueAngleProfileInput {
  std::string name;
  std::string workstation;
  // Optional, so that a profile without a value stays distinct from one with an empty text.
  std::optional<std::string> combination_no;
  std::string workpiece_number;
  std::string work_mode;
  double start_torque = 0.0;
  double target_torque = 0.0;
  std::string torque_unit;
  std::string sensor_id;
  // This record qualifies the condition and tolerance with `torque_`, since the angle has its own
  // pair below; the other three records use plain `condition` and `precision_percent`.
  std::string torque_condition;
  double torque_precision_percent = 0.0;
  double target_angle = 0.0;
  std::string angle_condition;
  double angle_precision = 0.0;
  std::string control_mode;
  bool batch_enabled = false;
  std::int64_t batch_count = 0;
  bool multiplier_enabled = false;
  double multiplier_ratio = 0.0;  // read and not used
  std::optional<factors::ProfileMultiplierOverride> multiplier_override;
};

// Has a target angle but no angle condition or angle tolerance. The PLC command in
// plc/work_parameters.cpp treats this mode the same way: it writes the start torque and target
// angle and refuses an angle tolerance other than 0.
struct TorqueTestProfileInput {
  std::string name;
  std::string workstation;
  std::string workpiece_number;
  double start_torque = 0.0;
  double target_torque = 0.0;
  std::string torque_unit;
  std::string sensor_id;
  std::string condition;
  double precision_percent = 0.0;
  double target_angle = 0.0;
  bool batch_enabled = false;
  std::int64_t batch_count = 0;
  bool multiplier_enabled = false;
  double multiplier_ratio = 0.0;  // read and not used
  std::optional<factors::ProfileMultiplierOverride> multiplier_override;
  // A value apart from `multiplier_ratio`, placed after the override at array index 15. Array
  // input without an override still needs its null at index 14, or this number would land in the
  // override's place.
  double multiplier = 0.0;
};

}  // namespace kestrane::profiles

namespace kestrane::base {

// The specializations must stand in `kestrane::base`, the namespace of the primary template, and
// must be seen before any code that would instantiate the table for these types.
template <>
struct RecordTable<profiles::StaticTorqueProfileInput> {
  using I = profiles::StaticTorqueProfileInput;
  // The member pointers make a renamed member fail to compile, but nothing compares the key text
  // with the member's name, so a mistyped key compiles.
  static constexpr auto table =
      record<I>("StaticTorqueProfileInput", field("name", &I::name), field("workstation", &I::workstation),
                field("workpiece_number", &I::workpiece_number), field("work_mode", &I::work_mode),
                field("target_torque", &I::target_torque), field("torque_unit", &I::torque_unit),
                field("condition", &I::condition), field("precision_percent", &I::precision_percent),
                field("sensor_id", &I::sensor_id), field("batch_enabled", &I::batch_enabled),
                field("batch_count", &I::batch_count), field("multiplier_enabled", &I::multiplier_enabled),
                field("multiplier_ratio", &I::multiplier_ratio), field("multiplier_override", &I::multiplier_override));
};

template <>
struct RecordTable<profiles::DynamicTorqueProfileInput> {
  using I = profiles::DynamicTorqueProfileInput;
  // The pulse entries have to stay although their values are replaced: without them
  // `work_time_reminder_enabled` would move from array index 16 to 14, and every later entry with
  // it.
  static constexpr auto table = record<I>(
      "DynamicTorqueProfileInput", field("name", &I::name), field("workstation", &I::workstation),
      field("workpiece_number", &I::workpiece_number), field("target_torque", &I::target_torque),
      field("torque_unit", &I::torque_unit), field("sensor_id", &I::sensor_id), field("condition", &I::condition),
      field("precision_percent", &I::precision_percent), field("tool_type", &I::tool_type),
      field("detection_mode", &I::detection_mode), field("target_work_time_ms", &I::target_work_time_ms),
      field("detect_work_time", &I::detect_work_time), field("time_condition", &I::time_condition),
      field("time_precision_seconds", &I::time_precision_seconds), field("pulse_threshold", &I::pulse_threshold),
      field("pulse_detection_enabled", &I::pulse_detection_enabled),
      field("work_time_reminder_enabled", &I::work_time_reminder_enabled), field("batch_enabled", &I::batch_enabled),
      field("batch_count", &I::batch_count), field("multiplier_enabled", &I::multiplier_enabled),
      field("multiplier_ratio", &I::multiplier_ratio));
};

template <>
struct RecordTable<profiles::TorqueAngleProfileInput> {
  using I = profiles::TorqueAngleProfileInput;
  // `combination_no` at index 2 pushes `workpiece_number` to index 3, so an array laid out for
  // another mode does not fit this one.
  static constexpr auto table = record<I>(
      "TorqueAngleProfileInput", field("name", &I::name), field("workstation", &I::workstation),
      field("combination_no", &I::combination_no), field("workpiece_number", &I::workpiece_number),
      field("work_mode", &I::work_mode), field("start_torque", &I::start_torque),
      field("target_torque", &I::target_torque), field("torque_unit", &I::torque_unit),
      field("sensor_id", &I::sensor_id), field("torque_condition", &I::torque_condition),
      field("torque_precision_percent", &I::torque_precision_percent), field("target_angle", &I::target_angle),
      field("angle_condition", &I::angle_condition), field("angle_precision", &I::angle_precision),
      field("control_mode", &I::control_mode), field("batch_enabled", &I::batch_enabled),
      field("batch_count", &I::batch_count), field("multiplier_enabled", &I::multiplier_enabled),
      field("multiplier_ratio", &I::multiplier_ratio), field("multiplier_override", &I::multiplier_override));
};

template <>
struct RecordTable<profiles::TorqueTestProfileInput> {
  using I = profiles::TorqueTestProfileInput;
  static constexpr auto table =
      record<I>("TorqueTestProfileInput", field("name", &I::name), field("workstation", &I::workstation),
                field("workpiece_number", &I::workpiece_number), field("start_torque", &I::start_torque),
                field("target_torque", &I::target_torque), field("torque_unit", &I::torque_unit),
                field("sensor_id", &I::sensor_id), field("condition", &I::condition),
                field("precision_percent", &I::precision_percent), field("target_angle", &I::target_angle),
                field("batch_enabled", &I::batch_enabled), field("batch_count", &I::batch_count),
                field("multiplier_enabled", &I::multiplier_enabled), field("multiplier_ratio", &I::multiplier_ratio),
                field("multiplier_override", &I::multiplier_override), field("multiplier", &I::multiplier));
};

}  // namespace kestrane::base
