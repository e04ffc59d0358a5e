/*
 * Turns telemetry samples and stream status into the JSON messages and events that leave the
 * realtime stream. For a binary batch, a sample becomes a point for one torque source, the point a
 * row of little-endian floats, and the row base64 text. The encoder for several sources shares one
 * pass over the samples, and its row patching must agree with the single-source path. The two
 * payload holders keep their JSON trees between calls, so a reference they return lasts only until
 * the next fill.
 */
#include "realtime/stream_messages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrane::realtime {

namespace {

// The bit pattern of a quiet NaN, which no present finite value can be mistaken for.
constexpr std::uint32_t kAbsentBits = 0x7FC00000U;
// The largest std::int32_t; raw torques are unsigned and are capped here before they become
// signed.
constexpr std::uint32_t kRawTorqueCap = 2147483647U;

// Writes `value` little-endian at `out` and answers the next place.
std::uint8_t* put_float(std::uint8_t* out, float value) {
  // Shifting the bits out makes the byte order independent of the machine: 1.0F is 0x3F800000 and
  // is written as 00 00 80 3F.
  const auto bits = std::bit_cast<std::uint32_t>(value);
  out[0] = static_cast<std::uint8_t>(bits);
  out[1] = static_cast<std::uint8_t>(bits >> 8);
  out[2] = static_cast<std::uint8_t>(bits >> 16);
  out[3] = static_cast<std::uint8_t>(bits >> 24);
  return out + 4;
}

// A missing value still takes its four bytes, so every column keeps its place in the row.
std::uint8_t* put_optional(std::uint8_t* out, std::optional<float> value) {
  return put_float(out, value.value_or(std::bit_cast<float>(kAbsentBits)));
}

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits, so that a group of three bytes takes two look-ups.
constexpr std::array<std::array<char, 2>, 4096> kBase64Pairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t bits = 0; bits < pairs.size(); ++bits) {
    // The upper six bits pick the first character and the lower six the second: 65 is 1 and 1, so
    // its pair is "BB".
    pairs.at(bits) = {kBase64Alphabet.at(bits >> 6), kBase64Alphabet.at(bits & 0x3F)};
  }
  return pairs;
}();

// Writes the four characters of each of `groups` three-byte groups at `in` and answers the next place.
char* put_base64_groups(char* out, const std::uint8_t* in, std::size_t groups) {
  // The bytes 4D 61 6E form 0x4D616E, which splits into 0x4D6 and 0x16E and so gives "TW" and
  // "Fu".
  for (std::size_t g = 0; g < groups; ++g, in += 3) {
    const std::uint32_t group = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    const std::array<char, 2>& high = kBase64Pairs[group >> 12];
    const std::array<char, 2>& low = kBase64Pairs[group & 0xFFF];
    *out++ = high[0];
    *out++ = high[1];
    *out++ = low[0];
    *out++ = low[1];
  }
  return out;
}

// The columns are time, torque, angle, battery, raw torque and pulse, at bytes 0, 4, 8, 12, 16 and
// 20. `put_source_rows` overwrites bytes 4 and 16 by offset, so a change of order here must be
// made there too.
std::uint8_t* put_row(std::uint8_t* out, const SamplePoint& point) {
  // Narrowed to 32 bits: from 4194304 ms on, neighbouring floats lie 0.5 ms apart, which is why
  // the flush restarts its time base.
  out = put_float(out, static_cast<float>(point.time_ms));
  out = put_float(out, point.torque);
  out = put_optional(out, point.angle);
  out = put_optional(out, point.battery_percent.transform([](std::uint8_t v) { return static_cast<float>(v); }));
  // A float holds whole numbers exactly only up to 16777216, so larger raw torques may be rounded.
  out = put_optional(out, point.raw_torque.transform([](std::int32_t v) { return static_cast<float>(v); }));
  return put_float(out, static_cast<float>(point.pulse));
}

// The keys of a sample's object, in their order; `put_sample_values` writes the values in the same order.
constexpr std::array<std::string_view, 8> kSampleKeys{
    "static_torque_raw",
    "dynamic_hydraulic_raw",
    "dynamic_impact_raw",
    "seating_angle_degrees",
    "instantaneous_torque_raw",
    "angular_velocity_dps",
    "pulse",
    "battery_percent",
};

