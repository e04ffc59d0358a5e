#include "base/sorted_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/hex_text.h"
#include "core/utf8.h"

namespace kestrane::base {
namespace {

// Read strictly: a byte order mark is no JSON, and arrays stay arrays (the tree is only a check here).
constexpr JsonTextOptions kReadOptions{
    .max_depth = kMaxCallJsonDepth, .skip_byte_order_mark = false, .compact_arrays = true};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The character a one-letter escape stands for: a control character for b, f, n, r and t; '"', '\\' and '/'
// stand for themselves.
char short_escape_value(char e) {
  switch (e) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return e;
  }
}

// The content of a string between its quotes (escapes still in it), decoded. The text was read without fault, so
// every escape is complete and every \u pair well formed.
std::string decode_string(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'u': {
        const auto hex4 = [&](std::size_t at) {
          std::uint32_t value = 0;
          for (std::size_t k = 0; k < 4; ++k) {
            value = value * 16 + static_cast<std::uint32_t>(core::hex_digit_value(raw[at + k]));
          }
          return value;
        };
        std::uint32_t code = hex4(i + 1);
        i += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
          const std::uint32_t low = hex4(i + 3);  // after "\u"
          i += 6;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        core::append_utf8(code, out);
        break;
      }
      default:
        out += short_escape_value(e);
        break;
    }
  }
  return out;
}

// Walks a text that parse_json_text read without fault and writes it sorted.
class Rewriter {
 public:
  explicit Rewriter(std::string_view text, std::string& out) : text_(text), out_(out) {}

  void value(std::size_t& at) {
    skip_space(at);
    const char c = text_[at];
    if (c == '{') {
      object(at);
    } else if (c == '[') {
      array(at);
    } else if (c == '"') {
      const std::string_view raw = string_token(at);
      if (raw.find('\\') == std::string_view::npos) {
        out_ += raw;  // no escape: the bytes between the quotes need none either
      } else {
        append_json_string(out_, decode_string(raw.substr(1, raw.size() - 2)));
      }
    } else {
      // A number or a literal: its token as it stands.
      const std::size_t start = at;
      while (at < text_.size() && !is_space(text_[at]) && text_[at] != ',' && text_[at] != ']' && text_[at] != '}') {
        ++at;
      }
      out_ += text_.substr(start, at - start);
    }
  }

 private:
  void skip_space(std::size_t& at) const {
    while (at < text_.size() && is_space(text_[at])) ++at;
  }

  // The string token at `at`, quotes included; `at` moves past it.
  std::string_view string_token(std::size_t& at) const {
    const std::size_t start = at++;
    while (text_[at] != '"') at += text_[at] == '\\' ? 2 : 1;
    ++at;
    return text_.substr(start, at - start);
  }

  // Moves `at` past the value that starts there.
  void skip_value(std::size_t& at) const {
    skip_space(at);
    const char c = text_[at];
    if (c == '"') {
      string_token(at);
      return;
    }
    if (c == '{' || c == '[') {
      int depth = 0;
      for (;;) {
        const char d = text_[at];
        if (d == '"') {
          string_token(at);
          continue;
        }
        ++at;
        if (d == '{' || d == '[') {
          ++depth;
        } else if ((d == '}' || d == ']') && --depth == 0) {
          return;
        }
      }
    }
    while (at < text_.size() && !is_space(text_[at]) && text_[at] != ',' && text_[at] != ']' && text_[at] != '}') {
      ++at;
    }
  }

  void array(std::size_t& at) {
    ++at;  // '['
    out_ += '[';
    skip_space(at);
    if (text_[at] == ']') {
      ++at;
      out_ += ']';
      return;
    }
    for (;;) {
      value(at);
      skip_space(at);
      if (text_[at++] == ']') break;  // else ','
      out_ += ',';
    }
    out_ += ']';
  }

  struct Member {
    std::string name;  // decoded, the sort key
    std::string_view raw_name;
    std::size_t value_at;
  };

  void object(std::size_t& at) {
    ++at;  // '{'
    std::vector<Member> members;
    skip_space(at);
    if (text_[at] == '}') {
      ++at;
    } else {
      for (;;) {
        skip_space(at);
        const std::string_view raw = string_token(at);
        const std::string_view inner = raw.substr(1, raw.size() - 2);
        std::string name = inner.find('\\') == std::string_view::npos ? std::string(inner) : decode_string(inner);
        skip_space(at);
        ++at;  // ':'
        skip_space(at);
        members.push_back(Member{std::move(name), raw, at});
        skip_value(at);
        skip_space(at);
        if (text_[at++] == '}') break;  // else ','
      }
    }
    // Members of one name keep their input order: the sort's second key is where each value stood.
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
      return a.name != b.name ? a.name < b.name : a.value_at < b.value_at;
    });
    out_ += '{';
    bool first = true;
    for (const Member& member : members) {
      if (!first) out_ += ',';
      first = false;
      if (member.raw_name.find('\\') == std::string_view::npos) {
        out_ += member.raw_name;
      } else {
        append_json_string(out_, member.name);
      }
      out_ += ':';
      std::size_t value_at = member.value_at;
      value(value_at);
    }
    out_ += '}';
  }

  std::string_view text_;
  std::string& out_;
};

