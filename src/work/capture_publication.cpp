/*
 * Turns a stored capture into the controller's result record and hands it over. A static row goes
 * through load_static_torque_list_row, static_row_to_register_record and
 * publish_record_to_register_image in that order; a record built elsewhere can enter at the last
 * step. That step updates the controller state first, then lets the layout and the active work
 * mode decide about the register banks.
 */
#include "work/capture_publication.h"

#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include "base/record.h"
#include "core/float_text.h"
#include "core/qc_status.h"
#include "work/work_runtime.h"

namespace kestrane::work {

std::uint8_t register_qc_status(std::string_view text) {
  switch (core::parse_qc_status(text)) {
    case core::QcStatus::OK:
      return plc::ControllerResultRecord::kQcOk;
    case core::QcStatus::REHIT:
      return plc::ControllerResultRecord::kQcRehit;
    // NOK leaves through the return after the switch, so a status that matches no case is also
    // reported as NOK.
    case core::QcStatus::NOK:
      break;
  }
  return plc::ControllerResultRecord::kQcNok;
}

std::string sensor_ability_text(double ability_nm) {
  std::array<char, 400> digits{};  // the shortest plain form of any double fits
  const auto written =
      std::to_chars(digits.data(), digits.data() + digits.size(), ability_nm, std::chars_format::fixed);
  if (written.ec != std::errc()) return core::float_text(ability_nm) + " Nm";
  // to_chars writes no terminating zero, so the text is cut at written.ptr instead of being read
  // as a C string.
  return std::string(digits.data(), written.ptr) + " Nm";
}

db::Result<StaticTorqueListRow> load_static_torque_list_row(db::Connection& connection, std::string_view id) {
  return record_store::load_static_torque_list_row(connection, id);
}

plc::ControllerResultRecord static_row_to_register_record(const StaticTorqueListRow& row) {
  plc::ControllerResultRecord record;
  record.sequence = row.local_sequence;
  record.tolerance_percent = row.precision_percent;
  record.target_torque = row.target_torque;
  record.final_torque = row.actual_torque;
  record.sensor_serial = row.sensor_serial;
  record.sensor_model = row.sensor_model;
  // Without a stored ability the spec keeps its default, so no "0 Nm" is made up for it.
  if (row.sensor_ability_nm.has_value()) record.sensor_spec = sensor_ability_text(*row.sensor_ability_nm);
  record.torque_condition = row.condition;
  record.workstation = row.workstation_id;
  record.torque_unit = row.torque_unit;
  record.display_torque_unit = row.display_torque_unit;
  record.measured_at = row.measured_at_utc;
  record.part_number = row.workpiece_number;
  record.qc_status = register_qc_status(row.qc_status);
  return record;
}

void publish_record_to_register_image(WorkRuntime& runtime, core::WorkModeKind mode,
                                      const plc::ControllerResultRecord& record) {
  plc::ControllerState& controller = *runtime.controller;
  plc::publish_result_to_plc_state(controller, mode, record);
  // The text layouts show one work mode's registers at a time: the page's active mode decides which results reach
  // them. The binary layouts carry the mode with the result and take every one.
  if (plc::is_character_layout(plc::current_register_layout(controller))) {
    // The guard ends with this block, before the banks are written. If the lock cannot be taken,
    // the banks are skipped silently, though the controller state already has the result.
    auto active = runtime.active_work_mode.lock();
    if (!active) return;
    if (**active != core::work_mode_code(mode)) return;
  }
  plc::publish_result_to_register_banks(controller, mode, record);
}

}  // namespace kestrane::work
