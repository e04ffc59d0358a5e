// The Open Protocol byte level as tables of frame texts: what the reader cuts out of a stream and when it refuses
// one, how each header field is read, the frames the encoder writes, the field writers and the timestamp. Expected
// texts are written here from the frame layout, never produced by the code under test.

#include "open_protocol/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printers.h"

namespace kestrane::open_protocol {
namespace {

using namespace std::string_literals;
using enum OpenProtocolErrorKind;

// The keep-alive request: length 20, MID 9999, revision 001, nine blanks, then the NUL.
const std::string kKeepAlive = "00209999001         \0"s;
// A parameter-set selection of set 5.
const std::string kSelectFive = "00230018001         005\0"s;

// Appends one read and returns the frames that are then complete. The checks here are non-fatal,
// because a helper that returns a value cannot use ASSERT. The error text to the right of each
// EXPECT is evaluated only when the check fails, so error() is not called on a successful result.
std::vector<OpenProtocolFrame> take(OpenProtocolFrameReader& reader, std::string_view bytes) {
  auto appended = reader.append(bytes);
  EXPECT_TRUE(appended.has_value()) << appended.error().text();
  auto frames = reader.take_frames();
  EXPECT_TRUE(frames.has_value()) << frames.error().text();
  // After a refusal the caller gets an empty list, so a test that goes on to index the frames must
  // first assert their number.
  return frames ? *frames : std::vector<OpenProtocolFrame>{};
}

TEST(OpenProtocolErrors, EveryKindShowsItsText) {
  struct Case {
    OpenProtocolMessageError error;
    std::string text;
  };
  // The codec helpers return an OpenProtocolCodecError that converts to the message error of this
  // table, so both families are checked through one type. A MID is padded to four digits in the
  // text (50 gives "0050"), while a revision and a length are printed without padding.
  const std::vector<Case> cases{
      {open_protocol_codec_error(ReceiveBufferLimit), "Open Protocol receive buffer limit exceeded"},
      {open_protocol_invalid_length(4097), "invalid Open Protocol length: 4097"},
      {open_protocol_length_mismatch(25, 24), "Open Protocol length mismatch: declared 25, actual 24"},
      {open_protocol_header_error(InvalidNumericHeaderField, "length"), "invalid numeric header field: length"},
      {open_protocol_header_error(InvalidHeaderFlag, "no_ack"), "invalid header flag: no_ack"},
      {open_protocol_header_error(HeaderFieldOutOfRange, "station_id"), "header field out of range: station_id"},
      {open_protocol_codec_error(NonAsciiFrame), "Open Protocol frame must contain ASCII only"},
      {open_protocol_codec_error(EmbeddedNul), "Open Protocol payload contains an embedded NUL"},
      {open_protocol_codec_error(MissingTerminator), "Open Protocol frame is missing its NUL terminator"},
      {OpenProtocolMessageError::unsupported_mid(50), "unsupported Open Protocol MID: 0050"},
      {OpenProtocolMessageError::unsupported_revision(61, 3), "unsupported revision 3 for MID 0061"},
      {OpenProtocolMessageError::invalid_payload(18), "invalid payload for MID 0018"},
      {OpenProtocolMessageError::field_error(InvalidNumericField, "pset_id"), "invalid numeric field: pset_id"},
      {OpenProtocolMessageError::field_error(FieldOutOfRange, "tool_serial"), "field out of range: tool_serial"},
      {OpenProtocolMessageError::field_error(NonAsciiField, "tool_model"), "field must contain ASCII only: tool_model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.text(), c.text);
    // A message error built from a codec error also carries that error in its codec member, and
    // the two must give the same text. The member is read only where wraps_codec_error() says so.
    if (c.error.wraps_codec_error()) {
      EXPECT_EQ(c.error.codec.text(), c.text);
    }
  }
}

TEST(OpenProtocolFrameReader, CutsTheKeepAliveFrame) {
  OpenProtocolFrameReader reader;
  const auto frames = take(reader, kKeepAlive);
  ASSERT_EQ(frames.size(), 1u);
  // The nine blanks after the revision decode to station 1, spindle 1 and no_ack false. The
  // sequence and the two message counts are not named here, so they must equal the header's
  // defaults.
  const OpenProtocolHeader expected{
      .length = 20, .mid = 9999, .revision = 1, .station_id = 1, .spindle_id = 1, .no_ack = false};
  EXPECT_EQ(frames[0].header, expected);
  EXPECT_EQ(frames[0].payload, "");
  // The declared length of 20 does not count the NUL, yet the NUL has to leave the buffer together
  // with the frame. One byte left behind would be read as the start of the next length.
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(OpenProtocolFrameReader, ReturnsAFrameOnlyOnceItsNulHasArrived) {
  OpenProtocolFrameReader reader;
  // The first read leaves even the length incomplete; the second ends on the payload; the third brings the NUL.
  EXPECT_TRUE(take(reader, kSelectFive.substr(0, 3)).empty());
  // 3 + 20 bytes make 23, which is exactly the length the frame declares. The text is therefore
  // complete, and only the terminator holds it back.
  EXPECT_TRUE(take(reader, kSelectFive.substr(3, 20)).empty());
  EXPECT_EQ(reader.buffered(), 23u);
  const auto frames = take(reader, kSelectFive.substr(23));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].header.mid, 18);
  EXPECT_EQ(frames[0].payload, "005");
  // An empty read is accepted and yields nothing, which shows that a frame already handed out is
  // not returned a second time.
  EXPECT_TRUE(take(reader, "").empty());
}

TEST(OpenProtocolFrameReader, CutsEveryFrameOfOneReadInOrderAndKeepsTheRest) {
  OpenProtocolFrameReader reader;
  // The read holds 24 + 21 + 10 bytes: two whole frames with their NULs and the first ten
  // characters of a third. Those ten stay buffered, and the next read completes them.
  const auto frames = take(reader, kSelectFive + kKeepAlive + kSelectFive.substr(0, 10));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].header.mid, 18);
  EXPECT_EQ(frames[1].header.mid, 9999);
  EXPECT_EQ(reader.buffered(), 10u);
  const auto rest = take(reader, kSelectFive.substr(10));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].payload, "005");
}

