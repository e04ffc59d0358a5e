/*
 * Compile-time tables tie column names to member pointers, so that SQL text and value handling
 * grow from one list. A KindTable lists a kind's members with their columns; WriteTable drops the
 * entries its INSERT must not name, and the AnswerTable specialisations pick and order the fields
 * of the read-back. column_list and bind_fields walk the same write table, and select_by_id_sql
 * and map_row the same read-back table, which keeps names and positions in step. A new field must
 * enter its KindTable to be written and a pick list to be read back.
 */
#pragma once

// The column tables of the four measurement record kinds and their views: the write (the columns of the INSERT),
// the read-back (its SELECT and JSON form) and the static list row the controller is given. Internal to the record
// store; the record pages take their rows from the same tables.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/record.h"
#include "db/record_store/measurement_records.h"
#include "db/record_store/record_rows.h"
#include "db/record_store/record_views.h"

namespace kestrane::record_store::detail {

// The head's columns; the sensor's model and serial are stored under the device's names.
constexpr auto measurement_head_columns() {
  using H = MeasurementHead;
  // The pointers are to members of MeasurementHead, so one tuple can open all four kind tables. A
  // column added here enters all four INSERTs at once and must therefore exist in all four SQL
  // tables; the read-backs answer it only when it is also added to their picks.
  return std::make_tuple(
      column("local_sequence", &H::local_sequence), column("source_node_id", &H::source_node_id),
      column("workstation_id", &H::workstation_id), column("workstation_slot", &H::workstation_slot),
      column("operator_id", &H::operator_id), column("operator_name", &H::operator_name),
      column("device_id", &H::device_id), column("sensor_model", &H::sensor_model, "device_model"),
      column("sensor_tool_type", &H::sensor_tool_type), column("sensor_serial", &H::sensor_serial, "device_serial"),
      column("sensor_ability_nm", &H::sensor_ability_nm), column("sensor_channel", &H::sensor_channel));
}

// The read-back's first thirteen fields and last six; the operator's id and name refuse NULL there.
inline constexpr auto kReadBackHead =
    std::to_array<Pick>({"id", "local_sequence", "source_node_id", "workstation_id", "workstation_slot",
                         required("operator_id"), required("operator_name"), "device_id", "sensor_model",
                         "sensor_tool_type", "sensor_serial", "sensor_ability_nm", "sensor_channel"});
// The first two come from the record being written. created_at_utc, updated_at_utc and
// schema_version are filled in by the INSERT text itself and so have no entry in a KindTable. No
// INSERT here names deleted_at_utc, so a new row gets that column's default.
inline constexpr auto kReadBackTail = std::to_array<Pick>(
    {"qc_status", "measured_at_utc", "created_at_utc", "updated_at_utc", "deleted_at_utc", "schema_version"});

}  // namespace kestrane::record_store::detail

