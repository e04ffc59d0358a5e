#include "work/capture_mode_support.h"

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

std::string capture_unit_text(std::string_view unit) {
  return capture_rule_error_text(UnsupportedUnit{std::string(unit)});
}

void apply_sensor_to_head(record_store::NewMeasurementHead& head, const std::optional<rf::SensorBinding>& sensor) {
  if (!sensor.has_value()) return;
  head.device_model = sensor->model;
  head.sensor_tool_type = sensor->tool_type;
  head.device_serial = sensor->serial;
  head.sensor_ability_nm = sensor->ability;
  head.sensor_channel = sensor->channel;
}

void apply_sensor_to_register_record(plc::ControllerResultRecord& record,
                                     const std::optional<rf::SensorBinding>& sensor) {
  if (!sensor.has_value()) return;
  record.sensor_serial = sensor->serial;
  record.sensor_model = sensor->model;
  record.sensor_spec = sensor_ability_text(sensor->ability);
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
