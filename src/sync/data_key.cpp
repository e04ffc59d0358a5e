/*
 * Gives the sync data key, and makes and stores a random one when the store holds none. The folder
 * overload lets a marker file in the folder decide which store is used, while the other takes the
 * store from its caller; both hold the same lock while read_or_create works on the opened entry.
 * The first key stored wins, and whoever loses the race reads that one back. Base64 text and
 * decoded bytes are wiped as soon as they have been used.
 */
#include "sync/data_key.h"

#include <openssl/crypto.h>

#include <array>

#include "base/named_lock.h"
#include "core/uuid_v4.h"
#include "sync/base64.h"
#include "sync/private_file.h"

namespace kestrane::sync {
namespace {

// Every failure in these functions gets this one kind, so a caller can tell the causes apart only
// by the text.
SyncSecretError unavailable(std::string text) {
  return {SyncSecretErrorKind::KeyStoreUnavailable, std::move(text)};
}

class KeyFileEntry final : public KeyStoreEntry {
 public:
  explicit KeyFileEntry(std::filesystem::path path) : path_(std::move(path)) {}
  KeyRead read() override { return detail::read_private_file(path_); }
  std::expected<KeyWrite, std::string> write(std::string_view text) override {
    return detail::create_private_file(path_, text);
  }

 private:
  std::filesystem::path path_;
};

class KeyFileStore final : public KeyStore {
 public:
  explicit KeyFileStore(std::filesystem::path path) : path_(std::move(path)) {}
  std::expected<std::unique_ptr<KeyStoreEntry>, std::string> open() override {
    // Opening touches no file, so a missing or unreadable key file shows only when the entry is
    // read.
    return std::make_unique<KeyFileEntry>(path_);
  }

