// The fault history on a real migrated database file: the persistence worker's rows (one open row per sensor and
// code, the low battery never stored, the sensor's identity copied), its retries while the database refuses the
// history and its end once the queue has closed, and `list_sensor_fault_events` through the real dispatcher.

#include <atomic>
#include <thread>

#include "../../unit/receivers/recording_sink.h"
#include "../app/dispatcher_fixture.h"
#include "commands/sensor_faults.h"
#include "receivers/tool_faults.h"
#include "support/wait_until.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::wait_until;

constexpr std::string_view kSensorId = "sensor-0A1B2C3D";

std::string at(int second) {
  return "2026-01-01T00:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + ".000Z";
}

class FaultHistoryTest : public DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    state_->event_sink = sink_;
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, last_battery_percent, created_at_utc) "
        "VALUES ('sensor-0A1B2C3D', 8, 'RQLA', '169552957', 100.0, 1, 60, '2026-01-01T00:00:00.000Z')");
  }
  void TearDown() override {
    stop_worker();
    DispatcherFixture::TearDown();
  }

  void start_worker() {
    auto [sender, receiver] = base::make_bounded_channel<receivers::ToolFaultJob>(receivers::kToolFaultJobCapacity);
    sender_.emplace(std::move(sender));
    worker_ = std::thread([this, jobs = std::move(receiver)]() mutable {
      receivers::tool_fault_persistence_worker(state_->receivers, std::move(jobs));
    });
  }
  void close_queue() { sender_.reset(); }
  void stop_worker() {
    close_queue();
    if (worker_.joinable()) worker_.join();
  }

  // Applies `status` to the test's own fault state and queues the job of its update for `sensor` at `when`.
  void report(std::uint8_t status, const std::string& when, std::string_view sensor = kSensorId) {
    auto update = receivers::apply_tool_error_frame(faults_, status);
    ASSERT_TRUE(update) << rf::rf_fault_text(update.error());
    ASSERT_TRUE(receivers::enqueue_tool_fault_persistence(*sender_,
                                                          receivers::ToolFaultJob{std::string(sensor), *update, when}));
  }

  // Every row, in insertion order, as "sensor|serial|model|channel|code|message|stops|occurred|cleared".
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    auto database = state_->lock_database();
    if (!database) return {"<lock>"};
    auto statement = (*database)->prepare(
        "SELECT sensor_id || '|' || sensor_serial || '|' || sensor_model || '|' || sensor_channel || '|' || "
        "fault_code || '|' || message || '|' || stops_work || '|' || occurred_at_utc || '|' || "
        "coalesce(cleared_at_utc, 'open') || '|' || length(id) FROM sensor_fault_events ORDER BY rowid");
    if (!statement) return {statement.error().message};
    while (statement->step().value_or(false)) out.push_back(statement->column_text(0).value_or("<?>"));
    return out;
  }
  std::size_t failures() {
    std::size_t count = 0;
    for (const std::string& payload : sink_->payloads(base::kDiagnosticEvent)) {
      if (payload ==
          R"({"level":"warn","event_kind":"tool_fault_persistence_error","detail":"fault history refused"})") {
        ++count;
      }
    }
    return count;
  }

  std::shared_ptr<kestrane::testing::RecordingSink> sink_ = std::make_shared<kestrane::testing::RecordingSink>();
  receivers::ToolFaultState faults_;
  std::optional<base::ChannelSender<receivers::ToolFaultJob>> sender_;
  std::thread worker_;
};

constexpr std::string_view kRefuseHistory =
    "CREATE TRIGGER refuse_fault_history BEFORE INSERT ON sensor_fault_events WHEN NEW.fault_code = 'torque_overload' "
    "BEGIN SELECT RAISE(ABORT, 'fault history refused'); END";

