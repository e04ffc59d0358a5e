#pragma once

// The characters of the workbook's texts that an XML 1.0 part cannot carry, and what the workbook does with them.
// XML 1.0 has no form at all for U+0000 to U+001F apart from tab, line feed and carriage return, nor for U+FFFE and
// U+FFFF; a part that holds one is not well-formed, and a spreadsheet program refuses the whole file. A carriage
// return can be written, but a reader turns it into a line feed.
//
// - A cell text (a shared string) has the spreadsheet format's own escape, "_xHHHH_" for the UTF-16 unit HHHH,
//   which a spreadsheet program reads back as that character: such characters are stored escaped, so the cell
//   holds exactly what was sent.
// - A sheet name is an attribute of the workbook part and of the document properties, where no such escape exists
//   (and where XML turns tab and line ends into blanks): a name with any of U+0000 to U+001F, U+FFFE or U+FFFF is
//   refused.
//
// The texts are valid UTF-8 (the command's JSON reader guarantees it; it never lets a lone surrogate through).

#include <optional>
#include <string>
#include <string_view>

namespace kestrane::exporting {

// The text of a cell as the shared strings part stores it: every character XML cannot carry, and the carriage
// return, as its "_xHHHH_" escape (upper-case digits), and the underscore that begins a run reading like such an
// escape as "_x005F_", so that "_x0041_" sent shows "_x0041_" and not "A"; also "_x0041" before a NUL, which the
// NUL's own escape would complete. None when the text needs no change.
std::optional<std::string> stored_cell_text(std::string_view text);

// The first character of `name` that a sheet name cannot hold (U+0000 to U+001F, U+FFFE, U+FFFF), or none.
std::optional<char32_t> refused_sheet_name_character(std::string_view name);

// A sheet name holding such characters as its refusal shows it: each of them replaced by U+FFFD ("Rec�rds").
std::string shown_sheet_name(std::string_view name);

// Whether the three bytes at the start of `text` are U+FFFE or U+FFFF, the two characters above U+001F that XML
// cannot carry; their code, or none.
std::optional<char32_t> noncharacter_at(std::string_view text);

}  // namespace kestrane::exporting
