// The flush of a drain thread's buffer on an injected clock, against subscribers whose channels belong to pages of a
// real shell core and a recording event sink: generations, the 16 ms interval, the even spread of the points, the
// per-subscriber sources, closed channels, the fallback events, the gap report, the calibration sample and the
// rebase of the stream time over a simulated week.

#include "realtime/sample_flush.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../receivers/recording_sink.h"
#include "app/app_state.h"
#include "commands/realtime_channel.h"
#include "realtime/subscriber_registry.h"
#include "realtime_pages.h"
#include "receivers/sample_processing.h"
#include "work/work_runtime_link.h"

namespace kestrane::realtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::decode_rows;

// Each test pushes samples into one buffer and runs the flush at a made-up time, so nothing really
// waits. What came of it is read in three places: the messages a page's sink kept, the events in
// the recording sink, and the fields of the buffer itself. A sample goes out only while the
// connection flag is up and its generation is the session's, so the set-up makes both true before
// a test starts. Subscribers sit in a registry outside the fixture, under one token, and have to
// be released after each test.
constexpr std::uint64_t kGeneration = 5;
constexpr std::string_view kToken = "flush-token";

class SampleFlush : public ::testing::Test {
 protected:
  // The connection flag must be raised here because set_generation only ever lowers it. The
  // recording sink replaces the state's own, so events emitted through the state can be counted.
  void SetUp() override {
    app_->event_sink = sink_;
    app_->receivers.work_runtime = work::make_work_runtime_link(app_->work);
    **app_->receivers.rf_connection_state.lock() = true;
    set_generation(kGeneration);
  }
  // The registry outlives the fixture. A subscriber left behind would take the batch of a later
  // test, and the fallback events expected without subscribers would not come.
  void TearDown() override { release_session_subscribers(kToken); }

  // Without a value, the generation becomes 0 and the connection flag drops. A later call with a
  // value does not raise the flag again, so a test that loses the connection stays disconnected.
  void set_generation(std::optional<std::uint64_t> generation) {
    (*app_->work.static_torque_automatic_session.lock())->generation = generation.value_or(0);
    if (!generation) **app_->receivers.rf_connection_state.lock() = false;
  }
  void push(const TelemetrySample& sample, std::uint64_t generation = kGeneration) {
    realtime::append_realtime_sample(buffer_, generation, sample);
  }
  // The offset counts from kStart, not from the flush before, so successive calls need growing
  // values: 20ms and then 40ms are 20 ms apart.
  void flush_at(Clock::duration since_start) {
    receivers::flush_realtime_samples(app_->receivers, buffer_, kStart + since_start);
  }
  // All pages register under the same token, so one release drops them all. The check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value.
  testing::Pages::Page subscribe(TorqueSource source) {
    testing::Pages::Page page = pages_.open();
    EXPECT_TRUE(register_realtime_subscriber(std::string(kToken), commands::realtime_channel(page.channel), source)
                    .has_value());
    return page;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& [name, payload] : sink_->events()) names.push_back(name);
    return names;
  }
  std::size_t count(std::string_view event) { return sink_->payloads(event).size(); }

  // This must stay above buffer_, whose initializer reads it: members are initialized in the order
  // of their declaration.
  const Clock::time_point kStart = Clock::time_point(10h);
  std::shared_ptr<app::AppState> app_ =
      app::AppState::create(db::Connection::open_in_memory().value(), "/tmp/kestrane-flush.sqlite3");
  std::shared_ptr<kestrane::testing::RecordingSink> sink_ = std::make_shared<kestrane::testing::RecordingSink>();
  realtime::RealtimeSampleBuffer buffer_{kStart};
  testing::Pages pages_;
};

// Both flushes come 20 ms after the time before them, past the 16 ms interval, so an empty page
// means the samples were dropped and not merely held back. The stale sample has generation 5 while
// the session is at 6, and the flush still moves the buffer's key to 6.
TEST_F(SampleFlush, SamplesOfAnOldGenerationOrALostConnectionAreDroppedUnsent) {
  auto page = subscribe(TorqueSource::Static);
  push({.static_torque_raw = 100});
  set_generation(6);
  flush_at(20ms);
  EXPECT_TRUE(page.sink->take().empty());
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_TRUE(buffer_.samples.empty());
  EXPECT_EQ(buffer_.bound_key, 6u);

  // This sample carries the generation just bound, so it is the lost session that drops it. The
  // key is then empty rather than 0, although the session's generation field reads 0.
  push({.static_torque_raw = 100}, 6);
  set_generation(std::nullopt);
  flush_at(40ms);
  EXPECT_TRUE(page.sink->take().empty());
  EXPECT_TRUE(buffer_.samples.empty());
  EXPECT_EQ(buffer_.bound_key, std::nullopt);
}