// Each stream fails with its error, the same error again on the next call, and keeps the refused frame's bytes.
TEST(OpenProtocolFrameReader, RefusesABadFrameAndReportsItAgainOnTheNextCall) {
  struct Case {
    std::string name;
    std::string bytes;
    OpenProtocolCodecError error;
    std::size_t kept;  // bytes still buffered after the failure
  };
  // Eleven digits and eight blanks make 19 characters, so the declared length matches the text and
  // only the minimum of 20 is broken.
  const std::string too_short = "00199999001        \0"s;
  const std::string too_long = "4097"s;
  // The kept count covers the refused frame alone. In the first case the 21 bytes of the good
  // keep-alive are gone from the buffer and the 20 bytes of the short one remain, although the
  // call returned an error and not the good frame. The length "4097" is refused from its four
  // digits alone, without waiting for the rest of the frame.
  const std::vector<Case> cases{
      {"a good frame, then a length below 20", kKeepAlive + too_short, open_protocol_invalid_length(19), 20},
      {"a length above 4096", too_long, open_protocol_invalid_length(4097), 4},
      {"a letter in the length", "00a09999001         \0"s,
       open_protocol_header_error(InvalidNumericHeaderField, "length"), 21},
      {"a blank in the length", " 0209999001         \0"s,
       open_protocol_header_error(InvalidNumericHeaderField, "length"), 21},
      {"a line feed after the frame", "00209999001         \n"s, open_protocol_codec_error(MissingTerminator), 21},
      {"a good frame, then one with a bad header", kSelectFive + "00209999001 x       \0"s,
       open_protocol_header_error(InvalidNumericHeaderField, "station_id"), 21},
      {"a letter in the revision", "0020999900x         \0"s,
       open_protocol_header_error(InvalidNumericHeaderField, "revision"), 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenProtocolFrameReader reader;
    ASSERT_TRUE(reader.append(c.bytes).has_value());
    // The second call gets no new bytes. It must fail with the same error, which it could not do
    // if the first failure had dropped the refused frame or skipped past it.
    for (int call = 0; call < 2; ++call) {
      const auto frames = reader.take_frames();
      ASSERT_FALSE(frames.has_value());
      EXPECT_EQ(frames.error(), c.error) << frames.error().text();
    }
    EXPECT_EQ(reader.buffered(), c.kept);
  }
}

TEST(OpenProtocolFrameReader, BuffersAtMost8192BytesAndRefusesTheReadThatWouldExceedThem) {
  // The limit is on buffered bytes, not on frames: the first 4095 bytes cannot be cut yet, and
  // 4095 + 4097 = 8192 fills the buffer exactly.
  OpenProtocolFrameReader reader;
  // A 4096-character frame still missing its last payload byte and its NUL: nothing to cut yet.
  const std::string frame = "40960002001         "s + std::string(4076, 'x') + "\0"s;
  EXPECT_TRUE(take(reader, frame.substr(0, 4095)).empty());
  // A client that ignores the refusal and keeps sending: exactly 8192 is taken, one more byte is not.
  ASSERT_TRUE(reader.append(std::string(4097, 'y')).has_value());
  EXPECT_EQ(reader.buffered(), 8192u);
  const auto refused = reader.append("z");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), open_protocol_codec_error(ReceiveBufferLimit));
  // The size is unchanged after the refusal, so a read that does not fit adds nothing to the
  // buffer and takes nothing from it.
  EXPECT_EQ(reader.buffered(), 8192u);

  // The largest client frame, whole, is cut.
  OpenProtocolFrameReader second;
  // The whole frame is 4096 characters and a NUL, 4097 bytes. The reader's length limit of 4096
  // thus leaves the NUL out, just as the length field does.
  const auto frames = take(second, frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload.size(), 4076u);
}

