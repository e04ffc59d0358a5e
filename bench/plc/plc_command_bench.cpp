// A command 1 carried out by the real headless program, from the accepted FC16 write to the `Reply.Status` 2 that a
// libmodbus client reads back, against a bare SQLite loop in the same run: a thread that wakes every 100 ms as the
// program's settings worker does and runs the same UPDATE and revision read, in one immediate transaction, on the
// same file. Both sides wait for their next cycle, so both latencies carry the same up to 100 ms of polling; what the
// budget measures is what the program adds on top of it.

#include <modbus.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bare_sqlite.h"
#include "program_environment.h"
#include "program_process.h"
#include "smoke_mode.h"
#include "support/free_port.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The one bound of every wait: generous, so that a loaded machine never runs out of it.
constexpr auto kDeadline = 60s;
constexpr auto kCycle = 100ms;
constexpr std::uint16_t kApplyMarker = 0xA55A;

std::filesystem::path root() {
  return kestrane::bench::bench_root("plc-command-bench");
}
std::filesystem::path database_file() {
  return root() / "data" / "com.qvx.halvane" / "kestrane.sqlite3";
}
const std::map<std::string, std::string>& environment() {
  static const std::map<std::string, std::string> env = kestrane::bench::program_environment(root());
  return env;
}

int commands() {
  return kestrane::bench::measured_or_smoke(1000, 3);
}

void exec(kestrane::bench::BareConnection& connection, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(connection.db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK && connection.error.empty()) {
    connection.error = error != nullptr ? error : "exec failed";
  }
  sqlite3_free(error);
}

// A seeded database whose Modbus TCP server listens on `port` and whose static torque profile is set up on a 20 N·m
// sensor, so that every command 1 of the bench is carried out.
bool prepare(std::uint16_t port) {
  {
    kestrane::testing::ProgramProcess first(kestrane::testing::kestrane_program(), {"--headless"}, environment());
    if (!first.read_stdout_line(kDeadline)) {
      std::fprintf(stderr, "first start failed: %s\n", first.all_stderr().c_str());
      return false;
    }
    first.send_signal(SIGTERM);
    first.wait_exit(kDeadline);
  }
  kestrane::bench::BareConnection connection(database_file());
  exec(connection,
       "UPDATE communication_settings SET modbus_tcp_enabled = 1, modbus_tcp_bind_ip = '127.0.0.1', "
       "modbus_tcp_port = " +
           std::to_string(port) +
           " WHERE id = 'default-communication-settings'; "
           "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
           "('s-20', 3, 'RQLA', '12345678', 20.0, 1, '2020-01-01T00:00:00.000Z'); "
           "UPDATE measurement_profiles SET setup_completed = 1, sensor_id = 's-20'");
  if (!connection.error.empty()) std::fprintf(stderr, "prepare: %s\n", connection.error.c_str());
  return connection.error.empty();
}

std::uint32_t u32_at(const std::uint16_t* registers, std::size_t offset) {
  return (static_cast<std::uint32_t>(registers[offset]) << 16) | registers[offset + 1];
}

// The tolerance of command `index`: 5 and 6 % in turn, so that every command changes the row.
std::uint16_t tolerance_of(int index) {
  return index % 2 == 0 ? 5000 : 6000;
}

void BM_ProgramCommand1(benchmark::State& state, std::uint16_t port) {
  std::vector<double>& latencies = kestrane::bench::latencies()["program"];
  kestrane::testing::ProgramProcess program(kestrane::testing::kestrane_program(), {"--headless"}, environment());
  if (!program.read_stdout_line(kDeadline)) {
    state.SkipWithError("the program did not start");
    return;
  }
  modbus_t* client = modbus_new_tcp("127.0.0.1", port);
  modbus_set_slave(client, 1);
  modbus_set_response_timeout(client, static_cast<std::uint32_t>(kDeadline.count()), 0);
  if (modbus_connect(client) != 0) {
    state.SkipWithError(modbus_strerror(errno));
    modbus_free(client);
    return;
  }
  std::uint16_t block[27] = {};
  modbus_read_registers(client, 0, 27, block);
  std::uint32_t revision = u32_at(block, 25);
  for (auto _ : state) {
    for (int index = 0; index < commands(); ++index) {
      const auto sequence = static_cast<std::uint32_t>(index + 1);
      std::uint16_t command[20] = {};
      command[0] = 1;
      command[1] = static_cast<std::uint16_t>(sequence >> 16);
      command[2] = static_cast<std::uint16_t>(sequence & 0xFFFF);
      command[3] = static_cast<std::uint16_t>(revision >> 16);
      command[4] = static_cast<std::uint16_t>(revision & 0xFFFF);
      command[6] = 1;
      command[7] = 1;
      command[10] = 10000;
      command[16] = tolerance_of(index);
      command[19] = kApplyMarker;
      if (modbus_write_registers(client, 1, 20, command) != 20) {
        state.SkipWithError(modbus_strerror(errno));
        break;
      }
      const Clock::time_point accepted = Clock::now();
      bool done = false;
      while (!done && Clock::now() - accepted < kDeadline) {
        if (modbus_read_registers(client, 0, 27, block) != 27) break;
        done = u32_at(block, 21) == sequence && block[23] >= 2;
      }
      if (!done || block[23] != 2) {
        state.SkipWithError("a command 1 was not carried out");
        break;
      }
      latencies.push_back(kestrane::bench::elapsed_ms(accepted));
      revision = u32_at(block, 25);
    }
  }
  modbus_close(client);
  modbus_free(client);
  program.send_signal(SIGTERM);
  program.wait_exit(kDeadline);
}

