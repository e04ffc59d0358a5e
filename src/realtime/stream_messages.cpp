#include "realtime/stream_messages.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace kestrane::realtime {

namespace {

constexpr std::uint32_t kAbsentBits = 0x7FC00000U;
constexpr std::uint32_t kRawTorqueCap = 2147483647U;

// Writes `value` little-endian at `out` and answers the next place.
std::uint8_t* put_float(std::uint8_t* out, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  out[0] = static_cast<std::uint8_t>(bits);
  out[1] = static_cast<std::uint8_t>(bits >> 8);
  out[2] = static_cast<std::uint8_t>(bits >> 16);
  out[3] = static_cast<std::uint8_t>(bits >> 24);
  return out + 4;
}

std::uint8_t* put_optional(std::uint8_t* out, std::optional<float> value) {
  return put_float(out, value.value_or(std::bit_cast<float>(kAbsentBits)));
}

Json port_content(std::string_view key, const std::string& text) {
  Json content;
  content[std::string(key)] = text;
  return content;
}

}  // namespace

TorqueSource torque_source_from_text(const std::optional<std::string>& text) {
  static constexpr std::array<std::pair<std::string_view, TorqueSource>, 8> kNames{{
      {"dynamic_hydraulic", TorqueSource::DynamicHydraulic},
      {"dynamic_impact", TorqueSource::DynamicImpact},
      {"instantaneous", TorqueSource::Instantaneous},
      {"torque_angle", TorqueSource::TorqueAngle},
      {"torque_test", TorqueSource::TorqueTest},
      {"batch_operation_dynamic_hydraulic", TorqueSource::BatchOperationDynamicHydraulic},
      {"batch_operation_dynamic_impact", TorqueSource::BatchOperationDynamicImpact},
      {"batch_operation_static", TorqueSource::BatchOperationStatic},
  }};
  if (!text.has_value()) return TorqueSource::Static;
  for (const auto& [name, source] : kNames) {
    if (*text == name) return source;
  }
  return TorqueSource::Static;
}

SamplePoint sample_point(const TelemetrySample& sample, double time_ms, TorqueSource source) {
  const std::uint32_t raw = select_torque_source(sample, source);
  SamplePoint point;
  point.time_ms = time_ms;
  point.torque = static_cast<float>(raw) / 100.0F;
  if (std::isfinite(sample.seating_angle_degrees) && sample.seating_angle_degrees > -3000.0) {
    point.angle = static_cast<float>(sample.seating_angle_degrees);
  }
  point.battery_percent = sample.battery_percent;
  point.raw_torque = static_cast<std::int32_t>(std::min(raw, kRawTorqueCap));
  point.pulse = sample.pulse;
  return point;
}

std::vector<std::uint8_t> encode_rows(std::span<const SamplePoint> points) {
  std::vector<std::uint8_t> bytes(points.size() * kRowBytes);
  std::uint8_t* out = bytes.data();
  for (const SamplePoint& point : points) {
    out = put_float(out, static_cast<float>(point.time_ms));
    out = put_float(out, point.torque);
    out = put_optional(out, point.angle);
    out = put_optional(out, point.battery_percent.transform([](std::uint8_t v) { return static_cast<float>(v); }));
    out = put_optional(out, point.raw_torque.transform([](std::int32_t v) { return static_cast<float>(v); }));
    out = put_float(out, static_cast<float>(point.pulse));
  }
  return bytes;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  char* out = text.data();
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | bytes[at + 2];
    *out++ = kAlphabet[(group >> 18) & 0x3F];
    *out++ = kAlphabet[(group >> 12) & 0x3F];
    *out++ = kAlphabet[(group >> 6) & 0x3F];
    *out++ = kAlphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - at;
  if (rest > 0) {  // one or two bytes left: two or three characters, the rest stays "="
    std::uint32_t group = std::uint32_t{bytes[at]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[at + 1]} << 8;
    *out++ = kAlphabet[(group >> 18) & 0x3F];
    *out++ = kAlphabet[(group >> 12) & 0x3F];
    if (rest == 2) *out = kAlphabet[(group >> 6) & 0x3F];
  }
  return text;
}

BinarySampleBatch encode_binary_sample_batch(std::span<const TelemetrySample> samples, std::size_t count,
                                             double start_ms, double step_ms, TorqueSource source) {
  count = std::min(count, samples.size());
  std::vector<SamplePoint> points;
  points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    points.push_back(sample_point(samples[i], start_ms + static_cast<double>(i) * step_ms, source));
  }
  return BinarySampleBatch{count, kRowFloats, base64_encode(encode_rows(points))};
}

