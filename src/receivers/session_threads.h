#pragma once

// The threads of one receiver session (its drain thread and its tool-fault persistence worker) and the RF step of
// the program's shutdown.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <thread>

#include "base/bounded_channel.h"
#include "receivers/drain_loop.h"
#include "rf/rf_errors.h"

namespace kestrane::receivers {

class ReceiverRuntime;

inline constexpr std::string_view kDrainThreadName = "serial_drain";

// Starts the session threads of a registered (port, session): the persistence worker on a job channel of 64, and
// the drain thread "serial_drain", which owns the channel's sending end and the worker. The drain thread's handle
// is stored in the entry while it is still this session; otherwise the thread runs on detached and ends by itself.
// Failures are reported as the diagnostic "serial_drain_lifecycle_error".
void start_rf_session_threads(ReceiverRuntime& runtime, const std::string& port_name, std::uint64_t session_id);

// The drain thread's body: the drain loop, then the job channel is closed and the worker waited for.
void rf_drain_thread(DrainContext context, std::thread fault_worker);

// The RF step of the shutdown: a logical disconnect; then, holding "RF scan" and the work runtime's "RF sample
// processing", every tracker's waits are cancelled, the active port cleared, the connection state set to
// disconnected and every entry taken out of the registry; the work runtime's latest torque sample is cleared and its
// automatic session reset; finally every taken entry is closed (its reader and drain thread joined). Ends at the
// first failure, a kind of the RF family's.
std::expected<void, rf::RfFault> shutdown_rf_sessions(ReceiverRuntime& runtime);

}  // namespace kestrane::receivers
