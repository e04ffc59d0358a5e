// The Modbus RTU codec as tables of byte strings: the CRC against published check values, the frame length each
// function code gives, what a run of received bytes decodes to (in one read or byte by byte), when dropped bytes
// become the decoding error, and the frames answers are written as.

#include "plc/modbus_rtu_codec.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrane::plc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `body` with its CRC appended, low byte first.
Bytes framed(Bytes body) {
  const std::uint16_t crc = modbus_rtu_crc(body);
  body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  body.push_back(static_cast<std::uint8_t>(crc >> 8));
  return body;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(ModbusRtuCrc, MatchesThePublishedCheckValues) {
  const std::string check = "123456789";
  EXPECT_EQ(modbus_rtu_crc(Bytes(check.begin(), check.end())), 0x4B37);
  // The standard's example request, whose CRC travels as C5 CD.
  EXPECT_EQ(modbus_rtu_crc(Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}), 0xCDC5);
  EXPECT_EQ(modbus_rtu_crc(Bytes{}), 0xFFFF);
}

TEST(ModbusRtuRequestLength, ComesFromTheFunctionCodeAndTheByteCounts) {
  struct Case {
    std::string name;
    Bytes front;
    std::optional<std::size_t> length;  // 0: not known yet; none: unsupported
  };
  const std::vector<Case> cases = {
      {"nothing yet", {}, 0},
      {"only the address", {0x01}, 0},
      {"FC01", {0x01, 0x01}, 8},
      {"FC02", {0x01, 0x02}, 8},
      {"FC03", {0x01, 0x03}, 8},
      {"FC04", {0x01, 0x04}, 8},
      {"FC05", {0x01, 0x05}, 8},
      {"FC06", {0x01, 0x06}, 8},
      {"FC15 before its byte count", {0x01, 0x0F, 0, 0, 0, 8}, 0},
      {"FC15 with 1 byte", {0x01, 0x0F, 0, 0, 0, 8, 1}, 10},
      {"FC16 before its byte count", {0x01, 0x10, 0, 0, 0, 2}, 0},
      {"FC16 with 4 bytes", {0x01, 0x10, 0, 0, 0, 2, 4}, 13},
      {"FC16 with 246 bytes", {0x01, 0x10, 0, 0, 0, 123, 246}, 255},
      {"FC17", {0x01, 0x11}, 4},
      {"FC23 before its write byte count", {0x01, 0x17, 0, 0, 0, 1, 0, 0, 0, 1}, 0},
      {"FC23 with 2 write bytes", {0x01, 0x17, 0, 0, 0, 1, 0, 0, 0, 1, 2}, 15},
      {"FC00", {0x01, 0x00}, std::nullopt},
      {"FC07", {0x01, 0x07}, std::nullopt},
      {"FC08", {0x01, 0x08}, std::nullopt},
      {"FC0E", {0x01, 0x0E}, std::nullopt},
      {"FC12", {0x01, 0x12}, std::nullopt},
      {"FC16 with the exception bit", {0x01, 0x90}, std::nullopt},
      {"FCFF", {0xFF, 0xFF}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modbus_rtu_request_length(c.front), c.length);
  }
}

// What a decoder gives for every frame in `received`: "address/function" per request, "address/function!code" per
// refusal. With `piecewise` the bytes come one read at a time.
std::vector<std::string> decode_all(const Bytes& received, bool piecewise, std::size_t* left = nullptr) {
  ModbusRtuRequestDecoder decoder;
  Bytes buffer;
  std::vector<std::string> frames;
  std::size_t given = 0;
  while (given < received.size()) {
    const std::size_t take = piecewise ? 1 : received.size();
    buffer.insert(buffer.end(), received.begin() + static_cast<long>(given),
                  received.begin() + static_cast<long>(given + take));
    given += take;
    for (;;) {
      auto step = decoder.decode(buffer);
      if (!step) {
        frames.emplace_back("Too many retries");
        return frames;
      }
      const ModbusRtuDecodeStep& taken = *step;
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(taken.consumed));
      if (!taken.frame.has_value()) break;
      const ModbusRtuRequestFrame& frame = *taken.frame;
      if (const auto* request = std::get_if<ModbusRequest>(&frame.request)) {
        frames.push_back(std::to_string(frame.address) + "/" + std::to_string(request->function));
      } else {
        const auto& refusal = std::get<MbapRefusal>(frame.request);
        frames.push_back(std::to_string(frame.address) + "/" + std::to_string(refusal.function) + "!" +
                         std::to_string(static_cast<int>(refusal.exception)));
      }
    }
  }
  if (left != nullptr) *left = buffer.size();
  return frames;
}