// Whether a text is already in the form the Rewriter writes, proven in one pass without a tree: the strict read
// would take it (so the check refuses, among others, a byte order mark, a depth beyond the limit, bad UTF-8 and a
// number that might not fit a double), it holds no white space, every escape in it is one that append_json_string
// writes, and the names of every object are in the Rewriter's order (by their decoded bytes; a repeated name may
// follow itself, since the sort keeps repeated names in input order). A text it does not prove may still be valid:
// the full read and rewrite then decide.
class SortedCompactCheck {
 public:
  explicit SortedCompactCheck(std::string_view text) : text_(text) {}

  bool run() {
    if (text_.empty()) return false;
    std::size_t at = 0;
    for (;;) {
      // A value starts at `at`.
      if (at >= text_.size()) return false;
      const char c = text_[at];
      if (c == '{' || c == '[') {
        if (open_.size() >= kMaxCallJsonDepth) return false;
        ++at;
        open_.emplace_back();
        open_.back().object = c == '{';
        if (at < text_.size() && text_[at] == (c == '{' ? '}' : ']')) {
          ++at;
          open_.pop_back();
        } else {
          if (c == '{' && !key(at)) return false;
          continue;
        }
      } else if (c == '"') {
        bool escaped = false;
        if (!string_token(at, escaped)) return false;
      } else if (c == 't' || c == 'f' || c == 'n') {
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        if (text_.substr(at, word.size()) != word) return false;
        at += word.size();
      } else if (!number(at)) {
        return false;
      }
      // After a value: the next one of the innermost container, or its end (which may end others in a row).
      for (;;) {
        if (open_.empty()) return at == text_.size();
        if (at >= text_.size()) return false;
        const char d = text_[at++];
        if (d == ',') {
          if (open_.back().object && !key(at)) return false;
          break;
        }
        if (d != (open_.back().object ? '}' : ']')) return false;
        open_.pop_back();
      }
    }
  }

 private:
  struct Level {
    bool object = false;
    bool has_name = false;
    bool name_decoded = false;  // the last name is `decoded_name`, else `raw_name`
    std::string_view raw_name;  // the last name as it stands between its quotes (it held no escape)
    std::string decoded_name;   // the last name decoded (it held an escape)
    std::string_view last_name() const { return name_decoded ? std::string_view(decoded_name) : raw_name; }
  };

  // A member's name at `at`, not before the one ahead of it, and its colon.
  bool key(std::size_t& at) {
    const std::size_t start = at;
    bool escaped = false;
    if (at >= text_.size() || text_[at] != '"' || !string_token(at, escaped)) return false;
    const std::string_view raw = text_.substr(start + 1, at - start - 2);
    Level& level = open_.back();
    if (escaped) {
      decode_canonical(raw, scratch_);
      if (level.has_name && std::string_view(scratch_) < level.last_name()) return false;
      level.decoded_name.swap(scratch_);
      level.name_decoded = true;
    } else {
      if (level.has_name && raw < level.last_name()) return false;
      level.raw_name = raw;
      level.name_decoded = false;
    }
    level.has_name = true;
    if (at >= text_.size() || text_[at] != ':') return false;
    ++at;
    return true;
  }

  // A string token at `at` (its opening quote); `at` moves past it. `escaped` tells whether it held an escape.
  bool string_token(std::size_t& at, bool& escaped) {
    ++at;
    for (;;) {
      while (at < text_.size()) {
        const auto b = static_cast<unsigned char>(text_[at]);
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
        ++at;
      }
      if (at >= text_.size()) return false;
      const auto b = static_cast<unsigned char>(text_[at]);
      if (b == '"') {
        ++at;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        escaped = true;
        const std::size_t length = canonical_escape_length(text_.substr(at));
        if (length == 0) return false;
        at += length;
        continue;
      }
      const std::size_t length = core::utf8_sequence_length(text_.substr(at));
      if (length == 0) return false;
      at += length;
    }
  }

