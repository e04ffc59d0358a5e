#pragma once

// The SQL texts of the start-up migration. They are data, not logic: the runner (migration.cpp) decides when
// each runs. Every time a statement writes is strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), the stored time form.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace kestrane::db::schema_sql {

// CREATE TABLE IF NOT EXISTS for the fifty-seven base tables, plus the active-fault partial index.
extern const std::string_view kDefinitions;

// The index and seed script, in three pieces executed back to back. The default batch combination sits between
// them because its insert depends on whether the file already numbers combinations with parameter-set ids.
// Head: the indexes, the outbox index replacement, the default sensor capacity repair and the seeded rows up to
// and including the default batch group.
extern const std::string_view kIndexAndSeedHead;
// The default batch combination for a file whose combinations have no parameter-set id yet.
extern const std::string_view kSeedDefaultCombination;
// The default batch combination for a file that numbers combinations: it takes the lowest free parameter-set id
// and is skipped when all 999 are taken (an insert without an id would be refused by the guard trigger and would
// stop every later start).
extern const std::string_view kSeedDefaultCombinationWithPsetId;
// Tail: the remaining seeded rows, the every-start repairs and the markers of versions 1 to 10.
extern const std::string_view kIndexAndSeedTail;

// The old tool inspection profile triggers, dropped at every start.
extern const std::string_view kDropLegacyInspectionTriggers;

// Version steps.
extern const std::string_view kVersion21;
extern const std::string_view kVersion23;
extern const std::string_view kVersion26;
extern const std::string_view kVersion27;
// The version 29 pieces: the revision table and its row, then each trigger statement on its own, then the two
// conditional update triggers together with the version row.
extern const std::string_view kVersion29Table;
// One unconditional revision trigger of version 29: `table` and its event "INSERT", "UPDATE" or "DELETE".
struct PlcRevisionTrigger {
  std::string_view table;
  std::string_view event;
};
extern const PlcRevisionTrigger kVersion29Triggers[];
// The CREATE TRIGGER statement of one revision trigger, named plc_revision_<table>_<event>.
std::string plc_revision_trigger_sql(const PlcRevisionTrigger& trigger);
extern const std::size_t kVersion29TriggerCount;
extern const std::string_view kVersion29Tail;
extern const std::string_view kVersion30;
extern const std::string_view kVersion31;
extern const std::string_view kVersion32;
extern const std::string_view kVersion33;
extern const std::string_view kVersion35;
extern const std::string_view kVersion36;
extern const std::string_view kVersion38;
extern const std::string_view kVersion39;
extern const std::string_view kVersion40;
extern const std::string_view kVersion41;
// The version 43 indexes of the sync outbox's delivery: its due rows by state and kind, and each entity's line.
extern const std::string_view kVersion43;
// The version 42 indexes: each record table's live rows (deleted_at_utc IS NULL) in the pages' time order, and its
// deleted rows.
struct LiveRowIndex {
  std::string_view name;
  std::string_view table;
  std::string_view first_column;
  std::string_view second_column;  // empty: one column
  bool live_rows;                  // over the live rows; else over the deleted ones
};
extern const LiveRowIndex kVersion42Indexes[];
extern const std::size_t kVersion42IndexCount;
// The CREATE INDEX IF NOT EXISTS statement of one of them, partial over its rows.
std::string live_row_index_sql(const LiveRowIndex& index);

}  // namespace kestrane::db::schema_sql
