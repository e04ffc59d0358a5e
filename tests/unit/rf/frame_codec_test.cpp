/*
 * Checks the RF frame codec by running bytes through the receiver-frame parser, the host-frame
 * encoders and the text helpers, and comparing the results with literals or with a second decoder
 * kept in the test. Fixed parser input is written as hex text that hex() turns into bytes, and
 * render() turns parsed items into text for failure messages. A table covers single frames, check
 * order and resynchronisation, while a random stream covers arbitrary payloads and read
 * boundaries. The caller holds the parser's buffer and passes it to each call, so the bytes left
 * by one read decide how the next one is understood.
 */
#include "rf/frame_codec.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kestrane::rf {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "05 00 FA FF" -> the bytes.
Bytes hex(std::string_view text) {
  // Tokens are split at white space, so empty text gives an empty vector. std::stoul throws on a
  // token that does not begin with a hex number, which fails the test. Keep tokens to two digits,
  // since the cast keeps just the low eight bits: "1FF" would become FF.
  Bytes bytes;
  std::istringstream in{std::string(text)};
  std::string token;
  while (in >> token) bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
  return bytes;
}

// A ParsedItem holds either a protocol error or a frame, and the frame is itself a variant, so it
// is unpacked in two steps. The text serves failure messages alone; equality is checked on the
// items themselves.
std::string render(const ParsedItem& item) {
  if (const auto* error = std::get_if<RfProtocolError>(&item)) return "error " + describe_protocol_error(*error);
  const auto& frame = std::get<ReceiverFrame>(item);
  return std::visit(
      [](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        // The branches have to be if constexpr: they name fields that other frame types lack, and
        // a discarded branch is not instantiated for those types.
        if constexpr (std::is_same_v<F, Ack>) {
          return fmt::format("Ack {} {}", f.command, f.error);
        } else if constexpr (std::is_same_v<F, ToolInfo>) {
          return fmt::format("ToolInfo [{}] {} {} ability {} type {} channel {}", format_frame_hex(f.payload), f.model,
                             format_rql_id(f.rql_id), f.ability, f.type, f.rf_channel);
        } else if constexpr (std::is_same_v<F, TorqueSample>) {
          return fmt::format("TorqueSample s{} h{} i{} a{} in{} v{} p{} b{}", f.static_raw, f.hydraulic_raw,
                             f.impact_raw, f.angle_tenths, f.instant_raw, f.angular_velocity, f.pulse, f.battery);
        } else if constexpr (std::is_same_v<F, ToolError>) {
          return fmt::format("ToolError [{}]", format_frame_hex(f.payload));
        } else if constexpr (std::is_same_v<F, Signal>) {
          return fmt::format("Signal {}", f.percent);
        } else {
          // Takes whichever frame type has no branch above, so a new type without a firmware field
          // fails to compile here until it gets its own branch.
          return fmt::format("DongleInfo {}", format_rql_id(f.firmware));
        }
      },
      frame);
}

// Joins the items in order with "; " after each, so an empty list renders as empty text.
std::string render(const std::vector<ParsedItem>& items) {
  std::string text;
  for (const auto& item : items) text += render(item) + "; ";
  return text;
}

// Wraps a frame as the success side of a ParsedItem, so that an expected list can mix it with the
// results of error().
ParsedItem frame(ReceiverFrame f) {
  return ParsedItem(std::move(f));
}
ParsedItem error(RfProtocolError e) {
  return ParsedItem(std::move(e));
}

// The ToolInfo payload of the table below with the given type byte.
ToolInfo tool_info(std::uint8_t type, std::string model) {
  ToolInfo info;
  // The 14 bytes are the id at offsets 0 to 3, the type at 4, the ability at 11 and 12 with its
  // low byte first, and the channel at 13. So 10 27 is 0x2710, or 10000, and the last 10 is
  // channel 16. The fields set below repeat these bytes and must change with them.
  const Bytes payload = {0x0A, 0x1B, 0x2C, 0x3D, type, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x10, 0x27, 0x10};
  std::copy(payload.begin(), payload.end(), info.payload.begin());
  info.model = std::move(model);
  info.rql_id = {0x0A, 0x1B, 0x2C, 0x3D};
  info.ability = 10000;
  info.type = type;
  info.rf_channel = 16;
  return info;
}

