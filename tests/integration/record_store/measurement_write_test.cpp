// The four measurement writes on a migrated file: the rows they leave, the outbox rows per target kind, the pending
// count they answer, the text rules of their inputs, and that a failing step leaves nothing behind.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/record_store/measurement_records.h"
#include "db/record_store/sync_outbox.h"
#include "measurement_test_support.h"

namespace kestrane::record_store {
namespace {

using measurement_testing::sample_dynamic_torque;
using measurement_testing::sample_static_torque;
using measurement_testing::sample_torque_angle;
using measurement_testing::sample_torque_test;

// One kind's write with its tables, so every rule can be checked on all four kinds.
struct Kind {
  // Labels the failures of a kind, and in the read-back test also selects which column name the
  // error must contain.
  std::string name;
  std::string records;
  std::string charts;
  // The column that refers to the record; the chart table and the snapshot table of a kind both
  // use this name.
  std::string chart_record_column;
  std::string snapshots;
  std::string entity_type;
  // Has to fit the pattern 'Created %record', by which rows_of finds the log rows of the writes.
  std::string log_message;
  // Equals the length of the curve in the kind's sample input, so the two must change together.
  std::int64_t chart_rows;
  // Matches the curve length for the torque test and torque angle kinds (3 and 2). For static and
  // dynamic it is 1, although their curves have 2 and 3 samples.
  std::int64_t snapshot_sample_count;
  // Writes the kind's sample input with `local_sequence`.
  std::function<db::Result<MeasurementWrite>(db::Connection&, std::int64_t)> write;
  // The payload text of the stored record with the sample input's display unit.
  std::function<db::Result<std::string>(db::Connection&, const std::string&)> payload;
};

// The order is relied on: the read-back test takes entries 0 and 3 as the torque test and dynamic
// kinds. The numbers 1.5 and 2.0 are gear ratios, which just the first two kinds take.
std::vector<Kind> kinds() {
  return {
      {"torque_test", "torque_test_records", "torque_test_chart_samples", "torque_test_record_id",
       "torque_test_statistics_snapshots", "torque_test_record", "Created torque test record", 3, 3,
       [](db::Connection& c, std::int64_t seq) { return insert_torque_test_record(c, sample_torque_test(seq), 1.5); },
       [](db::Connection& c, const std::string& id) -> db::Result<std::string> {
         auto record = load_torque_test_record(c, id);
         if (!record) return std::unexpected(record.error());
         // The unit is handed over separately, as a literal that must equal the display unit of
         // the sample input.
         return build_torque_test_sync_payload(*record, "Lbf-ft");
       }},
      {"torque_angle", "torque_angle_records", "torque_angle_chart_samples", "torque_angle_record_id",
       "torque_angle_statistics_snapshots", "torque_angle_record", "Created torque angle record", 2, 2,
       [](db::Connection& c, std::int64_t seq) { return insert_torque_angle_record(c, sample_torque_angle(seq), 2.0); },
       [](db::Connection& c, const std::string& id) -> db::Result<std::string> {
         auto record = load_torque_angle_record(c, id);
         if (!record) return std::unexpected(record.error());
         return build_torque_angle_sync_payload(*record, "Kgf-cm");
       }},
      {"static_torque", "static_torque_records", "static_torque_chart_samples", "static_torque_record_id",
       "static_torque_statistics_snapshots", "static_torque_record", "Created static torque record", 2, 1,
       [](db::Connection& c, std::int64_t seq) { return insert_static_torque_record(c, sample_static_torque(seq)); },
       [](db::Connection& c, const std::string& id) -> db::Result<std::string> {
         auto record = load_static_torque_record(c, id);
         if (!record) return std::unexpected(record.error());
         // The static load leaves the display unit out of the record, so it has to come from here
         // for the payload to match the queued one.
         return build_static_torque_sync_payload(*record, "Kgf-m");
       }},
      {"dynamic_torque", "dynamic_torque_records", "dynamic_torque_chart_samples", "dynamic_torque_record_id",
       "dynamic_torque_statistics_snapshots", "dynamic_torque_record", "Created dynamic torque record", 3, 1,
       [](db::Connection& c, std::int64_t seq) { return insert_dynamic_torque_record(c, sample_dynamic_torque(seq)); },
       [](db::Connection& c, const std::string& id) -> db::Result<std::string> {
         auto record = load_dynamic_torque_record(c, id);
         if (!record) return std::unexpected(record.error());
         // The dynamic sample has no display unit, so the payload is built without one.
         return build_dynamic_torque_sync_payload(*record, std::nullopt);
       }},
  };
}

// From here on the bare name MeasurementWrite means this fixture within the unnamed namespace.
// Kind uses the same name for the store's result type, so Kind has to stay above this class.
class MeasurementWrite : public measurement_testing::MeasurementStoreFile {
 protected:
  // Rows of every table one write touches, for the all-or-nothing checks.
  std::int64_t rows_of(const Kind& kind) {
    // Adds the counts into one number that a test compares before and after a failed write. The
    // outbox is counted whole, so it includes rows of other kinds; log rows are narrowed by
    // message, so unrelated entries do not disturb the sum.
    return count("SELECT COUNT(*) FROM " + kind.records) + count("SELECT COUNT(*) FROM " + kind.charts) +
           count("SELECT COUNT(*) FROM " + kind.snapshots) + count("SELECT COUNT(*) FROM sync_outbox") +
           count("SELECT COUNT(*) FROM system_logs WHERE message LIKE 'Created %record'");
  }
};

TEST_F(MeasurementWrite, StoresTheRecordItsCurveSnapshotOutboxRowAndLogRow) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    // All kinds write to the same database, so the outbox grows from one pass to the next. With no
    // sync target added, each write queues one row for the default kind.
    const std::int64_t outbox_before = count("SELECT COUNT(*) FROM sync_outbox");
    // Sequence 41 is used for all four kinds without a clash, because the sequence is unique per
    // record table.
    auto written = kind.write(connection_, 41);
    ASSERT_TRUE(written) << written.error().message;
    const std::string id = written->record_id;
    const std::string where = " WHERE id = '" + id + "'";
    EXPECT_EQ(written->pending_outbox_count, outbox_before + 1);
    // Nm is required even for the torque test and torque angle inputs, which name other units.
    // GLOB has to match the whole text, so the creation time must have exactly three decimals and
    // a final Z, as in 2026-03-04T05:06:07.089Z.
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + kind.records + where +
                    " AND local_sequence = 41 AND torque_unit = "
                    "'Nm' AND schema_version = 3 AND deleted_at_utc IS NULL AND created_at_utc = updated_at_utc AND "
                    "created_at_utc GLOB '20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9]"
                    "[0-9][0-9]Z'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + kind.charts + " WHERE " + kind.chart_record_column + " = '" + id + "'"),
              kind.chart_rows);
    EXPECT_EQ(
        count("SELECT sample_count FROM " + kind.snapshots + " WHERE " + kind.chart_record_column + " = '" + id + "'"),
        kind.snapshot_sample_count);
    EXPECT_EQ(count("SELECT COUNT(*) FROM system_logs WHERE entity_id = '" + id +
                    "' AND level = 'info' AND message = '" + kind.log_message + "'"),
              1);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM sync_outbox WHERE entity_id = '" + id + "' AND entity_type = '" + kind.entity_type +
              "' AND operation = 'create' AND status = 'pending' AND sync_state = 'pending' AND target_kind = "
              "'mysql' AND source_node_id = 'local-node' AND attempt_count = 0 AND claim_generation = 0 AND "
              "updated_at_utc IS NULL AND lease_expires_at_utc IS NULL"),
        1);
    // The payload is rebuilt from the row as loaded back and must equal the queued text exactly,
    // so a write that queued anything other than what it stored, such as a different creation
    // time, would fail here.
    auto payload = kind.payload(connection_, id);
    ASSERT_TRUE(payload) << payload.error().message;
    EXPECT_EQ(text("SELECT payload_json FROM sync_outbox WHERE entity_id = '" + id + "'"), *payload);
    // All ids are UUID version 4 texts and distinct.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT id) FROM (SELECT id FROM " + kind.records + " UNION ALL SELECT id FROM " +
                    kind.charts + " UNION ALL SELECT id FROM " + kind.snapshots +
                    " UNION ALL SELECT id FROM sync_outbox UNION ALL SELECT id FROM system_logs) WHERE id GLOB "
                    "'[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]-*-4*' AND length(id) = 36"),
              count("SELECT (SELECT COUNT(*) FROM " + kind.records + ") + (SELECT COUNT(*) FROM " + kind.charts +
                    ") + (SELECT COUNT(*) FROM " + kind.snapshots +
                    ") + (SELECT COUNT(*) FROM sync_outbox) + (SELECT COUNT(*) FROM system_logs)"));
  }
}

