// The list and page commands and the counts on seeded rows: filters, order, paging, the rows' JSON forms and the
// failures that end a whole command.

#include <limits>
#include <stdexcept>
#include <vector>

#include "base/call_json.h"
#include "base/compact_list.h"

#include "../../support/poison_lock.h"
#include "records_fixture.h"

namespace kestrane::records::testing {
namespace {

using Ids = std::vector<std::string>;

// Seeds rows through the fixture, calls the list, page and count commands as the signed-in
// administrator, and compares ids in order, key order, totals and exact error values. The page and
// count commands take the same query, so the filter tests send one query to both and expect the
// same number back. An ASSERT_ stands before an answer is dereferenced; when it fails it returns
// from the test, so the remaining cases of that table do not run.
class RecordPagesTest : public RecordsFixture {
 protected:
  // Five static torque records: s1 and s2 share a time; s3 is on 2024-04-30 in UTC but on 2024-05-01 in Taipei
  // (UTC+8); s4 is deleted; s5 is the oldest measurement with the highest sequence.
  void seed_static() {
    // The inner single quotes belong to the SQL literal, as the fixture pastes these values into
    // the statement unchanged. Time and result are left to the fixture's base row,
    // 2024-05-01T10:00Z and OK, which s2 also has for its time.
    insert_static("s1", 1, {{"workstation_id", "'Line-A'"}, {"workpiece_number", "'WP-100'"}});
    insert_static("s2", 2, {{"workstation_id", "'Line-B'"}, {"workpiece_number", "'WP-200'"}, {"qc_status", "'NOK'"}});
    // 20:00 UTC plus eight hours is 04:00 on the next day, so s3 changes its local day with the
    // zone. REHIT keeps it out of the NOK filter.
    insert_static("s3", 3,
                  {{"workstation_id", "'Line-A'"},
                   {"workpiece_number", "'WP-300'"},
                   {"qc_status", "'REHIT'"},
                   {"measured_at_utc", "'2024-04-30T20:00:00.000Z'"}});
    // The deleted row has the newest time of the five, so if it were ever read it would head the
    // descending page and raise the totals from 4 to 5.
    insert_static(
        "s4", 4, {{"deleted_at_utc", "'2024-05-03T00:00:00.000Z'"}, {"measured_at_utc", "'2024-05-02T00:00:00.000Z'"}});
    // Oldest time with highest sequence makes the two sort fields disagree: by time descending s5
    // comes last, by sequence descending it comes first.
    insert_static(
        "s5", 5,
        {{"workstation_id", "'Line_C'"}, {"qc_status", "'NOK'"}, {"measured_at_utc", "'2024-04-29T08:00:00.000Z'"}});
  }
};

// Runs each query in two time zones and checks the page, its total and the count command against
// each other. The total must ignore paging: page 3 of size 2 starts at offset 4, past the four
// live rows, and answers no records but still a total of 4.
TEST_F(RecordPagesTest, StaticPageFiltersSortsAndPagesAndItsTotalIsTheFilteredCount) {
  seed_static();
  struct Case {
    const char* what;
    Json query;
    Ids utc;
    // An empty list here cannot mean that Taipei expects no rows; it falls back to the UTC list. A
    // case that needs an empty Taipei answer beside a filled UTC one would need another marker.
    Ids taipei;  // empty: as in UTC
    std::int64_t total_utc;
    std::int64_t total_taipei = -1;  // -1: as in UTC
  };
  // With a page size of 200000 the offset (kMax - 1) * 200000 does not fit in 64 bits. The case
  // expects an empty page rather than an error or a wrapped offset that lands on real rows.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // In the default order s1 and s2 tie on time, so the sequence decides and s2 leads. Pages count
  // from 1: page 2 of size 1 skips one row and gives s1, while pages 0 and -5 answer as page 1
  // with s2. For the single day 2024-05-01, UTC finds s2 and s1, and Taipei adds s3 for a total of
  // 3.
  const std::vector<Case> cases{
      {"empty query: time then sequence, descending", Json::object(), {"s2", "s1", "s3", "s5"}, {}, 4},
      {"array form of sixteen nulls", Json(std::vector<Json>(16, nullptr)), {"s2", "s1", "s3", "s5"}, {}, 4},
      {"ascending", {{"sort_direction", "asc"}}, {"s5", "s3", "s1", "s2"}, {}, 4},
      {"direction compared exactly", {{"sort_direction", "ASC"}}, {"s2", "s1", "s3", "s5"}, {}, 4},
      {"by sequence", {{"sort_field", "sequence"}}, {"s5", "s3", "s2", "s1"}, {}, 4},
      {"sort field compared exactly", {{"sort_field", "Sequence"}}, {"s2", "s1", "s3", "s5"}, {}, 4},
      {"result upper-cased", {{"result", "nok"}}, {"s2", "s5"}, {}, 2},
      {"result all, trimmed", {{"result", " all "}}, {"s2", "s1", "s3", "s5"}, {}, 4},
      {"workstation trimmed of ideographic and no-break spaces",
       {{"workstation", "\u3000Line-A\u00a0"}},
       {"s1", "s3"},
       {},
       2},
      {"workstation of white space only", {{"workstation", "\u3000 "}}, {"s2", "s1", "s3", "s5"}, {}, 4},
      {"LIKE wildcards kept", {{"workstation", "e_C"}}, {"s5"}, {}, 1},
      {"workpiece part", {{"workpiece_number", "WP-3"}}, {"s3"}, {}, 1},
      {"one local day, both ends included",
       {{"start_date", "2024-05-01"}, {"end_date", "2024-05-01"}},
       {"s2", "s1"},
       {"s2", "s1", "s3"},
       2,
       3},
      {"start date only", {{"start_date", "2024-04-30"}}, {"s2", "s1", "s3"}, {"s2", "s1", "s3"}, 3},
      {"other modes' fields ignored",
       {{"batch_no", "x"}, {"dynamic_torque_tool_type", "Pulse"}, {"tool_inspection_mode", "residual_torque"}},
       {"s2", "s1", "s3", "s5"},
       {},
       4},
      {"second page of one", {{"page", 2}, {"page_size", 1}}, {"s1"}, {}, 4},
      {"page 0", {{"page", 0}, {"page_size", 1}}, {"s2"}, {}, 4},
      {"page -5", {{"page", -5}, {"page_size", 1}}, {"s2"}, {}, 4},
      {"page size 0 reads as 1", {{"page", 2}, {"page_size", 0}}, {"s1"}, {}, 4},
      {"page size -1 reads as 1", {{"page_size", -1}}, {"s2"}, {}, 4},
      {"page size 200001 reads as 200000", {{"page_size", 200001}}, {"s2", "s1", "s3", "s5"}, {}, 4},
      {"past the last page", {{"page", 3}, {"page_size", 2}}, {}, {}, 4},
      {"offset saturates", {{"page", kMax}, {"page_size", 200000}}, {}, {}, 4},
  };
  for (const char* zone : {"UTC", "Asia/Taipei"}) {
    // The zone is process-wide and must be set before the calls below, because the day filters
    // follow local time. The fixture's TearDown clears it again.
    set_time_zone(zone);
    const bool taipei = std::string(zone) != "UTC";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.what);
      // The Taipei list is used only when the case gives one, and the total below follows the same
      // rule with -1 as its marker. List and total are chosen separately, so a case may set one
      // without the other.
      const Ids& expected = taipei && !c.taipei.empty() ? c.taipei : c.utc;
      const std::int64_t total = taipei && c.total_taipei >= 0 ? c.total_taipei : c.total_utc;
      auto answer = page("list_static_torque_records_page", c.query);
      ASSERT_TRUE(answer) << answer.error().dump();
      // Compares the keys as a sequence, so a changed key order fails as well as a missing or
      // extra key.
      EXPECT_EQ(keys(*answer), (std::vector<std::string>{"records", "total_count"}));
      EXPECT_EQ(ids(answer->at("records")), expected);
      EXPECT_EQ(answer->at("total_count"), total);
      // The same query, paging fields included, goes to the count command. Its filtered number
      // must equal the page's total, which catches a filter changed in one command but not in the
      // other.
      auto counts = page("count_record_modes", c.query);
      ASSERT_TRUE(counts) << counts.error().dump();
      EXPECT_EQ(counts->at("filtered").at("static_torque"), total);
      // Raw counts ignore the filters but not deletion: five rows are seeded, s4 is deleted, and 4
      // remains for every query.
      EXPECT_EQ(counts->at("raw").at("static_torque"), 4);
    }
  }
}

