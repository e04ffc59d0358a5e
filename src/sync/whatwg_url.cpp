/*
 * Parses an absolute URL as the WHATWG URL Standard does and compares the origins of parsed URLs.
 * The entry point decodes the bytes to code points and hands them to run_parser, a state machine
 * that fills a Parsed record; that record is then flattened into the WhatwgUrl the caller gets.
 * Host text goes through parse_host, which settles on one written form for a domain, an IPv4 or an
 * IPv6 address, so origins can be compared as plain text. A refusal at any depth travels up as
 * none, with no partial result, and no state outlives a call.
 */
#include "sync/whatwg_url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kestrane::sync {
namespace {

// The parser works on code points, as the standard does, so that the pointer moves of its states (back over a
// buffer, one ahead to look at what remains) count code points; the parts are written back as UTF-8.
constexpr char32_t kEof = 0xFFFFFFFF;
// Stands in for ill-formed input bytes, so that decoding cannot fail and the parser sees some code
// point for them.
constexpr char32_t kReplacement = 0xFFFD;

// UTF-8 decoding with replacement: each maximal ill-formed subsequence becomes one U+FFFD.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out += static_cast<char32_t>(b0);
      ++i;
      continue;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    // The bounds for the next continuation byte. The lead bytes below narrow them for the first
    // continuation byte only: E0 and F0 raise the lower bound to refuse overlong forms, ED lowers
    // the upper one to refuse surrogates, and F4 lowers it to stop at U+10FFFF.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      cp = b0 & 0x0F;
      if (b0 == 0xE0) lower = 0xA0;
      if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      cp = b0 & 0x07;
      if (b0 == 0xF0) lower = 0x90;
      if (b0 == 0xF4) upper = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or anything from F5 up cannot begin a sequence and is
      // replaced on its own.
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      if (j >= text.size()) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(text[j]);
      if (b < lower || b > upper) {
        ok = false;
        break;
      }
      // From the second continuation byte on, the full range 80 to BF is valid again.
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (b & 0x3F);
    }
    out += ok ? cp : kReplacement;
    // On failure j rests on the byte that did not fit, which is then read again as a possible
    // start: E2 82 41 gives U+FFFD and then "A", so the "A" is not swallowed. ED A0 80 gives three
    // replacements, since A0 fails at once and cannot lead either.
    i = j;
  }
  return out;
}

// Expects a real code point, at most U+10FFFF. The end marker kEof must not come here, which is
// why the parser's states test for it before they append.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}
// Requires a hexadecimal digit and does not check: "F" is lowered to "f", which is 5 past "a", and
// gives 15. Callers test with is_ascii_hex_digit first.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a') + 10;
}

