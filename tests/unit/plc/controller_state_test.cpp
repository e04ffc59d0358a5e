// The bound sensor of the controller state and the change counter it moves.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "plc/controller_state.h"

namespace kestrane::plc {
namespace {

PlcSensorState sensor(double capacity = 50.0, std::optional<std::uint16_t> battery = 80) {
  return PlcSensorState{.capacity_nm = capacity,
                        .battery_percent = battery,
                        .serial_number = 0x0A1B2C3D,
                        .model_code = 22,
                        .selected = true,
                        .paired = true};
}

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
  update_plc_sensor_state(state, sensor(50.0, 101));
  ASSERT_TRUE(state.sensor.has_value());
  EXPECT_EQ(state.sensor->battery_percent, std::nullopt);  // dropped as unknown
  EXPECT_TRUE(state.sensor_data_invalid);
  EXPECT_EQ(state.data_sequence, 1u);
  // The same stored values with the battery valid differ only in the invalid flag: a change.
  update_plc_sensor_state(state, sensor(50.0, std::nullopt));
  EXPECT_FALSE(state.sensor_data_invalid);
  EXPECT_EQ(state.data_sequence, 2u);

  update_plc_sensor_state(state, sensor(0.0));
  EXPECT_TRUE(state.sensor_data_invalid);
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
  state.data_sequence = std::numeric_limits<std::uint32_t>::max();
  update_plc_sensor_state(state, sensor());
  EXPECT_EQ(state.data_sequence, 0u);
}

}  // namespace
}  // namespace kestrane::plc
