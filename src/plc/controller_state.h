#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/named_lock.h"
#include "rf/torque_sample.h"
#include "work/work_state.h"

namespace kestrane::plc {

// How the register banks present the measurement state to a PLC.
enum class RegisterLayout : std::uint8_t { HybridUnified, PlcBinaryV1, PlcBinaryV2 };

// The identity and battery of the sensor bound to the active receiver.
struct PlcSensorState {
  double capacity_nm = 0.0;                      // the sensor's rated capacity
  std::optional<std::uint16_t> battery_percent;  // 0 to 100; none while unknown
  std::uint32_t serial_number = 0;               // the RQL ID, first frame byte most significant
  std::uint16_t model_code = 0;                  // the ToolInfo type byte; 0 unknown
  bool selected = false;
  bool paired = false;
};

// The controller's view of the measurement state, under "PLC state".
struct PlcState {
  // Whether the RF receiver is logically connected; the live sample counts as fresh only while it is and the
  // sample is younger than 3000 ms. A disconnect also clears the sample and the sensor's report instant.
  bool receiver_connected = false;
  std::optional<rf::TorqueSample> live_sample;
  std::optional<std::chrono::steady_clock::time_point> live_sample_at;
  // The last time any sample of the bound sensor arrived.
  std::optional<std::chrono::steady_clock::time_point> sensor_reported_at;
  // The bound sensor, none while no sensor is bound; `sensor_data_invalid` when its capacity or battery is unusable.
  std::optional<PlcSensorState> sensor;
  bool sensor_data_invalid = false;
  // The tool-status word: the status byte of the active tool's last fault report (bit n = fault code n), 0 once a
  // new sensor binding cleared the faults.
  std::uint16_t tool_error_flags = 0;
  // Raised by one (wrapping to 0) on every change of the state a PLC reads; a connect or disconnect of the receiver
  // is not such a change.
  std::uint32_t data_sequence = 0;
};

// Stores the bound sensor (`update` none: no sensor is bound) in `state`, whose lock the caller holds. A battery
// above 100 is dropped as unknown and, like a capacity that is not finite or not above 0, marks the data invalid.
// `data_sequence` rises only when the sensor, its battery or the invalid flag actually changes.
void update_plc_sensor_state(PlcState& state, const std::optional<PlcSensorState>& update);

// Stores the tool-status word in `state`, whose lock the caller holds; `data_sequence` rises only when it changes.
void set_tool_error_flags(PlcState& state, std::uint16_t flags);

// The PLC command block of the holding registers. Its boot id (32 random bits per run) lets a PLC notice that the
// program restarted.
struct PlcCommandBlock {
  std::uint32_t boot_id = 0;
};

// The sensor bound to the active receiver as the read API reports it: its id, its serial (both the decimal RQL ID
// for a sensor bound by a ToolInfo or a LINK), its model text and its rated capacity in newton metres.
struct CurrentSensorIdentity {
  std::string sensor_id;
  std::string serial;
  std::string model;
  double ability = 0.0;

  bool operator==(const CurrentSensorIdentity&) const = default;
};

// The work the controller serves for the current RF work context.
struct ControllerWork {
  std::uint64_t context_id = 0;
  work::WorkModeKind mode = work::WorkModeKind::StaticTorque;
};

// The one record, behind "Controller work record", that the read API answers from: the bound sensor's identity and
// the current work. The parts are set and cleared independently: ending the work keeps the sensor, unbinding the
// sensor keeps the work; a receiver disconnect empties both. An empty record means no device and no work.
struct ControllerWorkRecord {
  std::optional<CurrentSensorIdentity> sensor;
  std::optional<ControllerWork> work;

  bool empty() const { return !sensor.has_value() && !work.has_value(); }
};

// What the RF side, the realtime stream and the work start read of the controller state at one instant. A plain
// value; `build_controller_snapshot` makes it.
struct ControllerSnapshot {
  static constexpr std::uint8_t kNoWorkMode = 255;
  static constexpr std::uint32_t kNoAge = 0xFFFFFFFF;

  bool receiver_connected = false;
  // Milliseconds since the bound sensor's last report (saturating), `kNoAge` when it never reported.
  std::uint32_t sensor_age_ms = kNoAge;
  // Connected and the sensor reported less than 3000 ms ago.
  bool sensor_fresh = false;
  bool sensor_selected = false;  // false without a bound sensor
  bool sensor_paired = false;    // false without a bound sensor
  // The bound sensor's RQL ID (byte 0 most significant), present when not 0.
  std::optional<std::uint32_t> sensor_serial_number;
  // The bound sensor's ToolInfo type byte, present when not 0.
  std::optional<std::uint16_t> sensor_model_code;
  // 0 to 100, present while the bound sensor's battery level is known.
  std::optional<std::uint16_t> battery_percent;
  std::uint16_t tool_error_flags = 0;
  // The work target's mode, `kNoWorkMode` while no work is defined.
  std::uint8_t live_mode = kNoWorkMode;
};

// The snapshot of `state` (whose lock the caller holds) at the monotonic instant `now`. Pure; never fails. An age
// counts whole milliseconds; an instant later than `now` has age 0.
ControllerSnapshot build_controller_snapshot(const PlcState& state, std::chrono::steady_clock::time_point now);

// The sixteen-bit register banks served over Modbus, each behind its own lock, and the layout that fills them.
struct ModbusRegisterBanks {
  static constexpr std::size_t kInitialInputRegisters = 64;
  static constexpr std::size_t kInitialHoldingRegisters = 27;

  base::NamedLock<std::vector<std::uint16_t>> input{"Modbus input registers", base::LockClass::Unordered,
                                                    kInitialInputRegisters, std::uint16_t{0}};
  base::NamedLock<std::vector<std::uint16_t>> holding{"Modbus holding registers", base::LockClass::Unordered,
                                                      kInitialHoldingRegisters, std::uint16_t{0}};
  base::NamedLock<RegisterLayout> layout{"Modbus register layout", base::LockClass::Unordered,
                                         RegisterLayout::PlcBinaryV2};
};

// The controller state, shared by the application state and the Modbus, Open Protocol and read API server
// threads (they all hold the same reference-counted instance).
struct ControllerState {
  // Draws the command block's boot id from the system's random source.
  static std::shared_ptr<ControllerState> create();

  explicit ControllerState(std::uint32_t boot_id)
      : command_block("PLC v2 state", base::LockClass::Unordered, PlcCommandBlock{boot_id}) {}

  base::NamedLock<PlcState> plc_state{"PLC state", base::LockClass::PlcState};
  base::NamedLock<PlcCommandBlock> command_block;
  ModbusRegisterBanks banks;
  // Serialises the changes of the work the controller serves (work starts, PLC commands, receiver activation).
  base::NamedLock<> work_transition{"PLC work transition", base::LockClass::PlcWorkTransition};
  base::NamedLock<ControllerWorkRecord> work_record{"Controller work record", base::LockClass::ControllerWorkRecord};
};

}  // namespace kestrane::plc