// The TorqueSample payload of the table below with the given angle.
TorqueSample torque_sample(std::int16_t angle_tenths) {
  // Multi-byte numbers travel low byte first, and the payload order is hydraulic, impact, static:
  // 01 02 03 is hydraulic 0x030201 and 07 08 09 is static 0x090807. Distinct bytes make swapped
  // fields or a reversed byte order show up. The angle travels with 32768 added, so 100 is 0x8064,
  // sent as 64 80.
  return TorqueSample{.static_raw = 0x090807,
                      .hydraulic_raw = 0x030201,
                      .impact_raw = 0x060504,
                      .angle_tenths = angle_tenths,
                      .instant_raw = 0x1234,
                      .angular_velocity = 0x5678,
                      .pulse = 0x9ABC,
                      .battery = 55};
}

ToolError tool_error(std::uint8_t status) {
  ToolError e;
  // Byte 0 is the status and the other 20 bytes equal their own index, so a payload copied from a
  // shifted position would not compare equal.
  e.payload[0] = status;
  for (std::uint8_t i = 1; i < 21; ++i) e.payload[i] = i;
  return e;
}

struct ParseCase {
  // Goes into SCOPED_TRACE, so a failure inside the loop tells which row caused it.
  std::string name;
  std::string input;
  // Frames and errors together, in the order the parser must report them.
  std::vector<ParsedItem> items;
  std::string left_over;  // the buffer after the call
};

