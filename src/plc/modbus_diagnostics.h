#pragma once

// What a Modbus server shows of the requests it handled: the last request and its result as readable lines, when it
// came, and counters per outcome and per read function. The request handling records into the record its service
// context names; the TCP status reads the record of its run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/named_lock.h"
#include "plc/controller_state.h"

namespace kestrane::plc {

// One run's record, under "Modbus TCP diagnostics". The counters saturate at the largest 64-bit value.
struct ModbusTcpDiagnostics {
  // The peer of the last admitted connection, "address:port" ("[address]:port" for IPv6).
  std::optional<std::string> last_client;
  std::optional<std::string> last_request;
  // The last request's result, or the unit-id mismatch text for a request of another unit.
  std::optional<std::string> last_response;
  // "YYYY-MM-DDTHH:MM:SS.mmmZ" of the last recorded request.
  std::optional<std::string> last_activity_utc;
  // A request of another unit is not counted.
  std::uint64_t request_count = 0;
  std::uint64_t success_count = 0;
  std::uint64_t failure_count = 0;
  std::uint64_t fc03_request_count = 0;
  std::uint64_t fc03_failure_count = 0;
  std::uint64_t fc04_request_count = 0;
  std::uint64_t fc04_failure_count = 0;

  bool operator==(const ModbusTcpDiagnostics&) const = default;
};

using ModbusTcpDiagnosticsLock = base::NamedLock<ModbusTcpDiagnostics>;

// An empty record behind its lock, as a server run starts with.
std::shared_ptr<ModbusTcpDiagnosticsLock> new_modbus_tcp_diagnostics();

// The counters a request moves besides the totals: the two read functions have their own.
enum class ModbusDiagnosticFunction : std::uint8_t { Fc03, Fc04, Other };

// `Success` for a request answered with a response, `Failure` with an exception, `Ignored` for one of another unit.
enum class ModbusExchangeOutcome : std::uint8_t { Failure, Success, Ignored };

// What the request handling is given with every request of a server: the registers and controller state it serves,
// the record to report into, and the unit id the server answers to.
struct ModbusServiceContext {
  std::shared_ptr<ControllerState> controller;
  std::shared_ptr<ModbusTcpDiagnosticsLock> diagnostics;
  std::uint8_t unit_id = 1;
};

// Records one handled request: both texts and the current UTC time, and for a counted outcome the totals and the
// read function's counters. Takes both texts over; a poisoned lock drops them and changes nothing. The caller holds
// no register lock.
void record_modbus_tcp_exchange(ModbusTcpDiagnosticsLock& diagnostics, std::string request_text,
                                std::string response_text, ModbusDiagnosticFunction function,
                                ModbusExchangeOutcome outcome);

}  // namespace kestrane::plc
