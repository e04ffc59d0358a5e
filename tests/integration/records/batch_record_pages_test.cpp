// The batch operation record list and page on seeded rows: the filters, order and paging of the page, the full
// list newest first, and the row's 38 keys in their order with the four that no batch record stores.

#include "records_fixture.h"

namespace kestrane::records::testing {
namespace {

using Ids = std::vector<std::string>;

class BatchRecordPagesTest : public RecordsFixture {
 protected:
  // Values are pasted into the statement as SQL text, so a text must carry its own single quotes
  // while a number or NULL goes bare. The defaults describe a complete live record, and a caller
  // passes only the columns in which its row differs.
  void insert_batch(const std::string& id, int sequence, const Columns& overrides = {}) {
    insert("batch_operation_records", merged({{"id", "'" + id + "'"},
                                              {"local_sequence", std::to_string(sequence)},
                                              {"source_node_id", "'local-node'"},
                                              {"operator_id", "'op-1'"},
                                              {"operator_name", "'Operator'"},
                                              {"batch_group_id", "'g'"},
                                              {"batch_group_name", "'Group'"},
                                              {"batch_combination_id", "'c'"},
                                              {"batch_combination_name", "'AB1'"},
                                              {"batch_step_id", "'st-1'"},
                                              {"step_number", "1"},
                                              {"category", "'static_torque'"},
                                              {"workstation", "'WS-01'"},
                                              {"work_target", "'AUTO-BATCH'"},
                                              {"target_torque", "50.0"},
                                              {"actual_torque", "49.5"},
                                              {"qc_status", "'OK'"},
                                              {"source_record_kind", "'batch_operation_live_sample'"},
                                              {"source_record_id", "'src'"},
                                              {"measured_at_utc", "'2024-05-01T10:00:00.000Z'"},
                                              {"created_at_utc", "'2024-05-01T10:00:00.000Z'"},
                                              {"updated_at_utc", "'2024-05-01T10:00:00.000Z'"},
                                              {"schema_version", "3"}},
                                             overrides));
  }

