#pragma once

// The field tables of the four measurement record kinds (JSON form and read-back columns) and of their write
// inputs (the columns of the INSERT). Internal to the record store.

#include <tuple>

#include "base/record.h"
#include "db/record_store/measurement_records.h"
#include "db/record_store/record_rows.h"

namespace kestrane::record_store::detail {

// `member` (of a base of T) as a member of T, so that the field belongs to T's table.
template <class T, class Base, class Member>
constexpr Member T::*member_of(Member Base::*member) {
  return member;
}

template <class T>
constexpr auto measurement_head_fields() {
  using H = MeasurementRecordHead;
  const auto out = [](std::string_view key, auto member) { return base::out(key, member_of<T>(member)); };
  return std::make_tuple(out("id", &H::id), out("local_sequence", &H::local_sequence),
                         out("source_node_id", &H::source_node_id), out("workstation_id", &H::workstation_id),
                         out("workstation_slot", &H::workstation_slot), out("operator_id", &H::operator_id),
                         out("operator_name", &H::operator_name), out("device_id", &H::device_id),
                         out("sensor_model", &H::sensor_model), out("sensor_tool_type", &H::sensor_tool_type),
                         out("sensor_serial", &H::sensor_serial), out("sensor_ability_nm", &H::sensor_ability_nm),
                         out("sensor_channel", &H::sensor_channel));
}

template <class T>
constexpr auto measurement_tail_fields() {
  using H = MeasurementRecordTail;
  const auto out = [](std::string_view key, auto member) { return base::out(key, member_of<T>(member)); };
  return std::make_tuple(out("qc_status", &H::qc_status), out("measured_at_utc", &H::measured_at_utc),
                         out("created_at_utc", &H::created_at_utc), out("updated_at_utc", &H::updated_at_utc),
                         out("deleted_at_utc", &H::deleted_at_utc), out("schema_version", &H::schema_version));
}

// head, `own`, tail, then `after` (the curve, where there is one).
template <class T, class Own, class After = std::tuple<>>
constexpr auto measurement_table(Own own, After after = {}) {
  return std::apply([](auto... f) { return base::answer<T>(f...); },
                    std::tuple_cat(measurement_head_fields<T>(), own, measurement_tail_fields<T>(), after));
}

// The columns `device_model` and `device_serial` fill `sensor_model` and `sensor_serial`.
inline constexpr ColumnName kDeviceModel{"sensor_model", "device_model"};
inline constexpr ColumnName kDeviceSerial{"sensor_serial", "device_serial"};
inline constexpr RowShape<2, 0> kCurveRecordShape{{kDeviceModel, kDeviceSerial}, {}};
// The static and dynamic read-backs leave `display_torque_unit` out.
inline constexpr RowShape<2, 1> kPeakRecordShape{{kDeviceModel, kDeviceSerial}, {"display_torque_unit"}};

// The columns of a write's INSERT beyond the head: one table per input type, the curve left out.
template <class T>
struct InsertColumns;

}  // namespace kestrane::record_store::detail

template <>
struct kestrane::base::AnswerTable<kestrane::record_store::TorqueTestRecord> {
  using T = kestrane::record_store::TorqueTestRecord;
  static constexpr auto table = kestrane::record_store::detail::measurement_table<T>(
      std::make_tuple(out("workpiece_number", &T::workpiece_number), out("start_torque", &T::start_torque),
                      out("target_torque", &T::target_torque), out("target_angle", &T::target_angle),
                      out("angle_torque", &T::angle_torque), out("let_go_angle", &T::let_go_angle),
                      out("let_go_torque", &T::let_go_torque), out("torque_unit", &T::torque_unit),
                      out("display_torque_unit", &T::display_torque_unit), out("condition", &T::condition),
                      out("precision_percent", &T::precision_percent), out("multiplier", &T::multiplier),
                      out("multiplier_enabled", &T::multiplier_enabled), out("multiplier_ratio", &T::multiplier_ratio),
                      out("gear_ratio", &T::gear_ratio)),
      std::make_tuple(out("chart_samples", &T::chart_samples)));
};