namespace kestrane::record_store {

// Twelve head entries and nineteen of its own make 31; the write uses 30 of them, because the
// curve is stored as separate rows.
template <>
struct KindTable<TorqueTestMeasurement> {
  using T = TorqueTestMeasurement;
  // The order here becomes the order of the INSERT's columns and parameters. With ?1 taken by the
  // id, the twelve head columns fill ?2 to ?13 and workpiece_number is bound to ?14. Reordering
  // entries is harmless to the write, since names and values move together.
  static constexpr auto columns = std::tuple_cat(
      detail::measurement_head_columns(),
      std::make_tuple(column("workpiece_number", &T::workpiece_number), column("start_torque", &T::start_torque),
                      column("target_torque", &T::target_torque), column("target_angle", &T::target_angle),
                      column("angle_torque", &T::angle_torque), column("let_go_angle", &T::let_go_angle),
                      column("let_go_torque", &T::let_go_torque), column("torque_unit", &T::torque_unit),
                      column("display_torque_unit", &T::display_torque_unit), column("condition", &T::condition),
                      column("precision_percent", &T::precision_percent), column("multiplier", &T::multiplier),
                      column("multiplier_enabled", &T::multiplier_enabled),
                      column("multiplier_ratio", &T::multiplier_ratio), column("batch_count", &T::batch_count),
                      column("qc_status", &T::qc_status), column("measured_at_utc", &T::measured_at_utc),
                      column("gear_ratio", &T::gear_ratio), column("chart_samples", &T::chart_samples)));
};

// Torque and angle each have a condition and a precision here, under prefixed names, where the
// other kinds have one plain `condition` and `precision_percent`.
template <>
struct KindTable<TorqueAngleMeasurement> {
  using T = TorqueAngleMeasurement;
  // work_mode and start_torque are written but are missing from kTorqueAngleReadBack, so a stored
  // value for either does not come back in the record answered after the write.
  static constexpr auto columns = std::tuple_cat(
      detail::measurement_head_columns(),
      std::make_tuple(column("combination_no", &T::combination_no), column("workpiece_number", &T::workpiece_number),
                      column("work_mode", &T::work_mode), column("start_torque", &T::start_torque),
                      column("target_torque", &T::target_torque), column("target_angle", &T::target_angle),
                      column("actual_torque", &T::actual_torque), column("actual_angle", &T::actual_angle),
                      column("torque_unit", &T::torque_unit), column("display_torque_unit", &T::display_torque_unit),
                      column("torque_condition", &T::torque_condition),
                      column("torque_precision_percent", &T::torque_precision_percent),
                      column("angle_condition", &T::angle_condition), column("angle_precision", &T::angle_precision),
                      column("control_mode", &T::control_mode), column("multiplier_enabled", &T::multiplier_enabled),
                      column("multiplier_ratio", &T::multiplier_ratio), column("qc_status", &T::qc_status),
                      column("measured_at_utc", &T::measured_at_utc), column("gear_ratio", &T::gear_ratio),
                      column("chart_samples", &T::chart_samples)));
};

// This kind has no gear_ratio entry, which is why insert_static_torque_record takes no gear ratio,
// unlike the two angle-bearing kinds above.
template <>
struct KindTable<StaticTorqueMeasurement> {
  using T = StaticTorqueMeasurement;
  // Thirteen own columns are written after the twelve of the head, which makes 25 bound fields, or
  // 26 parameters with the id. work_mode, multiplier_enabled and multiplier_ratio are stored but
  // not picked for the read-back.
  static constexpr auto columns = std::tuple_cat(
      detail::measurement_head_columns(),
      std::make_tuple(column("workpiece_number", &T::workpiece_number), column("start_torque", &T::start_torque),
                      column("work_mode", &T::work_mode), column("target_torque", &T::target_torque),
                      column("actual_torque", &T::actual_torque), column("torque_unit", &T::torque_unit),
                      column("display_torque_unit", &T::display_torque_unit), column("condition", &T::condition),
                      column("precision_percent", &T::precision_percent),
                      column("multiplier_enabled", &T::multiplier_enabled),
                      column("multiplier_ratio", &T::multiplier_ratio), column("qc_status", &T::qc_status),
                      column("measured_at_utc", &T::measured_at_utc), column("chart_samples", &T::chart_samples)));
};

// The widest of the four tables: 26 own entries, of which 24 reach the INSERT.
template <>
struct KindTable<DynamicTorqueMeasurement> {
  using T = DynamicTorqueMeasurement;
  // work_mode and chart_samples stand last, and both are taken out again by kDynamicLeftOut. An
  // entry in this tuple alone therefore does not prove that the write stores the field.
  static constexpr auto columns = std::tuple_cat(
      detail::measurement_head_columns(),
      std::make_tuple(
          column("workpiece_number", &T::workpiece_number), column("target_torque", &T::target_torque),
          column("actual_torque", &T::actual_torque), column("torque_unit", &T::torque_unit),
          column("display_torque_unit", &T::display_torque_unit), column("condition", &T::condition),
          column("precision_percent", &T::precision_percent), column("tool_type", &T::tool_type),
          column("torque_sampling_mode", &T::torque_sampling_mode),
          column("target_work_time_ms", &T::target_work_time_ms), column("detect_work_time", &T::detect_work_time),
          column("pulse_detection_enabled", &T::pulse_detection_enabled),
          column("work_time_reminder_enabled", &T::work_time_reminder_enabled),
          column("batch_enabled", &T::batch_enabled), column("batch_count", &T::batch_count),
          column("multiplier_enabled", &T::multiplier_enabled), column("multiplier_ratio", &T::multiplier_ratio),
          column("time_condition", &T::time_condition), column("time_precision_seconds", &T::time_precision_seconds),
          column("pulse", &T::pulse), column("pulse_threshold", &T::pulse_threshold),
          column("maximum_torque_time_seconds", &T::maximum_torque_time_seconds), column("qc_status", &T::qc_status),
          column("measured_at_utc", &T::measured_at_utc), column("work_mode", &T::work_mode),
          column("chart_samples", &T::chart_samples)));
};

}  // namespace kestrane::record_store

