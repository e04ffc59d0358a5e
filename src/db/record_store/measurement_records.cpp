/*
 * Gives the four measurement kinds their JSON forms, sync payloads, next sequence numbers and
 * read-backs by id. The serializing and payload functions are named entry points that hand a
 * record to one shared template each. Torque test and torque angle read-backs run through
 * load_curve_record, which reads the record row first and then its curve through
 * load_chart_samples and next_chart_sample_row. Static and dynamic read-backs, and the static list
 * row, take a single load_by_id call and gather no curve. Nothing is kept between calls: all state
 * lives in the caller's connection, and errors travel back in the results.
 */
#include "db/record_store/measurement_records.h"

#include <array>

#include "base/expected_macros.h"
#include "db/record_store/measurement_tables.h"
#include "db/record_store/record_rows.h"
#include "db/record_store/sync_payload.h"

namespace kestrane::record_store {

// The four overloads differ only in the record type, which picks the instantiation of
// record_json_form, so a change to the JSON rules there reaches every kind at once.
std::expected<JsonObject, std::string> serialize_torque_test_record(const TorqueTestRecord& record) {
  return record_json_form(record);
}
std::expected<JsonObject, std::string> serialize_torque_angle_record(const TorqueAngleRecord& record) {
  return record_json_form(record);
}
std::expected<JsonObject, std::string> serialize_static_torque_record(const StaticTorqueRecord& record) {
  return record_json_form(record);
}
std::expected<JsonObject, std::string> serialize_dynamic_torque_record(const DynamicTorqueRecord& record) {
  return record_json_form(record);
}

db::Result<std::string> build_torque_test_sync_payload(const TorqueTestRecord& record,
                                                       std::optional<std::string_view> display_torque_unit) {
  return build_sync_payload(record, display_torque_unit);
}
db::Result<std::string> build_torque_angle_sync_payload(const TorqueAngleRecord& record,
                                                        std::optional<std::string_view> display_torque_unit) {
  return build_sync_payload(record, display_torque_unit);
}
// The display unit comes as its own argument because a static or dynamic record read back has
// `display_torque_unit` absent; the caller must supply the unit here if the payload is to name
// one.
db::Result<std::string> build_static_torque_sync_payload(const StaticTorqueRecord& record,
                                                         std::optional<std::string_view> display_torque_unit) {
  return build_sync_payload(record, display_torque_unit);
}
db::Result<std::string> build_dynamic_torque_sync_payload(const DynamicTorqueRecord& record,
                                                          std::optional<std::string_view> display_torque_unit) {
  return build_sync_payload(record, display_torque_unit);
}

// MAX over an empty table is NULL, which COALESCE turns into 0, so the first number is 1; with 41
// as the highest stored, the answer is 42. The query reserves nothing: a second call before the
// row is written answers the same number.
db::Result<std::int64_t> next_torque_test_local_sequence(db::Connection& connection) {
  return db::query_int64(connection, "SELECT COALESCE(MAX(local_sequence), 0) + 1 FROM torque_test_records");
}
db::Result<std::int64_t> next_torque_angle_local_sequence(db::Connection& connection) {
  return db::query_int64(connection, "SELECT COALESCE(MAX(local_sequence), 0) + 1 FROM torque_angle_records");
}
db::Result<std::int64_t> next_static_torque_local_sequence(db::Connection& connection) {
  return db::query_int64(connection, "SELECT COALESCE(MAX(local_sequence), 0) + 1 FROM static_torque_records");
}
db::Result<std::int64_t> next_dynamic_torque_local_sequence(db::Connection& connection) {
  return db::query_int64(connection, "SELECT COALESCE(MAX(local_sequence), 0) + 1 FROM dynamic_torque_records");
}

// None stands for both the end of the rows and a failure, so the caller must look at `error` once
// it stops. `error` is never cleared here and has to be empty before the first call.
std::optional<ChartSample> next_chart_sample_row(db::Statement& rows, std::optional<db::Error>& error) {
  auto stepped = rows.step();
  if (!stepped) {
    error = std::move(stepped.error());
    return std::nullopt;
  }
  // The regular end of the rows: `error` stays untouched, which is what tells this case from a
  // failed step.
  if (!*stepped) return std::nullopt;
  ChartSample sample;
  // Columns are taken by position, so each SELECT handed to this function must keep the order 0 to
  // 3; the names given here do not select the column.
  db::Result<void> read = detail::read_column(rows, 0, "sample_index", sample.sample_index);
  // Each read runs only if the one before succeeded, so `read` keeps the first failure: if
  // `time_seconds` is refused, torque and angle are skipped and its error is the one reported.
  if (read) read = detail::read_column(rows, 1, "time_seconds", sample.time_seconds);
  if (read) read = detail::read_column(rows, 2, "torque", sample.torque);
  if (read) read = detail::read_column(rows, 3, "angle", sample.angle);
  if (!read) {
    error = std::move(read.error());
    return std::nullopt;
  }
  return sample;
}

namespace {

// The static list row the controller is given.
constexpr auto kStaticListRow = std::to_array<Pick>(
    {"id", "local_sequence", "workpiece_number", "work_mode", renamed("workstation", "workstation_id"), "target_torque",
     "actual_torque", "torque_unit", "condition", "precision_percent", "multiplier_enabled", "multiplier_ratio",
     "qc_status", "measured_at_utc", "chart_sample_count", "display_torque_unit", "sensor_model", "sensor_serial",
     "sensor_ability_nm"});
// Pairs the 19 picks above with the list row's fields at compile time. Thirteen of them get their
// SQL expression from kListRowShape below; the other six, such as `torque_unit`, are read under
// their own column name.
constexpr auto kStaticListRowFields = view<StaticTorqueMeasurement, StaticTorqueListRow, kStaticListRow>();

// The columns of the list row that are not read as they are named in the table.
constexpr detail::RowShape<13, 0> kListRowShape{
    {{{"id", "r.id"},
      {"local_sequence", "r.local_sequence"},
      {"workpiece_number", "r.workpiece_number"},
      {"work_mode", "COALESCE(r.work_mode, 'peak')"},
      {"workstation", "COALESCE(r.workstation_id, '')"},
      {"target_torque", "r.target_torque"},
      {"actual_torque", "r.actual_torque"},
      {"multiplier_enabled", "COALESCE(r.multiplier_enabled, 0)"},
      {"multiplier_ratio", "COALESCE(r.multiplier_ratio, 1.0)"},
      {"chart_sample_count",
       "(SELECT COUNT(*) FROM static_torque_chart_samples c WHERE c.static_torque_record_id = r.id)"},
      {"sensor_model", "r.device_model"},
      {"sensor_serial", "r.device_serial"},
      {"sensor_ability_nm", "r.sensor_ability_nm"}}},
    {}};

// The curve of a torque test or torque angle record, in ascending `sample_index`.
db::Result<std::vector<ChartSample>> load_chart_samples(db::Connection& connection, std::string_view select_sql,
                                                        std::string_view id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare(select_sql));
  // Fills ?1, the record id in the WHERE clause of both curve queries, and has to come before the
  // first step.
  RETURN_IF_ERROR(statement.bind(1, id));
  std::vector<ChartSample> samples;
  std::optional<db::Error> error;
  while (auto sample = next_chart_sample_row(statement, error)) samples.push_back(*sample);
  // The loop also ends on a failure, so without this check a curve cut short would pass as
  // complete. Samples gathered so far are dropped; a record with no chart rows gives an empty
  // vector, not an error.
  if (error) return std::unexpected(std::move(*error));
  return samples;
}

template <class Record>
db::Result<Record> load_curve_record(db::Connection& connection, std::string_view table, std::string_view samples_sql,
                                     std::string_view id) {
  auto record = detail::load_by_id<Record>(connection, detail::kViewColumns, table, id);
  // A missing or unreadable record row ends here with its own error, before the chart table is
  // queried.
  if (!record) return record;
  ASSIGN_OR_RETURN(record->chart_samples, load_chart_samples(connection, samples_sql, id));
  return record;
}

}  // namespace