TEST_F(MeasurementWrite, RowValuesFollowTheInputAndTheKindsRules) {
  auto test = insert_torque_test_record(connection_, sample_torque_test(), 1.5);
  auto angle = insert_torque_angle_record(connection_, sample_torque_angle(), 2.0);
  auto peak = insert_static_torque_record(connection_, sample_static_torque());
  auto dynamic = insert_dynamic_torque_record(connection_, sample_dynamic_torque());
  ASSERT_TRUE(test && angle && peak && dynamic);
  // Joining with || turns numbers into text and so shows the storage class as well: a REAL prints
  // as 1.5, an INTEGER as 1. A single NULL would make the whole result NULL, hence the ifnull in
  // the queries on nullable columns.
  EXPECT_EQ(text("SELECT gear_ratio || '|' || batch_count || '|' || display_torque_unit || '|' || multiplier_enabled "
                 "FROM torque_test_records"),
            "1.5|1|Lbf-ft|1");
  // Maximum torque and final angle are the let-go values 12.25 and 95.5. Taken from the curve they
  // would be 5.5 and 40.0.
  EXPECT_EQ(text("SELECT maximum_torque || '|' || final_angle || '|' || angle_torque || '|' || let_go_torque FROM "
                 "torque_test_statistics_snapshots"),
            "12.25|95.5|11.5|12.25");
  // Ordering by rowid shows the order of insertion, which is that of the input: the write does not
  // sort the curve, and putting it in index order is left to the read.
  EXPECT_EQ(text("SELECT group_concat(sample_index || ':' || angle, ',') FROM (SELECT * FROM "
                 "torque_test_chart_samples ORDER BY rowid)"),
            "2:40.0,0:0.0,1:20.0");
  EXPECT_EQ(text("SELECT gear_ratio || '|' || work_mode || '|' || combination_no FROM torque_angle_records"),
            "2.0|angle|C-1");
  // These are the actual torque and angle of the input; its curve reaches just 7.5 and 45.0.
  EXPECT_EQ(text("SELECT maximum_torque || '|' || final_angle FROM torque_angle_statistics_snapshots"), "20.5|91.25");
  EXPECT_EQ(text("SELECT work_mode || '|' || multiplier_enabled || '|' || multiplier_ratio || '|' || "
                 "display_torque_unit || '|' || ifnull(start_torque, 'null') FROM static_torque_records"),
            "peak|1|3.0|Kgf-m|null");
  EXPECT_EQ(text("SELECT group_concat(angle, ',') FROM static_torque_chart_samples"), "0.0,0.0");
  // Minimum, maximum and average are all the one actual torque. The curve starts at 1.0, so a
  // minimum taken from it would differ.
  EXPECT_EQ(text("SELECT minimum_torque || '|' || maximum_torque || '|' || average_torque FROM "
                 "static_torque_statistics_snapshots"),
            "9.75|9.75|9.75");
  // The sample sets neither a work mode nor a start torque, yet the row holds 'peak' and 0.0. The
  // static kind differs here: its missing start torque is stored as NULL.
  EXPECT_EQ(text("SELECT work_mode || '|' || start_torque || '|' || ifnull(display_torque_unit, 'null') || '|' || "
                 "pulse || '|' || detect_work_time || '|' || pulse_detection_enabled FROM dynamic_torque_records"),
            "peak|0.0|null|17|1|0");
  // The average is the actual torque of 12.34, not the mean of the curve, which would be (3.0 +
  // 12.34 + 6.0) / 3, about 7.11.
  EXPECT_EQ(text("SELECT maximum_torque_time_seconds || '|' || pulse || '|' || average_torque FROM "
                 "dynamic_torque_statistics_snapshots"),
            "0.25|17|12.34");
}

