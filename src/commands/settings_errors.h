#pragma once

// The error mapping of the settings command family (torque factor and torque multiplier settings, communication,
// Open Protocol, indicator and read API settings): a session refusal keeps its own kind, a refusal the operator
// should read becomes `system_settings_invalid` showing its text, and every other failure
// `system_settings_unavailable`, whose fixed message hides its text. Every text of the family is written in the
// mapping's table (settings_errors.cpp) and nowhere else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "auth/auth_errors.h"
#include "base/command_error.h"
#include "db/connection.h"
#include "factors/factor_error.h"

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
  Unavailable,  // value: the underlying failure's own text
};

inline constexpr std::size_t kSettingsErrorKindCount = static_cast<std::size_t>(SettingsErrorKind::Unavailable) + 1;

// The error of a settings command body: the session check's refusal, a factor save's refusal, a database failure
// as SQLite gave it, or a text (a lock's poison text, a worker failure, another module's failure).
struct SystemSettingsError {
  std::variant<auth::SessionError, factors::FactorErrorKind, db::Error, std::string> error;

  SystemSettingsError(auth::SessionError session)  // NOLINT(google-explicit-constructor): a session refusal
      : error(std::move(session)) {}
  SystemSettingsError(factors::FactorErrorKind refusal)  // NOLINT(google-explicit-constructor): a save's refusal
      : error(refusal) {}
  SystemSettingsError(db::Error database)  // NOLINT(google-explicit-constructor): a database failure
      : error(std::move(database)) {}
  SystemSettingsError(factors::FactorError failure);  // NOLINT(google-explicit-constructor): any of the three
  SystemSettingsError(std::string text)  // NOLINT(google-explicit-constructor): a failure known by its text
      : error(std::move(text)) {}
};

// The family's kind of a factor save's refusal.
SettingsErrorKind settings_kind_of(factors::FactorErrorKind refusal);

// The family's text of a kind, as its table writes it.
std::string settings_error_text(SettingsErrorKind kind);

// A session refusal maps through `session_error_to_command_error`; a factor save's refusal becomes
// `system_settings_invalid` showing its kind's text; a database failure `system_settings_unavailable` carrying
// SQLite's message. A text is looked at only for the refusals of the communication, Open Protocol and indicator
// settings, which reach the family as texts: the first of their texts found anywhere inside it, in the table's
// order, becomes `system_settings_invalid` carrying that text alone (a label or full stop around it is dropped).
// Anything else becomes `system_settings_unavailable` carrying the whole text. Never fails.
base::CommandError map_settings_error(SystemSettingsError error);

}  // namespace kestrane::commands