// Every receiver frame kind, the check order and the resynchronisation cases. Checksums were computed outside this
// program.
std::vector<ParseCase> parse_cases() {
  // A frame is type, payload length, payload, end code and checksum, so it takes four bytes more
  // than its length. The end code is the type with its bits inverted, though Signal also accepts
  // F6. The checksum is the low byte of the sum of what precedes it: 02 + 02 + 04 + 00 + FD is
  // 0x105, giving 05. The check order rows pin end code, checksum, length for the type, then
  // status bits; a TorqueSample of length 16 is reported before its end code is looked at.
  return {
      {"empty input", "", {}, ""},
      {"one byte waits", "02", {}, "02"},
      {"ack", "02 02 04 00 FD 05", {frame(Ack{.command = 4, .error = 0})}, ""},
      {"ack with error", "02 02 07 02 FD 0A", {frame(Ack{.command = 7, .error = 2})}, ""},
      {"tool info RVN/QVX",
       "03 0E 0A 1B 2C 3D 16 01 02 03 04 05 06 10 27 10 FC 0D",
       {frame(tool_info(22, "RVN/QVX"))},
       ""},
      {"tool info type 1", "03 0E 0A 1B 2C 3D 01 01 02 03 04 05 06 10 27 10 FC F8", {frame(tool_info(1, "RQLA"))}, ""},
      {"tool info type 13 is RQLA too",
       "03 0E 0A 1B 2C 3D 0D 01 02 03 04 05 06 10 27 10 FC 04",
       {frame(tool_info(13, "RQLA"))},
       ""},
      {"tool info type 0 unknown",
       "03 0E 0A 1B 2C 3D 00 01 02 03 04 05 06 10 27 10 FC F7",
       {frame(tool_info(0, "Unknown"))},
       ""},
      {"tool info type 23 unknown",
       "03 0E 0A 1B 2C 3D 17 01 02 03 04 05 06 10 27 10 FC 0E",
       {frame(tool_info(23, "Unknown"))},
       ""},
      {"torque sample angle +100",
       "06 12 01 02 03 04 05 06 07 08 09 64 80 37 34 12 78 56 BC 9A F9 C3",
       {frame(torque_sample(100))},
       ""},
      {"torque sample angle 0",
       "06 12 01 02 03 04 05 06 07 08 09 00 80 37 34 12 78 56 BC 9A F9 5F",
       {frame(torque_sample(0))},
       ""},
      {"torque sample angle max",
       "06 12 01 02 03 04 05 06 07 08 09 FF FF 37 34 12 78 56 BC 9A F9 DD",
       {frame(torque_sample(32767))},
       ""},
      {"torque sample angle min",
       "06 12 01 02 03 04 05 06 07 08 09 00 00 37 34 12 78 56 BC 9A F9 DF",
       {frame(torque_sample(-32768))},
       ""},
      {"torque sample angle -100",
       "06 12 01 02 03 04 05 06 07 08 09 9C 7F 37 34 12 78 56 BC 9A F9 FA",
       {frame(torque_sample(-100))},
       ""},
      {"tool error keeps its payload",
       "09 15 41 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 F6 27",
       {frame(tool_error(0x41))},
       ""},
      {"tool error with bit 7",
       "09 15 81 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 F6 67",
       {error(UnknownToolErrorBits{.bits = 128})},
       ""},
      {"signal with either end code",
       "0C 01 55 F3 55 0C 01 55 F6 58",
       {frame(Signal{.percent = 85}), frame(Signal{.percent = 85})},
       ""},
      {"signal with another end code", "0C 01 55 F4 56", {error(InvalidEndCode{.expected = 243, .actual = 0xF4})}, ""},
      {"dongle info", "0E 04 01 02 03 04 F1 0D", {frame(DongleInfo{.firmware = {1, 2, 3, 4}})}, ""},
      // Check order.
      {"torque sample of length 16 whatever its end code",
       "06 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 11 22",
       {error(UnsupportedStaticTorqueLength{.length = 16})},
       ""},
      {"ack of length 3 with a right end code and checksum",
       "02 03 04 00 00 FD 06",
       {error(UnsupportedCommand{.type = 2})},
       ""},
      {"end code before the length of the type",
       "02 03 04 00 00 00 09",
       {error(InvalidEndCode{.expected = 0xFD, .actual = 0})},
       ""},
      {"checksum before the length of the type",
       "02 03 04 00 00 FD 00",
       {error(InvalidChecksum{.expected = 6, .actual = 0})},
       ""},
      {"end code before checksum", "02 02 04 00 00 00", {error(InvalidEndCode{.expected = 0xFD, .actual = 0})}, ""},
      {"checksum before the status byte",
       "09 15 81 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 F6 00",
       {error(InvalidChecksum{.expected = 0x67, .actual = 0})},
       ""},
      {"torque sample with a wrong end code",
       "06 12 01 02 03 04 05 06 07 08 09 64 80 37 34 12 78 56 BC 9A F0 BA",
       {error(InvalidEndCode{.expected = 0xF9, .actual = 0xF0})},
       ""},
      // Resynchronisation.
      {"a host type is dropped alone", "05 02 01 02", {}, "02 01 02"},
      {"a length above 32 drops one byte", "02 21 02 02 04 00 FD 05", {frame(Ack{.command = 4, .error = 0})}, ""},
      {"a failed frame is skipped whole",
       "02 02 04 00 FD 00 0C 01 55 F3 55",
       {error(InvalidChecksum{.expected = 5, .actual = 0}), frame(Signal{.percent = 85})},
       ""},
      {"an incomplete frame waits", "0E 04 01 02 03 04 F1", {}, "0E 04 01 02 03 04 F1"},
      {"an incomplete frame after a whole one",
       "0C 01 55 F3 55 06 10 00 00",
       {frame(Signal{.percent = 85})},
       "06 10 00 00"},
  };
}