struct HeaderCase {
  // Exactly one of header and error is set in each case. The loop branches on header and
  // dereferences error without a test when header is empty, so a case with neither would be
  // undefined behaviour.
  std::string name;
  std::string text;  // without the NUL
  std::optional<OpenProtocolHeader> header;
  std::optional<OpenProtocolCodecError> error;
};

TEST(DecodeOpenProtocolFrame, ReadsEachHeaderFieldOrNamesTheOneItRefuses) {
  // Builds the header expected of a 20-character frame in which only the MID and the revision
  // vary. Station and spindle are 1 because that is what their blanks decode to.
  const auto header = [](std::uint16_t mid, std::uint16_t revision) {
    return OpenProtocolHeader{.length = 20, .mid = mid, .revision = revision, .station_id = 1, .spindle_id = 1};
  };
  // The text "00240061002107004232ABCD" splits into length 0024, MID 0061, revision 002, no-ack 1,
  // station 07, spindle 00, sequence 42, number of messages 3, message number 2 and the payload
  // ABCD. A spindle written as 00 is read as 0, not as the 1 that blanks give.
  OpenProtocolHeader all_fields{.length = 24,
                                .mid = 61,
                                .revision = 2,
                                .station_id = 7,
                                .spindle_id = 0,
                                .sequence_number = 42,
                                .number_of_messages = 3,
                                .message_number = 2,
                                .no_ack = true};
  // This equals header(1, 1) without any change, because a no-ack of '0' and a blank both decode
  // to false.
  OpenProtocolHeader no_ack_zero = header(1, 1);
  const auto invalid = [](std::string_view field) {
    return open_protocol_header_error(InvalidNumericHeaderField, field);
  };
  // Some rows show which test comes first. The byte 0xE9 in the no-ack place is reported as
  // non-ASCII and not as a bad flag, and a NUL is reported even when a non-ASCII byte stands
  // before it. The literals are split after "\0" because a "5" directly behind it would be taken
  // into the octal escape. The suffix s keeps the NUL in the string.
  const std::vector<HeaderCase> cases{
      {"revision of three blanks", "00200001            ", header(1, 1), {}},
      {"revision 000", "00200001000         ", header(1, 1), {}},
      {"revision 002", "00200060002         ", header(60, 2), {}},
      {"revision of a zero, a blank and a one", "002000010 1         ", {}, invalid("revision")},
      {"no-ack 0", "002000010010        ", no_ack_zero, {}},
      {"no-ack 2", "002000010012        ", {}, open_protocol_header_error(InvalidHeaderFlag, "no_ack")},
      {"every field set", "00240061002107004232ABCD", all_fields, {}},
      {"station of a one and a blank", "00200001001 1       ", {}, invalid("station_id")},
      {"spindle of a blank and a one", "00200001001    1    ", {}, invalid("spindle_id")},
      {"sequence 00 and counts 0 are absent", "00200001001     0000", header(1, 1), {}},
      {"sequence of a blank and a one", "00200001001      1  ", {}, invalid("sequence_number")},
      {"number of messages x",
       "00200001001"
       "       x ",
       {},
       invalid("number_of_messages")},
      {"message number -", "00200001001        -", {}, invalid("message_number")},
      {"a letter in the MID", "00200O01001         ", {}, invalid("mid")},
      {"a non-ASCII header byte", "00200001001\xE9        ", {}, open_protocol_codec_error(NonAsciiFrame)},
      {"a payload byte 0xE9", "00230001001         a\xE9z", {}, open_protocol_codec_error(NonAsciiFrame)},
      {"a NUL inside the payload",
       "00230018001         0\0"s
       "5",
       {},
       open_protocol_codec_error(EmbeddedNul)},
      {"a NUL after a non-ASCII byte",
       "00230018001         \xE9\0"s
       "5",
       {},
       open_protocol_codec_error(EmbeddedNul)},
      {"a length that is not the text's", "00250001001         abcd", {}, open_protocol_length_mismatch(25, 24)},
      {"a length below 20", "00190001001        ", {}, open_protocol_invalid_length(19)},
      {"fewer than four characters", "002", {}, invalid("length")},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = decode_open_protocol_frame(c.text);
    if (c.header) {
      ASSERT_TRUE(frame.has_value()) << frame.error().text();
      EXPECT_EQ(frame->header, *c.header);
      // The payload is whatever follows the 20 header characters, with blanks kept as they are.
      EXPECT_EQ(frame->payload, c.text.substr(20));
    } else {
      ASSERT_FALSE(frame.has_value());
      EXPECT_EQ(frame.error(), *c.error) << frame.error().text();
    }
  }
}

