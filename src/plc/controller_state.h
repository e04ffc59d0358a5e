#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/named_lock.h"
#include "core/work_mode_kind.h"
#include "plc/command_block.h"
#include "plc/register_record.h"
#include "plc/result_signal.h"

namespace kestrane::plc {

// How the register banks present the measurement state to a PLC: two character layouts, whose results are written
// into the banks, and two binary ones, whose input image is encoded from the controller state at every read.
// `AsciiSplit` has a writer and a register map but is never selected.
enum class ModbusRegisterLayout : std::uint8_t { AsciiSplit = 0, HybridUnified = 1, PlcBinaryV1 = 2, PlcBinaryV2 = 3 };

// The layout's name in the stored settings and the register map ("ascii_split", "hybrid_unified", ...).
std::string_view register_layout_text(ModbusRegisterLayout layout);

// Whether the layout's results are written into the banks as numbers and characters (the two character layouts).
inline bool is_character_layout(ModbusRegisterLayout layout) {
  return layout == ModbusRegisterLayout::AsciiSplit || layout == ModbusRegisterLayout::HybridUnified;
}

// The identity and battery of the sensor bound to the active receiver.
struct PlcSensorState {
  double capacity_nm = 0.0;                      // the sensor's rated capacity
  std::optional<std::uint16_t> battery_percent;  // 0 to 100; none while unknown
  std::uint32_t serial_number = 0;               // the RQL ID, first frame byte most significant
  std::uint16_t model_code = 0;                  // the ToolInfo type byte; 0 unknown
  bool selected = false;
  bool paired = false;
};

// The newest sample of the current work, as the controller serves it: the torque already scaled by the work's
// torque ratio, the angle divided by its gear ratio (none when the angle was not valid for the work).
struct PlcLiveSample {
  double torque_nm = 0.0;
  std::optional<double> angle_deg;
  std::optional<std::chrono::steady_clock::time_point> received_at;
};

// The definition of the current RF work, handed over when its work context is installed.
struct PlcWorkTarget {
  std::optional<std::string> tool_type;  // the power tool's type ("Pulse", "Impact", "Clutch"...)
  double torque_ratio = 1.0;             // multiplies the live torque: torque factor times multiplier ratio
  double gear_ratio = 1.0;               // divides the live angle
  std::uint16_t unit_code = 0;           // `plc_torque_unit_code` of the work's unit, 0 when it has none
  std::uint8_t mode = 0;                 // the work's `WorkModeKind` code
};

// The batch combination that is active for the PLC and line controllers, with its progress.
struct PlcActiveBatch {
  std::string combination_name;    // the combination's name, not its id
  std::uint32_t completed_ok = 0;  // OK captures counted so far
  std::uint32_t batch_size = 0;    // the expected total of the combination's runnable steps
  std::uint16_t pset_id = 0;       // the parameter-set id, 1 to 999
  std::uint16_t active_step = 0;   // the open step's number, 0 when every step is complete

  bool operator==(const PlcActiveBatch&) const = default;
};

// The controller's view of the measurement state, under "PLC state".
struct PlcState {
  // Whether the RF receiver is logically connected; the live sample counts as fresh only while it is and the
  // sample is younger than 3000 ms. A disconnect also clears the sample and the sensor's report instant.
  bool receiver_connected = false;
  // The current work's definition; none while no work runs.
  std::optional<PlcWorkTarget> work_target;
  // The newest sample of the current work; emptied at every work change and by a disconnect.
  std::optional<PlcLiveSample> live_sample;
  // The last time any sample of the bound sensor arrived, work or not.
  std::optional<std::chrono::steady_clock::time_point> sensor_reported_at;
  // A result was stored and no torque above zero arrived since.
  bool cycle_complete = false;
  // The tool is locked by a PLC or line controller.
  bool tool_locked = false;
  // The active batch combination; none while no combination is active.
  std::optional<PlcActiveBatch> active_batch;
  // The bound sensor, none while no sensor is bound; `sensor_data_invalid` when its capacity or battery is unusable.
  std::optional<PlcSensorState> sensor;
  bool sensor_data_invalid = false;
  // The tool-status word: the status byte of the active tool's last fault report (bit n = fault code n), 0 once a
  // new sensor binding cleared the faults.
  std::uint16_t tool_error_flags = 0;
  // Raised by one (wrapping to 0) on every change of the state a PLC reads; a connect or disconnect of the receiver
  // is not such a change.
  std::uint32_t data_sequence = 0;