// Runs each row through both entry points: parse_receiver_frames returns a new list, while
// parse_receiver_frames_into appends to one the caller holds. Items and remaining bytes must agree
// with the row either way.
TEST(ReceiverFrameParser, DecodesEveryCaseWholeAndByteByByte) {
  for (const ParseCase& c : parse_cases()) {
    SCOPED_TRACE(c.name);
    const Bytes input = hex(c.input);
    std::vector<std::uint8_t> buffer;
    const auto items = parse_receiver_frames(buffer, input);
    EXPECT_EQ(items, c.items) << render(items) << " instead of " << render(c.items);
    // The remaining bytes are part of the result. After "05 02 01 02" the 05 is dropped but 02 01
    // 02 stays, because type 02 with length 1 needs five bytes in all and three have come.
    EXPECT_EQ(buffer, hex(c.left_over));

    // The same bytes one at a time give the same items: each as soon as its last byte arrives.
    std::vector<std::uint8_t> split_buffer;
    std::vector<ParsedItem> split_items;
    for (std::uint8_t b : input) {
      const std::size_t before = split_items.size();
      // The span covers a loop variable that lives for one pass, so whatever the parser still
      // needs later has to be in split_buffer.
      parse_receiver_frames_into(split_buffer, std::span(&b, 1), split_items);
      // One more byte can finish at most one frame, so two new items from a single call would mean
      // that one had been held back.
      EXPECT_LE(split_items.size(), before + 1);
    }
    EXPECT_EQ(split_items, c.items) << render(split_items);
    EXPECT_EQ(split_buffer, hex(c.left_over));
  }
}

TEST(ReceiverFrameParser, KeepsItsBufferAndAppendsToTheCallersItems) {
  // Type and length of a Signal frame, as an earlier read would have left them. The Ack already in
  // the output stands for earlier results, which the calls must neither clear nor reorder.
  std::vector<std::uint8_t> buffer = hex("0C 01");
  std::vector<ParsedItem> out = {frame(Ack{.command = 1, .error = 0})};
  parse_receiver_frames_into(buffer, hex("55 F3"), out);
  // The Signal frame takes five bytes in all and four are present, so nothing may be reported yet
  // and the buffer must keep the four.
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(buffer, hex("0C 01 55 F3"));
  // The first byte is the checksum the Signal was waiting for; the rest is a whole Ack. One read
  // thus finishes an old frame and delivers a new one, leaving nothing over.
  parse_receiver_frames_into(buffer, hex("55 02 02 04 00 FD 05"), out);
  EXPECT_EQ(out, (std::vector<ParsedItem>{frame(Ack{.command = 1, .error = 0}), frame(Signal{.percent = 85}),
                                          frame(Ack{.command = 4, .error = 0})}))
      << render(out);
  EXPECT_TRUE(buffer.empty());
}

// One frame of a receiver type with a random payload and correct end code and checksum.
Bytes random_valid_frame(std::mt19937_64& rng) {
  // Pairs of frame type and the payload length valid for it. The lengths must match the offsets
  // read in expected_frame, and the types must match those left out of the garbage bytes in the
  // random stream test.
  static constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 6> kTypes = {
      {{0x02, 2}, {0x03, 14}, {0x06, 18}, {0x09, 21}, {0x0C, 1}, {0x0E, 4}}};
  const auto [type, length] = kTypes[rng() % kTypes.size()];
  Bytes f = {type, length};
  for (std::uint8_t i = 0; i < length; ++i) f.push_back(static_cast<std::uint8_t>(rng()));
  if (type == 0x09) f[2] &= 0x7F;  // a status byte with bit 7 is an error, not a frame
  // Inverting the type gives the end code, for example 02 becomes FD. For 0C that is F3, and about
  // half of those frames get F6 instead, so both accepted codes are exercised.
  std::uint8_t end_code = type ^ 0xFF;
  if (type == 0x0C && rng() % 2 == 0) end_code = 0xF6;
  f.push_back(end_code);
  // Covers type, length, payload and end code, so it has to be taken after the end code is
  // appended and before the checksum itself is. Only the low byte is kept.
  unsigned sum = 0;
  for (std::uint8_t b : f) sum += b;
  f.push_back(static_cast<std::uint8_t>(sum));
  return f;
}

