#pragma once

// Soft deletion of one stored record with its 'delete' sync events, in one transaction on the caller's connection
// (the caller holds "SQLite connection" from before the transaction to the answer).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/record_store/records.h"
#include "records/records_error.h"

namespace kestrane::records {

// A kind that can be deleted: its record table, its sync entity type and the record's JSON form as read back by
// id (deleted or not).
struct DeletionKind {
  std::string_view table;
  std::string_view entity_type;
  std::expected<record_store::JsonObject, RecordsError> (*json_form)(db::Connection&, std::string_view id);
};

// The kind's table and entity type, compared byte for byte (case-sensitive, untrimmed): the chart sample kinds plus
// "tool_inspection" and "daily_inspection" (tool inspection details); any other kind is refused as KindUnsupported
// with the kind as received.
std::expected<DeletionKind, RecordsError> resolve_record_table(std::string_view kind);

// Deletes the live record `id` (used exactly as received) of `kind` in one transaction: sets its `deleted_at_utc`
// and `updated_at_utc` to one SQLite time stamp, reads it back, builds the delete payload (its JSON form with
// "torque_unit" and "display_torque_unit" from its row, every object's keys in ascending byte order, compact),
// queues or re-queues one 'delete' outbox row per enabled sync target kind ("mysql" when none), counts the outbox
// rows still waiting for sync and commits. The count is taken inside the transaction, just before the commit, so
// a committed deletion is never answered as a failure. Any failure rolls everything back: the record stays live
// and no outbox row remains. No live record of that id: NotFound; a JSON form that is no object:
// DeletePayloadNotObject; a database failure as SQLite gave it.
//
// A tool inspection detail's deletion also recomputes the statistics of the collection it belonged to (from its
// remaining live captures) and queues that collection's sync upsert, both in the same transaction before the count.
std::expected<std::int64_t, RecordsError> delete_measurement_record(db::Connection& connection,
                                                                    const DeletionKind& kind, std::string_view id);

// The `result_id` of a tool inspection detail, deleted or not; no row or a value that is no text fails.
db::Result<std::string> query_tool_inspection_detail_result_id(db::Connection& connection, std::string_view id);

}  // namespace kestrane::records
