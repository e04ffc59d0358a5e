#pragma once

// The sync targets: where the queued events of each target kind ("mysql", "mssql") are uploaded. The table
// `sync_targets` is owned here: every save inserts a new row and disables the older rows of its kind (rows are never
// deleted), and the target of a kind is its newest row, by `created_at_utc` and then rowid. The endpoint column
// holds the compact JSON of the `HttpsSyncConfig` (sync/https_sync_config.h) in the "enc:v1:" form only
// (sync/sync_secret.h); the bearer token is never answered, only whether there is one.
//
// The operations take the data key first and then the database lock "SQLite connection", never in the other order.
// A stored endpoint that cannot be decrypted (its key lost or replaced) reads as a configuration that needs setting
// up again: it loads with no URL and no token, a save keeps none of it, and the row stays, so it decrypts again if
// its key comes back. Endpoints still in the older plain form are encrypted in place before every load and save.
//
// Use:
//   SyncService sync(database_path.parent_path(), database_lock);
//   auto target = sync.load_sync_target("mssql");          // none: the kind has no row
//   auto saved = sync.save_sync_target({.target_kind = "mssql", .api_url = " https://api.example.com/sync ",
//                                       .enabled = true, .bearer_token = "token", .clear_bearer_token = false});

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/named_lock.h"
#include "db/connection.h"
#include "sync/https_sync_config.h"
#include "sync/sync_errors.h"
#include "sync/sync_secret.h"

namespace kestrane::sync {

// A kind's target as the settings tab sees it.
struct SyncTarget {
  std::string id;           // the newest row's id
  std::string target_kind;  // the kind asked for
  // The stored URL when the configuration is readable and the URL passes the URL rules; otherwise "".
  std::string api_url;
  bool has_bearer_token = false;  // the configuration is readable and its token is not blank
  bool enabled = false;           // the row's `enabled`
  // Not a usable configuration: unreadable (or undecryptable), a version other than 1, or a URL failing the rules.
  bool requires_https_migration = false;

  bool operator==(const SyncTarget&) const = default;
};

// What a save stored.
struct SavedSyncTarget {
  std::string id;
  std::string target_kind;
  std::string api_url;            // the trimmed URL as saved
  bool has_bearer_token = false;  // the saved token is not empty
  bool enabled = false;

  bool operator==(const SavedSyncTarget&) const = default;
};

// What the operator asks a save to store.
struct SyncTargetInput {
  std::string target_kind;
  std::string api_url;  // as typed; the save trims it
  bool enabled = false;
  std::optional<std::string> bearer_token;  // a new token; none or a blank text keeps the stored one
  bool clear_bearer_token = false;          // stores the empty token, whatever else was given
};

// Encrypts in place, under `key`, every endpoint of every kind that does not begin with exactly "enc:v1:" (in
// whatever case it is written): each is passed through the decryption (which answers such a text unchanged) and
// encrypted, and written only where the row still holds the text read. Answers how many rows were converted; the
// first failure ends it, and the rows converted before stay converted. The caller holds the database lock; every
// row is its own write.
std::expected<std::size_t, SyncError> migrate_plain_sync_endpoints(db::Connection& connection, const SyncDataKey& key);

// The target of `kind` on a locked connection, or none when the kind has no row.
std::expected<std::optional<SyncTarget>, SyncError> read_sync_target(db::Connection& connection, SyncTargetKind kind,
                                                                     const SyncDataKey& key);

// Stores `input` (whose kind is `kind`) as the new target of the kind with the id `new_id`, on a locked connection:
// the stored token is kept by the origin rule, the checks run in the order M7, the URL, the token, and one
// transaction disables the kind's rows, inserts the new one and, for an enabled target, copies to the kind the
// outbox events that only other kinds hold. Nothing is written when it fails.
std::expected<SavedSyncTarget, SyncError> write_sync_target(db::Connection& connection, SyncTargetKind kind,
                                                            const SyncTargetInput& input, std::string_view new_id,
                                                            const SyncDataKey& key);

// The sync's owner of its targets: the data folder (beside the database, where the key store's marker and key file
// live) and the database it writes.
class SyncService {
 public:
  SyncService(std::filesystem::path data_folder, base::NamedLock<db::Connection>& database);

  const std::filesystem::path& data_folder() const { return data_folder_; }

  // The key first, then the kind, then under the database lock the plain endpoints' conversion and the read.
  std::expected<std::optional<SyncTarget>, SyncError> load_sync_target(std::string_view target_kind);

  // The key first, then the kind and a new id; the database lock is held from the conversion and the read of the
  // stored endpoint to the commit, so two saves of one kind happen one after the other.
  std::expected<SavedSyncTarget, SyncError> save_sync_target(const SyncTargetInput& input);

 private:
  std::filesystem::path data_folder_;
  base::NamedLock<db::Connection>& database_;
};

}  // namespace kestrane::sync