TEST_F(MeasurementWrite, OneOutboxRowPerDistinctEnabledKindWithOnePayload) {
  // Two targets share mysql, one is mssql and the oracle one is disabled, so each write must queue
  // two rows: one per distinct enabled kind, not one per target.
  add_target("t1", "mysql", true);
  add_target("t2", "mysql", true);
  add_target("t3", "mssql", true);
  add_target("t4", "oracle", false);
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const std::int64_t before = count("SELECT COUNT(*) FROM sync_outbox");
    auto written = kind.write(connection_, 5);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(written->pending_outbox_count, before + 2);
    const std::string where = " FROM sync_outbox WHERE entity_id = '" + written->record_id + "'";
    // The inner ORDER BY gives the concatenation a fixed order, whatever order the rows were
    // queued in.
    EXPECT_EQ(text("SELECT group_concat(target_kind, ',') FROM (SELECT target_kind" + where + " ORDER BY target_kind)"),
              "mssql,mysql");
    EXPECT_EQ(count("SELECT COUNT(DISTINCT payload_json)" + where), 1);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT id)" + where), 2);
  }
}

TEST_F(MeasurementWrite, ADisabledTargetGivesNoRowAndTheDefaultKindIsUsed) {
  // The table is not empty here, so the fallback to mysql has to depend on finding no enabled
  // target, not on finding no target at all.
  add_target("only", "mssql", false);
  auto kinds_now = list_enabled_sync_target_kinds(connection_);
  ASSERT_TRUE(kinds_now);
  EXPECT_EQ(*kinds_now, std::vector<std::string>{"mysql"});
  auto written = insert_static_torque_record(connection_, sample_static_torque());
  ASSERT_TRUE(written);
  EXPECT_EQ(text("SELECT group_concat(target_kind) FROM sync_outbox"), "mysql");
  EXPECT_EQ(written->pending_outbox_count, 1);
}

