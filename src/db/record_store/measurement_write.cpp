// The four measurement writes: one transaction each, all or nothing.

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/expected_macros.h"
#include "db/record_store/measurement_records.h"
#include "db/record_store/measurement_tables.h"
#include "db/record_store/record_rows.h"
#include "db/record_store/sync_outbox.h"

namespace kestrane::record_store {
namespace {

// Written over the caller's torque_unit in all four inserts. Only the unit text is replaced; no
// torque value is converted, so callers must pass torques already in this unit.
constexpr std::string_view kStoredTorqueUnit = "Nm";

// "INSERT INTO <table> (id, <the write's columns>, created_at_utc, updated_at_utc, schema_version) VALUES (?1, ...,
// <now>, <now>, 3)": the write's columns bound from ?2 on.
template <class Kind>
std::string record_insert_sql(std::string_view table) {
  // A constexpr reference is possible because the table is a static member; it also lets the field
  // count below come from the type.
  constexpr const auto& columns = detail::WriteTable<Kind>::table;
  // One extra parameter for the id: the 30 fields of a torque test give 31, and the list runs from
  // ?1 to ?31.
  const int bound = 1 + static_cast<int>(std::tuple_size_v<decltype(columns.fields)>);
  std::string sql = "INSERT INTO ";
  sql += table;
  sql += " (id, " + detail::column_list(columns);
  sql += ", created_at_utc, updated_at_utc, schema_version) VALUES (";
  // The column names and the values must keep the same order: id, bound columns, both time stamps,
  // version. The version is a literal here, so a change of the row format has to change it too.
  sql += detail::parameter_list(1, bound) + ", " + std::string(detail::kSqlNow) + ", " + std::string(detail::kSqlNow) +
         ", 3)";
  return sql;
}

// Inserts the record row.
template <class Kind>
db::Result<void> insert_record_row(db::Connection& connection, std::string_view table, std::string_view id,
                                   const Kind& record) {
  // Built once per Kind and kept for the life of the process, with the `table` of the first call.
  // Each kind must therefore always be passed the same table name; a second name would be ignored.
  static const std::string sql = record_insert_sql<Kind>(table);
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(sql));
  if (auto bound = statement.bind(1, id); !bound) return bound;
  // Binding starts at 2 because ?1 holds the id. bind_fields walks the same WriteTable that
  // produced the column list, which is what puts each value under its own column.
  if (auto bound = detail::bind_fields(statement, detail::WriteTable<Kind>::table, record, 2); !bound) return bound;
  return statement.run();
}

// The chart rows of one record, in input order, each with a fresh id; the insert is prepared once per write.
// `angle` is given for the curves that store one (the static curve stores 0.0; the dynamic table has none).
template <class Sample, class Angle>
db::Result<void> insert_chart_rows(db::Connection& connection, std::string_view sql, std::string_view record_id,
                                   const std::vector<Sample>& samples, Angle angle_of) {
  // A record without a curve is valid: no statement is prepared and no row is written.
  if (samples.empty()) return {};
  ASSIGN_OR_RETURN(auto statement, connection.prepare(sql));
  for (const Sample& sample : samples) {
    ASSIGN_OR_RETURN(const std::string id, detail::new_row_id());
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so from the
    // second sample on this must come before the binds.
    statement.reset();
    db::Result<void> bound = statement.bind(1, id);
    if (bound) bound = statement.bind(2, record_id);
    // The index is the sample's own and not the loop's position, so gaps or repeats in the input
    // reach the table unchanged.
    if (bound) bound = statement.bind(3, sample.sample_index);
    if (bound) bound = statement.bind(4, sample.time_seconds);
    if (bound) bound = statement.bind(5, sample.torque);
    // Decided at compile time: when nullptr is passed for `angle_of`, the call is not compiled at
    // all and ?6 is never bound, which suits a statement that ends at ?5.
    if constexpr (!std::is_same_v<Angle, std::nullptr_t>) {
      if (bound) bound = statement.bind(6, angle_of(sample));
    }
    // Each bind above runs only if the previous one succeeded, so this is the first failure. Rows
    // already inserted are undone by the caller's rollback, not here.
    if (!bound) return bound;
    if (auto ran = statement.run(); !ran) return ran;
  }
  return {};
}

// Runs `statement_sql` with the values bound to ?1, ?2 ... in order.
template <class... Values>
db::Result<void> run_with(db::Connection& connection, std::string_view statement_sql, const Values&... values) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(statement_sql));
  // SQLite numbers parameters from 1. The fold below goes left to right and stops binding after
  // the first failure, so the arguments must be listed in the order of the placeholders.
  int index = 1;
  db::Result<void> bound;
  ((bound ? (bound = statement.bind(index++, values), 0) : 0), ...);
  if (!bound) return bound;
  return statement.run();
}