// Writes the values of `sample` into an object that holds the keys of `kSampleKeys` in their order.
void put_sample_values(Json::object_t& object, const TelemetrySample& sample) {
  // Values are assigned by position without looking up a key, so the object must already hold all
  // eight entries in order. An angle that is not finite becomes null, as JSON has no number for
  // it.
  auto value = object.begin();
  (value++)->second = sample.static_torque_raw;
  (value++)->second = sample.dynamic_hydraulic_raw;
  (value++)->second = sample.dynamic_impact_raw;
  (value++)->second = std::isfinite(sample.seating_angle_degrees) ? Json(sample.seating_angle_degrees) : Json(nullptr);
  (value++)->second = sample.instantaneous_torque_raw;
  (value++)->second = sample.angular_velocity_dps;
  (value++)->second = sample.pulse;
  value->second = sample.battery_percent;
}

Json port_content(std::string_view key, const std::string& text) {
  Json content;
  content[std::string(key)] = text;
  return content;
}

}  // namespace

// The match is exact and case-sensitive. "static" is not in the table because it reaches the right
// source through the same default as a missing or unknown name.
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

// The source decides only which raw value is used: 1234 gives a torque of 12.34 and a raw torque
// of 1234. Time, angle, battery and pulse do not depend on it, which `put_source_rows` relies on.
SamplePoint sample_point(const TelemetrySample& sample, double time_ms, TorqueSource source) {
  const std::uint32_t raw = select_torque_source(sample, source);
  SamplePoint point;
  point.time_ms = time_ms;
  point.torque = static_cast<float>(raw) / 100.0F;
  // The bound is exclusive: -3000.0 counts as no angle, while -2999.5 is kept.
  if (std::isfinite(sample.seating_angle_degrees) && sample.seating_angle_degrees > -3000.0) {
    point.angle = static_cast<float>(sample.seating_angle_degrees);
  }
  point.battery_percent = sample.battery_percent;
  // Only the raw column is capped: 4294967295 becomes 2147483647 instead of turning into -1, while
  // the torque above still follows the full value.
  point.raw_torque = static_cast<std::int32_t>(std::min(raw, kRawTorqueCap));
  point.pulse = sample.pulse;
  return point;
}

std::vector<std::uint8_t> encode_rows(std::span<const SamplePoint> points) {
  std::vector<std::uint8_t> bytes(points.size() * kRowBytes);
  std::uint8_t* out = bytes.data();
  for (const SamplePoint& point : points) out = put_row(out, point);
  return bytes;
}

// The text is sized up front and filled with "=", so padding is whatever the writes leave
// untouched. Four bytes give (4 + 2) / 3 * 4 = 8 characters, the last two of them "=".
std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  char* out = put_base64_groups(text.data(), bytes.data(), bytes.size() / 3);
  // The whole groups end here: for five bytes `at` is 3 and `rest` is 2.
  const std::size_t at = bytes.size() / 3 * 3;
  const std::size_t rest = bytes.size() - at;
  if (rest > 0) {  // one or two bytes left: two or three characters, the rest stays "="
    // Missing bytes count as zero bits: a lone 4D becomes 0x4D0000 and is written as "TQ==".
    std::uint32_t group = std::uint32_t{bytes[at]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[at + 1]} << 8;
    *out++ = kBase64Alphabet[(group >> 18) & 0x3F];
    *out++ = kBase64Alphabet[(group >> 12) & 0x3F];
    if (rest == 2) *out = kBase64Alphabet[(group >> 6) & 0x3F];
  }
  return text;
}

BinarySampleBatch encode_binary_sample_batch(std::span<const TelemetrySample> samples, std::size_t count,
                                             double start_ms, double step_ms, TorqueSource source) {
  // A count beyond the samples is cut down, so the loop cannot read past the span.
  count = std::min(count, samples.size());
  // A row is 24 bytes, eight whole base64 groups, so the text is each row's 32 characters back to back: every point
  // goes from its row straight into the text (a saturated flush encodes thousands of samples for nine sources).
  static_assert(kRowBytes % 3 == 0);
  std::string text(count * kRowBytes / 3 * 4, '=');
  char* out = text.data();
  std::array<std::uint8_t, kRowBytes> row{};
  // Each time is worked out from the index rather than by adding up steps, so rounding errors do
  // not pile up along a batch.
  for (std::size_t i = 0; i < count; ++i) {
    put_row(row.data(), sample_point(samples[i], start_ms + static_cast<double>(i) * step_ms, source));
    out = put_base64_groups(out, row.data(), kRowBytes / 3);
  }
  return BinarySampleBatch{count, kRowFloats, std::move(text)};
}

