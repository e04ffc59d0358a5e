#include "base/call_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/compact_list.h"
#include "core/hex_text.h"
#include "core/utf8.h"

namespace kestrane::base {
namespace {

// The parse is our own rather than the JSON library's: the library's lexer keeps a raw copy of every token beside
// the decoded one and grows both by doubling, so a body that is one long string (a file sent by the page) would
// need about three times its size while it is read. Here a string is decoded once, straight into its final value,
// and when the size of the whole text is known its buffer is reserved once at the largest size it can reach.
//
// What it accepts and what it makes is exactly what the library's strict parse does (RFC 8259 text, a leading
// UTF-8 byte order mark skipped, strings validated as UTF-8, integers as unsigned or signed 64-bit values while they
// fit and as doubles otherwise, numbers that overflow a double refused); the tests compare the two over a corpus.

// A string reserves its largest possible size once it is longer than this (and the text's size is known).
constexpr std::size_t kReserveAfter = std::size_t{64} * 1024;

// The bytes of the text, handed out by a chunk source; counts the bytes consumed so far for error positions.
class Input {
 public:
  explicit Input(const std::function<std::string_view()>* next_chunk) : next_chunk_(next_chunk) {}
  explicit Input(std::string_view whole) : chunk_(whole) {}

  // The next byte without consuming it; -1 at the end of the text.
  int peek() {
    if (at_ == chunk_.size() && !refill()) return -1;
    return static_cast<unsigned char>(chunk_[at_]);
  }
  int next() {
    const int c = peek();
    if (c >= 0) ++at_;
    return c;
  }
  // The unconsumed rest of the current piece (possibly empty), for runs of plain bytes.
  std::string_view rest() {
    if (at_ == chunk_.size()) refill();
    return chunk_.substr(at_);
  }
  void skip(std::size_t count) { at_ += count; }
  std::size_t position() const { return consumed_before_ + at_; }

 private:
  bool refill() {
    if (next_chunk_ == nullptr) return false;
    consumed_before_ += chunk_.size();
    chunk_ = (*next_chunk_)();
    at_ = 0;
    if (chunk_.empty()) {
      next_chunk_ = nullptr;
      return false;
    }
    return true;
  }

  const std::function<std::string_view()>* next_chunk_ = nullptr;
  std::string_view chunk_;
  std::size_t at_ = 0;
  std::size_t consumed_before_ = 0;
};

// A refusal: the door's text (the byte it names is where the parse stood) and the fault with its own place.
struct Failure {
  std::string text;
  JsonTextFault fault;
};

const JsonTextOptions kCallOptions{};

// The open text item of a compact list as the string parse writes it: the text's bytes go straight into the list.
class ListText {
 public:
  explicit ListText(std::vector<std::uint8_t>& code) : code_(code), start_(code.size()) {}
  std::size_t size() const { return code_.size() - start_; }
  std::size_t capacity() const { return code_.capacity() - start_; }
  void reserve(std::size_t bytes) { code_.reserve(start_ + bytes); }
  void shrink_to_fit() {}  // the list keeps its room for the items after this one
  void append(std::string_view bytes) { code_.insert(code_.end(), bytes.begin(), bytes.end()); }
  ListText& operator+=(char c) {
    code_.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }

 private:
  std::vector<std::uint8_t>& code_;
  std::size_t start_;
};

class Parser {
 public:
  Parser(Input input, std::optional<std::size_t> total_size, const JsonTextOptions& options)
      : in_(input), total_size_(total_size), options_(options) {}

  // Parses the text; false when it is refused (see `failure`).
  bool run() {
    if (!skip_byte_order_mark() || !parse_value()) return false;
    skip_space();
    if (in_.peek() >= 0) return fail(JsonTextFaultKind::TrailingText, JsonTextExpected::Nothing, in_.position());
    return true;
  }
  Json take_value() { return std::move(root_); }
  Failure failure() const {
    if (failure_) return *failure_;
    return Failure{fmt::format("invalid JSON at byte {}", in_.position()),
                   {JsonTextFaultKind::Unexpected, JsonTextExpected::Nothing, in_.position()}};
  }

