#pragma once

// The logical RF connection: the flag "RF connection state" (whether the system works through a receiver), the
// status record that tells the pages and the realtime subscribers about every change, and the logical disconnect,
// which drops the active receiver while every registered port stays open.

#include <array>
#include <cstddef>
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
#include "base/page_events.h"
#include "realtime/status_subscribers.h"
#include "rf/rf_errors.h"

namespace kestrane::plc {
struct ControllerState;
}  // namespace kestrane::plc

namespace kestrane::receivers {

class ReceiverRuntime;

inline constexpr std::string_view kRfConnectionStatusEvent = base::page_event_name(base::PageEvent::RfConnectionStatus);

// The reasons of a disconnected status. Each has a code, by which the front-end's generated table
// (RF_DISCONNECT_REASONS, written by tools/frontend_tables) knows its text; the front-end's automatic reconnect
// tries again only after `ReaderDisconnected`.
enum class DisconnectReason : std::uint8_t { LogicalDisconnect, ReaderDisconnected, PlcToolLock };

struct DisconnectReasonInfo {
  DisconnectReason reason;
  std::string_view code;  // the front-end's key for it
  std::string_view text;  // the status record's "reason"
};

// In the order of `DisconnectReason`.
inline constexpr std::array<DisconnectReasonInfo, 3> kDisconnectReasons{{
    {DisconnectReason::LogicalDisconnect, "logical_disconnect", "logical disconnect"},
    {DisconnectReason::ReaderDisconnected, "reader_disconnected", "reader disconnected"},
    {DisconnectReason::PlcToolLock, "plc_tool_lock", "PLC tool lock"},
}};

constexpr std::string_view disconnect_reason_text(DisconnectReason reason) {
  return kDisconnectReasons[static_cast<std::size_t>(reason)].text;
}

static_assert([] {
  for (std::size_t i = 0; i < kDisconnectReasons.size(); ++i) {
    if (static_cast<std::size_t>(kDisconnectReasons[i].reason) != i) return false;
  }
  return true;
}());

inline constexpr std::string_view kLogicalDisconnectReason =
    disconnect_reason_text(DisconnectReason::LogicalDisconnect);
inline constexpr std::string_view kReaderDisconnectedReason =
    disconnect_reason_text(DisconnectReason::ReaderDisconnected);
inline constexpr std::string_view kPlcToolLockReason = disconnect_reason_text(DisconnectReason::PlcToolLock);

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

// The messages a status sends: Connected then Streaming for "connected" with a port, Disconnected {the reason, or
// "RF receiver disconnected"} for "disconnected", none otherwise.
std::vector<realtime::RealtimeStatusMessage> realtime_status_messages(const RfConnectionStatus& status);

// Emits "kestrane://rf-connection-status" and sends the status messages to every realtime subscriber in order; a
// subscriber whose send fails gets nothing more and is removed afterwards. Failures never reach the caller. Takes
// no lock of the receiver code, so callers may hold "Serial connection".
void emit_rf_connection_status(ReceiverRuntime& runtime, const RfConnectionStatus& status);

// Emits one "kestrane://diagnostic" entry; a failure to queue it is ignored.
void emit_diagnostic(ReceiverRuntime& runtime, const base::DiagnosticEntry& entry);

// Empties the controller's work record, the bound sensor and the work alike; a poisoned lock is skipped.
void clear_active_receiver_slot(plc::ControllerState& controller);

// Stores the flag under "RF connection state" (`LockPoisoned` carrying its name). A disconnect also clears
// the controller's work record; then, under "PLC state" (skipped when poisoned), the controller's receiver flag is
// set and, on a disconnect, its live sample and the sensor's report instant are cleared.
std::expected<void, rf::RfFault> set_rf_connection_state(ReceiverRuntime& runtime, bool connected);

// Drops the active receiver while every registered port stays open: under "RF sample processing" and then
// "Serial connection" the scan generation rises, every entry's acknowledgement waits are cancelled (stopping at the
// first failure), the active port is cleared and the flag set to disconnected; after "Serial connection" is
// released, the work runtime's latest torque sample is cleared and its automatic session's cycle reset (without a
// work runtime only the registry's part runs). The first failure (a poisoned lock as `LockPoisoned` carrying its
// name) ends it. Emits nothing: callers report the disconnected status.
std::expected<void, rf::RfFault> logical_disconnect_rf_session(ReceiverRuntime& runtime);

}  // namespace kestrane::receivers
