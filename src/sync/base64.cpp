/*
 * Converts bytes to padded base64 text and back. Both directions rest on one alphabet string, and
 * the decoder looks characters up in an inverse table built from it at compile time. Decoding
 * settles the length, the padding and each data character before it unpacks a group, so the
 * unpacking code can shift table values without meeting a -1. A fault comes back as a text, never
 * as partial bytes.
 */
#include "sync/base64.h"

#include <array>

#include <fmt/format.h>

namespace kestrane::sync {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six-bit value of each alphabet character, -1 for every other byte.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  // The zeros left by the initialiser would not do as a mark, because 0 is the value of 'A'.
  for (auto& v : values) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}
constexpr std::array<std::int8_t, 256> kValues = make_values();

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, padding included.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make one 24-bit number, cut from the top into four indexes: 4D 61 6E gives 19,
    // 22, 5, 46, which is "TWFu".
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte fills 8 of the 12 bits of two characters and the low 4 stay zero, as the decoder
    // demands: 4D gives "TQ==".
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("length {} is not a multiple of 4", text.size()));
  std::size_t padding = 0;
  // At most two '=' count as padding. In "A===" the first one stays in the data part and is
  // reported at offset 1.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_length = text.size() - padding;
  for (std::size_t i = 0; i < data_length; ++i) {
    if (kValues[static_cast<unsigned char>(text[i])] < 0) {
      if (text[i] == '=') return std::unexpected(fmt::format("padding at offset {} before the end", i));
      return std::unexpected(fmt::format("invalid character at offset {}", i));
    }
  }
  std::vector<std::uint8_t> out;
  // The extra 2 covers the most that a padded last group can add.
  out.reserve(data_length / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= data_length; i += 4) {
    const std::uint32_t n = (std::uint32_t(kValues[static_cast<unsigned char>(text[i])]) << 18) |
                            (std::uint32_t(kValues[static_cast<unsigned char>(text[i + 1])]) << 12) |
                            (std::uint32_t(kValues[static_cast<unsigned char>(text[i + 2])]) << 6) |
                            std::uint32_t(kValues[static_cast<unsigned char>(text[i + 3])]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
  // The last group holds 2 or 3 characters before its padding: 1 or 2 bytes, with 4 or 2 unused bits.
  const auto v = [&](std::size_t k) { return std::uint32_t(kValues[static_cast<unsigned char>(text[k])]); };
  if (padding == 2) {
    // Without this check "TR==" and "TQ==" would both decode to 4D.
    if ((v(i + 1) & 0x0f) != 0)
      return std::unexpected(fmt::format("non-zero unused bits in the character at offset {}", i + 1));
    out.push_back(static_cast<std::uint8_t>((v(i) << 2) | (v(i + 1) >> 4)));
  } else if (padding == 1) {
    if ((v(i + 2) & 0x03) != 0)
      return std::unexpected(fmt::format("non-zero unused bits in the character at offset {}", i + 2));
    // The 6 + 6 + 4 used bits form a 16-bit number: "TWE=" has the values 19, 22, 4 and gives
    // 4D61.
    const std::uint32_t n = (v(i) << 10) | (v(i + 1) << 4) | (v(i + 2) >> 2);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace kestrane::sync