// The percent-encode sets, each the one before it and a few more code points.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Says whether a code point must be percent-encoded under a set. "%" is in none of the sets, so
// escapes already in the input stay as they are and are not encoded twice.
bool in_set(char32_t c, EncodeSet set) {
  // Controls, DEL and everything outside ASCII belong to every set. What gets past this line is
  // printable ASCII, so append_percent_encoded can narrow an unencoded code point to one char
  // without loss.
  if (c <= 0x1F || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// Encodes the UTF-8 bytes of the code point, not its number: U+00E9 becomes the bytes C3 A9 and is
// written "%C3%A9". The digits are upper case.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

// Special schemes take "\" as "/", need a host (except "file"), have the host parsed as a domain
// or IP address rather than kept opaque, and get a path of at least "/".
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The port that the Port state drops as redundant. "file" and non-special schemes have none, so
// for them any port given is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Raw tabs and newlines were removed from the input before parsing, yet a percent-encoded one such
// as "%09" is decoded by parse_host and has to be caught here.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the opaque host check. Domains are tested after percent-decoding, so a "%" still
// there comes from a malformed or doubly encoded escape, and the host is refused.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ----

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads the text between the brackets into eight 16-bit pieces. "::" may appear once; compress
// remembers the index just after it, and the pieces read later are moved to the end when the input
// is used up.
std::optional<Ipv6> parse_ipv6(std::u32string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t p) { return p < input.size() ? input[p] : kEof; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    // "::" itself takes up one piece, so it stands for at least one zero piece, here and in the
    // loop.
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four digits make a piece. A fifth is left unread, and the check below refuses it
    // because it is neither ":" nor the end.
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were the first decimal number of the IPv4 part, so
      // they are read again as decimal.
      pointer -= length;
      // The IPv4 part fills two pieces, so it can begin at index 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4)
            ++pointer;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = at(pointer) - '0';
          // The number begins as none and not as 0, so that a digit following a 0 can be told
          // apart: "0" is accepted and "01" refused.
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two numbers share a piece, the first in the high byte: "1.2" gives 1 * 0x100 + 2 =
        // 0x0102. The index therefore moves on after the second and the fourth number only.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single ":" must be followed by something, so "1:" is refused, while in "1::" the second
      // colon goes to the compression branch on the next turn.
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces read after "::" to the end, last one first, and leaves zeros in the gap. For
  // "1::2" the pieces are 1, 0, 2 with compress 2 and piece_index 3, so one swap exchanges index 2
  // with index 7 and gives 1:0:0:0:0:0:0:2.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 means that a lone zero piece is not compressed, and the strict comparison below
  // keeps the first of two runs of equal length.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // A piece before the run has already written its own ":", so one more completes the "::"; at
      // index 0 nothing has been written and both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    // Digits are put in from the lowest up, without leading zeros. A zero piece leaves the text
    // empty and is written "0" on the next line.
    for (std::uint16_t v = address[i]; v != 0; v = static_cast<std::uint16_t>(v >> 4)) piece.insert(0, 1, kHex[v & 15]);
    out += piece.empty() ? "0" : piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- IPv4 ----

// A number of the IPv4 parser: decimal, octal with a leading "0", hexadecimal with "0x"; an empty text after the
// prefix is zero. Values past 2^32 are held at 2^32 + 1, which every later check refuses.
std::optional<std::uint64_t> parse_ipv4_number(std::u32string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" or "0X" gets here with nothing left. A plain "0" is too short for the octal
  // branch and is read as decimal.
  if (input.empty()) return 0;
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char32_t c : input) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c))
      digit = static_cast<unsigned>(hex_value(c));
    else if (radix == 10 && is_ascii_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    // Capping at every step keeps the 64-bit value from overflowing however many digits follow,
    // since the cap times 16 plus 15 still fits.
    value = std::min(value * radix + digit, kCap);
  }
  return value;
}

