#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::auth {

// The three members of the Argon2 family a stored PHC string may name.
enum class Argon2Variant : std::uint8_t { Argon2d, Argon2i, Argon2id };

// Everything a stored Argon2 PHC string says about how its output was computed.
struct Argon2PhcHash {
  Argon2Variant variant = Argon2Variant::Argon2id;
  std::uint32_t version = 0x13;  // 0x10 or 0x13
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  std::vector<std::uint8_t> key_id;           // identifies a secret key; no secret is ever used here
  std::vector<std::uint8_t> associated_data;  // the "data" parameter, hashed as associated data
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> output;  // 10 to 64 bytes
};

// Parses "$<argon2d|argon2i|argon2id>[$v=<16|19>]$m=<u32>,t=<u32>,p=<u32>[,keyid=<b64>][,data=<b64>]$<salt>$<out>"
// with the parameters in any order, each at most once. Base64 fields use the standard alphabet without padding and
// must be canonical. The version is 19 when absent. Returns nothing for any text that is not such a string; whether
// Argon2 accepts the parameters (minimum memory, salt length, ...) is left to the computation.
std::optional<Argon2PhcHash> parse_argon2_phc(std::string_view text);

// Writes `bytes` in the PHC Base64 alphabet without padding.
std::string encode_phc_base64(std::span<const std::uint8_t> bytes);

// Reads unpadded, canonical PHC Base64; nothing for any other text.
std::optional<std::vector<std::uint8_t>> decode_phc_base64(std::string_view text);

}  // namespace kestrane::auth
