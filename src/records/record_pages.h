#pragma once

// The list and page statements of the four measurement modes. One frame serves them all; each mode is a
// descriptor that states its row type (a field table, in select-list and answer order), the select expressions
// that are not plain "r.<field>", its full list's order, its filter columns and own filters, and the text its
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
#include "db/record_store/measurement_tables.h"
#include "db/record_store/record_rows.h"
#include "records/record_query.h"

namespace kestrane::records {

// ---- Row types ----------------------------------------------------------------------------------------------------
//
// Read by column position with the record store's typed reads: a text field takes TEXT that is valid UTF-8 only, an
// integer INTEGER only, a real REAL or INTEGER, a boolean INTEGER (0 false, anything else true), an optional field
// also NULL; any other storage class fails the whole statement. Torques are answered as stored.

// The fields every row has: the record's id and sequence first, the sensor's five in the middle of the row and the
// QC status, operator, time and curve size last (see record_row_table).
struct RecordRowCommon {
  std::string id;
  std::int64_t local_sequence = 0;
  std::optional<std::string> sensor_model;
  std::optional<std::int64_t> sensor_tool_type;
  std::optional<std::string> sensor_serial;
  std::optional<double> sensor_ability_nm;
  std::optional<std::int64_t> sensor_channel;
  std::string qc_status;
  std::optional<std::string> operator_id;
  std::optional<std::string> operator_name;
  std::string measured_at_utc;
  std::int64_t chart_sample_count = 0;
};

struct StaticTorqueRecordRow : RecordRowCommon {
  std::string workpiece_number;
  std::string work_mode;
  std::string workstation;
  std::optional<double> start_torque;
  double target_torque = 0.0;
  double actual_torque = 0.0;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::string condition;
  double precision_percent = 0.0;
  bool multiplier_enabled = false;
  double multiplier_ratio = 1.0;
};

// No column has a default here: a NULL flag or ratio answers null.
struct DynamicTorqueRecordRow : RecordRowCommon {
  std::string workpiece_number;
  std::string work_mode;
  std::string workstation;
  double target_torque = 0.0;
  double actual_torque = 0.0;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::string condition;
  double precision_percent = 0.0;
  std::string tool_type;
  std::optional<std::string> torque_sampling_mode;
  std::optional<std::int64_t> target_work_time_ms;
  std::optional<bool> detect_work_time;
  std::optional<bool> pulse_detection_enabled;
  std::optional<bool> work_time_reminder_enabled;
  std::optional<bool> batch_enabled;
  std::optional<std::int64_t> batch_count;
  std::optional<bool> multiplier_enabled;
  std::optional<double> multiplier_ratio;
  double maximum_torque_time_seconds = 0.0;
  std::int64_t pulse = 0;
};

struct TorqueAngleRecordRow : RecordRowCommon {
  std::optional<std::string> combination_no;
  std::string workpiece_number;
  std::string work_mode;
  std::string workstation;
  double start_torque = 0.0;
  double target_torque = 0.0;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::string torque_condition;
  double torque_precision_percent = 0.0;
  double target_angle = 0.0;
  double angle_precision = 0.0;
  std::string angle_condition;
  std::string control_mode;
  double actual_torque = 0.0;
  double actual_angle = 0.0;
  bool multiplier_enabled = false;
  double multiplier_ratio = 1.0;
  double gear_ratio = 1.0;
};

struct TorqueTestRecordRow : RecordRowCommon {
  std::string workpiece_number;
  std::string workstation;
  std::optional<double> start_torque;
  double target_torque = 0.0;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::string condition;
  double precision_percent = 0.0;
  double target_angle = 0.0;
  double angle_torque = 0.0;
  double let_go_angle = 0.0;
  double let_go_torque = 0.0;
  bool multiplier_enabled = false;
  double multiplier_ratio = 1.0;
  double gear_ratio = 1.0;
  std::int64_t batch_count = 0;
};

// One live batch operation record. Its answer keys (AnswerTable) are in another order than its select list
// (RecordSelectTable): `batch_no` is selected last and answered ninth, and the four fields no batch record stores
// (`category_name`, `completion_action`, `completed_steps`, `cycle_count`) are answered null and never selected.
struct BatchOperationRecordRow {
  std::string id;
  std::int64_t local_sequence = 0;
  std::string batch_combination_name;
  std::string batch_step_id;
  std::int64_t step_number = 0;
  std::string category;
  std::optional<std::string> category_name;
  std::string group_name;
  std::optional<std::string> batch_no;
  std::string workstation;
  std::string workpiece_number;
  std::optional<double> target_torque;
  std::optional<double> target_angle;
  std::optional<double> actual_torque;
  std::optional<double> actual_angle;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::optional<std::string> completion_action;
  std::optional<std::int64_t> completed_steps;
  std::optional<std::int64_t> cycle_count;
  std::optional<std::string> sensor_model;
  std::optional<std::int64_t> sensor_tool_type;
  std::optional<std::string> sensor_serial;
  std::optional<double> sensor_ability_nm;
  std::optional<std::int64_t> sensor_channel;
  std::optional<std::string> tool_type;
  std::optional<std::string> torque_condition;
  std::optional<double> torque_precision;
  std::optional<std::string> angle_condition;
  std::optional<double> angle_precision;
  std::optional<std::string> control_mode;
  std::string qc_status;
  std::string source_record_kind;
  std::string source_record_id;
  std::optional<std::string> operator_id;
  std::optional<std::string> operator_name;
  std::string measured_at_utc;
  std::int64_t chart_sample_count = 0;
};

// The fields of a row type in the order its statement selects them: its answer order unless specialised.
template <class Row>
struct RecordSelectTable {
  static constexpr const auto& table = base::AnswerTable<Row>::table;
};

// The field table of a row: "id", "local_sequence", the mode's fields `before` the sensor, the sensor's five
// ("sensor_model" to "sensor_channel"), the mode's fields `after` them, then "qc_status", "operator_id",
// "operator_name", "measured_at_utc" and "chart_sample_count".
template <class T, class Before, class After>
constexpr auto record_row_table(Before before, After after) {
  using C = RecordRowCommon;
  const auto common = [](std::string_view key, auto member) {
    return base::out(key, record_store::detail::member_of<T>(member));
  };
  return std::apply(
      [](auto... f) { return base::answer<T>(f...); },
      std::tuple_cat(
          std::make_tuple(common("id", &C::id), common("local_sequence", &C::local_sequence)), before,
          std::make_tuple(common("sensor_model", &C::sensor_model), common("sensor_tool_type", &C::sensor_tool_type),
                          common("sensor_serial", &C::sensor_serial),
                          common("sensor_ability_nm", &C::sensor_ability_nm),
                          common("sensor_channel", &C::sensor_channel)),
          after,
          std::make_tuple(common("qc_status", &C::qc_status), common("operator_id", &C::operator_id),
                          common("operator_name", &C::operator_name), common("measured_at_utc", &C::measured_at_utc),
                          common("chart_sample_count", &C::chart_sample_count))));
}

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
  std::string_view lock_poisoned_text;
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
// holds the lock across both, so the total agrees with the rows.
template <class Row, std::size_t N>
db::Result<RecordPage<Row>> page_mode_records(db::Connection& connection, const RecordPageMode<Row, N>& mode,
                                              const RecordListQuery& query) {
  const FilterSet filters = mode_filters(mode, query);
  RecordPage<Row> page;
  ASSIGN_OR_RETURN(page.total_count, count_filtered_records(connection, mode_count_expression(mode), filters));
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

// ---- Field tables (answer order = select order) ---------------------------------------------------------------------

template <>
struct kestrane::base::AnswerTable<kestrane::records::StaticTorqueRecordRow> {
  using T = kestrane::records::StaticTorqueRecordRow;
  static constexpr auto table = kestrane::records::record_row_table<T>(
      std::make_tuple(out("workpiece_number", &T::workpiece_number), out("work_mode", &T::work_mode),
                      out("workstation", &T::workstation), out("start_torque", &T::start_torque),
                      out("target_torque", &T::target_torque), out("actual_torque", &T::actual_torque),
                      out("torque_unit", &T::torque_unit), out("display_torque_unit", &T::display_torque_unit)),
      std::make_tuple(out("condition", &T::condition), out("precision_percent", &T::precision_percent),
                      out("multiplier_enabled", &T::multiplier_enabled),
                      out("multiplier_ratio", &T::multiplier_ratio)));
};

template <>
struct kestrane::base::AnswerTable<kestrane::records::DynamicTorqueRecordRow> {
  using T = kestrane::records::DynamicTorqueRecordRow;
  static constexpr auto table = kestrane::records::record_row_table<T>(
      std::make_tuple(out("workpiece_number", &T::workpiece_number), out("work_mode", &T::work_mode),
                      out("workstation", &T::workstation), out("target_torque", &T::target_torque),
                      out("actual_torque", &T::actual_torque), out("torque_unit", &T::torque_unit),
                      out("display_torque_unit", &T::display_torque_unit)),
      std::make_tuple(out("condition", &T::condition), out("precision_percent", &T::precision_percent),
                      out("tool_type", &T::tool_type), out("torque_sampling_mode", &T::torque_sampling_mode),
                      out("target_work_time_ms", &T::target_work_time_ms),
                      out("detect_work_time", &T::detect_work_time),
                      out("pulse_detection_enabled", &T::pulse_detection_enabled),
                      out("work_time_reminder_enabled", &T::work_time_reminder_enabled),
                      out("batch_enabled", &T::batch_enabled), out("batch_count", &T::batch_count),
                      out("multiplier_enabled", &T::multiplier_enabled), out("multiplier_ratio", &T::multiplier_ratio),
                      out("maximum_torque_time_seconds", &T::maximum_torque_time_seconds), out("pulse", &T::pulse)));
};

// `angle_precision` comes before `angle_condition`, unlike the table's declaration.
template <>
struct kestrane::base::AnswerTable<kestrane::records::TorqueAngleRecordRow> {
  using T = kestrane::records::TorqueAngleRecordRow;
  static constexpr auto table = kestrane::records::record_row_table<T>(
      std::make_tuple(out("combination_no", &T::combination_no), out("workpiece_number", &T::workpiece_number),
                      out("work_mode", &T::work_mode), out("workstation", &T::workstation),
                      out("start_torque", &T::start_torque), out("target_torque", &T::target_torque),
                      out("torque_unit", &T::torque_unit), out("display_torque_unit", &T::display_torque_unit)),
      std::make_tuple(out("torque_condition", &T::torque_condition),
                      out("torque_precision_percent", &T::torque_precision_percent),
                      out("target_angle", &T::target_angle), out("angle_precision", &T::angle_precision),
                      out("angle_condition", &T::angle_condition), out("control_mode", &T::control_mode),
                      out("actual_torque", &T::actual_torque), out("actual_angle", &T::actual_angle),
                      out("multiplier_enabled", &T::multiplier_enabled), out("multiplier_ratio", &T::multiplier_ratio),
                      out("gear_ratio", &T::gear_ratio)));
};

template <>
struct kestrane::base::AnswerTable<kestrane::records::TorqueTestRecordRow> {
  using T = kestrane::records::TorqueTestRecordRow;
  static constexpr auto table = kestrane::records::record_row_table<T>(
      std::make_tuple(out("workpiece_number", &T::workpiece_number), out("workstation", &T::workstation),
                      out("start_torque", &T::start_torque), out("target_torque", &T::target_torque),
                      out("torque_unit", &T::torque_unit), out("display_torque_unit", &T::display_torque_unit),
                      out("condition", &T::condition), out("precision_percent", &T::precision_percent),
                      out("target_angle", &T::target_angle), out("angle_torque", &T::angle_torque),
                      out("let_go_angle", &T::let_go_angle), out("let_go_torque", &T::let_go_torque)),
      std::make_tuple(out("multiplier_enabled", &T::multiplier_enabled), out("multiplier_ratio", &T::multiplier_ratio),
                      out("gear_ratio", &T::gear_ratio), out("batch_count", &T::batch_count)));
};

template <>
struct kestrane::base::AnswerTable<kestrane::records::BatchOperationRecordRow> {
  using T = kestrane::records::BatchOperationRecordRow;
  static constexpr auto table = answer<T>(
      out("id", &T::id), out("local_sequence", &T::local_sequence),
      out("batch_combination_name", &T::batch_combination_name), out("batch_step_id", &T::batch_step_id),
      out("step_number", &T::step_number), out("category", &T::category), out("category_name", &T::category_name),
      out("group_name", &T::group_name), out("batch_no", &T::batch_no), out("workstation", &T::workstation),
      out("workpiece_number", &T::workpiece_number), out("target_torque", &T::target_torque),
      out("target_angle", &T::target_angle), out("actual_torque", &T::actual_torque),
      out("actual_angle", &T::actual_angle), out("torque_unit", &T::torque_unit),
      out("display_torque_unit", &T::display_torque_unit), out("completion_action", &T::completion_action),
      out("completed_steps", &T::completed_steps), out("cycle_count", &T::cycle_count),
      out("sensor_model", &T::sensor_model), out("sensor_tool_type", &T::sensor_tool_type),
      out("sensor_serial", &T::sensor_serial), out("sensor_ability_nm", &T::sensor_ability_nm),
      out("sensor_channel", &T::sensor_channel), out("tool_type", &T::tool_type),
      out("torque_condition", &T::torque_condition), out("torque_precision", &T::torque_precision),
      out("angle_condition", &T::angle_condition), out("angle_precision", &T::angle_precision),
      out("control_mode", &T::control_mode), out("qc_status", &T::qc_status),
      out("source_record_kind", &T::source_record_kind), out("source_record_id", &T::source_record_id),
      out("operator_id", &T::operator_id), out("operator_name", &T::operator_name),
      out("measured_at_utc", &T::measured_at_utc), out("chart_sample_count", &T::chart_sample_count));
};

// The select order (34 columns).
template <>
struct kestrane::records::RecordSelectTable<kestrane::records::BatchOperationRecordRow> {
  using T = kestrane::records::BatchOperationRecordRow;
  static constexpr auto table = base::answer<T>(
      base::out("id", &T::id), base::out("local_sequence", &T::local_sequence),
      base::out("batch_combination_name", &T::batch_combination_name), base::out("batch_step_id", &T::batch_step_id),
      base::out("step_number", &T::step_number), base::out("category", &T::category),
      base::out("group_name", &T::group_name), base::out("workstation", &T::workstation),
      base::out("workpiece_number", &T::workpiece_number), base::out("target_torque", &T::target_torque),
      base::out("target_angle", &T::target_angle), base::out("actual_torque", &T::actual_torque),
      base::out("actual_angle", &T::actual_angle), base::out("torque_unit", &T::torque_unit),
      base::out("display_torque_unit", &T::display_torque_unit), base::out("qc_status", &T::qc_status),
      base::out("source_record_kind", &T::source_record_kind), base::out("source_record_id", &T::source_record_id),
      base::out("operator_id", &T::operator_id), base::out("operator_name", &T::operator_name),
      base::out("measured_at_utc", &T::measured_at_utc), base::out("sensor_model", &T::sensor_model),
      base::out("sensor_tool_type", &T::sensor_tool_type), base::out("sensor_serial", &T::sensor_serial),
      base::out("sensor_ability_nm", &T::sensor_ability_nm), base::out("sensor_channel", &T::sensor_channel),
      base::out("tool_type", &T::tool_type), base::out("torque_condition", &T::torque_condition),
      base::out("torque_precision", &T::torque_precision), base::out("angle_condition", &T::angle_condition),
      base::out("angle_precision", &T::angle_precision), base::out("control_mode", &T::control_mode),
      base::out("chart_sample_count", &T::chart_sample_count), base::out("batch_no", &T::batch_no));
};