namespace kestrane::record_store::detail {

// ---- Writes: the INSERT's columns after the id, in table order
// -------------------------------------------------------

// The curve has rows of its own; the dynamic `work_mode` is left to the table's default.
inline constexpr auto kCurveLeftOut = std::to_array<Pick>({"chart_samples"});
// Since the INSERT does not mention work_mode, a value set in the record's work_mode is not stored
// by this write.
inline constexpr auto kDynamicLeftOut = std::to_array<Pick>({"work_mode", "chart_samples"});

// Declared but not defined, so inserting a kind that has no specialisation fails to compile
// instead of producing wrong SQL at run time.
template <class K>
struct WriteTable;
template <>
struct WriteTable<TorqueTestMeasurement> {
  // 30 fields remain, so record_insert_sql numbers its parameters ?1 to ?31.
  static constexpr auto table = table_view<TorqueTestMeasurement, TorqueTestMeasurement, kCurveLeftOut>();
};
template <>
struct WriteTable<TorqueAngleMeasurement> {
  // 32 fields remain after the curve is dropped: twelve of the head and twenty of the kind, ending
  // with gear_ratio at ?33.
  static constexpr auto table = table_view<TorqueAngleMeasurement, TorqueAngleMeasurement, kCurveLeftOut>();
};
template <>
struct WriteTable<StaticTorqueMeasurement> {
  // The last bound column is measured_at_utc, at ?26. The time stamps and the schema version that
  // follow it in the statement are literal SQL and take no parameter.
  static constexpr auto table = table_view<StaticTorqueMeasurement, StaticTorqueMeasurement, kCurveLeftOut>();
};
template <>
struct WriteTable<DynamicTorqueMeasurement> {
  // This kind needs the longer list of exclusions. With kCurveLeftOut the INSERT would also name
  // work_mode and override the table's default with the record's value.
  static constexpr auto table = table_view<DynamicTorqueMeasurement, DynamicTorqueMeasurement, kDynamicLeftOut>();
};

// ---- Read-backs: head, the kind's own fields, tail (and the curve) -------------------------------------------------

inline constexpr auto kTorqueTestReadBack = join_picks(
    kReadBackHead,
    std::to_array<Pick>({"workpiece_number", "start_torque", "target_torque", "target_angle", "angle_torque",
                         "let_go_angle", "let_go_torque", "torque_unit", "display_torque_unit", "condition",
                         "precision_percent", "multiplier", "multiplier_enabled", "multiplier_ratio", "gear_ratio"}),
    kReadBackTail, std::to_array<Pick>({"chart_samples"}));

// 13 + 16 + 6 + 1 gives 36 fields. chart_samples is a field of the answer but not a column:
// visit_columns passes over members that read_column cannot fill, so the SELECT names 35 columns
// and map_row leaves the list at its default.
inline constexpr auto kTorqueAngleReadBack = join_picks(
    kReadBackHead,
    std::to_array<Pick>({"combination_no", "workpiece_number", "target_torque", "target_angle", "actual_torque",
                         "actual_angle", "torque_unit", "display_torque_unit", "torque_condition",
                         "torque_precision_percent", "angle_condition", "angle_precision", "control_mode",
                         "multiplier_enabled", "multiplier_ratio", "gear_ratio"}),
    kReadBackTail, std::to_array<Pick>({"chart_samples"}));

// The static and dynamic read-backs leave `display_torque_unit` unread.
inline constexpr auto kStaticTorqueReadBack =
    join_picks(kReadBackHead,
               std::to_array<Pick>({"workpiece_number", "start_torque", "target_torque", "actual_torque", "torque_unit",
                                    unread("display_torque_unit"), "condition", "precision_percent"}),
               kReadBackTail);

// 13 + 22 + 6 gives 41 fields, of which 40 are selected. The unread unit keeps its place in the
// answer but is skipped by both the SELECT and map_row, so the positions of the columns after it
// still agree. No curve is picked here.
inline constexpr auto kDynamicTorqueReadBack = join_picks(kReadBackHead,
                                                          std::to_array<Pick>({"workpiece_number",
                                                                               "target_torque",
                                                                               "actual_torque",
                                                                               "torque_unit",
                                                                               unread("display_torque_unit"),
                                                                               "condition",
                                                                               "precision_percent",
                                                                               "tool_type",
                                                                               "torque_sampling_mode",
                                                                               "target_work_time_ms",
                                                                               "detect_work_time",
                                                                               "pulse_detection_enabled",
                                                                               "work_time_reminder_enabled",
                                                                               "batch_enabled",
                                                                               "batch_count",
                                                                               "multiplier_enabled",
                                                                               "multiplier_ratio",
                                                                               "time_condition",
                                                                               "time_precision_seconds",
                                                                               "pulse",
                                                                               "pulse_threshold",
                                                                               "maximum_torque_time_seconds"}),
                                                          kReadBackTail);

}  // namespace kestrane::record_store::detail

