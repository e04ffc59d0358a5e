// The capture list and record page over rows seeded with SQL: deleted and orphaned captures, equal capture times,
// the filters in a table and the local calendar day under a pinned time zone.

#include <cstdlib>
#include <ctime>
#include <map>

#include "inspection_fixture.h"

namespace kestrane::inspection::testing {
namespace {

// Seeds collection and capture rows directly with SQL, then compares what the list and page
// commands return for them. Each capture points at its collection row through result_id, and the
// answers combine fields of both rows. The single test runs in stages over the same rows: it
// checks the list while two captures share a time, then gives one of them a new time, sets a time
// zone, and runs the table of page queries. The order of these stages matters, because the
// expected strings of the table rely on the changed time and on the zone.
class InspectionRecordsTest : public InspectionFixture {
 protected:
  // The zone belongs to the whole process, so one left set would shift the local days of later
  // tests. Tear-down also runs after a failed ASSERT has ended the test early.
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
    InspectionFixture::TearDown();
  }

  // SQLite's 'localtime' follows the process time zone.
  static void set_time_zone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }

  // A collection row; `mode` is an SQL literal (NULL: none stored).
  void insert_result(const std::string& id, const std::string& workstation, const std::string& tool_code,
                     const std::string& mode) {
    // The text is joined without escaping. The id, workstation and tool code get their quotes here
    // and must not contain one, while mode goes in as written and brings its own, as in
    // "'residual_torque'".
    exec(
        "INSERT INTO tool_inspection_results (id, profile_id, workstation, tool_code, inspection_mode, operator_id, "
        "operator_name, created_at_utc, updated_at_utc, schema_version, sample_count, cpk_sample_window, "
        "lower_specification30, upper_specification30) VALUES ('" +
        id + "', 'p1', '" + workstation + "', '" + tool_code + "', " + mode +
        ", 'op', 'Op', '2024-05-01T00:00:00.000Z', '2024-05-01T00:00:00.000Z', 3, 30, 20, 9.5, 13)");
  }

  // A capture row; `overrides` replaces base columns by SQL literals.
  void insert_detail(const std::string& id, const std::string& result_id, const std::string& captured_at,
                     const std::map<std::string, std::string>& overrides = {}) {
    // Every value is a finished SQL literal, so texts carry their quotes inside the string and
    // numbers have none.
    std::map<std::string, std::string> columns{{"id", "'" + id + "'"},
                                               {"profile_id", "'p1'"},
                                               {"result_id", "'" + result_id + "'"},
                                               {"captured_at", "'" + captured_at + "'"},
                                               {"target_torque", "11"},
                                               {"actual_torque", "11.2"},
                                               {"qc_status", "'OK'"},
                                               {"condition", "'plus_minus'"},
                                               {"precision_percent", "5"},
                                               {"tool_type", "'Pulse'"},
                                               {"source_mode", "'torque_sensor'"},
                                               {"operator_id", "'op'"},
                                               {"operator_name", "'Op'"},
                                               {"created_at_utc", "'2024-05-01T00:00:00.000Z'"},
                                               {"updated_at_utc", "'2024-05-01T00:00:00.000Z'"},
                                               {"schema_version", "3"}};
    // Assigning by key replaces a base column or adds a new one, so no column is named twice:
    // qc_status is replaced for b, while pulse and cp are added for c.
    for (const auto& [name, value] : overrides) columns[name] = value;
    std::string names;
    std::string values;
    // One pass builds both lists, which keeps the nth name beside the nth value.
    for (const auto& [name, value] : columns) {
      names += (names.empty() ? "" : ", ") + name;
      values += (values.empty() ? "" : ", ") + value;
    }
    exec("INSERT INTO tool_inspection_details (" + names + ") VALUES (" + values + ")");
  }

  // The ids of a page answer, in order, and its total.
  std::string page(const Json& query) {
    auto answer = call("list_tool_inspection_records_page", {{"sessionToken", token_}, {"query", query}});
    // ASSERT cannot be used in a function that returns a value. The "<error>" text equals no
    // expected string, so the case fails and the table goes on.
    EXPECT_TRUE(answer) << answer.error().dump();
    if (!answer) return "<error>";
    std::string ids;
    // Each id is followed by a space, so a page of b and a out of four matches reads "b a / 4" and
    // an empty one "/ 4".
    for (const Json& row : answer->at("records")) ids += row.at("id").get<std::string>() + " ";
    return ids + "/ " + std::to_string(answer->at("total_count").get<std::int64_t>());
  }
};

