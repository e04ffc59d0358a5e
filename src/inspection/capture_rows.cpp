/*
 * The functions run SQL over the newest profile, its collections and the stored captures, each on
 * the connection it is handed and without starting a transaction. A profile read by
 * read_capture_profile is what insert_collection copies into a new collection;
 * find_resumable_collection looks for a collection to continue instead, comparing the same sensor
 * and factor columns that the insert fills. write_capture_indices and capability_detail_sequence
 * come later, as both need the id of a capture that is already stored. In the two profile and
 * collection reads, one column table builds the SELECT list and maps the row, so the positions
 * agree.
 */
#include "inspection/capture_rows.h"

#include <array>
#include <utility>

#include "base/expected_macros.h"
#include "base/record.h"
#include "db/record_store/record_rows.h"
#include "db/record_store/record_views.h"

namespace kestrane::inspection {

namespace {

using P = ToolInspectionProfile;

// The capture's own read of the profile, in its column order.
constexpr auto kSnapshotColumns = base::answer<P>(
    base::out("id", &P::id), base::out("tool_code", &P::tool_code), base::out("target_torque", &P::target_torque),
    base::out("torque_unit", &P::torque_unit), base::out("condition", &P::condition),
    base::out("precision_percent", &P::precision_percent), base::out("tool_type", &P::tool_type),
    base::out("lower_specification5", &P::lower_specification5),
    base::out("upper_specification5", &P::upper_specification5),
    base::out("lower_specification30", &P::lower_specification30),
    base::out("upper_specification30", &P::upper_specification30), base::out("inspection_mode", &P::inspection_mode),
    base::out("workstation", &P::workstation), base::out("sample_count", &P::sample_count),
    base::out("sensor_id", &P::sensor_id), base::out("cpk_sample_window", &P::cpk_sample_window));

// Given to map_row with both column tables of these reads, so the two rows are mapped under the
// same shape.
constexpr record_store::detail::RowShape<0, 0> kEveryColumn{};

// The newest row (highest rowid).
std::string snapshot_sql() {
  // The list comes from the table that read_capture_profile later maps with, so a column added
  // there reaches the query and the mapping together. Writing the names out here by hand would let
  // the two orders drift apart.
  return "SELECT " + record_store::detail::column_list(kSnapshotColumns) +
         " FROM tool_inspection_profiles ORDER BY rowid DESC LIMIT 1";
}

// What the lookup reads of a collection: the columns the capture compares, in this order.
constexpr auto kResumablePicks = std::to_array<record_store::Pick>(
    {"id", "workstation", "tool_code", "torque_unit", "display_torque_unit", "inspection_mode", "sample_count",
     "lower_specification5", "upper_specification5", "lower_specification30", "upper_specification30", "operator_id",
     "operator_name", "cpk_sample_window"});
// The order of the picks is the order of the SELECT list and of the mapping; a column the capture
// starts to compare has to be added to the picks, or its member stays at its default.
constexpr auto kResumableColumns =
    record_store::view<record_store::ToolInspectionResult, record_store::ToolInspectionResult, kResumablePicks>();

// The lookup: one row of the profile, of the given id, stored by this version, with the same sensor identity (NULL
// matching NULL) and exactly the same factors.
std::string resumable_sql() {
  // The sensor columns use IS because NULL = NULL is not true in SQL: with "=", a collection made
  // without a sensor would never be found again. The two factors use "=", so a row whose stored
  // factor is NULL is not matched, and a collection stored with factor 1.0 is not continued once
  // 1.02 is in force. The limit of 3 on schema_version goes with the 3 that the insert writes.
  return "SELECT " + record_store::detail::column_list(kResumableColumns) +
         " FROM tool_inspection_results WHERE profile_id = ?1 AND id = ?2 AND schema_version >= 3 AND sensor_model IS "
         "?3 AND sensor_tool_type IS ?4 AND sensor_serial IS ?5 AND sensor_ability_nm IS ?6 AND sensor_channel IS ?7 "
         "AND global_torque_factor = ?8 AND global_multiplier_ratio = ?9";
}

// Of the 25 columns, 21 are parameters and four are fixed: the unit 'Nm', both time stamps and the
// schema version. SQLite keeps 'now' constant within one step, so created_at_utc and
// updated_at_utc are equal in a new row. Because ?10 follows the literal 'Nm', parameter numbers
// from there on are one lower than the column positions.
constexpr std::string_view kInsertCollectionSql =
    "INSERT INTO tool_inspection_results (id, profile_id, workstation, tool_code, sensor_model, sensor_tool_type, "
    "sensor_serial, sensor_ability_nm, sensor_channel, torque_unit, display_torque_unit, inspection_mode, "
    "sample_count, cpk_sample_window, lower_specification5, upper_specification5, lower_specification30, "
    "upper_specification30, operator_id, operator_name, global_torque_factor, global_multiplier_ratio, "
    "created_at_utc, updated_at_utc, schema_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'Nm', ?10, ?11, "
    "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 3)";

// Binds five consecutive parameters starting at `first`: 3 fills ?3 to ?7 in the lookup, 5 fills
// ?5 to ?9 in the insert. Both statements must list the sensor columns in this order, and the
// numbers that follow must leave room for all five.
db::Result<void> bind_identity(db::Statement& statement, int first, const record_store::SensorFields& sensor) {
  RETURN_IF_ERROR(statement.bind(first, sensor.sensor_model));
  RETURN_IF_ERROR(statement.bind(first + 1, sensor.sensor_tool_type));
  RETURN_IF_ERROR(statement.bind(first + 2, sensor.sensor_serial));
  RETURN_IF_ERROR(statement.bind(first + 3, sensor.sensor_ability_nm));
  return statement.bind(first + 4, sensor.sensor_channel);
}

}  // namespace

// An empty table is an error here, since a capture cannot be judged without a profile. The SQL
// text is built on the first call and kept for later ones.
db::Result<ToolInspectionProfile> read_capture_profile(db::Connection& connection) {
  static const std::string kSnapshotSql = snapshot_sql();
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kSnapshotSql));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(record_store::detail::no_rows_error());
  return record_store::detail::map_row<ToolInspectionProfile>(kSnapshotColumns, kEveryColumn, statement);
}

