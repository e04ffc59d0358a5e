// The tool inspection detail rows, the sync entries of details and results (the result upsert with its states and
// its older entry type) and their read-backs, on a migrated database file, inside a transaction the test holds
// like the inspection capture does.

#include <gtest/gtest.h>

#include "batch_inspection_support.h"

namespace kestrane::record_store::testing {
namespace {

// Each test writes through the record functions, then checks the tables with plain SQL. The two
// enqueue functions take only an id and build the payload from the stored row, so a test can
// change a row with SQL between two calls and see the change in the queue. The helpers here read
// through the fixture's own connection, so they also see rows of a transaction that is still open.
class InspectionRecords : public StoreFile {
 protected:
  // Returns the integer a query yields, whatever it selects; the upsert test also reads a
  // claim_generation with it.
  std::int64_t count(const std::string& sql) { return int_of(db(), sql); }

  // The one upsert entry of result-1 for `kind`, as "id|entity_type|sync_state|attempt_count|claim_generation|
  // last_error|next_retry_at_utc|lease_expires_at_utc|status".
  std::string entry(const std::string& kind = "mysql") {
    // In SQLite, joining NULL with || makes the whole text NULL, so the three columns that may be
    // empty go through ifnull and show as '-'. The default kind is mysql because a result queued
    // without any add_target call gets its single entry for that kind.
    return text_of(db(),
                   "SELECT id || '|' || entity_type || '|' || sync_state || '|' || attempt_count || '|' || "
                   "claim_generation || '|' || ifnull(last_error, '-') || '|' || ifnull(next_retry_at_utc, '-') || "
                   "'|' || ifnull(lease_expires_at_utc, '-') || '|' || status FROM sync_outbox WHERE entity_id = "
                   "'result-1' AND operation = 'upsert' AND target_kind = '" +
                       kind + "'");
  }
};

// The second argument of add_result is pasted in as an SQL literal for the stored display unit,
// hence NULL bare here and quoted units elsewhere.
TEST_F(InspectionRecords, DetailRowLogRowAndSequenceRowAreWritten) {
  add_result("result-1", "NULL");
  auto id = insert_tool_inspection_detail(db(), full_detail("result-1"));
  ASSERT_TRUE(id) << id.error().message;
  const std::string where = " FROM tool_inspection_details WHERE id = '" + *id + "'";
  // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(id->size(), 36U);
  EXPECT_EQ(text_of(db(), "SELECT torque_unit" + where), "Nm");
  // The result row has a NULL display unit, so this value comes with the detail and is not looked
  // up in the result.
  EXPECT_EQ(text_of(db(), "SELECT display_torque_unit" + where), "Lbf-ft");
  // The record's sensor_model and sensor_serial live in columns named model and serial; the
  // payload uses the longer names again.
  EXPECT_EQ(text_of(db(), "SELECT model || '/' || serial" + where), "RVN-K400/0A1B2C3D");
  EXPECT_EQ(int_of(db(), "SELECT schema_version" + where), 3);
  // The cpk of this detail is infinity, which SQLite keeps as a REAL, so the column is not NULL
  // even though the payload later shows null for it.
  EXPECT_EQ(text_of(db(), "SELECT typeof(deleted_at_utc) || typeof(pulse) || typeof(cpk)" + where), "nullnullreal");
  // An SQLite comparison yields 1 when true, so this holds only if both times are present and
  // equal.
  EXPECT_EQ(int_of(db(), "SELECT created_at_utc = updated_at_utc" + where), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM system_logs WHERE entity_id = '" + *id +
                  "' AND level = 'info' AND message = 'Created Tool Inspection detail'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM plc_capability_detail_sequences WHERE detail_id = '" + *id + "'"), 1);
  // The detail write queues nothing by itself.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
}

// The insert and its log row stand or fall together: when the detail is refused, no log row may
// claim that it was created.
TEST_F(InspectionRecords, AFailingDetailInsertWritesNoLogRow) {
  auto detail = full_detail("result-1");
  // A BEFORE INSERT trigger stops the statement itself, so the failure comes from the database and
  // not from a check on the record.
  exec(
      "CREATE TRIGGER refuse_detail BEFORE INSERT ON tool_inspection_details "
      "BEGIN SELECT RAISE(ABORT, 'detail refused'); END");
  auto id = insert_tool_inspection_detail(db(), detail);
  ASSERT_FALSE(id);
  // The error carries the text given to RAISE unchanged, without a prefix.
  EXPECT_EQ(id.error().message, "detail refused");
  // There is no id to search by after a failure, so the log row is looked for by its message.
  EXPECT_EQ(count("SELECT COUNT(*) FROM system_logs WHERE message = 'Created Tool Inspection detail'"), 0);
}

// The insert and both enqueue calls must join the transaction the caller holds. If one of them
// committed on its own, its rows would outlive the rollback and the counts below would differ.
TEST_F(InspectionRecords, ARolledBackCaptureLeavesNoDetailLogSequenceOrEntry) {
  add_result("result-1", "'Lbf-ft'");
  // Taken as a starting value, so the checks do not depend on the sequence table being empty at
  // first.
  const std::int64_t sequences_before = count("SELECT COUNT(*) FROM plc_capability_detail_sequences");

  auto transaction = db().begin();
  ASSERT_TRUE(transaction);
  auto id = insert_tool_inspection_detail(db(), full_detail("result-1"));
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(enqueue_tool_inspection_detail_sync(db(), *id, "Lbf-ft"));
  ASSERT_TRUE(enqueue_tool_inspection_result_sync(db(), "result-1"));
  // Inside the transaction every row is there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_inspection_details"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM plc_capability_detail_sequences"), sequences_before + 1);
  // One create entry for the detail and one upsert entry for the result, each for a single target
  // kind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 2);
  ASSERT_TRUE(transaction->rollback());

  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_inspection_details"), 0);
  // The id is still held in memory after the rollback, so it can be used to look for leftovers.
  EXPECT_EQ(count("SELECT COUNT(*) FROM system_logs WHERE entity_id = '" + *id + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM plc_capability_detail_sequences"), sequences_before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
  // Checked from another process too: nothing of the capture reached the file.
  EXPECT_EQ(db::testing::run_command("sqlite3 " + db::testing::shell_quote(dir_.file().string()) +
                                     " \"SELECT COUNT(*) FROM tool_inspection_details; SELECT COUNT(*) FROM "
                                     "plc_capability_detail_sequences WHERE detail_id = '" +
                                     *id + "';\""),
            "0\n0\n");
}

// Two targets of different kinds give two entries for one detail. No result row is added here: the
// detail insert and its enqueue succeed without one.
TEST_F(InspectionRecords, DetailEntriesCarryTheDetailPayloadForEveryKind) {
  add_target("t1", "mysql", 1);
  add_target("t2", "mssql", 1);
  auto id = insert_tool_inspection_detail(db(), full_detail("result-1"));
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(enqueue_tool_inspection_detail_sync(db(), *id, "Kgf-cm"));

  // Counting distinct ids shows that each kind has an entry with its own id. Details are queued
  // with the operation 'create', while results use 'upsert'.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT id) FROM sync_outbox WHERE entity_type = 'tool_inspection_detail' AND "
                  "entity_id = '" +
                  *id +
                  "' AND operation = 'create' AND status = 'pending' AND sync_state = 'pending' AND "
                  "source_node_id = 'local-node' AND claim_generation = 0"),
            2);
  // The payload does not depend on the target kind; both entries carry the same text.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT payload_json) FROM sync_outbox"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM system_logs WHERE entity_id = '" + *id + "'"), 1);  // the insert's only

  // The creation time comes from the insert and cannot be known beforehand, so it is read back and
  // put into the golden text.
  const std::string created = text_of(db(), "SELECT created_at_utc FROM tool_inspection_details");
  // Members are in alphabetical order without spaces between them. The infinite cpk becomes null
  // because JSON has no infinity, and cmk keeps the form 0.00001 instead of an exponent. The
  // display unit is the one passed to the enqueue call, Kgf-cm, and not the stored Lbf-ft.
  const std::string golden =
      R"({"actual_torque":11.75,"angle_factor":null,"captured_at":"2026-01-02T03:04:05.678Z","cm":null,)"
      R"("cmk":0.00001,"combination_name":null,"combination_no":"C-1","condition":"+ -","cp":1.5,)"
      R"("cpk":null,"created_at_utc":"{created}","deleted_at_utc":null,)"
      R"("display_torque_unit":"{display}","head_group_no":null,"id":"{id}","maximum_torque_time":0.25,)"
      R"("operator_id":"user-1","operator_name":"王小明","precision_percent":10.0,"profile_id":"profile-1",)"
      R"("pulse":null,"qc_status":"OK","reference_angle":null,"reference_torque":12.0,)"
      R"("result_id":"result-1","schema_version":3,"sensor_ability_nm":100.0,"sensor_channel":5,)"
      R"("sensor_model":"RVN-K400","sensor_serial":"0A1B2C3D","sensor_tool_type":2,)"
      R"("source_mode":"static","swing_angle":null,"swing_torque":null,"target_torque":12.0,)"
      R"("tool_type":"Wrench","torque_factor":1.0,"torque_unit":"Nm","torque_wrench_no":"TW-9",)"
      R"("updated_at_utc":"{created}"})";
  // The created placeholder stands in two members, created_at_utc and updated_at_utc, and both
  // take the same time.
  const std::string expected = fill(fill(fill(golden, "id", *id), "created", created), "display", "Kgf-cm");
  // LIMIT 1 without an order is enough, since the two payloads were just found to be equal.
  const std::string payload = text_of(db(), "SELECT payload_json FROM sync_outbox LIMIT 1");
  EXPECT_EQ(payload, expected);
  expect_jq_parses(dir_, payload);

  // An empty display unit is still a string; a second detail gets entries of its own.
  auto second = insert_tool_inspection_detail(db(), full_detail("result-1"));
  ASSERT_TRUE(second);
  ASSERT_TRUE(enqueue_tool_inspection_detail_sync(db(), *second, ""));
  // Searches the raw payload for the member with an empty string, which a null would not match;
  // both kinds must have it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE entity_id = '" + *second +
                  "' AND instr(payload_json, '\"display_torque_unit\":\"\",') > 0"),
            2);

  // The payload is built from the stored row, so an unknown id fails with the query's own error.
  auto missing = enqueue_tool_inspection_detail_sync(db(), "no-such-detail", "Nm");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Query returned no rows");
}

