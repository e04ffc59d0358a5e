/*
 * Turns the failures of the settings code into one error type, its texts and the command error.
 * Constructors and the `settings_kind_of` and `settings_failure_of` conversions reduce factor,
 * communication and Open Protocol failures to a `SettingsFailure`, a kind with an optional value
 * and cause, while database failures keep their own type. `map_settings_error` is the last step:
 * it looks up the kind in the constant table, which pairs it with a command error kind and a text
 * whose placeholders take the value and cause.
 */
#include "commands/settings_errors.h"

#include <utility>

#include "base/error_table.h"

namespace kestrane::commands {

namespace {

using base::CommandErrorKind;
using enum SettingsErrorKind;

// Used for refused settings, including a torque factor that was not found and an indicator port
// that was not chosen. The kind follows the table row, not the operation: an Open Protocol start
// that fails on its port also gets this one.
constexpr CommandErrorKind kInvalid = CommandErrorKind::SystemSettingsInvalid;
// Used for the rows specific to starting the Open Protocol server. In their texts {0} stands for
// the failure's value and {1} for its cause, so a row with {1} alone leaves the value out.
constexpr CommandErrorKind kUnavailable = CommandErrorKind::SystemSettingsUnavailable;

// The family's texts, byte for byte.
constexpr base::KindTable<SettingsErrorKind, kSettingsErrorKindCount> kSettingsErrors{{{
    // The torque factor save's refusals.
    {TorqueFactorFieldBlank, kInvalid, "扭矩係數設定欄位不可空白。"},
    {IgnoreTorqueSeconds, kInvalid, "忽略扭矩判斷秒數必須介於 0.5 到 5.0 秒。"},
    {MeasuredTorque, kInvalid, "量測扭矩值必須大於或等於 0。"},
    {DisplayTorque, kInvalid, "顯示扭矩必須大於或等於 0。"},
    {TorqueFactor, kInvalid, "扭矩係數必須大於或等於 0。"},
    {TorqueFactorTooLarge, kInvalid, "扭矩係數過大：感測器的最大讀值乘上此係數後超出可計算的範圍。"},
    {TorqueFactorNotFound, kInvalid, "找不到扭矩係數設定。"},
    // The torque multiplier saves' refusals (no closing full stop).
    {MultiplierStageSegment, kInvalid, "倍力器階段必須為 1 到 3"},
    {MultiplierStatusSegment, kInvalid, "倍力器開啟時段數必須為 1 到 3，關閉時段數必須為 0"},
    {MultiplierTorqueRatio, kInvalid, "倍力器扭矩比必須是大於 0 的有限數值"},
    {MultiplierGearRatio, kInvalid, "倍力器齒輪比必須是大於 0 的有限數值"},
    // The communication settings.
    {CommunicationName, kInvalid, "請輸入通訊設定名稱。"},
    {TcpBindIp, kInvalid, "TCP 綁定 IP 必須是有效的 IPv4 位址。"},
    {TcpPort, kInvalid, "TCP 連接埠必須介於 1 到 65535。"},
    {TcpUnitId, kInvalid, "TCP Unit ID 必須介於 0 到 255。"},
    {TcpMaxConnections, kInvalid, "TCP 最大連線數必須介於 1 到 32。"},
    {TcpRequestTimeout, kInvalid, "TCP 請求逾時必須介於 100 到 60000 ms。"},
    {TcpIdleTimeout, kInvalid, "TCP 閒置中斷時間必須介於 1 到 3600 秒。"},
    {RtuInterface, kInvalid, "RTU 介面必須為 Rs232 或 Rs485。"},
    {RtuPort, kInvalid, "請選擇 RTU 連接埠。"},
    {RtuSlaveId, kInvalid, "RTU Slave ID 必須介於 1 到 247。"},
    {RtuBaudRate, kInvalid, "RTU 波特率必須為 9600、19200、38400、57600 或 115200。"},
    {RtuDataBits, kInvalid, "RTU 資料位元必須為 7 或 8。"},
    {RtuParity, kInvalid, "RTU 同位檢查必須為 None、Even 或 Odd。"},
    {RtuStopBits, kInvalid, "RTU 停止位元必須為 1 或 2。"},
    {RtuResponseTimeout, kInvalid, "RTU 回應逾時必須介於 100 到 60000 ms。"},
    {ModbusRegisterFormat, kInvalid, "Modbus 暫存器格式必須為 plc_binary_v2。"},
    // The Open Protocol settings.
    {OpenProtocolBindIp, kInvalid, "Open Protocol 綁定 IP 必須是有效的 IPv4 位址。"},
    {OpenProtocolPort, kInvalid, "Open Protocol 連接埠必須介於 1 到 65535。"},
    {OpenProtocolMaxConnections, kInvalid, "Open Protocol 最大連線數必須介於 1 到 32。"},
    {OpenProtocolIdleTimeout, kInvalid, "Open Protocol 閒置中斷時間必須介於 5 到 3600 秒。"},
    // The indicator port.
    {IndicatorPortRequired, kInvalid, "請先選擇指示燈 COM 通訊埠。"},
    // The Open Protocol server's start.
    {OpenProtocolAlreadyRunning, kUnavailable,
     "an Open Protocol server is already running; call stop_open_protocol_server first"},
    {OpenProtocolStartBindIp, kUnavailable, "Open Protocol 綁定 IP 必須是有效的 IP 位址。"},
    {OpenProtocolMaxClientsLimit, kUnavailable, "Open Protocol max_clients must be between 1 and {0}"},
    {OpenProtocolIdleTimeoutZero, kUnavailable, "Open Protocol idle_timeout must be greater than zero"},
    {OpenProtocolRuntimeFailed, kUnavailable, "failed to start Open Protocol runtime: {1}"},
    {OpenProtocolBindFailed, kUnavailable, "failed to bind Open Protocol listener on {0}: {1}"},
    {OpenProtocolListenerAddressFailed, kUnavailable, "failed to read Open Protocol listener address: {1}"},
    {OpenProtocolThreadFailed, kUnavailable, "failed to spawn Open Protocol server thread: {1}"},
    {OpenProtocolStartCancelled, kUnavailable, "Open Protocol server start was cancelled by a stop request"},
    {LockPoisoned, CommandErrorKind::SystemSettingsUnavailable, "{} lock was poisoned"},
    {Unavailable, CommandErrorKind::SystemSettingsUnavailable, "{}"},
}}};

// A database failure stays SQLite's; a poisoned lock is LockPoisoned carrying its name, as every lock of the family.
std::variant<auth::SessionError, db::Error, SettingsFailure> load_failure(
    settings::CommunicationSettingsLoadError failure) {
  // The database alternative is tried first because `std::get` below throws when the variant holds
  // something else. A further alternative in the load error would therefore need its own branch
  // here.
  if (auto* database = std::get_if<db::Error>(&failure)) return std::move(*database);
  return SettingsFailure{LockPoisoned, std::get<base::PoisonedLock>(std::move(failure)).name};
}

}  // namespace

// Leaves value and cause empty, which suits these kinds because their texts have no placeholders.
SystemSettingsError::SystemSettingsError(factors::FactorErrorKind refusal)
    : error(SettingsFailure{settings_kind_of(refusal), {}}) {}

// Visits the variant and builds the error from whichever alternative it holds, so overload
// resolution picks the matching constructor. Each alternative of `FactorError` needs a constructor
// that accepts it, or the visit does not compile.
SystemSettingsError::SystemSettingsError(factors::FactorError failure)
    : SystemSettingsError(
          std::visit([](auto value) { return SystemSettingsError(std::move(value)); }, std::move(failure))) {}

// Keeps just the broken rule; the text for it already states the permitted range.
SystemSettingsError::SystemSettingsError(settings::CommunicationSettingsValidationError refusal)
    : error(SettingsFailure{settings_kind_of(refusal.rule), {}}) {}

SystemSettingsError::SystemSettingsError(settings::CommunicationSettingsLoadError failure)
    : error(load_failure(std::move(failure))) {}

// Translates name by name rather than by number, so the two enums may order their members
// differently. The unqualified names returned are `SettingsErrorKind` members, brought in by
// `using enum`.
SettingsErrorKind settings_kind_of(factors::FactorErrorKind refusal) {
  using F = factors::FactorErrorKind;
  switch (refusal) {
    case F::FieldBlank:
      return TorqueFactorFieldBlank;
    case F::IgnoreTorqueSeconds:
      return IgnoreTorqueSeconds;
    case F::MeasuredTorque:
      return MeasuredTorque;
    case F::DisplayTorque:
      return DisplayTorque;
    case F::TorqueFactor:
      return TorqueFactor;
    case F::TorqueFactorTooLarge:
      return TorqueFactorTooLarge;
    case F::NotFound:
      return TorqueFactorNotFound;
    case F::StageSegment:
      return MultiplierStageSegment;
    case F::StatusSegment:
      return MultiplierStatusSegment;
    case F::TorqueRatio:
      return MultiplierTorqueRatio;
    case F::GearRatio:
      return MultiplierGearRatio;
  }
  // Reached when the value matches no case. Leaving out a `default` lets compilers that check enum
  // switches point at a newly added member.
  return Unavailable;
}

// Many names exist in both enums: `R::TcpPort` is the rule, and the bare `TcpPort` is the error
// kind. Others differ, such as `TcpMaxClients`, which becomes `TcpMaxConnections`, so a new rule
// needs its pair chosen by hand.
SettingsErrorKind settings_kind_of(settings::CommunicationSettingsRule rule) {
  using R = settings::CommunicationSettingsRule;
  switch (rule) {
    case R::ProfileName:
      return CommunicationName;
    case R::TcpBindIp:
      return TcpBindIp;
    case R::TcpPort:
      return TcpPort;
    case R::TcpUnitId:
      return TcpUnitId;
    case R::TcpMaxClients:
      return TcpMaxConnections;
    case R::TcpRequestTimeout:
      return TcpRequestTimeout;
    case R::TcpIdleDisconnect:
      return TcpIdleTimeout;
    case R::RtuInterface:
      return RtuInterface;
    case R::RtuPort:
      return RtuPort;
    case R::RtuSlaveId:
      return RtuSlaveId;
    case R::RtuBaudRate:
      return RtuBaudRate;
    case R::RtuDataBits:
      return RtuDataBits;
    case R::RtuParity:
      return RtuParity;
    case R::RtuStopBits:
      return RtuStopBits;
    case R::RtuResponseTimeout:
      return RtuResponseTimeout;
    case R::RegisterLayout:
      return ModbusRegisterFormat;
    case R::OpenProtocolBindIp:
      return OpenProtocolBindIp;
    case R::OpenProtocolPort:
      return OpenProtocolPort;
    case R::OpenProtocolMaxClients:
      return OpenProtocolMaxConnections;
    case R::OpenProtocolIdleTimeout:
      return OpenProtocolIdleTimeout;
  }
  return Unavailable;
}

// Supplies no value or cause, so it fits kinds with a fixed text, such as `TcpPort`. Texts with
// placeholders go through `settings_failure_text`.
std::string settings_error_text(SettingsErrorKind kind) {
  return kSettingsErrors.text(kind);
}

SystemSettingsError::SystemSettingsError(open_protocol::OpenProtocolServiceError failure)
    : error(settings_failure_of(std::move(failure))) {}

// Takes the failure by value so that its value and cause can be moved into the result instead of
// copied.
SettingsFailure settings_failure_of(open_protocol::OpenProtocolServiceError failure) {
  using S = open_protocol::OpenProtocolServiceErrorKind;
  // The switch sits in a lambda called on the spot, which lets `kind` be const. It reads `failure`
  // by reference and finishes before the strings are moved out below.
  const auto kind = [&] {
    switch (failure.kind) {
      case S::AlreadyRunning:
        return OpenProtocolAlreadyRunning;
      // Has no text of its own: the row of `Unavailable` is a bare placeholder, so the message is
      // the failure's value.
      case S::SettingsUnavailable:
        return Unavailable;
      case S::BindIpInvalid:
        return OpenProtocolStartBindIp;
      // The port and the two negative cases below reuse the rows of the settings validation, and
      // so are reported as invalid settings rather than as an unavailable server.
      case S::PortOutOfRange:
        return OpenProtocolPort;
      case S::MaxClientsNegative:
        return OpenProtocolMaxConnections;
      case S::IdleTimeoutNegative:
        return OpenProtocolIdleTimeout;
      // Kept apart from the negative case because its text names the limit: with the value "32" it
      // reads "must be between 1 and 32".
      case S::MaxClientsOutOfRange:
        return OpenProtocolMaxClientsLimit;
      case S::IdleTimeoutZero:
        return OpenProtocolIdleTimeoutZero;
      case S::RuntimeFailed:
        return OpenProtocolRuntimeFailed;
      case S::BindFailed:
        return OpenProtocolBindFailed;
      case S::ListenerAddressFailed:
        return OpenProtocolListenerAddressFailed;
      case S::ThreadFailed:
        return OpenProtocolThreadFailed;
      case S::StartCancelled:
        return OpenProtocolStartCancelled;
      case S::LockPoisoned:
        return LockPoisoned;
      case S::Unavailable:
        return Unavailable;
    }
    return Unavailable;
  }();
  return SettingsFailure{kind, std::move(failure.value), std::move(failure.cause)};
}

// Gives the same filled text as the command error's mapping, for callers that need a string. A
// bind failure with value "V" and cause "C" ends in "listener on V: C".
std::string settings_failure_text(const SettingsFailure& failure) {
  return kSettingsErrors.text(failure.kind, failure.value, failure.cause);
}

// Checks the three alternatives in turn. A session error leaves through the session's own mapping,
// so its command error does not depend on the settings table.
base::CommandError map_settings_error(SystemSettingsError error) {
  if (const auto* session = std::get_if<auth::SessionError>(&error.error)) {
    return auth::session_error_to_command_error(*session);
  }
  // A database failure has no kind of its own; its message fills the bare placeholder of
  // `Unavailable`, so "disk full" is passed on as "disk full".
  if (const auto* database = std::get_if<db::Error>(&error.error)) {
    return kSettingsErrors.map(Unavailable, database->message);
  }
  // Session and database errors have returned by now, so `std::get` finds the remaining
  // alternative. A fourth one would have to be handled above, or this would throw.
  const SettingsFailure& failure = std::get<SettingsFailure>(error.error);
  return kSettingsErrors.map(failure.kind, failure.value, failure.cause);
}

}  // namespace kestrane::commands