// Profile and collection id must both match, so an id remembered from an earlier profile finds
// nothing under the current one.
db::Result<std::optional<record_store::ToolInspectionResult>> find_resumable_collection(
    db::Connection& connection, std::string_view profile_id, std::string_view collection_id,
    const CollectionBinding& binding) {
  static const std::string kResumableSql = resumable_sql();
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kResumableSql));
  RETURN_IF_ERROR(statement.bind(1, profile_id));
  RETURN_IF_ERROR(statement.bind(2, collection_id));
  RETURN_IF_ERROR(bind_identity(statement, 3, binding.sensor));
  RETURN_IF_ERROR(statement.bind(8, binding.torque_factor));
  RETURN_IF_ERROR(statement.bind(9, binding.multiplier_ratio));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  // No match is a successful, empty answer, which lets the caller tell it from a database failure.
  if (!has_row) return std::optional<record_store::ToolInspectionResult>();
  ASSIGN_OR_RETURN(
      record_store::ToolInspectionResult found,
      record_store::detail::map_row<record_store::ToolInspectionResult>(kResumableColumns, kEveryColumn, statement));
  return std::optional<record_store::ToolInspectionResult>(std::move(found));
}

db::Result<std::string> insert_collection(db::Connection& connection, const ToolInspectionProfile& profile,
                                          const NewCollection& collection) {
  ASSIGN_OR_RETURN(std::string id, record_store::detail::new_row_id());
  // These limits are the ones bound below, not the profile's own, which are in the profile's unit
  // while the row is stored as 'Nm'. The target in `limits` is not stored.
  const Limits& limits = collection.limits;
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kInsertCollectionSql));
  RETURN_IF_ERROR(statement.bind(1, id));
  RETURN_IF_ERROR(statement.bind(2, profile.id));
  RETURN_IF_ERROR(statement.bind(3, profile.workstation));
  RETURN_IF_ERROR(statement.bind(4, profile.tool_code));
  RETURN_IF_ERROR(bind_identity(statement, 5, collection.binding.sensor));
  RETURN_IF_ERROR(statement.bind(10, collection.display_unit));
  RETURN_IF_ERROR(statement.bind(11, profile.inspection_mode));
  RETURN_IF_ERROR(statement.bind(12, profile.sample_count));
  RETURN_IF_ERROR(statement.bind(13, profile.cpk_sample_window));
  RETURN_IF_ERROR(statement.bind(14, limits.lower5));
  RETURN_IF_ERROR(statement.bind(15, limits.upper5));
  RETURN_IF_ERROR(statement.bind(16, limits.lower30));
  RETURN_IF_ERROR(statement.bind(17, limits.upper30));
  RETURN_IF_ERROR(statement.bind(18, collection.operator_id));
  RETURN_IF_ERROR(statement.bind(19, collection.operator_name));
  RETURN_IF_ERROR(statement.bind(20, collection.binding.torque_factor));
  RETURN_IF_ERROR(statement.bind(21, collection.binding.multiplier_ratio));
  RETURN_IF_ERROR(statement.run());
  return id;
}

// Overwrites all four indices together, so a later call leaves no value of an earlier calculation
// behind. The id is ?1 and the values follow in the order of the SET list.
db::Result<void> write_capture_indices(db::Connection& connection, const std::string& detail_id,
                                       const CollectionIndices& indices) {
  ASSIGN_OR_RETURN(auto statement,
                   connection.prepare_cached("UPDATE tool_inspection_details SET cp = ?2, cpk = ?3, cm = ?4, cmk = ?5 "
                                             "WHERE id = ?1"));
  RETURN_IF_ERROR(statement.bind(1, detail_id));
  RETURN_IF_ERROR(statement.bind(2, indices.cp));
  RETURN_IF_ERROR(statement.bind(3, indices.cpk));
  RETURN_IF_ERROR(statement.bind(4, indices.cm));
  RETURN_IF_ERROR(statement.bind(5, indices.cmk));
  return statement.run();
}

// Only reads the sequence and does not assign one. A capture without a sequence row gives the
// no-rows error instead of a number such as 0 that could pass for a real sequence.
db::Result<std::int64_t> capability_detail_sequence(db::Connection& connection, const std::string& detail_id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(
                                       "SELECT sequence FROM plc_capability_detail_sequences WHERE detail_id = ?1"));
  RETURN_IF_ERROR(statement.bind(1, detail_id));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(record_store::detail::no_rows_error());
  return statement.column_int64(0);
}

}  // namespace kestrane::inspection