namespace {

// Writes the rows of the first `count` samples for each of `sources` as base64 at `texts[k]` (each with room for
// `count` rows of 32 characters), in one pass over the samples. The time, angle, battery and pulse of a row are the
// same for every source; only the torque (bytes 4 to 7) and the raw torque (bytes 16 to 19) are written again per
// source, as `sample_point` works them out. Both follow from the raw value the source selects, and several sources
// select the same channel, so a source whose raw value an earlier source of the same sample had copies that
// source's 32 characters instead of encoding the row again.
void put_source_rows(std::span<const TelemetrySample> samples, std::size_t count, double start_ms, double step_ms,
                     std::span<const TorqueSource> sources, std::span<char*> texts) {
  constexpr std::size_t kRowChars = kRowBytes / 3 * 4;
  std::array<std::uint8_t, kRowBytes> row{};
  // The raw values of the current sample, one per source, kept to find a source that can reuse an
  // earlier one's characters.
  std::vector<std::uint32_t> raws(sources.size());
  for (std::size_t i = 0; i < count; ++i) {
    const TelemetrySample& sample = samples[i];
    // Fills the columns that all sources share. The torques of the static source written here are
    // replaced before any row is encoded.
    put_row(row.data(), sample_point(sample, start_ms + static_cast<double>(i) * step_ms, TorqueSource::Static));
    for (std::size_t k = 0; k < sources.size(); ++k) {
      const std::uint32_t raw = select_torque_source(sample, sources[k]);
      raws[k] = raw;
      // Only the first `k` entries are searched, because those after `k` still belong to the
      // previous sample.
      const auto same = std::find(raws.begin(), raws.begin() + static_cast<std::ptrdiff_t>(k), raw);
      if (same != raws.begin() + static_cast<std::ptrdiff_t>(k)) {
        const auto earlier = static_cast<std::size_t>(same - raws.begin());
        // The earlier source's pointer has already moved past this sample's row, so its characters
        // start `kRowChars` back. For raws 500, 700, 500 the third source copies the first one's
        // row.
        texts[k] = std::copy_n(texts[earlier] - kRowChars, kRowChars, texts[k]);
        continue;
      }
      // These two writes repeat the torque and raw torque rules of `sample_point`; if they
      // differed, a source would get other values here than from `encode_binary_sample_batch`.
      put_float(row.data() + 4, static_cast<float>(raw) / 100.0F);
      put_float(row.data() + 16, static_cast<float>(static_cast<std::int32_t>(std::min(raw, kRawTorqueCap))));
      texts[k] = put_base64_groups(texts[k], row.data(), kRowBytes / 3);
    }
  }
}

}  // namespace

// Answers one batch per source, in the order of `sources`, with the same text that encoding each
// source alone would give.
std::vector<BinarySampleBatch> encode_binary_sample_batches(std::span<const TelemetrySample> samples, std::size_t count,
                                                            double start_ms, double step_ms,
                                                            std::span<const TorqueSource> sources) {
  count = std::min(count, samples.size());
  std::vector<BinarySampleBatch> batches(sources.size());
  std::vector<char*> texts;
  texts.reserve(sources.size());
  for (BinarySampleBatch& batch : batches) {
    batch.point_count = count;
    batch.payload_base64.assign(count * kRowBytes / 3 * 4, '=');
    // The pointer stays good because `batches` already has its final size and no text is resized
    // after this.
    texts.push_back(batch.payload_base64.data());
  }
  put_source_rows(samples, count, start_ms, step_ms, sources, texts);
  return batches;
}

