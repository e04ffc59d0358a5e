#pragma once

// Tool inspection rows: the detail of one capture (`tool_inspection_details`) and the result of one collection of
// captures with its statistics (`tool_inspection_results`, written by the tool inspection subsystem and only read
// here). The tool inspection capture and record deletion call these inside their own transaction; nothing here
// begins, commits or rolls back, and nothing takes a lock (the caller holds "SQLite connection").

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"
#include "db/connection.h"
#include "db/record_store/record_rows.h"
#include "db/record_store/record_views.h"
#include "db/record_store/records.h"

namespace kestrane::record_store {

// One stored capture as read back. `torque_unit` is always "Nm" and `display_torque_unit` always absent in a
// read-back detail: the read leaves both columns out.
struct ToolInspectionDetail {
  std::string id;
  std::string profile_id;
  std::string result_id;
  std::string captured_at;
  double target_torque = 0.0;
  double actual_torque = 0.0;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::optional<std::int64_t> pulse;
  std::optional<double> maximum_torque_time;
  std::string qc_status;
  std::optional<std::string> sensor_model;  // column `model`
  std::optional<std::int64_t> sensor_tool_type;
  std::optional<std::string> sensor_serial;  // column `serial`
  std::optional<double> sensor_ability_nm;
  std::optional<std::int64_t> sensor_channel;
  std::optional<double> cp;
  std::optional<double> cpk;
  std::optional<double> cm;
  std::optional<double> cmk;
  std::string condition;
  double precision_percent = 0.0;
  std::string tool_type;
  std::string source_mode;
  std::optional<double> swing_torque;
  std::optional<double> swing_angle;
  std::optional<double> reference_torque;
  std::optional<double> reference_angle;
  std::optional<double> torque_factor;
  std::optional<double> angle_factor;
  std::optional<std::string> combination_no;
  std::optional<std::string> combination_name;
  std::optional<std::string> head_group_no;
  std::optional<std::string> torque_wrench_no;
  std::string operator_id;
  std::string operator_name;
  std::string created_at_utc;
  std::string updated_at_utc;
  std::optional<std::string> deleted_at_utc;
  std::int64_t schema_version = 0;
};

// The values of one new detail row besides its id, in column order. `torque_unit` is replaced by "Nm" before the
// row is written.
struct NewToolInspectionDetail {
  std::string profile_id;
  std::string result_id;  // the collection the capture belongs to
  std::string captured_at;
  double target_torque = 0.0;
  double actual_torque = 0.0;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::optional<std::int64_t> pulse;
  std::optional<double> maximum_torque_time;
  std::string qc_status;
  std::optional<std::string> model;
  std::optional<std::int64_t> sensor_tool_type;
  std::optional<std::string> serial;
  std::optional<double> sensor_ability_nm;
  std::optional<std::int64_t> sensor_channel;
  std::optional<double> cp;
  std::optional<double> cpk;
  std::optional<double> cm;
  std::optional<double> cmk;
  std::string condition;
  double precision_percent = 0.0;
  std::string tool_type;
  std::string source_mode;
  std::optional<double> swing_torque;
  std::optional<double> swing_angle;
  std::optional<double> reference_torque;
  std::optional<double> reference_angle;
  std::optional<double> torque_factor;
  std::optional<double> angle_factor;
  std::optional<std::string> combination_no;
  std::optional<std::string> combination_name;
  std::optional<std::string> head_group_no;
  std::optional<std::string> torque_wrench_no;
  std::string operator_id;
  std::string operator_name;
};

// One inspection result (a collection of captures) with its specification limits and the statistics of its two
// sets (the newest 5 and 30 captures), as the tool inspection subsystem stores them. Every field of the record is
// read from the row, the units included. `cpk_sample_window` is a column of the row but not of the record: the
// record's read and its JSON form leave it out (it stays absent there), and the capture's collection lookup, which
// compares it, reads it.
struct ToolInspectionResult {
  std::string id;
  std::string profile_id;
  std::string workstation;
  std::string tool_code;
  std::optional<std::string> sensor_model;
  std::optional<std::int64_t> sensor_tool_type;
  std::optional<std::string> sensor_serial;
  std::optional<double> sensor_ability_nm;
  std::optional<std::int64_t> sensor_channel;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::optional<std::string> inspection_mode;
  std::optional<std::int64_t> sample_count;
  std::optional<std::int64_t> cpk_sample_window;
  std::optional<double> lower_specification5;
  std::optional<double> upper_specification5;
  std::optional<double> lower_specification30;
  std::optional<double> upper_specification30;
  std::optional<double> average5;
  std::optional<double> sigma5;
  std::optional<double> cpk5;
  std::optional<double> cmk5;
  std::optional<double> average30;
  std::optional<double> sigma30;
  std::optional<double> cpk30;
  std::optional<double> cmk30;
  std::string operator_id;
  std::string operator_name;
  std::string created_at_utc;
  std::string updated_at_utc;
  std::int64_t schema_version = 0;
};

namespace detail {

// Where the read-back differs from "one column per field, named as the field".
inline constexpr RowShape<2, 2> kToolInspectionDetailShape{{{{"sensor_model", "model"}, {"sensor_serial", "serial"}}},
                                                           {"torque_unit", "display_torque_unit"}};
inline constexpr RowShape<0, 0> kToolInspectionResultShape{};

}  // namespace detail

// The JSON forms (records.h): one member per field, an absent value or a real that is not finite as null, or the
// JSON library's failure as its text. The detail's sensor model and serial appear as `sensor_model` and
// `sensor_serial`.
std::expected<JsonObject, std::string> serialize_tool_inspection_detail(const ToolInspectionDetail& detail);
std::expected<JsonObject, std::string> serialize_tool_inspection_result(const ToolInspectionResult& result);

// Read one row by id, deleted or not, on the caller's connection (inside its transaction they see its uncommitted
// rows). Columns are read by position and the first one its field refuses fails the read with its error
// (position, column name, storage class found; invalid UTF-8 as a conversion error). No row fails with "Query
// returned no rows". The detail comes back with `torque_unit` "Nm" and no display unit; the result with both units
// as stored.
db::Result<ToolInspectionDetail> load_tool_inspection_detail(db::Connection& connection, std::string_view id);
db::Result<ToolInspectionResult> load_tool_inspection_result(db::Connection& connection, std::string_view id);

// Writes one detail row (`torque_unit` "Nm", schema version 3) and its log row "Created Tool Inspection detail"
// inside the caller's transaction and answers the new detail id. The schema's trigger gives the detail its
// capability detail sequence number in the same transaction, so a rollback takes all three rows away. A failing
// detail insert writes no log row.
db::Result<std::string> insert_tool_inspection_detail(db::Connection& connection, NewToolInspectionDetail values);

// Queues one 'create' outbox entry per enabled target kind for an existing detail, inside the caller's
// transaction; the payload is the detail's JSON form with `torque_unit` "Nm" and `display_torque_unit` the given
// text (a string, also when empty). Writes no log row.
db::Result<void> enqueue_tool_inspection_detail_sync(db::Connection& connection, std::string_view detail_id,
                                                     std::string_view display_torque_unit);

// Queues or refreshes the one 'upsert' outbox entry per enabled target kind of a result, inside the caller's
// transaction; the payload is the result's JSON form with `torque_unit` "Nm" and its stored display unit (null when
// none). An entry of the older type "daily_inspection_result" for the same result and kind is refreshed and keeps
// its type. A refreshed entry that is still pending and never attempted keeps its id; one that was attempted, is
// claimed or was delivered takes a new id. Either way it is pending again with no attempt, no error, no retry time
// and no lease, and its claim generation rises by 1, so that the outcome of an upload claimed before the refresh
// cannot land on it. Writes no log row.
db::Result<void> enqueue_tool_inspection_result_sync(db::Connection& connection, std::string_view result_id);

}  // namespace kestrane::record_store

