// The pass of the active receiver's torque samples over a migrated database: the battery written only on moves of
// ten points, the low-battery fault, the controller's battery, the buffer bound to one generation, and the gap
// report on an injected clock.

#include "receivers/sample_processing.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "../../unit/receivers/recording_sink.h"
#include "app/app_state.h"
#include "db_test_support.h"
#include "work/automatic_session.h"
#include "work/work_runtime_link.h"

namespace kestrane::receivers {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using db::testing::migrated;
using db::testing::TempDir;

class SamplePass : public ::testing::Test {
 protected:
  void SetUp() override {
    state->event_sink = sink;
    state->receivers.work_runtime = work::make_work_runtime_link(state->work);
    state->receivers.monotonic_now = [this] { return Clock::time_point(now); };
    **state->receivers.rf_connection_state.lock() = true;
    {
      auto database = state->lock_database();
      ASSERT_TRUE(database) << database.error();
      auto inserted = (*database)->exec(
          "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, last_battery_percent, created_at_utc) "
          "VALUES ('sensor-1', 8, 'RQLA', '169552957', 100.0, 1, NULL, '2026-01-01T00:00:00.000Z')");
      ASSERT_TRUE(inserted) << inserted.error().message;
    }
    (*state->receivers.serial_connection.lock())->current_sensor_id = "sensor-1";
  }

  std::optional<std::int64_t> stored_battery() {
    auto database = state->lock_database();
    auto value = db::query_optional_text(
        **database, "SELECT CAST(last_battery_percent AS TEXT) FROM sensors WHERE id = 'sensor-1'");
    if (!value || !value->has_value()) return std::nullopt;
    return std::stoll(**value);
  }
  void pass(rf::TorqueSample sample, Clock::duration advance = 1ms) {
    now += advance;
    process_torque_sample(state->receivers, buffer, sample);
  }
  // The sample gap reports (the flush reports gaps between flushes of its own).
  std::vector<std::string> diagnostics() {
    std::vector<std::string> gaps;
    for (auto& payload : sink->payloads(base::kDiagnosticEvent)) {
      if (payload.find("RX_SAMPLE_GAP") != std::string::npos) gaps.push_back(std::move(payload));
    }
    return gaps;
  }
  // The samples flushed so far, one list per flush; without realtime subscribers a flush emits them as one batch.
  std::vector<nlohmann::json> flushed() {
    std::vector<nlohmann::json> batches;
    for (const auto& payload : sink->payloads("kestrane://sample-batch"))
      batches.push_back(nlohmann::json::parse(payload));
    return batches;
  }

  TempDir dir;
  std::shared_ptr<app::AppState> state = app::AppState::create(migrated(dir.file()), dir.file());
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  Clock::duration now{1h};  // the injected clock; the pass runs on the test thread
  RealtimeSampleBuffer buffer{Clock::time_point(1h)};
};

TEST_F(SamplePass, BatteryIsWrittenOnlyWhenItMovedTenPointsAndEachWriteIsAnnounced) {
  std::vector<std::optional<std::int64_t>> after;
  for (std::uint8_t battery : {57, 53, 50, 48, 47}) {
    pass({.battery = battery});
    after.push_back(stored_battery());
  }
  EXPECT_EQ(after, (std::vector<std::optional<std::int64_t>>{57, 57, 57, 57, 47}));
  EXPECT_EQ(sink->payloads(kSensorsUpdatedEvent).size(), 2u);
  EXPECT_TRUE(sink->payloads("kestrane://tool-fault").empty());
}

TEST_F(SamplePass, LowBatteryTurnsTheFaultOnAndReachesTheController) {
  (*state->controller->plc_state.lock())->sensor = plc::PlcSensorState{.capacity_nm = 100.0, .battery_percent = 90};
  pass({.battery = 9});
  const auto faults = sink->payloads("kestrane://tool-fault");
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("\"activated\":[{\"code\":\"low_battery\""), std::string::npos) << faults[0];
  EXPECT_EQ((*state->controller->plc_state.lock())->sensor->battery_percent, 9);
  pass({.battery = 8});
  EXPECT_EQ(sink->payloads("kestrane://tool-fault").size(), 1u);  // the fault set did not change
}

TEST_F(SamplePass, SamplesAreBufferedForTheirGenerationAndFlushedAtMostEvery16Ms) {
  pass({.static_raw = 500, .angle_tenths = -100, .battery = 80});
  pass({.static_raw = 700, .battery = 80}, 5ms);
  EXPECT_TRUE(flushed().empty());  // 6 ms after the buffer started
  pass({.static_raw = 0, .battery = 80}, 15ms);
  ASSERT_EQ(flushed().size(), 1u);
  const nlohmann::json first = flushed()[0];
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0]["static_torque_raw"], 500);
  EXPECT_EQ(first[0]["seating_angle_degrees"], -10.0);
  EXPECT_EQ(first[2]["static_torque_raw"], 0);

  // A new generation of the automatic session: what the buffer held of the old one is dropped.
  pass({.static_raw = 1, .battery = 80});
  (*state->work.static_torque_automatic_session.lock())->generation = 7;
  pass({.static_raw = 2, .battery = 80}, 20ms);
  ASSERT_EQ(flushed().size(), 2u);
  ASSERT_EQ(flushed()[1].size(), 1u);
  EXPECT_EQ(flushed()[1][0]["static_torque_raw"], 2);
  EXPECT_EQ(buffer.bound_key, 7u);
}