TEST_F(InspectionRecordsTest, ListAndPageShareTheirRowsAndFilters) {
  insert_result("r1", "Line-A", "Tool-X", "NULL");
  insert_result("r2", "Line-B", "tool-y", "'residual_torque'");
  insert_detail("a", "r1", "2024-05-01T10:00:00.000Z");
  insert_detail("b", "r1", "2024-05-01T10:00:00.000Z", {{"qc_status", "'NOK'"}, {"tool_type", "'pulse'"}});
  insert_detail("c", "r2", "2024-05-02T23:30:00.000Z", {{"pulse", "4"}, {"cp", "1.5"}});
  insert_detail("orphan", "missing", "2024-05-03T08:00:00.000Z", {{"tool_type", "'Wrench'"}});
  insert_detail("gone", "r1", "2024-05-04T08:00:00.000Z", {{"deleted_at_utc", "'2024-05-05T00:00:00.000Z'"}});

  auto listed = call("list_tool_inspection_details", {{"sessionToken", token_}});
  ASSERT_TRUE(listed) << listed.error().dump();
  std::string order;
  for (const Json& row : *listed) order += row.at("id").get<std::string>() + " ";
  // Equal times: the later insert first; the deleted capture is neither listed nor counted.
  EXPECT_EQ(order, "orphan c b a ");
  const Json& orphan = listed->at(0);
  // Without a collection row the mode reads torque_sensor, the texts are empty and the numbers
  // null. The tool type survives because it is stored with the capture.
  EXPECT_EQ(orphan.at("inspection_mode"), "torque_sensor");
  EXPECT_EQ(orphan.at("workstation"), "");
  EXPECT_EQ(orphan.at("tool_code"), "");
  EXPECT_EQ(orphan.at("tool_type"), "Wrench");
  for (const char* key : {"sample_count", "cpk_sample_window", "lower_specification30", "upper_specification30"}) {
    EXPECT_TRUE(orphan.at(key).is_null()) << key;
  }
  const Json& c = listed->at(1);
  EXPECT_EQ(c.at("pulse"), 4);
  EXPECT_EQ(c.at("sample_count"), 30);
  EXPECT_EQ(c.at("lower_specification30"), 9.5);
  // The order of the keys is checked too, and it is not alphabetical: lower_specification30 at 8
  // stands before inspection_mode at 17.
  std::vector<std::string> keys;
  for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
  ASSERT_EQ(keys.size(), 36U);
  EXPECT_EQ(keys.at(6), "condition");
  EXPECT_EQ(keys.at(8), "lower_specification30");
  EXPECT_EQ(keys.at(17), "inspection_mode");
  EXPECT_EQ(keys.back(), "cmk");

  // The page row equals the list row of the same capture.
  auto one = call("list_tool_inspection_records_page",
                  {{"sessionToken", token_}, {"query", {{"tool_inspection_mode", "residual_torque"}}}});
  ASSERT_TRUE(one);
  // Only r2 stores residual_torque, so the first record must be c. Comparing the dumped text
  // covers key order as well as values.
  EXPECT_EQ(one->at("records").at(0).dump(), c.dump());

  // The page orders by the capture time alone, so the rest of the test gives every capture a time of its own.
  exec("UPDATE tool_inspection_details SET captured_at = '2024-05-01T11:00:00.000Z' WHERE id = 'b'");
  // Taipei is eight hours ahead of UTC, so 23:30 on 2 May becomes 07:30 on 3 May. With UTC days, c
  // would fall out of the 3 May case and into the one ending on 2 May.
  set_time_zone("Asia/Taipei");  // c is captured on 2024-05-03 in local time
  struct Case {
    Json query;
    std::string expected;
  };
  // " ok " is trimmed and ignores case but must match whole, or NOK would pass. The mode is
  // compared exactly, and captures without a stored one count as torque_sensor. "_" matches any
  // one character, so it finds every tool code but the orphan's empty one. Capital "ASC" leaves
  // the newest first, the workpiece number narrows nothing, and a page size of 0 acts as 1. A page
  // past the end is empty but keeps the total.
  const std::vector<Case> cases{
      {Json::object(), "orphan c b a / 4"},
      {{{"sort_direction", "asc"}, {"sort_field", "sequence"}}, "a b c orphan / 4"},
      {{{"sort_direction", "ASC"}}, "orphan c b a / 4"},
      {{{"result", " ok "}}, "orphan c a / 3"},
      {{{"result", "All"}}, "orphan c b a / 4"},
      {{{"tool_inspection_mode", "torque_sensor"}}, "orphan b a / 3"},
      {{{"tool_inspection_mode", "Torque_sensor"}}, "/ 0"},
      {{{"tool_inspection_tool_model", "TOOL-"}}, "c b a / 3"},
      {{{"tool_inspection_tool_model", "_"}}, "c b a / 3"},
      {{{"tool_inspection_tool_type", "PULSE"}}, "c b a / 3"},
      {{{"workstation", "line-b"}}, "c / 1"},
      {{{"workpiece_number", "none"}}, "orphan c b a / 4"},
      {{{"start_date", "2024-05-03"}, {"end_date", "2024-05-03"}}, "orphan c / 2"},
      {{{"end_date", "2024-05-02"}}, "b a / 2"},
      {{{"page_size", 2}, {"page", 2}}, "b a / 4"},
      {{{"page_size", 0}}, "orphan / 4"},
      {{{"page_size", 2}, {"page", 9}}, "/ 4"},
  };
  for (const Case& c2 : cases) {
    SCOPED_TRACE(c2.query.dump());
    EXPECT_EQ(page(c2.query), c2.expected);
  }
}

}  // namespace
}  // namespace kestrane::inspection::testing
