#pragma once

// Base64 in the standard alphabet (A-Z, a-z, 0-9, "+", "/"), padded with "=" to a multiple of four characters.
// The decoder takes only the canonical form: nothing outside the alphabet (no white space, line breaks or URL-safe
// characters), exactly the padding the length needs, and zero bits in the unused low bits of the last character.
// Its fault descriptions are plain English texts for the error that carries them.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::sync {

std::string encode_base64(std::span<const std::uint8_t> bytes);

// The bytes of a canonical base64 text, or a description of its first fault.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace kestrane::sync