 private:
  // One value, iteratively: containers are kept on a stack of open values, never by recursion.
  bool parse_value() {
    for (;;) {
      skip_space();
      const int c = in_.peek();
      if (c == '{' || c == '[') {
        in_.skip(1);
        if (open_.size() >= options_.max_depth) {
          failure_ = Failure{fmt::format("JSON nested deeper than {} levels", options_.max_depth),
                             {JsonTextFaultKind::TooDeep, JsonTextExpected::Nothing, in_.position() - 1}};
          return false;
        }
        open_.push_back(
            OpenValue{add_container(c == '{' ? Json::object() : Json::array()), c == '[' && options_.compact_arrays});
        skip_space();
        const int first = in_.peek();
        if (first == (c == '{' ? '}' : ']')) {
          in_.skip(1);
          close_innermost();
          if (!after_value()) return false;
          if (open_.empty()) return true;
          continue;
        }
        if (c == '{' && !parse_key()) return false;
        continue;
      }
      if (!parse_scalar()) return false;
      if (!after_value()) return false;
      if (open_.empty()) return true;
    }
  }

  // After a value inside a container: a comma (and for an object the next key) or the container's end, possibly
  // closing several containers in a row. True when the next value may follow or the outermost value is complete.
  bool after_value() {
    while (!open_.empty()) {
      skip_space();
      const bool object = open_.back().value->is_object();
      const int c = in_.next();
      if (c == ',') return object ? parse_key() : true;
      if (c != (object ? '}' : ']')) {
        return fail_consumed(c, object ? JsonTextExpected::CommaOrObjectEnd : JsonTextExpected::CommaOrArrayEnd);
      }
      close_innermost();
    }
    return true;
  }

  // A long array of scalars (a file's bytes, or anything a page sends) would take 16 bytes per item and a heap block
  // per text as JSON values, eight to twenty times its text. So once an array has held kCompactListMinimum scalars
  // and nothing else, its items move into a compact list (base/compact_list.h) and every further scalar is encoded
  // there as it is read, a text straight from the input; the array closes as that list's value. An array or object
  // among the items turns the list back into JSON values.
  // An array or object among the items ends the list, so the list's array is always the innermost open one.
  bool in_run() const { return run_depth_ != 0; }

  void start_run() {
    auto& items = open_.back().value->get_ref<Json::array_t&>();
    run_.clear();
    for (const Json& item : items) run_.add_value(item);
    Json::array_t().swap(items);
    run_depth_ = open_.size();
    run_reserved_ = false;
  }

  void end_run() {
    run_.take_items(*open_.back().value);
    run_depth_ = 0;
  }

  // Once a list outgrows a small buffer and the text's size is known, its buffer is reserved once at the largest
  // size the rest of the text can add (each item takes at most its own text), instead of growing by doubling.
  void reserve_run() {
    if (run_reserved_ || !total_size_ || run_.encoded_size() <= kReserveAfter) return;
    const std::size_t at = in_.position();
    run_.reserve_more(*total_size_ > at ? *total_size_ - at : 0);
    run_reserved_ = true;
  }

  void close_innermost() {
    OpenValue& closing = open_.back();
    if (in_run()) {
      *closing.value = run_.take_value();
      run_depth_ = 0;
    } else if (closing.value->is_object()) {
      // The members move into the object at once, in input order (a repeated key stays a second member).
      auto& members = closing.value->get_ref<Json::object_t&>();
      members.reserve(closing.members.size());
      for (auto& [key, value] : closing.members) {
        members.Json::object_t::Container::emplace_back(std::move(key), std::move(value));
      }
    }
    open_.pop_back();
  }

  bool parse_key() {
    skip_space();
    if (const int c = in_.next(); c != '"') return fail_consumed(c, JsonTextExpected::Key);
    key_.clear();
    if (!parse_string_body(key_)) return false;
    skip_space();
    if (const int c = in_.next(); c != ':') return fail_consumed(c, JsonTextExpected::Colon);
    return true;
  }

  bool parse_scalar() {
    const int c = in_.peek();
    switch (c) {
      case '"': {
        in_.skip(1);
        if (in_run()) {
          run_.begin_text();
          ListText text(run_.text_bytes());
          if (!parse_string_body(text)) return false;
          run_.end_text();
          reserve_run();
          return true;
        }
        std::string text;
        if (!parse_string_body(text)) return false;
        add_scalar(Json(std::move(text)));
        return true;
      }
      case 't':
        return literal("true", Json(true));
      case 'f':
        return literal("false", Json(false));
      case 'n':
        return literal("null", Json(nullptr));
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
        return fail(c < 0 ? JsonTextFaultKind::EndOfText : JsonTextFaultKind::Unexpected, JsonTextExpected::Value,
                    in_.position());
    }
  }

  bool literal(std::string_view word, Json value) {
    const std::size_t start = in_.position();
    for (const char expected : word) {
      if (in_.next() != static_cast<unsigned char>(expected)) {
        return fail(JsonTextFaultKind::Unexpected, JsonTextExpected::Value, start);
      }
    }
    add_scalar(std::move(value));
    return true;
  }

