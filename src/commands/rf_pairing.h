#pragma once

// The RF family of the command interface: its error (a session error or a message text), its one mapping to the
// command error object, and the receiver-port commands.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "auth/session.h"
#include "base/command_error.h"
#include "db/connection.h"
#include "rf/rf_errors.h"

namespace kestrane::commands {

// The error of an RF command body: the session check's failure, or an error of the RF, serial, sensor or work code
// (a kind of the family, a database failure, or a text).
struct RfError {
  std::variant<auth::SessionError, rf::RfFault> error;
  RfError(auth::SessionError session) : error(std::move(session)) {}          // NOLINT(google-explicit-constructor)
  RfError(rf::RfFault fault) : error(std::move(fault)) {}                     // NOLINT(google-explicit-constructor)
  RfError(rf::RfFailure failure) : error(rf::RfFault(std::move(failure))) {}  // NOLINT(google-explicit-constructor)
  RfError(db::Error database) : error(rf::RfFault(std::move(database))) {}    // NOLINT(google-explicit-constructor)
  RfError(std::string text) : error(rf::RfFault(std::move(text))) {}          // NOLINT(google-explicit-constructor)
};

// A result of the RF, serial, sensor or work code with the family's error.
template <class T, class E>
std::expected<T, RfError> as_rf(std::expected<T, E> value) {
  if (!value) return std::unexpected(RfError(std::move(value.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*value);
  }
}

// The family's mapping: a session error as the session check maps it; every other error through the family's table
// (`rf::map_rf_fault`).
base::CommandError localize_rf_error(const RfError& error);

// The answer of `open_serial_port`: a session error as the session check maps it; every other error
// `device_open_failed` carrying its text.
base::CommandError map_open_serial_port_error(const RfError& error);

// Registers `list_serial_ports`, `open_serial_port`, `close_serial_port`, `logical_disconnect_rf_dongle`,
// `get_current_serial_connection` and `get_rf_receiver_session_statuses`. Each is behind the session gate with its
// capability at the current instant of `clock`.
void register_rf_receiver_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
