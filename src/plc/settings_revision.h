#pragma once

// The PLC settings revision: the counter the database's triggers raise at every change of a setting a PLC works
// with, which command 1 of either block must name and both blocks show in their reply registers.

#include <cstdint>

#include "base/named_lock.h"
#include "db/connection.h"
#include "plc/command_block.h"
#include "plc/controller_state.h"

namespace kestrane::plc {

// The stored revision, on a connection the caller holds under "SQLite connection". No row, a value that is not an
// integer or lies outside 0 to 4294967295 is an error, as is any failure of the database.
db::Result<std::uint32_t> read_plc_settings_revision(db::Connection& connection);

// Success with the revision stored now, read on a connection the caller holds; a failed read is `Database`.
PlcCommandOutcome revision_outcome(db::Connection& connection);

// Stores `revision` as the state's `settings_revision` (whose lock the caller holds), raising `data_sequence` when it
// differs from the one kept, and shows it in the v1 block's `Reply.Revision`.
void store_plc_settings_revision(PlcState& state, std::uint32_t revision);

// The outcome of a command that changes no setting itself: success with the stored revision. Takes "SQLite
// connection", so the caller must not hold it; a poisoned lock or a failed read is `Database`. Writes no register.
PlcCommandOutcome read_revision_outcome(base::NamedLock<db::Connection>& database);

}  // namespace kestrane::plc
