#pragma once

// The data key of the sync targets and the stores that keep it.
//
// `load_or_create_sync_data_key(data_folder)` is what the sync commands call, once per command and before they take
// the database lock: it reads the key, or makes and stores one the first time, under the process-wide named lock
// "data key initialization lock". The store is chosen once per data folder, before the first key is made, and
// named by the marker file "sync-key-store" beside the database:
//   - the Secret Service on the session bus (libsecret; item attributes service "kestrane" and account
//     "sync-target-data-key", label "sync-target-data-key.kestrane", in the default collection), when one answers;
//   - else the key file "sync-target-data-key" beside the database, mode 0600, for sessions without a bus.
// Later calls use only the named store: an unreachable Secret Service is a failure, never a reason to make a key in
// the file. A store that exists but holds an unusable text (not canonical base64, not 32 bytes) is never replaced.
// Every failure is a `SyncSecretError` of the kind KeyStoreUnavailable.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/named_lock.h"
#include "sync/sync_secret.h"

namespace kestrane::sync {

inline constexpr std::string_view kKeyStoreService = "kestrane";
inline constexpr std::string_view kKeyStoreAccount = "sync-target-data-key";
inline constexpr std::string_view kKeyStoreLabel = "sync-target-data-key.kestrane";
inline constexpr std::string_view kKeyFileName = "sync-target-data-key";
inline constexpr std::string_view kKeyStoreMarkerName = "sync-key-store";
// The marker file's whole content for each store.
inline constexpr std::string_view kMarkerSecretService = "secret-service\n";
inline constexpr std::string_view kMarkerKeyFile = "key-file\n";

inline constexpr std::string_view kDataKeyLockName = "data key initialization lock";
inline constexpr std::string_view kDataKeyLockUnavailable = "data key initialization lock is unavailable";

// The answer of a read that found no entry: the only read answer that leads to a new key.
struct KeyNotFound {};

// The stored text, the answer that there is none, or any other failure with the store's description.
using KeyRead = std::expected<std::variant<std::string, KeyNotFound>, std::string>;

// What a write found: the text is stored, or an entry appeared meanwhile (another process) and was kept.
enum class KeyWrite : std::uint8_t { Written, AlreadyExists };

// One opened entry of a key store. Its texts are secrets: implementations never log them.
class KeyStoreEntry {
 public:
  virtual ~KeyStoreEntry() = default;
  virtual KeyRead read() = 0;
  virtual std::expected<KeyWrite, std::string> write(std::string_view text) = 0;
};

// A key store: opens its one entry, or fails with its description.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual std::expected<std::unique_ptr<KeyStoreEntry>, std::string> open() = 0;
};

// The key file `path`: read with O_NOFOLLOW and refused unless it is a regular file of this user without group or
// other permission bits; written through a fsynced temporary file linked to its name, never replacing a file.
std::unique_ptr<KeyStore> make_key_file_store(std::filesystem::path path);

// The Secret Service of the session bus through libsecret.
std::unique_ptr<KeyStore> make_secret_service_store();

// Whether a Secret Service answers on the session bus.
bool secret_service_answers();

// Reads the key of `store`, or makes one from the random source and writes it when the store has none.
std::expected<SyncDataKey, SyncSecretError> load_or_create_sync_data_key(KeyStore& store);

// The key of the data folder's store, chosen by (or, the first time, recorded in) its marker file.
std::expected<SyncDataKey, SyncSecretError> load_or_create_sync_data_key(const std::filesystem::path& data_folder);

namespace detail {
// The process-wide lock that makes read-or-create atomic within the process: two callers that both find no key
// cannot make two. Taken before the database lock, never inside it.
base::NamedLock<>& data_key_initialization_lock();
}  // namespace detail

}  // namespace kestrane::sync