TEST_F(FaultHistoryTest, OneOpenRowPerCodeWithTheSensorOfTheTimeAndNoLowBattery) {
  start_worker();
  report(0x41, at(1));  // low battery and calibration due
  report(0x43, at(2));  // + torque overload
  report(0x43, at(3));  // again: no second row
  report(0x02, at(4));  // calibration clears; the low battery stays held
  report(0x00, at(5));  // torque overload clears
  report(0x02, at(6));  // torque overload again: a new row
  report(0x40, at(7), "gone-sensor");
  const std::vector<std::string> expected{
      "sensor-0A1B2C3D|169552957|RQLA|8|calibration_due_5000|已使用5,000次循環 - 請校驗後再使用|0|" + at(1) + "|" +
          at(4) + "|36",
      "sensor-0A1B2C3D|169552957|RQLA|8|torque_overload|扭矩過載 - 自動斷電保護|1|" + at(2) + "|" + at(5) + "|36",
      "sensor-0A1B2C3D|169552957|RQLA|8|torque_overload|扭矩過載 - 自動斷電保護|1|" + at(6) + "|open|36",
      // A sensor without a row: its identity is empty.
      "gone-sensor|||0|calibration_due_5000|已使用5,000次循環 - 請校驗後再使用|0|" + at(7) + "|open|36",
  };
  EXPECT_TRUE(wait_until([&] { return rows() == expected; })) << ::testing::PrintToString(rows());
  stop_worker();
  EXPECT_EQ(rows(), expected);
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(FaultHistoryTest, ARefusedJobIsRetriedBeforeNewerOnesUntilTheDatabaseTakesIt) {
  exec(std::string(kRefuseHistory));
  start_worker();
  report(0x02, at(1));  // torque overload: refused for now
  report(0x06, at(2));  // zero drift, behind it
  report(0x04, at(3));  // torque overload clears
  // Each failed round of three attempts is reported, and the job stays first in line.
  ASSERT_TRUE(wait_until([&] { return failures() >= 3; }));
  EXPECT_TRUE(rows().empty());
  exec("DROP TRIGGER refuse_fault_history");
  const std::vector<std::string> expected{
      "sensor-0A1B2C3D|169552957|RQLA|8|torque_overload|扭矩過載 - 自動斷電保護|1|" + at(1) + "|" + at(3) + "|36",
      "sensor-0A1B2C3D|169552957|RQLA|8|zero_drift|零點漂移 - 請重新校準|1|" + at(2) + "|open|36",
  };
  EXPECT_TRUE(wait_until([&] { return rows() == expected; })) << ::testing::PrintToString(rows());
}

TEST_F(FaultHistoryTest, OnceTheQueueIsClosedARefusedJobIsGivenUpAfterOneMoreRound) {
  exec(std::string(kRefuseHistory));
  start_worker();
  report(0x02, at(1));
  ASSERT_TRUE(wait_until([&] { return failures() >= 1; }));
  report(0x44, at(2));  // zero drift and calibration due, queued behind the refused job
  const std::size_t failed_before_the_close = failures();
  close_queue();
  worker_.join();  // the worker ends by itself
  // The round under way at the close (if any) and one more: each failed round is reported once.
  EXPECT_GE(failures(), 2u);
  EXPECT_LE(failures() - failed_before_the_close, 2u);
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "sensor-0A1B2C3D|169552957|RQLA|8|zero_drift|零點漂移 - 請重新校準|1|" + at(2) + "|open|36",
                        "sensor-0A1B2C3D|169552957|RQLA|8|calibration_due_5000|已使用5,000次循環 - 請校驗後再使用|0|" +
                            at(2) + "|open|36",
                    }));
}

class FaultEventsCommandTest : public FaultHistoryTest {
 protected:
  void SetUp() override {
    FaultHistoryTest::SetUp();
    token_ = login("admin", kAdminPassword);
    // Inserted in this order: b and c share their time, so c (stored later) comes first of the two.
    exec(
        "INSERT INTO sensor_fault_events VALUES "
        "('a', 's1', '1', 'RQLA', 3, 'zero_drift', 'm-a', 1, '2026-01-01T00:00:01.000Z', NULL), "
        "('b', 's1', '1', 'RQLA', 3, 'torque_overload', 'm-b', 1, '2026-01-01T00:00:02.000Z', "
        "'2026-01-01T00:00:05.000Z'), "
        "('c', 's2', '2', 'RQLB', 4, 'calibration_due_5000', 'm-c', 0, '2026-01-01T00:00:02.000Z', NULL), "
        "('d', 's2', '', '', 0, 'gyroscope_damage', 'm-d', 1, '2026-01-01T00:00:03.000Z', "
        "'2026-01-01T00:00:04.000Z')");
  }
  CommandResult list(base::Json active_only, base::Json sensor_id, std::int64_t limit, std::int64_t offset) {
    return call("list_sensor_fault_events", {{"sessionToken", token_},
                                             {"activeOnly", std::move(active_only)},
                                             {"sensorId", std::move(sensor_id)},
                                             {"limit", limit},
                                             {"offset", offset}});
  }
  std::string ids(const CommandResult& result) {
    if (!result) return "error " + result.error().dump();
    std::string out;
    for (const auto& row : *result) out += row.at("id").get<std::string>();
    return out;
  }
  std::string token_;
};

