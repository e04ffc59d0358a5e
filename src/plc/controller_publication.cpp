#include "plc/controller_publication.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/torque_unit.h"
#include "sensors/sensor_registry.h"

namespace kestrane::plc {

namespace {

// An RFC 3339 time as a point on one scale: whole seconds since the epoch in UTC and the nanoseconds within them.
struct ResultInstant {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;

  auto operator<=>(const ResultInstant&) const = default;
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" ("t" or a blank may stand for "T", "z" for "Z"); a second of 60
// is accepted as the last second of its minute. None for any other text or an impossible date.
std::optional<ResultInstant> parse_rfc3339(std::string_view text) {
  const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto year = digits(0, 4);
  const auto month = digits(5, 2);
  const auto day = digits(8, 2);
  const auto hour = digits(11, 2);
  const auto minute = digits(14, 2);
  const auto second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const char separator = text[10];
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t at = 19;
  std::int64_t nanoseconds = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    std::int64_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanoseconds += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  std::int64_t offset_seconds = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const auto offset_hours = digits(at + 1, 2);
    const auto offset_minutes = digits(at + 4, 2);
    if (!offset_hours || !offset_minutes || text[at + 3] != ':' || *offset_hours > 23 || *offset_minutes > 59) {
      return std::nullopt;
    }
    offset_seconds =
        (std::int64_t{*offset_hours} * 3600 + std::int64_t{*offset_minutes} * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  const std::int64_t seconds =
      days * 86400 + std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 + std::min(*second, 59) - offset_seconds;
  return ResultInstant{seconds, nanoseconds};
}

std::optional<std::string> qc_result_text(std::uint8_t qc_status) {
  if (qc_status == ControllerResultRecord::kQcOk) return std::string("OK");
  if (qc_status == ControllerResultRecord::kQcNone) return std::nullopt;
  return std::string("NOK");  // NOK and REHIT alike
}

bool finite_or_absent(const std::optional<double>& value) {
  return !value.has_value() || std::isfinite(*value);
}

}  // namespace

RegisterLayout current_register_layout(ControllerState& controller) {
  auto layout = controller.banks.layout.lock();
  if (!layout) return RegisterLayout::PlcBinaryV2;
  return **layout;
}

void publish_result_to_plc_state(ControllerState& controller, core::WorkModeKind mode,
                                 const ControllerResultRecord& record) {
  if (!record.sensor_serial.has_value() || !record.measured_at.has_value()) return;
  const auto id = sensors::parse_current_sensor_rql_id(*record.sensor_serial);
  if (!id) return;
  const std::uint32_t serial_number = (std::uint32_t{(*id)[0]} << 24) | (std::uint32_t{(*id)[1]} << 16) |
                                      (std::uint32_t{(*id)[2]} << 8) | std::uint32_t{(*id)[3]};
  const std::string serial = std::to_string(serial_number);
  const std::optional<std::string> qc_result = qc_result_text(record.qc_status);
  const std::string& measured_at = *record.measured_at;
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
  if (view.last_result_at.has_value()) {
    const std::optional<ResultInstant> previous = parse_rfc3339(*view.last_result_at);
    if (previous.has_value() && *measured < *previous) return;
  }
  if (view.work_target.has_value()) {
    const std::optional<ResultInstant> started = parse_rfc3339(view.work_target->started_at_utc);
    if (started.has_value() && *measured < *started) return;
  }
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

void publish_result_to_register_banks(ControllerState& controller, core::WorkModeKind mode,
                                      const ControllerResultRecord& record) {
  publish_result_to_plc_state(controller, mode, record);
}

}  // namespace kestrane::plc
