#pragma once

// The configuration of a sync target's endpoint and its checks.
//
// `HttpsSyncConfig` is the plaintext of a stored endpoint: {version, api_url, bearer_token}. It is written as one
// compact JSON object with the members "version", "api_url" and "bearer_token" in this order, and read strictly:
// a JSON object with exactly these three members in any order and any JSON white space, "version" an integer from 0
// to 255 and the other two texts; a missing, repeated or unknown member makes the text unreadable.
//
// Use:
//   auto config = parse_https_sync_config(plaintext);   // the checks in order, the first failing one answers
//   if (!config) return sync_error_text(SyncFailure{config.error()});
//   validate_https_api_url(" https://api.example.com/sync ");  // the URL rules alone

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sync/sync_errors.h"

namespace kestrane::sync {

struct HttpsSyncConfig {
  std::uint8_t version = 1;
  std::string api_url;
  std::string bearer_token;

  bool operator==(const HttpsSyncConfig&) const = default;
};

// The only configuration version the sync accepts.
inline constexpr std::uint8_t kHttpsSyncConfigVersion = 1;

// The configuration of `text`, or none when it is unreadable (the strict reading above).
std::optional<HttpsSyncConfig> read_https_sync_config(std::string_view text);

// The compact JSON of `config`: {"version":1,"api_url":"...","bearer_token":"..."}.
std::string write_https_sync_config(const HttpsSyncConfig& config);

// Whether `token` keeps the token rule: not blank, no white space (as Unicode defines it) at either end, and no
// control byte other than the horizontal tab (nothing below 32 but 9, and not 127). Bytes from 128 up are allowed.
bool bearer_token_is_valid(std::string_view token);

// The configuration of `text` checked in this order, the first failing check answering its kind:
//   unreadable (ConfigUnreadable), version not 1 (ConfigVersion), the token rule (TokenInvalid), the URL by the
//   WHATWG URL Standard (UrlInvalid), its scheme not "https" (UrlNotHttps), a user name, password, query or
//   fragment, even an empty one (UrlHasExtras).
// The URL stays the text that was read, not the parser's normalized form.
std::expected<HttpsSyncConfig, SyncErrorKind> parse_https_sync_config(std::string_view text);

// The URL rules of parse_https_sync_config applied to `url` alone (UrlInvalid, UrlNotHttps, UrlHasExtras, in this
// order): a configuration of version 1 with the URL and a fixed placeholder token is written and checked, so that
// only the URL can fail.
std::expected<void, SyncErrorKind> validate_https_api_url(std::string_view url);

// The two target kinds, named after the database product behind the remote API.
enum class SyncTargetKind : std::uint8_t { Mysql, Mssql };

// "mysql" or "mssql".
std::string_view sync_target_kind_name(SyncTargetKind kind);

// The row name a save writes: "MySQL HTTPS API" or "MS SQL HTTPS API".
std::string_view sync_target_row_name(SyncTargetKind kind);

// The kind of exactly "mysql" or "mssql" (case-sensitive, nothing trimmed); anything else is UnsupportedKind
// carrying the text as given.
std::expected<SyncTargetKind, SyncFailure> parse_sync_target_kind(std::string_view text);

}  // namespace kestrane::sync