TEST_F(FaultEventsCommandTest, FiltersOrderAndClamps) {
  struct Case {
    base::Json active_only, sensor_id;
    std::int64_t limit, offset;
    std::string ids;
  };
  const std::vector<Case> cases{
      {nullptr, nullptr, 100, 0, "dcba"},  // newest first; of equal times the later row
      {true, nullptr, 100, 0, "ca"},      {false, nullptr, 100, 0, "db"},  {nullptr, "s1", 100, 0, "ba"},
      {true, "s2", 100, 0, "c"},          {nullptr, "S1", 100, 0, ""},     {nullptr, nullptr, 0, 0, "d"},
      {nullptr, nullptr, -3, 1, "c"},     {nullptr, nullptr, 2, -5, "dc"}, {nullptr, nullptr, 2, 3, "a"},
      {nullptr, nullptr, 100, 4, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(list(c.active_only, c.sensor_id, c.limit, c.offset)), c.ids)
        << c.active_only << " " << c.sensor_id << " " << c.limit << " " << c.offset;
  }
  // Absent filters count as null.
  EXPECT_EQ(ids(call("list_sensor_fault_events", {{"sessionToken", token_}, {"limit", 10}, {"offset", 0}})), "dcba");

  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
      "INSERT INTO sensor_fault_events SELECT 'bulk-' || i, 'bulk', '', '', 0, 'zero_drift', 'm', 1, "
      "'2025-01-01T00:00:00.000Z', '2025-01-02T00:00:00.000Z' FROM n");
  auto many = list(nullptr, nullptr, 1000, 0);
  ASSERT_TRUE(many) << many.error().dump();
  EXPECT_EQ(many->size(), 500u);
  EXPECT_EQ(list(nullptr, "bulk", 1000, 400)->size(), 101u);
}

TEST_F(FaultEventsCommandTest, RowsInTheirJsonFormAndErrors) {
  auto rows = list(nullptr, "s2", 10, 0);
  ASSERT_TRUE(rows) << rows.error().dump();
  EXPECT_EQ(rows->dump(),
            R"([{"id":"d","sensor_id":"s2","sensor_serial":"","sensor_model":"","sensor_channel":0,)"
            R"("fault_code":"gyroscope_damage","message":"m-d","stops_work":true,)"
            R"("occurred_at_utc":"2026-01-01T00:00:03.000Z","cleared_at_utc":"2026-01-01T00:00:04.000Z"},)"
            R"({"id":"c","sensor_id":"s2","sensor_serial":"2","sensor_model":"RQLB","sensor_channel":4,)"
            R"("fault_code":"calibration_due_5000","message":"m-c","stops_work":false,)"
            R"("occurred_at_utc":"2026-01-01T00:00:02.000Z","cleared_at_utc":null}])");

  auto stranger = call("list_sensor_fault_events",
                       {{"sessionToken", "7b0c8f7e-0000-4000-8000-000000000000"}, {"limit", 10}, {"offset", 0}});
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().at("code"), "session_required");

  auto no_limit = call("list_sensor_fault_events", {{"sessionToken", token_}, {"offset", 0}});
  ASSERT_FALSE(no_limit);
  EXPECT_EQ(no_limit.error(),
            "invalid args `limit` for command `list_sensor_fault_events`: command list_sensor_fault_events missing "
            "required key limit");
  auto bad_filter =
      call("list_sensor_fault_events", {{"sessionToken", token_}, {"activeOnly", 1}, {"limit", 10}, {"offset", 0}});
  ASSERT_FALSE(bad_filter);
  EXPECT_TRUE(bad_filter.error().is_string()) << bad_filter.error().dump();

  // A database error goes through the RF mapping: a text of no RF kind is the family's fallback.
  exec("ALTER TABLE sensor_fault_events RENAME TO sensor_fault_events_moved");
  auto broken = list(nullptr, nullptr, 10, 0);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().dump(),
            R"({"code":"device_unavailable","message":"裝置服務暫時無法使用。","retryable":true})");
}

}  // namespace
}  // namespace kestrane::app::testing
