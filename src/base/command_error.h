/*
 * Defines the error value of the command interface: a kind from a fixed list plus an optional
 * text. The object stores only those two; the code and the retry flag are looked up by kind
 * through command_error_info each time they are asked for. Errors are built by the named factories
 * or straight through the constructor, as KindTable::map does, and serialize_command_error turns
 * them into the answer. The enum, kCommandErrorKindCount and the rows behind command_error_info
 * describe the same list and have to change together.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrane::base {

// The fifty kinds of the command interface's error object, in their fixed order (the underlying value is the
// kind's index, 0 to 49).
enum class CommandErrorKind : std::uint8_t {
  // No enumerator has a written value, so position alone sets the index. This one is 0, and
  // inserting, removing or moving a line shifts the index of the kinds after it.
  InvalidCredentials,
  AuthenticationUnavailable,
  SessionRequired,
  SessionExpired,
  Forbidden,
  UsernameRequired,
  PermissionRequired,
  PermissionInvalid,
  NewUserPasswordRequired,
  UserRequired,
  UsernameAlreadyExists,
  LastAdminRequired,
  UserManagementUnavailable,
  CurrentPasswordRequired,
  NewPasswordRequired,
  CurrentPasswordIncorrect,
  PasswordChangedConcurrently,
  PasswordChangeUnavailable,
  WorkSettingsInvalid,
  WorkSettingsUnavailable,
  SystemSettingsInvalid,
  SystemSettingsUnavailable,
  ModbusInvalid,
  ModbusTcpAlreadyRunning,
  ModbusRtuAlreadyRunning,
  ModbusTcpStartFailed,
  ModbusRtuStartFailed,
  ModbusUnavailable,
  SyncSettingsInvalid,
  SyncUnavailable,
  RecordInvalid,
  RecordNotFound,
  RecordUnavailable,
  MeasurementInvalid,
  MeasurementNotReady,
  MeasurementConflict,
  MeasurementUnavailable,
  DeviceInvalid,
  DeviceNotFound,
  DeviceNotConnected,
  DeviceBusy,
  DeviceAlreadyRetained,
  DeviceOpenFailed,
  DeviceWriteFailed,
  DeviceTimeout,
  IndicatorCommandFailed,
  DeviceUnavailable,
  RealtimeChannelClosed,
  RealtimeSubscriberForbidden,
  // Index 49. A kind appended below it would get index 50 and need kCommandErrorKindCount raised
  // to 51.
  RealtimeUnavailable,
};

// The last index plus one, 49 + 1. It is written by hand and not derived from the enum, so it has
// to be updated whenever a kind is added or removed.
inline constexpr std::size_t kCommandErrorKindCount = 50;

// What a kind does with the detail text its family mapper gives it.
enum class CommandErrorDetail : std::uint8_t {
  None,      // the kind carries nothing
  Shown,     // the carried text is the message the front-end receives
  Internal,  // the carried text describes the underlying failure and never leaves the back end
};

// The fixed properties of one kind.
struct CommandErrorInfo {
  // A view does not own its characters, so the text it points to has to outlive its readers, as a
  // string literal does. The same holds for `message` below.
  std::string_view code;
  // Belongs to the kind and not to the single failure: a condition that is sometimes worth
  // retrying and sometimes not needs two kinds.
  bool retryable;
  // Set per kind, so changing it for a row changes what happens to the text of errors already
  // built by existing callers, without any change at those callers.
  CommandErrorDetail detail;
  std::string_view message;  // empty for the kinds that show their carried text
};

// The result is a reference, and CommandError::code() returns a view taken from it after the call
// has ended. The row therefore has to live on beyond the call; a row built on the stack would
// leave that view dangling.
const CommandErrorInfo& command_error_info(CommandErrorKind kind);

// The one error type of the command interface. A kind that carries no detail ignores any text given to it.
class CommandError {
 public:
  // Explicit, so a bare kind never turns into an error by implicit conversion. The default empty
  // text serves the factories without a parameter. KindTable::map passes a text for whatever kind
  // its row names, so a text can arrive here even for a kind that carries none.
  explicit CommandError(CommandErrorKind kind, std::string detail = {});

  CommandErrorKind kind() const { return kind_; }
  // The view comes from the kind's row and not from this object, so it does not depend on how long
  // the error lives, unlike the reference that detail() returns.
  std::string_view code() const { return command_error_info(kind_).code; }
  // Two errors of the same kind give the same answer here, whatever their details say.
  bool retryable() const { return command_error_info(kind_).retryable; }
  // The carried text: the shown message or the internal description; empty for kinds that carry nothing.
  const std::string& detail() const { return detail_; }

  // The message the front-end receives.
  std::string_view message() const;

  // Each factory below is bound to one kind, and its parameter list shows whether a text is
  // expected. Those without a parameter use the constructor's default, so their detail starts out
  // empty.
  static CommandError invalid_credentials() { return CommandError(CommandErrorKind::InvalidCredentials); }
  // The text is taken by value and moved on, so a caller that passes a temporary or a moved string
  // pays for no copy in this step. The other factories with a parameter work the same way.
  static CommandError authentication_unavailable(std::string d) {
    return CommandError(CommandErrorKind::AuthenticationUnavailable, std::move(d));
  }
  static CommandError session_required() { return CommandError(CommandErrorKind::SessionRequired); }
  static CommandError session_expired() { return CommandError(CommandErrorKind::SessionExpired); }
  static CommandError forbidden() { return CommandError(CommandErrorKind::Forbidden); }
  static CommandError username_required() { return CommandError(CommandErrorKind::UsernameRequired); }
  static CommandError permission_required() { return CommandError(CommandErrorKind::PermissionRequired); }
  static CommandError permission_invalid() { return CommandError(CommandErrorKind::PermissionInvalid); }
  static CommandError new_user_password_required() { return CommandError(CommandErrorKind::NewUserPasswordRequired); }
  static CommandError user_required() { return CommandError(CommandErrorKind::UserRequired); }
  static CommandError username_already_exists() { return CommandError(CommandErrorKind::UsernameAlreadyExists); }
  static CommandError last_admin_required() { return CommandError(CommandErrorKind::LastAdminRequired); }
  // The parameter has no default, so the caller cannot forget the text, though an empty string is
  // accepted.
  static CommandError user_management_unavailable(std::string d) {
    return CommandError(CommandErrorKind::UserManagementUnavailable, std::move(d));
  }
  static CommandError current_password_required() { return CommandError(CommandErrorKind::CurrentPasswordRequired); }
  static CommandError new_password_required() { return CommandError(CommandErrorKind::NewPasswordRequired); }
  static CommandError current_password_incorrect() { return CommandError(CommandErrorKind::CurrentPasswordIncorrect); }
  static CommandError password_changed_concurrently() {
    return CommandError(CommandErrorKind::PasswordChangedConcurrently);
  }
  static CommandError password_change_unavailable(std::string d) {
    return CommandError(CommandErrorKind::PasswordChangeUnavailable, std::move(d));
  }
  // The signature does not tell whether the text reaches the front-end or only the log. This
  // factory and work_settings_unavailable look alike here; the `detail` property in the kind's
  // CommandErrorInfo makes the difference.
  static CommandError work_settings_invalid(std::string d) {
    return CommandError(CommandErrorKind::WorkSettingsInvalid, std::move(d));
  }
  static CommandError work_settings_unavailable(std::string d) {
    return CommandError(CommandErrorKind::WorkSettingsUnavailable, std::move(d));
  }
  static CommandError system_settings_invalid(std::string d) {
    return CommandError(CommandErrorKind::SystemSettingsInvalid, std::move(d));
  }
  static CommandError system_settings_unavailable(std::string d) {
    return CommandError(CommandErrorKind::SystemSettingsUnavailable, std::move(d));
  }
  static CommandError modbus_invalid(std::string d) {
    return CommandError(CommandErrorKind::ModbusInvalid, std::move(d));
  }
  // TCP and RTU have separate kinds for the same condition, so the kind alone tells which of the
  // two is meant and no text is needed.
  static CommandError modbus_tcp_already_running() { return CommandError(CommandErrorKind::ModbusTcpAlreadyRunning); }
  static CommandError modbus_rtu_already_running() { return CommandError(CommandErrorKind::ModbusRtuAlreadyRunning); }
  static CommandError modbus_tcp_start_failed(std::string d) {
    return CommandError(CommandErrorKind::ModbusTcpStartFailed, std::move(d));
  }
  static CommandError modbus_rtu_start_failed(std::string d) {
    return CommandError(CommandErrorKind::ModbusRtuStartFailed, std::move(d));
  }
  static CommandError modbus_unavailable(std::string d) {
    return CommandError(CommandErrorKind::ModbusUnavailable, std::move(d));
  }
  static CommandError sync_settings_invalid(std::string d) {
    return CommandError(CommandErrorKind::SyncSettingsInvalid, std::move(d));
  }
  static CommandError sync_unavailable(std::string d) {
    return CommandError(CommandErrorKind::SyncUnavailable, std::move(d));
  }
  static CommandError record_invalid(std::string d) {
    return CommandError(CommandErrorKind::RecordInvalid, std::move(d));
  }
  // Takes no text, while device_not_found does. The two cannot be swapped in generic code that
  // passes a description along.
  static CommandError record_not_found() { return CommandError(CommandErrorKind::RecordNotFound); }
  static CommandError record_unavailable(std::string d) {
    return CommandError(CommandErrorKind::RecordUnavailable, std::move(d));
  }
  static CommandError measurement_invalid(std::string d) {
    return CommandError(CommandErrorKind::MeasurementInvalid, std::move(d));
  }
  static CommandError measurement_not_ready(std::string d) {
    return CommandError(CommandErrorKind::MeasurementNotReady, std::move(d));
  }
  static CommandError measurement_conflict(std::string d) {
    return CommandError(CommandErrorKind::MeasurementConflict, std::move(d));
  }
  static CommandError measurement_unavailable(std::string d) {
    return CommandError(CommandErrorKind::MeasurementUnavailable, std::move(d));
  }
  static CommandError device_invalid(std::string d) {
    return CommandError(CommandErrorKind::DeviceInvalid, std::move(d));
  }
  static CommandError device_not_found(std::string d) {
    return CommandError(CommandErrorKind::DeviceNotFound, std::move(d));
  }
  static CommandError device_not_connected(std::string d) {
    return CommandError(CommandErrorKind::DeviceNotConnected, std::move(d));
  }
  static CommandError device_busy(std::string d) { return CommandError(CommandErrorKind::DeviceBusy, std::move(d)); }
  static CommandError device_already_retained(std::string d) {
    return CommandError(CommandErrorKind::DeviceAlreadyRetained, std::move(d));
  }
  static CommandError device_open_failed(std::string d) {
    return CommandError(CommandErrorKind::DeviceOpenFailed, std::move(d));
  }
  static CommandError device_write_failed(std::string d) {
    return CommandError(CommandErrorKind::DeviceWriteFailed, std::move(d));
  }
  static CommandError device_timeout(std::string d) {
    return CommandError(CommandErrorKind::DeviceTimeout, std::move(d));
  }
  static CommandError indicator_command_failed(std::string d) {
    return CommandError(CommandErrorKind::IndicatorCommandFailed, std::move(d));
  }
  static CommandError device_unavailable(std::string d) {
    return CommandError(CommandErrorKind::DeviceUnavailable, std::move(d));
  }
  static CommandError realtime_channel_closed() { return CommandError(CommandErrorKind::RealtimeChannelClosed); }
  static CommandError realtime_subscriber_forbidden() {
    return CommandError(CommandErrorKind::RealtimeSubscriberForbidden);
  }
  // The only one of the three realtime factories that takes a text; the other two are complete
  // with their kind.
  static CommandError realtime_unavailable(std::string d) {
    return CommandError(CommandErrorKind::RealtimeUnavailable, std::move(d));
  }

 private:
  // Set by the constructor and changed by no member function. It is not const, so a whole error
  // can still be assigned over another.
  CommandErrorKind kind_;
  // detail() returns a reference to this string, so that reference is usable only while the error
  // exists and is not assigned to or moved from. Copy the text if it has to outlast the error.
  std::string detail_;
};

// The answer object {"code","message","retryable"}, members in that order. A detail that is not sent is written to
// the log as a warning ("<code>: <detail>", standard error in the program) and dropped. Called by the command
// wrappers on their error path and nowhere else.
nlohmann::ordered_json serialize_command_error(const CommandError& error);

}  // namespace kestrane::base
