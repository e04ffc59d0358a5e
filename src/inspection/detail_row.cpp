/*
 * Turns a capture joined with its collection into a typed row, and that row into JSON. Two tables
 * describe the same members: one in select order with SQL expressions, one in JSON order with the
 * answer's keys. The select list and the row mapper share the first, so a statement built from
 * detail_row_select_list can be read by map_tool_inspection_detail_row, and
 * read_tool_inspection_detail_rows repeats that to the end of the statement.
 * tool_inspection_detail_row_json uses only the second, so it serves rows built in memory just as
 * well. A new field has to be entered in both tables.
 */
#include "inspection/detail_row.h"

#include <cmath>
#include <utility>

#include "base/expected_macros.h"
#include "db/record_store/record_rows.h"

namespace kestrane::inspection {

namespace {

using R = ToolInspectionDetailRow;

// The fields in select order, each with its expression.
constexpr auto kSelectTable = base::answer<R>(
    base::out("d.id", &R::id), base::out("d.captured_at", &R::captured_at),
    base::out("d.target_torque", &R::target_torque), base::out("d.actual_torque", &R::actual_torque),
    base::out("d.torque_unit", &R::torque_unit), base::out("d.display_torque_unit", &R::display_torque_unit),
    base::out("d.pulse", &R::pulse), base::out("d.maximum_torque_time", &R::maximum_torque_time),
    base::out("d.qc_status", &R::qc_status), base::out("d.operator_id", &R::operator_id),
    base::out("d.operator_name", &R::operator_name),
    base::out("COALESCE(r.inspection_mode, 'torque_sensor') AS inspection_mode", &R::inspection_mode),
    base::out("d.source_mode", &R::source_mode), base::out("d.torque_factor", &R::torque_factor),
    base::out("d.angle_factor", &R::angle_factor), base::out("d.combination_no", &R::combination_no),
    base::out("d.condition", &R::condition), base::out("d.precision_percent", &R::precision_percent),
    base::out("d.reference_torque", &R::reference_torque), base::out("d.reference_angle", &R::reference_angle),
    base::out("COALESCE(r.workstation, '') AS workstation", &R::workstation),
    base::out("COALESCE(r.tool_code, '') AS tool_code", &R::tool_code),
    base::out("COALESCE(d.tool_type, '') AS tool_type", &R::tool_type),
    base::out("d.model AS sensor_model", &R::sensor_model), base::out("d.sensor_tool_type", &R::sensor_tool_type),
    base::out("d.serial AS sensor_serial", &R::sensor_serial), base::out("d.sensor_ability_nm", &R::sensor_ability_nm),
    base::out("d.sensor_channel", &R::sensor_channel), base::out("r.sample_count", &R::sample_count),
    base::out("r.cpk_sample_window", &R::cpk_sample_window), base::out("d.cp", &R::cp), base::out("d.cpk", &R::cpk),
    base::out("d.cm", &R::cm), base::out("d.cmk", &R::cmk),
    base::out("r.lower_specification30", &R::lower_specification30),
    base::out("r.upper_specification30", &R::upper_specification30));

// The fields in JSON order.
constexpr auto kJsonTable = base::answer<R>(
    base::out("id", &R::id), base::out("captured_at", &R::captured_at), base::out("target_torque", &R::target_torque),
    base::out("actual_torque", &R::actual_torque), base::out("torque_unit", &R::torque_unit),
    base::out("display_torque_unit", &R::display_torque_unit), base::out("condition", &R::condition),
    base::out("precision_percent", &R::precision_percent),
    base::out("lower_specification30", &R::lower_specification30),
    base::out("upper_specification30", &R::upper_specification30), base::out("reference_torque", &R::reference_torque),
    base::out("reference_angle", &R::reference_angle), base::out("pulse", &R::pulse),
    base::out("maximum_torque_time", &R::maximum_torque_time), base::out("qc_status", &R::qc_status),
    base::out("operator_id", &R::operator_id), base::out("operator_name", &R::operator_name),
    base::out("inspection_mode", &R::inspection_mode), base::out("source_mode", &R::source_mode),
    base::out("torque_factor", &R::torque_factor), base::out("angle_factor", &R::angle_factor),
    base::out("combination_no", &R::combination_no), base::out("workstation", &R::workstation),
    base::out("tool_code", &R::tool_code), base::out("tool_type", &R::tool_type),
    base::out("sensor_model", &R::sensor_model), base::out("sensor_tool_type", &R::sensor_tool_type),
    base::out("sensor_serial", &R::sensor_serial), base::out("sensor_ability_nm", &R::sensor_ability_nm),
    base::out("sensor_channel", &R::sensor_channel), base::out("sample_count", &R::sample_count),
    base::out("cpk_sample_window", &R::cpk_sample_window), base::out("cp", &R::cp), base::out("cpk", &R::cpk),
    base::out("cm", &R::cm), base::out("cmk", &R::cmk));

// Used for the select list and for the mapping alike; a different shape in one of them could make
// their columns disagree.
constexpr record_store::detail::RowShape<0, 0> kEveryDetailColumn{};

// Joins the expressions with their table prefixes and aliases, giving "d.id, d.captured_at,
// d.target_torque" and so on. The order matters more than the aliases, as the table order ties
// each result column to its member.
std::string build_select_list() {
  std::string list;
  record_store::detail::for_each_column(kSelectTable, kEveryDetailColumn, [&](std::string_view expression, auto, auto) {
    if (!list.empty()) list += ", ";
    list += expression;
  });
  return list;
}

}  // namespace

// The list is built once and lives until the program ends, so callers may hold on to the
// reference. Its expressions use the aliases "d" and "r", so the query around it needs
// kDetailRowFrom or a FROM clause with the same two aliases.
const std::string& detail_row_select_list() {
  static const std::string kList = build_select_list();
  return kList;
}

// Reads the row the statement stands on and does not step it, so the caller must have stepped to a
// row first.
db::Result<ToolInspectionDetailRow> map_tool_inspection_detail_row(const db::Statement& row) {
  return record_store::detail::map_row<ToolInspectionDetailRow>(kSelectTable, kEveryDetailColumn, row);
}

// The caller prepares the statement and binds its parameters beforehand. A statement without rows
// gives an empty list, not an error; after a failure the rows read so far are dropped, so a caller
// never takes a partial list for a full one.
db::Result<std::vector<ToolInspectionDetailRow>> read_tool_inspection_detail_rows(db::Statement& statement) {
  std::vector<ToolInspectionDetailRow> rows;
  while (true) {
    ASSIGN_OR_RETURN(const bool has_row, statement.step());
    if (!has_row) break;
    ASSIGN_OR_RETURN(ToolInspectionDetailRow row, map_tool_inspection_detail_row(statement));
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Json tool_inspection_detail_row_json(const ToolInspectionDetailRow& row) {
  base::Json object = base::write_answer(kJsonTable, row);
  for (auto& [key, value] : object.items()) {
    // JSON has no notation for infinity or NaN, so such a float is replaced within the object
    // itself: a cpk of infinity becomes null while its key stays. The type test comes first
    // because get<double> is meant for numbers; texts, integers such as pulse, and values already
    // null pass through unchanged.
    if (value.is_number_float() && !std::isfinite(value.get<double>())) value = nullptr;
  }
  return object;
}

}  // namespace kestrane::inspection
