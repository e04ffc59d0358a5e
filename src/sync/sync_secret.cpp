/*
 * Seals and opens endpoint texts with AES-256-GCM through OpenSSL's EVP interface, and holds the
 * data key in a type that clears itself. Encryption joins nonce, ciphertext and tag into one
 * printable text; decryption takes that text apart, checks the size of each part before OpenSSL
 * reads it, and returns the result only after the tag and the UTF-8 check have passed. Failures
 * carry fixed texts, so an error reveals neither the key nor the endpoint.
 */
#include "sync/sync_secret.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/quoted_text.h"
#include "core/utf8.h"
#include "core/uuid_v4.h"
#include "sync/base64.h"

namespace kestrane::sync {
namespace {

// These seven characters also stand in the SQL of migrate_plain_sync_endpoints, which compares the
// first 7 characters of a stored endpoint; both places must change together.
constexpr std::string_view kPrefix = "enc:v1:";
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// GCM seals at most 2^39 - 256 bits under one nonce; the program stays below 2^36 bytes.
constexpr std::uint64_t kMaxSealedPlaintext = std::uint64_t{1} << 36;

struct KindText {
  std::string_view name;
  std::string_view prefix;
};

// The family's one table: each kind's name and the prefix of its display form.
constexpr KindText kKinds[] = {
    {"KeyStoreUnavailable", "key store unavailable: "},
    {"Encryption", "encryption failed: "},
    {"Decryption", "decryption failed: "},
};

// The enum value is the table index, so kKinds must keep the order of SyncSecretErrorKind.
// Decryption is 2 and picks the third entry, "decryption failed: ".
const KindText& kind_text(SyncSecretErrorKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

SyncSecretError encryption(std::string_view text) {
  return {SyncSecretErrorKind::Encryption, std::string(text)};
}
SyncSecretError decryption(std::string_view text) {
  return {SyncSecretErrorKind::Decryption, std::string(text)};
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Clears a byte buffer that held plaintext or key material before it is released.
struct ClearedBytes {
  // Copying is deleted so that the bytes exist in one buffer only, the one the destructor clears.
  std::vector<std::uint8_t> bytes;
  ClearedBytes() = default;
  explicit ClearedBytes(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  ClearedBytes(const ClearedBytes&) = delete;
  ClearedBytes& operator=(const ClearedBytes&) = delete;
  ~ClearedBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

}  // namespace

std::string SyncSecretError::display() const {
  return fmt::format("{}{}", kind_text(kind).prefix, text);
}

std::string SyncSecretError::debug() const {
  return fmt::format("{}({})", kind_text(kind).name, core::quoted_text(text));
}

SyncDataKey::SyncDataKey() = default;

SyncDataKey::SyncDataKey(std::span<const std::uint8_t, kDataKeyBytes> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

// Moving an array copies its bytes, so the source has to be cleared by hand or the key would
// remain in two places.
SyncDataKey::SyncDataKey(SyncDataKey&& other) noexcept : bytes_(other.bytes_) {
  OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
}

SyncDataKey& SyncDataKey::operator=(SyncDataKey&& other) noexcept {
  // Without this test, moving a key onto itself would wipe it.
  if (this != &other) {
    bytes_ = other.bytes_;
    OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

SyncDataKey::~SyncDataKey() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

std::expected<std::string, SyncSecretError> encrypt_sync_endpoint(std::string_view endpoint, const SyncDataKey& key) {
  // Checked before the buffer is sized, which also keeps the addition of the tag length from
  // overflowing.
  if (endpoint.size() > kMaxSealedPlaintext) return std::unexpected(encryption(kFailedToEncrypt));
  std::array<std::uint8_t, kNonceBytes> nonce{};
  // Encryption stops if no random bytes can be had: using a nonce twice under the same key breaks
  // GCM.
  if (auto filled = core::fill_os_random(nonce); !filled) return std::unexpected(encryption(kFailedToEncrypt));

  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return std::unexpected(encryption(kFailedToEncrypt));
  // 12 bytes is GCM's default IV length, so the key and the nonce go in with the cipher.
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce.data()) != 1)
    return std::unexpected(encryption(kFailedToEncrypt));

  // GCM ciphertext is as long as its plaintext, so a 100-byte endpoint needs 116 bytes here, the
  // last 16 for the tag.
  std::vector<std::uint8_t> sealed(endpoint.size() + kTagBytes);
  std::size_t written = 0;
  // EVP_EncryptUpdate takes an int length, so long texts go in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  // With pieces of 2^30 bytes every length fits an int. An empty endpoint skips the loop and
  // yields a tag alone.
  for (std::size_t offset = 0; offset < endpoint.size(); offset += kPiece) {
    const std::size_t length = std::min(kPiece, endpoint.size() - offset);
    int out = 0;
    if (EVP_EncryptUpdate(context.get(), sealed.data() + written, &out,
                          reinterpret_cast<const unsigned char*>(endpoint.data()) + offset,
                          static_cast<int>(length)) != 1)
      return std::unexpected(encryption(kFailedToEncrypt));
    written += static_cast<std::size_t>(out);
  }
  int final_out = 0;
  if (EVP_EncryptFinal_ex(context.get(), sealed.data() + written, &final_out) != 1)
    return std::unexpected(encryption(kFailedToEncrypt));
  written += static_cast<std::size_t>(final_out);
  // The tag exists only after the final call. It is written right behind the ciphertext, and the
  // length test makes sure that this is where the 16 spare bytes begin.
  if (written != endpoint.size() || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG,
                                                        static_cast<int>(kTagBytes), sealed.data() + written) != 1)
    return std::unexpected(encryption(kFailedToEncrypt));

  std::string out(kPrefix);
  // The nonce is not secret and is needed again to decrypt. Base64 has no colon, so the first one
  // after the prefix always marks the split.
  out += encode_base64(nonce);
  out += ':';
  out += encode_base64(sealed);
  return out;
}

std::expected<std::string, SyncSecretError> decrypt_sync_endpoint(std::string_view stored, const SyncDataKey& key) {
  if (!stored.starts_with(kPrefix)) return std::string(stored);
  const std::string_view rest = stored.substr(kPrefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::unexpected(decryption(kMalformedCiphertext));

  auto nonce = decode_base64(rest.substr(0, colon));
  // The init call below is given a pointer without a length and reads 12 bytes, so a shorter nonce
  // would be read past its end.
  if (!nonce || nonce->size() != kNonceBytes) return std::unexpected(decryption(kMalformedNonce));
  auto decoded = decode_base64(rest.substr(colon + 1));
  if (!decoded) return std::unexpected(decryption(kMalformedCiphertext));
  const ClearedBytes sealed(std::move(*decoded));
  // The lower bound is tested first because the subtraction would wrap for fewer than 16 bytes.
  // Exactly 16 bytes is valid and stands for an empty endpoint.
  if (sealed.bytes.size() < kTagBytes || sealed.bytes.size() - kTagBytes > kMaxSealedPlaintext)
    return std::unexpected(decryption(kFailedToDecrypt));
  const std::size_t length = sealed.bytes.size() - kTagBytes;

  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce->data()) != 1)
    return std::unexpected(decryption(kFailedToDecrypt));
  // The plaintext stays in this buffer, which is cleared on every path, until the tag has been verified.
  ClearedBytes plain{std::vector<std::uint8_t>(length)};
  std::size_t written = 0;
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  // Runs to length and not to the end of the buffer, so the tag is never fed in as ciphertext: of
  // 116 bytes, the first 100 are decrypted.
  for (std::size_t offset = 0; offset < length; offset += kPiece) {
    const std::size_t piece = std::min(kPiece, length - offset);
    int out = 0;
    if (EVP_DecryptUpdate(context.get(), plain.bytes.data() + written, &out, sealed.bytes.data() + offset,
                          static_cast<int>(piece)) != 1)
      return std::unexpected(decryption(kFailedToDecrypt));
    written += static_cast<std::size_t>(out);
  }
  // The tag is set before the final call, which compares it in constant time.
  std::array<std::uint8_t, kTagBytes> tag{};
  std::copy(sealed.bytes.end() - kTagBytes, sealed.bytes.end(), tag.begin());
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1)
    return std::unexpected(decryption(kFailedToDecrypt));
  int final_out = 0;
  // Fails when the key, nonce, ciphertext or tag does not match; the caller cannot tell which.
  // What has been decrypted so far is dropped with its buffer.
  if (EVP_DecryptFinal_ex(context.get(), plain.bytes.data() + written, &final_out) != 1)
    return std::unexpected(decryption(kFailedToDecrypt));
  if (written + static_cast<std::size_t>(final_out) != length) return std::unexpected(decryption(kFailedToDecrypt));

  const std::string_view text(reinterpret_cast<const char*>(plain.bytes.data()), length);
  if (core::first_invalid_utf8(text).has_value()) return std::unexpected(decryption(kNotUtf8));
  // The returned copy is outside the cleared buffer, so the caller has to clear it, as the sync
  // run and the target code do.
  return std::string(text);
}

}  // namespace kestrane::sync
