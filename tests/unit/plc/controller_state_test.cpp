// The bound sensor of the controller state and the change counter it moves.

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "plc/controller_state.h"

namespace kestrane::plc {
namespace {

// Only capacity and battery vary. Serial, model and the two flags stay the same, so a counted
// change in these tests comes from an argument or from the sensor appearing or going away.
PlcSensorState sensor(double capacity = 50.0, std::optional<std::uint16_t> battery = 80) {
  return PlcSensorState{.capacity_nm = capacity,
                        .battery_percent = battery,
                        .serial_number = 0x0A1B2C3D,
                        .model_code = 22,
                        .selected = true,
                        .paired = true};
}

// The counter tells a reader that something differs, so it must stay still when equal values are
// written again. A battery that becomes unknown, each new percentage and the loss of the sensor
// count once each, which gives 5 at the end.
TEST(ControllerStateTest, SensorUpdatesCountOnlyRealChanges) {
  PlcState state;
  update_plc_sensor_state(state, std::nullopt);  // nothing bound, nothing invalid: no change
  EXPECT_EQ(state.data_sequence, 0u);

  update_plc_sensor_state(state, sensor());
  EXPECT_EQ(state.data_sequence, 1u);
  update_plc_sensor_state(state, sensor());
  EXPECT_EQ(state.data_sequence, 1u);

  update_plc_sensor_state(state, sensor(50.0, std::nullopt));  // battery becomes unknown
  EXPECT_EQ(state.data_sequence, 2u);
  update_plc_sensor_state(state, sensor(50.0, 79));
  update_plc_sensor_state(state, sensor(50.0, 78));
  EXPECT_EQ(state.data_sequence, 4u);
  EXPECT_FALSE(state.sensor_data_invalid);

  update_plc_sensor_state(state, std::nullopt);
  EXPECT_EQ(state.data_sequence, 5u);
  EXPECT_FALSE(state.sensor.has_value());
}

TEST(ControllerStateTest, UnusableCapacityOrBatteryMarksTheDataInvalid) {
  PlcState state;
  // 101 is the first percentage above the valid range. The sensor itself is kept; only its battery
  // is dropped and the flag raised.
  update_plc_sensor_state(state, sensor(50.0, 101));
  ASSERT_TRUE(state.sensor.has_value());
  EXPECT_EQ(state.sensor->battery_percent, std::nullopt);  // dropped as unknown
  EXPECT_TRUE(state.sensor_data_invalid);
  EXPECT_EQ(state.data_sequence, 1u);
  // The same stored values with the battery valid differ only in the invalid flag: a change.
  update_plc_sensor_state(state, sensor(50.0, std::nullopt));
  EXPECT_FALSE(state.sensor_data_invalid);
  EXPECT_EQ(state.data_sequence, 2u);

  // A capacity of 0 is unusable, just like the NaN below, but it compares equal to itself.
  update_plc_sensor_state(state, sensor(0.0));
  EXPECT_TRUE(state.sensor_data_invalid);
  // Remembered here so that the checks below count only the NaN updates and the final clearing.
  const std::uint32_t before_nan = state.data_sequence;
  update_plc_sensor_state(state, sensor(std::nan("")));
  update_plc_sensor_state(state, sensor(std::nan("")));  // NaN never equals itself: each counts
  EXPECT_EQ(state.data_sequence, before_nan + 2);

  // Clearing an invalid state counts even without a sensor.
  state.sensor.reset();
  update_plc_sensor_state(state, std::nullopt);
  EXPECT_FALSE(state.sensor_data_invalid);
  EXPECT_EQ(state.data_sequence, before_nan + 3);
}

TEST(ControllerStateTest, DataSequenceWrapsToZero) {
  PlcState state;
  // One more change takes the unsigned counter from 4294967295 to 0. A reader must therefore
  // compare it for being different, not for being larger.
  state.data_sequence = std::numeric_limits<std::uint32_t>::max();
  update_plc_sensor_state(state, sensor());
  EXPECT_EQ(state.data_sequence, 0u);
}

using namespace std::chrono_literals;
// Fixed so that the age cases below give exact milliseconds, with no time passing between the
// setup and the snapshot.
const std::chrono::steady_clock::time_point kNow = std::chrono::steady_clock::time_point{} + 24h;

TEST(ControllerSnapshotTest, AFreshStateHasNoSensorNoAgeAndNoWork) {
  const ControllerSnapshot snapshot = build_controller_snapshot(PlcState{}, kNow);
  EXPECT_FALSE(snapshot.receiver_connected);
  EXPECT_EQ(snapshot.sensor_age_ms, 0xFFFFFFFFu);
  EXPECT_FALSE(snapshot.sensor_fresh);
  EXPECT_FALSE(snapshot.sensor_selected);
  EXPECT_FALSE(snapshot.sensor_paired);
  EXPECT_EQ(snapshot.sensor_serial_number, std::nullopt);
  EXPECT_EQ(snapshot.sensor_model_code, std::nullopt);
  EXPECT_EQ(snapshot.battery_percent, std::nullopt);
  EXPECT_EQ(snapshot.tool_error_flags, 0u);
  EXPECT_EQ(snapshot.live_mode, 255u);
}

// A serial or model code of 0 means unknown and is shown as absent. Selected and paired are
// independent of this and of each other: clearing one leaves the other set.
TEST(ControllerSnapshotTest, SensorFieldsArePresentOnlyWhenKnownAndNotZero) {
  PlcState state;
  state.tool_error_flags = 0x41;
  update_plc_sensor_state(state, sensor(50.0, 80));
  ControllerSnapshot snapshot = build_controller_snapshot(state, kNow);
  EXPECT_TRUE(snapshot.sensor_selected);
  EXPECT_TRUE(snapshot.sensor_paired);
  EXPECT_EQ(snapshot.sensor_serial_number, 0x0A1B2C3Du);
  EXPECT_EQ(snapshot.sensor_model_code, 22u);
  EXPECT_EQ(snapshot.battery_percent, 80u);
  EXPECT_EQ(snapshot.tool_error_flags, 0x41u);

  PlcSensorState unknown = sensor(50.0, std::nullopt);
  unknown.serial_number = 0;
  unknown.model_code = 0;
  unknown.selected = false;
  // Replaces the bound sensor as a whole, so none of the earlier serial, model or battery values
  // may remain in the next snapshot.
  update_plc_sensor_state(state, unknown);
  snapshot = build_controller_snapshot(state, kNow);
  EXPECT_FALSE(snapshot.sensor_selected);
  EXPECT_TRUE(snapshot.sensor_paired);
  EXPECT_EQ(snapshot.sensor_serial_number, std::nullopt);
  EXPECT_EQ(snapshot.sensor_model_code, std::nullopt);
  EXPECT_EQ(snapshot.battery_percent, std::nullopt);
}

TEST(ControllerSnapshotTest, SensorAgeAndFreshness) {
  struct Case {
    std::chrono::nanoseconds before_now;  // negative: the report is later than now
    bool connected;
    std::uint32_t age_ms;
    bool fresh;
  };
  // The age is cut to whole milliseconds, so 2999.999999 ms is 2999 and still fresh, while 3000 is
  // not. A report from the future counts as age 0. 50 days are 4,320,000,000 ms, which no longer
  // fits 32 bits and stays at the maximum.
  const Case cases[] = {
      {2999ms + 999999ns, true, 2999, true},  // whole milliseconds, rounded down
      {3000ms, true, 3000, false},
      {0ns, true, 0, true},
      {-5s, true, 0, true},
      {1s, false, 1000, false},                                // a disconnected receiver is never fresh
      {std::chrono::hours(24 * 50), true, 0xFFFFFFFF, false},  // saturated
  };
  for (const Case& c : cases) {
    // No sensor is bound in this state, so freshness here follows from the report time and the
    // receiver alone. The age is still given when the receiver is disconnected.
    PlcState state;
    state.receiver_connected = c.connected;
    state.sensor_reported_at = kNow - c.before_now;
    const ControllerSnapshot snapshot = build_controller_snapshot(state, kNow);
    EXPECT_EQ(snapshot.sensor_age_ms, c.age_ms) << c.before_now.count();
    EXPECT_EQ(snapshot.sensor_fresh, c.fresh) << c.before_now.count();
    EXPECT_EQ(snapshot.receiver_connected, c.connected);
  }
}

}  // namespace
}  // namespace kestrane::plc