  bool parse_number() {
    if (in_run() && list_integer()) return true;
    number_.clear();
    bool is_float = false;
    if (in_.peek() == '-') number_ += static_cast<char>(in_.next());
    if (!digits(true)) {
      // A leading zero ends the number; the digit after it is what may not follow a value.
      if (number_.back() == '0') return fail_after_value();
      return fail(JsonTextFaultKind::InvalidNumber, JsonTextExpected::Nothing, in_.position());
    }
    if (in_.peek() == '.') {
      is_float = true;
      number_ += static_cast<char>(in_.next());
      if (!digits(false)) return fail(JsonTextFaultKind::InvalidNumber, JsonTextExpected::Nothing, in_.position());
    }
    if (in_.peek() == 'e' || in_.peek() == 'E') {
      is_float = true;
      number_ += static_cast<char>(in_.next());
      if (in_.peek() == '+' || in_.peek() == '-') number_ += static_cast<char>(in_.next());
      if (!digits(false)) return fail(JsonTextFaultKind::InvalidNumber, JsonTextExpected::Nothing, in_.position());
    }
    const char* first = number_.data();
    const char* last = first + number_.size();
    if (!is_float) {
      if (number_[0] == '-') {
        std::int64_t value = 0;
        if (auto [end, error] = std::from_chars(first, last, value); error == std::errc() && end == last) {
          add_scalar(Json(value));
          return true;
        }
      } else {
        std::uint64_t value = 0;
        if (auto [end, error] = std::from_chars(first, last, value); error == std::errc() && end == last) {
          add_scalar(Json(value));
          return true;
        }
      }
    }
    const double value = json_float_value(number_);
    if (!std::isfinite(value)) {
      return fail(JsonTextFaultKind::NumberOutOfRange, JsonTextExpected::Nothing, in_.position() - 1);
    }
    add_scalar(Json(value));
    return true;
  }

  // The common item of a long list, a short unsigned integer that lies wholly in the current piece, read straight
  // into the list; false (nothing consumed) for anything else, which the full number parse then reads.
  bool list_integer() {
    const std::string_view rest = in_.rest();
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits == rest.size() || digits > 19 || (rest[0] == '0' && digits > 1)) return false;
    if (rest[digits] == '.' || rest[digits] == 'e' || rest[digits] == 'E') return false;
    std::uint64_t value = 0;
    const char* first = &rest.front();
    std::from_chars(first, first + digits, value);  // 19 digits always fit
    in_.skip(digits);
    run_.add_unsigned(value);
    reserve_run();
    return true;
  }

  // Digits of a number; `integer_part` refuses a leading zero followed by more digits.
  bool digits(bool integer_part) {
    const int first = in_.peek();
    if (first < '0' || first > '9') return false;
    number_ += static_cast<char>(in_.next());
    if (integer_part && first == '0') {
      const int more = in_.peek();
      return more < '0' || more > '9';
    }
    while (in_.peek() >= '0' && in_.peek() <= '9') number_ += static_cast<char>(in_.next());
    return true;
  }

  // The rest of a string after its opening quote, decoded into `out` (a std::string or a list's text item).
  template <class Out>
  bool parse_string_body(Out& out) {
    const std::size_t start = in_.position();
    bool reserved = false;
    for (;;) {
      // A run of plain bytes of the current piece goes over at once.
      const std::string_view rest = in_.rest();
      std::size_t run = 0;
      while (run < rest.size()) {
        const auto b = static_cast<unsigned char>(rest[run]);
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
        ++run;
      }
      if (run > 0) {
        if (!reserved && total_size_ && out.size() + run > kReserveAfter) {
          // The decoded text is never longer than what is left of the body.
          out.reserve(*total_size_ > start ? *total_size_ - start : out.size() + run);
          reserved = true;
        }
        out.append(rest.substr(0, run));
        in_.skip(run);
        continue;
      }
      const int c = in_.next();
      if (c == '"') {
        // A reservation that the text did not fill is given back (untouched pages cost no memory meanwhile).
        if (reserved && out.capacity() - out.size() > out.size() / 8 + 4096) out.shrink_to_fit();
        return true;
      }
      if (c < 0) return fail(JsonTextFaultKind::EndOfText, JsonTextExpected::String, in_.position());
      if (c < 0x20) return fail(JsonTextFaultKind::ControlCharacter, JsonTextExpected::Nothing, in_.position() - 1);
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (!utf8_sequence(c, out)) return rest_of_invalid_string(start - 1);
    }
  }