// The detail's fields in JSON order (40); the two unit fields are not read, `sensor_model` and `sensor_serial`
// are read from `model` and `serial`.
template <>
struct kestrane::base::AnswerTable<kestrane::record_store::ToolInspectionDetail> {
  using T = kestrane::record_store::ToolInspectionDetail;
  static constexpr auto table =
      answer<T>(out("id", &T::id), out("profile_id", &T::profile_id), out("result_id", &T::result_id),
                out("captured_at", &T::captured_at), out("target_torque", &T::target_torque),
                out("actual_torque", &T::actual_torque), out("torque_unit", &T::torque_unit),
                out("display_torque_unit", &T::display_torque_unit), out("pulse", &T::pulse),
                out("maximum_torque_time", &T::maximum_torque_time), out("qc_status", &T::qc_status),
                out("sensor_model", &T::sensor_model), out("sensor_tool_type", &T::sensor_tool_type),
                out("sensor_serial", &T::sensor_serial), out("sensor_ability_nm", &T::sensor_ability_nm),
                out("sensor_channel", &T::sensor_channel), out("cp", &T::cp), out("cpk", &T::cpk), out("cm", &T::cm),
                out("cmk", &T::cmk), out("condition", &T::condition), out("precision_percent", &T::precision_percent),
                out("tool_type", &T::tool_type), out("source_mode", &T::source_mode),
                out("swing_torque", &T::swing_torque), out("swing_angle", &T::swing_angle),
                out("reference_torque", &T::reference_torque), out("reference_angle", &T::reference_angle),
                out("torque_factor", &T::torque_factor), out("angle_factor", &T::angle_factor),
                out("combination_no", &T::combination_no), out("combination_name", &T::combination_name),
                out("head_group_no", &T::head_group_no), out("torque_wrench_no", &T::torque_wrench_no),
                out("operator_id", &T::operator_id), out("operator_name", &T::operator_name),
                out("created_at_utc", &T::created_at_utc), out("updated_at_utc", &T::updated_at_utc),
                out("deleted_at_utc", &T::deleted_at_utc), out("schema_version", &T::schema_version));
};