// The full list takes no query and sorts by sequence descending, whatever the times say. By time
// the order would be s2, s1, s3, s5; here it is s5, s3, s2, s1.
TEST_F(RecordPagesTest, StaticFullListOrdersBySequenceAloneAndWritesEveryKey) {
  seed_static();
  // Two samples for s1, so that chart_sample_count in the expected text is 2 and comes from rows
  // that belong to this record.
  insert_sample("static_torque_chart_samples", "static_torque_record_id", "s1", 0, "0.0", "1.0", "0.0");
  insert_sample("static_torque_chart_samples", "static_torque_record_id", "s1", 1, "0.1", "2.0", "0.0");
  auto listed = list("list_static_torque_records");
  ASSERT_TRUE(listed) << listed.error().dump();
  EXPECT_EQ(ids(*listed), (Ids{"s5", "s3", "s2", "s1"}));
  // s1 has the lowest sequence of the four live rows and therefore sits at index 3.
  const Json& s1 = listed->at(3);
  // Comparing the dumped text pins down key order, nulls that are written out instead of left
  // away, and the form of numbers, such as 10.0 for a real and 2 for an integer. A new key in the
  // row form has to be added here at its exact place.
  EXPECT_EQ(s1.dump(),
            R"({"id":"s1","local_sequence":1,"workpiece_number":"WP-100","work_mode":"peak","workstation":"Line-A",)"
            R"("start_torque":null,"target_torque":10.0,"actual_torque":10.1,"torque_unit":"Nm",)"
            R"("display_torque_unit":null,"sensor_model":null,"sensor_tool_type":null,"sensor_serial":null,)"
            R"("sensor_ability_nm":null,"sensor_channel":null,"condition":"±","precision_percent":5.0,)"
            R"("multiplier_enabled":false,"multiplier_ratio":1.0,"qc_status":"OK","operator_id":"op-1",)"
            R"("operator_name":"Operator","measured_at_utc":"2024-05-01T10:00:00.000Z","chart_sample_count":2})");
}