// The decoding of a valid frame made above, written independently of the parser.
ReceiverFrame expected_frame(const Bytes& f) {
  // Skips the type and length bytes, so the offsets below count from the start of the payload.
  const std::uint8_t* p = f.data() + 2;
  // Low byte first: 34 12 gives 0x34 + 256 * 0x12 = 0x1234. The arithmetic is done in int, which
  // holds even the largest 24-bit result.
  auto u16 = [&](int i) { return static_cast<std::uint16_t>(p[i] + 256 * p[i + 1]); };
  auto u24 = [&](int i) { return static_cast<std::uint32_t>(p[i] + 256 * p[i + 1] + 65536 * p[i + 2]); };
  switch (f[0]) {
    case 0x02:
      return Ack{.command = p[0], .error = p[1]};
    case 0x03: {
      ToolInfo info;
      std::copy_n(p, 14, info.payload.begin());
      // The name comes from the codec's own lookup, so a wrong name would not show here; the
      // ReceiverModelNames test pins that table.
      info.model = std::string(receiver_model_name(p[4]));
      info.rql_id = {p[0], p[1], p[2], p[3]};
      info.ability = u16(11);
      info.type = p[4];
      info.rf_channel = p[13];
      return info;
    }
    case 0x06:
      return TorqueSample{.static_raw = u24(6),
                          .hydraulic_raw = u24(0),
                          .impact_raw = u24(3),
                          .angle_tenths = static_cast<std::int16_t>(u16(9) - 32768),
                          .instant_raw = u16(12),
                          .angular_velocity = u16(14),
                          .pulse = u16(16),
                          .battery = p[11]};
    case 0x09: {
      ToolError e;
      std::copy_n(p, 21, e.payload.begin());
      return e;
    }
    case 0x0C:
      return Signal{.percent = p[0]};
    // Stands for type 0E, the one remaining type that random_valid_frame produces.
    default:
      return DongleInfo{.firmware = {p[0], p[1], p[2], p[3]}};
  }
}