Json binary_batch_json(const BinarySampleBatch& batch) {
  Json json;
  json["point_count"] = batch.point_count;
  json["stride_f32"] = batch.stride_f32;
  json["payload_base64"] = batch.payload_base64;
  return json;
}

Json telemetry_sample_json(const TelemetrySample& sample) {
  Json json;
  json["static_torque_raw"] = sample.static_torque_raw;
  json["dynamic_hydraulic_raw"] = sample.dynamic_hydraulic_raw;
  json["dynamic_impact_raw"] = sample.dynamic_impact_raw;
  json["seating_angle_degrees"] =
      std::isfinite(sample.seating_angle_degrees) ? Json(sample.seating_angle_degrees) : Json(nullptr);
  json["instantaneous_torque_raw"] = sample.instantaneous_torque_raw;
  json["angular_velocity_dps"] = sample.angular_velocity_dps;
  json["pulse"] = sample.pulse;
  json["battery_percent"] = sample.battery_percent;
  return json;
}

Json status_message(const StreamStatus& status) {
  Json payload;
  switch (status.kind) {
    case StreamStatus::Kind::Idle:
      payload["status"] = "Idle";
      break;
    case StreamStatus::Kind::Connected:
      payload["status"] = "Connected";
      payload["message"] = port_content("port", status.text);
      break;
    case StreamStatus::Kind::Streaming:
      payload["status"] = "Streaming";
      payload["message"] = port_content("port", status.text);
      break;
    case StreamStatus::Kind::Disconnected:
      payload["status"] = "Disconnected";
      payload["message"] = port_content("error", status.text);
      break;
  }
  Json message;
  message["kind"] = "Status";
  message["payload"] = std::move(payload);
  return message;
}

Json binary_batch_message(const BinarySampleBatch& batch) {
  Json message;
  message["kind"] = "BinaryBatchBase64";
  message["payload"] = binary_batch_json(batch);
  return message;
}

bool send_realtime_stream_message(const SubscriberChannel& channel, const Json& message) {
  return channel.send(message);
}

std::optional<std::string_view> binary_batch_event(TorqueSource source) {
  using base::PageEvent;
  switch (source) {
    case TorqueSource::Static:
      return base::page_event_name(PageEvent::SampleBinaryBatch);
    case TorqueSource::DynamicHydraulic:
      return base::page_event_name(PageEvent::SampleBinaryBatchDynamicHydraulic);
    case TorqueSource::DynamicImpact:
      return base::page_event_name(PageEvent::SampleBinaryBatchDynamicImpact);
    case TorqueSource::Instantaneous:
      return std::nullopt;
    case TorqueSource::TorqueAngle:
      return base::page_event_name(PageEvent::SampleBinaryBatchTorqueAngle);
    case TorqueSource::TorqueTest:
      return base::page_event_name(PageEvent::SampleBinaryBatchTorqueTest);
    case TorqueSource::BatchOperationDynamicHydraulic:
      return base::page_event_name(PageEvent::SampleBinaryBatchBatchOperationDynamicHydraulic);
    case TorqueSource::BatchOperationDynamicImpact:
      return base::page_event_name(PageEvent::SampleBinaryBatchBatchOperationDynamicImpact);
    case TorqueSource::BatchOperationStatic:
      return base::page_event_name(PageEvent::SampleBinaryBatchBatchOperationStatic);
  }
  return std::nullopt;
}

bool emit_sample_event(base::EventSink& sink, const TelemetrySample& sample) {
  return sink.emit(kSampleEvent, telemetry_sample_json(sample));
}

bool emit_sample_batch_event(base::EventSink& sink, std::span<const TelemetrySample> samples) {
  Json list = Json::array();
  for (const TelemetrySample& sample : samples) list.push_back(telemetry_sample_json(sample));
  return sink.emit(kSampleBatchEvent, list);
}

bool emit_sample_binary_batch_event(base::EventSink& sink, std::string_view event, const BinarySampleBatch& batch) {
  return sink.emit(event, binary_batch_json(batch));
}

bool emit_calibration_sample_event(base::EventSink& sink, std::string_view sensor_id, double raw_torque_nm,
                                   std::string_view captured_at_utc) {
  Json payload;
  payload["sensor_id"] = sensor_id;
  payload["raw_torque_nm"] = raw_torque_nm;
  payload["captured_at_utc"] = captured_at_utc;
  return sink.emit(kCalibrationSampleEvent, payload);
}

}  // namespace kestrane::realtime