// Seeds one row in each of three tables and checks where their JSON forms differ: the keys, their
// order, and how flags, reals and NULLs are converted.
TEST_F(RecordPagesTest, EachModeAnswersItsOwnRowForm) {
  // A whole number in a real column is answered as a real; the dynamic mode's NULL flags stay null.
  insert_dynamic("d1", 1,
                 {{"target_torque", "12"},
                  {"multiplier_enabled", "NULL"},
                  {"multiplier_ratio", "NULL"},
                  {"detect_work_time", "2"},
                  {"pulse_detection_enabled", "0"},
                  {"torque_sampling_mode", "'max'"},
                  {"device_model", "'RQLA'"},
                  {"device_serial", "'0A1B'"}});
  // The 2 in the flag column shows that any non-zero number reads as true, where a comparison with
  // 1 would give false. The row also keeps a NULL combination number, which must come back as
  // null.
  insert_angle("a1", 1, {{"combination_no", "NULL"}, {"multiplier_enabled", "2"}});
  // Overrides the base workstation WS-1, so the value checked below can only come from this row's
  // own column.
  insert_test("t1", 1, {{"workstation_id", "'WS-9'"}});
  auto dynamic = list("list_dynamic_torque_records");
  ASSERT_TRUE(dynamic) << dynamic.error().dump();
  const Json& d1 = dynamic->at(0);
  // The expected order is not alphabetical, so this also depends on the JSON object keeping its
  // keys in the order in which they were written.
  EXPECT_EQ(keys(d1), (std::vector<std::string>{"id",
                                                "local_sequence",
                                                "workpiece_number",
                                                "work_mode",
                                                "workstation",
                                                "target_torque",
                                                "actual_torque",
                                                "torque_unit",
                                                "display_torque_unit",
                                                "sensor_model",
                                                "sensor_tool_type",
                                                "sensor_serial",
                                                "sensor_ability_nm",
                                                "sensor_channel",
                                                "condition",
                                                "precision_percent",
                                                "tool_type",
                                                "torque_sampling_mode",
                                                "target_work_time_ms",
                                                "detect_work_time",
                                                "pulse_detection_enabled",
                                                "work_time_reminder_enabled",
                                                "batch_enabled",
                                                "batch_count",
                                                "multiplier_enabled",
                                                "multiplier_ratio",
                                                "maximum_torque_time_seconds",
                                                "pulse",
                                                "qc_status",
                                                "operator_id",
                                                "operator_name",
                                                "measured_at_utc",
                                                "chart_sample_count"}));
  // The type is checked apart from the value, because JSON number comparison treats the integer 12
  // and the real 12.0 as equal and the next line alone would pass for either.
  EXPECT_TRUE(d1.at("target_torque").is_number_float());
  EXPECT_EQ(d1.at("target_torque"), 12.0);
  EXPECT_TRUE(d1.at("multiplier_enabled").is_null());
  EXPECT_TRUE(d1.at("multiplier_ratio").is_null());
  // Stored as 2, answered as true; the stored 0 below is answered as false. Both must be JSON
  // booleans, since a number would not compare equal to them.
  EXPECT_EQ(d1.at("detect_work_time"), true);
  EXPECT_EQ(d1.at("pulse_detection_enabled"), false);
  // The sensor keys of the answer are filled here from the device_model and device_serial columns,
  // so the names of key and column differ.
  EXPECT_EQ(d1.at("sensor_model"), "RQLA");
  EXPECT_EQ(d1.at("sensor_serial"), "0A1B");
  EXPECT_EQ(d1.at("workstation"), "WS-1");

  auto angle = list("list_torque_angle_records");
  ASSERT_TRUE(angle) << angle.error().dump();
  const auto angle_keys = keys(angle->at(0));
  // The size is asserted first, because the fixed indexes below would read outside the vector if
  // the row form were shorter.
  ASSERT_EQ(angle_keys.size(), 31U);
  EXPECT_EQ(angle_keys[18], "angle_precision");
  EXPECT_EQ(angle_keys[19], "angle_condition");
  EXPECT_TRUE(angle->at(0).at("combination_no").is_null());
  EXPECT_EQ(angle->at(0).at("multiplier_enabled"), true);
  EXPECT_EQ(angle->at(0).at("gear_ratio"), 1.0);

  auto test = list("list_torque_test_records");
  ASSERT_TRUE(test) << test.error().dump();
  const auto test_keys = keys(test->at(0));
  ASSERT_EQ(test_keys.size(), 28U);
  // In this form workstation stands at index 3, where the dynamic form has work_mode and puts
  // workstation at index 4.
  EXPECT_EQ(test_keys[3], "workstation");
  EXPECT_EQ(test->at(0).at("workstation"), "WS-9");
  EXPECT_EQ(test->at(0).at("batch_count"), 1);
}