// A stream of valid frames, frames with a broken checksum and garbage, cut into reads at random points.
//
// Why the expectation is sound: every garbage byte is drawn from the bytes that are no receiver frame type, so the
// parser, looking at a garbage byte as a possible frame start, always drops it alone, and the first byte after a
// run of garbage is the type byte of the next frame, whose length is valid; that frame is then consumed whole,
// whatever its bytes contain. Frames are therefore never misaligned, and the expected items are exactly the frames
// in order (a broken checksum giving its InvalidChecksum item). Cutting the stream into reads must not change that.
TEST(ReceiverFrameParser, RandomStreamOfFramesAndGarbageInRandomReads) {
  // Each run uses a new seed, and the trace prints it on failure. Assigning the printed value here
  // repeats the run, because mt19937_64 has a standardised sequence and the draws are reduced with
  // plain remainders. Adding, removing or reordering draws changes what a given seed produces.
  const std::uint64_t seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 rng(seed);
  Bytes garbage_alphabet;
  for (unsigned b = 0; b < 256; ++b) {
    // Must leave out the same types as kTypes lists. If a receiver type stayed in the garbage, it
    // could be taken as a frame start and swallow the bytes of the real frame after it.
    if (b != 0x02 && b != 0x03 && b != 0x06 && b != 0x09 && b != 0x0C && b != 0x0E) {
      garbage_alphabet.push_back(static_cast<std::uint8_t>(b));
    }
  }

  for (int round = 0; round < 200; ++round) {
    Bytes stream;
    std::vector<ParsedItem> expected;
    const int pieces = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < pieces; ++i) {
      const auto garbage = rng() % 8;
      for (std::uint64_t g = 0; g < garbage; ++g) stream.push_back(garbage_alphabet[rng() % garbage_alphabet.size()]);
      Bytes f = random_valid_frame(rng);
      if (rng() % 10 == 0) {
        const std::uint8_t right = f.back();
        // Adds 1 to 255 modulo 256, so the result is never the right checksum. With 05 the
        // outcomes run from 06 up through FF and round to 04.
        f.back() = static_cast<std::uint8_t>(right + 1 + rng() % 255);
        expected.push_back(error(InvalidChecksum{.expected = right, .actual = f.back()}));
      } else {
        expected.push_back(frame(expected_frame(f)));
      }
      stream.insert(stream.end(), f.begin(), f.end());
    }
    // At most one garbage byte ends the stream. The parser cannot judge a lone byte before its
    // successor arrives, so this one must still be in the buffer at the end; with two, the first
    // would be dropped.
    const bool trailing_garbage = rng() % 2 == 0;
    if (trailing_garbage) stream.push_back(garbage_alphabet[rng() % garbage_alphabet.size()]);

    std::vector<std::uint8_t> buffer;
    std::vector<ParsedItem> items;
    std::size_t at = 0;
    while (at < stream.size()) {
      // Reads of 1 to 80 bytes, cut short at the end of the stream. The longest frame made here is
      // 25 bytes, so a read may end inside a frame or span several.
      const std::size_t read = std::min<std::size_t>(stream.size() - at, 1 + rng() % 80);
      parse_receiver_frames_into(buffer, std::span(stream).subspan(at, read), items);
      at += read;
      // A length above 32 is rejected at once, so a frame takes at most 32 + 4 = 36 bytes and an
      // unfinished one at most 35. A larger buffer would mean that finished or rejected bytes are
      // piling up.
      ASSERT_LE(buffer.size(), 35u) << "round " << round;
    }
    ASSERT_EQ(items, expected) << "round " << round << "\n" << render(items) << "\ninstead of\n" << render(expected);
    EXPECT_EQ(buffer.size(), trailing_garbage ? 1u : 0u);
  }
}

TEST(HostFrameEncoders, BuildTheDocumentedBytes) {
  // The channel follows the id, and 16 appears as 10. The sum 01 + 05 + 01 + 02 + 03 + 04 + 10 +
  // FE is 0x11E, so the checksum is 1E.
  EXPECT_EQ(encode_pair_frame({1, 2, 3, 4}, 16).value(), hex("01 05 01 02 03 04 10 FE 1E"));
  EXPECT_EQ(encode_ack_frame(), hex("02 02 01 00 FD 02"));
  EXPECT_EQ(encode_start_work_frame({0x0A, 0x1B, 0x2C, 0x3D}, 16, 1), hex("04 06 0A 1B 2C 3D 10 01 FB A4"));
  // With no payload the length is 00 and the end code follows directly.
  EXPECT_EQ(encode_stop_frame(), hex("05 00 FA FF"));
  EXPECT_EQ(encode_link_frame({1, 2, 3, 4}), hex("07 04 01 02 03 04 F8 0D"));
  // No range check on START_WORK or LINK; the checksum wraps.
  EXPECT_EQ(encode_start_work_frame({0xFF, 0xFF, 0xFF, 0xFF}, 0xFF, 0xFF), hex("04 06 FF FF FF FF FF FF FB FF"));
  // The sum here is 0x301, of which 01 is sent.
  EXPECT_EQ(encode_link_frame({0xFF, 0x00, 0x80, 0x7F}), hex("07 04 FF 00 80 7F F8 01"));
}

