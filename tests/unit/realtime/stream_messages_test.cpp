// The formats that leave the realtime stream: golden binary batches computed independently (the fixture's own
// struct packing), the torque source table, the JSON of samples and status messages, and base64 padding.

#include "realtime/stream_messages.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>

#include "core/json_writer.h"
#include "realtime_pages.h"

namespace kestrane::realtime {
namespace {

// The tests hold the encoders to two kinds of reference: texts stored in a fixture, and results
// built by a second route in the test itself. Fixture samples become TelemetrySample values here,
// with a null angle read as NaN, then pass through the encoder and are compared as finished text.
// The one-pass encoder and the payload objects that are kept between flushes are compared with a
// fresh single encoding of the same samples. Where single values matter, the rows are unpacked
// with the separate decoder of the test pages.
TelemetrySample sample_of(const nlohmann::json& json) {
  TelemetrySample sample;
  sample.static_torque_raw = json.at("static_torque_raw").get<std::uint32_t>();
  sample.dynamic_hydraulic_raw = json.at("dynamic_hydraulic_raw").get<std::uint32_t>();
  sample.dynamic_impact_raw = json.at("dynamic_impact_raw").get<std::uint32_t>();
  const auto& angle = json.at("seating_angle_degrees");
  sample.seating_angle_degrees = angle.is_null() ? std::numeric_limits<double>::quiet_NaN() : angle.get<double>();
  sample.instantaneous_torque_raw = json.at("instantaneous_torque_raw").get<std::uint16_t>();
  sample.angular_velocity_dps = json.at("angular_velocity_dps").get<std::uint16_t>();
  sample.pulse = json.at("pulse").get<std::uint16_t>();
  sample.battery_percent = json.at("battery_percent").get<std::uint8_t>();
  return sample;
}

// The file is read anew on each call. If it cannot be opened, the parse throws and the test fails,
// so a missing fixture cannot pass as an empty one.
nlohmann::json golden() {
  std::ifstream file(std::string(KESTRANE_FIXTURE_DIR) + "/realtime/binary_batches.json");
  return nlohmann::json::parse(file);
}

TEST(BinarySampleBatch, EncodesTheGoldenBatchesByteForByte) {
  const nlohmann::json fixture = golden();
  // Guards against a fixture with few or no batches, with which the loop below would check next to
  // nothing.
  ASSERT_GE(fixture.at("batches").size(), 4u);
  for (const auto& batch : fixture.at("batches")) {
    SCOPED_TRACE(batch.at("name").get<std::string>());
    std::vector<TelemetrySample> samples;
    for (const auto& json : batch.at("samples")) samples.push_back(sample_of(json));
    // The source goes through the text lookup, which turns an unknown name into Static. A misspelt
    // name in the fixture would therefore show only as a different payload.
    const BinarySampleBatch encoded = encode_binary_sample_batch(
        samples, samples.size(), batch.at("start_ms").get<double>(), batch.at("step_ms").get<double>(),
        torque_source_from_text(batch.at("torque_source").get<std::string>()));
    EXPECT_EQ(encoded.point_count, batch.at("point_count").get<std::uint64_t>());
    EXPECT_EQ(encoded.stride_f32, 6u);
    EXPECT_EQ(encoded.payload_base64, batch.at("payload_base64").get<std::string>());
    // A row is 24 bytes, a multiple of 3, so the rounding up never adds padding: each sample takes
    // exactly 32 characters.
    EXPECT_EQ(encoded.payload_base64.size(), (samples.size() * 24 + 2) / 3 * 4);
  }
}

// An angle of -3000 counts as absent and -2999.9 as present, so the limit belongs to the absent
// side; infinity is absent too. The first sample also has the largest 32-bit raw torque, to reach
// the cap.
TEST(BinarySampleBatch, AbsentAnglesAreTheQuietNaNAndRawTorqueIsCapped) {
  const std::vector<TelemetrySample> samples{
      {.static_torque_raw = 4294967295U, .seating_angle_degrees = -3000.0},
      {.static_torque_raw = 1, .seating_angle_degrees = -2999.9},
      {.static_torque_raw = 1, .seating_angle_degrees = std::numeric_limits<double>::infinity()},
  };
  const BinarySampleBatch batch = encode_binary_sample_batch(samples, 3, 0.0, 1.0, TorqueSource::Static);
  const auto rows = testing::decode_rows(binary_batch_json(batch));
  ASSERT_EQ(rows.size(), 3u);
  // The bits are compared because NaN is not equal to itself, and because the exact pattern is
  // part of the format.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(rows[0][2]), 0x7FC00000U);
  EXPECT_FLOAT_EQ(rows[0][1], 42949672.95F);  // the torque keeps the full raw value
  // The cap is the largest signed 32-bit value and applies to the raw column alone. The scaled
  // torque is taken from the uncapped 4294967295.
  EXPECT_EQ(rows[0][4], 2147483647.0F);
  EXPECT_EQ(rows[1][2], -2999.9F);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(rows[2][2]), 0x7FC00000U);
  // Before packing, the same sample shows its absent angle as an empty optional and its capped
  // torque as an integer; NaN appears only in the rows.
  const SamplePoint point = sample_point(samples[0], 0.0, TorqueSource::Static);
  EXPECT_EQ(point.raw_torque, 2147483647);
  EXPECT_EQ(point.angle, std::nullopt);
}

// The flush encodes its fallback batches in one pass: each must be the batch its source gets on its own, for samples
// whose sources pick different channels, a torque past the raw cap, angles that are absent and a count that leaves
// samples out.
TEST(BinarySampleBatch, OnePassOverSeveralSourcesGivesEachSourcesOwnBatch) {
  // The second sample shows why one channel choice cannot serve all sources: DynamicHydraulic
  // takes 700, TorqueAngle takes 350 and Static takes 0.
  const std::vector<TelemetrySample> samples{
      {.static_torque_raw = 0, .dynamic_hydraulic_raw = 0, .dynamic_impact_raw = 1200, .instantaneous_torque_raw = 0},
      {.static_torque_raw = 0, .dynamic_hydraulic_raw = 700, .instantaneous_torque_raw = 350, .pulse = 9},
      {.static_torque_raw = 4294967295U, .seating_angle_degrees = -3000.0, .battery_percent = 3},
      {.static_torque_raw = 510, .seating_angle_degrees = std::numeric_limits<double>::quiet_NaN()},
      {.static_torque_raw = 20,
       .dynamic_impact_raw = 40,
       .seating_angle_degrees = 12.5,
       .instantaneous_torque_raw = 30,
       .angular_velocity_dps = 90,
       .pulse = 65535,
       .battery_percent = 100},
      {.static_torque_raw = 77},
  };
  const std::vector<TorqueSource> sources{
      TorqueSource::Static,
      TorqueSource::DynamicHydraulic,
      TorqueSource::DynamicImpact,
      TorqueSource::Instantaneous,
      TorqueSource::TorqueAngle,
      TorqueSource::TorqueTest,
      TorqueSource::BatchOperationStatic,
      TorqueSource::BatchOperationDynamicHydraulic,
      TorqueSource::BatchOperationDynamicImpact,
  };
  // Count 0 must still give one batch for each source, count 5 leaves out the last sample with its
  // 77, and the full count takes all six.
  for (const std::size_t count : {std::size_t{0}, std::size_t{5}, samples.size()}) {
    const std::vector<BinarySampleBatch> batches = encode_binary_sample_batches(samples, count, 1000.0, 2.5, sources);
    ASSERT_EQ(batches.size(), sources.size());
    for (std::size_t k = 0; k < sources.size(); ++k) {
      // The trace names the count and the source, without which a failure inside the two loops
      // could not be placed.
      SCOPED_TRACE(::testing::Message() << "count " << count << ", source " << static_cast<int>(sources[k]));
      const BinarySampleBatch alone = encode_binary_sample_batch(samples, count, 1000.0, 2.5, sources[k]);
      EXPECT_EQ(batches[k].point_count, alone.point_count);
      EXPECT_EQ(batches[k].stride_f32, alone.stride_f32);
      EXPECT_EQ(batches[k].payload_base64, alone.payload_base64);
    }
  }
}

// One row is 24 bytes, which is 8 groups of 3 bytes and so 8 × 4 characters, with no padding.
TEST(BinarySampleBatch, OnePointIsThirtyTwoCharacters) {
  const std::vector<TelemetrySample> one{{.static_torque_raw = 5}};
  EXPECT_EQ(encode_binary_sample_batch(one, 1, 0.0, 16.0, TorqueSource::Static).payload_base64.size(), 32u);
}

// One byte left over gives two characters and two equals signs, two bytes give three and one, and
// an empty input gives an empty text.
TEST(Base64, PadsOneAndTwoTrailingBytes) {
  const std::vector<std::uint8_t> bytes{'f', 'o', 'o', 'b', 'a', 'r'};
  EXPECT_EQ(base64_encode(std::span(bytes).first(0)), "");
  EXPECT_EQ(base64_encode(std::span(bytes).first(1)), "Zg==");
  EXPECT_EQ(base64_encode(std::span(bytes).first(2)), "Zm8=");
  EXPECT_EQ(base64_encode(std::span(bytes).first(3)), "Zm9v");
  EXPECT_EQ(base64_encode(bytes), "Zm9vYmFy");
  // These bits split into the values 62, 63, 62, 63, the last two places of the alphabet. They
  // check that it is the standard one with + and /, and that bytes above 127 are not
  // sign-extended.
  const std::vector<std::uint8_t> high{0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64_encode(high), "+/+/");
}

TEST(TorqueSource, EachSourcePicksItsChannel) {
  struct Case {
    TorqueSource source;
    TelemetrySample sample;
    std::uint32_t raw;
  };
  // Each channel has its own value, so the number that comes back tells which channel was picked.
  const TelemetrySample all{
      .static_torque_raw = 10, .dynamic_hydraulic_raw = 20, .dynamic_impact_raw = 30, .instantaneous_torque_raw = 40};
  // TorqueAngle takes the first channel that is not zero, in the order static, instantaneous,
  // hydraulic, impact. It is not the largest: 3 wins over 7, and 7 over 1200. The batch operation
  // sources prefer their own channel but differ in what they fall back to. The hydraulic one goes
  // on to the instantaneous and static values, the impact one gives 0 when only static is set, and
  // the static one accepts the instantaneous value but not the hydraulic.
  const Case cases[] = {
      {TorqueSource::Static, all, 10},
      {TorqueSource::DynamicHydraulic, all, 20},
      {TorqueSource::DynamicImpact, all, 30},
      {TorqueSource::Instantaneous, all, 40},
      {TorqueSource::TorqueAngle, all, 10},
      {TorqueSource::TorqueAngle, {.dynamic_impact_raw = 1200}, 1200},
      {TorqueSource::TorqueAngle, {.dynamic_hydraulic_raw = 7, .dynamic_impact_raw = 1200}, 7},
      {TorqueSource::TorqueAngle, {.dynamic_hydraulic_raw = 7, .instantaneous_torque_raw = 3}, 3},
      {TorqueSource::TorqueAngle, {}, 0},
      {TorqueSource::TorqueTest, {.instantaneous_torque_raw = 350}, 350},
      {TorqueSource::TorqueTest, {.static_torque_raw = 351, .instantaneous_torque_raw = 350}, 351},
      {TorqueSource::BatchOperationDynamicHydraulic, all, 20},
      {TorqueSource::BatchOperationDynamicHydraulic, {.static_torque_raw = 5, .instantaneous_torque_raw = 6}, 6},
      {TorqueSource::BatchOperationDynamicHydraulic, {.static_torque_raw = 5}, 5},
      {TorqueSource::BatchOperationDynamicImpact, {.static_torque_raw = 5}, 0},
      {TorqueSource::BatchOperationStatic, {.dynamic_hydraulic_raw = 9, .instantaneous_torque_raw = 6}, 6},
      {TorqueSource::BatchOperationStatic, {.dynamic_hydraulic_raw = 9}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_torque_source(c.sample, c.source), c.raw) << static_cast<int>(c.source);
  }
}

// The match is exact, so a trailing space is enough to lose torque_angle and land on Static. No
// source text at all gives Static as well.
TEST(TorqueSource, TextsAreExactAndEverythingElseIsStatic) {
  EXPECT_EQ(torque_source_from_text("torque_angle"), TorqueSource::TorqueAngle);
  EXPECT_EQ(torque_source_from_text("batch_operation_static"), TorqueSource::BatchOperationStatic);
  EXPECT_EQ(torque_source_from_text("instantaneous"), TorqueSource::Instantaneous);
  EXPECT_EQ(torque_source_from_text("Static"), TorqueSource::Static);
  EXPECT_EQ(torque_source_from_text("torque_angle "), TorqueSource::Static);
  EXPECT_EQ(torque_source_from_text(std::nullopt), TorqueSource::Static);
  // This source can be chosen by text but has no event of its own, which is why the fallback sends
  // eight binary batches for nine sources.
  EXPECT_EQ(binary_batch_event(TorqueSource::Instantaneous), std::nullopt);
}

// The comparison is on written text, so the order of the keys and the form of the numbers count,
// not just the values.
TEST(StreamMessages, SamplesAndStatusesHaveTheirFixedJson) {
  const nlohmann::json fixture = golden();
  for (const auto& entry : fixture.at("telemetry_samples")) {
    EXPECT_EQ(core::write_json(telemetry_sample_json(sample_of(entry.at("sample")))),
              entry.at("json").get<std::string>());
  }
  EXPECT_EQ(core::write_json(telemetry_sample_json({.seating_angle_degrees = -10.5, .battery_percent = 80})),
            R"({"static_torque_raw":0,"dynamic_hydraulic_raw":0,"dynamic_impact_raw":0,"seating_angle_degrees":-10.5,)"
            R"("instantaneous_torque_raw":0,"angular_velocity_dps":0,"pulse":0,"battery_percent":80})");
  // Idle has no message object at all. For the other kinds the same text field is written as a
  // port or, when disconnected, as an error.
  EXPECT_EQ(core::write_json(status_message({StreamStatus::Kind::Idle, {}})),
            R"({"kind":"Status","payload":{"status":"Idle"}})");
  EXPECT_EQ(core::write_json(status_message({StreamStatus::Kind::Connected, "COM5"})),
            R"({"kind":"Status","payload":{"status":"Connected","message":{"port":"COM5"}}})");
  EXPECT_EQ(core::write_json(status_message({StreamStatus::Kind::Streaming, "COM5"})),
            R"({"kind":"Status","payload":{"status":"Streaming","message":{"port":"COM5"}}})");
  EXPECT_EQ(core::write_json(status_message({StreamStatus::Kind::Disconnected, "RF receiver disconnected"})),
            R"({"kind":"Status","payload":{"status":"Disconnected","message":{"error":"RF receiver disconnected"}}})");
  // The message wraps what it is given without checking it: AAAA is only 3 bytes, far less than
  // the one row it claims.
  EXPECT_EQ(core::write_json(binary_batch_message({1, 6, "AAAA"})),
            R"({"kind":"BinaryBatchBase64","payload":{"point_count":1,"stride_f32":6,"payload_base64":"AAAA"}})");
}

// The fallback's sample list is kept from one flush to the next and rewritten in place: whatever the lists before it
// held (longer or shorter, a null angle where a number is now, other samples in each place), every list is the one
// built afresh from its own samples.
TEST(StreamMessages, AKeptSampleBatchListIsTheFreshListOfEveryFlush) {
  const nlohmann::json fixture = golden();
  std::vector<TelemetrySample> pool;
  for (const auto& entry : fixture.at("telemetry_samples")) pool.push_back(sample_of(entry.at("sample")));
  // One added sample writes a null angle and the other a number, so places in the kept list have
  // to change between the two in both directions.
  pool.push_back({.seating_angle_degrees = std::numeric_limits<double>::quiet_NaN(), .battery_percent = 5});
  pool.push_back({.static_torque_raw = 4294967295U, .seating_angle_degrees = -10.5, .pulse = 65535});
  // The list shrinks to one, empties, and then grows past its first size. Leftover entries would
  // show after a shrink, and missing ones after a growth.
  const std::size_t lengths[] = {pool.size(), 1, 0, pool.size() + 3, 2, 2 * pool.size() + 1};
  SampleBatchPayload payload;
  std::size_t rotation = 0;
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(length);
    std::vector<TelemetrySample> samples;
    // The start moves one sample further with each flush, so the same place gets another sample:
    // the first place holds pool[0], then pool[1]. A place that was not rewritten would then show.
    for (std::size_t i = 0; i < length; ++i) samples.push_back(pool[(rotation + i) % pool.size()]);
    ++rotation;
    Json fresh = Json::array();
    for (const TelemetrySample& sample : samples) fresh.push_back(telemetry_sample_json(sample));
    EXPECT_EQ(core::write_json(payload.fill(samples)), core::write_json(fresh));
  }
}

