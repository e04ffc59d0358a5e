#pragma once

// The error mapping of the settings command family (torque factor and torque multiplier settings, communication,
// Open Protocol, indicator and read API settings): a session refusal keeps its own kind, a refusal the operator
// should read becomes `system_settings_invalid` showing its text, and every other failure
// `system_settings_unavailable`, whose fixed message hides its text. Every text of the family is written in the
// mapping's table (settings_errors.cpp) and nowhere else; an error never carries one of them, only its kind.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "auth/auth_errors.h"
#include "base/command_error.h"
#include "base/named_lock.h"
#include "db/connection.h"
#include "factors/factor_error.h"
#include "open_protocol/services.h"
#include "settings/communication_settings.h"

namespace kestrane::commands {

// The family's kinds: the torque factor and multiplier saves' refusals (factors::FactorErrorKind),
// then the refusals of the communication, Open Protocol and indicator settings, then Unavailable.
enum class SettingsErrorKind : std::uint8_t {
  TorqueFactorFieldBlank,
  IgnoreTorqueSeconds,
  MeasuredTorque,
  DisplayTorque,
  TorqueFactor,
  TorqueFactorTooLarge,
  TorqueFactorNotFound,
  MultiplierStageSegment,
  MultiplierStatusSegment,
  MultiplierTorqueRatio,
  MultiplierGearRatio,
  CommunicationName,
  TcpBindIp,
  TcpPort,
  TcpUnitId,
  TcpMaxConnections,
  TcpRequestTimeout,
  TcpIdleTimeout,
  RtuInterface,
  RtuPort,
  RtuSlaveId,
  RtuBaudRate,
  RtuDataBits,
  RtuParity,
  RtuStopBits,
  RtuResponseTimeout,
  ModbusRegisterFormat,
  OpenProtocolBindIp,
  OpenProtocolPort,
  OpenProtocolMaxConnections,
  OpenProtocolIdleTimeout,
  IndicatorPortRequired,
  // The Open Protocol server's start (its three range refusals are the settings' own kinds above).
  OpenProtocolAlreadyRunning,
  OpenProtocolStartBindIp,
  OpenProtocolMaxClientsLimit,  // value: the limit
  OpenProtocolIdleTimeoutZero,
  OpenProtocolRuntimeFailed,          // cause: the system's text
  OpenProtocolBindFailed,             // value: the address; cause: the system's text
  OpenProtocolListenerAddressFailed,  // cause: the system's text
  OpenProtocolThreadFailed,           // cause: the system's text
  OpenProtocolStartCancelled,
  LockPoisoned,  // value: the name of the lock found poisoned
  Unavailable,   // value: the underlying failure's own text
};

inline constexpr std::size_t kSettingsErrorKindCount = static_cast<std::size_t>(SettingsErrorKind::Unavailable) + 1;

// A failure of the family's own: its kind, and for `LockPoisoned` the lock's name, for `Unavailable` the underlying
// failure's own text.
struct SettingsFailure {
  SettingsErrorKind kind = SettingsErrorKind::Unavailable;
  std::string value;
  std::string cause;
};

// The error of a settings command body: the session check's refusal, a database failure as SQLite gave it, or one
// of the family's kinds (a factor save's refusal is held as the family's kind of it, a poisoned lock as
// `LockPoisoned` carrying its name; a text alone, such as a worker failure, is `Unavailable` carrying it).
struct SystemSettingsError {
  std::variant<auth::SessionError, db::Error, SettingsFailure> error;

  SystemSettingsError(auth::SessionError session)  // NOLINT(google-explicit-constructor): a session refusal
      : error(std::move(session)) {}
  SystemSettingsError(factors::FactorErrorKind refusal);  // NOLINT(google-explicit-constructor): a save's refusal
  SystemSettingsError(db::Error database)                 // NOLINT(google-explicit-constructor): a database failure
      : error(std::move(database)) {}
  SystemSettingsError(factors::FactorError failure);  // NOLINT(google-explicit-constructor): any of the three
  SystemSettingsError(SettingsErrorKind refusal)      // NOLINT(google-explicit-constructor): a setting check's refusal
      : error(SettingsFailure{refusal, {}}) {}
  // NOLINTNEXTLINE(google-explicit-constructor): a communication or Open Protocol save's refusal
  SystemSettingsError(settings::CommunicationSettingsValidationError refusal);
  // NOLINTNEXTLINE(google-explicit-constructor): a poisoned database lock or the query's failure
  SystemSettingsError(settings::CommunicationSettingsLoadError failure);
  // A lock found poisoned: LockPoisoned carrying the name it is reported under.
  SystemSettingsError(const base::PoisonedLock& poisoned)  // NOLINT(google-explicit-constructor): a kind of the locks
      : error(SettingsFailure{SettingsErrorKind::LockPoisoned, poisoned.name}) {}
  // NOLINTNEXTLINE(google-explicit-constructor): the Open Protocol server's start, stop or status failure
  SystemSettingsError(open_protocol::OpenProtocolServiceError failure);
  // A failure known only by its text: Unavailable carrying it, whatever it reads like.
  SystemSettingsError(std::string text)  // NOLINT(google-explicit-constructor): so that a worker failure is handed over
      : error(SettingsFailure{SettingsErrorKind::Unavailable, std::move(text)}) {}
};

// The family's kind of a factor save's refusal.
SettingsErrorKind settings_kind_of(factors::FactorErrorKind refusal);

// The family's kind of a communication or Open Protocol settings rule.
SettingsErrorKind settings_kind_of(settings::CommunicationSettingsRule rule);

// The family's text of a kind, as its table writes it.
std::string settings_error_text(SettingsErrorKind kind);

// The family's kind of an Open Protocol server failure, with its values.
SettingsFailure settings_failure_of(open_protocol::OpenProtocolServiceError failure);

// The family's text of a failure with its values: what a settings save shows as its apply error, and start-up and
// shutdown write.
std::string settings_failure_text(const SettingsFailure& failure);

// A session refusal maps through `session_error_to_command_error`; a database failure becomes
// `system_settings_unavailable` carrying SQLite's message; a kind its table's answer carrying the kind's text (a
// refusal `system_settings_invalid`, `Unavailable` its own text as it came). No text is ever recognised by its
// wording. Never fails.
base::CommandError map_settings_error(SystemSettingsError error);

}  // namespace kestrane::commands
