/*
 * Reads the revision from the row with id 1 and passes it on as a plain result, as a command
 * outcome, or into the controller state and its v1 registers.
 */
#include "plc/settings_revision.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "base/expected_macros.h"
#include "db/indicator_settings.h"

namespace kestrane::plc {

namespace {

constexpr int kRevisionSqliteRange = 25;  // SQLITE_RANGE
constexpr int kRevisionSqliteDone = 101;  // SQLITE_DONE

}  // namespace

db::Result<std::uint32_t> read_plc_settings_revision(db::Connection& connection) {
  // Read about ten times a second by the worker's refresh: one prepared statement for the whole run.
  ASSIGN_OR_RETURN(db::Statement statement,
                   connection.prepare_cached("SELECT revision FROM plc_settings_revision WHERE id = 1"));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::unexpected(db::Error{kRevisionSqliteDone, std::string(db::kNoRowsText)});
  ASSIGN_OR_RETURN(const std::int64_t revision, statement.column_int64(0));
  // Checked while still 64 bits wide, since the cast below would wrap silently: 4294967296 would
  // become 0 and -1 would become 4294967295.
  if (revision < 0 || revision > std::int64_t{UINT32_MAX}) {
    return std::unexpected(
        db::Error{kRevisionSqliteRange,
                  fmt::format("column 0 (revision) holds {}, outside the range 0 to 4294967295", revision)});
  }
  return static_cast<std::uint32_t>(revision);
}

void store_plc_settings_revision(PlcState& state, std::uint32_t revision) {
  // Must compare before the assignment below, or no change would ever be seen; storing 7 over 7
  // leaves `data_sequence` alone but still rewrites the registers.
  if (state.settings_revision != revision) ++state.data_sequence;
  state.settings_revision = revision;
  show_plc_settings_revision(state.v1_command, revision);
}

PlcCommandOutcome revision_outcome(db::Connection& connection) {
  auto revision = read_plc_settings_revision(connection);
  // The SQLite code and message are dropped here; the caller learns only the kind.
  if (!revision) return std::unexpected(PlcCommandError::Database);
  return *revision;
}

PlcCommandOutcome read_revision_outcome(base::NamedLock<db::Connection>& database) {
  // The guard lives until the function returns, so the read runs under the lock.
  auto connection = database.take();
  if (!connection) return std::unexpected(PlcCommandError::Database);
  return revision_outcome(**connection);
}

}  // namespace kestrane::plc
