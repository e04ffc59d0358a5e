/*
 * Stores and reads the HTTPS target of each sync kind in sync_targets, with its configuration
 * encrypted. A save adds a new row and disables the older ones of its kind, so the newest row is
 * the current setting and a later save may take over its token. SyncService is the entry point: it
 * gets the data key, parses the kind, takes the database lock, encrypts endpoints still stored as
 * plain text and then calls the read or write function. Callers learn whether a token is stored,
 * never the token itself.
 */
#include "sync/sync_targets.h"

#include <openssl/crypto.h>

#include <utility>
#include <vector>

#include "base/expected_macros.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"
#include "db/record_store/sync_outbox.h"
#include "sync/data_key.h"
#include "sync/whatwg_url.h"

namespace kestrane::sync {
namespace {

using enum SyncErrorKind;

// Unlike the query of the sync run, this one does not filter on enabled, so a target that was
// switched off can still be shown and its token kept.
constexpr std::string_view kNewestOfKind =
    "SELECT id, name, endpoint, enabled FROM sync_targets WHERE adapter_type = ?1 "
    "ORDER BY created_at_utc DESC, rowid DESC LIMIT 1";

// A text that may hold a token, cleared before its memory goes back.
struct SecretText {
  std::string text;
  SecretText() = default;
  explicit SecretText(std::string value) : text(std::move(value)) {}
  // Lets a vector of rows with such texts grow although copying is deleted; the source is left
  // empty.
  SecretText(SecretText&& other) noexcept : text(std::move(other.text)) { other.text.clear(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText& operator=(SecretText&&) = delete;
  ~SecretText() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

struct StoredRow {
  std::string id;
  std::string endpoint;
  bool enabled = false;
};

// An empty optional means that the kind was never saved, which callers must keep apart from a
// database error.
std::expected<std::optional<StoredRow>, db::Error> newest_row(db::Connection& connection, SyncTargetKind kind) {
  ASSIGN_OR_RETURN(auto select, connection.prepare_cached(kNewestOfKind));
  RETURN_IF_ERROR(select.bind(1, sync_target_kind_name(kind)));
  ASSIGN_OR_RETURN(const bool has_row, select.step());
  if (!has_row) return std::nullopt;
  StoredRow row;
  ASSIGN_OR_RETURN(row.id, select.column_text(0));
  // The name (column 1) is written by every save and read by none.
  ASSIGN_OR_RETURN(row.endpoint, select.column_text(2));
  ASSIGN_OR_RETURN(const std::int64_t enabled, select.column_int64(3));
  row.enabled = enabled != 0;
  return row;
}

// The stored configuration, or none when it is unreadable. An endpoint that does not decrypt under this key reads
// as unreadable: the kind can be set up again, and the row is left as it is.
std::optional<HttpsSyncConfig> stored_config(std::string_view endpoint, const SyncDataKey& key) {
  auto plain = decrypt_sync_endpoint(endpoint, key);
  if (!plain) return std::nullopt;
  // Takes over the decrypted text so that it is cleared on return, after the configuration has
  // been read from it.
  const SecretText text(std::move(*plain));
  return read_https_sync_config(text.text);
}

bool blank(std::string_view text) {
  return core::trim_white_space(text).empty();
}

// The stored token a save may keep: that of a readable configuration whose URL has the new URL's origin, when it
// is not blank.
std::string keepable_token(const std::optional<StoredRow>& row, std::string_view new_url, const SyncDataKey& key) {
  // An empty result means there is nothing to keep, whichever step failed. Both URLs must parse
  // and share an origin, so a token is never carried over to another server: a new path keeps it,
  // a new host or port drops it.
  if (!row) return {};
  std::optional<HttpsSyncConfig> config = stored_config(row->endpoint, key);
  if (!config) return {};
  const SecretText token(std::move(config->bearer_token));
  const std::optional<WhatwgUrl> stored_url = parse_whatwg_url(config->api_url);
  const std::optional<WhatwgUrl> next_url = parse_whatwg_url(new_url);
  if (!stored_url || !next_url || !same_origin(*stored_url, *next_url) || blank(token.text)) return {};
  return token.text;
}

std::expected<void, db::Error> store_row(db::Connection& connection, SyncTargetKind kind, std::string_view id,
                                         std::string_view endpoint, bool enabled) {
  // Disabling, inserting and queueing form one transaction. An error on the way returns before the
  // commit, so the kind is not left without its old target because the new one failed.
  ASSIGN_OR_RETURN(auto transaction, connection.begin(db::TransactionMode::Immediate));
  {
    // Runs for a disabled save too, so a kind has at most one enabled row afterwards, and none if
    // the new row is disabled.
    ASSIGN_OR_RETURN(auto disable,
                     connection.prepare_cached("UPDATE sync_targets SET enabled = 0 WHERE adapter_type = ?1"));
    RETURN_IF_ERROR(disable.bind(1, sync_target_kind_name(kind)));
    RETURN_IF_ERROR(disable.run());
  }
  {
    // The time has milliseconds, so two quick saves can share it; the queries for the newest row
    // then fall back on rowid.
    ASSIGN_OR_RETURN(auto insert,
                     connection.prepare_cached(
                         "INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) VALUES "
                         "(?1, ?2, ?3, ?4, ?5, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"));
    RETURN_IF_ERROR(insert.bind(1, id));
    RETURN_IF_ERROR(insert.bind(2, sync_target_row_name(kind)));
    RETURN_IF_ERROR(insert.bind(3, sync_target_kind_name(kind)));
    RETURN_IF_ERROR(insert.bind(4, endpoint));
    RETURN_IF_ERROR(insert.bind(5, enabled ? 1 : 0));
    RETURN_IF_ERROR(insert.run());
  }
  // Queued inside the same transaction, so an enabled target and its events are committed
  // together. A disabled target queues nothing.
  if (enabled) RETURN_IF_ERROR(record_store::enqueue_events_for_target_kind(connection, sync_target_kind_name(kind)));
  return transaction.commit();
}

}  // namespace

std::expected<std::size_t, SyncError> migrate_plain_sync_endpoints(db::Connection& connection, const SyncDataKey& key) {
  struct Plain {
    std::string id;
    SecretText endpoint;
  };
  // All rows are read before the first update, because changing a table while a SELECT still steps
  // through it can make SQLite return changed rows again or not.
  std::vector<Plain> rows;
  {
    // substr, not NOT LIKE: LIKE ignores case, and a text beginning "ENC:V1:" is not encrypted.
    ASSIGN_OR_RETURN(
        auto select,
        connection.prepare_cached("SELECT id, endpoint FROM sync_targets WHERE substr(endpoint, 1, 7) <> 'enc:v1:'"));
    while (true) {
      ASSIGN_OR_RETURN(const bool has_row, select.step());
      if (!has_row) break;
      Plain row;
      ASSIGN_OR_RETURN(row.id, select.column_text(0));
      ASSIGN_OR_RETURN(row.endpoint.text, select.column_text(1));
      rows.push_back(std::move(row));
    }
  }
  std::size_t converted = 0;
  // Each row is updated on its own. If one fails, the error is returned, and rows that are still
  // plain are found again by the next call.
  for (const Plain& row : rows) {
    ASSIGN_OR_RETURN(std::string plain, decrypt_sync_endpoint(row.endpoint.text, key));
    const SecretText plaintext(std::move(plain));
    ASSIGN_OR_RETURN(const std::string sealed, encrypt_sync_endpoint(plaintext.text, key));
    // Comparing the old endpoint updates the row only if its text is still the one that was read;
    // otherwise changes() is 0 and the row is not counted. With three plain rows and two encrypted
    // ones the result is 3, and 0 on the next call.
    ASSIGN_OR_RETURN(auto update, connection.prepare_cached(
                                      "UPDATE sync_targets SET endpoint = ?1 WHERE id = ?2 AND endpoint = ?3"));
    RETURN_IF_ERROR(update.bind(1, sealed));
    RETURN_IF_ERROR(update.bind(2, row.id));
    RETURN_IF_ERROR(update.bind(3, row.endpoint.text));
    RETURN_IF_ERROR(update.run());
    converted += static_cast<std::size_t>(connection.changes());
  }
  return converted;
}

std::expected<std::optional<SyncTarget>, SyncError> read_sync_target(db::Connection& connection, SyncTargetKind kind,
                                                                     const SyncDataKey& key) {
  ASSIGN_OR_RETURN(const std::optional<StoredRow> row, newest_row(connection, kind));
  if (!row) return std::nullopt;
  // These values are the full answer for a configuration that cannot be read: no URL, no token,
  // migration needed. The lines below replace them once it has been read.
  SyncTarget target{row->id, std::string(sync_target_kind_name(kind)), {}, false, row->enabled, true};
  std::optional<HttpsSyncConfig> config = stored_config(row->endpoint, key);
  if (!config) return target;
  const SecretText token(std::move(config->bearer_token));
  // A URL that fails validation is not passed on; it only sets the migration flag, as a different
  // configuration version does.
  const bool url_passes = validate_https_api_url(config->api_url).has_value();
  if (url_passes) target.api_url = config->api_url;
  target.has_bearer_token = !blank(token.text);
  target.requires_https_migration = config->version != kHttpsSyncConfigVersion || !url_passes;
  return target;
}

// Every check and the encryption come before store_row, so a rejected save leaves the stored rows
// as they were.
std::expected<SavedSyncTarget, SyncError> write_sync_target(db::Connection& connection, SyncTargetKind kind,
                                                            const SyncTargetInput& input, std::string_view new_id,
                                                            const SyncDataKey& key) {
  const std::string url(core::trim_white_space(input.api_url));
  ASSIGN_OR_RETURN(const std::optional<StoredRow> row, newest_row(connection, kind));

  SecretText token;
  // Clearing wins over a token given in the same input. A missing or blank token means "keep the
  // stored one", so a user can change the URL without typing the token again.
  if (input.clear_bearer_token) {
    // The empty token, whatever else was given.
  } else if (input.bearer_token && !blank(*input.bearer_token)) {
    token.text = *input.bearer_token;  // exactly as entered
  } else {
    token.text = keepable_token(row, url, key);
  }

  // Tested after the stored token had its chance, and before the URL: if both are wrong, the
  // missing token is reported. A disabled target may be saved without one.
  if (input.enabled && token.text.empty()) return std::unexpected(TokenRequired);
  RETURN_IF_ERROR(validate_https_api_url(url));
  const SecretText config(write_https_sync_config({kHttpsSyncConfigVersion, url, token.text}));
  // Reads the built text back with the parser the sync run uses, so a token or URL it would refuse
  // is caught at the save and not at the next run.
  if (!token.text.empty()) RETURN_IF_ERROR(parse_https_sync_config(config.text));
  ASSIGN_OR_RETURN(const std::string endpoint, encrypt_sync_endpoint(config.text, key));

  RETURN_IF_ERROR(store_row(connection, kind, new_id, endpoint, input.enabled));
  return SavedSyncTarget{std::string(new_id), std::string(sync_target_kind_name(kind)), url, !token.text.empty(),
                         input.enabled};
}

SyncService::SyncService(std::filesystem::path data_folder, base::NamedLock<db::Connection>& database)
    : data_folder_(std::move(data_folder)), database_(database) {}

std::expected<std::optional<SyncTarget>, SyncError> SyncService::load_sync_target(std::string_view target_kind) {
  // The key is loaded before the kind is parsed, so a key failure is reported even when the kind
  // is unknown too.
  ASSIGN_OR_RETURN(const SyncDataKey key, load_or_create_sync_data_key(data_folder_));
  ASSIGN_OR_RETURN(const SyncTargetKind kind, parse_sync_target_kind(target_kind));
  ASSIGN_OR_RETURN(auto connection, database_.take());
  RETURN_IF_ERROR(migrate_plain_sync_endpoints(*connection, key));
  return read_sync_target(*connection, kind, key);
}

std::expected<SavedSyncTarget, SyncError> SyncService::save_sync_target(const SyncTargetInput& input) {
  ASSIGN_OR_RETURN(const SyncDataKey key, load_or_create_sync_data_key(data_folder_));
  ASSIGN_OR_RETURN(const SyncTargetKind kind, parse_sync_target_kind(input.target_kind));
  // The id is made before the lock is taken, so a failure of the random source touches no row.
  // Every save gets a new id, even when only the enabled flag changes.
  auto id = core::new_uuid_v4();
  if (!id) return std::unexpected(SyncError(std::move(id.error())));
  ASSIGN_OR_RETURN(auto connection, database_.take());
  RETURN_IF_ERROR(migrate_plain_sync_endpoints(*connection, key));
  return write_sync_target(*connection, kind, input, *id, key);
}

}  // namespace kestrane::sync