// The flush at 10 ms must leave all 8 samples in place. At 20 ms the step is 20 / 8 = 2.5 ms, so
// the points run from 1000 to 1017.5 and the base moves on to 1020, one step past the last point,
// where the next batch begins without a gap or an overlap.
TEST_F(SampleFlush, WaitsSixteenMillisecondsThenSpreadsThePointsOverTheElapsedTime) {
  auto page = subscribe(TorqueSource::Static);
  buffer_.stream_time_base_ms = 1000.0;
  for (std::uint32_t i = 0; i < 8; ++i) push({.static_torque_raw = 100 + i, .pulse = static_cast<std::uint16_t>(i)});
  flush_at(10ms);
  EXPECT_TRUE(page.sink->take().empty());
  EXPECT_EQ(buffer_.samples.size(), 8u);

  flush_at(20ms);
  const auto messages = page.sink->take();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["kind"], "BinaryBatchBase64");
  EXPECT_EQ(messages[0]["payload"]["point_count"], 8);
  EXPECT_EQ(messages[0]["payload"]["stride_f32"], 6);
  const auto rows = decode_rows(messages[0]["payload"]);
  ASSERT_EQ(rows.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(rows[i][0], static_cast<float>(1000.0 + 2.5 * static_cast<double>(i)));
    // Raw torque is in hundredths: 100 to 107 become 1.00 to 1.07 in column 1. Column 5 holds the
    // pulse.
    EXPECT_EQ(rows[i][1], static_cast<float>(100 + i) / 100.0F);
    EXPECT_EQ(rows[i][5], static_cast<float>(i));
  }
  EXPECT_EQ(buffer_.stream_time_base_ms, 1020.0);
  EXPECT_TRUE(buffer_.samples.empty());
  EXPECT_EQ(count("kestrane://sample-batch"), 0u);  // a subscriber took the batch
}

// Four points over 2000 ms are 500 ms apart, at 0, 500, 1000 and 1500. The pause is neither capped
// nor skipped.
TEST_F(SampleFlush, AfterAnIdlePauseTheFirstBatchSpreadsOverTheWholePause) {
  auto page = subscribe(TorqueSource::Static);
  for (int i = 0; i < 4; ++i) push({});
  flush_at(2s);
  const auto rows = decode_rows(page.sink->take().at(0)["payload"]);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1][0] - rows[0][0], 500.0F);
  EXPECT_EQ(rows[3][0], 1500.0F);
}

// One flush at exactly 16 ms is enough, so the interval includes its limit. Column 1 is the scaled
// torque, 2 the angle, 3 the battery and 4 the raw torque. The first sample has no static torque,
// so TorqueTest falls to the instantaneous 350; the second has only the impact channel, which
// gives TorqueAngle 1200 raw and 12.0 scaled.
TEST_F(SampleFlush, EachSubscriberGetsTheTorqueOfItsOwnSource) {
  auto test_page = subscribe(TorqueSource::TorqueTest);
  auto angle_page = subscribe(TorqueSource::TorqueAngle);
  auto second_test_page = subscribe(TorqueSource::TorqueTest);
  push({.static_torque_raw = 0, .instantaneous_torque_raw = 350, .battery_percent = 70});
  push({.dynamic_impact_raw = 1200, .seating_angle_degrees = 12.5});
  flush_at(16ms);
  const auto test_rows = decode_rows(test_page.sink->take().at(0)["payload"]);
  const auto angle_rows = decode_rows(angle_page.sink->take().at(0)["payload"]);
  EXPECT_EQ(decode_rows(second_test_page.sink->take().at(0)["payload"]), test_rows);
  EXPECT_EQ(test_rows[0][1], 3.5F);
  EXPECT_EQ(test_rows[0][4], 350.0F);
  EXPECT_EQ(test_rows[0][3], 70.0F);
  EXPECT_EQ(angle_rows[1][4], 1200.0F);
  EXPECT_EQ(angle_rows[1][1], 12.0F);
  EXPECT_EQ(angle_rows[1][2], 12.5F);
}