// Answers at least one part, an empty one for an empty text, so callers may use back() unchecked.
// The parts are views into the text, which must outlive them.
std::vector<std::u32string_view> split_on_dots(std::u32string_view text) {
  std::vector<std::u32string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find(U'.', start);
    if (dot == std::u32string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts too.
bool ends_in_a_number(std::u32string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::u32string_view last = parts.back();
  // All digits is enough even when they are not a valid number: "09" is bad octal, yet it answers
  // true here, so parse_host goes on to parse_ipv4 and refuses the host instead of keeping it as a
  // domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, the last of which fills all the bytes the others leave. "127.1" is 1
// + (127 << 24), that is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::u32string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::u32string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The limit for the last part is 256 to the power of the bytes left for it: 2^32 with one part,
  // 2^24 with two, 256 with four. The capped value 2^32 + 1 exceeds even the largest of these.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// ---- Domains ----

std::string percent_decode(std::string_view text) {
  // Works on bytes, so the result need not be valid UTF-8 and has to be decoded again. A "%"
  // without two hexadecimal digits after it is copied unchanged.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(static_cast<unsigned char>(text[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(text[i + 2])));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// The text libidn2 hands out has to be released with its own idn2_free and not with delete.
struct FreeIdn2 {
  void operator()(void* p) const { idn2_free(p); }
};

// UTS 46 ToASCII of one label through libidn2 (non-transitional, STD3 rules off, as the URL Standard asks when it is
// not strict); none when libidn2 refuses it.
std::optional<std::string> label_to_ascii(const std::string& label) {
  uint8_t* out = nullptr;
  const int rc =
      idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // Takes ownership before the return code is looked at, so the buffer is released on the failure
  // path as well. The answer is copied out of it before it goes.
  std::unique_ptr<uint8_t, FreeIdn2> owned(out);
  if (rc != IDN2_OK || out == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out));
}

// The domain to ASCII step with beStrict false: an ASCII domain with no "xn--" label is only lower-cased; any
// other goes through UTS 46 label by label (empty labels stay, as DNS length checks are off).
std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
  // A changeable copy, which also keeps the label views of the loop below alive.
  std::u32string mapped(domain);
  // The ideographic and full-width full stops separate labels as "." does.
  for (char32_t& c : mapped)
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) c = '.';
  std::string result;
  bool first = true;
  for (std::u32string_view label : split_on_dots(mapped)) {
    if (!first) result += '.';
    first = false;
    const bool ascii = std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; });
    // An "xn--" label goes to libidn2 although it is ASCII, so that a malformed one is refused
    // rather than passed through.
    if (ascii && !starts_with_ace_prefix(label)) {
      for (char32_t c : label) result += static_cast<char>(ascii_lower(c));
      continue;
    }
    auto converted = label_to_ascii(to_utf8(label));
    if (!converted) return std::nullopt;
    result += *converted;
  }
  // Empty labels are kept, as in "a..b", but a domain with nothing in it at all is refused.
  if (result.empty()) return std::nullopt;
  return result;
}

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

// The host in its final written form: an IPv6 address carries its brackets, and an Empty host has
// an empty text. Empty differs from no host at all, which Parsed holds as none.
struct Host {
  HostKind kind = HostKind::Empty;
  std::string serialized;
};

// Hosts of non-special schemes are neither percent-decoded nor lower-cased, so "A" and "a" stay
// different hosts there.
std::optional<Host> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    append_percent_encoded(out, c, EncodeSet::C0Control);
  }
  return Host{HostKind::Opaque, out};
}

// Chooses the kind of host: brackets mean IPv6 for any scheme, then non-special schemes take the
// opaque form, and the rest is a domain that may turn out to be an IPv4 address. The callers deal
// with an empty buffer themselves.
std::optional<Host> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::Ipv6, serialize_ipv6(*address)};
  }
  if (is_opaque) return parse_opaque_host(input);
  // Goes back to bytes so that an escaped sequence such as "%C3%BC" joins into the single code
  // point U+00FC before the conversion to ASCII.
  const std::u32string domain = decode_utf8(percent_decode(to_utf8(input)));
  const auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  const std::u32string ascii32 = decode_utf8(*ascii);
  // The check has to follow the decoding and mapping: a "%2F" in the host has become "/" by now
  // and would otherwise end up in the written host as a delimiter.
  if (std::any_of(ascii32.begin(), ascii32.end(), is_forbidden_domain_code_point)) return std::nullopt;
  if (ends_in_a_number(ascii32)) {
    const auto address = parse_ipv4(ascii32);
    if (!address) return std::nullopt;
    return Host{HostKind::Ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::Domain, *ascii};
}

// ---- Paths ----

bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
// The form a drive letter has once it is stored in the path, where the Path state has turned "C|"
// into "C:".
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(static_cast<unsigned char>(x)) == ascii_lower(static_cast<unsigned char>(y));
         });
}
// The escaped spellings count as dots too, because the segment reaches this test with its "%2e"
// still in place.
bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// The states of run_parser. There is no base URL, so the standard's states for relative references
// have no counterpart here.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// What run_parser collects. The optionals tell a missing part from an empty one: "?" with nothing
// after it gives an empty query, no "?" gives none. Path segments are stored already
// percent-encoded and without slashes; when opaque_path is set, path stays empty.
struct Parsed {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Removes the last segment for "..", but keeps a lone drive letter of a "file" URL, so "C:" cannot
// be climbed out of. On an empty path it does nothing.
void shorten_path(Parsed& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Makes one pass over the code points, with the buffer holding the piece being read. Each turn
// handles one code point, and a state that steps the pointer back lets the next state see the same
// code point. Answers none at the first failure.
std::optional<Parsed> run_parser(std::u32string input) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  const auto is_c0_or_space = [](char32_t c) { return c <= 0x20; };
  const auto begin = std::find_if_not(input.begin(), input.end(), is_c0_or_space);
  // The backward search stops at begin, so an input of nothing but spaces gives an empty range,
  // which SchemeStart then refuses.
  const auto end = std::find_if_not(input.rbegin(), std::make_reverse_iterator(begin), is_c0_or_space).base();
  // Builds the new string before assigning it, because both iterators point into the old one.
  input = std::u32string(begin, end);
  std::erase_if(input, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });

