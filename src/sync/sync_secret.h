#pragma once

// The secrets of the sync targets: the data key and the encrypted endpoint text.
//
// A target's endpoint (the compact JSON of its configuration, with the API URL and the bearer token) is stored only
// as "enc:v1:" + base64(12-byte nonce) + ":" + base64(ciphertext and 16-byte tag), sealed with AES-256-GCM under
// the 32-byte data key without associated data. The data key itself lives only in the key store
// (sync/data_key.h) and in a `SyncDataKey` for the length of one operation; it is never logged, cached or written
// anywhere else.
//
// Use:
//   auto key = load_or_create_sync_data_key(data_folder);   // sync/data_key.h; before the database lock
//   if (!key) return key.error().display();                 // "key store unavailable: ..."
//   auto stored = encrypt_sync_endpoint(compact_json, *key);
//   auto plain = decrypt_sync_endpoint(row_text, *key);     // any text without "enc:v1:" passes unchanged
// Every failure is a `SyncSecretError`; its display form is the text a caller passes on.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kestrane::sync {

// The kinds of a failure of the data key or of the endpoint encryption, in this order.
enum class SyncSecretErrorKind : std::uint8_t {
  KeyStoreUnavailable,  // every failure of load_or_create_sync_data_key
  Encryption,           // a failure of encrypt_sync_endpoint
  Decryption,           // a failure of decrypt_sync_endpoint
};

// A failure of the data key, the encryption or the decryption, with the text it carries. The carried texts never
// hold key material or plaintext.
struct SyncSecretError {
  SyncSecretErrorKind kind;
  std::string text;

  // The kind's prefix followed by the carried text, e.g. "decryption failed: malformed nonce".
  std::string display() const;
  // The kind's name and the quoted text, e.g. `Decryption("malformed nonce")`.
  std::string debug() const;

  bool operator==(const SyncSecretError&) const = default;
};

// The carried texts of the endpoint encryption and of the key loader's own checks.
inline constexpr std::string_view kFailedToEncrypt = "failed to encrypt endpoint";
inline constexpr std::string_view kMalformedNonce = "malformed nonce";
inline constexpr std::string_view kMalformedCiphertext = "malformed ciphertext";
inline constexpr std::string_view kFailedToDecrypt = "failed to decrypt endpoint";
inline constexpr std::string_view kNotUtf8 = "decrypted endpoint was not valid UTF-8";

inline constexpr std::size_t kDataKeyBytes = 32;

// The 32-byte data key. Not copyable, so no second copy lingers; the bytes are cleared when it goes away.
class SyncDataKey {
 public:
  SyncDataKey();
  explicit SyncDataKey(std::span<const std::uint8_t, kDataKeyBytes> bytes);
  SyncDataKey(SyncDataKey&& other) noexcept;
  SyncDataKey& operator=(SyncDataKey&& other) noexcept;
  SyncDataKey(const SyncDataKey&) = delete;
  SyncDataKey& operator=(const SyncDataKey&) = delete;
  ~SyncDataKey();

  std::span<const std::uint8_t, kDataKeyBytes> bytes() const { return bytes_; }
  std::span<std::uint8_t, kDataKeyBytes> mutable_bytes() { return bytes_; }

 private:
  std::array<std::uint8_t, kDataKeyBytes> bytes_{};
};

// The "enc:v1:" form of `endpoint`, under a fresh nonce from the operating system's random source on every call.
std::expected<std::string, SyncSecretError> encrypt_sync_endpoint(std::string_view endpoint, const SyncDataKey& key);

// The endpoint text of an "enc:v1:" form, checked by its tag before any of it is released. A text that does not
// begin with exactly "enc:v1:" (case-sensitive) is answered unchanged: endpoints stored before encryption existed.
std::expected<std::string, SyncSecretError> decrypt_sync_endpoint(std::string_view stored, const SyncDataKey& key);

}  // namespace kestrane::sync