  // The rest of a string that is not UTF-8 (its opening quote at byte `quote`): it is refused once it is read to its
  // end, so that a fault further in it is the one reported; the bytes after the one that broke a sequence are read
  // on as they come.
  [[gnu::noinline]] bool rest_of_invalid_string(std::size_t quote) {
    std::string ignored;
    for (;;) {
      const int c = in_.next();
      if (c == '"') return fail(JsonTextFaultKind::InvalidUtf8, JsonTextExpected::Nothing, quote);
      if (c < 0) return fail(JsonTextFaultKind::EndOfText, JsonTextExpected::String, in_.position());
      if (c < 0x20) return fail(JsonTextFaultKind::ControlCharacter, JsonTextExpected::Nothing, in_.position() - 1);
      if (c == '\\' && !escape(ignored)) return false;
      if (c >= 0x80) utf8_sequence(c, ignored);
      ignored.clear();
    }
  }

  template <class Out>
  bool escape(Out& out) {
    const int c = in_.next();
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        if (c < 0) return fail(JsonTextFaultKind::EndOfText, JsonTextExpected::Escape, in_.position());
        return fail(JsonTextFaultKind::InvalidEscape, JsonTextExpected::Nothing, in_.position() - 1);
    }
    // A fault of a \u escape lies at its last hex digit, or at its `u` when the digits are wanting.
    auto unit = hex4();
    if (!unit) return fail(JsonTextFaultKind::InvalidEscape, JsonTextExpected::Nothing, hex_start_ - 1);
    std::uint32_t code = *unit;
    if (code >= 0xDC00 && code <= 0xDFFF) {  // a low surrogate alone
      return fail(JsonTextFaultKind::LoneSurrogate, JsonTextExpected::Nothing, in_.position() - 1);
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      const std::size_t high_end = in_.position() - 1;
      if (in_.next() != '\\' || in_.next() != 'u') {
        return fail(JsonTextFaultKind::LoneSurrogate, JsonTextExpected::Nothing, high_end);
      }
      auto low = hex4();
      if (!low) return fail(JsonTextFaultKind::LoneSurrogate, JsonTextExpected::Nothing, hex_start_ - 1);
      if (*low < 0xDC00 || *low > 0xDFFF) {
        return fail(JsonTextFaultKind::LoneSurrogate, JsonTextExpected::Nothing, in_.position() - 1);
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    std::string encoded;
    core::append_utf8(code, encoded);
    out.append(encoded);
    return true;
  }

  std::optional<std::uint32_t> hex4() {
    hex_start_ = in_.position();
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = core::hex_digit_value(in_.next());
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // One multi-byte UTF-8 sequence whose lead byte `lead` was consumed: well formed (no overlong forms, no encoded
  // surrogates, nothing above U+10FFFF), else false, the byte that breaks it left unread and the door's text set to
  // name the byte just past it.
  template <class Out>
  bool utf8_sequence(int lead, Out& out) {
    int count = 0;
    int low = 0x80;
    int high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1;
    } else if (lead == 0xE0) {
      count = 2;
      low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      count = 2;
    } else if (lead == 0xED) {
      count = 2;
      high = 0x9F;
    } else if (lead == 0xF0) {
      count = 3;
      low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      count = 3;
    } else if (lead == 0xF4) {
      count = 3;
      high = 0x8F;
    } else {
      if (!call_fault_at_) call_fault_at_ = in_.position();
      return false;
    }
    out += static_cast<char>(lead);
    for (int i = 0; i < count; ++i) {
      const int c = in_.peek();
      if (c < low || c > high) {
        if (!call_fault_at_) call_fault_at_ = c < 0 ? in_.position() : in_.position() + 1;
        return false;
      }
      in_.skip(1);
      out += static_cast<char>(c);
      low = 0x80;
      high = 0xBF;
    }
    return true;
  }

  void skip_space() {
    for (;;) {
      const std::string_view rest = in_.rest();
      if (rest.empty()) return;
      std::size_t n = 0;
      while (n < rest.size() && (rest[n] == ' ' || rest[n] == '\t' || rest[n] == '\n' || rest[n] == '\r')) ++n;
      in_.skip(n);
      if (n < rest.size()) return;
    }
  }

  bool skip_byte_order_mark() {
    if (!options_.skip_byte_order_mark || in_.peek() != 0xEF) return true;
    in_.skip(1);
    if (in_.next() != 0xBB || in_.next() != 0xBF)
      return fail(JsonTextFaultKind::Unexpected, JsonTextExpected::Value, 0);
    return true;
  }

  // Adds a scalar where the parse stands: the root, the next item of the open array (or of its compact list), or
  // the member under the last key of the open object (a repeated key stays a second member). A float's text is the
  // number just read (`number_`).
  void add_scalar(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return;
    }
    if (in_run()) {
      if (value.is_number_float()) {
        run_.add_float(number_);
      } else {
        run_.add_value(value);
      }
      reserve_run();
      return;
    }
    OpenValue& parent = open_.back();
    if (parent.value->is_array()) {
      auto& items = parent.value->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      if (parent.scalars_only && items.size() == kCompactListMinimum) start_run();
      return;
    }
    add_member(std::move(value));
  }