  Parsed url;
  State state = State::SchemeStart;
  std::u32string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  const auto at = [&](std::ptrdiff_t p) { return p < size ? input[static_cast<std::size_t>(p)] : kEof; };
  const auto special = [&] { return is_special(url.scheme); };

  // The pointer runs up to one past the end, where c is the end-of-file code point; a state may step it back, even
  // to just before the start, for the next one to read again what it has seen.
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const char32_t c = at(pointer);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(c);
          state = State::Scheme;
        } else {
          return std::nullopt;  // a relative reference, and there is no base URL
        }
        break;
      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          url.scheme = to_utf8(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(pointer + 1) == '/') {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path = "";
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;
      case State::SpecialAuthoritySlashes:
        // Any number of slashes is accepted after a special scheme, none included: two are skipped
        // here, and the next state skips whatever others there are.
        if (c == '/' && at(pointer + 1) == '/') {
          ++pointer;
        } else {
          --pointer;
        }
        state = State::SpecialAuthorityIgnoreSlashes;
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;
      case State::Authority:
        if (c == '@') {
          // An "@" seen earlier turns out to belong to the credentials, so it goes back in
          // escaped: in "a@b@h" the user name becomes "a%40b" and the host is "h".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            // Only the first ":" separates user name and password, and the flag outlasts the
            // buffer, so later colons are encoded into the password as "%3A".
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password : url.username, cp, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // Credentials with no host after the "@" are refused, whatever the scheme.
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // What was buffered since the last "@" is the host and port, so the pointer returns to
          // its start for the Host state. The extra 1 makes up for the loop's own increment.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += c;
        }
        break;
      case State::Host:
        // Inside brackets a ":" belongs to an IPv6 address and does not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          url.host = parse_host(buffer, !special());
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer;
          if (special() && buffer.empty()) return std::nullopt;
          if (buffer.empty()) {
            url.host = Host{HostKind::Empty, ""};
          } else {
            url.host = parse_host(buffer, !special());
            if (!url.host) return std::nullopt;
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;
      case State::Port:
        if (is_ascii_digit(c)) {
          buffer += c;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Tested after each digit, so a long run of digits is refused before the 32-bit
              // value can overflow. Leading zeros are harmless.
              if (port > 65535) return std::nullopt;
            }
            // A default port is stored as none, so "https" with ":443" and without it give the
            // same port and compare as one origin. An empty port, as in "h:/", leaves none as
            // well.
            if (default_port(url.scheme) == port)
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;
      case State::File:
        // A "file" URL has a host from the start, empty unless FileHost finds a name.
        url.host = Host{HostKind::Empty, ""};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --pointer;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --pointer;
        }
        break;
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer is the path's first segment
          } else if (buffer.empty()) {
            url.host = Host{HostKind::Empty, ""};
            state = State::PathStart;
          } else {
            url.host = parse_host(buffer, false);
            if (!url.host) return std::nullopt;
            // "localhost" is treated as no host name, so both spellings of a local file give the
            // same result.
            if (url.host->serialized == "localhost") url.host = Host{HostKind::Empty, ""};
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += c;
        }
        break;
      case State::PathStart:
        // A special URL goes to Path even at the end of the input; the step back lets Path see the
        // end and add one empty segment, which is later written "/". A non-special URL that ends
        // here keeps an empty path.
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;
      case State::Path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // The buffer holds the segment already percent-encoded.
          const std::string segment = to_utf8(buffer);
          // With no slash after it, a dot segment leaves an empty last segment so that the path
          // ends in "/": for "/a/b/.." the "b" is removed and an empty one added, giving "/a/".
          if (is_double_dot(segment)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(segment)) {
            if (!slash) url.path.emplace_back();
          } else {
            std::string kept = segment;
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) kept[1] = ':';
            url.path.push_back(kept);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          std::string encoded;
          append_percent_encoded(encoded, c, EncodeSet::Path);
          // Encoded text is plain ASCII, so it can be decoded back into the buffer unchanged.
          // Encoding before the segment ends means the dot and drive letter tests see the stored
          // form.
          buffer += decode_utf8(encoded);
        }
        break;
      }
      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          append_percent_encoded(*url.opaque_path, c, EncodeSet::C0Control);
        }
        break;
      case State::Query:
        if (c == kEof || c == '#') {
          // Special schemes also encode the apostrophe. The query is gathered first and encoded
          // when it ends; the state that led here has already set it to an empty text, so it can
          // be dereferenced.
          const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (char32_t cp : buffer) append_percent_encoded(*url.query, cp, set);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer += c;
        }
        break;
      case State::Fragment:
        if (c != kEof) append_percent_encoded(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    // Tested after the state has run: one that stepped back from the end leaves the pointer below
    // size, so the next state still gets its own look at the end of the input.
    if (pointer >= size) break;
  }
  return url;
}