  // The current work's own judgement limits. Nothing fills them (a work is judged by its record's tolerance); they
  // are read first when a result is judged, so a work that brings its own limits overrides the record's.
  JudgementLimits work_limits;
  // The last completed result as the binary images show it, with when it was stored, its mode, the limits it was
  // judged against and its limit and REHIT flags (`register_judgement_limits`). Kept until the next result.
  std::optional<ControllerResultRecord> register_result;
  std::chrono::steady_clock::time_point result_stored_at{};
  std::uint8_t result_mode = 0;
  JudgementLimits result_limits;
  std::uint16_t result_detail_flags = 0;
  // The newest published sequence per work mode: a binary layout drops a result that does not go beyond it.
  std::array<std::int64_t, 6> last_result_times{};
  // When the state was created (the program's start) and the random id of this run, both fixed for the run.
  std::chrono::steady_clock::time_point started_at{};
  std::uint32_t boot_id = 0;
  // The PLC settings revision as last read.
  std::uint32_t settings_revision = 1;
  // Raised by one (wrapping to 0) for every stored register result.
  std::uint32_t result_sequence = 0;
  // The command block of the `plc_binary_v1` layout's holding registers.
  PlcV1CommandBlock v1_command;
};

// Stores the bound sensor (`update` none: no sensor is bound) in `state`, whose lock the caller holds. A battery
// above 100 is dropped as unknown and, like a capacity that is not finite or not above 0, marks the data invalid.
// `data_sequence` rises only when the sensor, its battery or the invalid flag actually changes.
void update_plc_sensor_state(PlcState& state, const std::optional<PlcSensorState>& update);

// Stores the active batch in `state`, whose lock the caller holds: nothing happens when both the stored and the new
// one are absent or when they are equal in every field; otherwise it replaces the stored one and `data_sequence`
// rises by one.
void set_plc_active_batch(PlcState& state, const std::optional<PlcActiveBatch>& batch);

// The progress of a stored batch capture: taken as `set_plc_active_batch` does while no batch is active or the active
// one has the same parameter-set id; dropped otherwise (a capture of a batch that is no longer active does not
// replace the active one).
void update_plc_active_batch_progress(PlcState& state, const PlcActiveBatch& batch);

// Stores the tool-status word in `state`, whose lock the caller holds; `data_sequence` rises only when it changes.
void set_tool_error_flags(PlcState& state, std::uint16_t flags);

// The sensor bound to the active receiver as the read API reports it: its id, its serial (both the decimal RQL ID
// for a sensor bound by a ToolInfo or a LINK), its model text and its rated capacity in newton metres.
struct CurrentSensorIdentity {
  std::string sensor_id;
  std::string serial;
  std::string model;
  double ability = 0.0;

  bool operator==(const CurrentSensorIdentity&) const = default;
};

// What the read API shows of a started RF work.
struct ReadApiWorkTarget {
  std::optional<double> target_angle;  // degrees; torque angle and torque test works only
  std::string sensor_serial_decimal;   // the sensor's RQL ID as a decimal number
  std::string torque_unit;             // the PLC unit name of the work's unit, empty when it has no PLC code
  std::string started_at_utc;
  std::uint64_t context_id = 0;
  double target_torque_nm = 0.0;