// Unlike the detail call, the result call takes no display unit: it uses the one in the row, and a
// NULL there stays null. The unit "Nm" is set by the payload, because the row itself holds Kgf-cm,
// as the read-back test shows.
TEST_F(InspectionRecords, ResultPayloadTakesTheStoredDisplayUnitAndNm) {
  add_result("result-1", "NULL");
  ASSERT_TRUE(enqueue_tool_inspection_result_sync(db(), "result-1"));
  // Both times are fixed values of the added row, so this text needs no placeholders.
  const std::string golden =
      R"({"average30":null,"average5":10.0,"cmk30":null,"cmk5":2.0,"cpk30":null,"cpk5":1.5,)"
      R"("created_at_utc":"2026-01-02T03:04:05.006Z","display_torque_unit":null,"id":"result-1",)"
      R"("inspection_mode":"daily","lower_specification30":8.5,"lower_specification5":9.0,)"
      R"("operator_id":"user-1","operator_name":"王小明","profile_id":"profile-1","sample_count":5,)"
      R"("schema_version":3,"sensor_ability_nm":100.0,"sensor_channel":5,"sensor_model":"RVN-K400",)"
      R"("sensor_serial":"0A1B2C3D","sensor_tool_type":2,"sigma30":null,"sigma5":0.00001,)"
      R"("tool_code":"TOOL-7","torque_unit":"Nm","updated_at_utc":"2026-01-02T03:04:05.007Z",)"
      R"("upper_specification30":11.5,"upper_specification5":11.0,"workstation":"WS-1"})";
  const std::string payload = text_of(db(), "SELECT payload_json FROM sync_outbox");
  EXPECT_EQ(payload, golden);
  expect_jq_parses(dir_, payload);
  // Queueing a result writes no log row for it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM system_logs WHERE entity_id = 'result-1'"), 0);

  add_result("result-2", "'Kgf-cm'");
  ASSERT_TRUE(enqueue_tool_inspection_result_sync(db(), "result-2"));
  // Two results are queued by now, so the entry is picked by its entity_id.
  EXPECT_EQ(text_of(db(),
                    "SELECT json_extract(payload_json, '$.display_torque_unit') || '/' || "
                    "json_extract(payload_json, '$.torque_unit') FROM sync_outbox WHERE entity_id = 'result-2'"),
            "Kgf-cm/Nm");

  auto missing = enqueue_tool_inspection_result_sync(db(), "no-such-result");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Query returned no rows");
}

