#pragma once

// The list and page statements of the four measurement modes. One frame serves them all; each mode is a
// descriptor that states its row type (a field table, in select-list and answer order), the select expressions
// that are not plain "r.<field>", its full list's order, its filter columns and own filters, and the kind its
// commands give for a poisoned database lock. Everything here runs on the caller's connection, under the lock the
// caller holds; nothing is written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/expected_macros.h"
#include "base/record.h"
#include "db/connection.h"
#include "db/record_store/batch_records.h"
#include "db/record_store/measurement_tables.h"
#include "db/record_store/record_rows.h"
#include "db/record_store/record_views.h"
#include "records/record_query.h"
#include "records/records_error.h"

namespace kestrane::records {

// ---- Row types ----------------------------------------------------------------------------------------------------
//
// A row is its record kind as listed (record_store::Listed): the fields its view takes, read by column position
// with the record store's typed reads: a text field takes TEXT that is valid UTF-8 only, an integer INTEGER only, a
// real REAL or INTEGER, a boolean INTEGER (0 false, anything else true), an optional field also NULL; any other
// storage class fails the whole statement. Torques are answered as stored. The views (RowView) are below.

using StaticTorqueRecordRow = record_store::Listed<record_store::StaticTorqueMeasurement>;
// No column has a default here: a NULL flag or ratio answers null.
using DynamicTorqueRecordRow = record_store::Listed<record_store::DynamicTorqueMeasurement>;
using TorqueAngleRecordRow = record_store::Listed<record_store::TorqueAngleMeasurement>;
using TorqueTestRecordRow = record_store::Listed<record_store::TorqueTestMeasurement>;
// One live batch operation record. Its answer keys (AnswerTable) are in another order than its select list
// (RecordSelectTable): `batch_no` is selected last and answered ninth, and the four fields no batch record stores
// (`category_name`, `completion_action`, `completed_steps`, `cycle_count`) are answered null and never selected.
using BatchOperationRecordRow = record_store::Listed<record_store::BatchOperation>;

// The fields of a row type in the order its statement selects them: its answer order unless specialised.
template <class Row>
struct RecordSelectTable {
  static constexpr const auto& table = base::AnswerTable<Row>::table;
};

// The view of a measurement row: "id", "local_sequence", the mode's fields `before` the sensor, the sensor's five
// ("sensor_model" to "sensor_channel"), the mode's fields `after` them, then "qc_status", "operator_id",
// "operator_name", "measured_at_utc" and "chart_sample_count". Its `workstation` is the record's `workstation_id`.
template <std::size_t B, std::size_t A>
constexpr auto record_row_picks(const std::array<record_store::Pick, B>& before,
                                const std::array<record_store::Pick, A>& after) {
  return record_store::detail::join_picks(
      std::to_array<record_store::Pick>({"id", "local_sequence"}), before,
      std::to_array<record_store::Pick>(
          {"sensor_model", "sensor_tool_type", "sensor_serial", "sensor_ability_nm", "sensor_channel"}),
      after,
      std::to_array<record_store::Pick>(
          {"qc_status", "operator_id", "operator_name", "measured_at_utc", "chart_sample_count"}));
}

inline constexpr record_store::Pick kWorkstation = record_store::renamed("workstation", "workstation_id");

// The answer of every page command: the page's rows and the filtered total before paging.
template <class Row>
struct RecordPage {
  std::vector<Row> records;
  std::int64_t total_count = 0;
};

// ---- Mode descriptors ---------------------------------------------------------------------------------------------

// The select expression of a field that is not "r.<field>".
struct SelectExpression {
  std::string_view field;
  std::string_view expression;
};

// How a row type meets its statement: each field of its select table is one result column, in that order; `expressions`
// names those selected otherwise than as "r.<field>". Shaped as the record store's row shapes, so its row mapper reads
// it (the errors name the field).
template <std::size_t N>
struct SelectShape {
  std::array<SelectExpression, N> expressions;

