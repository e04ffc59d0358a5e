#pragma once

#include <cstdint>
#include <string>

namespace kestrane::core {

// Appends the UTF-8 form of the code point `code` (at most U+10FFFF; surrogates are the caller's to refuse).
void append_utf8(std::uint32_t code, std::string& out);

}  // namespace kestrane::core