// A second enqueue reuses the existing entry instead of adding one. The id survives only while the
// entry is pending and was never attempted; in the other states it is replaced. The claim
// generation goes up by one in every case.
TEST_F(InspectionRecords, ResultUpsertByTheStateOfTheEntry) {
  struct Case {
    const char* name;
    const char* state;  // SET clause applied to the entry after the first call
    bool keeps_id;
  };
  // The second case is still 'pending' but has two attempts behind it, so sync_state alone does
  // not decide whether the id is kept.
  const Case cases[] = {
      {"pending, never attempted", "sync_state = 'pending'", true},
      {"pending after a failed attempt",
       "sync_state = 'pending', attempt_count = 2, last_error = 'timeout', next_retry_at_utc = '2026-05-01'", false},
      {"claimed by a sync run",
       "sync_state = 'in_progress', status = 'in_progress', claim_generation = 4, "
       "lease_expires_at_utc = '2026-05-01'",
       false},
      {"delivered", "sync_state = 'synced', status = 'synced'", false},
      {"in attention", "sync_state = 'attention', attempt_count = 1, last_error = 'refused'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tables are emptied so that each case begins with a first enqueue and the count of 1
    // below refers to this case alone.
    exec("DELETE FROM sync_outbox; DELETE FROM tool_inspection_results");
    add_result("result-1", "NULL");
    ASSERT_TRUE(enqueue_tool_inspection_result_sync(db(), "result-1"));
    const std::string first_id = text_of(db(), "SELECT id FROM sync_outbox");
    const std::string created = text_of(db(), "SELECT created_at_utc FROM sync_outbox");
    // A new entry starts with generation 0, no attempts, and no error, retry time or lease.
    EXPECT_EQ(entry(), first_id + "|tool_inspection_result|pending|0|0|-|-|-|pending");
    EXPECT_EQ(text_of(db(), "SELECT updated_at_utc FROM sync_outbox"), created);

    // The created time is moved to a fixed past value, so the checks below can tell whether the
    // second call kept it or wrote a new one.
    exec(std::string("UPDATE sync_outbox SET ") + c.state + ", created_at_utc = '2026-01-01T00:00:00.000Z'");
    // Read after the state is applied: 4 for the claimed case, so 5 is expected later, and 0 for
    // the others, so 1.
    const std::int64_t generation = count("SELECT claim_generation FROM sync_outbox");
    // Changes two payload values, cpk5 from 1.5 to 0.5 and average30 from NULL to 10.25, to show
    // that the refresh reads the row again.
    exec("UPDATE tool_inspection_results SET cpk5 = 0.5, average30 = 10.25 WHERE id = 'result-1'");
    ASSERT_TRUE(enqueue_tool_inspection_result_sync(db(), "result-1"));

    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 1);
    const std::string id = text_of(db(), "SELECT id FROM sync_outbox");
    if (c.keeps_id) {
      EXPECT_EQ(id, first_id);
    } else {
      EXPECT_NE(id, first_id);
      EXPECT_EQ(id.size(), 36U);
    }
    // Whatever state the entry was in, it is back to pending with no attempts, error, retry time
    // or lease. The claimed case ends as pending|0|5|-|-|-|pending.
    EXPECT_EQ(entry(), id + "|tool_inspection_result|pending|0|" + std::to_string(generation + 1) + "|-|-|-|pending");
    EXPECT_EQ(text_of(db(),
                      "SELECT json_extract(payload_json, '$.cpk5') || '/' || "
                      "json_extract(payload_json, '$.average30') FROM sync_outbox"),
              "0.5/10.25");
    // The created time and the source node stay; the refresh time is the statement's.
    EXPECT_EQ(text_of(db(), "SELECT created_at_utc || '/' || source_node_id FROM sync_outbox"),
              "2026-01-01T00:00:00.000Z/local-node");
    // The times have a fixed width with the largest unit first, so comparing them as text orders
    // them by time.
    EXPECT_GT(text_of(db(), "SELECT updated_at_utc FROM sync_outbox"), "2026-01-01T00:00:00.000Z");
  }
}

