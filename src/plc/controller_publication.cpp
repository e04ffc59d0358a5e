/*
 * Takes one finished measurement and offers it to two independent places: the work record behind
 * the read API, and the register image of the layout in force. Each has its own duplicate check,
 * so a result refused by one can still reach the other. The work record goes by a key and by
 * measured times, the binary layouts by the newest sequence of the mode. Character layouts are
 * written straight into their bank, while binary layouts store the result and then notify.
 */
#include "plc/controller_publication.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/torque_unit.h"
#include "plc/character_layouts.h"
#include "plc/register_result.h"
#include "plc/result_time.h"
#include "sensors/sensor_registry.h"

namespace kestrane::plc {

namespace {

std::optional<std::string> qc_result_text(std::uint8_t qc_status) {
  if (qc_status == ControllerResultRecord::kQcOk) return std::string("OK");
  if (qc_status == ControllerResultRecord::kQcNone) return std::nullopt;
  return std::string("NOK");  // NOK and REHIT alike
}

// An absent value passes, since a result need not carry every quantity; only NaN and the
// infinities are turned down.
bool finite_or_absent(const std::optional<double>& value) {
  return !value.has_value() || std::isfinite(*value);
}

}  // namespace

ModbusRegisterLayout current_register_layout(ControllerState& controller) {
  auto layout = controller.banks.layout.lock();
  if (!layout) return ModbusRegisterLayout::PlcBinaryV2;
  return **layout;
}

void publish_result_to_plc_state(ControllerState& controller, core::WorkModeKind mode,
                                 const ControllerResultRecord& record) {
  if (!record.sensor_serial.has_value() || !record.measured_at.has_value()) return;
  const auto id = sensors::parse_current_sensor_rql_id(*record.sensor_serial);
  if (!id) return;
  // Joins the four bytes with the first one highest, so 00 01 E2 40 becomes 123456. Each byte is
  // widened to unsigned before its shift, which keeps a first byte of 0x80 or more out of a sign
  // bit.
  const std::uint32_t serial_number = (std::uint32_t{(*id)[0]} << 24) | (std::uint32_t{(*id)[1]} << 16) |
                                      (std::uint32_t{(*id)[2]} << 8) | std::uint32_t{(*id)[3]};
  const std::string serial = std::to_string(serial_number);
  const std::optional<std::string> qc_result = qc_result_text(record.qc_status);
  const std::string& measured_at = *record.measured_at;
  // Mode code 0 with sequence 42 gives "1:42:" followed by the time text. Results without a
  // sequence all use 0, so within a mode only their time text tells them apart.
  const std::string key = std::to_string(core::work_mode_code(mode) + 1) + ":" +
                          std::to_string(record.sequence.value_or(0)) + ":" + measured_at;
  const std::optional<std::string>& unit_text =
      record.display_torque_unit.has_value() ? record.display_torque_unit : record.torque_unit;
  if (!unit_text.has_value()) return;
  const std::optional<std::string_view> unit = core::canonical_torque_unit(*unit_text);
  if (!unit.has_value()) return;
  const std::optional<ResultInstant> measured = parse_rfc3339(measured_at);
  if (!measured.has_value()) return;
  if (!finite_or_absent(record.target_torque) || !finite_or_absent(record.final_torque) ||
      !finite_or_absent(record.target_angle) || !finite_or_absent(record.final_angle)) {
    return;
  }

  auto guard = controller.work_record.lock();
  if (!guard) return;
  ControllerWorkRecord& view = **guard;
  if (!view.sensor.has_value() || view.sensor->serial != serial) return;
  if (view.last_record_id == key) return;
  // Only a strictly earlier time is refused: two results measured at the same instant both pass if
  // their keys differ. A previous time that does not parse sets no bound.
  if (view.last_result_at.has_value()) {
    const std::optional<ResultInstant> previous = parse_rfc3339(*view.last_result_at);
    if (previous.has_value() && *measured < *previous) return;
  }
  if (view.work_target.has_value()) {
    const std::optional<ResultInstant> started = parse_rfc3339(view.work_target->started_at_utc);
    if (started.has_value() && *measured < *started) return;
  }
  // Absent torques and angles are assigned too, clearing the previous result's values instead of
  // leaving them beside the new ones.
  view.target_torque = record.target_torque;
  view.final_torque = record.final_torque;
  view.target_angle = record.target_angle;
  view.final_angle = record.final_angle;
  view.qc_result = qc_result;
  view.workpiece_number = record.part_number;
  view.result_time = measured_at;
  view.last_record_id = key;
  view.last_result_at = measured_at;
  ++view.change_counter;
  if (!view.display_unit_set_by_api) view.display_unit = std::string(*unit);
}

namespace {

// Stores the result as the register result of the binary layouts, unless a result of the same mode with the same or
// a later sequence was stored before. A torque test is judged, and shown, by the torque that decided it. True when
// it was stored.
bool store_register_result(ControllerState& controller, core::WorkModeKind mode, const ControllerResultRecord& record) {
  auto state = controller.plc_state.lock();
  if (!state) return false;
  const auto stored_at = std::chrono::steady_clock::now();
  ControllerResultRecord copy = record;
  if (mode == core::WorkModeKind::TorqueTest) copy.final_torque = record.judged_torque;
  PlcState& plc = **state;
  if (copy.sequence.has_value()) {
    // Despite the field's name, this slot holds the mode's newest sequence: after 41, a 42 is
    // stored while 41 and 40 are dropped. A record without a sequence skips the check and leaves
    // the slot as it is.
    std::int64_t& newest = plc.last_result_times.at(core::work_mode_code(mode));
    if (*copy.sequence <= newest) return false;
    newest = *copy.sequence;
  }
  register_judgement_limits(plc, mode, copy, stored_at);
  return true;
}

}  // namespace

void publish_result_to_register_banks(ControllerState& controller, core::WorkModeKind mode,
                                      const ControllerResultRecord& record) {
  // Runs before the layout lock is taken, so the work record's lock is never held together with it
  // here.
  publish_result_to_plc_state(controller, mode, record);
  // The layout stays held for the whole update, so a read never sees half a result or a bank being resized.
  auto layout_guard = controller.banks.layout.lock();
  if (!layout_guard) return;
  const ModbusRegisterLayout layout = **layout_guard;
  if (is_character_layout(layout) && mode == core::WorkModeKind::ToolInspection) return;
  switch (layout) {
    case ModbusRegisterLayout::HybridUnified:
      // The bank is locked while the layout is already held; code needing both must keep this
      // order to avoid a deadlock.
      if (auto holding = controller.banks.holding.lock()) write_hybrid_unified_registers(**holding, record);
      return;
    case ModbusRegisterLayout::AsciiSplit:
      if (auto input = controller.banks.input.lock()) write_ascii_split_registers(**input, mode, record);
      return;
    case ModbusRegisterLayout::PlcBinaryV1:
    case ModbusRegisterLayout::PlcBinaryV2: {
      const bool stored = store_register_result(controller, mode, record);
      // The state lock was released when the store returned; releasing the layout as well before
      // notifying lets a woken waiter proceed without blocking on this thread.
      layout_guard->unlock();
      if (stored) controller.result_published.notify();
      return;
    }
  }
}

}  // namespace kestrane::plc
