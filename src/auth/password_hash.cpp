/*
 * Turns passwords into Argon2id text for storage and checks typed passwords against stored text in
 * either Argon2 or SHA-256 form. A check goes from check_password through verify_password, which
 * picks the scheme from the stored text's prefix, recomputes the hash and compares the bytes. No
 * state is kept between calls, since the cost, salt and variant of an Argon2 hash are read back
 * from its own text. A match on anything but Argon2id is reported as due for an upgrade, which is
 * left to the caller.
 */
#include "auth/password_hash.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

#include "auth/argon2_phc.h"
#include "core/uuid_v4.h"

namespace kestrane::auth {
namespace {

constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kOutputBytes = 32;
constexpr std::string_view kCurrentPrefix = "$argon2id$";
constexpr std::string_view kSha256Prefix = "sha256:";

argon2_type to_argon2_type(Argon2Variant variant) {
  switch (variant) {
    case Argon2Variant::Argon2d:
      return Argon2_d;
    case Argon2Variant::Argon2i:
      return Argon2_i;
    case Argon2Variant::Argon2id:
      // Leaves the switch for the return below, so a value outside the enum is also treated as
      // Argon2id.
      break;
  }
  return Argon2_id;
}

// Equal-length byte comparison that looks at every byte whatever the first difference.
bool same_bytes(const void* a, const void* b, std::size_t size) {
  return CRYPTO_memcmp(a, b, size) == 0;
}

bool verify_argon2(std::string_view stored_hash, std::string_view password) {
  auto phc = parse_argon2_phc(stored_hash);
  if (!phc) return false;

  // Sized from the stored output, so the final comparison covers two buffers of equal length.
  std::vector<std::uint8_t> computed(phc->output.size());
  argon2_context context{};
  context.out = computed.data();
  context.outlen = static_cast<std::uint32_t>(computed.size());
  // Argon2 only reads the password and salt (no clearing flag is set); its interface is not const-qualified.
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = phc->salt.data();
  context.saltlen = static_cast<std::uint32_t>(phc->salt.size());
  context.ad = phc->associated_data.empty() ? nullptr : phc->associated_data.data();
  context.adlen = static_cast<std::uint32_t>(phc->associated_data.size());
  context.t_cost = phc->passes;
  context.m_cost = phc->memory_kib;
  context.lanes = phc->lanes;
  context.threads = 1;  // the result does not depend on the thread count
  context.version = phc->version;
  context.flags = ARGON2_DEFAULT_FLAGS;
  // Has to precede argon2_ctx: pwdlen holds 32 bits, so a password of 2^32 + 5 bytes would
  // otherwise be hashed as its first 5.
  if (password.size() > ARGON2_MAX_PWD_LENGTH) return false;
  if (argon2_ctx(&context, to_argon2_type(phc->variant)) != ARGON2_OK) return false;
  return same_bytes(computed.data(), phc->output.data(), computed.size());
}

// Lowercase hex, high nibble first (0xAF gives "af"), 64 characters in all; empty when the digest
// fails.
std::string sha256_hex(std::string_view password) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(password.data(), password.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(std::size_t{size} * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace

// Carries the same m, t and p as the hashes made below, so checking it costs as much as checking a
// new one; change them together.
const std::string_view kLoginDummyPasswordHash =
    "$argon2id$v=19$m=19456,t=2,p=1$cyUoCnQR4skT2M49jT8+lgk$ktIERcr4P0VALp83nPJa3Gm4Y9NmDsJj6r3Yh56J3e4";

std::expected<std::string, PasswordHashFailure> hash_password(std::string_view password) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  if (!core::fill_os_random(salt)) return std::unexpected(PasswordHashFailure::RandomSource);
  if (password.size() > ARGON2_MAX_PWD_LENGTH) return std::unexpected(PasswordHashFailure::PasswordTooLong);
  std::array<std::uint8_t, kOutputBytes> output{};
  int rc = argon2id_hash_raw(kPasses, kMemoryKib, kLanes, password.data(), password.size(), salt.data(), salt.size(),
                             output.data(), output.size());
  if (rc != ARGON2_OK) return std::unexpected(PasswordHashFailure::Argon2);

  // Repeats kMemoryKib, kPasses and kLanes as text. Verification recomputes with the numbers
  // written here, so if they differ from the constants, new hashes never match.
  std::string text = "$argon2id$v=19$m=19456,t=2,p=1$";
  text += encode_phc_base64(salt);
  text += '$';
  text += encode_phc_base64(output);
  return text;
}

bool verify_password(std::string_view stored_hash, std::string_view password) {
  // Text starting with "$argon2" that doesn't parse is a mismatch; it never falls through to the
  // SHA-256 comparison.
  if (stored_hash.size() >= 7 && stored_hash.starts_with("$argon2")) return verify_argon2(stored_hash, password);

  std::string digest = sha256_hex(password);
  // Without this, a failed digest would leave just "sha256:" as the expected text, and a stored
  // value of exactly that would match any password.
  if (digest.empty()) return false;
  std::string expected;
  if (stored_hash.size() >= 7 && stored_hash.starts_with(kSha256Prefix)) {
    expected = std::string(kSha256Prefix) + digest;
  } else {
    expected = std::move(digest);
  }
  // Either 71 characters with the prefix or 64 without; same_bytes needs equal lengths. Uppercase
  // hex doesn't match.
  if (stored_hash.size() != expected.size()) return false;
  return same_bytes(stored_hash.data(), expected.data(), expected.size());
}

// Looks at the variant only, not the costs: raising kMemoryKib would not mark existing Argon2id
// hashes for upgrade.
bool is_current_password_hash(std::string_view stored_hash) {
  return stored_hash.size() >= kCurrentPrefix.size() && stored_hash.starts_with(kCurrentPrefix);
}

PasswordCheck check_password(std::string_view stored_hash, std::string_view password) {
  PasswordCheck check;
  check.matched = verify_password(stored_hash, password);
  // Requires a match because only then is the typed password known to be the right one to rehash.
  check.should_upgrade = check.matched && !is_current_password_hash(stored_hash);
  return check;
}

}  // namespace kestrane::auth
