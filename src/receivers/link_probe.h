#pragma once

// The LINK probe of a registered receiver: proves through the receiver's own session that it answers, then makes
// it the active receiver.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "rf/frame_codec.h"
#include "rf/rf_errors.h"

namespace kestrane::receivers {

class ReceiverRuntime;

// What a successful probe wrote and activated.
struct RfLinkProbeResult {
  std::uint64_t session_id = 0;  // the probed entry's serial session
  std::string port_name;
  std::string frame_hex;        // the LINK frame written, as hexadecimal pairs
  std::uint32_t baud_rate = 0;  // the port's registered rate
  bool operator==(const RfLinkProbeResult&) const = default;
};

// Writes LINK with `host_id` to the registered `port_name`, waits up to 1.2 s for its drain loop to see any frame
// that shows a live link, and activates the receiver expecting the same session, cancel generation and
// `scan_generation`. Holds the receiver's "RF probe" (tried; a holder gives `ProbeInProgress` carrying the port) and
// "RF START command" (waited for) from before the write to the end; "Serial connection" only for the checks and the
// write, never during the wait. Fails, writing nothing, with `ScanCancelled` when the scan generation is no longer
// `scan_generation`, `ReceiverNotDetected` for an unknown port, `LinkProbeChanged` when the entry was replaced
// meanwhile, `PairingPendingLink` while a pairing is pending and `ProbeCancelled` after a cancellation; after the
// write with the write error, `LinkResponseTimeout` when the receiver sent nothing that shows a live link within the
// wait, `ProbeCancelled` or the activation's failure. A poisoned lock (`LockPoisoned`) ends it at once.
std::expected<RfLinkProbeResult, rf::RfFault> probe_rf_link(ReceiverRuntime& runtime, const std::string& port_name,
                                                            const rf::IdBytes& host_id, std::uint64_t scan_generation);

}  // namespace kestrane::receivers
