#pragma once

// Sensor LINK: binding a sensor paired before to the active receiver without pairing it again. The receiver is
// stopped first when it is still in work, then the LINK frame goes out with the workstation's host ID and the flow
// waits for the receiver's answer for that sensor, checks everything again and binds it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "rf/ack_tracker.h"
#include "rf/frame_codec.h"
#include "rf/rf_errors.h"
#include "sensors/sensor_registry.h"

namespace kestrane::receivers {

class ReceiverRuntime;

inline constexpr std::chrono::milliseconds kSensorLinkTimeout{1200};

// What a Sensor LINK works on: the receiver (port, session, tracker and its cancel generation when the command
// began), the saved sensor's id, the wait and the host ID. `link_sent` is set once the LINK frame was written.
struct SensorLinkRequest {
  std::string port_name;
  std::uint64_t session_id = 0;
  std::shared_ptr<rf::CommandAckTracker> tracker;
  std::uint64_t cancel_generation = 0;
  std::string sensor_id;
  std::chrono::steady_clock::duration timeout = kSensorLinkTimeout;
  rf::IdBytes host_id{};
  bool link_sent = false;
};

// Whether a saved sensor may be linked: its ID is not 0, its tool type is 1 to 255, its model is neither blank nor
// exactly "Unknown", and its ability is finite and above 0.
bool has_complete_identity(const sensors::Sensor& sensor, const rf::IdBytes& sensor_id);

// The flow. Under "PLC work transition" and the registry lock it checks that no work runs, that the receiver is
// still the active one in the same session with no pairing pending, and that the saved sensor is complete; a
// receiver still in work gets STOP first (the locks released while its Ack is awaited, then everything is checked
// again); then it arms the LINK wait, writes LINK and unbinds the current sensor; it waits without locks; then, with
// both locks again, it confirms the answer and the unchanged row and binds the sensor (the setups that are not set
// up follow it). The re-read row, or the first failure: a stored channel that no PAIR could carry as the frame
// codec's refusal of it (`PairingChannelOutOfRange`), the flow's own refusals and its two timeouts as the family's
// kinds of them, a failed transaction as SQLite's text.
std::expected<sensors::Sensor, rf::RfFault> link_saved_sensor(ReceiverRuntime& runtime, SensorLinkRequest& request);

// The body of `reconnect_saved_sensor` (after the session check): the flow under the receiver's "RF probe" and
// "RF START command", both tried (held elsewhere, `LinkProbePending` or `LinkCommandBusy`; poisoned, `LockPoisoned`
// carrying the lock's name); a failure after the LINK was written undoes the binding it began, when nothing
// changed meanwhile; the LINK wait is emptied whatever the outcome. An unregistered port is `ConnectReceiverFirst`.
std::expected<sensors::Sensor, rf::RfFault> reconnect_saved_sensor(ReceiverRuntime& runtime,
                                                                   const std::string& port_name,
                                                                   const std::string& sensor_id,
                                                                   std::string_view host_id_text);

// Writes one LINK with the host ID to the active receiver and answers its hex text; nothing is awaited. Without an
// active receiver `ConnectReceiverBeforeLink`, with its entry gone `ActiveReceiverGone`.
std::expected<std::string, rf::RfFault> send_link_command(ReceiverRuntime& runtime, std::string_view host_id_text);

}  // namespace kestrane::receivers
