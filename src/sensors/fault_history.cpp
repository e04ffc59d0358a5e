/*
 * Stores and lists sensor faults as rows of `sensor_fault_events`. A fault's life is two writes:
 * open_sensor_fault inserts a row whose cleared_at_utc is NULL, and clear_sensor_fault later fills
 * that column in. Both find the open row by sensor id, fault code and that NULL, so no row id has
 * to be carried from one call to the other. list_sensor_fault_events reads the rows back through
 * read_row. A failing step returns its error at once, and no transaction is started here.
 */
#include "sensors/fault_history.h"

#include <algorithm>
#include <utility>

#include "base/expected_macros.h"
#include "core/uuid_v4.h"

namespace kestrane::sensors {

namespace {

constexpr int kSqliteError = 1;  // SQLITE_ERROR

// A parameter that is NULL switches its filter off, so one text serves every mix of filters. The
// column order is the one read_row counts from 0, so the two must change together. The rowid
// settles the order of equal times, which keeps pages taken by OFFSET from mixing such rows.
constexpr std::string_view kListSql =
    "SELECT id, sensor_id, sensor_serial, sensor_model, sensor_channel,\n"
    "                fault_code, message, stops_work, occurred_at_utc, cleared_at_utc\n"
    "         FROM sensor_fault_events\n"
    "         WHERE (?1 IS NULL OR (cleared_at_utc IS NULL) = ?1)\n"
    "           AND (?2 IS NULL OR sensor_id = ?2)\n"
    "         ORDER BY occurred_at_utc DESC, rowid DESC\n"
    "         LIMIT ?3 OFFSET ?4";

// This must use the same test for an open row as kClearFault; a fault that was cleared no longer
// matches, so its next report opens a new row.
constexpr std::string_view kSelectOpenFault =
    "SELECT id FROM sensor_fault_events\n"
    "             WHERE sensor_id = ?1 AND fault_code = ?2 AND cleared_at_utc IS NULL";
constexpr std::string_view kInsertFault =
    "INSERT INTO sensor_fault_events (\n"
    "           id, sensor_id, sensor_serial, sensor_model, sensor_channel,\n"
    "           fault_code, message, stops_work, occurred_at_utc, cleared_at_utc\n"
    "         ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, NULL)";
// Without the IS NULL test, a new clear would overwrite the times of all earlier, already cleared
// rows of this sensor and code.
constexpr std::string_view kClearFault =
    "UPDATE sensor_fault_events SET cleared_at_utc = ?3\n"
    "         WHERE sensor_id = ?1 AND fault_code = ?2 AND cleared_at_utc IS NULL";

// Only cleared_at_utc is read as optional, because NULL there marks an open fault; a failed read
// of any column gives up the whole row.
db::Result<SensorFaultEvent> read_row(const db::Statement& row) {
  SensorFaultEvent event;
  ASSIGN_OR_RETURN(event.id, row.column_text(0));
  ASSIGN_OR_RETURN(event.sensor_id, row.column_text(1));
  ASSIGN_OR_RETURN(event.sensor_serial, row.column_text(2));
  ASSIGN_OR_RETURN(event.sensor_model, row.column_text(3));
  ASSIGN_OR_RETURN(event.sensor_channel, row.column_int64(4));
  ASSIGN_OR_RETURN(event.fault_code, row.column_text(5));
  ASSIGN_OR_RETURN(event.message, row.column_text(6));
  ASSIGN_OR_RETURN(const std::int64_t stops_work, row.column_int64(7));
  event.stops_work = stops_work != 0;
  ASSIGN_OR_RETURN(event.occurred_at_utc, row.column_text(8));
  ASSIGN_OR_RETURN(event.cleared_at_utc, row.column_optional_text(9));
  return event;
}

}  // namespace

db::Result<std::vector<SensorFaultEvent>> list_sensor_fault_events(db::Connection& connection,
                                                                   const SensorFaultEventQuery& query) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kListSql));
  // Bound as the integers 1 and 0, which `(cleared_at_utc IS NULL)` gives.
  std::optional<std::int64_t> active_only;
  // An unset filter stays empty, which is the case the `?1 IS NULL` test in the query lets
  // through.
  if (query.active_only) active_only = *query.active_only ? 1 : 0;
  RETURN_IF_ERROR(statement.bind(1, active_only));
  RETURN_IF_ERROR(statement.bind(2, query.sensor_id));
  // SQLite takes a negative LIMIT as no limit at all, so the lower bound matters too: -1 becomes
  // 1, and 900 becomes 500.
  RETURN_IF_ERROR(statement.bind(3, std::clamp<std::int64_t>(query.limit, 1, kSensorFaultEventsMaxLimit)));
  RETURN_IF_ERROR(statement.bind(4, std::max<std::int64_t>(query.offset, 0)));
  std::vector<SensorFaultEvent> events;
  while (true) {
    ASSIGN_OR_RETURN(const bool has_row, statement.step());
    if (!has_row) break;
    ASSIGN_OR_RETURN(auto event, read_row(statement));
    events.push_back(std::move(event));
  }
  return events;
}

// The check and the insert are separate statements, so the caller's lock must cover both;
// otherwise two callers could each find no open row and each insert one.
db::Result<void> open_sensor_fault(db::Connection& connection, const OpenedSensorFault& fault) {
  {
    ASSIGN_OR_RETURN(auto select, connection.prepare_cached(kSelectOpenFault));
    RETURN_IF_ERROR(select.bind(1, fault.sensor_id));
    RETURN_IF_ERROR(select.bind(2, fault.fault_code));
    ASSIGN_OR_RETURN(const bool open, select.step());
    if (open) return {};  // the fault's first row stays the open one
  }
  // The random source's failure is the program's own text, with SQLite's generic code.
  ASSIGN_OR_RETURN(const std::string id, core::new_uuid_v4(), [](std::string text) {
    return std::unexpected(db::Error{kSqliteError, std::move(text)});
  });
  ASSIGN_OR_RETURN(auto insert, connection.prepare_cached(kInsertFault));
  RETURN_IF_ERROR(insert.bind(1, id));
  RETURN_IF_ERROR(insert.bind(2, fault.sensor_id));
  RETURN_IF_ERROR(insert.bind(3, fault.sensor_serial));
  RETURN_IF_ERROR(insert.bind(4, fault.sensor_model));
  RETURN_IF_ERROR(insert.bind(5, fault.sensor_channel));
  RETURN_IF_ERROR(insert.bind(6, fault.fault_code));
  RETURN_IF_ERROR(insert.bind(7, fault.message));
  // Stored as 1 or 0, which read_row turns back into a bool by comparing with 0.
  RETURN_IF_ERROR(insert.bind(8, std::int64_t{fault.stops_work ? 1 : 0}));
  RETURN_IF_ERROR(insert.bind(9, fault.occurred_at_utc));
  return insert.run();
}

db::Result<void> clear_sensor_fault(db::Connection& connection, std::string_view sensor_id, std::string_view fault_code,
                                    std::string_view cleared_at_utc) {
  ASSIGN_OR_RETURN(auto update, connection.prepare_cached(kClearFault));
  RETURN_IF_ERROR(update.bind(1, sensor_id));
  RETURN_IF_ERROR(update.bind(2, fault_code));
  RETURN_IF_ERROR(update.bind(3, cleared_at_utc));
  return update.run();
}

}  // namespace kestrane::sensors