TEST_F(SamplePass, WhileDisconnectedASampleOnlyCountsForTheGaps) {
  **state->receivers.rf_connection_state.lock() = false;
  pass({.static_raw = 500, .battery = 50});
  pass({.static_raw = 500, .battery = 50}, 200ms);
  EXPECT_EQ(stored_battery(), std::nullopt);
  EXPECT_TRUE(buffer.samples.empty());
  EXPECT_EQ(buffer.bound_key, std::nullopt);
  EXPECT_EQ(sink->payloads(kSensorsUpdatedEvent).size(), 0u);
  ASSERT_EQ(diagnostics().size(), 1u);
  EXPECT_NE(diagnostics()[0].find("RX_SAMPLE_GAP"), std::string::npos);
}

TEST_F(SamplePass, GapsOf150MsAreReportedAcrossSessionsAnd149MsAreNot) {
  pass({.battery = 80});  // the first sample of the program has nothing to compare with
  EXPECT_TRUE(diagnostics().empty());
  pass({.battery = 80}, 149ms);
  EXPECT_TRUE(diagnostics().empty());
  pass({.battery = 80}, 150ms);
  ASSERT_EQ(diagnostics().size(), 1u);
  EXPECT_EQ(
      diagnostics()[0],
      R"({"level":"warn","event_kind":"RX_SAMPLE_GAP","detail":"距離上一筆 TorqueSample 抵達已過 150ms（本次處理耗時 0ms，本次連線尚未重新斷言過 DTR/RTS）"})");

  // Another session's buffer: the gap counts from the last sample of any session.
  **state->receivers.last_control_line_refresh.lock() = Clock::time_point(now) + 100ms;
  RealtimeSampleBuffer other{Clock::time_point(now)};
  now += 300ms;
  process_torque_sample(state->receivers, other, {.battery = 80});
  ASSERT_EQ(diagnostics().size(), 2u);
  EXPECT_NE(diagnostics()[1].find("已過 300ms（本次處理耗時 0ms，距離上次 DTR/RTS 重新斷言已過 200ms）"),
            std::string::npos)
      << diagnostics()[1];
}

TEST_F(SamplePass, TheLatestTorqueSampleKeepsTheCycleSnapshotAndTheBatteryFallsBackToItsSensor) {
  {
    auto database = state->lock_database();
    ASSERT_TRUE(database) << database.error();
    ASSERT_TRUE((*database)->exec(
        "INSERT INTO measurement_profiles (id, name, workpiece_number, target_torque, torque_unit, sensor_id, "
        "created_at_utc) VALUES ('p', 'p', 'WP-1', 40.0, 'Nm', 'sensor-1', '2026-01-01T00:00:00.000Z')"));
  }
  // Without a cycle snapshot, now or before, no latest sample is kept.
  pass({.static_raw = 120, .battery = 80});
  EXPECT_FALSE((*state->work.latest_torque_sample.lock())->has_value());

  ASSERT_TRUE(work::activate_automatic_session(state->work, std::nullopt, "token"));
  pass({.static_raw = 120, .battery = 80});
  pass({.static_raw = 0, .battery = 80});
  const std::optional<work::LatestTorqueSample> latest = **state->work.latest_torque_sample.lock();
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->sample.static_raw, 0u);
  ASSERT_TRUE(latest->snapshot.has_value());
  EXPECT_EQ(latest->snapshot->workpiece_number, "WP-1");
  EXPECT_EQ((*state->work.static_torque_automatic_session.lock())->completed_cycles.size(), 1u);
  // The sample also reached the controller state.
  EXPECT_EQ((*state->controller->plc_state.lock())->sensor_reported_at, Clock::time_point(now));

  // No sensor on the receiver: the battery goes to the sensor of the latest sample's snapshot.
  (*state->receivers.serial_connection.lock())->current_sensor_id.reset();
  pass({.battery = 50});
  EXPECT_EQ(stored_battery(), 50);
}

// The gap detail says whether DTR/RTS were re-asserted in this connection and how long ago, in whole milliseconds,
// each figure in its own place.
TEST(SampleGapText, SaysTheGapTheProcessingAndTheLastControlLineRefresh) {
  struct Case {
    Clock::duration gap;
    Clock::duration processing;
    std::optional<Clock::duration> since_refresh;
    std::string text;
  };
  const Case cases[] = {
      {150ms, 0ms, std::nullopt,
       "距離上一筆 TorqueSample 抵達已過 150ms（本次處理耗時 0ms，本次連線尚未重新斷言過 DTR/RTS）"},
      {151999us, 2ms, 40ms,
       "距離上一筆 TorqueSample 抵達已過 151ms（本次處理耗時 2ms，距離上次 DTR/RTS 重新斷言已過 40ms）"},
      {3s, 999us, 0ms,
       "距離上一筆 TorqueSample 抵達已過 3000ms（本次處理耗時 0ms，距離上次 DTR/RTS 重新斷言已過 0ms）"},
  };
  for (const Case& c : cases) EXPECT_EQ(sample_gap_text(c.gap, c.processing, c.since_refresh), c.text);
}

}  // namespace
}  // namespace kestrane::receivers
