/*
 * Packs the scalar items of an array into one byte buffer and reads them back. CompactListWriter
 * appends each item as a header and, for floats and texts, a body, behind eight bytes kept free
 * for the count. It also tracks whether the items are still all integers up to 255. take_value
 * then chooses between plain bytes and a compact list, while take_items decodes the buffer back
 * into JSON values. SequenceItems walks a finished value through the same read_item, so the
 * writing and reading helpers must change together.
 */
#include "base/compact_list.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <locale.h>

namespace kestrane::base {
namespace {

constexpr std::size_t kCountBytes = 8;

// These values are stored in three header bits, so they must stay below 8 and keep their numbers.
enum Kind : unsigned { kUnsigned = 0, kNegative = 1, kFloat = 2, kLiteral = 3, kText = 4 };

// A character's position is its 4-bit code: '0' to '9' give 0 to 9, '.' 10, 'e' 11, '+' 12 and '-'
// 13.
constexpr std::string_view kFloatAlphabet = "0123456789.e+-";

// The character must belong to a JSON number; any other has no position to return.
unsigned float_symbol(char c) {
  if (c == 'E') c = 'e';
  return static_cast<unsigned>(kFloatAlphabet.find(c));
}

// The "C" locale for strtod_l: the program's own locale may write decimals with a comma.
locale_t c_locale() {
  // Created on the first call, which is thread-safe for a function-local static, and kept for the
  // life of the program.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

struct Header {
  unsigned kind = 0;
  std::uint64_t payload = 0;
};

// Reads one header at `at` (never past `end`).
Header read_header(const std::uint8_t*& at, const std::uint8_t* end) {
  // Read without a check, so callers must make sure that `at` is before `end`.
  const std::uint8_t first = *at++;
  Header header{static_cast<unsigned>((first >> 4) & 0x07), static_cast<std::uint64_t>(first & 0x0F)};
  bool more = (first & 0x80) != 0;
  unsigned shift = 4;
  // The shifts run 4, 11, and so on up to 60, so at most nine further bytes are read. The limit
  // keeps the shift below 64, beyond which it would be undefined.
  while (more && at < end && shift < 64) {
    const std::uint8_t b = *at++;
    header.payload |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    shift += 7;
    more = (b & 0x80) != 0;
  }
  return header;
}

// Decodes the item at `at` into `item` and moves `at` past it.
void read_item(const std::uint8_t*& at, const std::uint8_t* end, Json& item) {
  const Header header = read_header(at, end);
  switch (header.kind) {
    case kUnsigned:
      item = header.payload;
      return;
    case kNegative:
      // The magnitude is at most 2^63, so its negation is an i64 (the minimum included).
      item = static_cast<std::int64_t>(0 - header.payload);
      return;
    case kFloat: {
      const std::size_t chars = header.payload;
      std::string text;
      text.reserve(chars);
      for (std::size_t i = 0; i < chars && at < end; ++i) {
        // The high half is read without moving on; the low half moves to the next byte.
        const unsigned symbol = (i % 2 == 0) ? (*at >> 4) : (*at++ & 0x0F);
        text += symbol < kFloatAlphabet.size() ? kFloatAlphabet[symbol] : '0';
      }
      // An odd count leaves `at` on the half-used last byte, which must be skipped or the next
      // header would be read from it.
      if (chars % 2 == 1 && at < end) ++at;
      item = json_float_value(text);
      return;
    }
    case kLiteral:
      if (header.payload == 0) {
        item = nullptr;
      } else {
        item = header.payload == 2;
      }
      return;
    default: {
      // Limited to the bytes that remain, so a length larger than the rest cannot read past the
      // end.
      const std::size_t length = std::min<std::size_t>(header.payload, static_cast<std::size_t>(end - at));
      item = std::string(reinterpret_cast<const char*>(at), length);
      at += length;
      return;
    }
  }
}

// The bytes of a header with `payload`: 4 bits in the first byte, 7 in each further one.
std::size_t header_size(std::uint64_t payload) {
  // 15 fits in one byte; 300 leaves 300 >> 4 = 18 and takes two.
  std::size_t size = 1;
  for (payload >>= 4; payload != 0; payload >>= 7) ++size;
  return size;
}

// `out` must have room for header_size(payload) bytes. For an unsigned 300 (0x12C) it writes 0x8C
// and 0x12, which read_header joins as 0x0C | 0x12 << 4.
void write_header(std::uint8_t* out, unsigned kind, std::uint64_t payload) {
  auto first = static_cast<std::uint8_t>((kind << 4) | (payload & 0x0F));
  payload >>= 4;
  if (payload != 0) first |= 0x80;
  *out++ = first;
  while (payload != 0) {
    auto b = static_cast<std::uint8_t>(payload & 0x7F);
    payload >>= 7;
    if (payload != 0) b |= 0x80;
    *out++ = b;
  }
}

// Room for the largest header (a 64-bit payload) while a text's length is not known yet.
constexpr std::size_t kLargestHeader = 10;

}  // namespace

double json_float_value(std::string_view float_text) {
  // strtod_l needs a terminating null, which a view does not promise, hence the copy.
  const std::string text(float_text);
  return strtod_l(text.c_str(), nullptr, c_locale());
}

CompactListWriter::CompactListWriter() = default;

void CompactListWriter::header(unsigned kind, std::uint64_t payload) {
  // The count's place is reserved before the first item, because the number of items is known only
  // at the end.
  if (code_.empty()) code_.resize(kCountBytes);
  ++count_;
  if (payload < 0x10) {
    code_.push_back(static_cast<std::uint8_t>((kind << 4) | payload));
    return;
  }
  const std::size_t at = code_.size();
  code_.resize(at + header_size(payload));
  write_header(code_.data() + at, kind, payload);
}

void CompactListWriter::add_unsigned(std::uint64_t value) {
  if (value > 0xFF) only_bytes_ = false;
  header(kUnsigned, value);
}

void CompactListWriter::add_negative(std::uint64_t magnitude) {
  // Bytes have no sign, so even "-0" rules out the bytes form.
  only_bytes_ = false;
  header(kNegative, magnitude);
}

void CompactListWriter::add_float(std::string_view float_text) {
  only_bytes_ = false;
  // The header holds the number of characters, not bytes, so the reader can tell an unused last
  // half from a '0'. "1.5" becomes 0x23, 0x1A, 0x50.
  header(kFloat, float_text.size());
  for (std::size_t i = 0; i < float_text.size(); i += 2) {
    const unsigned high = float_symbol(float_text[i]);
    const unsigned low = i + 1 < float_text.size() ? float_symbol(float_text[i + 1]) : 0;
    code_.push_back(static_cast<std::uint8_t>((high << 4) | low));
  }
}

void CompactListWriter::add_literal(const Json& literal) {
  only_bytes_ = false;
  // get<bool> throws for anything but a boolean, so add_value must not be given an array or an
  // object.
  header(kLiteral, literal.is_null() ? 0 : (literal.get<bool>() ? 2 : 1));
}

void CompactListWriter::add_text(std::string_view text) {
  only_bytes_ = false;
  header(kText, text.size());
  code_.insert(code_.end(), text.begin(), text.end());
}

void CompactListWriter::add_value(const Json& scalar) {
  switch (scalar.type()) {
    case Json::value_t::number_unsigned:
      return add_unsigned(scalar.get<std::uint64_t>());
    case Json::value_t::number_integer: {
      const auto value = scalar.get<std::int64_t>();
      // A signed 0 takes the other branch with magnitude 0 and so reads back as a signed integer.
      if (value > 0) return add_unsigned(static_cast<std::uint64_t>(value));
      // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude 2^63
      // has no signed form.
      return add_negative(0 - static_cast<std::uint64_t>(value));
    }
    case Json::value_t::number_float: {
      char text[32];
      // The text for 1.0 is "1"; the float kind, not the text, makes it a double again when read.
      const auto written = std::to_chars(text, text + sizeof text, scalar.get<double>());
      return add_float(std::string_view(text, static_cast<std::size_t>(written.ptr - text)));
    }
    case Json::value_t::string:
      return add_text(scalar.get_ref<const std::string&>());
    default:
      return add_literal(scalar);
  }
}

void CompactListWriter::begin_text() {
  only_bytes_ = false;
  if (code_.empty()) code_.resize(kCountBytes);
  text_at_ = code_.size();
  // Everything appended after this gap counts as the text, so no other item may be added before
  // end_text.
  code_.resize(text_at_ + kLargestHeader);
}

void CompactListWriter::end_text() {
  const std::size_t length = code_.size() - text_at_ - kLargestHeader;
  const std::size_t size = header_size(length);
  // At most ten bytes long, so it stays inside the gap and cannot overwrite the text. With
  // text_at_ 8 and 20 text bytes, the header takes 2 bytes, the text moves from 18 to 10 and the
  // size drops from 38 to 30.
  write_header(code_.data() + text_at_, kText, length);
  // The text moves up to the header's real end, in place.
  std::memmove(code_.data() + text_at_ + size, code_.data() + text_at_ + kLargestHeader, length);
  code_.resize(text_at_ + size + length);
  ++count_;
}

void CompactListWriter::reserve_more(std::size_t bytes) {
  code_.reserve(code_.size() + bytes);
}

Json CompactListWriter::take_value() {
  // An unused writer thus gives an empty bytes value.
  if (code_.empty()) code_.resize(kCountBytes);
  Json value;
  if (only_bytes_) {
    // Each byte value took one or two bytes of code, so the values are written over the code from its start,
    // never ahead of what is still to be read.
    const std::uint8_t* at = code_.data() + kCountBytes;
    const std::uint8_t* end = code_.data() + code_.size();
    // For 5 and 200 the code is 0x05, 0x88, 0x0C after the count, and bytes 5 and 200 land at
    // positions 0 and 1.
    std::size_t written = 0;
    while (at < end) code_[written++] = static_cast<std::uint8_t>(read_header(at, end).payload);
    code_.resize(written);
    value = Json::binary(std::move(code_));
  } else {
    std::size_t count = count_;
    for (std::size_t i = 0; i < kCountBytes; ++i, count >>= 8) code_[i] = static_cast<std::uint8_t>(count & 0xFF);
    value = Json::binary(std::move(code_), kCompactListSubtype);
  }
  // A moved-from vector has no specified content. It must be empty for the next item to reserve
  // the count's place again.
  code_ = {};
  count_ = 0;
  only_bytes_ = true;
  return value;
}

void CompactListWriter::take_items(Json& items) {
  if (code_.empty()) return;
  auto& list = items.get_ref<Json::array_t&>();
  list.reserve(list.size() + count_);
  const std::uint8_t* at = code_.data() + kCountBytes;
  const std::uint8_t* end = code_.data() + code_.size();
  // Runs to the end of the buffer, not by the stored count, which only take_value fills in.
  while (at < end) {
    Json item;
    read_item(at, end, item);
    list.push_back(std::move(item));
  }
  clear();
}

void CompactListWriter::clear() {
  // A small buffer is kept for the next array; a large one is given back.
  if (code_.capacity() > 4096) {
    code_ = {};
  } else {
    code_.clear();
  }
  count_ = 0;
  // If this stayed false, a following array of small integers would become a compact list instead
  // of bytes.
  only_bytes_ = true;
}

bool is_compact_list(const Json& value) {
  // The size check ensures that the count's eight bytes can be read.
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kCompactListSubtype &&
         value.get_binary().size() >= kCountBytes;
}

std::optional<std::size_t> sequence_length(const Json& value) {
  if (value.is_array()) return value.size();
  if (!value.is_binary()) return std::nullopt;
  const auto& binary = value.get_binary();
  if (!binary.has_subtype()) return binary.size();
  if (!is_compact_list(value)) return std::nullopt;
  std::size_t count = 0;
  // Goes from the last count byte to the first: 0x2C, 0x01 and six zeros give 300.
  for (std::size_t i = kCountBytes; i-- > 0;) count = (count << 8) | binary[i];
  return count;
}

// Keeps pointers into `sequence`, which must outlive the cursor and stay unchanged while it is
// read.
template <class JsonT>
SequenceItems<JsonT>::SequenceItems(JsonT& sequence) {
  if (sequence.is_array()) {
    array_ = &sequence;
    return;
  }
  if (!sequence.is_binary()) return;
  const auto& binary = sequence.get_binary();
  if (!binary.has_subtype()) {
    bytes_ = true;
    at_ = binary.data();
    end_ = at_ + binary.size();
  } else if (is_compact_list(sequence)) {
    at_ = binary.data() + kCountBytes;
    end_ = binary.data() + binary.size();
  }
}

template <class JsonT>
JsonT* SequenceItems<JsonT>::next() {
  if (array_ != nullptr) {
    if (index_ >= array_->size()) return nullptr;
    return &(*array_)[index_++];
  }
  // at_ is still null when the value was none of the accepted forms, so such a value ends at once.
  if (at_ == nullptr || at_ >= end_) return nullptr;
  if (bytes_) {
    item_ = static_cast<std::uint64_t>(*at_++);
  } else {
    read_item(at_, end_, item_);
  }
  // Points to the cursor's own copy, so changing it does not change the packed sequence.
  return &item_;
}

// The member definitions are visible only here, so these two are the types callers can link
// against.
template class SequenceItems<Json>;
template class SequenceItems<const Json>;

}  // namespace kestrane::base