  // b1 and b2 share a time; b3 is on 2024-04-30 in UTC but on 2024-05-01 in Taipei; b4 is deleted; b5 is the
  // oldest with the highest sequence and no batch number.
  void seed() {
    // Only b1 is named "A_1"; the other rows keep "AB1". The pair shows whether an underscore in
    // the batch name filter is a wildcard or a plain character.
    insert_batch("b1", 1, {{"batch_no", "'B-0123'"}, {"batch_combination_name", "'A_1'"}});
    insert_batch("b2", 2, {{"batch_no", "'X-9'"}, {"qc_status", "'NOK'"}, {"workstation", "'Line-B'"}});
    // 20:00 UTC on 30 April is 04:00 on 1 May at UTC+8, so a filter on the local day 1 May takes
    // this row in Taipei and leaves it out in UTC.
    insert_batch(
        "b3", 3,
        {{"batch_no", "'b-012'"}, {"work_target", "'WP-300'"}, {"measured_at_utc", "'2024-04-30T20:00:00.000Z'"}});
    // With the latest time of all, this row would head each list sorted by time, descending, if
    // deleted records were let through.
    insert_batch("b4", 4,
                 {{"batch_no", "'B-0123'"},
                  {"deleted_at_utc", "'2024-05-03T00:00:00.000Z'"},
                  {"measured_at_utc", "'2024-05-02T00:00:00.000Z'"}});
    // Time and sequence disagree on purpose: sorted by time, descending, this row is last, and by
    // sequence it is first. An order built on the wrong column therefore shows at once.
    insert_batch("b5", 5, {{"qc_status", "'NOK'"}, {"measured_at_utc", "'2024-04-29T08:00:00.000Z'"}});
    // Two samples for b1, one for b2 and none for the rest, so that the sample count of the full
    // list can be checked at 2 and at 0.
    exec(
        "INSERT INTO batch_operation_chart_samples (id, batch_operation_record_id, sample_index, time_seconds, "
        "torque, angle, created_at_utc) VALUES ('c1', 'b1', 0, 0.0, 1.0, 0.0, 'x'), ('c2', 'b1', 1, 0.025, 2.0, 0.0, "
        "'x'), ('c3', 'b2', 0, 0.0, 1.0, 0.0, 'x')");
  }
};

TEST_F(BatchRecordPagesTest, ThePageFiltersSortsAndPagesLiveRecords) {
  seed();
  // One row holds the expectation for both time zones. The Taipei fields are filled only where the
  // answer differs from UTC: an empty list or a total of -1 falls back to the UTC value.
  struct Case {
    const char* what;
    Json query;
    Ids utc;
    Ids taipei;  // empty: as in UTC
    std::int64_t total_utc;
    std::int64_t total_taipei = -1;
  };
  // b1 and b2 share a time, so sequence decides between them: b2 (2) before b1 (1) descending, and
  // the reverse ascending. The total counts the rows that pass the filter, not those on the page:
  // page 2 of size 2 returns b3 and b5 with a total of 4, and a page past the end is empty with
  // the same total. Sort words match by exact case, so "ASC" and "Sequence" fall back to the
  // default order. A hyphen as batch number finds three rows, because b5 has NULL there.
  const std::vector<Case> cases{
      {"empty query: time then sequence, descending", Json::object(), {"b2", "b1", "b3", "b5"}, {}, 4},
      {"ascending", {{"sort_direction", "asc"}}, {"b5", "b3", "b1", "b2"}, {}, 4},
      {"ASC sorts descending", {{"sort_direction", "ASC"}}, {"b2", "b1", "b3", "b5"}, {}, 4},
      {"by sequence", {{"sort_field", "sequence"}}, {"b5", "b3", "b2", "b1"}, {}, 4},
      {"Sequence sorts by time", {{"sort_field", "Sequence"}}, {"b2", "b1", "b3", "b5"}, {}, 4},
      {"result ok", {{"result", "ok"}}, {"b1", "b3"}, {}, 2},
      {"result All", {{"result", "All"}}, {"b2", "b1", "b3", "b5"}, {}, 4},
      {"blank result", {{"result", " "}}, {"b2", "b1", "b3", "b5"}, {}, 4},
      {"batch number contained, any case", {{"batch_no", "b-01"}}, {"b1", "b3"}, {}, 2},
      {"batch number matches no record without one", {{"batch_no", "-"}}, {"b2", "b1", "b3"}, {}, 3},
      {"batch name with a LIKE wildcard", {{"batch_name", "A_1"}}, {"b2", "b1", "b3", "b5"}, {}, 4},
      {"batch name trimmed", {{"batch_name", "\u3000A_"}}, {"b2", "b1", "b3", "b5"}, {}, 4},
      {"workstation", {{"workstation", "line"}}, {"b2"}, {}, 1},
      {"workpiece on the work target", {{"workpiece_number", "WP-3"}}, {"b3"}, {}, 1},
      {"one local day",
       {{"start_date", "2024-05-01"}, {"end_date", "2024-05-01"}},
       {"b2", "b1"},
       {"b2", "b1", "b3"},
       2,
       3},
      {"other modes' fields ignored", {{"dynamic_torque_tool_type", "Pulse"}}, {"b2", "b1", "b3", "b5"}, {}, 4},
      {"page 0 is the first", {{"page", 0}, {"page_size", 1}}, {"b2"}, {}, 4},
      {"second page of two", {{"page", 2}, {"page_size", 2}}, {"b3", "b5"}, {}, 4},
      {"page size 0 reads as 1", {{"page", 3}, {"page_size", 0}}, {"b3"}, {}, 4},
      {"page size 500000 reads as 200000", {{"page_size", 500000}}, {"b2", "b1", "b3", "b5"}, {}, 4},
      {"past the end", {{"page", 9}, {"page_size", 1}}, {}, {}, 4},
  };
  // The same rows and queries run under both zones without seeding again. Only the case with a
  // start and end date changes: b1 and b2, at 10:00 UTC, fall on 1 May in both zones, and b3 joins
  // them in Taipei, which raises the total from 2 to 3.
  for (const char* zone : {"UTC", "Asia/Taipei"}) {
    set_time_zone(zone);
    const bool taipei = std::string(zone) != "UTC";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.what);
      auto answer = page("list_batch_operation_records_page", c.query);
      ASSERT_TRUE(answer) << answer.error().dump();
      EXPECT_EQ(keys(*answer), (std::vector<std::string>{"records", "total_count"}));
      // A case whose Taipei list is really empty while its UTC list is not could not be written
      // this way, since empty means "as in UTC".
      EXPECT_EQ(ids(answer->at("records")), taipei && !c.taipei.empty() ? c.taipei : c.utc);
      EXPECT_EQ(answer->at("total_count"), taipei && c.total_taipei >= 0 ? c.total_taipei : c.total_utc);
    }
  }
}