// What differs between the four kinds; the write itself is common (see write_measurement).
struct MeasurementKind {
  // Stored with the outbox event and also handed to the memo, so both see the same type for one
  // record.
  std::string_view entity_type;
  std::string_view log_message;
};

// The ids made before the transaction: record, snapshot and log row.
struct WriteIds {
  std::string record;
  std::string snapshot;
  std::string log;
};

// Runs before the transaction is opened, so a failing random source returns with nothing to roll
// back.
db::Result<WriteIds> make_write_ids() {
  WriteIds ids;
  for (std::string* id : {&ids.record, &ids.snapshot, &ids.log}) {
    ASSIGN_OR_RETURN(*id, detail::new_row_id());
  }
  return ids;
}

// One write in one transaction: `store_rows(ids)` writes the record, chart and snapshot rows in the kind's order
// and `payload(record_id)` reads the record back and builds its payload; then the outbox rows, the log row, the
// pending count and the commit. Any failure rolls back and answers that failure.
// With `memo` the pending count is the memo's (see PendingCountMemo), else a count of every waiting row.
template <class StoreRows, class Payload>
db::Result<MeasurementWrite> write_measurement(db::Connection& connection, const MeasurementKind& kind,
                                               std::string_view source_node_id, StoreRows store_rows, Payload payload,
                                               PendingCountMemo* memo) {
  ASSIGN_OR_RETURN(auto ids, make_write_ids());
  // A deferred transaction takes no lock at this point; the write lock is requested by the first
  // INSERT, so a busy database shows up as a failure inside the body.
  ASSIGN_OR_RETURN(auto transaction, connection.begin(db::TransactionMode::Deferred));
  // Taken before the first row is written, so that the memo receives a starting point that
  // excludes this write's own changes.
  const std::int64_t changes_at_begin = sqlite3_total_changes64(connection.handle());
  // A lambda, so that the early returns of the macros leave only the body. Every failure in it
  // then passes through the single rollback below instead of leaving write_measurement directly.
  const auto body = [&]() -> db::Result<std::int64_t> {
    RETURN_IF_ERROR(store_rows(ids));
    // The read-back uses the same connection and so sees the uncommitted row, including the time
    // stamps made by SQL. It must follow store_rows, and it fails the write if the new row cannot
    // be read.
    ASSIGN_OR_RETURN(const auto text, payload(ids.record));
    RETURN_IF_ERROR(queue_sync_event(connection, kind.entity_type, ids.record, "create", text, source_node_id));
    RETURN_IF_ERROR(insert_system_log(connection, ids.log, "info", kind.log_message, ids.record));
    // The count is taken after the event is queued and before the commit, so it includes this
    // record's own event.
    if (memo != nullptr) return memo->count_after_write(connection, changes_at_begin, kind.entity_type, ids.record);
    return count_pending_sync_events(connection);
  };
  auto pending = body();
  if (pending) {
    // A failed commit replaces the count with its error, which sends it down the same rollback
    // path as a failure in the body.
    if (auto committed = transaction.commit(); !committed) pending = std::unexpected(std::move(committed.error()));
  }
  if (!pending) {
    (void)transaction.rollback();  // a failed rollback changes nothing the caller could act on
    if (memo != nullptr) memo->rolled_back();
    return std::unexpected(std::move(pending.error()));
  }
  // The memo is told only after the commit has succeeded; earlier, it could keep a count for rows
  // that a rollback then removes.
  if (memo != nullptr) memo->committed(connection);
  // The id is moved out last, since the body, the outbox event and the log row all use it before
  // this point.
  return MeasurementWrite{std::move(ids.record), *pending};
}

