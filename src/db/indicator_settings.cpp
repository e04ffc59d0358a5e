/*
 * Reads and rewrites the one indicator settings row. The store runs its UPDATE and then hands over
 * to the query on the same connection, so the caller gets what the table now holds rather than an
 * echo of its argument. Update and read-back are two separate statements, so the caller's lock has
 * to span the whole call.
 */
#include "db/indicator_settings.h"

#include <sqlite3.h>

#include "base/expected_macros.h"

namespace kestrane::db {

Result<IndicatorSettings> query_indicator_settings(Connection& connection) {
  ASSIGN_OR_RETURN(Statement statement,
                   connection.prepare("SELECT id, port_name, baud_rate, data_bits, parity, stop_bits, device_id, "
                                      "created_at_utc, updated_at_utc FROM indicator_settings WHERE id = ?1"));
  RETURN_IF_ERROR(statement.bind(1, kIndicatorSettingsId));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  // step() reports a missing row as plain false, so the error is made here.
  if (!found) return std::unexpected(Error{SQLITE_DONE, std::string(kNoRowsText)});
  IndicatorSettings settings;
  ASSIGN_OR_RETURN(settings.id, statement.column_text(0));
  ASSIGN_OR_RETURN(settings.port_name, statement.column_text(1));
  // The typed read refuses a baud rate held as text, and no half-filled settings leave the
  // function.
  ASSIGN_OR_RETURN(settings.baud_rate, statement.column_int64(2));
  ASSIGN_OR_RETURN(settings.data_bits, statement.column_int64(3));
  ASSIGN_OR_RETURN(settings.parity, statement.column_text(4));
  ASSIGN_OR_RETURN(settings.stop_bits, statement.column_int64(5));
  ASSIGN_OR_RETURN(settings.device_id, statement.column_int64(6));
  ASSIGN_OR_RETURN(settings.created_at_utc, statement.column_text(7));
  ASSIGN_OR_RETURN(settings.updated_at_utc, statement.column_text(8));
  return settings;
}

Result<IndicatorSettings> store_indicator_port(Connection& connection, std::string_view port_name) {
  // Outside a transaction the UPDATE commits by itself and stays even when the read-back fails.
  ASSIGN_OR_RETURN(Statement update,
                   connection.prepare("UPDATE indicator_settings SET port_name = ?2, baud_rate = 9600, data_bits = 8, "
                                      "parity = 'Even', stop_bits = 1, device_id = 1, "
                                      "updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1"));
  RETURN_IF_ERROR(update.bind(1, kIndicatorSettingsId));
  RETURN_IF_ERROR(update.bind(2, port_name));
  RETURN_IF_ERROR(update.run());
  return query_indicator_settings(connection);
}

}  // namespace kestrane::db