// The new detail's values in column order; they bind ?2 to ?36 of the insert.
template <>
struct kestrane::base::AnswerTable<kestrane::record_store::NewToolInspectionDetail> {
  using T = kestrane::record_store::NewToolInspectionDetail;
  static constexpr auto table = answer<T>(
      out("profile_id", &T::profile_id), out("result_id", &T::result_id), out("captured_at", &T::captured_at),
      out("target_torque", &T::target_torque), out("actual_torque", &T::actual_torque),
      out("torque_unit", &T::torque_unit), out("display_torque_unit", &T::display_torque_unit), out("pulse", &T::pulse),
      out("maximum_torque_time", &T::maximum_torque_time), out("qc_status", &T::qc_status), out("model", &T::model),
      out("sensor_tool_type", &T::sensor_tool_type), out("serial", &T::serial),
      out("sensor_ability_nm", &T::sensor_ability_nm), out("sensor_channel", &T::sensor_channel), out("cp", &T::cp),
      out("cpk", &T::cpk), out("cm", &T::cm), out("cmk", &T::cmk), out("condition", &T::condition),
      out("precision_percent", &T::precision_percent), out("tool_type", &T::tool_type),
      out("source_mode", &T::source_mode), out("swing_torque", &T::swing_torque), out("swing_angle", &T::swing_angle),
      out("reference_torque", &T::reference_torque), out("reference_angle", &T::reference_angle),
      out("torque_factor", &T::torque_factor), out("angle_factor", &T::angle_factor),
      out("combination_no", &T::combination_no), out("combination_name", &T::combination_name),
      out("head_group_no", &T::head_group_no), out("torque_wrench_no", &T::torque_wrench_no),
      out("operator_id", &T::operator_id), out("operator_name", &T::operator_name));
};

// The result's columns, each stored under its key, in the table's order.
template <>
struct kestrane::record_store::KindTable<kestrane::record_store::ToolInspectionResult> {
  using T = kestrane::record_store::ToolInspectionResult;
  static constexpr auto columns = std::make_tuple(
      column("id", &T::id), column("profile_id", &T::profile_id), column("workstation", &T::workstation),
      column("tool_code", &T::tool_code), column("sensor_model", &T::sensor_model),
      column("sensor_tool_type", &T::sensor_tool_type), column("sensor_serial", &T::sensor_serial),
      column("sensor_ability_nm", &T::sensor_ability_nm), column("sensor_channel", &T::sensor_channel),
      column("torque_unit", &T::torque_unit), column("display_torque_unit", &T::display_torque_unit),
      column("inspection_mode", &T::inspection_mode), column("sample_count", &T::sample_count),
      column("cpk_sample_window", &T::cpk_sample_window), column("lower_specification5", &T::lower_specification5),
      column("upper_specification5", &T::upper_specification5),
      column("lower_specification30", &T::lower_specification30),
      column("upper_specification30", &T::upper_specification30), column("average5", &T::average5),
      column("sigma5", &T::sigma5), column("cpk5", &T::cpk5), column("cmk5", &T::cmk5),
      column("average30", &T::average30), column("sigma30", &T::sigma30), column("cpk30", &T::cpk30),
      column("cmk30", &T::cmk30), column("operator_id", &T::operator_id), column("operator_name", &T::operator_name),
      column("created_at_utc", &T::created_at_utc), column("updated_at_utc", &T::updated_at_utc),
      column("schema_version", &T::schema_version));
};

namespace kestrane::record_store::detail {

inline constexpr auto kToolInspectionResultLeftOut = std::to_array<Pick>({"cpk_sample_window"});

}  // namespace kestrane::record_store::detail

// The record's fields (30): every column of the table but `cpk_sample_window`, read in this order.
template <>
struct kestrane::base::AnswerTable<kestrane::record_store::ToolInspectionResult> {
  static constexpr auto table =
      kestrane::record_store::table_view<kestrane::record_store::ToolInspectionResult,
                                         kestrane::record_store::ToolInspectionResult,
                                         kestrane::record_store::detail::kToolInspectionResultLeftOut>();
};