// The select list matches the column positions next_chart_sample_row expects, and ORDER BY
// supplies the ascending order, since nothing sorts the samples afterwards.
db::Result<TorqueTestRecord> load_torque_test_record(db::Connection& connection, std::string_view id) {
  return load_curve_record<TorqueTestRecord>(
      connection, "torque_test_records",
      "SELECT sample_index, time_seconds, torque, angle FROM torque_test_chart_samples "
      "WHERE torque_test_record_id = ?1 ORDER BY sample_index ASC",
      id);
}

db::Result<TorqueAngleRecord> load_torque_angle_record(db::Connection& connection, std::string_view id) {
  return load_curve_record<TorqueAngleRecord>(
      connection, "torque_angle_records",
      "SELECT sample_index, time_seconds, torque, angle FROM torque_angle_chart_samples "
      "WHERE torque_angle_record_id = ?1 ORDER BY sample_index ASC",
      id);
}

// The alias `r` in the table text is required: the expressions of kListRowShape refer to `r.`, and
// the chart count subquery ties its rows to `r.id`. Defaults are applied in SQL, so a NULL
// `multiplier_ratio` already arrives as 1.0.
db::Result<StaticTorqueListRow> load_static_torque_list_row(db::Connection& connection, std::string_view id) {
  return detail::load_by_id<StaticTorqueListRow>(connection, kStaticListRowFields, kListRowShape,
                                                 "static_torque_records r", id);
}

db::Result<StaticTorqueRecord> load_static_torque_record(db::Connection& connection, std::string_view id) {
  return detail::load_by_id<StaticTorqueRecord>(connection, detail::kViewColumns, "static_torque_records", id);
}

db::Result<DynamicTorqueRecord> load_dynamic_torque_record(db::Connection& connection, std::string_view id) {
  return detail::load_by_id<DynamicTorqueRecord>(connection, detail::kViewColumns, "dynamic_torque_records", id);
}

}  // namespace kestrane::record_store
