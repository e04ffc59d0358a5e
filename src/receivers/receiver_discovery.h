#pragma once

// Finding RF receivers on the system's serial ports: which ports may hold one and in which order they are tried,
// the LINK probe of a port that is not yet open, the registration of a probed port, the auto-detect scan, the
// listing of connectable receivers and the activation of a registered one.
//
// The scan, the listing and the activation each hold the registry's "RF scan" lock for their whole run, taken
// without waiting (`ScanBusy` when another run has it, `LockPoisoned` carrying "RF scan" when a run left it
// poisoned). "Serial connection"
// is held only for short reads and registrations, never while a port is opened, written or waited on, so the
// receivers already registered keep delivering frames meanwhile.
//
// The ports that the stored settings give to the stack light (`indicator_settings.port_name`) and to the Modbus
// RTU line (`communication_settings.modbus_rtu_port`) are never probed, kept or listed as candidates: a kept port
// would get DTR/RTS and a LINK frame every idle second and corrupt that device's line.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/event_sink.h"
#include "rf/frame_codec.h"
#include "rf/rf_errors.h"
#include "serial/port_list.h"
#include "serial/rf_serial_port.h"
#include "serial/serial_reader.h"

namespace kestrane::receivers {

class ReceiverRuntime;

// The USB ids of the RF receiver dongle; a port is a candidate only with exactly these.
inline constexpr std::uint16_t kRfReceiverVendorId = 0x0403;
inline constexpr std::uint16_t kRfReceiverProductId = 0x6015;
// Every probe and every port kept by a scan or a listing runs at this rate.
inline constexpr std::uint32_t kRfProbeBaudRate = 115200;

// A receiver port that is registered or has just answered, as the discovery commands answer it.
struct RfDongleCandidate {
  std::string port_name;
  std::uint32_t baud_rate = 0;
  std::string frame_hex;  // the LINK frame for the caller's host id, as hexadecimal pairs
  bool operator==(const RfDongleCandidate&) const = default;
};

// {"port_name","baud_rate","frame_hex"} in this order.
nlohmann::ordered_json serialize_rf_dongle_candidate(const RfDongleCandidate& candidate);

// The candidate names in enumeration order and one "auto_detect_skip" diagnostic per other port
// ("AUTO_DETECT skipping {port} ({type})", type "USB", "PCI", "Bluetooth" or "Unknown"), for the caller to emit.
struct RfPortFilter {
  std::vector<std::string> candidates;
  std::vector<base::DiagnosticEntry> skipped;
};
RfPortFilter filter_rf_receiver_ports(const std::vector<serial::SerialPortInfo>& ports);

// The order in which ports are tried: a non-blank `last_successful_port` first, exactly as given (whether or not it
// was enumerated), then the candidates in filter order; no text twice (compared byte for byte).
std::vector<std::string> list_rf_candidate_ports(const std::vector<std::string>& candidates,
                                                 const std::optional<std::string>& last_successful_port);

// The stored indicator and Modbus RTU port names, trimmed, without empty ones; read under "SQLite connection". A
// missing row, table or column gives none; any other database failure gives its text, a poisoned lock the family's
// kind.
std::expected<std::vector<std::string>, rf::RfFault> reserved_serial_ports(ReceiverRuntime& runtime);

// A port that opened during a probe, handed to the caller with its running reader and the events the probe left.
struct ProbedPort {
  serial::RfSerialPort port;
  serial::ReaderEventReceiver events;
  std::string frame_hex;  // the LINK frame that was written
};

// How a probe ended without failing. `port` is present for Matched and NoAnswer; after ReaderGone the port has
// been closed.
struct RfProbeOutcome {
  enum class Kind : std::uint8_t { Matched, NoAnswer, ReaderGone };
  Kind kind = Kind::ReaderGone;
  std::optional<ProbedPort> port;
};

// Opens `port_name` at 115200, writes LINK with `host_id` ("tx_link" diagnostic) and waits up to 1.2 s for an
// event that shows a live receiver; every event read meanwhile is emitted as its diagnostic and consumed. A match
// emits "AUTO_DETECT {port} matched {answer}; connecting". Fails with the open error (nothing opened) or the
// write error, a short write as `ShortWrite` (the port closed again). Blocking, takes no registry lock.
std::expected<RfProbeOutcome, rf::RfFault> probe_rf_receiver(ReceiverRuntime& runtime, const std::string& port_name,
                                                             const rf::IdBytes& host_id);

// Registers a probed port as a receiver session (new session id, new tracker, 115200) and starts its session
// threads; when `matched`, also makes it the active receiver (expecting this session and `scan_generation`) and
// emits its connected status. Emits "AUTO_DETECT retained {port}; active" or "...; standby". Fails with
// `rf::RfErrorKind::ReceiverAlreadyRetained` when the name is registered already (the probed port is closed), with
// `ScanChanged` when the scan generation, the entry or the active port changed meanwhile (the entry stays
// registered), or with a poisoned lock (`LockPoisoned`) or the activation's failure.
std::expected<RfDongleCandidate, rf::RfFault> connect_probed_receiver(ReceiverRuntime& runtime,
                                                                      const std::string& port_name, ProbedPort probed,
                                                                      bool matched, std::uint64_t scan_generation);

// Leaves the system with an active receiver. With a port registered, the registered port is LINK-probed again (the
// trimmed last port when registered, else the active port, else the smallest registered name in byte order); when
// that receiver stays silent, the unregistered candidates are scanned instead, and its `LinkResponseTimeout` is the
// answer only when there are none. With nothing registered, the candidates are probed in order (`NoCandidatePorts`
// when there are none): every port that opens is kept (silent ones as standby) and the first that answers becomes
// active (`ReceiverNotFound` when none does). Blocking for the whole scan.
std::expected<RfDongleCandidate, rf::RfFault> auto_detect_rf_receiver(
    ReceiverRuntime& runtime, const rf::IdBytes& host_id, const std::optional<std::string>& last_successful_port);

// The registered ports (sorted by name, nothing written to them) followed by the unregistered candidates that
// answered a probe now, in probe order. Every probed port that opened stays registered as standby; nothing is
// activated.
std::expected<std::vector<RfDongleCandidate>, rf::RfFault> list_connectable_rf_receivers(
    ReceiverRuntime& runtime, const rf::IdBytes& host_id, const std::optional<std::string>& last_successful_port);

// Makes the registered `port_name` (taken as given; callers trim it) the active receiver after a LINK probe, emits
// its connected status and "RF_RECEIVER_ACTIVATED {port}; TX LINK {frame hex}".
std::expected<RfDongleCandidate, rf::RfFault> activate_rf_receiver(ReceiverRuntime& runtime,
                                                                   const std::string& port_name,
                                                                   const rf::IdBytes& host_id);

}  // namespace kestrane::receivers