TEST_F(MeasurementWrite, ThePendingCountIncludesOlderRowsPendingOrInProgressOnly) {
  // Each of these four writes queues one row for the default kind, giving four outbox rows to put
  // into different states.
  ASSERT_TRUE(insert_torque_test_record(connection_, sample_torque_test(1), 1.0));
  ASSERT_TRUE(insert_torque_test_record(connection_, sample_torque_test(2), 1.0));
  ASSERT_TRUE(insert_torque_test_record(connection_, sample_torque_test(3), 1.0));
  ASSERT_TRUE(insert_torque_test_record(connection_, sample_torque_test(4), 1.0));
  // The updates leave the rowids alone, so MIN stays the same and the offsets reach consecutive
  // rows: the first becomes synced, the second attention, the third in progress, and the fourth
  // stays pending.
  exec("UPDATE sync_outbox SET sync_state = 'synced' WHERE rowid = (SELECT MIN(rowid) FROM sync_outbox)");
  exec("UPDATE sync_outbox SET sync_state = 'attention' WHERE rowid = (SELECT MIN(rowid) + 1 FROM sync_outbox)");
  exec("UPDATE sync_outbox SET sync_state = 'in_progress' WHERE rowid = (SELECT MIN(rowid) + 2 FROM sync_outbox)");
  auto written = insert_dynamic_torque_record(connection_, sample_dynamic_torque());
  ASSERT_TRUE(written);
  EXPECT_EQ(written->pending_outbox_count, 3);  // in progress, pending, and the new row
  auto pending = count_pending_sync_events(connection_);
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, 3);
  auto backlog = count_sync_outbox_backlog(connection_);
  ASSERT_TRUE(backlog);
  EXPECT_EQ(backlog->pending_outbox_count, 3);
  // The attention row has a count of its own, and the synced row appears in neither: 3 and 1 out
  // of five rows.
  EXPECT_EQ(backlog->attention_outbox_count, 1);
  // No target is added in this test, and both flags are still expected to be true.
  EXPECT_TRUE(backlog->mysql_sync_planned);
  EXPECT_TRUE(backlog->mssql_adapter_planned);
}

