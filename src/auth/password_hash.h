#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrane::auth {

// Stored password hashes. Every hash this product writes is an Argon2id PHC string with fixed parameters
// (version 19, m=19456 KiB, t=2, p=1, 16-byte salt, 32-byte output):
//   "$argon2id$v=19$m=19456,t=2,p=1$" + 22 salt characters + "$" + 43 output characters, 97 characters in all.
// Earlier releases stored unsalted SHA-256 digests, bare or prefixed "sha256:"; those still verify and are
// replaced by an Argon2id hash at the next successful login.
//
// Nothing here trims or checks passwords: the callers do. Nothing here keeps state; every function may run
// concurrently with any other.

// Why no hash was made; the account family answers each as its PasswordHashFailed.
enum class PasswordHashFailure : std::uint8_t {
  RandomSource,     // the system's random source gave no salt
  PasswordTooLong,  // longer than Argon2 takes
  Argon2,           // Argon2 itself failed
};

// The built-in Argon2id PHC string that a login verifies when the typed name has no usable account, so that such
// a failure costs one Argon2id verification like a failure for a real account. No password of use matches it.
extern const std::string_view kLoginDummyPasswordHash;

// Hashes `password` (its UTF-8 bytes) with Argon2id under a fresh 16-byte salt from the system's random source.
// Returns the 97-character PHC text, or why none was made.
std::expected<std::string, PasswordHashFailure> hash_password(std::string_view password);

// Whether `password` matches `stored_hash`:
// - a text beginning "$argon2" is parsed as a PHC string of argon2d, argon2i or argon2id (version 16 or 19, 19
//   when absent; m, t and p; optional keyid and data; a salt; an output of 10 to 64 bytes) and Argon2 is recomputed
//   with exactly those settings;
// - a text beginning "sha256:" must equal "sha256:" followed by the lower-case hexadecimal SHA-256 digest;
// - any other text must equal the lower-case hexadecimal digest itself.
// Never fails: a malformed or unusable stored text is simply no match. Comparisons examine every byte.
bool verify_password(std::string_view stored_hash, std::string_view password);

// Whether `stored_hash` is an Argon2id hash ("$argon2id$" prefix), whatever its parameters. Any other stored
// hash (a legacy digest, an argon2i or argon2d string) is replaced after the next successful login.
bool is_current_password_hash(std::string_view stored_hash);

// The verification together with the upgrade decision a login makes from it.
struct PasswordCheck {
  bool matched = false;
  // True only when the password matched and the stored hash is not current: the caller should store a fresh
  // `hash_password` result, conditionally on the stored hash being unchanged.
  bool should_upgrade = false;
};

PasswordCheck check_password(std::string_view stored_hash, std::string_view password);

}  // namespace kestrane::auth
