#pragma once

// The drain loop of one receiver session: takes the reader's events one at a time, reports them as diagnostics,
// proves the link to waiting probes, records acknowledgements, runs the active receiver's torque samples through
// the sample pass and its tool faults through the fault step, keeps an idle link alive, and ends the session when
// the reader is gone.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/bounded_channel.h"
#include "base/event_sink.h"
#include "receivers/tool_fault_state.h"
#include "rf/frame_codec.h"
#include "serial/serial_reader.h"

namespace kestrane::receivers {

class ReceiverRuntime;

// One unit of work for a session's tool-fault persistence worker: the faults `update` opened and closed for
// `sensor_id` (the current sensor when the job was made) at `occurred_at_utc` ("YYYY-MM-DDTHH:MM:SS.mmmZ").
struct ToolFaultJob {
  std::string sensor_id;
  ToolFaultUpdate update;
  std::string occurred_at_utc;
};

inline constexpr std::size_t kToolFaultJobCapacity = 64;

// What the drain thread is given and owns until it ends. The receivers' runtime outlives every session thread (the
// shutdown joins them before the state goes).
struct DrainContext {
  ReceiverRuntime& runtime;
  std::string port_name;
  std::uint64_t session_id = 0;
  base::ChannelSender<ToolFaultJob> fault_jobs;  // dropping it ends the persistence worker
};

// Whether `event` is a frame that proves a live receiver: a TorqueSample, a ToolInfo or an Ack of LINK (any error
// byte). Decided on the decoded frame alone; no text is built.
bool answers_link(const serial::ReaderEvent& event);

// The short text that proves a live receiver (for the log of a probe), or none: "LINK ACK error=0x{hh}" for an Ack of
// LINK (any error byte), "TOOL_INFO rql_id={id} rf_channel={channel}", "TORQUE_SAMPLE battery={battery}".
std::optional<std::string> summarize_link_answer(const serial::ReaderEvent& event);

// The "rx_rate" detail of a rate report and the loop's sample counters since the previous report.
std::string rx_rate_text(const serial::RxRate& rate, std::uint64_t torque_samples, std::uint64_t nonzero_torque);

// A standby receiver's diagnostic: kind "standby_receiver", detail "STANDBY {port} {kind} {detail}".
base::DiagnosticEntry relabel_standby(base::DiagnosticEntry entry, const std::string& port_name);

// The keepalive LINK frame's identity: sent on an idle link, never a host ID of a pairing.
inline constexpr rf::IdBytes kKeepaliveIdentity{0x01, 0x02, 0x03, 0x04};

// Runs the loop until the session ends: its reader is gone (the entry is removed and closed, and when it was the
// active receiver the logical disconnect runs and "reader disconnected" is reported), the registry no longer holds
// this session, or the registry lock is poisoned.
void rf_drain_loop(DrainContext& context);

}  // namespace kestrane::receivers