// One call meets an existing entry of the older type for mysql and none for mssql. It refreshes
// the first in place and creates the second with the current type, so an entry is not matched by
// the new type name alone.
TEST_F(InspectionRecords, AnEntryOfTheOlderTypeIsRefreshedAndKeepsItsType) {
  add_target("t1", "mysql", 1);
  add_target("t2", "mssql", 1);
  add_result("result-1", "NULL");
  exec(
      "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
      "target_kind, sync_state, attempt_count, claim_generation, created_at_utc) VALUES ('legacy-entry', "
      "'daily_inspection_result', 'result-1', 'upsert', '{}', 'pending', 'local-node', 'mysql', 'pending', 0, 3, "
      "'2025-01-01T00:00:00.000Z')");
  ASSERT_TRUE(enqueue_tool_inspection_result_sync(db(), "result-1"));

  // Pending with no attempts, so the id is kept, and the generation goes from 3 to 4.
  EXPECT_EQ(entry("mysql"), "legacy-entry|daily_inspection_result|pending|0|4|-|-|-|pending");
  EXPECT_EQ(text_of(db(),
                    "SELECT entity_type || '/' || claim_generation FROM sync_outbox WHERE target_kind = "
                    "'mssql'"),
            "tool_inspection_result/0");
  // A second mysql entry beside the older one would make this 3.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 2);
  // The older entry's '{}' has been replaced by the same payload the new entry got.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT payload_json) FROM sync_outbox"), 1);
}