// Does the work of `encode_binary_sample_batches` on JSON objects kept from the last call. The
// answer views `payloads_`, with entry `k` belonging to `sources[k]`, and the next call overwrites
// it.
std::span<const Json> BinaryBatchPayloads::fill(std::span<const TelemetrySample> samples, std::size_t count,
                                                double start_ms, double step_ms,
                                                std::span<const TorqueSource> sources) {
  count = std::min(count, samples.size());
  while (payloads_.size() < sources.size()) {
    // An empty batch gives the new object its three keys, with a string under "payload_base64";
    // taking a string reference to a null value below would throw.
    payloads_.push_back(binary_batch_json(BinarySampleBatch{}));
  }
  payloads_.resize(sources.size());
  // Pointers are gathered anew on each call, since resizing a text may move its characters.
  texts_.clear();
  for (Json& payload : payloads_) {
    payload["point_count"] = count;
    payload["stride_f32"] = std::uint64_t{kRowFloats};
    // Every character is written below, so the text keeps its room and is only made the right length.
    std::string& text = payload["payload_base64"].get_ref<std::string&>();
    text.resize(count * kRowBytes / 3 * 4);
    texts_.push_back(text.data());
  }
  put_source_rows(samples, count, start_ms, step_ms, sources, texts_);
  return payloads_;
}

Json binary_batch_json(const BinarySampleBatch& batch) {
  Json json;
  json["point_count"] = batch.point_count;
  json["stride_f32"] = batch.stride_f32;
  json["payload_base64"] = batch.payload_base64;
  return json;
}

Json telemetry_sample_json(const TelemetrySample& sample) {
  Json json = Json::object();
  Json::object_t& object = json.get_ref<Json::object_t&>();
  object.reserve(kSampleKeys.size());
  // The keys go in first with null values, because `put_sample_values` fills existing entries and
  // adds none.
  for (const std::string_view key : kSampleKeys) object.emplace_back(std::string(key), nullptr);
  put_sample_values(object, sample);
  return json;
}

// Reuses the row objects so that their keys are not built again. After 5 samples, a fill with 3
// puts two rows aside; one with 6 then overwrites three, takes back the two and builds one.
const Json& SampleBatchPayload::fill(std::span<const TelemetrySample> samples) {
  Json::array_t& rows = list_.get_ref<Json::array_t&>();
  while (rows.size() > samples.size()) {
    spare_.push_back(std::move(rows.back()));
    rows.pop_back();
  }
  rows.reserve(samples.size());
  for (std::size_t at = 0; at < samples.size(); ++at) {
    if (at < rows.size()) {
      put_sample_values(rows[at].get_ref<Json::object_t&>(), samples[at]);
    } else if (!spare_.empty()) {
      rows.push_back(std::move(spare_.back()));
      spare_.pop_back();
      put_sample_values(rows.back().get_ref<Json::object_t&>(), samples[at]);
    } else {
      rows.push_back(telemetry_sample_json(samples[at]));
    }
  }
  return list_;
}

// An idle status has no "message" key; the others carry an object with one key there, "port" or,
// for a disconnect, "error".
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

// `deliver` takes false as the sign that the subscriber is gone and removes it.
bool send_realtime_stream_message(const SubscriberChannel& channel, const Json& message) {
  return channel.send(message);
}

// The instantaneous source has no event of its own, so callers must handle an empty answer.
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
  // Reached only by a value outside the enumerators. With no default case in the switch, compilers
  // can warn when a new source is not handled.
  return std::nullopt;
}

bool emit_sample_event(base::EventSink& sink, const TelemetrySample& sample) {
  return sink.emit(kSampleEvent, telemetry_sample_json(sample));
}

// Builds the whole list for this one call; a caller that emits often keeps a payload and uses the
// overload below.
bool emit_sample_batch_event(base::EventSink& sink, std::span<const TelemetrySample> samples) {
  SampleBatchPayload payload;
  return emit_sample_batch_event(sink, samples, payload);
}

bool emit_sample_batch_event(base::EventSink& sink, std::span<const TelemetrySample> samples,
                             SampleBatchPayload& payload) {
  return sink.emit(kSampleBatchEvent, payload.fill(samples));
}

bool emit_sample_binary_batch_event(base::EventSink& sink, std::string_view event, const BinarySampleBatch& batch) {
  return sink.emit(event, binary_batch_json(batch));
}

// Expects the torque already scaled: the flush divides the raw value by 100 before calling.
bool emit_calibration_sample_event(base::EventSink& sink, std::string_view sensor_id, double raw_torque_nm,
                                   std::string_view captured_at_utc) {
  Json payload;
  payload["sensor_id"] = sensor_id;
  payload["raw_torque_nm"] = raw_torque_nm;
  payload["captured_at_utc"] = captured_at_utc;
  return sink.emit(kCalibrationSampleEvent, payload);
}

}  // namespace kestrane::realtime