constexpr std::string_view kTestChartSql =
    "INSERT INTO torque_test_chart_samples (id, torque_test_record_id, sample_index, time_seconds, torque, angle, "
    "created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";
constexpr std::string_view kAngleChartSql =
    "INSERT INTO torque_angle_chart_samples (id, torque_angle_record_id, sample_index, time_seconds, torque, angle, "
    "created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";
constexpr std::string_view kStaticChartSql =
    "INSERT INTO static_torque_chart_samples (id, static_torque_record_id, sample_index, time_seconds, torque, "
    "angle, created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";
// There is no angle column and no ?6, so this text must be paired with a nullptr accessor in
// insert_chart_rows; the other three need a function that yields an angle.
constexpr std::string_view kDynamicChartSql =
    "INSERT INTO dynamic_torque_chart_samples (id, dynamic_torque_record_id, sample_index, time_seconds, torque, "
    "created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";

const auto kAngleOf = [](const ChartSample& sample) { return sample.angle; };
const auto kZeroAngle = [](const StaticTorqueChartSampleInput&) { return 0.0; };

}  // namespace

// `record` is taken by value, so the overwrites below do not touch the caller's copy. The rows go
// in as record, curve, snapshot, because the later two refer to the record's id.
db::Result<MeasurementWrite> insert_torque_test_record(db::Connection& connection, TorqueTestMeasurement record,
                                                       double gear_ratio, PendingCountMemo* pending_count) {
  record.torque_unit = kStoredTorqueUnit;
  record.gear_ratio = gear_ratio;
  return write_measurement(
      connection, {"torque_test_record", "Created torque test record"}, record.source_node_id,
      [&](const WriteIds& ids) -> db::Result<void> {
        if (auto row = insert_record_row(connection, "torque_test_records", ids.record, record); !row) return row;
        if (auto rows = insert_chart_rows(connection, kTestChartSql, ids.record, record.chart_samples, kAngleOf);
            !rows) {
          return rows;
        }
        // maximum_torque (?4) and let_go_torque (?7) both receive the record's let_go_torque, and
        // final_angle (?5) its let_go_angle. Nothing is computed from the curve except the sample
        // count: 120 samples store 120, an empty curve 0.
        return run_with(connection,
                        "INSERT INTO torque_test_statistics_snapshots (id, torque_test_record_id, sample_count, "
                        "maximum_torque, final_angle, angle_torque, let_go_torque, created_at_utc) VALUES (?1, ?2, "
                        "?3, ?4, ?5, ?6, ?7, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                        ids.snapshot, ids.record, static_cast<std::int64_t>(record.chart_samples.size()),
                        record.let_go_torque, record.let_go_angle, record.angle_torque, record.let_go_torque);
      },
      [&](const std::string& id) -> db::Result<std::string> {
        ASSIGN_OR_RETURN(const auto stored, load_torque_test_record(connection, id));
        // The display unit comes from the argument, while the rest of the payload is built from
        // the stored row.
        return build_torque_test_sync_payload(stored, record.display_torque_unit);
      },
      pending_count);
}

db::Result<MeasurementWrite> insert_torque_angle_record(db::Connection& connection, TorqueAngleMeasurement record,
                                                        double gear_ratio, PendingCountMemo* pending_count) {
  record.torque_unit = kStoredTorqueUnit;
  record.gear_ratio = gear_ratio;
  // An exact match only: this one id is stored as empty text, while another spelling or letter
  // case is stored as given. insert_torque_test_record has no such step.
  if (record.workstation_id == "local-workstation") record.workstation_id.clear();
  return write_measurement(
      connection, {"torque_angle_record", "Created torque angle record"}, record.source_node_id,
      [&](const WriteIds& ids) -> db::Result<void> {
        if (auto row = insert_record_row(connection, "torque_angle_records", ids.record, record); !row) return row;
        if (auto rows = insert_chart_rows(connection, kAngleChartSql, ids.record, record.chart_samples, kAngleOf);
            !rows) {
          return rows;
        }
        // The maximum and the final angle are the record's actual values, not figures searched for
        // in the samples.
        return run_with(connection,
                        "INSERT INTO torque_angle_statistics_snapshots (id, torque_angle_record_id, sample_count, "
                        "maximum_torque, final_angle, created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, "
                        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                        ids.snapshot, ids.record, static_cast<std::int64_t>(record.chart_samples.size()),
                        record.actual_torque, record.actual_angle);
      },
      [&](const std::string& id) -> db::Result<std::string> {
        ASSIGN_OR_RETURN(const auto stored, load_torque_angle_record(connection, id));
        return build_torque_angle_sync_payload(stored, record.display_torque_unit);
      },
      pending_count);
}

