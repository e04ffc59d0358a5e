#include "work/capture_mode_support.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <spdlog/spdlog.h>

#include "db/record_store/sync_outbox.h"
#include "work/capture_publication.h"
#include "work/capture_result.h"

namespace kestrane::work {

std::string unsupported_profile_condition_text(std::string_view condition) {
  std::string text("不支援的 profile 扭矩條件：");
  text += condition;
  text += "。";
  return text;
}

bool stored_values_finite(std::initializer_list<double> values, const std::vector<record_store::ChartSample>& chart) {
  const auto finite = [](double value) { return std::isfinite(value); };
  return std::ranges::all_of(values, finite) &&
         std::ranges::all_of(chart, [&finite](const record_store::ChartSample& sample) {
           return finite(sample.time_seconds) && finite(sample.torque) && finite(sample.angle);
         });
}

std::string capture_unit_text(std::string_view unit) {
  return capture_rule_error_text(UnsupportedUnit{std::string(unit)});
}

void apply_sensor_to_head(record_store::NewMeasurementHead& head, const std::optional<sensors::SensorBinding>& sensor) {
  if (!sensor.has_value()) return;
  head.device_model = sensor->model;
  head.sensor_tool_type = sensor->tool_type;
  head.device_serial = sensor->serial;
  head.sensor_ability_nm = sensor->ability;
  head.sensor_channel = sensor->channel;
}

record_store::NewMeasurementHead new_record_head(std::int64_t local_sequence, std::string workstation,
                                                 CaptureOperator capture_operator,
                                                 const std::optional<sensors::SensorBinding>& sensor) {
  record_store::NewMeasurementHead head;
  head.local_sequence = local_sequence;
  head.source_node_id = std::string(kLocalSourceNode);
  head.workstation_id = std::move(workstation);
  head.workstation_slot = 1;
  head.operator_id = std::move(capture_operator.operator_id);
  head.operator_name = std::move(capture_operator.operator_name);
  apply_sensor_to_head(head, sensor);
  return head;
}

std::expected<db::Statement, std::string> newest_profile_row(db::Connection& connection, std::string_view sql) {
  auto row = db::text_result(connection.prepare(sql));
  if (!row) return row;
  auto found = db::text_result(row->step());
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(std::string("Query returned no rows"));
  return row;
}

void publish_mode_capture(app::AppState& app, core::WorkModeKind mode, plc::ControllerResultRecord record,
                          CapturedMeasurement measurement) {
  if (measurement.sensor.has_value()) {
    record.sensor_serial = std::move(measurement.sensor->serial);
    record.sensor_model = std::move(measurement.sensor->model);
    record.sensor_spec = sensor_ability_text(measurement.sensor->ability);
  }
  record.torque_condition = std::move(measurement.condition);
  record.workstation = std::move(measurement.workstation);
  record.user_id = std::move(measurement.operator_id);
  record.torque_unit = std::move(measurement.display_unit);
  record.measured_at = std::move(measurement.measured_at);
  record.part_number = std::move(measurement.workpiece_number);
  record.qc_status = register_qc_status(measurement.qc_status);
  publish_record_to_register_image(app, mode, record);
}

std::expected<std::int64_t, std::string> query_next_local_sequence(db::Connection& connection, std::string_view sql) {
  return db::text_result(db::query_int64(connection, sql));
}

std::int64_t pending_outbox_after_write(db::Connection& connection, const record_store::MeasurementWrite& write) {
  auto backlog = record_store::count_sync_outbox_backlog(connection);
  if (backlog) return backlog->pending_outbox_count;
  spdlog::warn("record {} is stored; counting the sync backlog after it failed ({}), answering the count of its write",
               write.record_id, backlog.error().message);
  return write.pending_outbox_count;
}

}  // namespace kestrane::work