// Sampling mode is trimmed but compared with its case, so " max " finds d1 and not d2, which holds
// MAX. Tool type ignores case, so hydraulic finds both, and an ideographic space alone filters
// nothing. The last case joins three filters, and only d2 meets all of them.
TEST_F(RecordPagesTest, DynamicPageAppliesItsOwnFiltersAfterTheCommonOnes) {
  insert_dynamic("d1", 1, {{"torque_sampling_mode", "'max'"}, {"tool_type", "'Hydraulic'"}, {"qc_status", "'NOK'"}});
  insert_dynamic("d2", 2, {{"torque_sampling_mode", "'MAX'"}, {"tool_type", "'Hydraulic'"}, {"qc_status", "'NOK'"}});
  // The NULL sampling mode must drop out when that filter is set, yet the row must stay in the
  // answer when the filter is absent or blank.
  insert_dynamic("d3", 3, {{"torque_sampling_mode", "NULL"}, {"tool_type", "'Impact'"}});
  struct Case {
    Json query;
    Ids expected;
  };
  const std::vector<Case> cases{
      {{{"dynamic_torque_sampling_mode", " max "}}, {"d1"}},
      {{{"dynamic_torque_tool_type", "hydraulic"}}, {"d2", "d1"}},
      {{{"dynamic_torque_tool_type", "\u3000"}}, {"d3", "d2", "d1"}},
      {{{"result", "nok"}, {"dynamic_torque_sampling_mode", "MAX"}, {"dynamic_torque_tool_type", "HYDRAULIC"}}, {"d2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.dump());
    auto answer = page("list_dynamic_torque_records_page", c.query);
    ASSERT_TRUE(answer) << answer.error().dump();
    // All three rows share the base measurement time, so the descending sequence alone gives d2
    // before d1.
    EXPECT_EQ(ids(answer->at("records")), c.expected);
    // The expected size can serve as the total only because these queries set no paging; with a
    // small page the two would differ.
    EXPECT_EQ(answer->at("total_count"), static_cast<std::int64_t>(c.expected.size()));
    auto counts = page("count_record_modes", c.query);
    ASSERT_TRUE(counts) << counts.error().dump();
    EXPECT_EQ(counts->at("filtered").at("dynamic_torque"), static_cast<std::int64_t>(c.expected.size()));
    // No static rows are seeded, so this stays 0 while the dynamic filters are at work.
    EXPECT_EQ(counts->at("filtered").at("static_torque"), 0);
    EXPECT_EQ(counts->at("raw").at("dynamic_torque"), 3);
  }
}

// An empty query must filter nothing, so both halves of the answer have to agree in every mode,
// including the modes with no rows. The fixed numbers at the end keep two equally wrong halves
// from passing.
TEST_F(RecordPagesTest, CountsOfAnEmptyQueryEqualTheRawCounts) {
  seed_static();
  insert_dynamic("d1", 1);
  insert_angle("a1", 1);
  // Deleted, so the raw angle count below is 1 although two angle rows are inserted.
  insert_angle("a2", 2, {{"deleted_at_utc", "'2024-05-02T00:00:00.000Z'"}});
  insert_test("t1", 1);
  auto counts = page("count_record_modes", Json::object());
  ASSERT_TRUE(counts) << counts.error().dump();
  EXPECT_EQ(keys(*counts), (std::vector<std::string>{"filtered", "raw"}));
  EXPECT_EQ(counts->at("filtered"), counts->at("raw"));
  EXPECT_EQ(
      keys(counts->at("raw")),
      (std::vector<std::string>{"static_torque", "dynamic_torque", "torque_angle", "torque_test", "batch_operation",
                                "tool_inspection_all", "tool_inspection_torque_sensor",
                                "tool_inspection_residual_torque", "tool_inspection_residual_and_torque_sensor"}));
  EXPECT_EQ(counts->at("raw").at("static_torque"), 4);
  EXPECT_EQ(counts->at("raw").at("torque_angle"), 1);
  EXPECT_EQ(counts->at("raw").at("torque_test"), 1);
}

// The details name a result that is never inserted. They must still be counted, under all and
// under torque sensor, but a workstation filter leaves none of them.
TEST_F(RecordPagesTest, InspectionDetailsWithoutAResultCountAsTorqueSensorAndFallOutOfWorkstationFilters) {
  insert_inspection_detail("i1", "no-such-result");
  insert_inspection_detail("i2", "no-such-result", {{"qc_status", "'NOK'"}, {"tool_type", "'Pulse'"}});
  // Deleted, which is why the raw counts stay at 2 with three details inserted.
  insert_inspection_detail("i3", "no-such-result", {{"deleted_at_utc", "'2024-05-02T00:00:00.000Z'"}});
  struct Case {
    Json query;
    std::int64_t all;
    std::int64_t torque_sensor;
  };
  // Result and tool type are matched without regard to case on the detail itself, and each leaves
  // only i2. In the last case neither the workpiece number nor the inspection mode lowers the two
  // counts, so both remain 2.
  const std::vector<Case> cases{
      {Json::object(), 2, 2},
      {{{"result", "nok"}}, 1, 1},
      {{{"tool_inspection_tool_type", "PULSE"}}, 1, 1},
      {{{"workstation", "WS"}}, 0, 0},
      {{{"workpiece_number", "nothing-matches"}, {"tool_inspection_mode", "residual_torque"}}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.dump());
    auto counts = page("count_record_modes", c.query);
    ASSERT_TRUE(counts) << counts.error().dump();
    const Json& filtered = counts->at("filtered");
    EXPECT_EQ(filtered.at("tool_inspection_all"), c.all);
    EXPECT_EQ(filtered.at("tool_inspection_torque_sensor"), c.torque_sensor);
    // Holds in the case that asks for residual_torque too: the mode in the query does not move
    // details into another group.
    EXPECT_EQ(filtered.at("tool_inspection_residual_torque"), 0);
    EXPECT_EQ(counts->at("raw").at("tool_inspection_all"), 2);
    EXPECT_EQ(counts->at("raw").at("tool_inspection_torque_sensor"), 2);
  }
}

TEST_F(RecordPagesTest, AnInfiniteRealIsAnsweredAsNull) {
  // The literal 9e999 is beyond the range of a double, so SQLite stores an infinity, here one of
  // each sign. JSON has no way to write an infinite number.
  insert_test("t1", 1, {{"let_go_torque", "9e999"}, {"start_torque", "-9e999"}});
  auto listed = list("list_torque_test_records");
  ASSERT_TRUE(listed) << listed.error().dump();
  // The search runs on the written text because that is what a client receives, and it shows that
  // the keys are still present with null as their value.
  const std::string text = listed->dump();
  EXPECT_NE(text.find(R"("start_torque":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("let_go_torque":null)"), std::string::npos) << text;
}

// One unreadable value must fail the whole command; the row may not be skipped or answered with a
// blank. The list and the page command are both tried, since each has to refuse.
TEST_F(RecordPagesTest, ABadStoredValueFailsTheWholeCommand) {
  insert_static("good", 1);
  insert_angle("a-good", 1);
  // The reads see committed rows only, so each bad value is committed and then put back as it was.
  struct Case {
    const char* what;
    std::string table;
    std::string sql;
    // Needed because two of the cases damage the same row: if sensor_channel stayed at 1.5, the
    // UTF-8 case would fail for the earlier reason and prove nothing.
    std::string undo;
    std::vector<std::string> commands;
  };
  // In X'C328' the byte C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so
  // the text is invalid. The third case loses the row's id, so its undo has to find the row by id
  // IS NULL.
  const std::vector<Case> cases{
      {"a real in an integer column",
       "static_torque_records",
       "UPDATE static_torque_records SET sensor_channel = 1.5 WHERE id = 'good'",
       "UPDATE static_torque_records SET sensor_channel = NULL WHERE id = 'good'",
       {"list_static_torque_records", "list_static_torque_records_page"}},
      {"invalid UTF-8 in a text column",
       "static_torque_records",
       "UPDATE static_torque_records SET workpiece_number = CAST(X'C328' AS TEXT) WHERE id = 'good'",
       "UPDATE static_torque_records SET workpiece_number = 'WP-1' WHERE id = 'good'",
       {"list_static_torque_records", "list_static_torque_records_page"}},
      {"a NULL in a required column",
       "torque_angle_records",
       "UPDATE torque_angle_records SET id = NULL WHERE id = 'a-good'",
       "UPDATE torque_angle_records SET id = 'a-good' WHERE id IS NULL",
       {"list_torque_angle_records", "list_torque_angle_records_page"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec(c.sql);
    for (const std::string& command : c.commands) {
      // The page commands need a query argument and the list commands take none, so the name's
      // ending decides which helper is called.
      auto answer = command.ends_with("_page") ? page(command, Json::object()) : list(command);
      ASSERT_FALSE(answer) << answer->dump();
      EXPECT_EQ(answer.error(), unavailable()) << command;
    }
    exec(c.undo);
  }
  // Shows that the failures came from the stored values alone: with them put back, the same
  // command answers the row again.
  auto fine = list("list_static_torque_records");
  ASSERT_TRUE(fine) << fine.error().dump();
  EXPECT_EQ(ids(*fine), (Ids{"good"}));
}

// Every read connection poisoned (each holder failed half-way through its read): the reads answer unavailable,
// the record pages' as their own kind and the tool inspection reads' carrying the lock's name, and the writing
// connection, whose lock is another, still serves.
TEST_F(RecordPagesTest, PoisonedReadConnectionsRefuseTheReadsButNotTheWriter) {
  insert_static("s1", 1);
  ASSERT_TRUE(state_->reads.shared());
  try {
    // The guards are declared inside the try block, so the exception destroys them while the stack
    // unwinds. Declared outside it, they would still be held when the reads below run.
    std::vector<db::ReadConnectionPool::Guard> held;
    // All guards are kept at once, so that every take has to hand out another connection. Released
    // one by one, the same connection could be taken again and others would stay usable.
    for (std::size_t i = 0; i < db::ReadConnectionPool::kSize; ++i) {
      auto slot = state_->reads.take();
      ASSERT_TRUE(slot) << slot.error().name;
      held.push_back(std::move(*slot));
    }
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  // The pool is shared by different kinds of reads, so record lists and an inspection list are
  // both tried, and all three must answer the same retryable error.
  for (const char* command :
       {"list_static_torque_records", "list_torque_angle_records", "list_tool_inspection_details"}) {
    SCOPED_TRACE(command);
    auto answer = list(command);
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), unavailable());
  }
  auto counted = page("count_record_modes", Json::object());
  ASSERT_FALSE(counted) << counted->dump();
  EXPECT_EQ(counted.error(), unavailable());
  EXPECT_EQ(count("SELECT COUNT(*) FROM static_torque_records"), 1);
}

// The session tokens in the first table are unknown, yet the answer is about the query. Argument
// checks therefore run before the session check, and a malformed call never reaches the command
// body.
TEST_F(RecordPagesTest, QueryArgumentsAreRefusedBeforeTheBody) {
  const std::string command = "list_torque_test_records_page";
  const std::string prefix = "invalid args `query` for command `" + command + "`: ";
  struct Case {
    Json args;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {{{"sessionToken", "no-such-token"}},
       "invalid args `query` for command `" + command + "`: command " + command + " missing required key query"},
      {{{"sessionToken", "no-such-token"}, {"query", "x"}},
       prefix + "invalid type: string \"x\", expected struct RecordListQuery"},
      {{{"sessionToken", "no-such-token"}, {"query", Json::array({nullptr, nullptr, nullptr})}},
       prefix + "invalid length 3, expected struct RecordListQuery with 16 elements"},
      {{{"sessionToken", "no-such-token"}, {"query", Json(std::vector<Json>(17, nullptr))}},
       prefix + "invalid length 17, expected struct RecordListQuery with 16 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = call(command, c.args);
    ASSERT_FALSE(answer);
    // An argument refusal is a bare JSON string, unlike the objects with code, message and
    // retryable that command failures use.
    EXPECT_EQ(answer.error(), Json(c.refusal));
  }
  // Integers only, within i64.
  for (const Json& page_value : {Json(1.5), Json("2"), Json(std::numeric_limits<std::uint64_t>::max())}) {
    auto answer = call(command, {{"sessionToken", token_}, {"query", {{"page", page_value}}}});
    ASSERT_FALSE(answer);
    ASSERT_TRUE(answer.error().is_string()) << answer.error().dump();
    EXPECT_TRUE(answer.error().get<std::string>().starts_with(prefix)) << answer.error().dump();
  }
}

TEST_F(RecordPagesTest, AQueryHeldAsBytesOrACompactListAnswersAsTheSameArray) {
  // The call parse keeps a long array of byte values as bytes and any other long array of scalars as a compact list;
  // every command that reads a query answers such a value exactly as the array it stands for.
  insert_static("s1", 1);
  insert_static("s2", 2, {{"workstation_id", "'Line-B'"}});
  const std::vector<std::string> commands{"list_static_torque_records_page",   "list_dynamic_torque_records_page",
                                          "list_torque_angle_records_page",    "list_torque_test_records_page",
                                          "list_batch_operation_records_page", "count_record_modes",
                                          "list_tool_inspection_records_page"};
  const auto sevens = [](std::size_t count) { return Json(std::vector<Json>(count, 7)); };
  // The array form gives fields by position. This one fills slots 2, 7 and 8 and leaves the other
  // thirteen null, which must read as not given.
  Json filtered = Json(std::vector<Json>(16, nullptr));
  filtered[2] = "Line-B";
  filtered[7] = 1;
  filtered[8] = 1;
  struct Case {
    const char* label;
    Json items;
    std::string refusal;  // empty: answered
  };
  const std::string prefix = "invalid args `query` for command `";
  // Turns success and failure into one comparable text. The leading word keeps an answer from
  // matching an error that happens to hold the same JSON.
  const auto shown = [](const app::CommandResult& r) { return r ? "ok " + r->dump() : "error " + r.error().dump(); };
  // Sixteen sevens pass the length check and fail on an item, as a string is expected. With 15 or
  // 17 the items are just as wrong, but the length is what gets reported, so the order of the two
  // checks is fixed here as well.
  const std::vector<Case> cases{
      {"sixteen nulls", Json(std::vector<Json>(16, nullptr)), ""},
      {"a filter and paging", filtered, ""},
      {"sixteen byte values", sevens(16), "invalid type: integer `7`, expected a string"},
      {"fifteen byte values", sevens(15), "invalid length 15, expected struct RecordListQuery with 16 elements"},
      {"seventeen byte values", sevens(17), "invalid length 17, expected struct RecordListQuery with 16 elements"},
      {"100 byte values", sevens(100), "invalid length 100, expected struct RecordListQuery with 16 elements"},
      {"5,000 byte values", sevens(5000), "invalid length 5000, expected struct RecordListQuery with 16 elements"},
      {"5,000 nulls", Json(std::vector<Json>(5000, nullptr)),
       "invalid length 5000, expected struct RecordListQuery with 16 elements"},
  };
  for (const Case& c : cases) {
    // The other forms of the same items: a compact list, bytes when every item is a byte value, and what the call
    // parse makes of the array's text.
    base::CompactListWriter list;
    bool byte_values = true;
    std::vector<std::uint8_t> bytes;
    for (const Json& item : c.items) {
      list.add_value(item);
      byte_values = byte_values && item.is_number_unsigned() && item.get<std::uint64_t>() <= 0xFF;
      if (byte_values) bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    std::vector<std::pair<const char*, Json>> forms{{"written", list.take_value()}};
    if (byte_values) forms.emplace_back("bytes", Json::binary(bytes));
    forms.emplace_back("parsed", *base::parse_call_json(c.items.dump()));
    for (const std::string& command : commands) {
      SCOPED_TRACE(command + ", " + c.label);
      // The plain array's answer is the yardstick for the other forms, so it is checked against
      // the expected outcome first. Otherwise forms that all went wrong in the same way would
      // pass.
      const auto plain = call(command, {{"sessionToken", token_}, {"query", c.items}});
      if (c.refusal.empty()) {
        ASSERT_TRUE(plain) << plain.error().dump();
      } else {
        ASSERT_FALSE(plain);
        EXPECT_EQ(plain.error(), Json(prefix + command + "`: " + c.refusal));
      }
      for (const auto& [form, query] : forms) {
        SCOPED_TRACE(form);
        EXPECT_EQ(shown(call(command, {{"sessionToken", token_}, {"query", query}})), shown(plain));
      }
    }
  }
}

// Every call here has well-formed arguments, so the argument check cannot answer first. The
// session's own error must then win over a missing right, a bad record kind and a poisoned
// database lock.
TEST_F(RecordPagesTest, SessionFailuresComeFirstEvenWhileTheDatabaseLockIsPoisoned) {
  insert_static("s1", 1);
  // This user is signed in but has the view_records right turned off, which leads to forbidden
  // instead of session_required.
  const std::string viewer = sign_in_new_user(token_, "viewer", "[C]", Json({{"view_records", false}}));
  const std::vector<std::pair<std::string, Json>> calls{
      {"list_static_torque_records", Json::object()},
      {"list_static_torque_records_page", {{"query", Json::object()}}},
      {"list_dynamic_torque_records_page", {{"query", Json::object()}}},
      {"list_torque_angle_records", Json::object()},
      {"list_torque_test_records_page", {{"query", Json::object()}}},
      {"count_record_modes", {{"query", Json::object()}}},
      {"list_record_chart_samples", {{"recordKind", "nonsense"}, {"recordId", "s1"}}},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    // Works on a copy, because the same argument list is used again with another token in the
    // second loop.
    Json forbidden = args;
    forbidden["sessionToken"] = viewer;
    auto refused = call(command, forbidden);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), command_error("forbidden", "目前使用者權限不足。", false));
  }
  // Done only after the viewer's sign-in and the forbidden checks, which use the database while
  // its lock is still healthy. The poisoning lasts for the rest of the test.
  kestrane::testing::poison(state_->database);
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    Json unknown = args;
    unknown["sessionToken"] = "no-such-token";
    auto refused = call(command, unknown);
    ASSERT_FALSE(refused);
    // The unknown token is still reported as session_required, not as the retryable unavailable
    // error that a failed lock might suggest.
    EXPECT_EQ(refused.error(), command_error("session_required", "請先登入。", false));
  }
}

}  // namespace
}  // namespace kestrane::records::testing
