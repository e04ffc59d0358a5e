// The chart samples of one record and the soft deletion with its sync events, checked against the stored rows.

#include <sqlite3.h>

#include <algorithm>

#include "records/records_error.h"
#include "records_fixture.h"

namespace kestrane::records::testing {
namespace {

// Runs the chart sample and record deletion commands on rows inserted with SQL, then reads the
// record and sync outbox tables back to compare what was stored with what was answered. The
// fixture tests call the commands through the fixture and query the database between calls, so the
// order of inserts, calls and checks inside a test matters. The remaining tests use no fixture:
// they build error values directly and check which command error kind, detail and shown message
// the mapper gives them. Expected messages are compared word for word, so a changed wording has to
// be changed here as well.
class RecordChartAndDeletionTest : public RecordsFixture {
 protected:
  // Reads one text value and turns the other outcomes into markers, so a comparison fails with a
  // readable value instead of a crash. An empty result gives "<null>", and so does a failed query,
  // which is also reported with its SQL. The lock is held in a local and ends with the call, so a
  // command may follow in the next statement.
  std::string text(const std::string& sql) {
    auto database = state_->lock_database();
    if (!database) return "<lock>";
    auto value = db::query_optional_text(**database, sql);
    EXPECT_TRUE(value) << sql << ": " << value.error().message;
    return value && *value ? **value : std::string("<null>");
  }
};

TEST_F(RecordChartAndDeletionTest, ChartSamplesByKindInSampleOrder) {
  // Index 1 is inserted before index 0, so an answer in insertion order would not match the
  // expected one, which starts at index 0.
  insert_sample("static_torque_chart_samples", "static_torque_record_id", "s1", 1, "0.1", "2", "4.5");
  insert_sample("static_torque_chart_samples", "static_torque_record_id", "s1", 0, "0.0", "1.5", "0.0");
  // No angle is passed for this sample, and the power_tool case below expects it as 0.0.
  insert_sample("dynamic_torque_chart_samples", "dynamic_torque_record_id", "d1", 0, "0.0", "3.0");
  insert_sample("torque_test_chart_samples", "torque_test_record_id", "t1", 0, "0.0", "3.0", "7.0");
  struct Case {
    std::string kind;
    std::string id;
    std::string expected;
  };
  // Two kind names can lead to the same samples: torque_wrench and static_torque both answer s1,
  // torque_inspection and torque_test both answer t1. The id is looked up among the samples of its
  // own kind, so torque_angle with t1 is empty although t1 has a sample elsewhere. An unknown or
  // empty id gives an empty list, not an error.
  const std::vector<Case> cases{
      {"torque_wrench", "s1",
       R"([{"sample_index":0,"time_seconds":0.0,"torque":1.5,"angle":0.0},)"
       R"({"sample_index":1,"time_seconds":0.1,"torque":2.0,"angle":4.5}])"},
      {"static_torque", "s1",
       R"([{"sample_index":0,"time_seconds":0.0,"torque":1.5,"angle":0.0},)"
       R"({"sample_index":1,"time_seconds":0.1,"torque":2.0,"angle":4.5}])"},
      {"power_tool", "d1", R"([{"sample_index":0,"time_seconds":0.0,"torque":3.0,"angle":0.0}])"},
      {"torque_inspection", "t1", R"([{"sample_index":0,"time_seconds":0.0,"torque":3.0,"angle":7.0}])"},
      {"torque_test", "t1", R"([{"sample_index":0,"time_seconds":0.0,"torque":3.0,"angle":7.0}])"},
      {"torque_angle", "t1", "[]"},
      {"batch_job", "", "[]"},
      {"dynamic_torque", "no-such-record", "[]"},
  };
  // Comparing the dumped text also fixes the key order and the number form: a torque inserted as 2
  // has to come back as 2.0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + "/" + c.id);
    auto answer = record_call("list_record_chart_samples", c.kind, c.id);
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(answer->dump(), c.expected);
  }
  // Kinds are matched exactly. A capital letter or a leading space is enough for a refusal, and
  // the message repeats the kind as it was sent, even when it is empty.
  for (const std::string kind : {"tool_inspection", "daily_inspection", "Torque_wrench", " torque_wrench", ""}) {
    auto refused = record_call("list_record_chart_samples", kind, "s1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), command_error("record_invalid", "此紀錄類型沒有曲線樣本：" + kind + "。", false));
  }
  // One time that is not a number makes the whole answer unavailable; the good sample at index 0
  // is not returned alone.
  exec("UPDATE static_torque_chart_samples SET time_seconds = 'late' WHERE sample_index = 1");
  auto bad = record_call("list_record_chart_samples", "torque_wrench", "s1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), unavailable());
}

TEST_F(RecordChartAndDeletionTest, DeletionMarksTheRecordAndQueuesOneDeleteEventPerTargetKind) {
  // The values are SQL literals, hence the inner quotes around Nm. The NULL unit and the Nm unit
  // are looked for in the payload further down.
  insert_angle("a1", 1, {{"display_torque_unit", "NULL"}, {"torque_unit", "'Nm'"}});
  insert_sample("torque_angle_chart_samples", "torque_angle_record_id", "a1", 0, "0.0", "1.0", "2.0");
  // Three enabled targets share two adapter types and the mysql one is disabled. Events are queued
  // per type, not per target, so the expected kinds are mssql once and rest once.
  exec(
      "INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) VALUES "
      "('t1', 'one', 'mssql', 'x', 1, 'now'), ('t2', 'two', 'mssql', 'y', 1, 'now'), "
      "('t3', 'three', 'rest', 'z', 1, 'now'), ('t4', 'four', 'mysql', 'w', 0, 'now')");
  // A delete event of the same record for one kind is there already, failed and claimed twice.
  exec(
      "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, created_at_utc, "
      "target_kind, sync_state, attempt_count, last_error, claim_generation) VALUES ('old-row', "
      "'torque_angle_record', 'a1', 'delete', '{}', 'failed', '2024-01-01T00:00:00.000Z', 'rest', 'attention', 4, "
      "'boom', 2)");
  // An event of an unrelated record, already in progress, shows that the answer counts the open
  // events of the whole outbox and not just those of this deletion.
  exec(
      "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, created_at_utc, "
      "sync_state) VALUES ('other', 'static_torque_record', 'x', 'create', '{}', 'pending', 'now', 'in_progress')");

  auto answer = record_call("delete_measurement_record", "torque_angle", "a1");
  ASSERT_TRUE(answer) << answer.error().dump();
  EXPECT_EQ(answer->dump(), "3");  // the two delete events and the other record's event in progress
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE sync_state IN ('pending', 'in_progress')"), 3);

  // Both timestamps have to come from one clock reading; two readings could differ and would make
  // this comparison fail.
  EXPECT_EQ(text("SELECT iif(deleted_at_utc = updated_at_utc, 'same', 'different') FROM torque_angle_records WHERE "
                 "id = 'a1'"),
            "same");
  const std::string deleted_at = text("SELECT deleted_at_utc FROM torque_angle_records WHERE id = 'a1'");
  // One rest event was there before, so a total of 2 means that it was reused and that just the
  // mssql event was added.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE entity_id = 'a1' AND operation = 'delete'"), 2);
  EXPECT_EQ(text("SELECT group_concat(target_kind, ',') FROM (SELECT target_kind FROM sync_outbox WHERE "
                 "entity_id = 'a1' ORDER BY target_kind)"),
            "mssql,rest");
  // The re-queued row keeps its id and creation time, is pending again and its claim generation rose.
  EXPECT_EQ(text("SELECT id || '|' || created_at_utc || '|' || status || '|' || sync_state || '|' || attempt_count "
                 "|| '|' || quote(last_error) || '|' || claim_generation FROM sync_outbox WHERE target_kind = 'rest'"),
            "old-row|2024-01-01T00:00:00.000Z|pending|pending|0|NULL|3");
  // The newly inserted event, next to the reused one. Joining with || gives NULL as soon as one
  // column is NULL, so this also proves that all four columns are filled.
  EXPECT_EQ(text("SELECT entity_type || '|' || source_node_id || '|' || status || '|' || sync_state FROM sync_outbox "
                 "WHERE entity_id = 'a1' AND target_kind = 'mssql'"),
            "torque_angle_record|local-node|pending|pending");

  const std::string payload_text = text("SELECT payload_json FROM sync_outbox WHERE target_kind = 'mssql'");
  // The reused row held '{}' before, so equal texts prove that its payload was replaced by the
  // current one.
  EXPECT_EQ(text("SELECT payload_json FROM sync_outbox WHERE target_kind = 'rest'"), payload_text);
  // Checks for compact JSON. This works while no value in the row contains a space, so keep spaces
  // out of the inserted test values.
  EXPECT_EQ(payload_text.find(' '), std::string::npos);
  const Json payload = Json::parse(payload_text);
  // The payload's keys are in alphabetical order, unlike the listed samples, which start with
  // sample_index. The same order is checked for the nested sample below.
  std::vector<std::string> payload_keys = keys(payload);
  EXPECT_TRUE(std::is_sorted(payload_keys.begin(), payload_keys.end())) << payload_text;
  // The payload describes the record as it is after the deletion, with the same timestamp as the
  // stored row.
  EXPECT_EQ(payload.at("deleted_at_utc"), deleted_at);
  EXPECT_EQ(payload.at("updated_at_utc"), deleted_at);
  EXPECT_EQ(payload.at("torque_unit"), "Nm");
  // A NULL column stays in the payload as null; at() would throw if the key had been left out.
  EXPECT_TRUE(payload.at("display_torque_unit").is_null());
  // Stops the test on a wrong size, because the next check reads element 0.
  ASSERT_EQ(payload.at("chart_samples").size(), 1U);
  EXPECT_EQ(keys(payload.at("chart_samples").at(0)),
            (std::vector<std::string>{"angle", "sample_index", "time_seconds", "torque"}));

  // Gone from the lists and counts; its curve is still answered. A second deletion finds nothing to delete.
  auto listed = list("list_torque_angle_records");
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  auto samples = record_call("list_record_chart_samples", "torque_angle", "a1");
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->size(), 1U);
  auto again = record_call("delete_measurement_record", "torque_angle", "a1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), command_error("record_not_found", "找不到可刪除的紀錄，或紀錄已刪除。", false));
  // Still 2: the refused second deletion neither added nor removed an event.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE entity_id = 'a1'"), 2);
}

// With no row in sync_targets the deletion still queues one event, for mysql, and so answers 1.
TEST_F(RecordChartAndDeletionTest, DeletionWithoutEnabledTargetsQueuesForMysqlWithTheRowsUnits) {
  insert_static("s1", 1, {{"display_torque_unit", "'Kgf-cm'"}});
  auto answer = record_call("delete_measurement_record", "static_torque", "s1");
  ASSERT_TRUE(answer) << answer.error().dump();
  EXPECT_EQ(*answer, 1);
  EXPECT_EQ(text("SELECT target_kind || '|' || entity_type FROM sync_outbox"), "mysql|static_torque_record");
  const Json payload = Json::parse(text("SELECT payload_json FROM sync_outbox"));
  EXPECT_EQ(payload.at("display_torque_unit"), "Kgf-cm");
  // No samples were inserted for this record, and the key has to be absent, not an empty array.
  EXPECT_FALSE(payload.contains("chart_samples"));
}

TEST_F(RecordChartAndDeletionTest, RefusedDeletionsChangeNothing) {
  insert_static("s1", 1);
  insert_inspection_detail("detail-1", "r1");
  struct Case {
    std::string kind;
    std::string id;
    Json error;
  };
  const Json not_found = command_error("record_not_found", "找不到可刪除的紀錄，或紀錄已刪除。", false);
  // The cases fix the order of the checks. A blank id is refused first, even with an unsupported
  // kind, and the full-width space U+3000 counts as blank. The kind comes next, matched exactly,
  // so a trailing space is refused. A nonblank id is looked up untrimmed: " s1" does not find s1,
  // and power_tool does not find a torque wrench record.
  const std::vector<Case> cases{
      {"torque_wrench", " \u3000", command_error("record_invalid", "紀錄 ID 不可為空。", false)},
      {"Torque_wrench", "", command_error("record_invalid", "紀錄 ID 不可為空。", false)},
      {"Torque_wrench", "s1", command_error("record_invalid", "不支援刪除此紀錄類型：Torque_wrench。", false)},
      {"torque_wrench ", "s1", command_error("record_invalid", "不支援刪除此紀錄類型：torque_wrench 。", false)},
      {"torque_wrench", " s1", not_found},
      {"power_tool", "s1", not_found},
      // The detail's collection row is missing, so its statistics cannot be recomputed: nothing is deleted.
      {"daily_inspection", "detail-1", unavailable()},
      {"tool_inspection", "detail-1", unavailable()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + "/" + c.id);
    auto answer = record_call("delete_measurement_record", c.kind, c.id);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  const std::string viewer = sign_in_new_user(token_, "viewer", "[C]", Json::object());
  // The empty id would be refused as record_invalid for a permitted user, so the forbidden answer
  // shows that the permission check comes before the arguments are checked.
  auto forbidden = call("delete_measurement_record", {{"sessionToken", viewer}, {"recordKind", "x"}, {"recordId", ""}});
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error(), command_error("forbidden", "目前使用者權限不足。", false));

  // The detail is still undeleted and the outbox still empty after all the refusals above.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_inspection_details WHERE deleted_at_utc IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);

  // A failure inside the transaction rolls the soft delete back.
  exec("CREATE TRIGGER refuse_outbox BEFORE INSERT ON sync_outbox BEGIN SELECT RAISE(ABORT, 'outbox refused'); END");
  // No target is configured, but a deletion queues a mysql event even then, so the trigger does
  // fire and aborts the insert.
  auto failed = record_call("delete_measurement_record", "torque_wrench", "s1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), unavailable());
  EXPECT_EQ(count("SELECT COUNT(*) FROM static_torque_records WHERE deleted_at_utc IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
}

// Every kind of the family with the values it shows, and what it is answered with: the answer's kind, and its
// text (the message shown for record_invalid, the detail logged for record_unavailable).
TEST(RecordErrorMapping, EveryKindAnswersWithItsText) {
  using enum RecordErrorKind;
  using base::CommandErrorKind;
  struct Case {
    RecordsError error;
    CommandErrorKind answer;
    std::string text;
  };
  // Codes are shown with at least four hex digits, so 0x1F becomes U+001F. The "{}" values have to
  // come out unchanged: a value put into a message must not be read as a format placeholder
  // itself.
  const std::vector<Case> cases{
      {RecordsError(NotFound), CommandErrorKind::RecordNotFound, ""},
      {RecordsError(IdRequired), CommandErrorKind::RecordInvalid, "紀錄 ID 不可為空。"},
      {RecordsError(NoChartSamples, "x"), CommandErrorKind::RecordInvalid, "此紀錄類型沒有曲線樣本：x。"},
      {RecordsError(KindUnsupported, "x"), CommandErrorKind::RecordInvalid, "不支援刪除此紀錄類型：x。"},
      {RecordsError(DatabaseLockFailed), CommandErrorKind::RecordUnavailable, "資料庫連線鎖定失敗。"},
      {RecordsError(ConnectionPoisoned), CommandErrorKind::RecordUnavailable, "SQLite connection lock was poisoned"},
      {RecordsError(DeletePayloadNotObject), CommandErrorKind::RecordUnavailable, "刪除紀錄同步 payload 格式錯誤。"},
      {RecordsError(ExcelRowsEmpty), CommandErrorKind::RecordInvalid, "Excel 匯出資料不可空白。"},
      {RecordsError(ExcelColumnsEmpty), CommandErrorKind::RecordInvalid, "Excel 匯出欄位不可空白。"},
      {RecordsError(ExcelOutOfRange), CommandErrorKind::RecordInvalid, "Excel 匯出資料超過允許範圍。"},
      {RecordsError(ExcelTooManyCells), CommandErrorKind::RecordInvalid, "Excel 匯出資料量過大。"},
      {RecordsError(ExcelBlankTitle), CommandErrorKind::RecordInvalid, "Excel 匯出欄位名稱不可空白。"},
      {RecordsError(ExcelRaggedRow), CommandErrorKind::RecordInvalid, "Excel 匯出資料欄位數不一致。"},
      {RecordsError(ExcelCellTooLong), CommandErrorKind::RecordInvalid, "Excel 匯出欄位內容過長。"},
      {RecordsError(ExcelSheetNameCharacter, "Rec\uFFFDrds", 0x1F), CommandErrorKind::RecordInvalid,
       "Excel 匯出工作表名稱「Rec\uFFFDrds」含有無法寫入檔案的字元 U+001F。"},
      {RecordsError(ExcelSheetNameCharacter, "{}", 0xFFFE), CommandErrorKind::RecordInvalid,
       "Excel 匯出工作表名稱「{}」含有無法寫入檔案的字元 U+FFFE。"},
      {RecordsError(CurveSheetNameClash), CommandErrorKind::RecordUnavailable,
       "Excel 曲線與紀錄的工作表名稱不可重複。"},
      {RecordsError(CurveBlankLabel), CommandErrorKind::RecordUnavailable, "Excel 曲線圖標題與軸標籤不可空白。"},
      {RecordsError(CurveOutOfRange), CommandErrorKind::RecordUnavailable, "Excel 曲線資料超過允許範圍。"},
      {RecordsError(CurveBadSample), CommandErrorKind::RecordUnavailable,
       "Excel 曲線取樣值必須為有限數值，且時間不可倒退。"},
      {RecordsError(ExportTooLarge), CommandErrorKind::RecordUnavailable, "匯出檔案超過 64 MiB 上限。"},
      {RecordsError(ExportFileNameInvalid), CommandErrorKind::RecordUnavailable, "匯出檔名無效。"},
      {RecordsError(ExportFormat), CommandErrorKind::RecordUnavailable, "匯出格式只支援 CSV 或 XLSX。"},
      {RecordsError(ExportTitleInvalid), CommandErrorKind::RecordUnavailable, "匯出視窗標題無效。"},
      {RecordsError(ReportImageFormat), CommandErrorKind::RecordUnavailable, "製程能力分析圖只能存成 PNG。"},
      {RecordsError(ReportImageNotPng), CommandErrorKind::RecordUnavailable, "匯出內容不是 PNG 圖片。"},
      {RecordsError(ExportPathInvalid, "/tmp/.."), CommandErrorKind::RecordUnavailable, "無法取得匯出路徑：/tmp/.."},
      {RecordsError(ExportExtension, "xlsx"), CommandErrorKind::RecordUnavailable, "匯出檔案必須使用 .xlsx 副檔名。"},
      {RecordsError(ExportSaveFailed, "/o/a.csv: File exists"), CommandErrorKind::RecordUnavailable,
       "無法儲存匯出檔案：/o/a.csv: File exists"},
      {RecordsError(base::PoisonedLock{"SQLite read connection"}), CommandErrorKind::RecordUnavailable,
       "SQLite read connection lock was poisoned"},
      {RecordsError(base::PoisonedLock{"SQLite connection"}), CommandErrorKind::RecordUnavailable,
       "SQLite connection lock was poisoned"},
      {RecordsError(Unavailable, "disk full {}"), CommandErrorKind::RecordUnavailable, "disk full {}"},
  };
  std::vector<RecordErrorKind> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const base::CommandError answer = map_record_error(c.error);
    EXPECT_EQ(answer.kind(), c.answer);
    // The detail carries the text for shown and hidden kinds alike; just the message differs
    // between them.
    EXPECT_EQ(answer.detail(), c.text);
    // Shown as it is, or hidden behind the kind's fixed message.
    const std::string shown = c.answer == CommandErrorKind::RecordInvalid ? c.text
                              : c.answer == CommandErrorKind::RecordNotFound ? "找不到可刪除的紀錄，或紀錄已刪除。"
                                                                             : "紀錄服務暫時無法使用。";
    EXPECT_EQ(answer.message(), shown);
    const std::optional<RecordErrorKind> kind = c.error.kind();
    // The kind is optional, and reading an empty one would be undefined, so the test stops here
    // first.
    ASSERT_TRUE(kind.has_value());
    covered.push_back(*kind);
  }
  // Sorting comes first because unique drops only neighbouring duplicates, and some kinds occur
  // twice, such as ExcelSheetNameCharacter. The size then equals the number of kinds, so a new
  // kind without a case above fails here.
  std::ranges::sort(covered);
  covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
  EXPECT_EQ(covered.size(), kRecordErrorKindCount);
  // An integer answer is a bare JSON number, also for zero and negative values.
  EXPECT_EQ(serialize_integer_result(0).dump(), "0");
  EXPECT_EQ(serialize_integer_result(-12).dump(), "-12");
}

// A text reaches the mapper only from outside the family (a body that failed, another module's refusal, SQLite's
// message): it is never taken for one of the family's kinds, not even when it reads like one of their texts.
TEST(RecordErrorMapping, TextsFromOutsideAreUnavailable) {
  // Exact copies of the family's messages, one with a trailing space and one mere fragment, all of
  // which have to end as Unavailable.
  const std::vector<std::string> texts{
      "找不到可刪除的紀錄，或紀錄已刪除。",
      "找不到可刪除的紀錄，或紀錄已刪除。 ",
      "紀錄 ID 不可為空。",
      "此紀錄類型沒有曲線樣本：x。",
      "不支援刪除此紀錄類型：x。",
      "Excel 匯出欄位內容過長。",
      " Excel 匯出",
      "SQLite connection lock was poisoned",
      "資料庫連線鎖定失敗。",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const RecordsError from_text(text);
    EXPECT_EQ(from_text.kind(), RecordErrorKind::Unavailable);
    const base::CommandError answer = map_record_error(from_text);
    EXPECT_EQ(answer.kind(), base::CommandErrorKind::RecordUnavailable);
    EXPECT_EQ(answer.detail(), text);
    // SQLite's failure stays typed up to the mapping, which logs its message.
    const base::CommandError database = map_record_error(RecordsError(db::Error{SQLITE_CONSTRAINT_TRIGGER, text}));
    EXPECT_EQ(database.kind(), base::CommandErrorKind::RecordUnavailable);
    EXPECT_EQ(database.detail(), text);
  }
  // A session refusal is the exception: it keeps its own answer, Forbidden, and has no kind within
  // the family.
  EXPECT_EQ(map_record_error(RecordsError(auth::SessionError::forbidden())).kind(), base::CommandErrorKind::Forbidden);
  EXPECT_EQ(RecordsError(auth::SessionError::forbidden()).kind(), std::nullopt);
}

// The Excel export's refusals become the family's kinds, with the values they show; the writer's own refusal is
// unavailable carrying its text.
TEST(RecordErrorMapping, ExportRefusalsBecomeTheFamilysKinds) {
  using E = exporting::ExportErrorKind;
  using enum RecordErrorKind;
  // This table is not compared with the size of the export enum, so a new export kind needs its
  // row added by hand.
  const std::vector<std::pair<E, RecordErrorKind>> kinds{
      {E::RowsEmpty, ExcelRowsEmpty},
      {E::ColumnsEmpty, ExcelColumnsEmpty},
      {E::OutOfRange, ExcelOutOfRange},
      {E::TooManyCells, ExcelTooManyCells},
      {E::BlankTitle, ExcelBlankTitle},
      {E::RaggedRow, ExcelRaggedRow},
      {E::CellTooLong, ExcelCellTooLong},
      {E::SheetNameCharacter, ExcelSheetNameCharacter},
      {E::CurveSheetNameClash, CurveSheetNameClash},
      {E::CurveBlankLabel, CurveBlankLabel},
      {E::CurveOutOfRange, CurveOutOfRange},
      {E::CurveBadSample, CurveBadSample},
      {E::Writer, Unavailable},
  };
  for (const auto& [from, to] : kinds) {
    // The number identifies the failing pair, since a scoped enum has no stream output of its own.
    EXPECT_EQ(RecordsError(exporting::ExportError{from}).kind(), to) << static_cast<int>(from);
  }
  // Code point 0 is a real value here and is shown as U+0000, not treated as missing.
  EXPECT_EQ(map_record_error(exporting::ExportError{E::SheetNameCharacter, "A\uFFFD", 0}).message(),
            "Excel 匯出工作表名稱「A\uFFFD」含有無法寫入檔案的字元 U+0000。");
  // The writer's text goes to the detail, which is logged, while the user sees the fixed message
  // for unavailable.
  const base::CommandError writer = map_record_error(exporting::ExportError{E::Writer, "Worksheet name is too long."});
  EXPECT_EQ(writer.kind(), base::CommandErrorKind::RecordUnavailable);
  EXPECT_EQ(writer.detail(), "Worksheet name is too long.");
}

}  // namespace
}  // namespace kestrane::records::testing