// The fallback's binary batch payloads are kept from one flush to the next and their texts rewritten in place:
// whatever the flushes before held (more or fewer rows, more or fewer sources, other samples in each row), every
// payload is the JSON of the batch its source gets afresh.
TEST(StreamMessages, KeptBinaryBatchPayloadsAreTheFreshBatchesOfEveryFlush) {
  const nlohmann::json fixture = golden();
  std::vector<TelemetrySample> pool;
  for (const auto& entry : fixture.at("telemetry_samples")) pool.push_back(sample_of(entry.at("sample")));
  pool.push_back({.static_torque_raw = 4294967295U, .seating_angle_degrees = -3000.0, .battery_percent = 3});
  pool.push_back({.dynamic_hydraulic_raw = 700, .dynamic_impact_raw = 1200, .instantaneous_torque_raw = 350});
  // Eight sources, without Instantaneous, which has no fallback event.
  const std::vector<TorqueSource> all{
      TorqueSource::Static,
      TorqueSource::DynamicHydraulic,
      TorqueSource::DynamicImpact,
      TorqueSource::TorqueAngle,
      TorqueSource::TorqueTest,
      TorqueSource::BatchOperationStatic,
      TorqueSource::BatchOperationDynamicHydraulic,
      TorqueSource::BatchOperationDynamicImpact,
  };
  // The length is how many samples are handed over and the count how many are encoded; they differ
  // in one case, where three samples must be left out.
  struct Flush {
    std::size_t length;
    std::size_t count;  // of the samples encoded
    std::size_t sources;
    double start_ms;
  };
  // The zero-row flush must still give all eight payloads. The next one fills only the first with
  // many rows, and the last goes back to eight, so payloads that sat out a flush are used again.
  // Its start is 2 to the 22nd, where a float moves in steps of 0.5, so the times at 2.25 ms steps
  // have to round the same way on both routes.
  const Flush flushes[] = {
      {2 * pool.size(), 2 * pool.size(), all.size(), 0.0},
      {1, 1, all.size(), 16.0},
      {pool.size() + 3, pool.size(), 3, 32.5},
      {0, 0, all.size(), 48.0},
      {3 * pool.size() + 1, 3 * pool.size() + 1, 1, 64.0},
      {5, 5, all.size(), 4194304.0},
  };
  BinaryBatchPayloads payloads;
  std::size_t rotation = 0;
  for (const Flush& flush : flushes) {
    std::vector<TelemetrySample> samples;
    for (std::size_t i = 0; i < flush.length; ++i) samples.push_back(pool[(rotation + i) % pool.size()]);
    ++rotation;
    const std::span<const TorqueSource> sources = std::span(all).first(flush.sources);
    // The result is only a view, so it is compared in full before the next fill rewrites the
    // payloads.
    const std::span<const Json> kept = payloads.fill(samples, flush.count, flush.start_ms, 2.25, sources);
    ASSERT_EQ(kept.size(), sources.size());
    for (std::size_t k = 0; k < sources.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << "length " << flush.length << ", source " << static_cast<int>(sources[k]));
      const Json fresh =
          binary_batch_json(encode_binary_sample_batch(samples, flush.count, flush.start_ms, 2.25, sources[k]));
      EXPECT_EQ(core::write_json(kept[k]), core::write_json(fresh));
    }
  }
}

}  // namespace
}  // namespace kestrane::realtime