// "file" is special but is not in this list, so its origin is opaque.
bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

}  // namespace

std::optional<WhatwgUrl> parse_whatwg_url(std::string_view input) {
  auto parsed = run_parser(decode_utf8(input));
  if (!parsed) return std::nullopt;
  WhatwgUrl url;
  url.scheme = std::move(parsed->scheme);
  url.username = std::move(parsed->username);
  url.password = std::move(parsed->password);
  if (parsed->host) {
    url.has_host = true;
    url.host = std::move(parsed->host->serialized);
  }
  url.port = parsed->port;
  if (parsed->opaque_path) {
    url.path = std::move(*parsed->opaque_path);
  } else {
    // Each segment brings its own leading slash, so a single empty segment gives "/" and no
    // segments give an empty path.
    for (const std::string& segment : parsed->path) url.path += "/" + segment;
  }
  url.query = std::move(parsed->query);
  url.fragment = std::move(parsed->fragment);
  return url;
}

namespace {

// The URL whose tuple origin `url` has: itself, or for a "blob:" URL the http or https URL its path names; none when
// the origin is opaque.
std::optional<WhatwgUrl> origin_url(const WhatwgUrl& url) {
  if (has_tuple_origin(url.scheme) && url.has_host) return url;
  if (url.scheme != "blob") return std::nullopt;
  // A "blob:" URL that wraps another URL holds it as its opaque path, so that text is parsed as a
  // URL of its own. An inner "blob:" is refused by the next line, so this goes one level deep.
  auto inner = parse_whatwg_url(url.path);
  if (!inner || (inner->scheme != "http" && inner->scheme != "https")) return std::nullopt;
  return inner;
}

}  // namespace

// The text form of the origin. The port appears only when it is not the scheme's default, as the
// parser has already dropped a default one. An opaque origin is written "null", so equal texts do
// not prove a shared origin; same_origin is the test for that.
std::string WhatwgUrl::origin() const {
  const auto of = origin_url(*this);
  if (!of) return "null";
  std::string out = of->scheme + "://" + of->host;
  if (of->port) out += ":" + std::to_string(*of->port);
  return out;
}

// An opaque origin matches nothing, not even itself, so two equal "file" URLs answer false.
// Credentials, path, query and fragment play no part in the comparison.
bool same_origin(const WhatwgUrl& a, const WhatwgUrl& b) {
  const auto x = origin_url(a);
  const auto y = origin_url(b);
  return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

}  // namespace kestrane::sync
