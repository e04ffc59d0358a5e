// The batch operation record write, its chart samples and its read-back, on a migrated database file, inside a
// transaction the test holds like the batch step completion does.

#include <gtest/gtest.h>

#include "batch_inspection_support.h"

namespace kestrane::record_store::testing {
namespace {

// Checks which rows a batch operation leaves in the record, outbox, log and chart sample tables,
// and how a stored record is read back. Tests that write a record first add its combination, which
// supplies pset_id and the batch number, while the sync targets decide the outbox entries. They
// then call the store functions and read the tables with plain SQL. Failures are provoked with
// triggers or loosened columns. The store functions leave undoing a partial write to the caller,
// so the tests look at what remains both with and without a surrounding transaction.
class BatchRecords : public StoreFile {};

TEST_F(BatchRecords, WritesTheRowItsEntriesAndItsLogInsideTheCallersTransaction) {
  // 777 and the serial are not part of the record passed in; they must turn up in its pset_id and
  // batch_no columns.
  add_combination("combination-1", 777, "WS-SERIAL-9");
  add_target("t1", "mysql", 1);
  add_target("t2", "mssql", 1);
  add_target("t3", "mysql", 1);   // the same kind again: still one entry
  add_target("t4", "oracle", 0);  // disabled: none

  // The test owns the transaction, so the write has to work inside one that is already open and
  // leave the commit to its caller.
  auto transaction = db().begin();
  ASSERT_TRUE(transaction);
  auto id = enqueue_batch_operation_record_sync(db(), full_batch_record());
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(transaction->commit());

  // Starts with FROM, so each check below only puts its own SELECT in front.
  const std::string where = " FROM batch_operation_records WHERE id = '" + *id + "'";
  EXPECT_EQ(id->size(), 36U);
  // The record came in as "Kgf-cm". Only the stored label becomes "Nm"; the numbers are not
  // converted, as actual_torque is 12.5 both in the input and in the payload.
  EXPECT_EQ(text_of(db(), "SELECT torque_unit" + where), "Nm");
  EXPECT_EQ(text_of(db(), "SELECT display_torque_unit" + where), "Kgf-cm");
  EXPECT_EQ(int_of(db(), "SELECT pset_id" + where), 777);
  EXPECT_EQ(text_of(db(), "SELECT batch_no" + where), "WS-SERIAL-9");
  EXPECT_EQ(int_of(db(), "SELECT schema_version" + where), 3);
  EXPECT_EQ(int_of(db(), "SELECT local_sequence" + where), 42);
  EXPECT_EQ(text_of(db(), "SELECT typeof(actual_angle)" + where), "null");  // NaN is stored as NULL
  const std::string created = text_of(db(), "SELECT created_at_utc" + where);
  // One timestamp serves both columns. Its 24 characters are the form 2026-01-02T03:04:05.678Z,
  // with milliseconds and a closing Z.
  EXPECT_EQ(created, text_of(db(), "SELECT updated_at_utc" + where));
  EXPECT_EQ(created.size(), 24U);
  EXPECT_EQ(created.back(), 'Z');

  // One entry per distinct enabled kind, each with its own id and the one payload.
  EXPECT_EQ(int_of(db(), "SELECT COUNT(*) FROM sync_outbox"), 2);
  // The count of 2 equals the total above, so no entry falls outside these conditions and the ids
  // differ.
  EXPECT_EQ(int_of(db(), "SELECT COUNT(DISTINCT id) FROM sync_outbox WHERE entity_id = '" + *id +
                             "' AND entity_type = 'batch_operation_record' AND operation = 'create' AND "
                             "status = 'pending' AND sync_state = 'pending' AND source_node_id = 'node-a' AND "
                             "attempt_count = 0 AND claim_generation = 0 AND updated_at_utc IS NULL"),
            2);
  // The inner ORDER BY makes the joined text independent of the order in which the entries were
  // inserted.
  EXPECT_EQ(text_of(db(),
                    "SELECT group_concat(target_kind, ',') FROM (SELECT target_kind FROM sync_outbox "
                    "ORDER BY target_kind)"),
            "mssql,mysql");
  EXPECT_EQ(int_of(db(), "SELECT COUNT(DISTINCT payload_json) FROM sync_outbox"), 1);

  const std::string payload = text_of(db(), "SELECT payload_json FROM sync_outbox LIMIT 1");
  // The payload is compared byte for byte: keys in alphabetical order, absent values and NaN as
  // null, whole reals with ".0", and small numbers as 0.00001 and 1e-6. {id} and {created} stand
  // for the values drawn at run time.
  const std::string golden =
      R"({"actual_angle":null,"actual_torque":12.5,"angle_condition":">","angle_precision":5.0,)"
      R"("angle_torque":0.00001,"batch_combination_id":"combination-1",)"
      R"("batch_combination_name":"Combination","batch_group_id":"group-1",)"
      R"("batch_group_name":"Group \"A\"","batch_step_id":"step-3","category":"torque_angle",)"
      R"("control_mode":"Angle","created_at_utc":"{created}","deleted_at_utc":null,)"
      R"("display_torque_unit":"Kgf-cm","id":"{id}","let_go_angle":1e-6,"let_go_torque":null,)"
      R"("local_sequence":42,"maximum_torque_time":null,"measured_at_utc":"2026-01-02T03:04:05.678Z",)"
      R"("operator_id":"user-1","operator_name":"王小明","pulse":7,"qc_status":"OK","schema_version":3,)"
      R"("sensor_ability_nm":100.0,"sensor_channel":5,"sensor_model":"RVN-K400",)"
      R"("sensor_serial":"0A1B2C3D","sensor_tool_type":2,"source_node_id":"node-a",)"
      R"("source_record_id":"record-9","source_record_kind":"torque_angle_record","step_number":3,)"
      R"("target_angle":90.0,"target_torque":12.0,"time_condition":null,"time_precision":null,)"
      R"("tool_type":null,"torque_condition":"+ -","torque_precision":10.0,"torque_unit":"Nm",)"
      R"("updated_at_utc":"{created}","work_target":"bolt-4","workstation":"WS-1"})";
  EXPECT_EQ(payload, fill(fill(golden, "id", *id), "created", created));
  // A second parser confirms that the text is valid JSON, which a comparison with a handwritten
  // string cannot show.
  expect_jq_parses(dir_, payload);