  bool operator==(const ReadApiWorkTarget&) const = default;
};

// The one record, behind "Controller work record", that the read API answers from: the bound sensor (the record
// is present while one is bound; its serial is the record's sensor identity), the current work's target and live
// values, and the last completed result. Ending the work keeps the sensor; unbinding the sensor keeps the work; a
// receiver disconnect empties the record. The work runtime skips its updates silently when this lock is poisoned.
struct ControllerWorkRecord {
  std::optional<CurrentSensorIdentity> sensor;
  std::optional<double> live_torque;     // N·m
  std::optional<double> target_torque;   // N·m
  std::optional<double> final_torque;    // N·m
  std::optional<double> target_angle;    // degrees
  std::optional<double> final_angle;     // degrees
  std::optional<std::string> qc_result;  // "OK" or "NOK"
  std::optional<std::string> workpiece_number;
  std::optional<std::string> captured_at;
  std::optional<std::string> result_time;
  std::uint64_t change_counter = 0;
  std::optional<std::chrono::steady_clock::time_point> last_sample_at;
  std::optional<ReadApiWorkTarget> work_target;
  std::optional<std::string> last_record_id;
  std::optional<std::string> last_result_at;
  std::string display_unit = "Nm";  // the read API answers in newton metres until a work or the settings set it
  bool display_unit_set_by_api = false;

  bool present() const { return sensor.has_value(); }
  bool empty() const { return !sensor.has_value() && !work_target.has_value(); }
  // Drops what was read from the sensor: the live values and the last result (a new work or another sensor starts
  // without them). The identity, the work target and its targets, the counter and the display unit stay.
  void forget_readings() {
    live_torque.reset();
    captured_at.reset();
    last_sample_at.reset();
    final_torque.reset();
    final_angle.reset();
    qc_result.reset();
    workpiece_number.reset();
    result_time.reset();
    last_record_id.reset();
    last_result_at.reset();
  }
};

// What the binary register images, the Open Protocol session, the realtime stream, the RF side and the work start
// read of the controller state at one instant. A plain value; `build_controller_snapshot` makes it. Values that a
// register cannot hold are still copied; the data-invalid bit tells a reader not to trust them.
struct ControllerSnapshot {
  static constexpr std::uint8_t kNoWorkMode = 255;
  static constexpr std::uint8_t kNoQc = 255;
  static constexpr std::uint32_t kNoAge = 0xFFFFFFFF;

  // Data validity bits.
  static constexpr std::uint16_t kLiveTorqueValid = 0x0001;
  static constexpr std::uint16_t kLiveAngleValid = 0x0002;
  static constexpr std::uint16_t kResultValid = 0x0004;
  static constexpr std::uint16_t kWorkDefined = 0x0008;
  static constexpr std::uint16_t kSensorDataFresh = 0x0010;
  static constexpr std::uint16_t kEncodingError = 0x0020;
  static constexpr std::uint16_t kFinalAngleValid = 0x0040;
  static constexpr std::uint16_t kBatteryValid = 0x0080;
  // Controller status bits.
  static constexpr std::uint16_t kToolReady = 0x0001;
  static constexpr std::uint16_t kCycleActive = 0x0002;
  static constexpr std::uint16_t kCycleComplete = 0x0004;
  static constexpr std::uint16_t kReceiverConnected = 0x0008;
  static constexpr std::uint16_t kSensorFresh = 0x0010;
  static constexpr std::uint16_t kToolLocked = 0x0020;
  static constexpr std::uint16_t kBatteryLow = 0x0040;
  static constexpr std::uint16_t kToolFault = 0x0080;
  // Result detail bits added to the stored result's own limit and REHIT bits.
  static constexpr std::uint16_t kDetailRehit = 0x0010;
  static constexpr std::uint16_t kDetailSensorFault = 0x0020;
  static constexpr std::uint16_t kDetailDataInvalid = 0x0040;

  std::uint32_t boot_id = 0;
  std::uint32_t data_sequence = 0;
  std::uint32_t result_sequence = 0;
  std::uint32_t settings_revision = 0;
  // Milliseconds since the state was created, saturating.
  std::uint32_t uptime_ms = 0;
  // Milliseconds since the bound sensor's last report (saturating), `kNoAge` when it never reported.
  std::uint32_t sensor_age_ms = kNoAge;
  // Milliseconds since the register result was stored, `kNoAge` without one.
  std::uint32_t result_age_ms = kNoAge;
  std::uint16_t data_validity = 0;
  std::uint16_t controller_status = 0;
  std::uint16_t result_detail_flags = 0;
  // The tool-status word of the bound sensor's last fault report (bit n = fault code n), 0 without a fault: the
  // sensor fault code that a line controller's alarm reports.
  std::uint16_t tool_error_flags = 0;

