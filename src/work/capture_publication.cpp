#include "work/capture_publication.h"

#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include "app/app_state.h"
#include "base/record.h"
#include "core/float_text.h"
#include "core/qc_status.h"
#include "db/record_store/record_rows.h"

namespace kestrane::base {

template <>
struct AnswerTable<work::StaticTorqueListRow> {
  using T = work::StaticTorqueListRow;
  static constexpr auto table = answer<T>(
      out("id", &T::id), out("local_sequence", &T::local_sequence), out("workpiece_number", &T::workpiece_number),
      out("work_mode", &T::work_mode), out("workstation", &T::workstation), out("target_torque", &T::target_torque),
      out("actual_torque", &T::actual_torque), out("torque_unit", &T::torque_unit), out("condition", &T::condition),
      out("precision_percent", &T::precision_percent), out("multiplier_enabled", &T::multiplier_enabled),
      out("multiplier_ratio", &T::multiplier_ratio), out("qc_status", &T::qc_status),
      out("measured_at_utc", &T::measured_at_utc), out("chart_sample_count", &T::chart_sample_count),
      out("display_torque_unit", &T::display_torque_unit), out("sensor_model", &T::sensor_model),
      out("sensor_serial", &T::sensor_serial), out("sensor_ability_nm", &T::sensor_ability_nm));
};

}  // namespace kestrane::base

namespace kestrane::work {

namespace {

// The columns of the list row that are not read as they are named in the table.
constexpr record_store::detail::RowShape<13, 0> kListRowShape{
    {{{"id", "r.id"},
      {"local_sequence", "r.local_sequence"},
      {"workpiece_number", "r.workpiece_number"},
      {"work_mode", "COALESCE(r.work_mode, 'peak')"},
      {"workstation", "COALESCE(r.workstation_id, '')"},
      {"target_torque", "r.target_torque"},
      {"actual_torque", "r.actual_torque"},
      {"multiplier_enabled", "COALESCE(r.multiplier_enabled, 0)"},
      {"multiplier_ratio", "COALESCE(r.multiplier_ratio, 1.0)"},
      {"chart_sample_count",
       "(SELECT COUNT(*) FROM static_torque_chart_samples c WHERE c.static_torque_record_id = r.id)"},
      {"sensor_model", "r.device_model"},
      {"sensor_serial", "r.device_serial"},
      {"sensor_ability_nm", "r.sensor_ability_nm"}}},
    {}};

}  // namespace

std::uint8_t register_qc_status(std::string_view text) {
  switch (core::parse_qc_status(text)) {
    case core::QcStatus::OK:
      return plc::ControllerResultRecord::kQcOk;
    case core::QcStatus::REHIT:
      return plc::ControllerResultRecord::kQcRehit;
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
  return std::string(digits.data(), written.ptr) + " Nm";
}

std::expected<StaticTorqueListRow, std::string> load_static_torque_list_row(db::Connection& connection,
                                                                            std::string_view id) {
  auto row =
      record_store::detail::load_by_id<StaticTorqueListRow>(connection, kListRowShape, "static_torque_records r", id);
  if (!row) return std::unexpected(std::move(row.error().message));
  return std::move(*row);
}

plc::ControllerResultRecord static_row_to_register_record(const StaticTorqueListRow& row) {
  plc::ControllerResultRecord record;
  record.sequence = row.local_sequence;
  record.tolerance_percent = row.precision_percent;
  record.target_torque = row.target_torque;
  record.final_torque = row.actual_torque;
  record.sensor_serial = row.sensor_serial;
  record.sensor_model = row.sensor_model;
  if (row.sensor_ability_nm.has_value()) record.sensor_spec = sensor_ability_text(*row.sensor_ability_nm);
  record.torque_condition = row.condition;
  record.workstation = row.workstation;
  record.torque_unit = row.torque_unit;
  record.display_torque_unit = row.display_torque_unit;
  record.measured_at = row.measured_at_utc;
  record.part_number = row.workpiece_number;
  record.qc_status = register_qc_status(row.qc_status);
  return record;
}

void publish_record_to_register_image(app::AppState& app, core::WorkModeKind mode,
                                      const plc::ControllerResultRecord& record) {
  plc::ControllerState& controller = *app.controller;
  plc::publish_result_to_plc_state(controller, mode, record);
  // The text layouts show one work mode's registers at a time: the page's active mode decides which results reach
  // them. The binary layouts carry the mode with the result and take every one.
  if (plc::current_register_layout(controller) == plc::RegisterLayout::HybridUnified) {
    auto active = app.active_work_mode.lock();
    if (!active) return;
    if (**active != core::work_mode_code(mode)) return;
  }
  plc::publish_result_to_register_banks(controller, mode, record);
}

}  // namespace kestrane::work