  EXPECT_EQ(int_of(db(), "SELECT COUNT(*) FROM system_logs WHERE entity_id = '" + *id +
                             "' AND level = 'info' AND message = 'Created batch_operation_record'"),
            1);
}

TEST_F(BatchRecords, WithoutTargetsAnEmptySerialAndNoDisplayUnit) {
  // An empty work serial is stored as NULL in batch_no, not as an empty string.
  add_combination("combination-1", 778, "");
  auto record = full_batch_record();
  record.display_torque_unit.reset();
  auto id = enqueue_batch_operation_record_sync(db(), record);
  ASSERT_TRUE(id) << id.error().message;

  EXPECT_EQ(text_of(db(), "SELECT batch_no FROM batch_operation_records"), "<NULL>");
  EXPECT_EQ(text_of(db(), "SELECT display_torque_unit FROM batch_operation_records"), "<NULL>");
  // With no sync target at all there is still one entry, of kind "mysql", so the record is not
  // lost to a later sync.
  EXPECT_EQ(int_of(db(), "SELECT COUNT(*) FROM sync_outbox"), 1);
  EXPECT_EQ(text_of(db(), "SELECT target_kind FROM sync_outbox"), "mysql");
  const std::string payload = text_of(db(), "SELECT payload_json FROM sync_outbox");
  // A missing unit stays in the payload as an explicit null; the key is not left out.
  EXPECT_NE(payload.find(R"("display_torque_unit":null,)"), std::string::npos) << payload;
  EXPECT_NE(payload.find(R"("torque_unit":"Nm",)"), std::string::npos) << payload;
  // These two values are stored in the row but are kept out of the payload.
  EXPECT_EQ(payload.find("pset_id"), std::string::npos) << payload;
  EXPECT_EQ(payload.find("batch_no"), std::string::npos) << payload;
  EXPECT_EQ(payload.find("chart_samples"), std::string::npos) << payload;
}

TEST_F(BatchRecords, AnUnusableCombinationFailsBeforeAnythingIsWritten) {
  add_combination("combination-1", 779, "S");
  // The guard trigger would refuse the NULL, so it is dropped first to reach a state that the
  // schema normally prevents.
  exec(
      "DROP TRIGGER batch_combinations_pset_id_update_guard; "
      "UPDATE batch_combinations SET pset_id = NULL WHERE id = 'combination-1'");
  struct Case {
    const char* combination_id;
    const char* error;
  };
  // The first case finds no combination row; the second finds one whose pset_id cannot be read as
  // an integer.
  const Case cases[] = {
      {"no-such-combination", "Query returned no rows"},
      {"combination-1", "column 0 (pset_id) holds NULL, expected INTEGER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.combination_id);
    auto record = full_batch_record();
    record.batch_combination_id = c.combination_id;
    auto id = enqueue_batch_operation_record_sync(db(), record);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message, c.error);
  }
  // Checked without any rollback, so the combination must have been looked up before the first
  // insert.
  EXPECT_EQ(int_of(db(), "SELECT COUNT(*) FROM batch_operation_records"), 0);
  EXPECT_EQ(int_of(db(), "SELECT COUNT(*) FROM sync_outbox"), 0);
  // The pattern narrows the count to this write's own messages, whatever else the log holds.
  EXPECT_EQ(int_of(db(), "SELECT COUNT(*) FROM system_logs WHERE message LIKE 'Created batch%'"), 0);
}

TEST_F(BatchRecords, AFailingSecondEntryLeavesNothingAfterTheCallersRollback) {
  add_combination("combination-1", 780, "S");
  add_target("t1", "mysql", 1);
  add_target("t2", "mssql", 1);
  // Only the mssql entry is refused, so the record and a mysql entry could already be in place
  // when the call fails.
  exec(
      "CREATE TRIGGER refuse_mssql BEFORE INSERT ON sync_outbox WHEN NEW.target_kind = 'mssql' "
      "BEGIN SELECT RAISE(ABORT, 'mssql entries refused'); END");

  auto transaction = db().begin();
  ASSERT_TRUE(transaction);
  auto id = enqueue_batch_operation_record_sync(db(), full_batch_record());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "mssql entries refused");
  // RAISE(ABORT) undoes just the failing statement and leaves the transaction open with its
  // earlier changes. The caller's rollback is what removes the rest.
  ASSERT_TRUE(transaction->rollback());