// The writes that keep their pending count in a memo answer what a count of every waiting row finds, whatever
// changed the outbox between two of them: nothing, this connection, another connection to the file, a rolled-back
// write, or a write without the memo. Two enabled kinds, so that each write queues two rows.
TEST_F(MeasurementWrite, AWriteWithThePendingCountMemoAnswersWhatACountFindsWhateverWroteBefore) {
  add_target("t1", "mysql", true);
  add_target("t2", "mssql", true);
  // A second connection to the same file, so its commits change the outbox without passing through
  // the connection that the memo is used with.
  db::Connection other = db::Connection::open(dir_.file()).value();
  const auto on_other = [&](const std::string& sql) {
    auto done = other.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  };
  // The ids are drawn at random inside the statement, so the same text can be run several times,
  // on either connection, without a clash.
  const std::string backlog_row =
      "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
      "target_kind, created_at_utc) VALUES (lower(hex(randomblob(16))), 'elsewhere', lower(hex(randomblob(16))), "
      "'create', '{}', 'pending', 'other-node', 'mysql', '2026-01-01T00:00:00.000Z')";
  // The cases run in order on one database and one memo, so each builds on the rows left before
  // it. The in-progress case needs a synced row to change, which the cases ahead of it provide.
  const struct {
    const char* between;
    std::function<void()> run;
  } cases[] = {
      {"nothing", [] {}},
      {"this connection marks a row synced",
       [&] {
         exec("UPDATE sync_outbox SET sync_state = 'synced' WHERE rowid = (SELECT MIN(rowid) FROM sync_outbox)");
       }},
      {"this connection queues a row", [&] { exec(backlog_row); }},
      {"another connection queues a row", [&] { on_other(backlog_row); }},
      {"another connection marks every row synced", [&] { on_other("UPDATE sync_outbox SET sync_state = 'synced'"); }},
      {"another connection sets a row in progress",
       [&] {
         // Moves a synced row back among the waiting ones, so the count rises by one although no
         // row was added to the outbox.
         on_other(
             "UPDATE sync_outbox SET sync_state = 'in_progress' WHERE rowid = (SELECT MAX(rowid) FROM "
             "sync_outbox WHERE sync_state = 'synced')");
       }},
      {"a rolled-back write of this connection",
       [&] {
         // The insert is undone before the next write, so a memo that had taken this row into
         // account would answer one too many.
         exec("BEGIN");
         exec(backlog_row);
         exec("ROLLBACK");
       }},
      {"a write without the memo",
       [&] { ASSERT_TRUE(insert_static_torque_record(connection_, sample_static_torque(900))); }},
  };
  // Declared outside the helper so that it carries over from write to write; a fresh memo for each
  // call would leave the carried count untested.
  PendingCountMemo memo;
  std::int64_t sequence = 0;
  const auto write_and_check = [&] {
    // Rises on each call, so no record table sees a sequence twice. Odd numbers write a dynamic
    // record and even ones a torque angle record, so the two writes of a case cover both kinds.
    ++sequence;
    // Two kinds of record in turn, so that a write's own rows are told apart by entity type and id.
    auto written = sequence % 2 == 0
                       ? insert_torque_angle_record(connection_, sample_torque_angle(sequence), 1.0, &memo)
                       : insert_dynamic_torque_record(connection_, sample_dynamic_torque(sequence), &memo);
    ASSERT_TRUE(written) << written.error().message;
    // The expected value is counted afresh from the table after the write, so it does not depend
    // on the memo and needs no fixed number per case.
    EXPECT_EQ(written->pending_outbox_count,
              count("SELECT COUNT(*) FROM sync_outbox WHERE sync_state IN ('pending', 'in_progress')"));
  };
  // The first write meets a memo that has not been used yet.
  write_and_check();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.between);
    c.run();
    write_and_check();
    // Here the previous memo write is the last change to the outbox, so a wrong count left behind
    // by the write just above would show.
    write_and_check();  // and once more with nothing between
  }
  // A failed write leaves the memo as it was: the next one still answers the true count.
  exec("CREATE TRIGGER refuse_log BEFORE INSERT ON system_logs BEGIN SELECT RAISE(ABORT, 'log row refused'); END");
  ASSERT_FALSE(insert_torque_angle_record(connection_, sample_torque_angle(1000), 1.0, &memo));
  exec("DROP TRIGGER refuse_log");
  // The failed write and a foreign insert now both lie between two memo writes. The next count
  // must include the foreign row and none of the failed write's rows.
  on_other(backlog_row);
  write_and_check();
}