  // The receiver is logically connected: the tool counts as connected for a line controller.
  bool receiver_connected = false;
  // Connected and the sensor reported less than 3000 ms ago.
  bool sensor_fresh = false;
  bool tool_ready = false;
  bool cycle_active = false;
  bool cycle_complete = false;
  bool tool_locked = false;
  bool sensor_selected = false;  // false without a bound sensor
  bool sensor_paired = false;    // false without a bound sensor

  // The work target's mode, `kNoWorkMode` while no work is defined; the register result's mode and QC byte, 255
  // without a result.
  std::uint8_t live_mode = kNoWorkMode;
  std::uint8_t result_mode = kNoWorkMode;
  std::uint8_t result_qc = kNoQc;
  // The work's PLC unit code, present exactly while work is defined; the result's (0 for a unit without a code),
  // present exactly while a result is stored.
  std::optional<std::uint16_t> live_unit;
  std::optional<std::uint16_t> result_unit;

  std::optional<double> live_torque_nm;
  std::optional<double> live_angle_deg;
  std::optional<double> final_torque_nm;
  std::optional<double> final_angle_deg;
  std::optional<double> target_torque_nm;
  std::optional<double> target_angle_deg;
  std::optional<double> start_torque_nm;
  std::optional<double> tolerance_percent;
  std::optional<double> angle_range;
  std::optional<double> torque_lower_nm;
  std::optional<double> torque_upper_nm;
  std::optional<double> angle_lower_deg;
  std::optional<double> angle_upper_deg;
  // Unix milliseconds of the result's measured time, present when it parses and is not before 1970.
  std::optional<std::uint64_t> result_time_ms;
  std::optional<std::int64_t> result_sequence_number;
  std::optional<std::uint16_t> result_pset_id;
  std::optional<std::uint16_t> batch_pset_id;
  std::optional<std::uint16_t> batch_active_step;
  // From the active batch, else from the result (clamped to 0..4294967295).
  std::optional<std::uint32_t> batch_completed_ok;
  std::optional<std::uint32_t> batch_size;
  std::optional<std::uint32_t> pulse_count;
  // The bound sensor's RQL ID (byte 0 most significant), present when not 0.
  std::optional<std::uint32_t> sensor_serial_number;
  // The bound sensor's ToolInfo type byte, present when not 0.
  std::optional<std::uint16_t> sensor_model_code;
  // 0 to 100, present while the bound sensor's battery level is known.
  std::optional<std::uint16_t> battery_percent;
  // Present when the capacity is finite and above 0.
  std::optional<double> sensor_capacity_nm;