// A refused post takes the subscriber out of the registry during the flush. One successful
// delivery is enough to hold back the fallback events, so neither the batch nor the single sample
// event may appear.
TEST_F(SampleFlush, AClosedChannelIsRemovedAndTheOpenOneStillCountsAsDelivered) {
  auto closed = subscribe(TorqueSource::Static);
  auto open = subscribe(TorqueSource::Static);
  closed.sink->refuse = true;
  push({.static_torque_raw = 5});
  flush_at(16ms);
  EXPECT_EQ(open.sink->take().size(), 1u);
  const auto left = snapshot_realtime_subscribers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].channel->document(), open.document);
  EXPECT_EQ(count("kestrane://sample-batch"), 0u);
  EXPECT_EQ(count("kestrane://sample"), 0u);
}

// The order is part of the expectation: the JSON list first, then the eight binary batches, and
// the last sample alone at the end. Diagnostics are filtered out because a gap since an earlier
// test's flush may add one.
TEST_F(SampleFlush, WithoutSubscribersTheTenFallbackEventsComeInTheirOrder) {
  push({.static_torque_raw = 1, .dynamic_hydraulic_raw = 2, .dynamic_impact_raw = 3, .instantaneous_torque_raw = 4});
  push({.static_torque_raw = 9, .seating_angle_degrees = std::nan("")});
  flush_at(16ms);
  std::vector<std::string> names;
  for (const auto& name : event_names()) {
    if (name != "kestrane://diagnostic") names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "kestrane://sample-batch",
                       "kestrane://sample-binary-batch",
                       "kestrane://sample-binary-batch-dynamic-hydraulic",
                       "kestrane://sample-binary-batch-dynamic-impact",
                       "kestrane://sample-binary-batch-torque-angle",
                       "kestrane://sample-binary-batch-torque-test",
                       "kestrane://sample-binary-batch-batch-operation-static",
                       "kestrane://sample-binary-batch-batch-operation-dynamic-hydraulic",
                       "kestrane://sample-binary-batch-batch-operation-dynamic-impact",
                       "kestrane://sample",
                   }));
  EXPECT_EQ(nlohmann::json::parse(sink_->payloads("kestrane://sample-batch")[0]).size(), 2u);
  // Only the newest sample is sent on its own, hence 9 and not 1. JSON has no NaN, so its angle
  // has to arrive as null.
  const auto last = nlohmann::json::parse(sink_->payloads("kestrane://sample")[0]);
  EXPECT_EQ(last["static_torque_raw"], 9);
  EXPECT_TRUE(last["seating_angle_degrees"].is_null());
  const auto hydraulic =
      decode_rows(nlohmann::json::parse(sink_->payloads("kestrane://sample-binary-batch-dynamic-hydraulic")[0]));
  EXPECT_EQ(hydraulic[0][4], 2.0F);
}

// The flushes fall at 16, 165 and 315 ms, which makes gaps of 149 and 150 ms and shows that the
// limit itself is reported. The count of 2 in the text is the number of samples waiting at the
// late flush, not a total.
TEST_F(SampleFlush, GapsBetweenFlushesOf150MsAreReportedAnd149MsAreNot) {
  const auto gaps = [&] { return sink_->payloads("kestrane://diagnostic"); };
  push({});
  flush_at(16ms);  // stores this flush as the last one (an earlier one of the process may be reported)
  const std::size_t before = gaps().size();
  push({});
  flush_at(16ms + 149ms);
  EXPECT_EQ(gaps().size(), before);
  push({});
  push({});
  flush_at(16ms + 149ms + 150ms);
  ASSERT_EQ(gaps().size(), before + 1);
  EXPECT_EQ(
      gaps().back(),
      R"({"level":"warn","event_kind":"REALTIME_FLUSH_GAP","detail":"距離上次即時樣本 flush 已過 150ms（本次樣本數：2）"})");
}