TEST_F(MeasurementWrite, WorkstationAndWorkpieceTextsBecomeEmptyOnlyWhereTheKindSaysSo) {
  auto peak = sample_static_torque(1);
  peak.workstation_id = "local-workstation";
  peak.workpiece_number = "AUTO-STATIC";
  ASSERT_TRUE(insert_static_torque_record(connection_, peak));
  auto peak_kept = sample_static_torque(2);
  // Differs from the replaced text by a capital letter, and the workpiece number below by a
  // trailing space. Both must be kept, so the comparison is exact, without folding case or
  // trimming.
  peak_kept.workstation_id = "Local-workstation";
  peak_kept.workpiece_number = "AUTO-STATIC ";
  ASSERT_TRUE(insert_static_torque_record(connection_, peak_kept));
  // The brackets and the slash make empty texts visible: [/] is a row whose two texts were both
  // emptied.
  EXPECT_EQ(text("SELECT group_concat('[' || workstation_id || '/' || workpiece_number || ']', '') FROM (SELECT * "
                 "FROM static_torque_records ORDER BY local_sequence)"),
            "[/][Local-workstation/AUTO-STATIC ]");

  auto angle = sample_torque_angle();
  angle.workstation_id = "local-workstation";
  angle.workpiece_number = "AUTO-STATIC";
  ASSERT_TRUE(insert_torque_angle_record(connection_, angle, 1.0));
  // The torque angle kind empties the workstation id but keeps the workpiece text that the static
  // kind would empty.
  EXPECT_EQ(text("SELECT '[' || workstation_id || '/' || workpiece_number || ']' FROM torque_angle_records"),
            "[/AUTO-STATIC]");

  auto test = sample_torque_test();
  test.workstation_id = "local-workstation";
  test.workpiece_number = "AUTO-STATIC";
  ASSERT_TRUE(insert_torque_test_record(connection_, test, 1.0));
  auto dynamic = sample_dynamic_torque();
  dynamic.workstation_id = "local-workstation";
  dynamic.workpiece_number = "AUTO-STATIC";
  ASSERT_TRUE(insert_dynamic_torque_record(connection_, dynamic));
  // The torque test and dynamic kinds store both texts unchanged, so neither replacement may move
  // into code shared by all kinds.
  EXPECT_EQ(text("SELECT workstation_id || '/' || workpiece_number FROM torque_test_records"),
            "local-workstation/AUTO-STATIC");
  EXPECT_EQ(text("SELECT workstation_id || '/' || workpiece_number FROM dynamic_torque_records"),
            "local-workstation/AUTO-STATIC");
}