// This makes the record a base::TabledAnswer, which lets load_by_id find its field table by type.
// The specialisation has to be visible before the first use of the table for this record, so code
// that reads these records needs this header.
template <>
struct kestrane::base::AnswerTable<kestrane::record_store::TorqueTestRecord> {
  // The view joins the member pointers of the stored kind to the record type that is answered.
  // batch_count is in the KindTable but not among the picks, so it is written and not read back.
  static constexpr auto table = kestrane::record_store::view<kestrane::record_store::TorqueTestMeasurement,
                                                             kestrane::record_store::TorqueTestRecord,
                                                             kestrane::record_store::detail::kTorqueTestReadBack>();
};

// Reading through this table is strict: map_row stops at the first column whose type its field
// refuses, so one bad value fails the whole record.
template <>
struct kestrane::base::AnswerTable<kestrane::record_store::TorqueAngleRecord> {
  // gear_ratio is picked among the kind's own fields, so the answer shows the ratio given to
  // insert_torque_angle_record, which overwrites the one in the record.
  static constexpr auto table = kestrane::record_store::view<kestrane::record_store::TorqueAngleMeasurement,
                                                             kestrane::record_store::TorqueAngleRecord,
                                                             kestrane::record_store::detail::kTorqueAngleReadBack>();
};

// Neither this table nor the dynamic one has a chart_samples field, so these two answers carry no
// curve although the write stores its rows.
template <>
struct kestrane::base::AnswerTable<kestrane::record_store::StaticTorqueRecord> {
  // 27 fields, of which 26 are read from the row, the display unit being the one left out.
  static constexpr auto table = kestrane::record_store::view<kestrane::record_store::StaticTorqueMeasurement,
                                                             kestrane::record_store::StaticTorqueRecord,
                                                             kestrane::record_store::detail::kStaticTorqueReadBack>();
};

// The field order set by these picks is also the order of the SELECT's columns, because map_row
// reads by position and not by name.
template <>
struct kestrane::base::AnswerTable<kestrane::record_store::DynamicTorqueRecord> {
  // maximum_torque_time_seconds and pulse are read from the record row; the copies in the
  // statistics snapshot are not consulted by this table.
  static constexpr auto table = kestrane::record_store::view<kestrane::record_store::DynamicTorqueMeasurement,
                                                             kestrane::record_store::DynamicTorqueRecord,
                                                             kestrane::record_store::detail::kDynamicTorqueReadBack>();
};
