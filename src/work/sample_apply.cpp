/*
 * Spreads one received torque sample over three separately locked places: the PLC state, the
 * controller work record and the live holding registers. The first step scales the torque by the
 * work's ratio and hands it to the second, which does not run without it. The third step runs
 * whatever the other two did, and takes the unscaled reading with a source chosen from the active
 * mode and the subscriber. Each step gives up its locks before the next one starts, so a reader
 * may briefly see one place updated before another.
 */
#include "work/sample_apply.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "work/work_context.h"
#include "work/work_runtime.h"

namespace kestrane::work {

namespace {

using realtime::TorqueSource;

constexpr double kRegisterMax = 65535.0;

// An absent tool type equals neither text, so it needs no check of its own.
bool is_hydraulic_tool(const std::optional<std::string>& tool_type) {
  return tool_type == "Pulse" || tool_type == "Clutch";
}

bool is_impact_tool(const std::optional<std::string>& tool_type) {
  return tool_type == "Impact";
}

// Rounded half away from zero, below 0 made 0, capped at the register's largest value.
std::uint16_t register_value(double value) {
  // The clamp comes before the cast because converting a double outside the 16-bit range is
  // undefined. NaN must not reach this point, as the clamp does not replace it.
  return static_cast<std::uint16_t>(std::clamp(std::round(value), 0.0, kRegisterMax));
}

// Step A. The scaled live torque when a live sample was stored, for step B.
std::optional<double> apply_to_plc_state(WorkRuntime& runtime, const realtime::TelemetrySample& telemetry) {
  auto guard = runtime.controller->plc_state.lock();
  if (!guard) return std::nullopt;
  plc::PlcState& state = **guard;
  // One reading of the clock for the report time and the live sample: both say when this sample arrived.
  const auto now = runtime.receivers.monotonic_now();
  // Set before the target is looked up, so a sample that arrives with no work target still counts
  // as a sensor report.
  state.sensor_reported_at = now;
  const std::optional<plc::PlcWorkTarget> target = plc::copy_plc_work_target(state);
  if (!target.has_value()) return std::nullopt;
  const std::optional<TorqueSource> source = work_torque_source(target->mode, target->tool_type);
  if (!source.has_value()) return std::nullopt;

  // Readings are in hundredths of N·m: 1234 gives 12.34, and with a torque ratio of 1.5 the scaled
  // torque below is 18.51.
  const double torque_nm = static_cast<double>(realtime::select_torque_source(telemetry, *source)) / 100.0;
  const double angle = telemetry.seating_angle_degrees;
  const bool angle_usable =
      target->mode != core::work_mode_code(core::WorkModeKind::ToolInspection) && is_valid_sample_angle(angle);
  const double scaled_torque = target->torque_ratio * torque_nm;

  state.live_sample = plc::PlcLiveSample{
      .torque_nm = scaled_torque,
      .angle_deg = angle_usable ? std::optional<double>(angle / target->gear_ratio) : std::nullopt,
      .received_at = now,
  };
  // Tests the torque before scaling; a zero reading leaves the flag as it was.
  if (torque_nm > 0.0) state.cycle_complete = false;
  ++state.data_sequence;
  return scaled_torque;
}

// Step B.
void apply_to_work_record(WorkRuntime& runtime, double scaled_torque) {
  // Held until the function returns, so the context cannot change between the id comparison and
  // the write to the record.
  auto context = runtime.rf_work_context.lock();
  if (!context) return;
  const std::optional<RfWorkContext>& current = **context;
  if (!current.has_value() || !current->started) return;
  const std::uint64_t context_id = current->context_id;
  // Read before waiting for the work record's lock, so another writer may have stamped a later
  // instant by the time it is granted; the comparison with `last` then drops this sample. An equal
  // instant is accepted.
  const auto now = runtime.receivers.monotonic_now();
  if (!std::isfinite(scaled_torque)) return;

  auto guard = runtime.controller->work_record.lock();
  if (!guard) return;
  plc::ControllerWorkRecord& record = **guard;
  const std::optional<plc::ReadApiWorkTarget>& target = record.work_target;
  // The ids must match, or a sample of one work would overwrite the live values of a record that
  // belongs to another.
  if (!record.present() || !target.has_value() || target->context_id != context_id) return;
  const std::optional<std::chrono::steady_clock::time_point>& last = record.last_sample_at;
  if (last.has_value() && *last > now) return;
  record.live_torque = scaled_torque;
  // The time text is made only for a sample the record takes, not for every sample that passes this step.
  record.captured_at = now_utc_text();
  ++record.change_counter;
  record.last_sample_at = now;
}

// Step C.
void apply_to_live_registers(WorkRuntime& runtime, const realtime::TelemetrySample& telemetry,
                             std::uint8_t subscriber_source) {
  // Copies the mode out, so its lock is already released when the register locks are taken.
  const auto read_mode = runtime.active_work_mode.with([](const std::uint8_t& mode) noexcept { return mode; });
  if (!read_mode) return;
  const std::uint8_t active_mode = *read_mode;
  const std::optional<TorqueSource> source = live_register_torque_source(active_mode, subscriber_source);
  if (!source.has_value()) return;
  const std::uint32_t raw = realtime::select_torque_source(telemetry, *source);
  const double angle = telemetry.seating_angle_degrees;

  plc::ModbusRegisterBanks& banks = runtime.controller->banks;
  // Stays locked while the bank is written, so the layout cannot change between the check and the
  // writes.
  auto layout = banks.layout.lock();
  if (!layout || **layout != plc::ModbusRegisterLayout::HybridUnified) return;
  auto holding = banks.holding.lock();
  if (!holding) return;
  std::vector<std::uint16_t>& registers = **holding;
  // Each register has its own size check: a bank of 18 registers takes the torque but not the
  // angle.
  if (registers.size() > kLiveTorqueRegister) registers[kLiveTorqueRegister] = live_torque_register_value(raw);
  if (registers.size() > kLiveAngleRegister) {
    // An invalid angle writes 0, so the angle of an earlier sample does not stay beside the new
    // torque.
    registers[kLiveAngleRegister] = is_valid_sample_angle(angle) ? live_angle_register_value(angle) : 0;
  }
}

}  // namespace

std::optional<TorqueSource> work_torque_source(std::uint8_t mode_code, const std::optional<std::string>& tool_type) {
  const std::optional<core::WorkModeKind> mode = core::work_mode_of_code(mode_code);
  if (!mode.has_value()) return std::nullopt;
  switch (*mode) {
    case core::WorkModeKind::StaticTorque:
      return TorqueSource::Static;
    case core::WorkModeKind::DynamicTorque:
      if (is_hydraulic_tool(tool_type)) return TorqueSource::DynamicHydraulic;
      if (is_impact_tool(tool_type)) return TorqueSource::DynamicImpact;
      // Dynamic torque has no fallback for other tool types, whereas batch operation below falls
      // back to its static source.
      return std::nullopt;
    case core::WorkModeKind::TorqueAngle:
      return TorqueSource::TorqueAngle;
    case core::WorkModeKind::TorqueTest:
    case core::WorkModeKind::ToolInspection:
      return TorqueSource::TorqueTest;
    case core::WorkModeKind::BatchOperation:
      if (is_hydraulic_tool(tool_type)) return TorqueSource::BatchOperationDynamicHydraulic;
      if (is_impact_tool(tool_type)) return TorqueSource::BatchOperationDynamicImpact;
      return TorqueSource::BatchOperationStatic;
  }
  return std::nullopt;
}

std::optional<TorqueSource> live_register_torque_source(std::uint8_t active_mode_code, std::uint8_t subscriber_source) {
  const std::optional<core::WorkModeKind> mode = core::work_mode_of_code(active_mode_code);
  if (!mode.has_value()) return std::nullopt;
  switch (*mode) {
    case core::WorkModeKind::StaticTorque:
      return TorqueSource::Static;
    case core::WorkModeKind::DynamicTorque:
      // The subscriber's code is itself the enum value, so the accepted codes must stay in step
      // with `TorqueSource`.
      if (subscriber_source == 1 || subscriber_source == 2) return static_cast<TorqueSource>(subscriber_source);
      return std::nullopt;
    case core::WorkModeKind::TorqueAngle:
      return TorqueSource::TorqueAngle;
    case core::WorkModeKind::TorqueTest:
      return TorqueSource::TorqueTest;
    case core::WorkModeKind::BatchOperation:
      // `kNoSubscriberSource` is 255 and would pass the lower bound, so it is excluded by name.
      if (subscriber_source >= 6 && subscriber_source != kNoSubscriberSource) {
        return static_cast<TorqueSource>(subscriber_source);
      }
      return std::nullopt;
    case core::WorkModeKind::ToolInspection:
      return std::nullopt;
  }
  return std::nullopt;
}

bool is_valid_sample_angle(double degrees) {
  // The bound itself is invalid. A negative angle above it is valid, yet its register shows 0
  // because of the clamp.
  return std::isfinite(degrees) && degrees > -3000.0;
}

std::uint16_t live_torque_register_value(std::uint32_t raw) {
  // For readings up to 65535 the single-precision error is far below half a unit, so the register
  // equals the reading; 70000 is capped to 65535.
  const float torque_nm = static_cast<float>(raw) / 100.0F;
  return register_value(static_cast<double>(torque_nm) * 100.0);
}

std::uint16_t live_angle_register_value(double degrees) {
  // For example, 45.67 degrees becomes 456.7 and is stored as 457; 7000 degrees is capped to
  // 65535.
  return register_value(static_cast<double>(static_cast<float>(degrees)) * 10.0);
}

void apply_sample_to_work_context(WorkRuntime& runtime, const rf::TorqueSample& sample,
                                  std::uint8_t subscriber_source) {
  const realtime::TelemetrySample telemetry = realtime::telemetry_of(sample);
  const std::optional<double> scaled_torque = apply_to_plc_state(runtime, telemetry);
  if (scaled_torque.has_value()) apply_to_work_record(runtime, *scaled_torque);
  apply_to_live_registers(runtime, telemetry, subscriber_source);
}

}  // namespace kestrane::work
