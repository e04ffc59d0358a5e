#pragma once

// Making a registered receiver session the active receiver through which the system works.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "rf/rf_errors.h"

namespace kestrane::receivers {

class ReceiverRuntime;

// What a caller that proved the receiver first expects to still hold at the activation: the entry is still that
// session with no pairing pending, its tracker's cancel generation and the registry's scan generation unchanged.
struct ActivationExpectation {
  std::uint64_t session_id = 0;
  std::uint64_t cancel_generation = 0;
  std::uint64_t scan_generation = 0;
};

// The activated entry's session and rate.
struct ReceiverActivation {
  std::uint64_t session_id = 0;
  std::uint32_t baud_rate = 0;
  bool operator==(const ReceiverActivation&) const = default;
};

// Makes `port_name` the active receiver. Under "PLC work transition" for the whole run: the port must be registered
// (and meet `expectation`; `rf::RfErrorKind::ReceiverNotDetected` otherwise, `ProbeCancelled` where a generation it
// names has moved); the active port becomes `port_name` (a
// change of receiver drops the current sensor, here and in the controller state); an RF work context bound to another
// receiver session is cleared; then, with "Serial connection" taken again, the entry must still be that session and the
// active one, and the RF connection state becomes connected. Emits nothing: callers report the connected status. A
// failure after the active port was set leaves it set.
std::expected<ReceiverActivation, rf::RfFault> activate_receiver_session(
    ReceiverRuntime& runtime, const std::string& port_name, const std::optional<ActivationExpectation>& expectation);

}  // namespace kestrane::receivers