TEST(DecodeOpenProtocolFrame, TakesFramesUpTo9999CharactersThatTheReaderWouldRefuse) {
  // 20 + 4980 gives 5000 characters, above the reader's 4096 but within what four length digits
  // can declare. The size limit for clients belongs to the reader, so the decoder alone accepts
  // this text.
  const std::string text = "50000002001         "s + std::string(4980, 'p');
  const auto frame = decode_open_protocol_frame(text);
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  EXPECT_EQ(frame->header.length, 5000u);

  OpenProtocolFrameReader reader;
  // The first 4000 bytes fit into the receive buffer, so append succeeds and the refusal comes
  // from take_frames. The reader rejects the declared 5000 although the frame is still 1000
  // characters short.
  ASSERT_TRUE(reader.append(text.substr(0, 4000)).has_value());
  const auto cut = reader.take_frames();
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), open_protocol_invalid_length(5000));
}

TEST(EncodeOpenProtocolFrame, WritesTheHeaderFieldsAndTheNul) {
  struct Case {
    std::string name;
    OpenProtocolHeader header;
    std::string payload;
    std::string frame;
  };
  // The encoder works out the length as 20 plus the payload size, so a header that says 99 with
  // the payload "0018" is written as 0024. Fields that are not set become blanks of their own
  // width: in "00240061002105  1221ABCD" the two blanks are the missing spindle between station 05
  // and sequence 12. A no_ack of false is written as a blank, not as '0'.
  const std::vector<Case> cases{
      {"every optional field blank", {.mid = 9999, .revision = 1}, "", "00209999001         \0"s},
      {"the header's own length is not read",
       {.length = 99, .mid = 5, .revision = 1},
       "0018",
       "00240005001         0018\0"s},
      {"every field set",
       {.mid = 61,
        .revision = 2,
        .station_id = 5,
        .sequence_number = 12,
        .number_of_messages = 2,
        .message_number = 1,
        .no_ack = true},
       "ABCD",
       "00240061002105  1221ABCD\0"s},
      {"largest values",
       {.mid = 9999, .revision = 999, .station_id = 99, .spindle_id = 99, .message_number = 9},
       "",
       "00209999999 9999   9\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = encode_open_protocol_frame(c.header, c.payload);
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    EXPECT_EQ(*frame, c.frame);
  }
}

TEST(EncodeOpenProtocolFrame, RefusesWhatNoPeerCouldReadAndWritesNothing) {
  const OpenProtocolHeader keep_alive{.mid = 9999, .revision = 1};
  // 9979 is the largest payload: with the 20 header characters it gives 9999, the highest length
  // four digits can hold, and the NUL brings the string to 10,000 bytes. One payload character
  // more would need a fifth digit and is refused.
  const auto largest = encode_open_protocol_frame(keep_alive, std::string(9979, 'a'));
  ASSERT_TRUE(largest.has_value()) << largest.error().text();
  EXPECT_EQ(largest->size(), 10'000u);
  EXPECT_EQ(largest->substr(0, 4), "9999");
  EXPECT_EQ(largest->back(), '\0');

  struct Case {
    std::string name;
    OpenProtocolHeader header;
    std::string payload;
    OpenProtocolCodecError error;
  };
  // As in the decoder, a NUL is reported ahead of a non-ASCII byte that precedes it. The numeric
  // rows sit just outside what their fields can carry: 0 and 100 for two digits, 10 for one digit
  // and 10,000 for the four of the MID.
  const std::vector<Case> cases{
      {"a payload of 9980", keep_alive, std::string(9980, 'a'), open_protocol_invalid_length(10'000)},
      {"a NUL after a non-ASCII byte", keep_alive, "\xE9\0"s, open_protocol_codec_error(EmbeddedNul)},
      {"a non-ASCII byte", keep_alive, "caf\xE9", open_protocol_codec_error(NonAsciiFrame)},
      {"station 0",
       {.mid = 1, .revision = 1, .station_id = 0},
       "",
       open_protocol_header_error(HeaderFieldOutOfRange, "station_id")},
      {"station 100",
       {.mid = 1, .revision = 1, .station_id = 100},
       "",
       open_protocol_header_error(HeaderFieldOutOfRange, "station_id")},
      {"message number 10",
       {.mid = 1, .revision = 1, .message_number = 10},
       "",
       open_protocol_header_error(HeaderFieldOutOfRange, "message_number")},
      {"a MID of five digits",
       {.mid = 10'000, .revision = 1},
       "",
       open_protocol_header_error(HeaderFieldOutOfRange, "mid")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = encode_open_protocol_frame(c.header, c.payload);
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error(), c.error) << frame.error().text();

    // finish_open_protocol_frame works in place on a buffer whose first 20 characters are kept
    // free for the header, with the payload behind them. On a refusal it empties the whole buffer,
    // so no half-built frame is left for a caller to send.
    std::string kept = "                    "s + c.payload;
    EXPECT_FALSE(finish_open_protocol_frame(c.header, kept).has_value());
    EXPECT_EQ(kept, "");
  }
}

// The width sets both the padding and the upper limit: at width 2 an absent value gives two
// blanks, 1 gives "01", 99 still fits and 100 does not. Zero is refused at any rate for the
// spindle, so an absent value has to be passed as nullopt.
TEST(EncodeOpenProtocolHeaderField, WritesBlanksDigitsOrRefusesZeroAndOverflow) {
  EXPECT_EQ(encode_open_protocol_header_field(std::nullopt, 2, "station_id"), "  ");
  EXPECT_EQ(encode_open_protocol_header_field(1, 2, "station_id"), "01");
  EXPECT_EQ(encode_open_protocol_header_field(99, 2, "station_id"), "99");
  EXPECT_EQ(encode_open_protocol_header_field(9, 1, "message_number"), "9");
  for (const std::uint64_t refused : {std::uint64_t{0}, std::uint64_t{100}}) {
    const auto field = encode_open_protocol_header_field(refused, 2, "spindle_id");
    ASSERT_FALSE(field.has_value());
    EXPECT_EQ(field.error(), open_protocol_header_error(HeaderFieldOutOfRange, "spindle_id"));
  }
}

TEST(OpenProtocolHeaderParsers, ReadTheirFieldsAsTheLayoutSays) {
  // The result is a 16-bit number, so 65535 is the last value accepted and 65536 must be refused,
  // not wrapped to 0.
  EXPECT_EQ(parse_open_protocol_number("65535", "mid"), 65535);
  EXPECT_EQ(parse_open_protocol_number("65536", "mid").error(),
            open_protocol_header_error(HeaderFieldOutOfRange, "mid"));
  // Twenty-two digits exceed even a 64-bit integer. The overflow has to end as out of range like
  // any other value that is too large, not as an invalid number.
  EXPECT_EQ(parse_open_protocol_number("9999999999999999999999", "mid").error(),
            open_protocol_header_error(HeaderFieldOutOfRange, "mid"));
  // Every character is tested as a digit before the value is.
  EXPECT_EQ(parse_open_protocol_number("99999x", "mid").error(),
            open_protocol_header_error(InvalidNumericHeaderField, "mid"));
  // A sign is not a digit, so "+12" is refused although many number parsers would read it as 12.
  EXPECT_EQ(parse_open_protocol_number("+12", "mid").error(),
            open_protocol_header_error(InvalidNumericHeaderField, "mid"));
  // Blanks and zeros both mean that no revision was given, while "010" is the number 10. The
  // value() call unwraps the outer expected, so that the comparison is made against the inner
  // optional.
  EXPECT_EQ(parse_open_protocol_revision("   ").value(), std::optional<std::uint16_t>());
  EXPECT_EQ(parse_open_protocol_revision("000").value(), std::optional<std::uint16_t>());
  EXPECT_EQ(parse_open_protocol_revision("010").value(), std::optional<std::uint16_t>(10));
  // Station fields have a default and not an absent state: two blanks give 1, but "00" is taken
  // literally as 0.
  EXPECT_EQ(parse_open_protocol_station_field("  ", "station_id"), 1);
  EXPECT_EQ(parse_open_protocol_station_field("00", "station_id"), 0);
  // A count is held in eight bits, so 255 is the last value that fits. Unlike a station field, a
  // count of zeros is reported as absent.
  EXPECT_EQ(parse_open_protocol_optional_count("255", "count").value(), std::optional<std::uint8_t>(255));
  EXPECT_EQ(parse_open_protocol_optional_count("256", "count").error(),
            open_protocol_header_error(HeaderFieldOutOfRange, "count"));
  EXPECT_EQ(parse_open_protocol_optional_count("000", "count").value(), std::optional<std::uint8_t>());
  EXPECT_TRUE(check_open_protocol_payload("").has_value());
  // 0x7F is the last ASCII code and 0x80 the first beyond it, so the two lines pin the boundary.
  // The check is about the ASCII range, not about printable characters, and an empty payload
  // passes too.
  EXPECT_TRUE(check_open_protocol_payload("\x7f~ ").has_value());
  EXPECT_EQ(check_open_protocol_payload("\x80").error(), open_protocol_codec_error(NonAsciiFrame));
}

// ---- Payload field writers ----

struct WriterCase {
  std::string name;
  // The std::function hides the differing arguments of the writers, so that one table and one loop
  // can drive them all. The string it receives is the payload being built, to which the writer
  // appends.
  std::function<std::expected<void, OpenProtocolMessageError>(std::string&)> write;
  std::string written;  // after the payload's "X"; empty for a refusal
  // When this is set, the writer must fail with this kind for the name in field. When it is empty,
  // written is what must have been appended.
  std::optional<OpenProtocolErrorKind> refused;
  std::string_view field = {};
};

// Each helper below returns a closure that the loop runs later. The closures capture by value,
// since the arguments of the helper no longer exist by then.
TEST(OpenProtocolPayloadWriters, WriteTheParameterAndTheValueOrRefuseWritingNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  using P = std::string&;
  // Torque is written in hundredths with six digits after the parameter number: 12.5 gives 001250,
  // and 0.005 rounds up to 000001. 9999.99 fills the field, and 10000.0 would need a seventh
  // digit. The sign is tested before rounding: -0.001 is refused although it would round to zero,
  // while -0.0 passes.
  const auto torque = [](double value) {
    return [value](P p) { return encode_open_protocol_torque_field(p, 24, value, "final_torque"); };
  };
  // Angles are whole numbers of five digits, and an absent angle is written as zeros. The limit
  // applies after rounding: 99999.4 becomes 99999 and fits, but 99999.5 becomes 100000 and is
  // refused.
  const auto angle = [](std::optional<double> value) {
    return [value](P p) { return encode_open_protocol_angle_field(p, 28, value, "final_angle"); };
  };
  const auto number = [](std::uint64_t value, std::size_t width) {
    return [value, width](P p) { return encode_open_protocol_number_field(p, 9, value, width, "batch_size"); };
  };
  // Text is left-aligned and filled with blanks: "RQL123" in 14 places gets eight of them. Text
  // that is too long is refused, never cut. A non-ASCII byte is reported ahead of excess length,
  // whereas a NUL counts as out of range.
  const auto text = [](std::string value, std::size_t width) {
    return [value, width](P p) { return encode_open_protocol_text_field(p, 1, value, width, "tool_serial"); };
  };
  // The writer checks the shape only: 19 characters, with digits and separators at their places.
  // Month 13 or minute 99 therefore passes, but a blank in place of the colon does not.
  const auto timestamp = [](std::string value) {
    return [value](P p) { return encode_open_protocol_timestamp_field(p, 45, value); };
  };
  // This writer appends the digits without a parameter number, so 2 in three places gives just
  // "002".
  const auto bare_number = [](std::uint64_t value, std::size_t width) {
    return [value, width](P p) { return format_open_protocol_fixed_number(p, value, width, "pset_count"); };
  };
  const auto pset = [](std::uint64_t id) { return [id](P p) { return encode_open_protocol_pset_id(p, id); }; };
  const auto out_of_range = FieldOutOfRange;

  const std::vector<WriterCase> cases{
      {"torque 12.5", torque(12.5), "24001250", {}},
      {"torque -0.0", torque(-0.0), "24000000", {}},
      {"torque 0.004", torque(0.004), "24000000", {}},
      {"torque 0.005", torque(0.005), "24000001", {}},
      {"torque 9999.99", torque(9999.99), "24999999", {}},
      {"torque 10000.0", torque(10000.0), "", out_of_range, "final_torque"},
      {"torque -0.01", torque(-0.01), "", out_of_range, "final_torque"},
      {"torque -0.001", torque(-0.001), "", out_of_range, "final_torque"},
      {"torque NaN", torque(nan), "", out_of_range, "final_torque"},
      {"torque infinite", torque(infinity), "", out_of_range, "final_torque"},
      {"angle absent", angle(std::nullopt), "2800000", {}},
      {"angle 45.5", angle(45.5), "2800046", {}},
      {"angle 45.49", angle(45.49), "2800045", {}},
      {"angle 99999.4", angle(99999.4), "2899999", {}},
      {"angle 99999.5", angle(99999.5), "", out_of_range, "final_angle"},
      {"angle -1", angle(-1.0), "", out_of_range, "final_angle"},
      {"angle NaN", angle(nan), "", out_of_range, "final_angle"},
      {"number 9999 in 4", number(9999, 4), "099999", {}},
      {"number 7 in 4", number(7, 4), "090007", {}},
      {"number 10000 in 4", number(10000, 4), "", out_of_range, "batch_size"},
      {"number 9999999999 in 10", number(9'999'999'999, 10), "099999999999", {}},
      {"number 10^10 in 10", number(10'000'000'000, 10), "", out_of_range, "batch_size"},
      {"text padded", text("RQL123", 14), "01RQL123        ", {}},
      {"text of the full width", text("RQL12345678901", 14), "01RQL12345678901", {}},
      {"text of 15 in 14", text("RQL123456789012", 14), "", out_of_range, "tool_serial"},
      {"text with a NUL",
       text("RQL\0"s
            "1",
            14),
       "", out_of_range, "tool_serial"},
      {"text with 0xE9", text("caf\xE9", 14), "", NonAsciiField, "tool_serial"},
      {"text too long and non-ASCII", text(std::string(15, '\xE9'), 14), "", NonAsciiField, "tool_serial"},
      {"timestamp", timestamp("2024-03-05:14:07:09"), "452024-03-05:14:07:09", {}},
      {"timestamp with month 13", timestamp("2024-13-01:00:99:00"), "452024-13-01:00:99:00", {}},
      {"timestamp with a blank", timestamp("2024-01-01 00:00:00"), "", InvalidNumericField, "timestamp"},
      {"timestamp of 18", timestamp("2024-01-01:00:00:0"), "", InvalidNumericField, "timestamp"},
      {"timestamp with a letter", timestamp("2024-01-0x:00:00:00"), "", InvalidNumericField, "timestamp"},
      {"timestamp with the dash moved", timestamp("202-401-01:00:00:00"), "", InvalidNumericField, "timestamp"},
      {"bare number", bare_number(2, 3), "002", {}},
      {"bare number 1000 in 3", bare_number(1000, 3), "", out_of_range, "pset_count"},
      {"pset id 1", pset(1), "001", {}},
      {"pset id 999", pset(999), "999", {}},
      {"pset id 0", pset(0), "", out_of_range, "pset_id"},
      {"pset id 1000", pset(1000), "", out_of_range, "pset_id"},
      {"status 1",
       [](P p) {
         // The call's result is not used as an outcome, so the lambda returns an empty success to
         // match the signature of the table. The expected "111" is parameter 11 followed by the
         // status digit 1.
         encode_open_protocol_status_field(p, 11, 1);
         return std::expected<void, OpenProtocolMessageError>{};
       },
       "111",
       {}},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The payload starts non-empty so that a writer which overwrites earlier text is noticed.
    // After a refusal the "X" must stand alone: a parameter number written before the value was
    // checked would show up here.
    std::string payload = "X";
    const auto written = c.write(payload);
    if (c.refused) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error(), OpenProtocolMessageError::field_error(*c.refused, c.field)) << written.error().text();
      EXPECT_EQ(payload, "X");
    } else {
      ASSERT_TRUE(written.has_value()) << written.error().text();
      EXPECT_EQ(payload, "X" + c.written);
    }
  }
}

TEST(FormatOpenProtocolTimestamp, WritesTheUtcCalendarTimeWithSecondsTruncated) {
  struct Case {
    std::uint64_t milliseconds;
    std::string text;
  };
  // The leap-year rows cover both century rules. 951'782'400 seconds are 11016 days: 10957 up to
  // the start of 2000 and 59 more, which reaches 29 February. Rows ending in 999 milliseconds stay
  // in their second, as nothing is rounded up. The largest 64-bit value must be capped like the
  // others beyond year 9999, without overflowing on the way.
  const std::vector<Case> cases{
      {0, "1970-01-01:00:00:00"},
      {999, "1970-01-01:00:00:00"},
      {951'782'400'000, "2000-02-29:00:00:00"},
      {951'868'799'999, "2000-02-29:23:59:59"},
      {1'709'251'199'999, "2024-02-29:23:59:59"},
      {4'102'444'800'000, "2100-01-01:00:00:00"},
      {253'402'300'799'999, "9999-12-31:23:59:59"},
      // The first millisecond of the year 10000 and anything later give the last second of 9999.
      {253'402'300'800'000, "9999-12-31:23:59:59"},
      {std::numeric_limits<std::uint64_t>::max(), "9999-12-31:23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    EXPECT_EQ(format_open_protocol_timestamp(c.milliseconds), c.text);
  }
}

}  // namespace
}  // namespace kestrane::open_protocol
