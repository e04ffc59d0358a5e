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
#include "rf/frame_codec.h"
#include "serial/receiver_entry.h"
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
  // The STOP frames the receiver saw, once `count` of them arrived or 3 s passed.
  static std::vector<std::string> stop_frames(const rfsim::Simulator& simulator, std::size_t count = 0) {
    wait_until([&] { return frames_of(simulator, rfsim::HostFrameKind::Stop).size() >= count; },
               std::chrono::seconds(3));
    return hex_of(frames_of(simulator, rfsim::HostFrameKind::Stop));
  }

  std::optional<work::RfWorkContext> current_context() { return *state_->rf_work_context.lock().value(); }

  bool is_work_active(const rfsim::Simulator& simulator) {
    auto registry = state_->serial_connection.lock().value();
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
