/*
 * Finds receivers on the serial ports, registers them and makes one active. Automatic detection,
 * listing and activation start with begin_scan_run, which admits one run at a time and remembers
 * the scan generation; later steps compare it and stop once it has moved. A registered port is
 * proved through its running session by probe_rf_link. An unregistered one is opened and probed
 * directly, and connect_probed_receiver then turns the open port into a registry entry with its
 * own threads. Ports that open but stay silent are kept as standby.
 */
#include "receivers/receiver_discovery.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <utility>

#include "base/expected_macros.h"
#include "base/named_lock.h"
#include "core/white_space.h"
#include "receivers/connection_status.h"
#include "receivers/drain_loop.h"
#include "receivers/link_probe.h"
#include "receivers/receiver_activation.h"
#include "receivers/receiver_entry.h"
#include "receivers/receiver_registry.h"
#include "receivers/receiver_runtime.h"
#include "receivers/session_threads.h"
#include "serial/serial_transport.h"

namespace kestrane::receivers {

namespace {

using Clock = std::chrono::steady_clock;

// How long a probe of an unopened port waits for an answer, and the longest single wait on its event channel.
constexpr std::chrono::milliseconds kProbeWindow{1200};
constexpr std::chrono::milliseconds kProbePoll{100};

void emit(ReceiverRuntime& runtime, std::string_view level, std::string_view kind, std::string detail) {
  emit_diagnostic(runtime, {std::string(level), std::string(kind), std::move(detail)});
}

std::string port_type_text(std::string_view type) {
  if (type == "usb") return "USB";
  if (type == "pci") return "PCI";
  if (type == "bluetooth") return "Bluetooth";
  return "Unknown";
}

bool is_blank(const std::optional<std::string>& text) {
  return !text.has_value() || core::trim_white_space(*text).empty();
}

// The "RF scan" lock held for one run, and the scan generation read when the run began. The lock outlives its
// guard because the guard refers into it.
struct ScanRun {
  // Members are destroyed in reverse order, so the guard declared below goes first. Keep the two
  // in this order.
  std::shared_ptr<base::NamedLock<>> lock;
  std::optional<base::NamedLock<>::Guard> guard;
  std::uint64_t generation = 0;
};

std::expected<ScanRun, rf::RfFault> begin_scan_run(ReceiverRuntime& runtime) {
  ScanRun run;
  {
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
    run.generation = registry->scan_generation;
    // Copied out so that the registry lock is released before the scan lock is tried.
    run.lock = registry->rf_scan_lock;
  }
  // A run that failed half-way poisoned the lock: that is no scan in progress, but `LockPoisoned` carrying its name.
  ASSIGN_OR_RETURN(std::optional<base::NamedLock<>::Guard> held, run.lock->try_take());
  // An empty result means that another run holds the lock; the caller gets ScanBusy at once
  // instead of waiting.
  if (!held.has_value()) return std::unexpected(rf::rf_failure(rf::RfErrorKind::ScanBusy));
  run.guard = std::move(*held);
  // The generation was read before the scan lock was obtained, and a change between the two is
  // caught here.
  RETURN_IF_ERROR(check_rf_scan_generation(runtime, run.generation));
  return run;
}

// The ports to try: the enumeration filtered and ordered with the last port first, without the reserved ports
// and, with `skip_registered`, without the registered ones. Emits the skip diagnostics.
std::expected<std::vector<std::string>, rf::RfFault> candidate_ports(
    ReceiverRuntime& runtime, const std::optional<std::string>& last_successful_port, bool skip_registered) {
  if (!runtime.port_lister) return std::unexpected(rf::rf_failure(rf::RfErrorKind::PortListingUnavailable));
  ASSIGN_OR_RETURN(const std::vector<serial::SerialPortInfo> ports, runtime.port_lister->list());
  RfPortFilter filtered = filter_rf_receiver_ports(ports);
  for (const base::DiagnosticEntry& skip : filtered.skipped) emit_diagnostic(runtime, skip);
  std::vector<std::string> ordered = list_rf_candidate_ports(filtered.candidates, last_successful_port);

  ASSIGN_OR_RETURN(const std::vector<std::string> reserved, reserved_serial_ports(runtime));
  std::vector<std::string> registered;
  // The names are copied, so the registry is not locked while the filter below emits its
  // diagnostics.
  if (skip_registered) {
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
    for (const auto& [name, entry] : registry->entries) registered.push_back(name);
  }
  // Names are compared without surrounding white space, as reserved_serial_ports returns them: a
  // setting stored as " COM4 " excludes COM4. A reserved port is reported, while a registered one
  // is dropped silently.
  std::erase_if(ordered, [&](const std::string& name) {
    const std::string_view trimmed = core::trim_white_space(name);
    if (std::ranges::find(reserved, trimmed) != reserved.end()) {
      emit(runtime, "info", "auto_detect_skip", fmt::format("AUTO_DETECT skipping {} (reserved)", name));
      return true;
    }
    return std::ranges::find(registered, trimmed) != registered.end();
  });
  return ordered;
}

// After a LINK probe of a registered port: the port must still be that session and the active receiver of an
// unchanged scan; then its connected status goes out.
std::expected<void, rf::RfFault> confirm_probed_receiver(ReceiverRuntime& runtime,
                                                         const receivers::RfLinkProbeResult& probe,
                                                         std::uint64_t scan_generation) {
  ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
  const auto entry = find_session_entry(*registry, probe.port_name, probe.session_id);
  if (registry->scan_generation != scan_generation ||
      is_same_receiver(entry, probe.session_id, *registry, probe.port_name) == nullptr) {
    return std::unexpected(rf::rf_failure(rf::RfErrorKind::ScanChanged));
  }
  // Sent with the registry still locked, so the receiver cannot change between the check and the
  // report.
  emit_rf_connection_status(runtime, connected_status(probe.port_name, probe.baud_rate));
  return {};
}

// Whether a LINK probe failed because the receiver did not answer in time (and not for another reason).
bool is_link_response_timeout(const rf::RfFault& fault) {
  // The error is a variant. An alternative other than RfFailure gives null here and so does not
  // count as a timeout.
  const auto* failure = std::get_if<rf::RfFailure>(&fault.error);
  return failure != nullptr && failure->kind == rf::RfErrorKind::LinkResponseTimeout;
}

// Probes the candidates in order, keeping every port that opens; the first that answers becomes active.
std::expected<RfDongleCandidate, rf::RfFault> scan_candidates(ReceiverRuntime& runtime, const rf::IdBytes& host_id,
                                                              const std::vector<std::string>& candidates,
                                                              std::uint64_t scan_generation) {
  // A port that cannot be opened or written, or whose reader goes away, is reported and passed
  // over. A failure while registering an open port ends the whole scan instead.
  for (const std::string& port : candidates) {
    // Checked before each port, because a silent one takes the full probe window: three of them
    // need about 3.6 s, during which the scan may be cancelled.
    RETURN_IF_ERROR(check_rf_scan_generation(runtime, scan_generation));
    emit(runtime, "info", "auto_detect_try", fmt::format("AUTO_DETECT trying {}", port));
    auto outcome = probe_rf_receiver(runtime, port, host_id);
    if (!outcome) {
      emit(runtime, "warn", "auto_detect_error",
           fmt::format("AUTO_DETECT {} {}", port, rf::rf_fault_text(outcome.error())));
      continue;
    }
    if (outcome->kind == RfProbeOutcome::Kind::ReaderGone) {
      emit(runtime, "warn", "auto_detect_no_ack", fmt::format("AUTO_DETECT {} reader disconnected", port));
      continue;
    }
    const bool matched = outcome->kind == RfProbeOutcome::Kind::Matched;
    std::optional<ProbedPort>& probed = outcome->port;
    if (!probed.has_value()) continue;  // Matched and NoAnswer always hand the open port over
    ASSIGN_OR_RETURN(RfDongleCandidate kept,
                     connect_probed_receiver(runtime, port, std::move(*probed), matched, scan_generation));
    // Silent ports were registered by the call above as well, so they stay open while the search
    // goes on.
    if (matched) return kept;
    emit(runtime, "warn", "auto_detect_no_ack",
         fmt::format("AUTO_DETECT {} no valid RF response; COM retained inactive", port));
  }
  return std::unexpected(rf::rf_failure(rf::RfErrorKind::ReceiverNotFound));
}

// The registered port a scan proves again, or none when nothing is registered.
std::expected<std::optional<std::string>, rf::RfFault> registered_port_to_reuse(
    ReceiverRuntime& runtime, const std::optional<std::string>& last_successful_port) {
  // Prefers the last successful port if it is registered, then the active one, then the first by
  // name. With COM7 as the last port but only COM3 registered and active, the result is COM3. With
  // COM10 and COM3 registered and none active it is COM10, since "1" sorts before "3".
  ASSIGN_OR_RETURN(auto guard, rf::take_lock(runtime.serial_connection));
  const RfReceiverRegistry& registry = *guard;
  if (last_successful_port.has_value()) {
    std::string trimmed(core::trim_white_space(*last_successful_port));
    if (!trimmed.empty() && registry.entries.contains(trimmed)) return trimmed;
  }
  const std::optional<std::string>& active = registry.active_port;
  if (active.has_value() && registry.entries.contains(*active)) return active;
  if (!registry.entries.empty()) return registry.entries.begin()->first;  // std::map: byte order
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json serialize_rf_dongle_candidate(const RfDongleCandidate& candidate) {
  // The ordered variant writes the keys in the sequence in which they are added here.
  nlohmann::ordered_json json;
  json["port_name"] = candidate.port_name;
  json["baud_rate"] = candidate.baud_rate;
  json["frame_hex"] = candidate.frame_hex;
  return json;
}

// Works on the given list alone and returns the skip diagnostics instead of emitting them, which
// leaves the reporting to the caller.
RfPortFilter filter_rf_receiver_ports(const std::vector<serial::SerialPortInfo>& ports) {
  RfPortFilter result;
  for (const serial::SerialPortInfo& port : ports) {
    if (port.type == "usb" && port.usb_vendor_id == kRfReceiverVendorId &&
        port.usb_product_id == kRfReceiverProductId) {
      result.candidates.push_back(port.name);
    } else {
      result.skipped.push_back({"info", "auto_detect_skip",
                                fmt::format("AUTO_DETECT skipping {} ({})", port.name, port_type_text(port.type))});
    }
  }
  return result;
}

std::vector<std::string> list_rf_candidate_ports(const std::vector<std::string>& candidates,
                                                 const std::optional<std::string>& last_successful_port) {
  std::vector<std::string> ordered;
  // The last port goes first even when the filtered list does not contain it, so it is tried
  // although the enumeration did not offer it. A last port COM7 with candidates COM3 and COM7
  // gives COM7, COM3.
  if (last_successful_port.has_value() && !is_blank(last_successful_port)) ordered.push_back(*last_successful_port);
  for (const std::string& name : candidates) {
    if (std::ranges::find(ordered, name) == ordered.end()) ordered.push_back(name);
  }
  return ordered;
}

std::expected<std::vector<std::string>, rf::RfFault> reserved_serial_ports(ReceiverRuntime& runtime) {
  struct Source {
    std::string_view sql;
    std::string_view id;
  };
  static constexpr std::array<Source, 2> kSources{{
      {"SELECT port_name FROM indicator_settings WHERE id = ?1", "default-indicator-settings"},
      {"SELECT modbus_rtu_port FROM communication_settings WHERE id = ?1", "default-communication-settings"},
  }};
  // A database from before these settings existed simply reserves nothing.
  const auto missing_schema = [](const db::Error& error) {
    // Recognised by the wording of the message, so another text for the same condition would be
    // returned as a failure.
    return error.message.find("no such table") != std::string::npos ||
           error.message.find("no such column") != std::string::npos;
  };

  std::vector<std::string> reserved;
  ASSIGN_OR_RETURN(auto database, rf::take_lock(runtime.database));
  for (const Source& source : kSources) {
    auto statement = database->prepare(source.sql);
    if (!statement) {
      // The next source is still read, so one absent table does not hide the port reserved by the
      // other.
      if (missing_schema(statement.error())) continue;
      return std::unexpected(std::move(statement.error()));
    }
    if (auto bound = statement->bind(1, source.id); !bound) return std::unexpected(std::move(bound.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // A missing row, a NULL column and a blank text each reserve nothing; none of them is an
    // error.
    if (!*row) continue;
    auto value = statement->column_optional_text(0);
    if (!value) return std::unexpected(std::move(value.error()));
    const std::optional<std::string>& stored = *value;
    if (!stored.has_value()) continue;
    const std::string_view name = core::trim_white_space(*stored);
    if (!name.empty()) reserved.emplace_back(name);
  }
  return reserved;
}

// Ownership of the port depends on the result. Matched and NoAnswer hand it over open, and the
// caller has to register or close it; after a failed write or a lost reader it is already closed
// here.
std::expected<RfProbeOutcome, rf::RfFault> probe_rf_receiver(ReceiverRuntime& runtime, const std::string& port_name,
                                                             const rf::IdBytes& host_id) {
  ASSIGN_OR_RETURN(serial::OpenedRfSerialPort opened, serial::open_rf_serial_port(port_name, kRfProbeBaudRate));
  const std::vector<std::uint8_t> frame = rf::encode_link_frame(host_id);
  ProbedPort probed{std::move(opened.first), std::move(opened.second), rf::format_frame_hex(frame)};
  if (auto written = serial::write_serial_frame(probed.port.port, frame); !written) {
    serial::close_rf_serial_port(probed.port);
    return std::unexpected(std::move(written.error()));
  }
  emit(runtime, "info", "tx_link", "TX LINK " + probed.frame_hex);

  // The window begins after the write, so the time spent on opening and writing does not shorten
  // the wait for an answer.
  const Clock::time_point start = Clock::now();
  for (Clock::time_point now = start; now - start < kProbeWindow; now = Clock::now()) {
    std::optional<serial::ReaderEvent> event;
    // The smaller of the two limits keeps the last poll inside the window: 1150 ms after the
    // start, a full poll would last until 1250 ms, so it is cut at 1200 ms.
    const Clock::time_point until = std::min(start + kProbeWindow, now + kProbePoll);
    const base::TryReceive received = probed.events.receive_until(event, until);
    // Just this poll ran out; the loop condition decides whether the window has passed too.
    if (received == base::TryReceive::Empty) continue;
    if (received == base::TryReceive::Closed) {
      serial::close_rf_serial_port(probed.port);
      return RfProbeOutcome{RfProbeOutcome::Kind::ReaderGone, std::nullopt};
    }
    // The event is present here, as the other two results have left this iteration. An event that
    // proves nothing is reported and does not extend the window.
    emit_diagnostic(runtime, serial::describe_reader_event(*event));
    if (const std::optional<std::string> answer = receivers::summarize_link_answer(*event)) {
      emit(runtime, "info", "auto_detect_match",
           fmt::format("AUTO_DETECT {} matched {}; connecting", port_name, *answer));
      // The events read so far are used up: the channel moves on with the port, and the session's
      // drain loop starts with whatever comes next.
      return RfProbeOutcome{RfProbeOutcome::Kind::Matched, std::move(probed)};
    }
  }
  return RfProbeOutcome{RfProbeOutcome::Kind::NoAnswer, std::move(probed)};
}

std::expected<RfDongleCandidate, rf::RfFault> connect_probed_receiver(ReceiverRuntime& runtime,
                                                                      const std::string& port_name, ProbedPort probed,
                                                                      bool matched, std::uint64_t scan_generation) {
  // Until the port is in the registry this function owns it, so each failure up to that point
  // closes it first. Afterwards the entry owns it.
  auto session_id = next_serial_session_id(runtime);
  if (!session_id) {
    serial::close_rf_serial_port(probed.port);
    return std::unexpected(std::move(session_id.error()));
  }
  {
    auto registry = rf::take_lock(runtime.serial_connection);
    if (!registry) {
      serial::close_rf_serial_port(probed.port);
      return std::unexpected(std::move(registry.error()));
    }
    if ((*registry)->entries.contains(port_name)) {
      // Unlocked before the close, so other users of the registry do not have to wait for it.
      registry->unlock();
      serial::close_rf_serial_port(probed.port);
      return std::unexpected(rf::rf_failure(rf::RfErrorKind::ReceiverAlreadyRetained, port_name));
    }
    (*registry)->entries.emplace(
        port_name, std::make_shared<RfReceiverEntry>(std::move(probed.events), port_name, std::move(probed.port),
                                                     *session_id, kRfProbeBaudRate));
  }
  // Must follow the registration, because the drain loop ends when the registry does not hold its
  // session.
  receivers::start_rf_session_threads(runtime, port_name, *session_id);

  if (matched) {
    // The entry was created a moment ago, so its tracker is expected to stand at cancel generation
    // 0. A cancellation since then makes the activation fail.
    RETURN_IF_ERROR(receivers::activate_receiver_session(
        runtime, port_name,
        receivers::ActivationExpectation{
            .session_id = *session_id, .cancel_generation = 0, .scan_generation = scan_generation}));
  }
  {
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
    const auto entry = find_session_entry(*registry, port_name, *session_id);
    // A standby port places no demand on the active one; a matched port must still be active
    // itself.
    const bool active_ok = !matched || registry->active_port == port_name;
    // The session was registered without a comparison of the scan generation, so it is compared
    // here. This return does not remove the entry or stop its threads.
    if (registry->scan_generation != scan_generation || entry == nullptr || !active_ok) {
      return std::unexpected(rf::rf_failure(rf::RfErrorKind::ScanChanged));
    }
    if (matched) emit_rf_connection_status(runtime, connected_status(port_name, kRfProbeBaudRate));
  }
  emit(runtime, "info", "auto_detect_connected",
       fmt::format("AUTO_DETECT retained {}; {}", port_name, matched ? "active" : "standby"));
  // The events and the port were moved into the entry above, but the frame text was left in place
  // and is still valid here.
  return RfDongleCandidate{port_name, kRfProbeBaudRate, std::move(probed.frame_hex)};
}

std::expected<RfDongleCandidate, rf::RfFault> auto_detect_rf_receiver(
    ReceiverRuntime& runtime, const rf::IdBytes& host_id, const std::optional<std::string>& last_successful_port) {
  ASSIGN_OR_RETURN(const ScanRun run, begin_scan_run(runtime));
  ASSIGN_OR_RETURN(const std::optional<std::string> reuse, registered_port_to_reuse(runtime, last_successful_port));

  RfDongleCandidate result;
  if (reuse.has_value()) {
    // A registered port is already open in its session, so it is probed through that session and
    // not opened a second time.
    auto probed = receivers::probe_rf_link(runtime, *reuse, host_id, run.generation);
    if (probed) {
      RETURN_IF_ERROR(confirm_probed_receiver(runtime, *probed, run.generation));
      emit(runtime, "info", "auto_detect_reuse", fmt::format("AUTO_DETECT reused active RF session {}", *reuse));
      emit(runtime, "info", "tx_link", "TX LINK " + probed->frame_hex);
      result = RfDongleCandidate{*reuse, probed->baud_rate, probed->frame_hex};
    } else if (!is_link_response_timeout(probed.error())) {
      // Only silence lets the search go on. A cancelled probe or a pending pairing, for example,
      // ends the run with its own failure.
      return std::unexpected(std::move(probed.error()));
    } else {
      // A registered port that stays silent does not end the search: a receiver plugged in since is found among
      // the ports not registered yet. The silent port stays registered as standby.
      emit(runtime, "warn", "auto_detect_no_ack",
           fmt::format("AUTO_DETECT {} no valid RF response; COM retained inactive", *reuse));
      ASSIGN_OR_RETURN(const std::vector<std::string> candidates,
                       candidate_ports(runtime, last_successful_port, /*skip_registered=*/true));
      // With no other port to try, the caller gets the timeout of the registered port, which says
      // more than an empty candidate list would.
      if (candidates.empty()) return std::unexpected(std::move(probed.error()));
      ASSIGN_OR_RETURN(result, scan_candidates(runtime, host_id, candidates, run.generation));
    }
  } else {
    // No port was registered when the choice was made, so there is nothing to leave out.
    ASSIGN_OR_RETURN(const std::vector<std::string> candidates,
                     candidate_ports(runtime, last_successful_port, /*skip_registered=*/false));
    if (candidates.empty()) return std::unexpected(rf::rf_failure(rf::RfErrorKind::NoCandidatePorts));
    ASSIGN_OR_RETURN(result, scan_candidates(runtime, host_id, candidates, run.generation));
  }
  // A generation that moved after the last port was handled turns even a found receiver into a
  // failure.
  RETURN_IF_ERROR(check_rf_scan_generation(runtime, run.generation));
  return result;
}

std::expected<std::vector<RfDongleCandidate>, rf::RfFault> list_connectable_rf_receivers(
    ReceiverRuntime& runtime, const rf::IdBytes& host_id, const std::optional<std::string>& last_successful_port) {
  ASSIGN_OR_RETURN(const ScanRun run, begin_scan_run(runtime));

  std::vector<RfDongleCandidate> result;
  // Registered ports are listed without a probe, so for them this is the text of the LINK frame
  // for this host, not of one that was written.
  const std::string frame_hex = rf::format_frame_hex(rf::encode_link_frame(host_id));
  {
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
    for (const auto& [name, entry] : registry->entries) result.push_back({name, entry->baud_rate, frame_hex});
  }
  // Sorted before the search, and ports that answer later are appended in probe order. With COM3
  // and COM9 registered and COM5 found, the list reads COM3, COM9, COM5.
  std::ranges::sort(result, {}, &RfDongleCandidate::port_name);
  ASSIGN_OR_RETURN(const std::optional<SerialConnectionInfo> active, current_serial_connection(runtime));

  ASSIGN_OR_RETURN(std::vector<std::string> candidates,
                   candidate_ports(runtime, last_successful_port, /*skip_registered=*/false));
  // Removes the ports already listed and the port of the current serial connection, so that
  // neither is opened again below.
  std::erase_if(candidates, [&](const std::string& name) {
    return (active && active->port_name == name) ||
           std::ranges::find(result, name, &RfDongleCandidate::port_name) != result.end();
  });

  for (const std::string& port : candidates) {
    RETURN_IF_ERROR(check_rf_scan_generation(runtime, run.generation));
    emit(runtime, "info", "auto_detect_try", fmt::format("AUTO_DETECT trying {}", port));
    auto outcome = probe_rf_receiver(runtime, port, host_id);
    if (!outcome) {
      emit(runtime, "warn", "auto_detect_error",
           fmt::format("AUTO_DETECT {} {}", port, rf::rf_fault_text(outcome.error())));
      continue;
    }
    // Passed over without a diagnostic of its own, unlike in scan_candidates.
    if (outcome->kind == RfProbeOutcome::Kind::ReaderGone) continue;
    const bool answered = outcome->kind == RfProbeOutcome::Kind::Matched;
    std::optional<ProbedPort>& probed = outcome->port;
    if (!probed.has_value()) continue;  // Matched and NoAnswer always hand the open port over
    // Passes false even for a port that answered, so listing registers receivers as standby and
    // does not change the active one.
    ASSIGN_OR_RETURN(RfDongleCandidate kept,
                     connect_probed_receiver(runtime, port, std::move(*probed), false, run.generation));
    // A silent port is left out of this result but stays registered. While it does, the next
    // listing includes it, because registered ports are added unprobed.
    if (answered) {
      result.push_back(std::move(kept));
    } else {
      emit(runtime, "warn", "auto_detect_no_ack",
           fmt::format("AUTO_DETECT {} no valid RF response; COM retained inactive", port));
    }
  }
  RETURN_IF_ERROR(check_rf_scan_generation(runtime, run.generation));
  return result;
}

std::expected<RfDongleCandidate, rf::RfFault> activate_rf_receiver(ReceiverRuntime& runtime,
                                                                   const std::string& port_name,
                                                                   const rf::IdBytes& host_id) {
  // Held to the end of the function, so a detection or listing cannot run beside the activation.
  ASSIGN_OR_RETURN(const ScanRun run, begin_scan_run(runtime));
  // Reaches registered ports only: the probe looks the name up in the registry and opens nothing,
  // so an unknown port fails with ReceiverNotDetected.
  ASSIGN_OR_RETURN(const receivers::RfLinkProbeResult probed,
                   receivers::probe_rf_link(runtime, port_name, host_id, run.generation));
  RETURN_IF_ERROR(confirm_probed_receiver(runtime, probed, run.generation));
  emit(runtime, "info", "rf_receiver_activated",
       fmt::format("RF_RECEIVER_ACTIVATED {}; TX LINK {}", port_name, probed.frame_hex));
  RETURN_IF_ERROR(check_rf_scan_generation(runtime, run.generation));
  return RfDongleCandidate{port_name, probed.baud_rate, probed.frame_hex};
}

}  // namespace kestrane::receivers
