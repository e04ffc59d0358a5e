// The MBAP codec as tables of byte strings: which headers end a connection, what each PDU decodes to (a request,
// a refusal, or nothing), and the frames answers are written as.

#include "plc/mbap_codec.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrane::plc {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand directly in
// kestrane::plc and not in the unnamed namespace below. The one-byte fields are widened to int
// because a uint8_t would be streamed as a character. Of the values only their number is printed.
void PrintTo(const ModbusRequest& r, std::ostream* out) {
  *out << "unit " << int{r.unit_id} << " fc " << int{r.function} << " start " << r.start << " quantity " << r.quantity
       << " value " << r.value << " values " << r.values.size();
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Compares field by field, so a number decoded into the wrong field fails: the 0xbeef of an FC06
// has to arrive in value while quantity keeps its default.
bool same_request(const ModbusRequest& a, const ModbusRequest& b) {
  return a.unit_id == b.unit_id && a.function == b.function && a.start == b.start && a.quantity == b.quantity &&
         a.value == b.value && a.values == b.values;
}

// One row of the header table. bytes must hold seven entries, because the loop hands exactly that
// many to the decoder without looking at the vector's size.
struct HeaderCase {
  std::string name;
  Bytes bytes;
  std::optional<MbapHeader> header;  // none: undecodable
};

// The length field counts the unit id and the PDU. 2 is therefore the smallest that leaves room
// for a function code, and 254 stands for a PDU of 253 bytes.
TEST(MbapHeader, DecodesTheFieldsAndRefusesAnotherProtocolOrALengthOutsideTwoTo254) {
  // The refused rows also check that both bytes of a field are read, high byte first. Length 300
  // is 0x01, 0x2c: its low byte alone is 44 and would pass. Protocol 0x0100 has a low byte of 0
  // and would pass in the same way.
  const std::vector<HeaderCase> cases = {
      {"a read's header", {0x12, 0x34, 0, 0, 0, 6, 0x01}, MbapHeader{0x1234, 0, 6, 1}},
      {"the shortest length", {0, 1, 0, 0, 0, 2, 0xff}, MbapHeader{1, 0, 2, 0xff}},
      {"the longest length", {0xff, 0xff, 0, 0, 0, 254, 0}, MbapHeader{0xffff, 0, 254, 0}},
      {"protocol 1", {0, 1, 0, 1, 0, 6, 1}, std::nullopt},
      {"protocol 0x0100", {0, 1, 1, 0, 0, 6, 1}, std::nullopt},
      {"length 0", {0, 1, 0, 0, 0, 0, 1}, std::nullopt},
      {"length 1: no function code", {0, 1, 0, 0, 0, 1, 1}, std::nullopt},
      {"length 255", {0, 1, 0, 0, 0, 255, 1}, std::nullopt},
      {"length 300", {0, 1, 0, 0, 0x01, 0x2c, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A span of fixed extent may only be built from a count equal to that extent, so the literal 7
    // and kMbapHeaderSize have to agree.
    const auto decoded = decode_mbap_header(std::span<const std::uint8_t, kMbapHeaderSize>(c.bytes.data(), 7));
    // Fatal on a mismatch, because the lines below dereference the decoded header whenever the row
    // expects one.
    ASSERT_EQ(decoded.has_value(), c.header.has_value());
    if (c.header) {
      EXPECT_EQ(*decoded, *c.header);
      // The unit id is part of the length but not of the PDU, so a length of 6 leaves 5 bytes to
      // read after the header.
      EXPECT_EQ(decoded->pdu_size(), c.header->length - 1U);
    }
  }
}

// One row of the PDU table. The bytes begin at the function code; the unit id is no part of them
// and is given to the decoder separately.
struct PduCase {
  std::string name;
  Bytes pdu;
  // Exactly one of these: the request, the refusal, or neither (undecodable).
  std::optional<ModbusRequest> request;
  std::optional<MbapRefusal> refusal;
};

// A request with whole fields is decoded even when its quantity or function will be refused later,
// as with quantity 126 or 0x84. The codec itself refuses only an FC16 whose byte count, quantity
// and bytes present disagree, and a PDU cut short decodes to nothing.
TEST(MbapPdu, DecodesTheServedFunctionsAndPassesOthersOnAsThemselves) {
  const std::vector<PduCase> cases = {
      {"FC04 start 0 quantity 64", {0x04, 0, 0, 0, 64}, ModbusRequest{.unit_id = 9, .function = 4, .quantity = 64}, {}},
      {"FC03 start 0x0102 quantity 0x0304",
       {0x03, 1, 2, 3, 4},
       ModbusRequest{.unit_id = 9, .function = 3, .start = 0x0102, .quantity = 0x0304},
       {}},
      {"FC03 quantity 126 reaches the handling",
       {0x03, 0, 0, 0, 126},
       ModbusRequest{.unit_id = 9, .function = 3, .quantity = 126},
       {}},
      {"FC06 address 7 value 0xbeef",
       {0x06, 0, 7, 0xbe, 0xef},
       ModbusRequest{.unit_id = 9, .function = 6, .start = 7, .value = 0xbeef},
       {}},
      {"FC16 two values from 1",
       {0x10, 0, 1, 0, 2, 4, 0x12, 0x34, 0xab, 0xcd},
       ModbusRequest{.unit_id = 9, .function = 16, .start = 1, .quantity = 2, .values = {0x1234, 0xabcd}},
       {}},
      {"FC16 quantity 0, no values: the handling refuses it",
       {0x10, 0, 1, 0, 0, 0},
       ModbusRequest{.unit_id = 9, .function = 16, .start = 1, .quantity = 0},
       {}},
      {"FC 0x11 alone", {0x11}, ModbusRequest{.unit_id = 9, .function = 0x11}, {}},
      {"FC01 with a read's fields",
       {0x01, 0, 5, 0, 2},
       ModbusRequest{.unit_id = 9, .function = 1, .start = 5, .quantity = 2},
       {}},
      {"a function with the exception bit",
       {0x84, 0, 0, 0, 1},
       ModbusRequest{.unit_id = 9, .function = 0x84, .quantity = 1},
       {}},
      {"FC16 byte count odd to the quantity",
       {0x10, 0, 1, 0, 2, 3, 1, 2, 3},
       {},
       MbapRefusal{16, ModbusException::IllegalDataValue}},
      {"FC16 byte count twice the quantity, fewer bytes present",
       {0x10, 0, 1, 0, 2, 4, 1, 2},
       {},
       MbapRefusal{16, ModbusException::IllegalDataValue}},
      {"FC16 byte count twice the quantity, more bytes present",
       {0x10, 0, 1, 0, 1, 2, 1, 2, 3, 4},
       {},
       MbapRefusal{16, ModbusException::IllegalDataValue}},
      {"FC16 byte count matching the bytes, not the quantity",
       {0x10, 0, 1, 0, 3, 4, 1, 2, 3, 4},
       {},
       MbapRefusal{16, ModbusException::IllegalDataValue}},
      {"FC04 cut after the start", {0x04, 0, 0}, {}, {}},
      {"FC03 cut in the quantity", {0x03, 0, 0, 0}, {}, {}},
      {"FC06 without its value", {0x06, 0, 1}, {}, {}},
      {"FC16 without its byte count", {0x10, 0, 1, 0, 1}, {}, {}},
      {"no function code", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 9 passed here is the unit_id that each expected request in the table carries.
    const auto decoded = decode_modbus_pdu(9, c.pdu);
    if (!c.request && !c.refusal) {
      EXPECT_FALSE(decoded.has_value());
      continue;
    }
    ASSERT_TRUE(decoded.has_value());
    if (c.request) {
      // get_if gives null when the variant holds the other alternative, so a refusal in place of a
      // request fails at the assertion below instead of throwing.
      const auto* request = std::get_if<ModbusRequest>(&*decoded);
      ASSERT_NE(request, nullptr);
      // same_request yields a bare bool, so the decoded request is printed here to make a failure
      // readable.
      EXPECT_TRUE(same_request(*request, *c.request)) << ::testing::PrintToString(*request);
    } else {
      const auto* refusal = std::get_if<MbapRefusal>(&*decoded);
      ASSERT_NE(refusal, nullptr);
      EXPECT_EQ(*refusal, *c.refusal);
    }
  }
}

// One answer and its whole frame. The function stands beside the answer because the answer does
// not carry it; an exception is framed with 0x80 added, so 0x11 becomes 0x91.
struct ResponseCase {
  std::string name;
  std::uint8_t function;
  ModbusAnswer answer;
  Bytes frame;
};

TEST(MbapResponse, CopiesTransactionAndUnitWithProtocolZeroAndLengthPduPlusOne) {
  // The request's length of 6 must not be copied into the answer: the frames below carry 7, 6 or
  // 3, from their own PDUs. The two bytes of the transaction id differ, so swapping them would
  // show.
  const MbapHeader request{.transaction_id = 0xa1b2, .protocol_id = 0, .length = 6, .unit_id = 0x11};
  const std::vector<ResponseCase> cases = {
      {"two registers read",
       4,
       ModbusRegistersRead{{0x0102, 0xfffe}},
       {0xa1, 0xb2, 0, 0, 0, 7, 0x11, 0x04, 4, 0x01, 0x02, 0xff, 0xfe}},
      {"single write echo", 6, ModbusWriteEcho{7, 0xbeef}, {0xa1, 0xb2, 0, 0, 0, 6, 0x11, 0x06, 0, 7, 0xbe, 0xef}},
      {"multiple write echo", 16, ModbusWriteEcho{1, 20}, {0xa1, 0xb2, 0, 0, 0, 6, 0x11, 0x10, 0, 1, 0, 20}},
      {"illegal function", 0x11, ModbusException::IllegalFunction, {0xa1, 0xb2, 0, 0, 0, 3, 0x11, 0x91, 1}},
      {"illegal data value on FC03", 3, ModbusException::IllegalDataValue, {0xa1, 0xb2, 0, 0, 0, 3, 0x11, 0x83, 3}},
      {"device busy on FC16", 16, ModbusException::ServerDeviceBusy, {0xa1, 0xb2, 0, 0, 0, 3, 0x11, 0x90, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two registers, for example, make a PDU of function code, byte count and 4 data bytes, which
    // is 6, and with the unit id a length of 7.
    EXPECT_EQ(encode_mbap_response(request, c.function, c.answer), c.frame);
  }
  // The largest read: 125 registers make a PDU of 252 bytes, length 253.
  const Bytes full = encode_mbap_response(request, 3, ModbusRegistersRead{std::vector<std::uint16_t>(125, 0x5a5a)});
  // The PDU is 1 function code, 1 byte count and 250 data bytes. With the 7 header bytes the frame
  // has 259, and the byte count at index 8 still fits one byte.
  ASSERT_EQ(full.size(), kMbapHeaderSize + 252);
  EXPECT_EQ(full[4], 0);
  EXPECT_EQ(full[5], 253);
  EXPECT_EQ(full[8], 250);
}

// A connection frames every answer into the one buffer it keeps: each frame replaces the one before whole, a short
// answer after the largest included.
TEST(MbapResponse, FramedIntoAKeptBufferEachAnswerReplacesThePreviousFrame) {
  const MbapHeader request{.transaction_id = 0x0102, .protocol_id = 0, .length = 6, .unit_id = 7};
  Bytes kept;
  // Leaves 259 bytes in the buffer, so that the 9-byte exception framed next would show stale
  // bytes if the buffer were not shortened.
  encode_mbap_response(request, 3, ModbusRegistersRead{std::vector<std::uint16_t>(125, 0x5a5a)}, kept);
  ASSERT_EQ(kept, encode_mbap_response(request, 3, ModbusRegistersRead{std::vector<std::uint16_t>(125, 0x5a5a)}));
  const std::vector<ResponseCase> cases = {
      {"exception after the largest read", 4, ModbusException::IllegalDataAddress, {1, 2, 0, 0, 0, 3, 7, 0x84, 2}},
      {"one register", 4, ModbusRegistersRead{{0xabcd}}, {1, 2, 0, 0, 0, 5, 7, 0x04, 2, 0xab, 0xcd}},
      {"write echo", 16, ModbusWriteEcho{3, 2}, {1, 2, 0, 0, 0, 6, 7, 0x10, 0, 3, 0, 2}},
      {"two registers", 3, ModbusRegistersRead{{1, 2}}, {1, 2, 0, 0, 0, 7, 7, 0x03, 4, 0, 1, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // kept is carried from row to row, so the table's order matters: the first frame shrinks the
    // buffer from 259 to 9 bytes, and the later ones grow it to 11, 12 and 13.
    encode_mbap_response(request, c.function, c.answer, kept);
    EXPECT_EQ(kept, c.frame);
  }
}

}  // namespace
}  // namespace kestrane::plc