TEST_F(MeasurementWrite, ARepeatedLocalSequenceFailsWithTheUniqueErrorAndStoresNothing) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    ASSERT_TRUE(kind.write(connection_, 9));
    // Taken after the first write succeeded, so the comparison below covers just what the refused
    // second write might leave.
    const std::int64_t before = rows_of(kind);
    auto again = kind.write(connection_, 9);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().unique_violation()) << again.error().message;
    // SQLite names the column in a unique error, which tells this clash from one on another unique
    // column such as an id.
    EXPECT_NE(again.error().message.find("local_sequence"), std::string::npos) << again.error().message;
    EXPECT_EQ(rows_of(kind), before);
    // A write that failed must also end its transaction; otherwise the next kind would start its
    // write inside the one left open.
    EXPECT_FALSE(connection_.in_transaction());
  }
}

TEST_F(MeasurementWrite, ARefusedLogRowRollsBackEverything) {
  // RAISE(ABORT) undoes just the statement that fired the trigger and leaves the transaction open,
  // so the zero row counts below depend on the write rolling back by itself.
  exec("CREATE TRIGGER refuse_log BEFORE INSERT ON system_logs BEGIN SELECT RAISE(ABORT, 'log row refused'); END");
  add_target("t1", "mysql", true);
  add_target("t2", "mssql", true);
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    auto written = kind.write(connection_, 1);
    ASSERT_FALSE(written);
    // The message of the trigger must reach the caller unchanged, not replaced by an error from
    // the rollback.
    EXPECT_EQ(written.error().message, "log row refused");
    // Zero works for each pass because the earlier kinds left nothing either: rows_of counts the
    // whole outbox, so one leftover row would fail the later kinds as well.
    EXPECT_EQ(rows_of(kind), 0);
    EXPECT_FALSE(connection_.in_transaction());
  }
}

TEST_F(MeasurementWrite, AReadBackFailureAfterTheRowsWereWrittenRollsBackEverything) {
  // The row is written, then made unreadable before the read-back: a REAL in an integer column.
  exec(
      "CREATE TRIGGER spoil_sequence AFTER INSERT ON torque_test_records BEGIN UPDATE torque_test_records SET "
      "workstation_slot = 2.5 WHERE id = NEW.id; END");
  exec(
      "CREATE TRIGGER spoil_slot AFTER INSERT ON dynamic_torque_records BEGIN UPDATE dynamic_torque_records SET "
      "pulse = 1.5 WHERE id = NEW.id; END");
  const auto all = kinds();
  // Just these two kinds have a spoiling trigger above; the other two would write without an
  // error.
  for (const Kind& kind : {all[0], all[3]}) {
    SCOPED_TRACE(kind.name);
    auto written = kind.write(connection_, 1);
    ASSERT_FALSE(written);
    // Requires the name of the spoiled column, which shows that the read-back failed and not some
    // other step of the write.
    EXPECT_NE(written.error().message.find(kind.name == "torque_test" ? "workstation_slot" : "pulse"),
              std::string::npos)
        << written.error().message;
    EXPECT_EQ(rows_of(kind), 0);
  }
}

TEST_F(MeasurementWrite, SoftDeletedRecordsKeepTheirSequenceSoItDoesNotRestart) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    for (std::int64_t seq = 1; seq <= 3; ++seq) ASSERT_TRUE(kind.write(connection_, seq));
    // Marks all three rows as deleted but leaves them in the table, where their sequences still
    // count for the maximum and for the unique rule.
    exec("UPDATE " + kind.records + " SET deleted_at_utc = '2026-03-05T00:00:00.000Z'");
    // The captures draw the next number as the highest stored one plus one.
    EXPECT_EQ(count("SELECT COALESCE(MAX(local_sequence), 0) + 1 FROM " + kind.records), 4);
    // With live rows alone the next number would be 1 again, and this write shows that it is
    // refused. Counting the deleted rows gives 3 + 1 = 4, which the last write accepts.
    auto reused = kind.write(connection_, 1);
    ASSERT_FALSE(reused);
    EXPECT_TRUE(reused.error().unique_violation());
    ASSERT_TRUE(kind.write(connection_, 4));
  }
}

}  // namespace
}  // namespace kestrane::record_store
