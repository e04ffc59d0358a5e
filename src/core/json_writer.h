#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kestrane::core {

// Writes a JSON value as compact text: no blank and no line break anywhere, "," between members and elements,
// ":" between a key and its value, and no trailing line break.
// - Object members appear in the object's own order: insertion order for ordered_json, ascending byte order of
//   the keys for nlohmann::json (its map compares keys as unsigned bytes).
// - Keys and strings carry the standard escapes (quotation mark, backslash, control characters); other characters
//   are written as UTF-8. A string holding invalid UTF-8 gets U+FFFD in place of each bad sequence, never an
//   exception.
// - Integers, signed and unsigned, are written in decimal; reals by `json_number_text`, so a whole real keeps ".0"
//   and stays apart from an integer, and NaN or an infinity is written as null.
std::string write_json(const nlohmann::ordered_json& value);
std::string write_json(const nlohmann::json& value);

}  // namespace kestrane::core
