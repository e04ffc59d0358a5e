#pragma once

// Long arrays of a call held as compact bytes instead of one JSON value per item.
//
// A JSON value takes 16 bytes and a text inside one takes a heap block of its own, so an array of small items sent
// by a page (`[0,0,...]`, `[null,...]`, `["",...]`) grows to eight to twenty times its text once parsed. The call
// parse (base/call_json.h) therefore keeps every array of at least kCompactListMinimum scalar items (numbers, texts,
// booleans, null) in one of two compact forms, both JSON binary values:
//   - bytes: every item an integer 0..255 (a file's bytes), one byte each, without a subtype;
//   - a compact list: any other mix of scalars, with the subtype kCompactListSubtype, encoded as below.
// Both forms take at most the size of the array's own text. The readers (base/json_reader.h) take either exactly as
// the array it stands for, item by item, so a reader that wants something small refuses a long array at its first
// wrong item or at its length without ever holding it as JSON values.
//
// Encoding of a compact list: the item count as 8 bytes, least significant first, then each item as a header and,
// for floats and texts, its body. A header is a first byte (bit 7: more payload bytes follow; bits 6..4: the kind;
// bits 3..0: the payload's lowest 4 bits) and as many further bytes as the payload needs (bit 7: more follow; bits
// 6..0: the next 7 payload bits). Kinds and payloads:
//   0 unsigned integer: the value;
//   1 integer written with a minus sign: its magnitude (0 for "-0", at most 2^63);
//   2 float: the number of characters of its JSON text, followed by the characters two to a byte (high half
//     first) from the alphabet "0123456789.e+-" ("E" is written as "e");
//   3 literal: 0 null, 1 false, 2 true;
//   4 text: its length in bytes, followed by its UTF-8 bytes.
// Every item so takes at most the bytes of its own text plus the comma after it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrane::base {

using Json = nlohmann::ordered_json;

// The subtype that marks a binary value as a compact list.
inline constexpr std::uint64_t kCompactListSubtype = 0x6B6C;

// An array of at least this many scalar items is kept compact.
inline constexpr std::size_t kCompactListMinimum = 4096;

// Collects the scalar items of one array while it is parsed.
class CompactListWriter {
 public:
  CompactListWriter();

  // Each appends one item. `float_text` is the number's JSON text as it was read (a valid JSON number).
  void add_unsigned(std::uint64_t value);
  void add_negative(std::uint64_t magnitude);
  void add_float(std::string_view float_text);
  void add_literal(const Json& literal);  // null, true or false
  void add_text(std::string_view text);
  // Any scalar JSON value (a float is written in its shortest text that reads back as the same double).
  void add_value(const Json& scalar);

  // A text item decoded straight into the list, so that a long text is never held twice: begin_text, then the
  // text's bytes appended to text_bytes(), then end_text.
  void begin_text();
  std::vector<std::uint8_t>& text_bytes() { return code_; }
  void end_text();

  std::size_t count() const { return count_; }
  // The bytes used so far (the count's 8 bytes included).
  std::size_t encoded_size() const { return code_.size(); }
  // Makes room for `bytes` more without growing by doubling (untouched room costs no memory).
  void reserve_more(std::size_t bytes);

  // The list as a JSON value: bytes when every item is an integer 0..255, else a compact list. The writer is empty
  // afterwards.
  Json take_value();
  // The items as JSON values, appended to `items` (an array); the writer is empty afterwards.
  void take_items(Json& items);
  // Empties the writer, keeping nothing.
  void clear();

 private:
  void header(unsigned kind, std::uint64_t payload);

  std::vector<std::uint8_t> code_;
  std::size_t text_at_ = 0;  // where the open text item's header goes
  std::size_t count_ = 0;
  bool only_bytes_ = true;
};

// The double of a JSON number text, read in the "C" locale as the call parse reads it.
double json_float_value(std::string_view float_text);

// Whether `value` is a compact list (bytes are not).
bool is_compact_list(const Json& value);

// The number of items of an array, of bytes or of a compact list; none for any other value.
std::optional<std::size_t> sequence_length(const Json& value);

// The items of an array, of bytes or of a compact list, in order, one at a time. An array's items are handed out
// in place (mutable when `JsonT` is); the items of bytes and of a compact list are decoded one by one into a value
// of the cursor's own, valid until the next call. For any other value there are no items.
template <class JsonT>
class SequenceItems {
 public:
  explicit SequenceItems(JsonT& sequence);

  // The next item, or none after the last.
  JsonT* next();

 private:
  JsonT* array_ = nullptr;
  std::size_t index_ = 0;
  const std::uint8_t* at_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  bool bytes_ = false;
  Json item_;
};

extern template class SequenceItems<Json>;
extern template class SequenceItems<const Json>;

}  // namespace kestrane::base
