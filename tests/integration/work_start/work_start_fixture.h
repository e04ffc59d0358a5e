#pragma once

// The simulated receivers fixture with the work runtime's helpers: sensors and profiles written to the migrated
// file, the START_WORK and STOP frames each simulated receiver saw, the current work context, and the command
// error's code and message.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "../rf_sessions/simulated_receivers_fixture.h"
#include "receivers/receiver_entry.h"
#include "rf/ack_tracker.h"
#include "rf/frame_codec.h"
#include "serial/serial_transport.h"
#include "work/work_start.h"

namespace kestrane::app::testing {

class WorkStartTest : public SimulatedReceiversFixture {
 protected:
  void add_sensor(std::string_view id, std::string_view serial, int channel, double ability = 100.0) {
    exec(
        fmt::format("INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
                    "('{}', {}, 'RQLA', '{}', {}, 1, '2026-01-01T00:00:00.000Z')",
                    id, channel, serial, ability));
  }
  // A static torque profile row, newer than every row before it.
  void add_static_profile(std::string_view id, std::string_view sensor_id, double target) {
    exec(fmt::format(
        "INSERT INTO measurement_profiles (id, name, target_torque, torque_unit, sensor_id, created_at_utc) VALUES "
        "('{}', '{}', {}, 'Nm', '{}', '2026-01-01T00:00:00.000Z')",
        id, id, target, sensor_id));
  }
  // The controller work record bound to the sensor whose RQL ID reads `serial_decimal`, as a LINK leaves it.
  void bind_work_record_sensor(const std::string& serial_decimal) {
    auto record = state_->controller->work_record.lock().value();
    record->sensor = plc::CurrentSensorIdentity{"s", serial_decimal, "RQLA", 100.0};
  }

  static std::vector<rfsim::HostFrameRecord> frames_of(const rfsim::Simulator& simulator, rfsim::HostFrameKind kind) {
    std::vector<rfsim::HostFrameRecord> frames;
    for (const auto& frame : simulator.host_frames()) {
      if (frame.kind == kind) frames.push_back(frame);
    }
    return frames;
  }
  static std::vector<rfsim::HostFrameRecord> start_frame_records(const rfsim::Simulator& simulator) {
    return frames_of(simulator, rfsim::HostFrameKind::StartWork);
  }
  static std::vector<std::string> hex_of(const std::vector<rfsim::HostFrameRecord>& frames) {
    std::vector<std::string> hex;
    for (const auto& frame : frames) hex.push_back(rf::format_frame_hex(frame.bytes));
    return hex;
  }
  static std::vector<std::string> start_frames(const rfsim::Simulator& simulator) {
    return hex_of(start_frame_records(simulator));
  }
  // Returns once every frame written to the receiver before the call has reached it: a marker LINK written after
  // them is logged after them.
  void settle(const rfsim::Simulator& simulator) {
    const std::vector<std::uint8_t> marker = rf::encode_link_frame({0x5A, 0x5A, 0x5A, 0x5A});
    auto port = state_->receivers.serial_connection.lock().value()->entries.at(simulator.slave_path())->port.port;
    ASSERT_TRUE(serial::write_serial_frame(port, marker).has_value());
    ASSERT_TRUE(wait_until([&] {
      for (const auto& frame : simulator.host_frames()) {
        if (frame.bytes == marker) return true;
      }
      return false;
    }));
  }
  // The START_WORK frame of the one start the receiver answered, after the first `before` START_WORK frames it
  // got: written once, and on a loaded machine, where the Ack may come after the 150 ms the program waits for it,
  // written again as it should be (at most three times in all, always the same frame). Empty when none came.
  std::string start_frame_since(const rfsim::Simulator& simulator, std::size_t before) {
    settle(simulator);
    const std::vector<std::string> frames = start_frames(simulator);
    if (frames.size() <= before) {
      ADD_FAILURE() << "no START_WORK after the first " << before;
      return {};
    }
    const std::vector<std::string> written(frames.begin() + static_cast<std::ptrdiff_t>(before), frames.end());
    EXPECT_LE(written.size(), static_cast<std::size_t>(rf::kStartWorkAttempts)) << ::testing::PrintToString(written);
    for (const std::string& frame : written) EXPECT_EQ(frame, written.front());
    return written.front();
  }
  // How many START_WORK frames the receiver got, once all written so far have reached it.
  std::size_t settled_start_frame_count(const rfsim::Simulator& simulator) {
    settle(simulator);
    return start_frames(simulator).size();
  }

  // The STOP frames the receiver saw, once `count` of them arrived (or the event deadline passed).
  static std::vector<std::string> stop_frames(const rfsim::Simulator& simulator, std::size_t count = 0) {
    wait_until([&] { return frames_of(simulator, rfsim::HostFrameKind::Stop).size() >= count; });
    return hex_of(frames_of(simulator, rfsim::HostFrameKind::Stop));
  }

  std::optional<work::RfWorkContext> current_context() { return *state_->work.rf_work_context.lock().value(); }

  bool is_work_active(const rfsim::Simulator& simulator) {
    auto registry = state_->receivers.serial_connection.lock().value();
    return registry->entries.at(simulator.slave_path())->ack_tracker->is_work_active().value();
  }

  static std::string error_code(const CommandResult& result) {
    if (result.has_value()) return "<ok " + result->dump() + ">";
    if (!result.error().is_object()) return "<text " + result.error().dump() + ">";
    return result.error().at("code").get<std::string>();
  }
  static std::string error_message(const CommandResult& result) {
    if (result.has_value() || !result.error().is_object()) return "<no error object>";
    return result.error().at("message").get<std::string>();
  }
};

}  // namespace kestrane::app::testing
