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
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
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
      default:  // '"', '\\', '/'
        out += e;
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

std::expected<SortedJsonText, JsonTextFault> sort_json_text(std::string_view text) {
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