db::Result<MeasurementWrite> insert_static_torque_record(db::Connection& connection, StaticTorqueMeasurement record,
                                                         PendingCountMemo* pending_count) {
  // Both replacements must precede write_measurement, because the row is bound from `record` and
  // the payload is then built from that row.
  if (record.workstation_id == "local-workstation") record.workstation_id.clear();
  if (record.workpiece_number == "AUTO-STATIC") record.workpiece_number.clear();
  record.torque_unit = kStoredTorqueUnit;
  return write_measurement(
      connection, {"static_torque_record", "Created static torque record"}, record.source_node_id,
      [&](const WriteIds& ids) -> db::Result<void> {
        if (auto row = insert_record_row(connection, "static_torque_records", ids.record, record); !row) return row;
        // One measured value stands for all the statistics: with an actual torque of 12.5 the row
        // holds count 1 and 12.5 as minimum, maximum and average, however many curve samples
        // follow.
        if (auto snapshot = run_with(connection,
                                     "INSERT INTO static_torque_statistics_snapshots (id, static_torque_record_id, "
                                     "sample_count, minimum_torque, maximum_torque, average_torque, created_at_utc) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                                     ids.snapshot, ids.record, std::int64_t{1}, record.actual_torque,
                                     record.actual_torque, record.actual_torque);
            !snapshot) {
          return snapshot;
        }
        return insert_chart_rows(connection, kStaticChartSql, ids.record, record.chart_samples, kZeroAngle);
      },
      [&](const std::string& id) -> db::Result<std::string> {
        ASSIGN_OR_RETURN(const auto stored, load_static_torque_record(connection, id));
        return build_static_torque_sync_payload(stored, record.display_torque_unit);
      },
      pending_count);
}

db::Result<MeasurementWrite> insert_dynamic_torque_record(db::Connection& connection, DynamicTorqueMeasurement record,
                                                          PendingCountMemo* pending_count) {
  record.torque_unit = kStoredTorqueUnit;
  return write_measurement(
      connection, {"dynamic_torque_record", "Created dynamic torque record"}, record.source_node_id,
      [&](const WriteIds& ids) -> db::Result<void> {
        if (auto row = insert_record_row(connection, "dynamic_torque_records", ids.record, record); !row) return row;
        if (auto snapshot =
                run_with(connection,
                         "INSERT INTO dynamic_torque_statistics_snapshots (id, dynamic_torque_record_id, "
                         "sample_count, minimum_torque, maximum_torque, average_torque, "
                         "maximum_torque_time_seconds, pulse, created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, "
                         "?6, ?7, ?8, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                         ids.snapshot, ids.record, std::int64_t{1}, record.actual_torque, record.actual_torque,
                         record.actual_torque, record.maximum_torque_time_seconds, record.pulse);
            !snapshot) {
          return snapshot;
        }
        // The nullptr selects the variant without an angle, to match kDynamicChartSql.
        return insert_chart_rows(connection, kDynamicChartSql, ids.record, record.chart_samples, nullptr);
      },
      [&](const std::string& id) -> db::Result<std::string> {
        ASSIGN_OR_RETURN(const auto stored, load_dynamic_torque_record(connection, id));
        // The read-back leaves display_torque_unit unread, so `record` is the only source of that
        // unit here.
        return build_dynamic_torque_sync_payload(stored, record.display_torque_unit);
      },
      pending_count);
}

}  // namespace kestrane::record_store
