#pragma once

// The sync family's error: what the sync target settings, the endpoint checks and the sync commands fail with, as
// kinds carrying only the values their texts show. Every text of the family is written in the one table of
// sync_errors.cpp and nowhere else; the command mapping (`classify_sync_settings_error`, commands/sync_errors.h)
// answers from the kinds, never from a text's wording.
//
//   the operator's refusals (M3 to M8: token, URL, missing token, unsupported kind)  -> sync_settings_invalid,
//                                                                                      showing the text
//   everything else (an unreadable or unsupported configuration, a key store or
//   endpoint secret failure, a poisoned lock, a database failure, a worker failure)  -> sync_unavailable, whose
//                                                                                      fixed message hides the text

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "base/command_error.h"
#include "base/named_lock.h"
#include "db/connection.h"
#include "sync/sync_secret.h"

namespace kestrane::sync {

enum class SyncErrorKind : std::uint8_t {
  ConfigUnreadable,  // the configuration text is not an HttpsSyncConfig
  ConfigVersion,     // its version is not 1
  TokenInvalid,      // the bearer token breaks the token rule
  UrlInvalid,        // the API URL does not parse
  UrlNotHttps,       // its scheme is not https
  UrlHasExtras,      // it has a user name, a password, a query or a fragment
  TokenRequired,     // a save would store an enabled target without a token
  UnsupportedKind,   // value: the target kind exactly as given
  LockPoisoned,      // value: the name of the lock found poisoned
  Unavailable,       // value: the underlying failure's own text (a worker that failed, another module's text)
};

inline constexpr std::size_t kSyncErrorKindCount = static_cast<std::size_t>(SyncErrorKind::Unavailable) + 1;

// A failure of the family's own: its kind and, where its text shows one, the value.
struct SyncFailure {
  SyncErrorKind kind = SyncErrorKind::Unavailable;
  std::string value;

  bool operator==(const SyncFailure&) const = default;
};

// The error of the sync target operations: a database failure as SQLite gave it, a failure of the data key or the
// endpoint encryption, or one of the family's kinds.
struct SyncError {
  std::variant<db::Error, SyncSecretError, SyncFailure> error;

  SyncError(db::Error database) : error(std::move(database)) {}    // NOLINT(google-explicit-constructor)
  SyncError(SyncSecretError secret) : error(std::move(secret)) {}  // NOLINT(google-explicit-constructor)
  SyncError(SyncErrorKind kind) : error(SyncFailure{kind, {}}) {}  // NOLINT(google-explicit-constructor)
  SyncError(SyncFailure failure) : error(std::move(failure)) {}    // NOLINT(google-explicit-constructor)
  // A lock found poisoned: LockPoisoned carrying its name.
  SyncError(const base::PoisonedLock& poisoned)  // NOLINT(google-explicit-constructor)
      : error(SyncFailure{SyncErrorKind::LockPoisoned, poisoned.name}) {}
  // A failure known only by its text: Unavailable carrying it, whatever it reads like.
  SyncError(std::string text)  // NOLINT(google-explicit-constructor): so that a worker failure can be handed over
      : error(SyncFailure{SyncErrorKind::Unavailable, std::move(text)}) {}

  // The kind of a family failure; none for a database or secret failure.
  const SyncFailure* failure() const { return std::get_if<SyncFailure>(&error); }
};

// The family's text of a failure, as its table writes it (M8 with the kind it carries).
std::string sync_error_text(const SyncFailure& failure);

// The text of any sync error: a database failure's message, a secret failure's display form ("decryption failed:
// malformed nonce"), or the family's text. What the sync run writes as its last error.
std::string sync_error_text(const SyncError& error);

// The command error of a sync error by its kind (see the top of this file). Never fails.
base::CommandError sync_error_to_command_error(const SyncError& error);

}  // namespace kestrane::sync
