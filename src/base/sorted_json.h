#pragma once

// A JSON text rewritten with its object members sorted: the form in which the sync sends a stored payload.
//
// The text is read strictly by parse_json_text (no byte order mark, at most kMaxCallJsonDepth levels) and written
// again compact (no white space between tokens), the members of every object at every depth in ascending byte order
// of their names (a repeated name keeps its members in input order), strings with only the escapes JSON requires
// (quotation mark, reverse solidus, control characters), every other character as it is, and every number token
// exactly as it stood in the text: "12.50" stays "12.50", "1E3" stays "1E3", "-0" stays "-0". A text that is
// already sorted and compact therefore comes out byte for byte.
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

std::expected<SortedJsonText, JsonTextFault> sort_json_text(std::string_view text);

// An English description of a fault, with the byte where it lies, e.g. "invalid number at byte 7".
std::string describe_json_text_fault(const JsonTextFault& fault);

// Appends `text` as a JSON string with only the required escapes: \" and \\, \b \f \n \r \t, and \u00xx (lower-case
// hexadecimal) for the other control characters below 0x20; every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kestrane::base
