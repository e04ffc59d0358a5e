#pragma once

// The RF side of a controller's tool lock and unlock, shared by the PLC's commands and the line controller's: the
// lock logically disconnects the active receiver and remembers its port; the unlock scans for a receiver with the
// remembered port tried first and remembers the one it connected. The caller owns the remembered port (one per
// PLC worker, one per Open Protocol server) and stores the tool lock itself afterwards.
//
// Locks: the remembered port is a leaf, held only to copy or replace it; the disconnect and the scan take the
// receiver locks themselves, with it released.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/named_lock.h"
#include "receivers/receiver_runtime.h"
#include "rf/frame_codec.h"

namespace kestrane::receivers {

// The port a tool lock disconnected or a tool unlock connected; none until the first of them.
using RememberedRfPort = base::NamedLock<std::optional<std::string>>;

// The host id the tool unlock links the receiver with.
inline constexpr rf::IdBytes kToolUnlockHostId{0x01, 0x02, 0x03, 0x04};

// With an active receiver: logically disconnects it (`logical_disconnect_rf_session`), remembers its port and
// reports it disconnected with `reason`. Without one nothing happens and the remembered port keeps its value. The
// failures, as texts: reading the active receiver, the disconnect (nothing further is done then), the remembered
// port's poisoned lock (its own text; the receiver stays disconnected).
std::expected<void, std::string> disconnect_for_tool_lock(ReceiverRuntime& runtime, RememberedRfPort& remembered,
                                                          std::string_view reason);

enum class ToolUnlockFailure : std::uint8_t {
  RememberedPortPoisoned,  // before the scan, or after it (the receiver it found stays connected)
  NoReceiver,              // the scan failed, whatever its reason
};

// Runs the auto-detect scan with the unlock's host id and the remembered port, when there is one, as the first
// candidate, and remembers the port of the receiver now connected.
std::expected<void, ToolUnlockFailure> reconnect_for_tool_unlock(ReceiverRuntime& runtime,
                                                                 RememberedRfPort& remembered);

}  // namespace kestrane::receivers
