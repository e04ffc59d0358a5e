#pragma once

// The logical RF connection: the flag "RF connection state" (whether the system works through a receiver), the
// status record that tells the pages and the realtime subscribers about every change, and the logical disconnect,
// which drops the active receiver while every registered port stays open.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/event_sink.h"

namespace kestrane::app {
class AppState;
}  // namespace kestrane::app

namespace kestrane::plc {
struct ControllerState;
}  // namespace kestrane::plc

namespace kestrane::serial {

inline constexpr std::string_view kRfConnectionStatusEvent = "kestrane://rf-connection-status";

// The reasons of a disconnected status; the front-end's automatic reconnect tries again only after
// "reader disconnected".
inline constexpr std::string_view kLogicalDisconnectReason = "logical disconnect";
inline constexpr std::string_view kReaderDisconnectedReason = "reader disconnected";
inline constexpr std::string_view kPlcToolLockReason = "PLC tool lock";

struct RfConnectionStatus {
  std::string status;  // "connected" or "disconnected"
  std::optional<std::string> port_name;
  std::optional<std::uint32_t> baud_rate;
  std::optional<std::string> reason;
  bool operator==(const RfConnectionStatus&) const = default;
};

RfConnectionStatus connected_status(std::string port_name, std::uint32_t baud_rate);
RfConnectionStatus disconnected_status(std::optional<std::string> port_name, std::string_view reason);

// {"status","port_name","baud_rate","reason"} in this order, absent values as null.
nlohmann::ordered_json rf_connection_status_json(const RfConnectionStatus& status);

// The status messages of the realtime stream that a receiver change sends to every subscriber.
struct RealtimeConnected {
  std::string port;
  bool operator==(const RealtimeConnected&) const = default;
};
struct RealtimeStreaming {
  std::string port;
  bool operator==(const RealtimeStreaming&) const = default;
};
struct RealtimeDisconnected {
  std::string error;
  bool operator==(const RealtimeDisconnected&) const = default;
};
using RealtimeStatusMessage = std::variant<RealtimeConnected, RealtimeStreaming, RealtimeDisconnected>;

// The realtime stream's subscribers as the receiver status reaches them; the realtime stream implements it over
// its own registry.
class RealtimeStatusSubscribers {
 public:
  struct Subscriber {
    std::uint64_t id = 0;
    // Sends one message over the subscriber's channel; false when the channel is closed. Must not block.
    std::function<bool(const RealtimeStatusMessage&)> send;
  };
  virtual ~RealtimeStatusSubscribers() = default;
  // A copy of every registered subscriber; empty when the registry's lock is poisoned.
  virtual std::vector<Subscriber> snapshot() = 0;
  // Removes the subscribers of `ids`; a poisoned lock removes nothing.
  virtual void remove(const std::vector<std::uint64_t>& ids) = 0;
};

// The messages a status sends: Connected then Streaming for "connected" with a port, Disconnected {the reason, or
// "RF receiver disconnected"} for "disconnected", none otherwise.
std::vector<RealtimeStatusMessage> realtime_status_messages(const RfConnectionStatus& status);

// Emits "kestrane://rf-connection-status" and sends the status messages to every realtime subscriber in order; a
// subscriber whose send fails gets nothing more and is removed afterwards. Failures never reach the caller. Takes
// no lock of the receiver code, so callers may hold "Serial connection".
void emit_rf_connection_status(app::AppState& app, const RfConnectionStatus& status);

// Emits one "kestrane://diagnostic" entry; a failure to queue it is ignored.
void emit_diagnostic(app::AppState& app, const base::DiagnosticEntry& entry);

// Empties the controller's work record, the bound sensor and the work alike; a poisoned lock is skipped.
void clear_active_receiver_slot(plc::ControllerState& controller);

// Stores the flag under "RF connection state" ("RF connection state lock was poisoned"). A disconnect also clears
// the controller's work record; then, under "PLC state" (skipped when poisoned), the controller's receiver flag is
// set and, on a disconnect, its live sample and the sensor's report instant are cleared.
std::expected<void, std::string> set_rf_connection_state(app::AppState& app, bool connected);

// Drops the active receiver while every registered port stays open: under "RF sample processing" and then
// "Serial connection" the scan generation rises, every entry's acknowledgement waits are cancelled (stopping at the
// first failure), the active port is cleared and the flag set to disconnected; after "Serial connection" is
// released, the latest torque sample is cleared and the automatic session's cycle reset
// (`work::reset_automatic_session`). Emits nothing: callers report the disconnected status.
std::expected<void, std::string> logical_disconnect_rf_session(app::AppState& app);

}  // namespace kestrane::serial
