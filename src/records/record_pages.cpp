/*
 * Describes five record lists as plain data, one descriptor per table, from which the header's
 * templates build and run their statements. mode_select_sql walks the row type's select table and
 * takes a field's text from the descriptor by name, falling back to `r.<field>`; mode_filters adds
 * the common filters first, then the descriptor's own. The SQL fragments name the outer table `r`,
 * the alias those templates give it, so the two must change together.
 */
#include "records/record_pages.h"

namespace kestrane::records {

namespace {

// The sensor's model and serial are stored under the device's names.
constexpr SelectExpression kSensorModel{"sensor_model", "r.device_model AS sensor_model"};
constexpr SelectExpression kSensorSerial{"sensor_serial", "r.device_serial AS sensor_serial"};
// Filled by position: time, workstation, workpiece, QC status. A swapped pair would still compile
// and filter on the wrong column.
constexpr FilterColumns kMeasurementColumns{"r.measured_at_utc", "r.workstation_id", "r.workpiece_number",
                                            "r.qc_status"};
// The sequence settles the order of records that share a time, highest first.
constexpr std::string_view kTimeThenSequence = "r.measured_at_utc DESC, r.local_sequence DESC";

// A missing or blank value adds no clause. The sampling mode must match letter for letter, while
// the tool type is lowered on both sides.
void push_dynamic_torque_filters(const RecordListQuery& query, FilterSet& filters) {
  push_equals_filter(filters, "r.torque_sampling_mode", trimmed_filter_value(query.dynamic_torque_sampling_mode));
  push_lower_equals_filter(filters, "r.tool_type", trimmed_filter_value(query.dynamic_torque_tool_type));
}

}  // namespace

// Entries are found by name, so their order is free; the column order comes from the row type. A
// NULL work mode reads as 'peak' and a NULL ratio as 1.0. Samples are counted in a subquery, so a
// record without any stays listed with 0.
const RecordPageMode<StaticTorqueRecordRow, 7> kStaticTorqueMode{
    "static_torque_records",
    {{{{"work_mode", "COALESCE(r.work_mode, 'peak') AS work_mode"},
       {"workstation", "COALESCE(r.workstation_id, '') AS workstation"},
       kSensorModel,
       kSensorSerial,
       {"multiplier_enabled", "COALESCE(r.multiplier_enabled, 0) AS multiplier_enabled"},
       {"multiplier_ratio", "COALESCE(r.multiplier_ratio, 1.0) AS multiplier_ratio"},
       {"chart_sample_count",
        "(SELECT COUNT(*) FROM static_torque_chart_samples c WHERE c.static_torque_record_id = r.id) "
        "AS chart_sample_count"}}}},
    "r.local_sequence DESC",
    kMeasurementColumns,
    nullptr,
    RecordErrorKind::DatabaseLockFailed};

// `workstation` needs an entry because its column is `workstation_id`, but no alias, since values
// are read by column position.
const RecordPageMode<DynamicTorqueRecordRow, 4> kDynamicTorqueMode{
    "dynamic_torque_records",
    {{{{"workstation", "r.workstation_id"},
       kSensorModel,
       kSensorSerial,
       {"chart_sample_count",
        "(SELECT COUNT(*) FROM dynamic_torque_chart_samples c WHERE c.dynamic_torque_record_id = r.id) "
        "AS chart_sample_count"}}}},
    kTimeThenSequence,
    kMeasurementColumns,
    push_dynamic_torque_filters,
    RecordErrorKind::ConnectionPoisoned};

const RecordPageMode<TorqueAngleRecordRow, 9> kTorqueAngleMode{
    "torque_angle_records",
    {{{{"work_mode", "COALESCE(r.work_mode, 'peak') AS work_mode"},
       {"workstation", "COALESCE(r.workstation_id, '') AS workstation"},
       {"start_torque", "COALESCE(r.start_torque, 0.0) AS start_torque"},
       kSensorModel,
       kSensorSerial,
       {"multiplier_enabled", "COALESCE(r.multiplier_enabled, 0) AS multiplier_enabled"},
       {"multiplier_ratio", "COALESCE(r.multiplier_ratio, 1.0) AS multiplier_ratio"},
       {"gear_ratio", "COALESCE(r.gear_ratio, 1.0) AS gear_ratio"},
       {"chart_sample_count",
        "(SELECT COUNT(*) FROM torque_angle_chart_samples WHERE torque_angle_record_id = r.id) "
        "AS chart_sample_count"}}}},
    kTimeThenSequence,
    kMeasurementColumns,
    nullptr,
    RecordErrorKind::ConnectionPoisoned};

const RecordPageMode<TorqueTestRecordRow, 5> kTorqueTestMode{
    "torque_test_records",
    {{{{"workstation", "r.workstation_id AS workstation"},
       kSensorModel,
       kSensorSerial,
       {"gear_ratio", "COALESCE(r.gear_ratio, 1.0) AS gear_ratio"},
       {"chart_sample_count",
        "(SELECT COUNT(*) FROM torque_test_chart_samples WHERE torque_test_record_id = r.id) "
        "AS chart_sample_count"}}}},
    kTimeThenSequence,
    kMeasurementColumns,
    nullptr,
    RecordErrorKind::ConnectionPoisoned};

// `workstation` has no entry here and is selected as `r.workstation`, unlike in the measurement
// tables.
const RecordPageMode<BatchOperationRecordRow, 3> kBatchOperationMode{
    "batch_operation_records",
    {{{{"group_name", "r.batch_group_name AS group_name"},
       {"workpiece_number", "r.work_target AS workpiece_number"},
       {"chart_sample_count",
        "(SELECT COUNT(*) FROM batch_operation_chart_samples c WHERE c.batch_operation_record_id = r.id) "
        "AS chart_sample_count"}}}},
    "r.local_sequence DESC",
    kBatchRecordColumns,
    push_batch_name_filters,
    RecordErrorKind::ConnectionPoisoned};

}  // namespace kestrane::records