// The loaders check the type of each stored value and report the first column that does not fit,
// by position and name.
TEST_F(InspectionRecords, ReadBacksTakeTheStoredValuesAndRefuseTheFirstUnsuitableColumn) {
  add_result("result-1", "NULL");
  auto id = insert_tool_inspection_detail(db(), full_detail("result-1"));
  ASSERT_TRUE(id) << id.error().message;
  // The cases below need columns that keep a value as written. With INTEGER affinity SQLite would
  // turn 5.0 into 5, and with TEXT affinity 400 into '400', and the expected errors would not
  // appear. The rows are inserted before this and are still there afterwards.
  loosen("tool_inspection_details");
  loosen("tool_inspection_results");

  exec(
      "UPDATE tool_inspection_details SET display_torque_unit = 'Kgf-cm', actual_torque = 12, "
      "deleted_at_utc = '2026-02-03T04:05:06.007Z'");
  auto detail = load_tool_inspection_detail(db(), *id);
  ASSERT_TRUE(detail) << detail.error().message;
  EXPECT_EQ(detail->torque_unit, "Nm");
  // The column was just set to Kgf-cm, yet the record comes back without a display unit: the
  // detail loader does not pass the stored one on.
  EXPECT_FALSE(detail->display_torque_unit);
  EXPECT_EQ(detail->actual_torque, 12.0);
  EXPECT_EQ(detail->sensor_model, "RVN-K400");
  EXPECT_EQ(detail->sensor_serial, "0A1B2C3D");
  EXPECT_EQ(detail->deleted_at_utc, "2026-02-03T04:05:06.007Z");
  // Infinity survives the way through the database, unlike in the payload, where it is null.
  EXPECT_EQ(detail->cpk, std::numeric_limits<double>::infinity());

  auto result = load_tool_inspection_result(db(), "result-1");
  ASSERT_TRUE(result) << result.error().message;
  // This is the unit as stored; only the sync payload replaces it with Nm.
  EXPECT_EQ(result->torque_unit, "Kgf-cm");
  EXPECT_FALSE(result->display_torque_unit);
  EXPECT_EQ(result->sample_count, 5);
  EXPECT_FALSE(result->cpk_sample_window);  // the row holds 30: a column of the table, not of the record
  EXPECT_EQ(result->sigma5, 0.00001);
  EXPECT_FALSE(result->average30);

  struct Case {
    const char* name;
    const char* update;
    // Chooses both the table to update and the loader to call.
    bool of_detail;
    const char* error;
  };
  // Byte offsets count from 0: in X'41FF' the 41 is a valid 'A' and FF at offset 1 is not. EDA080
  // would encode the surrogate U+D800, which UTF-8 forbids, so it fails at offset 0. With two bad
  // columns pulse is reported although operator_id comes first in the SET clause, because the
  // column position counts.
  const Case cases[] = {
      {"detail: REAL pulse", "pulse = 7.5", true, "column 6 (pulse) holds REAL, expected INTEGER"},
      {"detail: NULL precision", "precision_percent = NULL", true,
       "column 19 (precision_percent) holds NULL, expected REAL"},
      {"detail: INTEGER model", "model = 400", true, "column 9 (model) holds INTEGER, expected TEXT"},
      {"detail: invalid UTF-8", "serial = CAST(X'41FF' AS TEXT)", true,
       "column 11 (serial) holds TEXT that is not valid UTF-8 (invalid byte at offset 1)"},
      {"detail: two bad columns", "operator_id = NULL, pulse = 7.5", true,
       "column 6 (pulse) holds REAL, expected INTEGER"},
      {"result: NULL tool code", "tool_code = NULL", false, "column 3 (tool_code) holds NULL, expected TEXT"},
      {"result: REAL sample count", "sample_count = 5.0", false,
       "column 12 (sample_count) holds REAL, expected INTEGER"},
      {"result: TEXT sigma", "sigma30 = '0.1'", false, "column 22 (sigma30) holds TEXT, expected REAL"},
      {"result: surrogate in UTF-8", "operator_name = CAST(X'EDA080' AS TEXT)", false,
       "column 26 (operator_name) holds TEXT that is not valid UTF-8 (invalid byte at offset 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = c.of_detail ? "tool_inspection_details" : "tool_inspection_results";
    // The savepoint confines the bad value to one case, so each case starts from the good row and
    // has only its own faults.
    exec("SAVEPOINT fixture; UPDATE " + table + " SET " + c.update);
    const std::string error = c.of_detail ? error_text(load_tool_inspection_detail(db(), *id))
                                          : error_text(load_tool_inspection_result(db(), "result-1"));
    // ROLLBACK TO undoes the update but leaves the savepoint open; RELEASE then closes it, so that
    // the savepoints of later cases do not nest.
    exec("ROLLBACK TO fixture; RELEASE fixture");
    EXPECT_EQ(error, c.error);
  }

  EXPECT_EQ(error_text(load_tool_inspection_detail(db(), "nope")), "Query returned no rows");
  EXPECT_EQ(error_text(load_tool_inspection_result(db(), "nope")), "Query returned no rows");
}

}  // namespace
}  // namespace kestrane::record_store::testing