  // Adds an array or object where the parse stands and gives its place. Only the innermost open container ever
  // grows, so the places of the open containers stay valid.
  Json* add_container(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    if (in_run()) end_run();
    OpenValue& parent = open_.back();
    if (parent.value->is_array()) {
      parent.scalars_only = false;
      auto& items = parent.value->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    return add_member(std::move(value));
  }

  Json* add_member(Json value) {
    auto& members = open_.back().members;
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }

  // Refuses the text with `kind` at byte `offset` (the first fault found stands).
  [[gnu::noinline]] bool fail(JsonTextFaultKind kind, JsonTextExpected expected, std::size_t offset) {
    if (!failure_) {
      failure_ = Failure{fmt::format("invalid JSON at byte {}", call_fault_at_.value_or(in_.position())),
                         {kind, expected, offset}};
    }
    return false;
  }
  // Refuses the byte `c` just consumed (-1: the end of the text) where `expected` should have stood.
  [[gnu::noinline]] bool fail_consumed(int c, JsonTextExpected expected) {
    if (c < 0) return fail(JsonTextFaultKind::EndOfText, expected, in_.position());
    return fail(JsonTextFaultKind::Unexpected, expected, in_.position() - 1);
  }
  // Refuses the next byte where only what may follow a complete value can stand.
  [[gnu::noinline]] bool fail_after_value() {
    if (open_.empty()) return fail(JsonTextFaultKind::TrailingText, JsonTextExpected::Nothing, in_.position());
    return fail(
        JsonTextFaultKind::Unexpected,
        open_.back().value->is_object() ? JsonTextExpected::CommaOrObjectEnd : JsonTextExpected::CommaOrArrayEnd,
        in_.position());
  }

  Input in_;
  std::optional<std::size_t> total_size_;
  const JsonTextOptions options_;
  // An open array or object; `scalars_only` for an array that has held nothing but scalars so far. An object's
  // members are collected beside it until it closes: the object's own member list holds its keys as const texts,
  // which a growing list would copy, key and value, instead of moving them (a long text sent by the page twice).
  struct OpenValue {
    Json* value;
    bool scalars_only;
    std::vector<std::pair<std::string, Json>> members = {};
  };

  Json root_;
  std::vector<OpenValue> open_;
  std::string key_;
  std::string number_;
  CompactListWriter run_;      // the items of the innermost open array once it became a compact list
  std::size_t run_depth_ = 0;  // depth of the array whose items `run_` holds; 0: none
  bool run_reserved_ = false;
  std::size_t hex_start_ = 0;  // where the last \u escape's digits began
  // The byte that the door's text names when a fault was found before the parse stops (a string not UTF-8).
  std::optional<std::size_t> call_fault_at_;
  std::optional<Failure> failure_;
};

}  // namespace

std::expected<Json, std::string> parse_call_json(std::string_view text) {
  Parser parser(Input(text), text.size(), kCallOptions);
  if (!parser.run()) return std::unexpected(parser.failure().text);
  return parser.take_value();
}

std::expected<Json, std::string> parse_call_json(const std::function<std::string_view()>& next_chunk,
                                                 std::optional<std::size_t> total_size) {
  Parser parser(Input(&next_chunk), total_size, kCallOptions);
  if (!parser.run()) return std::unexpected(parser.failure().text);
  return parser.take_value();
}

std::expected<Json, JsonTextFault> parse_json_text(std::string_view text, const JsonTextOptions& options) {
  Parser parser(Input(text), text.size(), options);
  if (!parser.run()) return std::unexpected(parser.failure().fault);
  return parser.take_value();
}

std::optional<std::string> first_repeated_key(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto& members = object.get_ref<const Json::object_t&>();
  for (auto it = members.begin(); it != members.end(); ++it) {
    for (auto earlier = members.begin(); earlier != it; ++earlier) {
      if (earlier->first == it->first) return it->first;
    }
  }
  return std::nullopt;
}

}  // namespace kestrane::base