  constexpr std::string_view column_of(std::string_view field) const { return field; }
  constexpr bool reads(std::string_view) const { return true; }
  std::string expression_of(std::string_view field) const {
    for (const SelectExpression& e : expressions) {
      if (e.field == field) return std::string(e.expression);
    }
    return "r." + std::string(field);
  }
};

// One measurement mode's parameters of the frame.
template <class Row, std::size_t N>
struct RecordPageMode {
  std::string_view table;  // read as "<table> r", live rows only
  SelectShape<N> select;
  std::string_view list_order;  // the full list's ORDER BY text
  FilterColumns filter_columns;
  void (*own_filters)(const RecordListQuery&, FilterSet&);  // after the common ones; null: none
  RecordErrorKind lock_poisoned;                            // how its commands report a poisoned database lock
};

// "SELECT <expressions> FROM <table> r WHERE r.deleted_at_utc IS NULL" (the base condition last, so filters
// follow it directly).
template <class Row, std::size_t N>
std::string mode_select_sql(const RecordPageMode<Row, N>& mode) {
  std::string sql = "SELECT ";
  bool first = true;
  record_store::detail::for_each_column(RecordSelectTable<Row>::table, mode.select,
                                        [&](std::string_view field, std::string_view, auto) {
                                          if (!first) sql += ",\n       ";
                                          sql += mode.select.expression_of(field);
                                          first = false;
                                        });
  sql += "\nFROM ";
  sql += mode.table;
  sql += " r\nWHERE r.deleted_at_utc IS NULL";
  return sql;
}

// "<table> r WHERE r.deleted_at_utc IS NULL": the FROM part and base condition of the mode's count.
template <class Row, std::size_t N>
std::string mode_count_expression(const RecordPageMode<Row, N>& mode) {
  return std::string(mode.table) + " r WHERE r.deleted_at_utc IS NULL";
}

// Runs `statement` to its end and maps every row; the first failure ends it and no row is kept.
template <class Row, std::size_t N>
db::Result<std::vector<Row>> read_mode_rows(const RecordPageMode<Row, N>& mode, db::Statement& statement) {
  std::vector<Row> rows;
  while (true) {
    ASSIGN_OR_RETURN(const bool has_row, statement.step());
    if (!has_row) break;
    ASSIGN_OR_RETURN(auto row,
                     record_store::detail::map_row<Row>(RecordSelectTable<Row>::table, mode.select, statement));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Every live record of the mode in the full list's order; no parameter, no limit.
template <class Row, std::size_t N>
db::Result<std::vector<Row>> list_mode_records(db::Connection& connection, const RecordPageMode<Row, N>& mode) {
  ASSIGN_OR_RETURN(auto statement,
                   connection.prepare(mode_select_sql(mode) + "\nORDER BY " + std::string(mode.list_order)));
  return read_mode_rows(mode, statement);
}

// The mode's filter set for `query`: the common filters on its columns, then its own.
template <class Row, std::size_t N>
FilterSet mode_filters(const RecordPageMode<Row, N>& mode, const RecordListQuery& query) {
  FilterSet filters;
  push_common_record_filters(query, mode.filter_columns, filters);
  if (mode.own_filters != nullptr) mode.own_filters(query, filters);
  return filters;
}

// One page: the filtered count, then the page statement with the same values plus LIMIT and OFFSET. The caller
// runs both in one read transaction, so the total agrees with the rows.
template <class Row, std::size_t N>
db::Result<RecordPage<Row>> page_mode_records(db::Connection& connection, const RecordPageMode<Row, N>& mode,
                                              const RecordListQuery& query) {
  const FilterSet filters = mode_filters(mode, query);
  RecordPage<Row> page;
  if (filters.clauses.empty()) {
    ASSIGN_OR_RETURN(page.total_count, count_live_records(connection, mode.table));
  } else {
    ASSIGN_OR_RETURN(page.total_count, count_filtered_records(connection, mode_count_expression(mode), filters));
  }
  const std::string order = build_record_order_by(query, mode.filter_columns.time, "r.local_sequence");
  SqlParams params = clone_sql_params(filters.params);
  const std::string paging = push_record_paging(query, params);
  ASSIGN_OR_RETURN(auto statement, connection.prepare(mode_select_sql(mode) + join_filter_clauses(filters.clauses) +
                                                      "\nORDER BY " + order + "\n" + paging));
  RETURN_IF_ERROR(bind_sql_params(statement, params));
  ASSIGN_OR_RETURN(page.records, read_mode_rows(mode, statement));
  return page;
}

// The rows as a JSON array of objects with the row type's keys in field order.
template <class Row>
base::Json record_rows_json(const std::vector<Row>& rows) {
  base::Json array = base::Json::array();
  for (const Row& row : rows) array.push_back(base::write_answer(base::AnswerTable<Row>::table, row));
  return array;
}

// {"records": [...], "total_count": n}.
template <class Row>
base::Json record_page_json(const RecordPage<Row>& page) {
  base::Json object = base::Json::object();
  object["records"] = record_rows_json(page.records);
  object["total_count"] = page.total_count;
  return object;
}

// The four modes. The static full list orders by local sequence alone, the others by time, then sequence. The
// dynamic mode selects no default (no COALESCE) and has two filters of its own; the torque angle row puts
// `angle_precision` before `angle_condition`; the torque test row selects `workstation_id` as `workstation` without
// a default.
extern const RecordPageMode<StaticTorqueRecordRow, 7> kStaticTorqueMode;
extern const RecordPageMode<DynamicTorqueRecordRow, 4> kDynamicTorqueMode;
extern const RecordPageMode<TorqueAngleRecordRow, 9> kTorqueAngleMode;
extern const RecordPageMode<TorqueTestRecordRow, 5> kTorqueTestMode;
// The batch operation records: the full list by local sequence alone, the batch name and number filters of their
// own, and the workpiece filter on `work_target`.
extern const RecordPageMode<BatchOperationRecordRow, 3> kBatchOperationMode;

}  // namespace kestrane::records

// ---- Row views (answer order = select order) ---------------------------------------------------------------------

namespace kestrane::records::detail {

using record_store::Pick;

inline constexpr auto kStaticTorqueRow =
    record_row_picks(std::to_array<Pick>({"workpiece_number", "work_mode", kWorkstation, "start_torque",
                                          "target_torque", "actual_torque", "torque_unit", "display_torque_unit"}),
                     std::to_array<Pick>({"condition", "precision_percent", "multiplier_enabled", "multiplier_ratio"}));

inline constexpr auto kDynamicTorqueRow = record_row_picks(
    std::to_array<Pick>({"workpiece_number", "work_mode", kWorkstation, "target_torque", "actual_torque", "torque_unit",
                         "display_torque_unit"}),
    std::to_array<Pick>({"condition", "precision_percent", "tool_type", "torque_sampling_mode", "target_work_time_ms",
                         "detect_work_time", "pulse_detection_enabled", "work_time_reminder_enabled", "batch_enabled",
                         "batch_count", "multiplier_enabled", "multiplier_ratio", "maximum_torque_time_seconds",
                         "pulse"}));

// `angle_precision` comes before `angle_condition`, unlike the table's declaration.
inline constexpr auto kTorqueAngleRow =
    record_row_picks(std::to_array<Pick>({"combination_no", "workpiece_number", "work_mode", kWorkstation,
                                          "start_torque", "target_torque", "torque_unit", "display_torque_unit"}),
                     std::to_array<Pick>({"torque_condition", "torque_precision_percent", "target_angle",
                                          "angle_precision", "angle_condition", "control_mode", "actual_torque",
                                          "actual_angle", "multiplier_enabled", "multiplier_ratio", "gear_ratio"}));

inline constexpr auto kTorqueTestRow =
    record_row_picks(std::to_array<Pick>({"workpiece_number", kWorkstation, "start_torque", "target_torque",
                                          "torque_unit", "display_torque_unit", "condition", "precision_percent",
                                          "target_angle", "angle_torque", "let_go_angle", "let_go_torque"}),
                     std::to_array<Pick>({"multiplier_enabled", "multiplier_ratio", "gear_ratio", "batch_count"}));

// The batch row's `group_name` and `workpiece_number` are the record's `batch_group_name` and `work_target`.
inline constexpr Pick kGroupName = record_store::renamed("group_name", "batch_group_name");
inline constexpr Pick kBatchWorkpiece = record_store::renamed("workpiece_number", "work_target");

// The batch row's columns in the runs its answer and its select list share; each list below orders these runs.
inline constexpr auto kBatchStep =
    std::to_array<Pick>({"id", "local_sequence", "batch_combination_name", "batch_step_id", "step_number", "category"});
inline constexpr auto kBatchGroup = std::to_array<Pick>({kGroupName});
inline constexpr auto kBatchNo = std::to_array<Pick>({"batch_no"});
inline constexpr auto kBatchTorques =
    std::to_array<Pick>({"workstation", kBatchWorkpiece, "target_torque", "target_angle", "actual_torque",
                         "actual_angle", "torque_unit", "display_torque_unit"});
inline constexpr auto kBatchTool = std::to_array<Pick>(
    {"sensor_model", "sensor_tool_type", "sensor_serial", "sensor_ability_nm", "sensor_channel", "tool_type",
     "torque_condition", "torque_precision", "angle_condition", "angle_precision", "control_mode"});
inline constexpr auto kBatchSource = std::to_array<Pick>(
    {"qc_status", "source_record_kind", "source_record_id", "operator_id", "operator_name", "measured_at_utc"});
inline constexpr auto kBatchChartCount = std::to_array<Pick>({"chart_sample_count"});

// The answer order (38 keys): the four fields no batch record stores are answered null.
inline constexpr auto kBatchOperationRow = record_store::detail::join_picks(
    kBatchStep, std::to_array<Pick>({record_store::answered_null("category_name")}), kBatchGroup, kBatchNo,
    kBatchTorques,
    std::to_array<Pick>({record_store::answered_null("completion_action"),
                         record_store::answered_null("completed_steps"), record_store::answered_null("cycle_count")}),
    kBatchTool, kBatchSource, kBatchChartCount);

// The select order (34 columns).
inline constexpr auto kBatchOperationSelect = record_store::detail::join_picks(
    kBatchStep, kBatchGroup, kBatchTorques, kBatchSource, kBatchTool, kBatchChartCount, kBatchNo);

}  // namespace kestrane::records::detail

template <>
struct kestrane::base::AnswerTable<kestrane::records::StaticTorqueRecordRow> {
  static constexpr auto table = kestrane::record_store::view<kestrane::record_store::StaticTorqueMeasurement,
                                                             kestrane::records::StaticTorqueRecordRow,
                                                             kestrane::records::detail::kStaticTorqueRow>();
};

template <>
struct kestrane::base::AnswerTable<kestrane::records::DynamicTorqueRecordRow> {
  static constexpr auto table = kestrane::record_store::view<kestrane::record_store::DynamicTorqueMeasurement,
                                                             kestrane::records::DynamicTorqueRecordRow,
                                                             kestrane::records::detail::kDynamicTorqueRow>();
};

template <>
struct kestrane::base::AnswerTable<kestrane::records::TorqueAngleRecordRow> {
  static constexpr auto table = kestrane::record_store::view<kestrane::record_store::TorqueAngleMeasurement,
                                                             kestrane::records::TorqueAngleRecordRow,
                                                             kestrane::records::detail::kTorqueAngleRow>();
};

template <>
struct kestrane::base::AnswerTable<kestrane::records::TorqueTestRecordRow> {
  static constexpr auto table =
      kestrane::record_store::view<kestrane::record_store::TorqueTestMeasurement,
                                   kestrane::records::TorqueTestRecordRow, kestrane::records::detail::kTorqueTestRow>();
};

template <>
struct kestrane::base::AnswerTable<kestrane::records::BatchOperationRecordRow> {
  static constexpr auto table =
      kestrane::record_store::view<kestrane::record_store::BatchOperation, kestrane::records::BatchOperationRecordRow,
                                   kestrane::records::detail::kBatchOperationRow>();
};

template <>
struct kestrane::records::RecordSelectTable<kestrane::records::BatchOperationRecordRow> {
  static constexpr auto table = record_store::view<record_store::BatchOperation, BatchOperationRecordRow,
                                                   kestrane::records::detail::kBatchOperationSelect>();
};
