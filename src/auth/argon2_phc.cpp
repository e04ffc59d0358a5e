/*
 * Turns a stored PHC string into its Argon2 inputs and expected output, and converts bytes to and
 * from unpadded Base64. The parser splits the text at the dollar signs and reads the fields in
 * order: variant, optional version, parameters, salt, output. A helper reports a bad field as an
 * empty result or false, and the parser then drops the whole string, so a partly filled hash never
 * reaches the caller.
 */
#include "auth/argon2_phc.h"

#include <array>
#include <charconv>

namespace kestrane::auth {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Plain decimal without sign or leading zeros, within 32 bits.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint32_t value = 0;
  // For an unsigned type from_chars takes no sign, and it stops at the first character that is no
  // digit, so the end check is what refuses "12x".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty pieces are kept: "a,,b" gives three and an empty text gives one. Doubled or trailing
// separators thus reach the callers as fields to refuse. The pieces are views into `text` and must
// not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::optional<Argon2Variant> parse_variant(std::string_view id) {
  if (id == "argon2d") return Argon2Variant::Argon2d;
  if (id == "argon2i") return Argon2Variant::Argon2i;
  if (id == "argon2id") return Argon2Variant::Argon2id;
  return std::nullopt;
}

// Fills `hash` as it goes, so on false it may already hold some of the values.
bool parse_parameters(std::string_view text, Argon2PhcHash& hash) {
  bool have_m = false, have_t = false, have_p = false, have_keyid = false, have_data = false;
  for (std::string_view item : split(text, ',')) {
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view name = item.substr(0, eq);
    std::string_view value = item.substr(eq + 1);
    auto take_number = [&](bool& seen, std::uint32_t& into) {
      if (seen) return false;
      seen = true;
      auto n = parse_decimal_u32(value);
      if (!n) return false;
      into = *n;
      return true;
    };
    auto take_bytes = [&](bool& seen, std::vector<std::uint8_t>& into) {
      if (seen) return false;
      seen = true;
      auto bytes = decode_phc_base64(value);
      if (!bytes) return false;
      into = std::move(*bytes);
      return true;
    };
    // Stays false for an unknown name, which refuses the whole list.
    bool ok = false;
    if (name == "m") {
      ok = take_number(have_m, hash.memory_kib);
    } else if (name == "t") {
      ok = take_number(have_t, hash.passes);
    } else if (name == "p") {
      ok = take_number(have_p, hash.lanes);
    } else if (name == "keyid") {
      ok = take_bytes(have_keyid, hash.key_id);
    } else if (name == "data") {
      ok = take_bytes(have_data, hash.associated_data);
    }
    if (!ok) return false;
  }
  return have_m && have_t && have_p;
}

}  // namespace

std::string encode_phc_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four characters for three bytes, rounded up: 1 byte needs 2, 2 need 3 and 3 need 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing low bytes count as zero, so the spare bits of the last character are zero, as
    // the decoder demands: the byte 0x41 becomes "QQ".
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_phc_base64(std::string_view text) {
  // One character over a multiple of four holds only six bits, too few for another byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    // Old bits simply shift out at the top; at most the low 12 are still needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // "QQ" reaches 12 bits, gives 0x41 and leaves 0000; "QR" gives the same byte but leaves 0001,
    // which the check after the loop refuses.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // The bits left over after the last whole byte must be zero, so that every byte string has exactly one text.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<Argon2PhcHash> parse_argon2_phc(std::string_view text) {
  if (text.empty() || text.front() != '$') return std::nullopt;
  std::vector<std::string_view> fields = split(text.substr(1), '$');
  // id, [v=..], params, salt, output
  if (fields.size() != 4 && fields.size() != 5) return std::nullopt;

  Argon2PhcHash hash;
  auto variant = parse_variant(fields[0]);
  if (!variant) return std::nullopt;
  hash.variant = *variant;

  std::size_t next = 1;
  // The field count alone tells whether a version is present. With four fields, a "v=19" in second
  // place is read as parameters and refused there as an unknown name.
  if (fields.size() == 5) {
    std::string_view version = fields[1];
    if (!version.starts_with("v=")) return std::nullopt;
    auto number = parse_decimal_u32(version.substr(2));
    if (!number || (*number != 16 && *number != 19)) return std::nullopt;
    hash.version = *number == 16 ? 0x10 : 0x13;
    next = 2;
  }
  if (!parse_parameters(fields[next], hash)) return std::nullopt;

  auto salt = decode_phc_base64(fields[next + 1]);
  // An empty text decodes to an empty vector, not to a failure, so it needs its own test.
  if (!salt || salt->empty()) return std::nullopt;
  hash.salt = std::move(*salt);

  auto output = decode_phc_base64(fields[next + 2]);
  // The limits count decoded bytes, which means 14 to 86 characters of text.
  if (!output || output->size() < 10 || output->size() > 64) return std::nullopt;
  hash.output = std::move(*output);
  return hash;
}

}  // namespace kestrane::auth