template <>
struct kestrane::base::AnswerTable<kestrane::record_store::TorqueAngleRecord> {
  using T = kestrane::record_store::TorqueAngleRecord;
  static constexpr auto table = kestrane::record_store::detail::measurement_table<T>(
      std::make_tuple(out("combination_no", &T::combination_no), out("workpiece_number", &T::workpiece_number),
                      out("target_torque", &T::target_torque), out("target_angle", &T::target_angle),
                      out("actual_torque", &T::actual_torque), out("actual_angle", &T::actual_angle),
                      out("torque_unit", &T::torque_unit), out("display_torque_unit", &T::display_torque_unit),
                      out("torque_condition", &T::torque_condition),
                      out("torque_precision_percent", &T::torque_precision_percent),
                      out("angle_condition", &T::angle_condition), out("angle_precision", &T::angle_precision),
                      out("control_mode", &T::control_mode), out("multiplier_enabled", &T::multiplier_enabled),
                      out("multiplier_ratio", &T::multiplier_ratio), out("gear_ratio", &T::gear_ratio)),
      std::make_tuple(out("chart_samples", &T::chart_samples)));
};

template <>
struct kestrane::base::AnswerTable<kestrane::record_store::StaticTorqueRecord> {
  using T = kestrane::record_store::StaticTorqueRecord;
  static constexpr auto table = kestrane::record_store::detail::measurement_table<T>(
      std::make_tuple(out("workpiece_number", &T::workpiece_number), out("start_torque", &T::start_torque),
                      out("target_torque", &T::target_torque), out("actual_torque", &T::actual_torque),
                      out("torque_unit", &T::torque_unit), out("display_torque_unit", &T::display_torque_unit),
                      out("condition", &T::condition), out("precision_percent", &T::precision_percent)));
};

template <>
struct kestrane::base::AnswerTable<kestrane::record_store::DynamicTorqueRecord> {
  using T = kestrane::record_store::DynamicTorqueRecord;
  static constexpr auto table = kestrane::record_store::detail::measurement_table<T>(std::make_tuple(
      out("workpiece_number", &T::workpiece_number), out("target_torque", &T::target_torque),
      out("actual_torque", &T::actual_torque), out("torque_unit", &T::torque_unit),
      out("display_torque_unit", &T::display_torque_unit), out("condition", &T::condition),
      out("precision_percent", &T::precision_percent), out("tool_type", &T::tool_type),
      out("torque_sampling_mode", &T::torque_sampling_mode), out("target_work_time_ms", &T::target_work_time_ms),
      out("detect_work_time", &T::detect_work_time), out("pulse_detection_enabled", &T::pulse_detection_enabled),
      out("work_time_reminder_enabled", &T::work_time_reminder_enabled), out("batch_enabled", &T::batch_enabled),
      out("batch_count", &T::batch_count), out("multiplier_enabled", &T::multiplier_enabled),
      out("multiplier_ratio", &T::multiplier_ratio), out("time_condition", &T::time_condition),
      out("time_precision_seconds", &T::time_precision_seconds), out("pulse", &T::pulse),
      out("pulse_threshold", &T::pulse_threshold),
      out("maximum_torque_time_seconds", &T::maximum_torque_time_seconds)));
};

