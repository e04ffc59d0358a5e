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

// One capture as the capture writes it (`tool_inspection_details`), fields in the row's column order: the values of a
// new detail row besides its id. The sensor (the base) stands between `qc_status` and `cp` in the table, its model
// and serial in the columns `model` and `serial`. `torque_unit` is replaced by "Nm" before the row is written.
struct NewToolInspectionDetail : SensorFields {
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

// One stored capture as read back. `torque_unit` is always "Nm" and `display_torque_unit` always absent in a
// read-back detail: the read leaves both columns out.
using ToolInspectionDetail = Stored<NewToolInspectionDetail>;

// One inspection result (a collection of captures) with its specification limits and the statistics of its two
// sets (the newest 5 and 30 captures), as the tool inspection subsystem stores them; the sensor (the base) stands
// between `tool_code` and `torque_unit` in the table. Every field of the record is read from the row, the units
// included. `cpk_sample_window` is a column of the row but not of the record: the
// record's read and its JSON form leave it out (it stays absent there), and the capture's collection lookup, which
// compares it, reads it.
struct ToolInspectionResult : SensorFields {
  std::string id;
  std::string profile_id;
  std::string workstation;
  std::string tool_code;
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

// The detail's columns in the table's order, each under its key but the sensor's model and serial.
template <>
struct kestrane::record_store::KindTable<kestrane::record_store::NewToolInspectionDetail> {
  using T = kestrane::record_store::NewToolInspectionDetail;
  static constexpr auto columns = std::make_tuple(
      column("profile_id", &T::profile_id), column("result_id", &T::result_id), column("captured_at", &T::captured_at),
      column("target_torque", &T::target_torque), column("actual_torque", &T::actual_torque),
      column("torque_unit", &T::torque_unit), column("display_torque_unit", &T::display_torque_unit),
      column("pulse", &T::pulse), column("maximum_torque_time", &T::maximum_torque_time),
      column("qc_status", &T::qc_status), column("sensor_model", &T::sensor_model, "model"),
      column("sensor_tool_type", &T::sensor_tool_type), column("sensor_serial", &T::sensor_serial, "serial"),
      column("sensor_ability_nm", &T::sensor_ability_nm), column("sensor_channel", &T::sensor_channel),
      column("cp", &T::cp), column("cpk", &T::cpk), column("cm", &T::cm), column("cmk", &T::cmk),
      column("condition", &T::condition), column("precision_percent", &T::precision_percent),
      column("tool_type", &T::tool_type), column("source_mode", &T::source_mode),
      column("swing_torque", &T::swing_torque), column("swing_angle", &T::swing_angle),
      column("reference_torque", &T::reference_torque), column("reference_angle", &T::reference_angle),
      column("torque_factor", &T::torque_factor), column("angle_factor", &T::angle_factor),
      column("combination_no", &T::combination_no), column("combination_name", &T::combination_name),
      column("head_group_no", &T::head_group_no), column("torque_wrench_no", &T::torque_wrench_no),
      column("operator_id", &T::operator_id), column("operator_name", &T::operator_name));
};

namespace kestrane::record_store::detail {

// The read-back's fields in JSON order (40): the id, the written fields and what the database added; the two unit
// fields are not read.
inline constexpr auto kToolInspectionDetailReadBack =
    join_picks(std::to_array<Pick>({"id", "profile_id", "result_id", "captured_at", "target_torque", "actual_torque",
                                    unread("torque_unit"), unread("display_torque_unit"), "pulse",
                                    "maximum_torque_time", "qc_status"}),
               kSensorPicks,
               std::to_array<Pick>({"cp",
                                    "cpk",
                                    "cm",
                                    "cmk",
                                    "condition",
                                    "precision_percent",
                                    "tool_type",
                                    "source_mode",
                                    "swing_torque",
                                    "swing_angle",
                                    "reference_torque",
                                    "reference_angle",
                                    "torque_factor",
                                    "angle_factor",
                                    "combination_no",
                                    "combination_name",
                                    "head_group_no",
                                    "torque_wrench_no",
                                    "operator_id",
                                    "operator_name"}),
               kStoredTimePicks);

}  // namespace kestrane::record_store::detail

template <>
struct kestrane::base::AnswerTable<kestrane::record_store::ToolInspectionDetail> {
  static constexpr auto table =
      kestrane::record_store::view<kestrane::record_store::NewToolInspectionDetail,
                                   kestrane::record_store::ToolInspectionDetail,
                                   kestrane::record_store::detail::kToolInspectionDetailReadBack>();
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