TEST_F(SampleFlush, CalibrationSamplesNeedAUsableToolAndASensorId) {
  subscribe(TorqueSource::Static);
  (*app_->receivers.serial_connection.lock())->current_sensor_id = "sensor-1";
  // Flag bits 0 and 6 leave the tool usable, while bits 1 and 7 stop the sample, as does a sensor
  // that is not selected.
  struct Case {
    std::uint16_t flags;
    bool selected;
    bool emitted;
  };
  const Case cases[] = {{0, true, true},       {1 << 6, true, true},  {1, true, true},
                        {1 << 1, true, false}, {1 << 7, true, false}, {0, false, false}};
  Clock::duration at = 0ms;
  for (const Case& c : cases) {
    // Each case moves the clock 20 ms on, since a flush less than 16 ms after the last would emit
    // nothing whatever the flags are.
    at += 20ms;
    {
      // The braces end the lock before the flush, which depends on this same state. The sensor
      // report is dated 10 ms before the flush so that it is recent on the injected clock.
      auto plc = app_->controller->plc_state.lock().value();
      plc->receiver_connected = true;
      plc->sensor_reported_at = kStart + at - 10ms;
      plc->sensor = plc::PlcSensorState{.capacity_nm = 100.0, .selected = c.selected};
      plc->tool_error_flags = c.flags;
    }
    const std::size_t before = count("kestrane://calibration-sample");
    push({.instantaneous_torque_raw = 1234});
    flush_at(at);
    EXPECT_EQ(count("kestrane://calibration-sample") - before, c.emitted ? 1u : 0u) << c.flags << c.selected;
  }
  const auto payload = nlohmann::json::parse(sink_->payloads("kestrane://calibration-sample").at(0));
  EXPECT_EQ(payload["sensor_id"], "sensor-1");
  // The instantaneous torque is the one used: 1234 hundredths are 12.34 Nm.
  EXPECT_EQ(payload["raw_torque_nm"], 12.34);
  EXPECT_EQ(payload["captured_at_utc"].get<std::string>().size(), 24u);

  (*app_->receivers.serial_connection.lock())->current_sensor_id = "";
  const std::size_t before = count("kestrane://calibration-sample");
  (*app_->controller->plc_state.lock())->tool_error_flags = 0;
  push({});
  flush_at(at + 20ms);
  EXPECT_EQ(count("kestrane://calibration-sample"), before);
}

// A week of one tightening a minute on one drain thread: every cycle, decoded from the 32-bit rows and timed from
// its own first point, keeps strictly increasing times at the true 5 ms step.
TEST_F(SampleFlush, AWeekOfCyclesKeepsEachCyclesTimesAtTheirTrueSteps) {
  auto page = subscribe(TorqueSource::Static);
  Clock::duration at = 0ms;
  float highest = 0.0F;
  bool rebased = false;
  constexpr int kCycles = 7 * 24 * 60;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    // The pause, five batches and one closing flush add up to one minute: 59.88 s + 5 × 20 ms + 20
    // ms.
    at += 60s - 120ms;
    // These zero samples use up the pause. Without them the first tightening batch would spread
    // over almost a minute instead of 20 ms, and its points would not be 5 ms apart.
    push({});
    push({});
    flush_at(at);  // the idle points spread over the pause
    for (int batch = 0; batch < 5; ++batch) {
      for (std::uint32_t i = 0; i < 4; ++i) push({.static_torque_raw = 100 + i});
      at += 20ms;
      flush_at(at);
    }
    push({});
    push({});
    at += 20ms;
    flush_at(at);

    std::vector<float> times;
    for (const auto& message : page.sink->take()) {
      for (const auto& row : decode_rows(message["payload"])) {
        highest = std::max(highest, row[0]);
        // Idle and closing samples have zero torque and are left out, so 5 batches of 4 points
        // leave 20 times.
        if (row[1] > 0.0F) times.push_back(row[0]);
      }
    }
    ASSERT_EQ(times.size(), 20u);
    // The first cycle's points start at 59880 ms and each later cycle adds 60000. After cycle 100
    // a start below 60000 is possible only if the base went back to zero.
    if (times.front() < 60000.0F && cycle > 100) rebased = true;
    // A restart of the base inside a cycle would show up here as a negative step, so it has to
    // fall outside the tightening.
    for (std::size_t i = 1; i < times.size(); ++i) {
      const float step = times[i] - times[i - 1];
      ASSERT_GT(step, 0.0F) << "cycle " << cycle << " point " << i;
      ASSERT_NEAR(step, 5.0F, 0.5F) << "cycle " << cycle << " point " << i;
    }
  }
  EXPECT_TRUE(rebased);
  EXPECT_LT(highest, 8388608.0F);  // the base restarted before a millisecond step fell below the float's resolution
}

}  // namespace
}  // namespace kestrane::realtime