namespace kestrane::record_store::detail {

template <>
struct InsertColumns<NewMeasurementHead> {
  using T = NewMeasurementHead;
  static constexpr auto table = base::answer<T>(
      base::out("local_sequence", &T::local_sequence), base::out("source_node_id", &T::source_node_id),
      base::out("workstation_id", &T::workstation_id), base::out("workstation_slot", &T::workstation_slot),
      base::out("operator_id", &T::operator_id), base::out("operator_name", &T::operator_name),
      base::out("device_id", &T::device_id), base::out("device_model", &T::device_model),
      base::out("sensor_tool_type", &T::sensor_tool_type), base::out("device_serial", &T::device_serial),
      base::out("sensor_ability_nm", &T::sensor_ability_nm), base::out("sensor_channel", &T::sensor_channel));
};

template <>
struct InsertColumns<NewTorqueTestRecord> {
  using T = NewTorqueTestRecord;
  static constexpr auto table =
      base::answer<T>(base::out("workpiece_number", &T::workpiece_number), base::out("start_torque", &T::start_torque),
                      base::out("target_torque", &T::target_torque), base::out("target_angle", &T::target_angle),
                      base::out("angle_torque", &T::angle_torque), base::out("let_go_angle", &T::let_go_angle),
                      base::out("let_go_torque", &T::let_go_torque), base::out("torque_unit", &T::torque_unit),
                      base::out("display_torque_unit", &T::display_torque_unit), base::out("condition", &T::condition),
                      base::out("precision_percent", &T::precision_percent), base::out("multiplier", &T::multiplier),
                      base::out("multiplier_enabled", &T::multiplier_enabled),
                      base::out("multiplier_ratio", &T::multiplier_ratio), base::out("batch_count", &T::batch_count),
                      base::out("qc_status", &T::qc_status), base::out("measured_at_utc", &T::measured_at_utc));
};

template <>
struct InsertColumns<NewTorqueAngleRecord> {
  using T = NewTorqueAngleRecord;
  static constexpr auto table = base::answer<T>(
      base::out("combination_no", &T::combination_no), base::out("workpiece_number", &T::workpiece_number),
      base::out("work_mode", &T::work_mode), base::out("start_torque", &T::start_torque),
      base::out("target_torque", &T::target_torque), base::out("target_angle", &T::target_angle),
      base::out("actual_torque", &T::actual_torque), base::out("actual_angle", &T::actual_angle),
      base::out("torque_unit", &T::torque_unit), base::out("display_torque_unit", &T::display_torque_unit),
      base::out("torque_condition", &T::torque_condition),
      base::out("torque_precision_percent", &T::torque_precision_percent),
      base::out("angle_condition", &T::angle_condition), base::out("angle_precision", &T::angle_precision),
      base::out("control_mode", &T::control_mode), base::out("multiplier_enabled", &T::multiplier_enabled),
      base::out("multiplier_ratio", &T::multiplier_ratio), base::out("qc_status", &T::qc_status),
      base::out("measured_at_utc", &T::measured_at_utc));
};

template <>
struct InsertColumns<NewStaticTorqueRecord> {
  using T = NewStaticTorqueRecord;
  static constexpr auto table = base::answer<T>(
      base::out("workpiece_number", &T::workpiece_number), base::out("start_torque", &T::start_torque),
      base::out("work_mode", &T::work_mode), base::out("target_torque", &T::target_torque),
      base::out("actual_torque", &T::actual_torque), base::out("torque_unit", &T::torque_unit),
      base::out("display_torque_unit", &T::display_torque_unit), base::out("condition", &T::condition),
      base::out("precision_percent", &T::precision_percent), base::out("multiplier_enabled", &T::multiplier_enabled),
      base::out("multiplier_ratio", &T::multiplier_ratio), base::out("qc_status", &T::qc_status),
      base::out("measured_at_utc", &T::measured_at_utc));
};

template <>
struct InsertColumns<NewDynamicTorqueRecord> {
  using T = NewDynamicTorqueRecord;
  static constexpr auto table = base::answer<T>(
      base::out("workpiece_number", &T::workpiece_number), base::out("target_torque", &T::target_torque),
      base::out("actual_torque", &T::actual_torque), base::out("torque_unit", &T::torque_unit),
      base::out("display_torque_unit", &T::display_torque_unit), base::out("condition", &T::condition),
      base::out("precision_percent", &T::precision_percent), base::out("tool_type", &T::tool_type),
      base::out("torque_sampling_mode", &T::torque_sampling_mode),
      base::out("target_work_time_ms", &T::target_work_time_ms), base::out("detect_work_time", &T::detect_work_time),
      base::out("pulse_detection_enabled", &T::pulse_detection_enabled),
      base::out("work_time_reminder_enabled", &T::work_time_reminder_enabled),
      base::out("batch_enabled", &T::batch_enabled), base::out("batch_count", &T::batch_count),
      base::out("multiplier_enabled", &T::multiplier_enabled), base::out("multiplier_ratio", &T::multiplier_ratio),
      base::out("time_condition", &T::time_condition), base::out("time_precision_seconds", &T::time_precision_seconds),
      base::out("pulse", &T::pulse), base::out("pulse_threshold", &T::pulse_threshold),
      base::out("maximum_torque_time_seconds", &T::maximum_torque_time_seconds), base::out("qc_status", &T::qc_status),
      base::out("measured_at_utc", &T::measured_at_utc));
};

}  // namespace kestrane::record_store::detail
