// The four load commands through the dispatcher on the seeded rows of a fresh database whose seeds' sensor has a
// capacity of 100 N·m: each answers its mode's defaults of a profile not set up as exact JSON text.

#include "profile_commands_fixture.h"

namespace kestrane::profiles::testing {
namespace {

// Supplies the sensor that the seeded profiles name by id. The defaults are worked out from its
// capacity, so without this row the torques would be the seeds' stored targets, not a share of
// 100.
class ProfileLoadsCommandsTest : public ProfileCommandsFixture {
 protected:
  void SetUp() override {
    // The base set-up runs first, since the insert below needs its database.
    ProfileCommandsFixture::SetUp();
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
        "('default-sensor-1', 4, 'RQLA', '0A1B2C3E', 100.0, 1, '2026-01-01T00:00:00.000Z')");
  }
};

TEST_F(ProfileLoadsCommandsTest, SeedsAreAnsweredWithTheirModesDefaults) {
  struct Case {
    const char* command;
    const char* answer;
  };
  // The torques are shares of the capacity of 100: 10 percent gives 10.0, while the torque test
  // profile starts at 20 percent, 20.0. Members stand in the order they are answered.
  const Case cases[] = {
      {"load_static_torque_profile",
       R"({"id":"default-static-torque","name":"預設扭矩扳手","workstation":"","workpiece_number":"",)"
       R"("work_mode":"peak","target_torque":10.0,"torque_unit":"Nm","condition":"plus_minus",)"
       R"("precision_percent":10.0,"sensor_id":"default-sensor-1","batch_enabled":false,"batch_count":1,)"
       R"("multiplier_enabled":false,"multiplier_ratio":1.0,"setup_completed":false})"},
      {"load_dynamic_torque_profile",
       R"({"id":"default-dynamic-torque","name":"預設動力工具","workstation":"","workpiece_number":"",)"
       R"("target_torque":10.0,"torque_unit":"Nm","sensor_id":"default-sensor-1","condition":"plus_minus",)"
       R"("precision_percent":10.0,"tool_type":"Pulse","detection_mode":"max","target_work_time_ms":0,)"
       R"("detect_work_time":false,"time_condition":"Off","time_precision_seconds":3.0,"pulse_threshold":0,)"
       R"("pulse_detection_enabled":false,"work_time_reminder_enabled":false,"batch_enabled":false,)"
       R"("batch_count":1,"multiplier_enabled":false,"multiplier_ratio":1.0,"setup_completed":false})"},
      {"load_torque_angle_profile",
       R"({"id":"default-torque-angle","name":"預設扭矩與角度","workstation":"","combination_no":null,)"
       R"("workpiece_number":"","work_mode":"peak","start_torque":10.0,"target_torque":10.0,"torque_unit":"Nm",)"
       R"("sensor_id":"default-sensor-1","torque_condition":"plus_minus","torque_precision_percent":10.0,)"
       R"("target_angle":1.0,"angle_condition":"greater_than","angle_precision":10.0,"control_mode":"Angle",)"
       R"("batch_enabled":false,"batch_count":1,"multiplier_enabled":false,"multiplier_ratio":1.0,)"
       R"("setup_completed":false})"},
      {"load_torque_test_profile",
       R"({"id":"default-torque-test","name":"預設扭矩量測","workstation":"","workpiece_number":"",)"
       R"("start_torque":20.0,"target_torque":10.0,"torque_unit":"Nm","sensor_id":"default-sensor-1",)"
       R"("condition":"plus_minus","precision_percent":10.0,"target_angle":1.0,"batch_enabled":false,)"
       R"("batch_count":1,"multiplier_enabled":false,"multiplier_ratio":1.0,"multiplier":1.0,)"
       R"("setup_completed":false})"},
  };
  for (const Case& c : cases) {
    // Names the command in a failure's output, as the four cases share the same assertions.
    SCOPED_TRACE(c.command);
    auto loaded = call(c.command, {{"sessionToken", token_}});
    ASSERT_TRUE(loaded) << loaded.error().dump();
    // Comparing the dumped text also pins member order and number form, so 10 in place of 10.0
    // fails.
    EXPECT_EQ(loaded->dump(), c.answer);
    // The token has a token's form but belongs to no session. The same command with the same
    // arguments must then be refused, which shows that the answer above depended on the session.
    auto stranger = call(c.command, {{"sessionToken", "7b0c8f7e-0000-4000-8000-000000000000"}});
    ASSERT_FALSE(stranger);
    EXPECT_EQ(stranger.error().at("code"), "session_required");
  }
}

}  // namespace
}  // namespace kestrane::profiles::testing