// Both limits are inclusive: 3 and 62 must encode, while their neighbours 2 and 63 fail along with
// the extremes 0 and 255. The error must carry the rejected channel.
TEST(HostFrameEncoders, PairChannelMustBeThreeToSixtyTwo) {
  EXPECT_EQ(encode_pair_frame({1, 2, 3, 4}, 3).value(), hex("01 05 01 02 03 04 03 FE 11"));
  EXPECT_EQ(encode_pair_frame({1, 2, 3, 4}, 62).value(), hex("01 05 01 02 03 04 3E FE 4C"));
  for (std::uint8_t channel : {0, 2, 63, 255}) {
    const auto frame = encode_pair_frame({1, 2, 3, 4}, channel);
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error(), RfProtocolError(PairingChannelOutOfRange{.channel = channel}));
  }
}

TEST(ProtocolErrorText, EveryVariant) {
  // The rows must stay in the order in which the RfProtocolError variant declares its
  // alternatives, because the loop compares each index with the row number. An alternative
  // inserted in the middle needs its row at the same place.
  const std::vector<std::pair<RfProtocolError, std::string>> cases = {
      {PacketTooShort{}, "PacketTooShort"},
      {InvalidLength{.expected_total = 20, .actual_total = 19},
       "InvalidLength { expected_total: 20, actual_total: 19 }"},
      {InvalidEndCode{.expected = 253, .actual = 0}, "InvalidEndCode { expected: 253, actual: 0 }"},
      {InvalidChecksum{.expected = 18, .actual = 17}, "InvalidChecksum { expected: 18, actual: 17 }"},
      {UnsupportedCommand{.type = 2}, "UnsupportedCommand(2)"},
      {UnsupportedStaticTorqueLength{.length = 16}, "UnsupportedStaticTorqueLength(16)"},
      {UnknownToolErrorBits{.bits = 128}, "UnknownToolErrorBits { bits: 128 }"},
      {PairingChannelOutOfRange{.channel = 70}, "PairingChannelOutOfRange(70)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.index(), i) << "declaration order";
    EXPECT_EQ(describe_protocol_error(cases[i].first), cases[i].second);
  }
}

TEST(ToolStatusBits, CodesInBitOrderAndTheUnknownBit) {
  // Each set bit yields its own position as a code, lowest first: 0x41 is 0x40 + 0x01, giving 0
  // and 6. A status of zero is a success with an empty list.
  EXPECT_EQ(decode_tool_status_bits(0x41).value(), (std::vector<std::uint8_t>{0, 6}));
  EXPECT_EQ(decode_tool_status_bits(0x00).value(), std::vector<std::uint8_t>{});
  EXPECT_EQ(decode_tool_status_bits(0x7F).value(), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(decode_tool_status_bits(0x14).value(), (std::vector<std::uint8_t>{2, 4}));
  // Bit 7 fails the whole call even when known bits are set too, and the error holds just that
  // bit: 0x81 reports 128, not 129.
  for (std::uint8_t status : {0x80, 0x81, 0xFF}) {
    EXPECT_EQ(decode_tool_status_bits(status).error(), RfProtocolError(UnknownToolErrorBits{.bits = 128}));
  }
  // The position in this list is the fault code, so the order matters. Code 7, one past the end,
  // must give empty text.
  const std::vector<std::string_view> names = {"low_battery",         "torque_overload",  "zero_drift",
                                               "strain_gauge_damage", "gyroscope_damage", "accelerometer_damage",
                                               "calibration_due_5000"};
  for (std::uint8_t code = 0; code < names.size(); ++code) EXPECT_EQ(tool_fault_code_name(code), names[code]);
  EXPECT_EQ(tool_fault_code_name(7), "");
}

TEST(ReceiverModelNames, EveryTypeByte) {
  // Several types share a name, such as 1 and 13, so a name cannot be turned back into one type
  // byte. Types absent from the map must give "Unknown".
  const std::map<int, std::string_view> named = {
      {1, "RQLA"},  {2, "RVQ"},   {3, "RVJ"},   {4, "RVK"},   {5, "RVM"},   {11, "RQLB"}, {12, "RQLC"},   {13, "RQLA"},
      {14, "RQLD"}, {15, "RQLC"}, {16, "RQLB"}, {17, "RQLE"}, {18, "RQLF"}, {19, "RQLG"}, {22, "RVN/QVX"}};
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int type = 0; type < 256; ++type) {
    const auto it = named.find(type);
    EXPECT_EQ(receiver_model_name(static_cast<std::uint8_t>(type)), it == named.end() ? "Unknown" : it->second)
        << "type " << type;
  }
}

TEST(HostIdText, ValidAndInvalidForms) {
  const std::vector<std::pair<std::string, IdBytes>> valid = {
      {"01:02:03:04", {1, 2, 3, 4}},
      {"01 02 03 04", {1, 2, 3, 4}},
      {"  1:2:3:4 \t", {1, 2, 3, 4}},
      {"0A:0b:ff:00", {0x0A, 0x0B, 0xFF, 0x00}},
      {"001:+2:0003:+FF", {1, 2, 3, 0xFF}},
      {"01 02:03\t04", {1, 2, 3, 4}},
      {"\u3000"
       "01\u300002\u00A003:04\u2003",
       {1, 2, 3, 4}},  // Unicode white space trims and separates
  };
  for (const auto& [text, id] : valid) {
    const auto parsed = parse_host_id(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, id) << text;
  }
  // Two separators in a row leave an empty part, so "01  02 03 04" fails although outer white
  // space is trimmed. The other rows cover a wrong number of parts, a value above FF, a 0x prefix,
  // a minus sign, and a sign without digits or doubled.
  const std::vector<std::string> invalid = {
      "",
      "   ",
      "01:02:03",
      "01::02:03:04",
      "01:02:03:04:",
      "0x01:02:03:04",
      "01-02-03-04",
      "01:02:03:100",
      "01:02:03:04:05",
      "01  02 03 04",
      ":01:02:03:04",
      "+:02:03:04",
      "-1:02:03:04",
      "01:02:03:0G",
      "01:02:03:4\u00E9",
      "01:02:03:++4",
  };
  for (const auto& text : invalid) {
    const auto parsed = parse_host_id(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().kind, RfErrorKind::HostIdInvalid) << text;
    // The same message is expected whatever was wrong with the text.
    EXPECT_EQ(rf_fault_text(parsed.error()), "Host ID must contain four hexadecimal bytes.") << text;
  }
}

TEST(IdentityTexts, SensorIdAndFrameHex) {
  EXPECT_EQ(format_rql_id({0x0A, 0x1B, 0x2C, 0x3D}), "0A1B2C3D");
  EXPECT_EQ(format_rql_id({0x00, 0x00, 0x00, 0x05}), "00000005");
  // The id is read with its first byte highest, unlike the numbers in frame payloads: 0x0A1B2C3D
  // is 169552957. The decimal form has no padding, while the hex form keeps all eight digits.
  EXPECT_EQ(format_rql_id_decimal({0x0A, 0x1B, 0x2C, 0x3D}), "169552957");
  EXPECT_EQ(format_rql_id_decimal({0x00, 0x00, 0x00, 0x05}), "5");
  EXPECT_EQ(format_rql_id_decimal({0x00, 0x00, 0x00, 0x00}), "0");
  // The largest id needs the full unsigned 32-bit range; a signed 32-bit value would come out
  // negative.
  EXPECT_EQ(format_rql_id_decimal({0xFF, 0xFF, 0xFF, 0xFF}), "4294967295");
  // Reverses hex(): upper-case pairs with single spaces between them and none at the end.
  EXPECT_EQ(format_frame_hex(hex("05 00 FA FF")), "05 00 FA FF");
  EXPECT_EQ(format_frame_hex(hex("0a")), "0A");
  EXPECT_EQ(format_frame_hex(Bytes{}), "");
}

}  // namespace
}  // namespace kestrane::rf
