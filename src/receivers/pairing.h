#pragma once

// Pairing a new tool with the active receiver: the PAIR command and its waiting, the preview of a PAIR frame, the
// reset of the logical connection, and the completion that the receiver's drain thread runs when a ToolInfo
// arrives (the answer to a PAIR, to a Sensor LINK, or unasked).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "rf/frame_codec.h"
#include "rf/rf_errors.h"

namespace kestrane::receivers {

class ReceiverRuntime;

struct DrainContext;

// Writes PAIR for `host_id_text` and `rf_channel` to the active receiver, arms its pairing request for one second
// and waits, without a lock, for the request to end: the PAIR frame's hex text when the tool was paired, else the
// failure as the family's kind (the host id's and the channel's refusals, a missing active receiver
// (`ConnectReceiverBeforePairing`) or its missing entry (`ActiveReceiverGone`), a poisoned registry, the write's
// failure, a window that passed during the write (`PairWriteTimedOut`), no answer in time (`PairingTimedOut`), the
// completion's refusal of the answering ToolInfo, and a request dropped unanswered (`PairingCancelled`); the
// channel is checked before any lock is taken; a second pairing while one is armed (`PairingPending`), or while a
// LINK probe or Sensor LINK holds the receiver (`LinkProbePending`), is refused at once). The caller has checked the
// session.
std::expected<std::string, rf::RfFault> send_pairing_command(ReceiverRuntime& runtime, std::string_view host_id_text,
                                                             std::uint8_t rf_channel);

// A PAIR frame built and not sent: its channel and hex text.
struct PairingPreview {
  std::uint8_t channel = 0;
  std::string hex;
};
std::expected<PairingPreview, rf::RfFailure> build_pairing_preview(const rf::IdBytes& host_id, std::uint8_t channel);

// The logical disconnect, then the latest torque sample emptied; the first failure (a poisoned lock as
// `LockPoisoned`). An armed pairing request stays armed; no status is emitted. The caller has checked the session.
std::expected<void, rf::RfFault> clear_rf_pairing_state(ReceiverRuntime& runtime);

// The drain loop's ToolInfo step for the active receiver of `context`: accepted, the tool is acknowledged on the
// radio when it answers an armed PAIR (ACK, then LINK with the request's host ID), stored as a paired sensor in one
// transaction, made the current sensor, handed to the controller, a waiting Sensor LINK and pairing command are
// answered, and the faults of the former tool are cleared; rejected, a pairing command waiting for this channel gets
// the reason, and the pages a "tool_info_rejected" warning.
void complete_pairing(ReceiverRuntime& runtime, DrainContext& context, const rf::ToolInfo& info);

}  // namespace kestrane::receivers
