// The program's Modbus RTU slave against libmodbus's own RTU server, each on a socat pair of pseudo-terminals of its
// own in the same run and read by the same libmodbus master: a closed loop of function-04 reads of 64 registers from
// 0 at 115200 baud (the next request leaves when the answer is in). Pseudo-terminals are not held to the baud rate,
// so the figures are those of the framing, the request handling and the two pseudo-terminal hops, not of a wire.
// The program's slave runs as the service starts it (`start_modbus_rtu_service`, settings from a loader) over a fed
// controller: a feeder stores a live sample every millisecond and a reader builds a snapshot every 16 ms, as the
// realtime view does. The libmodbus server is its API as its users write one: `modbus_mapping_new` with 64 input
// registers, `modbus_receive` and `modbus_reply` in a loop on its thread. The two are measured in turns, so that a
// change of the machine's load meets both.

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/named_lock.h"
#include "commands/modbus_errors.h"
#include "latencies.h"
#include "plc/controller_state.h"
#include "plc/modbus_rtu_server.h"
#include "plc_bench_fixture.h"
#include "smoke_mode.h"
#include "times_reporter.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRegisters = 64;
constexpr int kBaud = 115200;
constexpr int kSlave = 1;

// A socat pair of pseudo-terminals linked as `<folder>/<name>-a` and `<folder>/<name>-b`.
class SocatPair {
 public:
  SocatPair(const std::filesystem::path& folder, const std::string& name)
      : a_(folder / (name + "-a")), b_(folder / (name + "-b")) {
    const std::filesystem::path log = folder / (name + "-socat.log");
    std::string a_spec = "pty,raw,echo=0,link=" + a_.string();
    std::string b_spec = "pty,raw,echo=0,link=" + b_.string();
    std::string program = "socat";
    std::string d = "-d";
    char* args[] = {program.data(), d.data(), d.data(), a_spec.data(), b_spec.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // socat says when it transfers; a generous deadline only bounds a pair that never comes up.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && Clock::now() < deadline) {
      std::ifstream in(log);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find("starting data transfer loop") != std::string::npos && std::filesystem::exists(a_) &&
          std::filesystem::exists(b_)) {
        up_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~SocatPair() { down(); }
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  void down() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool up() const { return up_; }
  const std::filesystem::path& a() const { return a_; }
  const std::filesystem::path& b() const { return b_; }

 private:
  std::filesystem::path a_;
  std::filesystem::path b_;
  pid_t pid_ = -1;
  bool up_ = false;
};

// libmodbus's RTU server on the slave's end of its own pair, until that pair goes down.
class LibmodbusServer {
 public:
  explicit LibmodbusServer(const std::filesystem::path& folder) : pair_(folder, "libmodbus") {
    if (!pair_.up()) return;
    mapping_ = modbus_mapping_new(0, 0, 0, kRegisters);
    for (int i = 0; i < kRegisters; ++i) mapping_->tab_input_registers[i] = static_cast<std::uint16_t>(0x1234 + i);
    context_ = modbus_new_rtu(pair_.a().c_str(), kBaud, 'N', 8, 1);
    if (context_ == nullptr) return;
    modbus_set_slave(context_, kSlave);
    if (modbus_connect(context_) != 0) return;
    thread_ = std::thread([this] {
      std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
      for (;;) {
        const int length = modbus_receive(context_, query);
        if (length > 0) {
          modbus_reply(context_, query, length, mapping_);
        } else if (length < 0 && errno != ETIMEDOUT && errno != EMBBADCRC && errno != EMBBADDATA) {
          return;  // the line went
        }
      }
    });
    serving_ = true;
  }
  ~LibmodbusServer() {
    pair_.down();
    if (thread_.joinable()) thread_.join();
    if (context_ != nullptr) {
      modbus_close(context_);
      modbus_free(context_);
    }
    if (mapping_ != nullptr) modbus_mapping_free(mapping_);
  }
  LibmodbusServer(const LibmodbusServer&) = delete;
  LibmodbusServer& operator=(const LibmodbusServer&) = delete;

  bool serving() const { return serving_; }
  const std::filesystem::path& master_end() const { return pair_.b(); }

 private:
  SocatPair pair_;
  modbus_mapping_t* mapping_ = nullptr;
  modbus_t* context_ = nullptr;
  std::thread thread_;
  bool serving_ = false;
};

// The program's slave over a fed controller, with the 16 ms snapshot reader.
struct ProgramServer {
  explicit ProgramServer(const std::filesystem::path& folder) : pair(folder, "program") {
    if (!pair.up()) return;
    const kestrane::plc::ModbusRtuStartSettings settings{
        .port = pair.a().string(), .slave_id = kSlave, .line = {kBaud, 8, "None", 1}};
    const auto started = kestrane::plc::start_modbus_rtu_service(
        retry, service, fed.controller,
        [settings]() -> kestrane::plc::ModbusRtuSettingsLoader::result_type { return settings; });
    if (!started) {
      std::fprintf(
          stderr, "modbus rtu: %s\n",
          kestrane::commands::modbus_error_text(kestrane::commands::modbus_rtu_service_failure(started.error()))
              .c_str());
      return;
    }
    serving = true;
  }
  ~ProgramServer() { (void)kestrane::plc::stop_modbus_rtu_service(retry, *service); }
  ProgramServer(const ProgramServer&) = delete;
  ProgramServer& operator=(const ProgramServer&) = delete;

  SocatPair pair;
  kestrane::bench::FedController fed;
  kestrane::bench::SnapshotReader reader{fed.controller};
  std::shared_ptr<kestrane::plc::ModbusRtuServiceLock> service = std::make_shared<kestrane::plc::ModbusRtuServiceLock>(
      "Modbus RTU server", kestrane::base::LockClass::ModbusRtuServer);
  kestrane::plc::ModbusRtuRetryLock retry{"Modbus RTU retry", kestrane::base::LockClass::ModbusRtuRetry};
  bool serving = false;
};

struct Figures {
  std::vector<double> latencies_us;
  double seconds = 0;
  std::uint64_t failures = 0;
};

// By server name ("program", "libmodbus"), over all of its turns.
std::map<std::string, Figures> g_figures;

using kestrane::bench::lower_percentile;

// One libmodbus master on `master_end`, reading in a closed loop for the window; at least once, so that a starved
// smoke run still has a figure.
void closed_loop(benchmark::State& state, const std::filesystem::path& master_end, const std::string& server) {
  const auto window = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(kestrane::bench::measured_or_smoke(3.0, 0.05)));
  for (auto _ : state) {
    modbus_t* context = modbus_new_rtu(master_end.c_str(), kBaud, 'N', 8, 1);
    modbus_set_slave(context, kSlave);
    modbus_set_response_timeout(context, 5, 0);
    if (modbus_connect(context) != 0) {
      modbus_free(context);
      state.SkipWithError("the master could not open its end");
      break;
    }
    Figures& figures = g_figures[server];
    std::uint16_t registers[kRegisters];
    const auto began = Clock::now();
    const auto end = began + window;
    auto sent = began;
    do {
      const int read = modbus_read_input_registers(context, 0, kRegisters, registers);
      const auto answered = Clock::now();
      if (read == kRegisters) {
        figures.latencies_us.push_back(std::chrono::duration<double, std::micro>(answered - sent).count());
      } else {
        ++figures.failures;
      }
      sent = answered;
    } while (sent < end);
    figures.seconds += std::chrono::duration<double>(Clock::now() - began).count();
    modbus_close(context);
    modbus_free(context);
    if (figures.failures > 0) state.SkipWithError("a read failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrane-rtu-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path folder = pattern;
  int status = 0;
  {
    ProgramServer program(folder);
    LibmodbusServer reference(folder);
    if (!program.serving || !reference.serving()) {
      std::fprintf(stderr, "modbus rtu: a server did not start\n");
      status = 1;
    } else {
      for (int turn = 0; turn < 2; ++turn) {
        const std::string suffix = "/turn:" + std::to_string(turn);
        benchmark::RegisterBenchmark(
            ("BM_LibmodbusServer" + suffix).c_str(),
            [end = reference.master_end()](benchmark::State& state) { closed_loop(state, end, "libmodbus"); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(
            ("BM_ProgramServer" + suffix).c_str(),
            [end = program.pair.b()](benchmark::State& state) { closed_loop(state, end, "program"); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
      // Prints the usual table, then both servers' figures and the budget.
      kestrane::bench::TimesReporter reporter([](const kestrane::bench::BenchTimes&) {
        auto& ours = g_figures["program"];
        auto& theirs = g_figures["libmodbus"];
        if (ours.latencies_us.empty() || theirs.latencies_us.empty() || ours.seconds <= 0 || theirs.seconds <= 0) {
          std::printf("modbus rtu: a server answered no read\n");
          return;
        }
        const double our_rate = static_cast<double>(ours.latencies_us.size()) / ours.seconds;
        const double their_rate = static_cast<double>(theirs.latencies_us.size()) / theirs.seconds;
        const double ratio = our_rate / their_rate;
        std::printf(
            "modbus rtu: server %.0f req/s p50 %.1f us p99 %.1f us, libmodbus %.0f req/s p50 %.1f us p99 %.1f us, "
            "rate ratio %.2f\n",
            our_rate, lower_percentile(ours.latencies_us, 0.50), lower_percentile(ours.latencies_us, 0.99), their_rate,
            lower_percentile(theirs.latencies_us, 0.50), lower_percentile(theirs.latencies_us, 0.99), ratio);
        std::printf("modbus rtu: budget requests/s >= 0.8 x libmodbus: %s\n", ratio >= 0.8 ? "met" : "MISSED");
      });
      benchmark::RunSpecifiedBenchmarks(&reporter);
    }
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return status;
}
