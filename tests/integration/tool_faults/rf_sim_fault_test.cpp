// The fault history end to end: a simulated receiver opened through the dispatcher reports tool faults, the
// session's drain loop and persistence worker store them, and `list_sensor_fault_events` answers them.

#include <chrono>

#include "../rf_sessions/simulated_receivers_fixture.h"
#include "receivers/tool_faults.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

class RfSimFaultTest : public SimulatedReceiversFixture {
 protected:
  std::string history(bool open_only) {
    auto rows = call("list_sensor_fault_events", {{"sessionToken", token_},
                                                  {"activeOnly", open_only ? base::Json(true) : base::Json(nullptr)},
                                                  {"limit", 10},
                                                  {"offset", 0}});
    if (!rows) return "error " + rows.error().dump();
    std::string out;
    for (const auto& row : *rows) {
      out += row.at("sensor_id").get<std::string>() + "|" + row.at("sensor_serial").get<std::string>() + "|" +
             row.at("fault_code").get<std::string>() + "|" + (row.at("cleared_at_utc").is_null() ? "open" : "cleared") +
             ";";
    }
    return out;
  }
};

TEST_F(RfSimFaultTest, ToolErrorsOfTheActiveReceiverBecomeEventsAndHistoryRows) {
  rfsim::Simulator& receiver = open_receiver();
  {
    // The sensor a pairing would have bound to this receiver.
    auto database = state_->lock_database();
    ASSERT_TRUE(database);
    ASSERT_TRUE((*database)->exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, last_battery_percent, created_at_utc) "
        "VALUES ('sensor-0A1B2C3D', 8, 'RQLA', '169552957', 100.0, 1, NULL, '2026-01-01T00:00:00.000Z')"));
  }
  (*state_->receivers.serial_connection.lock())->current_sensor_id = "sensor-0A1B2C3D";

  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "tool_error"}, {"status", 34}}).has_value());
  ASSERT_TRUE(wait_until([&] { return sink_->payloads(receivers::kToolFaultEvent).size() == 1; }));
  ASSERT_TRUE(wait_until([&] {
    // One job stored both with one time: the row stored later comes first.
    return history(true) ==
           "sensor-0A1B2C3D|169552957|accelerometer_damage|open;"
           "sensor-0A1B2C3D|169552957|torque_overload|open;";
  })) << history(true);

  // The same status again: an event, no second row. Then the tool reports no fault: both rows close.
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "tool_error"}, {"status", 34}}).has_value());
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "tool_error"}, {"status", 0}}).has_value());
  ASSERT_TRUE(wait_until([&] { return sink_->payloads(receivers::kToolFaultEvent).size() == 3; }));
  ASSERT_TRUE(wait_until([&] { return history(true).empty(); })) << history(true);
  EXPECT_EQ(
      history(false),
      "sensor-0A1B2C3D|169552957|accelerometer_damage|cleared;sensor-0A1B2C3D|169552957|torque_overload|cleared;");

  const auto payloads = sink_->payloads(receivers::kToolFaultEvent);
  receivers::ToolFaultState expected;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const std::uint8_t status = i < 2 ? 34 : 0;
    EXPECT_EQ(payloads[i],
              receivers::tool_fault_update_json(receivers::apply_tool_error_frame(expected, status).value()).dump())
        << i;
  }
  EXPECT_EQ((*state_->controller->plc_state.lock())->tool_error_flags, 0);
}

}  // namespace
}  // namespace kestrane::app::testing
