#pragma once

// Everything that leaves the realtime stream: the binary sample batch (24-byte rows of six little-endian 32-bit floats,
// base64 as one piece), the messages a subscriber receives over its channel and the named sample events for every page.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/event_sink.h"
#include "base/page_events.h"
#include "realtime/subscriber_channel.h"
#include "rf/telemetry.h"

namespace kestrane::realtime {

using Json = nlohmann::ordered_json;

using rf::select_torque_source;
using rf::telemetry_of;
using rf::TelemetrySample;
using rf::TorqueSource;

// The source named by the command argument, compared byte for byte; none and every unknown text give `Static`.
TorqueSource torque_source_from_text(const std::optional<std::string>& text);

// One row of a binary batch.
struct SamplePoint {
  double time_ms = 0.0;
  float torque = 0.0F;
  std::optional<float> angle;
  std::optional<std::uint8_t> battery_percent;
  std::optional<std::int32_t> raw_torque;
  std::uint16_t pulse = 0;
};

inline constexpr std::size_t kRowFloats = 6;
inline constexpr std::size_t kRowBytes = kRowFloats * 4;

struct BinarySampleBatch {
  std::uint64_t point_count = 0;
  std::uint64_t stride_f32 = kRowFloats;
  std::string payload_base64;
};

// The point of sample `index` of a batch that starts at `start_ms` with `step_ms` between points: the selected raw
// torque ÷ 100 in 32-bit arithmetic, the angle only when finite and above -3000, the raw torque capped at
// 2147483647.
SamplePoint sample_point(const TelemetrySample& sample, double time_ms, TorqueSource source);

// The rows of `points` back to back, each float little-endian; an absent value is the quiet NaN 0x7FC00000.
std::vector<std::uint8_t> encode_rows(std::span<const SamplePoint> points);

// Standard base64 (A–Z, a–z, 0–9, "+", "/") with "=" padding and no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The batch of the first `count` samples for `source`, the points spread from `start_ms` by `step_ms`.
BinarySampleBatch encode_binary_sample_batch(std::span<const TelemetrySample> samples, std::size_t count,
                                             double start_ms, double step_ms, TorqueSource source);

// The batches of the first `count` samples for each of `sources`, in their order, each as
// `encode_binary_sample_batch` gives it: one pass over the samples, which works out the parts of a row that no source
// changes once per sample.
std::vector<BinarySampleBatch> encode_binary_sample_batches(std::span<const TelemetrySample> samples, std::size_t count,
                                                            double start_ms, double step_ms,
                                                            std::span<const TorqueSource> sources);

// {"point_count","stride_f32","payload_base64"}.
Json binary_batch_json(const BinarySampleBatch& batch);
// The eight keys in their order; a seating angle that is not finite is null.
Json telemetry_sample_json(const TelemetrySample& sample);

// The list of "kestrane://sample-batch", kept from one flush to the next by the drain thread that owns it: a flush
// writes its samples' values into the objects earlier flushes built, so that a saturated receiver's flush does not
// build and free eight keys per sample. The list is byte for byte the one `telemetry_sample_json` gives per sample.
class SampleBatchPayload {
 public:
  // The list of `samples`, valid until the next call.
  const Json& fill(std::span<const TelemetrySample> samples);

 private:
  Json list_ = Json::array();
  std::vector<Json> spare_;  // objects of a longer list before, for the next longer one
};

// The payloads of the binary batch events, one per source, kept from one flush to the next by the drain thread that
// owns them: a flush writes its rows into the texts earlier flushes grew, so that a saturated receiver's flush does
// not build and free a text of thousands of rows per source and then copy it into its event. Each payload is byte
// for byte `binary_batch_json` of the batch that `encode_binary_sample_batch` gives for its source.
class BinaryBatchPayloads {
 public:
  // The payloads of the first `count` samples for each of `sources`, in their order; valid until the next call.
  std::span<const Json> fill(std::span<const TelemetrySample> samples, std::size_t count, double start_ms,
                             double step_ms, std::span<const TorqueSource> sources);

 private:
  std::vector<Json> payloads_;
  std::vector<char*> texts_;
};

// The status a subscriber is told. `Idle` has no content; the others carry a port or an error text.
struct StreamStatus {
  enum class Kind { Idle, Connected, Streaming, Disconnected };
  Kind kind = Kind::Idle;
  std::string text;  // the port for Connected and Streaming, the error for Disconnected

  bool operator==(const StreamStatus&) const = default;
};

// {"kind":"Status","payload":{"status":...[,"message":{...}]}}.
Json status_message(const StreamStatus& status);
// {"kind":"BinaryBatchBase64","payload":<batch>}.
Json binary_batch_message(const BinarySampleBatch& batch);

// Hands one message to a subscriber's channel; false once the page side of the channel is gone. Only queues.
bool send_realtime_stream_message(const SubscriberChannel& channel, const Json& message);

inline constexpr std::string_view kSampleEvent = base::page_event_name(base::PageEvent::Sample);
inline constexpr std::string_view kSampleBatchEvent = base::page_event_name(base::PageEvent::SampleBatch);
inline constexpr std::string_view kCalibrationSampleEvent = base::page_event_name(base::PageEvent::CalibrationSample);

// The binary batch event of `source`; none for `Instantaneous`, which has no event.
std::optional<std::string_view> binary_batch_event(TorqueSource source);

// The emitters of the sample events; each only queues and answers whether the sink took the event.
bool emit_sample_event(base::EventSink& sink, const TelemetrySample& sample);
bool emit_sample_batch_event(base::EventSink& sink, std::span<const TelemetrySample> samples);
bool emit_sample_batch_event(base::EventSink& sink, std::span<const TelemetrySample> samples,
                             SampleBatchPayload& payload);
bool emit_sample_binary_batch_event(base::EventSink& sink, std::string_view event, const BinarySampleBatch& batch);
// `captured_at_utc` is an RFC 3339 UTC text with milliseconds ("2026-01-01T00:00:00.000Z").
bool emit_calibration_sample_event(base::EventSink& sink, std::string_view sensor_id, double raw_torque_nm,
                                   std::string_view captured_at_utc);

}  // namespace kestrane::realtime