 private:
  std::filesystem::path path_;
};

// The key in a stored text; the decoded bytes are cleared on every path.
std::expected<SyncDataKey, SyncSecretError> key_of_text(std::string& text) {
  auto decoded = decode_base64(text);
  // Wipes the caller's own string, and does so before the result is checked so that the failure
  // return is covered too. The decoder's error text holds a length or an offset, not the key text.
  OPENSSL_cleanse(text.data(), text.size());
  if (!decoded) return std::unexpected(unavailable("stored data key is not valid base64: " + decoded.error()));
  // Moving hands over the same buffer, so there is no second copy of the key bytes to wipe.
  std::vector<std::uint8_t> bytes = std::move(*decoded);
  // An empty stored text is valid base64 for no bytes. It fails here as a wrong length and is not
  // taken for a missing key.
  if (bytes.size() != kDataKeyBytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    return std::unexpected(unavailable("stored data key has unexpected length"));
  }
  SyncDataKey key(std::span<const std::uint8_t, kDataKeyBytes>(bytes.data(), kDataKeyBytes));
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

// Steps after the entry is opened and the lock taken: read, and create when there is no key.
std::expected<SyncDataKey, SyncSecretError> read_or_create(KeyStoreEntry& entry) {
  // Only a successful read that finds no text leads to a new key. A read fault ends the call,
  // since a key may exist that could not be read.
  KeyRead read = entry.read();
  if (!read) return std::unexpected(unavailable(std::move(read.error())));
  if (auto* text = std::get_if<std::string>(&*read)) return key_of_text(*text);

  SyncDataKey key;
  // The random bytes go straight into the key object, which leaves no separate buffer to clear.
  if (auto filled = core::fill_os_random(key.mutable_bytes()); !filled)
    return std::unexpected(unavailable(std::move(filled.error())));
  std::string encoded = encode_base64(key.bytes());
  auto written = entry.write(encoded);
  OPENSSL_cleanse(encoded.data(), encoded.size());
  if (!written) return std::unexpected(unavailable(std::move(written.error())));
  // A new key is given out only once it is stored. One that lost the race is dropped, so both
  // processes end up with the same key.
  if (*written == KeyWrite::Written) return key;

  // Another process stored its key first: that one is the key.
  KeyRead again = entry.read();
  if (!again) return std::unexpected(unavailable(std::move(again.error())));
  if (auto* text = std::get_if<std::string>(&*again)) return key_of_text(*text);
  return std::unexpected(unavailable("the data key entry vanished while it was being created"));
}

enum class StoreChoice : std::uint8_t { SecretService, KeyFile };

// The store the folder's marker names; the first time, the store that answers now, recorded before any key is made.
std::expected<StoreChoice, SyncSecretError> choose_store(const std::filesystem::path& data_folder) {
  const std::filesystem::path marker = data_folder / kKeyStoreMarkerName;
  // The second round serves a caller that found no marker but lost the race to create it: it now
  // reads the winner's choice. If that round also finds none and cannot create it, the call fails.
  for (int attempt = 0; attempt < 2; ++attempt) {
    KeyRead read = detail::read_private_file(marker);
    if (!read) return std::unexpected(unavailable(std::move(read.error())));
    if (const auto* text = std::get_if<std::string>(&*read)) {
      // The whole content must match, so even a trailing line break is refused. An unknown marker
      // is an error and not a cause to choose again, because another store might not hold the
      // existing key.
      if (*text == kMarkerSecretService) return StoreChoice::SecretService;
      if (*text == kMarkerKeyFile) return StoreChoice::KeyFile;
      return std::unexpected(unavailable(marker.string() + " names no known key store"));
    }
    // The service is probed only while there is no marker. A folder marked for the secret service
    // therefore does not fall back to the key file when the service is down later.
    const std::string_view content = secret_service_answers() ? kMarkerSecretService : kMarkerKeyFile;
    auto written = detail::create_private_file(marker, content);
    if (!written) return std::unexpected(unavailable(std::move(written.error())));
    // AlreadyExists: another process recorded its choice first; read that one.
    if (*written == KeyWrite::Written)
      return content == kMarkerSecretService ? StoreChoice::SecretService : StoreChoice::KeyFile;
  }
  return std::unexpected(unavailable(marker.string() + " could not be read"));
}

}  // namespace

namespace detail {
base::NamedLock<>& data_key_initialization_lock() {
  // Built on the first call and shared by both overloads, so they exclude each other within the
  // process.
  static base::NamedLock<> lock(std::string(kDataKeyLockName), base::LockClass::DataKeyInitialization);
  return lock;
}
}  // namespace detail

std::unique_ptr<KeyStore> make_key_file_store(std::filesystem::path path) {
  return std::make_unique<KeyFileStore>(std::move(path));
}

std::expected<SyncDataKey, SyncSecretError> load_or_create_sync_data_key(KeyStore& store) {
  auto entry = store.open();
  if (!entry) return std::unexpected(unavailable(std::move(entry.error())));
  auto guard = detail::data_key_initialization_lock().lock_reporting(kDataKeyLockUnavailable);
  if (!guard) return std::unexpected(unavailable(std::move(guard.error())));
  // The guard lives until this returns, so reading and creating happen under one hold of the lock.
  return read_or_create(**entry);
}

std::expected<SyncDataKey, SyncSecretError> load_or_create_sync_data_key(const std::filesystem::path& data_folder) {
  // The lock is taken before the marker is read, so that two first calls in this process record one choice.
  auto guard = detail::data_key_initialization_lock().lock_reporting(kDataKeyLockUnavailable);
  if (!guard) return std::unexpected(unavailable(std::move(guard.error())));
  auto choice = choose_store(data_folder);
  if (!choice) return std::unexpected(std::move(choice.error()));
  std::unique_ptr<KeyStore> store = *choice == StoreChoice::SecretService
                                        ? make_secret_service_store()
                                        : make_key_file_store(data_folder / kKeyFileName);
  // Locals go in reverse order: the entry first, then its store, and the lock last.
  auto entry = store->open();
  if (!entry) return std::unexpected(unavailable(std::move(entry.error())));
  // Calls the shared step directly and not the other overload, which would take the lock already
  // held here.
  return read_or_create(**entry);
}

}  // namespace kestrane::sync