TEST_F(BatchRecordPagesTest, TheFullListIsNewestFirstWithEveryKeyInItsOrder) {
  // Both commands are asked before any row is seeded: no records is a successful answer with an
  // empty array, not an error.
  auto empty = list("list_batch_operation_records");
  ASSERT_TRUE(empty) << empty.error().dump();
  EXPECT_EQ(*empty, Json::array());
  auto empty_page = page("list_batch_operation_records_page", Json::object());
  ASSERT_TRUE(empty_page) << empty_page.error().dump();
  EXPECT_EQ(empty_page->dump(), R"({"records":[],"total_count":0})");

  seed();
  // Fills the sensor and condition columns that the seed leaves NULL, and empties the target
  // torque, so that the row below shows set and null values side by side. The ability 100 and the
  // precision 10 are given as integers but are expected back as the reals 100.0 and 10.0, while
  // the channel 3 stays an integer.
  exec(
      "UPDATE batch_operation_records SET target_torque = NULL, display_torque_unit = 'Kgf-m', sensor_model = 'RQLA', "
      "sensor_tool_type = 1, sensor_serial = '0A1B2C3D', sensor_ability_nm = 100, sensor_channel = 3, "
      "torque_condition = 'plus_minus', torque_precision = 10, control_mode = 'Torque' WHERE id = 'b1'");
  auto all = list("list_batch_operation_records");
  ASSERT_TRUE(all) << all.error().dump();
  // The full list runs from the highest sequence down and not by measured time: b5 has the oldest
  // time and still comes first. The page's default order puts the same row last.
  EXPECT_EQ(ids(*all), (Ids{"b5", "b3", "b2", "b1"}));
  // Comparing the dumped text fixes the order of the keys as well as their values. Some keys
  // differ from their columns: "group_name" carries batch_group_name, and "workpiece_number"
  // carries work_target. The sample count of 2 comes from the two chart rows of b1.
  EXPECT_EQ(all->at(3).dump(),
            R"({"id":"b1","local_sequence":1,"batch_combination_name":"A_1","batch_step_id":"st-1","step_number":1,)"
            R"("category":"static_torque","category_name":null,"group_name":"Group","batch_no":"B-0123",)"
            R"("workstation":"WS-01","workpiece_number":"AUTO-BATCH","target_torque":null,"target_angle":null,)"
            R"("actual_torque":49.5,"actual_angle":null,"torque_unit":"Nm","display_torque_unit":"Kgf-m",)"
            R"("completion_action":null,"completed_steps":null,"cycle_count":null,"sensor_model":"RQLA",)"
            R"("sensor_tool_type":1,"sensor_serial":"0A1B2C3D","sensor_ability_nm":100.0,"sensor_channel":3,)"
            R"("tool_type":null,"torque_condition":"plus_minus","torque_precision":10.0,"angle_condition":null,)"
            R"("angle_precision":null,"control_mode":"Torque","qc_status":"OK",)"
            R"("source_record_kind":"batch_operation_live_sample","source_record_id":"src","operator_id":"op-1",)"
            R"("operator_name":"Operator","measured_at_utc":"2024-05-01T10:00:00.000Z","chart_sample_count":2})");
  // A record without chart samples reports the number 0 and not null, whereas a missing batch
  // number is null.
  EXPECT_EQ(all->at(0).at("chart_sample_count"), 0);
  EXPECT_EQ(all->at(0).at("batch_no"), nullptr);

  // A text where a number belongs fails the whole command.
  exec("UPDATE batch_operation_records SET actual_torque = 'x' WHERE id = 'b3'");
  // Only b3 holds the text, yet neither command answers with the remaining rows: one unreadable
  // value turns the whole answer into the general error.
  for (const auto& failed :
       {list("list_batch_operation_records"), page("list_batch_operation_records_page", Json::object())}) {
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), unavailable());
  }
}

}  // namespace
}  // namespace kestrane::records::testing