// The reference: a pending command handed to a loop that looks for it every 100 ms, checks the revision, updates the
// newest static profile row and reads the revision the update raised, all inside BEGIN IMMEDIATE; the client is
// woken the moment the loop sets the status, so the reference pays nothing for reading it.
void BM_BareSqliteLoop(benchmark::State& state) {
  std::vector<double>& latencies = kestrane::bench::latencies()["bare"];
  kestrane::bench::BareConnection connection(database_file());
  sqlite3_stmt* newest =
      connection.prepare("SELECT id FROM measurement_profiles ORDER BY created_at_utc DESC, rowid DESC LIMIT 1");
  sqlite3_stmt* revision_read = connection.prepare("SELECT revision FROM plc_settings_revision WHERE id = 1");
  sqlite3_stmt* update = connection.prepare(
      "UPDATE measurement_profiles SET target_torque = ?1, torque_unit = ?2, condition = ?3, precision_percent = ?4 "
      "WHERE id = ?5");
  sqlite3_stmt* begin = connection.prepare("BEGIN IMMEDIATE");
  sqlite3_stmt* commit = connection.prepare("COMMIT");
  if (!connection.error.empty()) {
    state.SkipWithError(connection.error.c_str());
    return;
  }

  std::mutex mutex;
  std::condition_variable_any wake;
  std::condition_variable finished;
  std::optional<double> pending;  // the tolerance of the command waiting for the loop
  int status = 0;
  std::jthread loop([&](const std::stop_token& stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      wake.wait_for(lock, stop, kCycle, [] { return false; });
      if (!pending) continue;
      const double tolerance = *pending;
      pending.reset();
      lock.unlock();
      bool ok = connection.run(begin);
      if (ok && sqlite3_step(newest) == SQLITE_ROW) {
        const std::string id(reinterpret_cast<const char*>(sqlite3_column_text(newest, 0)));
        sqlite3_reset(newest);
        ok = connection.run(revision_read);
        sqlite3_bind_double(update, 1, 10.0);
        sqlite3_bind_text(update, 2, "Nm", -1, SQLITE_STATIC);
        sqlite3_bind_text(update, 3, "plus_minus", -1, SQLITE_STATIC);
        sqlite3_bind_double(update, 4, tolerance);
        sqlite3_bind_text(update, 5, id.c_str(), -1, SQLITE_TRANSIENT);
        ok = ok && connection.run(update);
        if (ok && sqlite3_step(revision_read) == SQLITE_ROW) {
          benchmark::DoNotOptimize(sqlite3_column_int64(revision_read, 0));
        }
        sqlite3_reset(revision_read);
        ok = ok && connection.run(commit);
      } else {
        sqlite3_reset(newest);
        ok = false;
      }
      lock.lock();
      status = ok ? 2 : 3;
      finished.notify_all();
    }
  });

  for (auto _ : state) {
    for (int index = 0; index < commands(); ++index) {
      const Clock::time_point accepted = Clock::now();
      {
        std::scoped_lock lock(mutex);
        status = 1;
        pending = tolerance_of(index) / 1000.0;
      }
      int seen = 1;
      {
        std::unique_lock lock(mutex);
        finished.wait_for(lock, kDeadline, [&] { return status != 1; });
        seen = status;
      }
      if (seen != 2) {
        state.SkipWithError(connection.error.empty() ? "the bare loop did not finish" : connection.error.c_str());
        break;
      }
      latencies.push_back(kestrane::bench::elapsed_ms(accepted));
    }
  }
  loop.request_stop();
  loop.join();
  for (sqlite3_stmt* statement : {newest, revision_read, update, begin, commit}) sqlite3_finalize(statement);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::uint16_t port = kestrane::testing::free_listen_port();
  std::error_code ignored;
  std::filesystem::remove_all(root(), ignored);
  if (port == 0 || !prepare(port)) return 1;
  benchmark::RegisterBenchmark("BM_ProgramCommand1",
                               [port](benchmark::State& state) { BM_ProgramCommand1(state, port); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_BareSqliteLoop", BM_BareSqliteLoop)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  auto& all = kestrane::bench::latencies();
  const std::vector<double>& ours = all["program"];
  const std::vector<double>& theirs = all["bare"];
  const double our_p99 = kestrane::bench::percentile(ours, 0.99);
  const double their_p99 = kestrane::bench::percentile(theirs, 0.99);
  std::printf(
      "plc command: %zu commands 1: program p50 %.1f ms p99 %.1f ms, bare sqlite loop p50 %.1f ms p99 %.1f ms, "
      "p99 ratio %.2f\n",
      ours.size(), kestrane::bench::percentile(ours, 0.5), our_p99, kestrane::bench::percentile(theirs, 0.5), their_p99,
      kestrane::bench::ratio_to(our_p99, their_p99));
  const bool complete = !ours.empty() && ours.size() == theirs.size();
  std::printf("plc command: budget p99 <= 1.2 x the bare loop's p99: %s\n",
              kestrane::bench::verdict(complete && our_p99 <= 1.2 * their_p99));
  std::filesystem::remove_all(root(), ignored);
  return 0;
}