TEST(ModbusRtuRequestDecoder, FindsTheFramesAndResynchronisesByteByByte) {
  const Bytes read_inputs = framed({0x01, 0x04, 0x00, 0x00, 0x00, 0x40});
  const Bytes write_two = framed({0x01, 0x10, 0x00, 0x05, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02});
  Bytes bad_crc = read_inputs;
  bad_crc.back() ^= 0x01;
  struct Case {
    std::string name;
    Bytes received;
    std::vector<std::string> frames;
    std::size_t left;  // bytes kept for the next read
  };
  const std::vector<Case> cases = {
      {"one read", read_inputs, {"1/4"}, 0},
      {"two frames back to back", joined({read_inputs, write_two}), {"1/4", "1/16"}, 0},
      {"garbage first", joined({{0x00, 0xFF, 0x42}, read_inputs}), {"1/4"}, 0},
      {"a bad CRC, then a good frame", joined({bad_crc, read_inputs}), {"1/4"}, 0},
      {"another slave's frame is still a frame", framed({0x02, 0x03, 0x00, 0x00, 0x00, 0x01}), {"2/3"}, 0},
      {"broadcast", framed({0x00, 0x06, 0x00, 0x01, 0x00, 0x07}), {"0/6"}, 0},
      // The byte count says four bytes follow, but the quantity asks for three registers.
      {"FC16 byte count not twice the quantity",
       framed({0x01, 0x10, 0x00, 0x00, 0x00, 0x03, 0x04, 0, 1, 0, 2}),
       {"1/16!3"},
       0},
      {"a function the handling refuses is still decoded", framed({0x01, 0x01, 0x00, 0x00, 0x00, 0x08}), {"1/1"}, 0},
      {"report server id", framed({0x01, 0x11}), {"1/17"}, 0},
      {"half a frame waits", Bytes(read_inputs.begin(), read_inputs.begin() + 5), {}, 5},
      // 0x0D, 0x11 and 0x13 are bytes like any other.
      {"a read from 13 of 17 registers", framed({0x01, 0x04, 0x00, 0x0D, 0x00, 0x11}), {"1/4"}, 0},
  };
  for (const Case& c : cases) {
    for (const bool piecewise : {false, true}) {
      SCOPED_TRACE(c.name + (piecewise ? " (byte by byte)" : " (at once)"));
      std::size_t left = 0;
      EXPECT_EQ(decode_all(c.received, piecewise, &left), c.frames);
      EXPECT_EQ(left, c.left);
    }
  }
}

TEST(ModbusRtuRequestDecoder, MoreThan256DropsSinceTheLastFrameIsTooManyRetries) {
  const Bytes read_inputs = framed({0x01, 0x04, 0x00, 0x00, 0x00, 0x40});
  struct Case {
    std::string name;
    Bytes received;
    std::vector<std::string> frames;
  };
  const std::vector<Case> cases = {
      // 257 bytes give 256 drops; the last one waits for its function code.
      {"256 drops", Bytes(257, 0xFF), {}},
      {"257 drops", Bytes(258, 0xFF), {"Too many retries"}},
      {"300 bytes of 0xFF", Bytes(300, 0xFF), {"Too many retries"}},
      {"a frame starts the count again", joined({Bytes(200, 0xFF), read_inputs, Bytes(200, 0xFF)}), {"1/4"}},
      {"a frame after 256 drops", joined({Bytes(256, 0xFF), read_inputs}), {"1/4"}},
  };
  for (const Case& c : cases) {
    for (const bool piecewise : {false, true}) {
      SCOPED_TRACE(c.name + (piecewise ? " (byte by byte)" : " (at once)"));
      EXPECT_EQ(decode_all(c.received, piecewise), c.frames);
    }
  }
}

TEST(ModbusRtuResponse, IsTheAddressThePduAndTheCrcLowByteFirst) {
  struct Case {
    std::string name;
    std::uint8_t address;
    std::uint8_t function;
    ModbusAnswer answer;
    Bytes body;  // without the CRC
  };
  const std::vector<Case> cases = {
      {"a read", 1, 4, ModbusRegistersRead{{0x0102, 0xFFFF}}, {0x01, 0x04, 0x04, 0x01, 0x02, 0xFF, 0xFF}},
      {"a single write's echo", 7, 6, ModbusWriteEcho{0x0010, 0x1234}, {0x07, 0x06, 0x00, 0x10, 0x12, 0x34}},
      {"a multiple write's echo", 247, 16, ModbusWriteEcho{0x0005, 0x0002}, {0xF7, 0x10, 0x00, 0x05, 0x00, 0x02}},
      {"an exception", 1, 3, ModbusException::IllegalDataAddress, {0x01, 0x83, 0x02}},
      {"an unknown function refused", 1, 1, ModbusException::IllegalFunction, {0x01, 0x81, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = encode_modbus_rtu_response(c.address, c.function, c.answer);
    EXPECT_EQ(frame, framed(c.body));
    // Over a whole frame the CRC comes out zero: the check a master makes.
    EXPECT_EQ(modbus_rtu_crc(frame), 0);
  }
  // The standard's own example frame, CRC bytes as published.
  EXPECT_EQ(framed({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
}

}  // namespace
}  // namespace kestrane::plc