  EXPECT_EQ(int_of(db(), "SELECT COUNT(*) FROM batch_operation_records"), 0);
  EXPECT_EQ(int_of(db(), "SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_EQ(int_of(db(), "SELECT COUNT(*) FROM system_logs WHERE message LIKE 'Created batch%'"), 0);
}

TEST_F(BatchRecords, ChartSamplesKeepTheirOrderAndIndices) {
  // The indices 5, 2, 9 are deliberately unsorted, so sorting or renumbering them on the way in
  // would show.
  const std::vector<ChartSample> samples = {{5, 0.5, 1.25, 10.0}, {2, 0.25, 3.0, -4.5}, {9, 1.0, 0.0, 0.0}};
  ASSERT_TRUE(insert_batch_operation_chart_samples(db(), "record-1", samples));
  // An empty list is a success that writes no rows, as the last check confirms.
  ASSERT_TRUE(insert_batch_operation_chart_samples(db(), "record-2", {}));

  // rowid gives the order of insertion. Joining the columns as text also shows the stored type: a
  // real reads "10.0", an integer would read "10".
  EXPECT_EQ(text_of(db(),
                    "SELECT group_concat(row, ';') FROM (SELECT sample_index || ',' || time_seconds || ',' || "
                    "torque || ',' || angle AS row FROM batch_operation_chart_samples "
                    "WHERE batch_operation_record_id = 'record-1' ORDER BY rowid)"),
            "5,0.5,1.25,10.0;2,0.25,3.0,-4.5;9,1.0,0.0,0.0");
  EXPECT_EQ(int_of(db(), "SELECT COUNT(DISTINCT id) FROM batch_operation_chart_samples"), 3);
  // Each underscore in the pattern matches exactly one character, so this checks the timestamp's
  // shape and not its value.
  EXPECT_EQ(int_of(db(),
                   "SELECT COUNT(*) FROM batch_operation_chart_samples WHERE length(id) = 36 AND "
                   "created_at_utc LIKE '____-__-__T__:__:__.___Z'"),
            3);
  EXPECT_EQ(int_of(db(),
                   "SELECT COUNT(*) FROM batch_operation_chart_samples WHERE batch_operation_record_id = "
                   "'record-2'"),
            0);
}

TEST_F(BatchRecords, AFailingChartSampleStopsTheCall) {
  exec(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON batch_operation_chart_samples WHEN NEW.sample_index = 2 "
      "BEGIN SELECT RAISE(ABORT, 'sample refused'); END");
  // No transaction is open here, so each insert stands by itself.
  auto done = insert_batch_operation_chart_samples(db(), "record-1", {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "sample refused");
  // Sample 1 stays, 2 was refused and 3 was never tried. A caller that wants all or nothing has to
  // hold a transaction.
  EXPECT_EQ(text_of(db(), "SELECT group_concat(sample_index) FROM batch_operation_chart_samples"), "1");
}

TEST_F(BatchRecords, ReadBackTakesTheStoredValuesAndRefusesTheFirstUnsuitableColumn) {
  add_combination("combination-1", 781, "S");
  auto id = enqueue_batch_operation_record_sync(db(), full_batch_record());
  ASSERT_TRUE(id) << id.error().message;
  // Loosened only after the write, so the record is created under the real schema and can then be
  // spoiled.
  loosen("batch_operation_records");
  const std::string where = " WHERE id = '" + *id + "'";

  // Whatever the unit columns hold, the read-back says "Nm" and no display unit; an INTEGER real is that real.
  exec(
      "UPDATE batch_operation_records SET torque_unit = 'Kgf-cm', display_torque_unit = 'Kgf-cm', "
      "actual_torque = 12, deleted_at_utc = '2026-02-03T04:05:06.007Z'" +
      where);
  auto record = load_batch_operation_record(db(), *id);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->torque_unit, "Nm");
  EXPECT_FALSE(record->display_torque_unit);
  // The column now holds the INTEGER 12, and reading it as a real is accepted. The reverse is not:
  // a REAL step number of 3.0 is refused below, although it is whole.
  EXPECT_EQ(record->actual_torque, 12.0);
  EXPECT_EQ(record->deleted_at_utc, "2026-02-03T04:05:06.007Z");
  EXPECT_EQ(record->operator_name, "王小明");
  EXPECT_EQ(record->pulse, 7);
  EXPECT_FALSE(record->let_go_torque);
  EXPECT_EQ(record->schema_version, 3);

  struct Case {
    const char* name;
    const char* set;
    const char* error;
  };
  // Columns are checked in ascending order and the first bad one is reported: with pulse (21) and
  // workstation (12) both wrong, the error names 12. In the UTF-8 case, C3 opens a two-byte
  // character but 28 cannot continue it, hence offset 0.
  const Case cases[] = {
      {"REAL pulse", "pulse = 1.5", "column 21 (pulse) holds REAL, expected INTEGER"},
      {"NULL workstation", "workstation = NULL", "column 12 (workstation) holds NULL, expected TEXT"},
      {"REAL step number", "step_number = 3.0", "column 10 (step_number) holds REAL, expected INTEGER"},
      {"TEXT target torque", "target_torque = 'x'", "column 14 (target_torque) holds TEXT, expected REAL"},
      {"BLOB operator", "operator_id = X'00'", "column 3 (operator_id) holds BLOB, expected TEXT"},
      {"invalid UTF-8", "operator_name = CAST(X'C328' AS TEXT)",
       "column 4 (operator_name) holds TEXT that is not valid UTF-8 (invalid byte at offset 0)"},
      {"two bad columns", "pulse = 1.5, workstation = NULL", "column 12 (workstation) holds NULL, expected TEXT"},
      {"NULL schema version", "schema_version = NULL", "column 43 (schema_version) holds NULL, expected INTEGER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The savepoint confines each spoiled value to its own case, so every case starts from the
    // same good row.
    exec("SAVEPOINT fixture; UPDATE batch_operation_records SET " + std::string(c.set) + where);
    auto broken = load_batch_operation_record(db(), *id);
    // Runs before the assertions, because a failing ASSERT would leave the test with the savepoint
    // still open.
    exec("ROLLBACK TO fixture; RELEASE fixture");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, c.error);
  }

  // An unknown id is an error with the same text as a missing combination, not an empty record.
  auto missing = load_batch_operation_record(db(), "no-such-id");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Query returned no rows");
}

}  // namespace
}  // namespace kestrane::record_store::testing