  std::optional<std::string> batch_name;
  std::optional<std::string> result_sensor_serial;
  std::optional<std::string> result_sensor_model;
  std::optional<std::string> result_sensor_spec;
  std::optional<std::string> result_workstation;
  std::optional<std::string> result_part_number;
  // The result's tool type, else the work's.
  std::optional<std::string> tool_type;
};

// `value` × 1000 rounded half away from zero, when that is finite and fits a signed 32-bit register pair; none
// otherwise (a register never shows a saturated value). Inline and without a library call: a snapshot and its image
// scale a dozen values at every register read.
inline std::optional<std::int32_t> scaled_by_thousand(double value) {
  const double scaled = value * 1000.0;
  // Also false for NaN; the bounds leave room for the rounding, whose result is checked below.
  if (!(scaled > -2147483649.0 && scaled < 2147483648.0)) return std::nullopt;
  auto whole = static_cast<std::int64_t>(scaled);           // toward zero
  const double rest = scaled - static_cast<double>(whole);  // exact: the two lie within a factor of two
  if (rest >= 0.5) ++whole;
  if (rest <= -0.5) --whole;
  if (whole < INT32_MIN || whole > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(whole);
}

// Unix milliseconds of an RFC 3339 time text ("YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)"); none for another text or
// a time before 1970.
std::optional<std::uint64_t> unix_milliseconds_of(std::string_view rfc3339);

// `torque_nm` in the unit of a PLC unit code 1..6; none for an absent torque or another code.
std::optional<double> convert_torque_to_plc_unit(std::optional<double> torque_nm, std::uint16_t unit_code);

// The same conversion for a unit code that may itself be absent.
std::optional<double> plc_unit_lookup(std::optional<double> torque_nm, std::optional<std::uint16_t> unit_code);

// A copy of the current work's definition, none while no work is defined; the caller holds "PLC state".
std::optional<PlcWorkTarget> copy_plc_work_target(const PlcState& state);

// The PLC unit code of a unit text: 1 "Nm", 2 "Kgf-cm", 3 "Kgf-m", 4 "Ozf-in", 5 "Lbf-in", 6 "Lbf-ft". The text is
// trimmed; "N.m" counts as "Nm" and any other "." as "-"; ASCII case is ignored. None for every other unit.
std::optional<std::uint16_t> plc_torque_unit_code(std::string_view unit);

// The unit name of a PLC unit code 1..6; the empty text for any other code.
std::string_view plc_torque_unit_name(std::uint16_t code);

// The snapshot of `state` (whose lock the caller holds) at the monotonic instant `now`. Pure; never fails; allocates
// only for the texts it copies. An age counts whole milliseconds, saturating; an instant later than `now` has age 0.
ControllerSnapshot build_controller_snapshot(const PlcState& state, std::chrono::steady_clock::time_point now);

// The sixteen-bit register banks served over Modbus, each behind its own lock, and the layout that fills them.
struct ModbusRegisterBanks {
  static constexpr std::size_t kInitialInputRegisters = 64;
  static constexpr std::size_t kInitialHoldingRegisters = 27;

  // The layout is held for a whole read or publication; a bank only for its copy or write, with neither the other
  // bank nor the controller's state taken meanwhile (one order class with "PLC state").
  base::NamedLock<std::vector<std::uint16_t>> input{"Modbus input registers", base::LockClass::PlcState,
                                                    kInitialInputRegisters, std::uint16_t{0}};
  base::NamedLock<std::vector<std::uint16_t>> holding{"Modbus holding registers", base::LockClass::PlcState,
                                                      kInitialHoldingRegisters, std::uint16_t{0}};
  base::NamedLock<ModbusRegisterLayout> layout{"Modbus register layout", base::LockClass::ModbusRegisterLayout,
                                               ModbusRegisterLayout::PlcBinaryV2};
};

// The controller state, shared by the application state and the Modbus, Open Protocol and read API server
// threads (they all hold the same reference-counted instance).
struct ControllerState {
  // The state of a program start: a boot id drawn from the system's random source, the start instant now, one
  // snapshot built of it (which gives the command block its boot id).
  static std::shared_ptr<ControllerState> create();

  // A state with a fixed boot id, created at `started_at`; the command block carries the same id.
  explicit ControllerState(std::uint32_t boot_id,
                           std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now());

  base::NamedLock<PlcState> plc_state;
  // Of the order class of "PLC state", so that neither is taken while the other is held.
  base::NamedLock<PlcCommandBlock> command_block;
  ModbusRegisterBanks banks;
  // Serialises the changes of the work the controller serves (work starts, PLC commands, receiver activation).
  base::NamedLock<> work_transition{"PLC work transition", base::LockClass::PlcWorkTransition};
  base::NamedLock<ControllerWorkRecord> work_record{"Controller work record", base::LockClass::ControllerWorkRecord};
  // Given once a result publication stored a new register result, after the controller state's own locks were let
  // go (the publisher may still hold its own, such as the database).
  ResultPublicationSignal result_published;
};

// The boot id of a random v4 UUID: its first four bytes, the first most significant; none when the system's random
// source fails.
std::optional<std::uint32_t> boot_id_of_new_uuid();

}  // namespace kestrane::plc