  // The length of the escape at the start of `rest` when append_json_string writes it so, else 0: \" \\ \b \f \n
  // \r \t, and \u00xx in lower case for the other control characters.
  static std::size_t canonical_escape_length(std::string_view rest) {
    if (rest.size() < 2) return 0;
    switch (rest[1]) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return 2;
      case 'u': {
        if (rest.size() < 6 || rest[2] != '0' || rest[3] != '0' || (rest[4] != '0' && rest[4] != '1')) return 0;
        const char last = rest[5];
        if (!((last >= '0' && last <= '9') || (last >= 'a' && last <= 'f'))) return 0;
        const int code = (rest[4] - '0') * 16 + core::hex_digit_value(last);
        const bool has_short_form = code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t';
        return has_short_form ? 0 : 6;
      }
      default:
        return 0;
    }
  }

  // Decodes the content of a string whose escapes are all canonical (string_token accepted it).
  static void decode_canonical(std::string_view raw, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        out += raw[i];
        continue;
      }
      const char e = raw[++i];
      if (e == 'u') {
        out += static_cast<char>((raw[i + 3] - '0') * 16 + core::hex_digit_value(raw[i + 4]));
        i += 4;
      } else {
        out += short_escape_value(e);
      }
    }
  }

  // A number token at `at` by JSON's grammar whose value surely fits a double (the strict read refuses one that
  // does not); `at` moves past it. A value below 10^308 is finite; one that is not shown to be is left to the full
  // read.
  bool number(std::size_t& at) {
    const auto digit = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
    if (at < text_.size() && text_[at] == '-') ++at;
    std::int64_t integer_digits = 0;  // of the integer part, without its leading zero
    if (!digit(at)) return false;
    if (text_[at] == '0') {
      ++at;
      if (digit(at)) return false;
    } else {
      while (digit(at)) {
        ++at;
        ++integer_digits;
      }
    }
    if (at < text_.size() && text_[at] == '.') {
      ++at;
      if (!digit(at)) return false;
      while (digit(at)) ++at;
    }
    std::int64_t exponent = 0;
    if (at < text_.size() && (text_[at] == 'e' || text_[at] == 'E')) {
      ++at;
      bool negative = false;
      if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) negative = text_[at++] == '-';
      if (!digit(at)) return false;
      constexpr std::int64_t kCap = 1'000'000;  // beyond any double's range either way
      while (digit(at)) {
        exponent = std::min(exponent * 10 + (text_[at] - '0'), kCap);
        ++at;
      }
      if (negative) exponent = -exponent;
    }
    // The value is below 10^(integer_digits + exponent).
    return integer_digits + exponent <= 308;
  }

  std::string_view text_;
  std::vector<Level> open_;
  std::string scratch_;
};

constexpr std::array<std::string_view, 10> kFaultTexts = {
    "end of text where {} was expected",      // EndOfText
    "unexpected byte where {} was expected",  // Unexpected
    "trailing characters",                    // TrailingText
    "control character in a string",          // ControlCharacter
    "invalid escape",                         // InvalidEscape
    "lone surrogate",                         // LoneSurrogate
    "invalid UTF-8 in a string",              // InvalidUtf8
    "invalid number",                         // InvalidNumber
    "number out of range",                    // NumberOutOfRange
    "nesting too deep",                       // TooDeep
};
static_assert(static_cast<std::size_t>(JsonTextFaultKind::TooDeep) + 1 == kFaultTexts.size());

constexpr std::array<std::string_view, 8> kExpectedTexts = {
    "nothing", "a value", "a string", "an escape", "a string key", "`:`", "`,` or `}`", "`,` or `]`",
};
static_assert(static_cast<std::size_t>(JsonTextExpected::CommaOrArrayEnd) + 1 == kExpectedTexts.size());

}  // namespace

bool is_sorted_compact_json(std::string_view text) {
  return SortedCompactCheck(text).run();
}

std::expected<SortedJsonText, JsonTextFault> sort_json_text(std::string_view text) {
  if (is_sorted_compact_json(text)) return SortedJsonText{std::string(text), text.front() == '{'};
  return sort_json_text_fully(text);
}

std::expected<SortedJsonText, JsonTextFault> take_sorted_json_text(std::string text) {
  if (is_sorted_compact_json(text)) {
    const bool is_object = text.front() == '{';
    return SortedJsonText{std::move(text), is_object};
  }
  return sort_json_text_fully(text);
}

std::expected<SortedJsonText, JsonTextFault> sort_json_text_fully(std::string_view text) {
  auto read = parse_json_text(text, kReadOptions);
  if (!read) return std::unexpected(read.error());
  SortedJsonText sorted;
  sorted.is_object = read->is_object();
  read = Json();  // the check is done; only the text is rewritten
  sorted.text.reserve(text.size());
  std::size_t at = 0;
  Rewriter(text, sorted.text).value(at);
  return sorted;
}

std::string describe_json_text_fault(const JsonTextFault& fault) {
  const std::string what = fmt::format(fmt::runtime(kFaultTexts.at(static_cast<std::size_t>(fault.kind))),
                                       kExpectedTexts.at(static_cast<std::size_t>(fault.expected)));
  return fmt::format("{} at byte {}", what, fault.offset);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
        break;
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

}  // namespace kestrane::base
