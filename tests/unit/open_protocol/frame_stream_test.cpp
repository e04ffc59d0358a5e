// A property of the frame reader: a stream of valid frames, cut into reads at random points, yields exactly the
// frames that were sent, in order, whatever the cuts. The frames are written here from the layout with their header
// fields drawn at random (blanks and zeros included), not by the encoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "open_protocol/frame.h"
#include "printers.h"

namespace kestrane::open_protocol {
namespace {

struct SentFrame {
  std::string bytes;  // NUL included
  OpenProtocolFrame frame;
};

std::string zero_padded(std::size_t value, std::size_t width) {
  const std::string digits = std::to_string(value);
  return std::string(width - digits.size(), '0') + digits;
}

// Two characters for an optional count: blanks or "00" (absent), or the value.
std::string count_field(std::mt19937& random, std::optional<std::uint8_t>& decoded, int width) {
  const int choice = std::uniform_int_distribution<int>(0, 2)(random);
  if (choice == 0) {
    decoded.reset();
    return std::string(width, ' ');
  }
  if (choice == 1) {
    decoded.reset();
    return std::string(width, '0');
  }
  const int value = std::uniform_int_distribution<int>(1, width == 2 ? 99 : 9)(random);
  decoded = static_cast<std::uint8_t>(value);
  return zero_padded(static_cast<std::size_t>(value), static_cast<std::size_t>(width));
}

SentFrame random_frame(std::mt19937& random) {
  SentFrame sent;
  OpenProtocolHeader& header = sent.frame.header;
  // Mostly short payloads, now and then one up to the largest client frame.
  const bool long_one = std::uniform_int_distribution<int>(0, 9)(random) == 0;
  const std::size_t payload_length = std::uniform_int_distribution<std::size_t>(0, long_one ? 4076 : 60)(random);
  std::string payload(payload_length, ' ');
  for (char& c : payload) c = static_cast<char>(std::uniform_int_distribution<int>(1, 0x7f)(random));
  header.length = 20 + payload_length;
  header.mid = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 9999)(random));

  std::string text = zero_padded(header.length, 4) + zero_padded(header.mid, 4);
  const int revision = std::uniform_int_distribution<int>(-1, 999)(random);
  if (revision < 0) {
    text += "   ";
    header.revision = 1;
  } else {
    text += zero_padded(static_cast<std::size_t>(revision), 3);
    header.revision = static_cast<std::uint16_t>(revision == 0 ? 1 : revision);
  }
  const int no_ack = std::uniform_int_distribution<int>(0, 2)(random);
  text += no_ack == 0 ? ' ' : no_ack == 1 ? '0' : '1';
  header.no_ack = no_ack == 2;
  for (std::optional<std::uint8_t>* id : {&header.station_id, &header.spindle_id}) {
    const int value = std::uniform_int_distribution<int>(-1, 99)(random);
    if (value < 0) {
      text += "  ";
      *id = 1;
    } else {
      text += zero_padded(static_cast<std::size_t>(value), 2);
      *id = static_cast<std::uint8_t>(value);
    }
  }
  text += count_field(random, header.sequence_number, 2);
  text += count_field(random, header.number_of_messages, 1);
  text += count_field(random, header.message_number, 1);
  text += payload;
  sent.frame.payload = payload;
  sent.bytes = text;
  sent.bytes.push_back('\0');
  return sent;
}

TEST(OpenProtocolFrameReader, YieldsTheSentFramesWhereverTheStreamIsCut) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<OpenProtocolFrame> sent;
    std::string stream;
    const int count = std::uniform_int_distribution<int>(1, 30)(random);
    for (int i = 0; i < count; ++i) {
      SentFrame frame = random_frame(random);
      stream += frame.bytes;
      sent.push_back(std::move(frame.frame));
    }

    OpenProtocolFrameReader reader;
    std::vector<OpenProtocolFrame> received;
    // Reads of 1 to 4096 bytes, most of them short so that headers and lengths are cut too.
    const std::size_t longest = std::uniform_int_distribution<int>(0, 1)(random) == 0 ? 8 : 4096;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n =
          std::min(stream.size() - at, std::uniform_int_distribution<std::size_t>(1, longest)(random));
      ASSERT_TRUE(reader.append(std::string_view(stream).substr(at, n)).has_value());
      auto frames = reader.take_frames();
      ASSERT_TRUE(frames.has_value()) << frames.error().text();
      for (OpenProtocolFrame& frame : *frames) received.push_back(std::move(frame));
      at += n;
    }
    EXPECT_EQ(reader.buffered(), 0u);
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_EQ(received[i], sent[i]);
    }
  }
}

}  // namespace
}  // namespace kestrane::open_protocol
