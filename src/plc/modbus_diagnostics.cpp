#include "plc/modbus_diagnostics.h"

#include <array>
#include <chrono>
#include <limits>

#include "core/utc_time.h"

namespace kestrane::plc {
namespace {

void saturating_increment(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

}  // namespace

std::shared_ptr<ModbusTcpDiagnosticsLock> new_modbus_tcp_diagnostics() {
  return std::make_shared<ModbusTcpDiagnosticsLock>("Modbus TCP diagnostics", base::LockClass::ModbusTcpDiagnostics);
}

void record_modbus_tcp_exchange(ModbusTcpDiagnosticsLock& diagnostics, std::string request_text,
                                std::string response_text, ModbusDiagnosticFunction function,
                                ModbusExchangeOutcome outcome) {
  // The time is written before the lock as well, and copied into the kept text, whose buffer serves every later
  // request: a record allocates nothing of its own under the lock after the first.
  const std::array<char, core::kUtcTimeTextLength> now = core::utc_time_chars(std::chrono::system_clock::now());
  auto guard = diagnostics.lock();
  if (!guard) return;
  ModbusTcpDiagnostics& record = **guard;
  record.last_request = std::move(request_text);
  record.last_response = std::move(response_text);
  if (!record.last_activity_utc.has_value()) record.last_activity_utc.emplace();
  record.last_activity_utc->assign(now.data(), now.size());
  if (outcome == ModbusExchangeOutcome::Ignored) return;
  const bool failed = outcome == ModbusExchangeOutcome::Failure;
  saturating_increment(record.request_count);
  saturating_increment(failed ? record.failure_count : record.success_count);
  if (function == ModbusDiagnosticFunction::Fc03) {
    saturating_increment(record.fc03_request_count);
    if (failed) saturating_increment(record.fc03_failure_count);
  } else if (function == ModbusDiagnosticFunction::Fc04) {
    saturating_increment(record.fc04_request_count);
    if (failed) saturating_increment(record.fc04_failure_count);
  }
}

}  // namespace kestrane::plc
