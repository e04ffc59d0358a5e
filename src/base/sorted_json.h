#pragma once

// A JSON text rewritten with its object members sorted: the form in which the sync sends a stored payload.
//
// The text is read strictly by parse_json_text (no byte order mark, at most kMaxCallJsonDepth levels) and written
// again compact (no white space between tokens), the members of every object at every depth in ascending byte order
// of their names (a repeated name keeps its members in input order), strings with only the escapes JSON requires
// (quotation mark, reverse solidus, control characters), every other character as it is, and every number token
// exactly as it stood in the text: "12.50" stays "12.50", "1E3" stays "1E3", "-0" stays "-0". A text that is
// already sorted and compact therefore comes out byte for byte, and such a text (what the record store stores) is
// recognised in one pass and not read into a tree at all.
//
// Use:
//   auto sorted = sort_json_text(R"({"b":1.50, "a":[{"d":null,"c":"x"}]})");
//   sorted->text == R"({"a":[{"c":"x","d":null}],"b":1.50})", sorted->is_object
//   sort_json_text("{") -> JsonTextFault; describe_json_text_fault(fault) == "end of text where a string key was
//   expected at byte 1"

#include <expected>
#include <string>
#include <string_view>

#include "base/call_json.h"

namespace kestrane::base {

struct SortedJsonText {
  std::string text;
  bool is_object = false;  // the text's value is an object (and not an array, a string, a number ...)
};

// A text that is_sorted_compact_json proves already sorted and compact is returned as it is, without being read into
// a tree; any other text is read and rewritten by sort_json_text_fully. Either way the bytes are the same.
std::expected<SortedJsonText, JsonTextFault> sort_json_text(std::string_view text);

// The same as sort_json_text for a text the caller gives up: a text already sorted and compact is moved into the
// result instead of copied.
std::expected<SortedJsonText, JsonTextFault> take_sorted_json_text(std::string text);

// The full read and rewrite, without the check for a text already in its form.
std::expected<SortedJsonText, JsonTextFault> sort_json_text_fully(std::string_view text);

// Whether `text` is shown, in one pass and without building a tree, to be valid JSON by the strict read's rules that
// sort_json_text_fully would give back byte for byte: no white space, every escape one that append_json_string
// writes, the names of every object in ascending byte order of their decoded form (a repeated name right after
// itself), and every number surely within a double's range. False does not mean invalid: a text with white space,
// unsorted members, other escapes or a number near the edge of the range is left to the full rewrite.
bool is_sorted_compact_json(std::string_view text);

// An English description of a fault, with the byte where it lies, e.g. "invalid number at byte 7".
std::string describe_json_text_fault(const JsonTextFault& fault);

// Appends `text` as a JSON string with only the required escapes: \" and \\, \b \f \n \r \t, and \u00xx (lower-case
// hexadecimal) for the other control characters below 0x20; every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kestrane::base
