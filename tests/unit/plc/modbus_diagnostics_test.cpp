// The record of handled Modbus requests: which counters an outcome moves, saturation, the texts and time, and the
// lock's place after every register lock.

#include "plc/modbus_diagnostics.h"

#include <chrono>
#include <limits>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/utc_time.h"
#include "support/poison_lock.h"

namespace kestrane::plc {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

ModbusTcpDiagnostics copy(ModbusTcpDiagnosticsLock& diagnostics) {
  return **diagnostics.lock();
}

// The counters in the record's order: requests, successes, failures, FC03 requests and failures, FC04 requests and
// failures.
std::array<std::uint64_t, 7> counters(const ModbusTcpDiagnostics& d) {
  return {d.request_count,      d.success_count,      d.failure_count,     d.fc03_request_count,
          d.fc03_failure_count, d.fc04_request_count, d.fc04_failure_count};
}

TEST(ModbusTcpDiagnostics, AnOutcomeMovesTheTotalsAndOnlyItsReadFunctionsCounters) {
  using F = ModbusDiagnosticFunction;
  using O = ModbusExchangeOutcome;
  struct Case {
    const char* name;
    F function;
    O outcome;
    std::array<std::uint64_t, 7> moved;
  };
  const Case cases[] = {
      {"FC04 answered", F::Fc04, O::Success, {1, 1, 0, 0, 0, 1, 0}},
      {"FC04 refused", F::Fc04, O::Failure, {1, 0, 1, 0, 0, 1, 1}},
      {"FC03 answered", F::Fc03, O::Success, {1, 1, 0, 1, 0, 0, 0}},
      {"FC03 refused", F::Fc03, O::Failure, {1, 0, 1, 1, 1, 0, 0}},
      {"a write answered", F::Other, O::Success, {1, 1, 0, 0, 0, 0, 0}},
      {"a write refused", F::Other, O::Failure, {1, 0, 1, 0, 0, 0, 0}},
      {"another unit, whatever its function", F::Fc04, O::Ignored, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto diagnostics = new_modbus_tcp_diagnostics();
    // Counters that already hold something, so that a counter set instead of raised shows.
    {
      auto record = diagnostics->lock();
      (*record)->request_count = 10;
      (*record)->success_count = 20;
      (*record)->failure_count = 30;
      (*record)->fc03_request_count = 40;
      (*record)->fc03_failure_count = 50;
      (*record)->fc04_request_count = 60;
      (*record)->fc04_failure_count = 70;
    }
    record_modbus_tcp_exchange(*diagnostics, "request", "response", c.function, c.outcome);
    const ModbusTcpDiagnostics after = copy(*diagnostics);
    const std::array<std::uint64_t, 7> start = {10, 20, 30, 40, 50, 60, 70};
    std::array<std::uint64_t, 7> expected{};
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = start[i] + c.moved[i];
    EXPECT_EQ(counters(after), expected);
    // Every outcome, the ignored one too, leaves its texts and the time.
    EXPECT_EQ(after.last_request, "request");
    EXPECT_EQ(after.last_response, "response");
    EXPECT_TRUE(after.last_activity_utc.has_value());
    EXPECT_FALSE(after.last_client.has_value());
  }
}

TEST(ModbusTcpDiagnostics, CountersStayAtTheLargestValue) {
  const auto diagnostics = new_modbus_tcp_diagnostics();
  {
    auto record = diagnostics->lock();
    (*record)->request_count = kMax;
    (*record)->success_count = kMax;
    (*record)->failure_count = kMax;
    (*record)->fc03_request_count = kMax;
    (*record)->fc03_failure_count = kMax;
    (*record)->fc04_request_count = kMax;
    (*record)->fc04_failure_count = kMax - 1;
  }
  record_modbus_tcp_exchange(*diagnostics, "a", "b", ModbusDiagnosticFunction::Fc03, ModbusExchangeOutcome::Failure);
  record_modbus_tcp_exchange(*diagnostics, "a", "b", ModbusDiagnosticFunction::Fc04, ModbusExchangeOutcome::Success);
  record_modbus_tcp_exchange(*diagnostics, "a", "b", ModbusDiagnosticFunction::Fc04, ModbusExchangeOutcome::Failure);
  record_modbus_tcp_exchange(*diagnostics, "a", "b", ModbusDiagnosticFunction::Fc04, ModbusExchangeOutcome::Failure);
  // The counter one below the largest value reaches it and stays; none wraps to 0.
  EXPECT_EQ(counters(copy(*diagnostics)), (std::array<std::uint64_t, 7>{kMax, kMax, kMax, kMax, kMax, kMax, kMax}));
}

TEST(ModbusTcpDiagnostics, TheActivityIsTheUtcTimeOfTheRecordWithMilliseconds) {
  const auto diagnostics = new_modbus_tcp_diagnostics();
  const std::string before = core::utc_time_text(std::chrono::system_clock::now());
  record_modbus_tcp_exchange(*diagnostics, "a", "b", ModbusDiagnosticFunction::Other, ModbusExchangeOutcome::Ignored);
  const std::string after = core::utc_time_text(std::chrono::system_clock::now());
  const std::optional<std::string> recorded = copy(*diagnostics).last_activity_utc;
  ASSERT_TRUE(recorded.has_value());
  const std::string& first = recorded.value();
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << first;
  // The texts have a fixed width, so they sort as the times they stand for.
  EXPECT_LE(before, first);
  EXPECT_LE(first, after);

  // A later record writes over the kept text, whatever it held.
  (*diagnostics->lock())->last_activity_utc = "2000-01-01T00:00:00.000Z and more";
  record_modbus_tcp_exchange(*diagnostics, "c", "d", ModbusDiagnosticFunction::Fc04, ModbusExchangeOutcome::Success);
  const std::optional<std::string> rewritten = copy(*diagnostics).last_activity_utc;
  ASSERT_TRUE(rewritten.has_value());
  const std::string& second = rewritten.value();
  const std::string last = core::utc_time_text(std::chrono::system_clock::now());
  EXPECT_EQ(second.size(), first.size());
  EXPECT_LE(after, second);
  EXPECT_LE(second, last);
}

TEST(ModbusTcpDiagnostics, APoisonedRecordDropsTheExchange) {
  const auto diagnostics = new_modbus_tcp_diagnostics();
  testing::poison(*diagnostics);
  record_modbus_tcp_exchange(*diagnostics, "a", "b", ModbusDiagnosticFunction::Fc04, ModbusExchangeOutcome::Success);
  const auto taken = diagnostics->lock();
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), "Modbus TCP diagnostics lock was poisoned");
}

#ifdef KESTRANE_LOCK_ORDER_CHECKS
using ModbusTcpDiagnosticsDeathTest = ::testing::Test;

// The record ranks before the register locks, so the order check stops a recording made while one is held.
TEST_F(ModbusTcpDiagnosticsDeathTest, RecordingUnderARegisterLockIsAnOrderViolation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ControllerState controller{1u};
        const auto diagnostics = new_modbus_tcp_diagnostics();
        auto layout = controller.banks.layout.lock();
        record_modbus_tcp_exchange(*diagnostics, "a", "b", ModbusDiagnosticFunction::Fc04,
                                   ModbusExchangeOutcome::Success);
      },
      "taking \"Modbus TCP diagnostics\" while holding \"Modbus register layout\"");
  EXPECT_DEATH(
      {
        ControllerState controller{1u};
        const auto diagnostics = new_modbus_tcp_diagnostics();
        auto block = controller.command_block.lock();
        record_modbus_tcp_exchange(*diagnostics, "a", "b", ModbusDiagnosticFunction::Fc03,
                                   ModbusExchangeOutcome::Success);
      },
      "taking \"Modbus TCP diagnostics\" while holding \"PLC v2 state\"");
}
#endif

}  // namespace
}  // namespace kestrane::plc
