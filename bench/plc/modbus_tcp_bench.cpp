// The program's Modbus TCP server against a libmodbus server, both on 127.0.0.1 in the same run and read by the
// same libmodbus clients: 1, 4 and 32 client threads, each in a closed loop of function-04 reads of 64 registers
// from 0 (the next request leaves when the answer is in). The program's server runs as the service starts it
// (`start_modbus_tcp_service`, settings from a loader, a port found by binding port 0) over a fed controller: a
// feeder stores a live sample every millisecond and a reader builds a snapshot every 16 ms, as the realtime view
// does, for the whole run. The libmodbus server is its own API as its users write one: `modbus_mapping_new` with
// 64 input registers, one thread with a `select` loop over the listener and every client socket, `modbus_receive`
// and `modbus_reply`. The two servers are measured in turns at each client count, so that a change of the
// machine's load meets both.

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <latch>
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
#include "plc/modbus_tcp_server.h"
#include "plc_bench_fixture.h"
#include "smoke_mode.h"
#include "support/free_port.h"
#include "times_reporter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRegisters = 64;
constexpr int kClientCounts[] = {1, 4, 32};

// The libmodbus server: one thread, one `select` over the listener, every client and a pipe that ends the loop.
class LibmodbusServer {
 public:
  LibmodbusServer() {
    if (::pipe2(wake_, O_CLOEXEC) != 0) return;
    mapping_ = modbus_mapping_new(0, 0, 0, kRegisters);
    for (int i = 0; i < kRegisters; ++i) mapping_->tab_input_registers[i] = static_cast<std::uint16_t>(0x1234 + i);
    context_ = modbus_new_tcp("127.0.0.1", 0);
    listener_ = modbus_tcp_listen(context_, 64);
    if (listener_ >= 0) {
      sockaddr_in address{};
      socklen_t size = sizeof address;
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~LibmodbusServer() {
    const char byte = 0;
    // A pipe with nothing in it takes the byte; without it the loop never started.
    if (wake_[1] >= 0 && ::write(wake_[1], &byte, 1) != 1) std::fprintf(stderr, "modbus tcp: the wake-up failed\n");
    if (thread_.joinable()) thread_.join();
    for (int fd = 0; fd <= max_fd_; ++fd) {
      if (FD_ISSET(fd, &clients_)) ::close(fd);
    }
    if (listener_ >= 0) ::close(listener_);
    modbus_free(context_);
    modbus_mapping_free(mapping_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }
  LibmodbusServer(const LibmodbusServer&) = delete;
  LibmodbusServer& operator=(const LibmodbusServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    if (listener_ < 0) return;
    FD_ZERO(&clients_);
    max_fd_ = std::max(listener_, wake_[0]);
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
      fd_set ready = clients_;
      FD_SET(listener_, &ready);
      FD_SET(wake_[0], &ready);
      if (::select(max_fd_ + 1, &ready, nullptr, nullptr, nullptr) < 0) return;
      if (FD_ISSET(wake_[0], &ready)) return;
      if (FD_ISSET(listener_, &ready)) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client >= 0) {
          FD_SET(client, &clients_);
          max_fd_ = std::max(max_fd_, client);
        }
      }
      for (int fd = 0; fd <= max_fd_; ++fd) {
        if (!FD_ISSET(fd, &clients_) || !FD_ISSET(fd, &ready)) continue;
        modbus_set_socket(context_, fd);
        const int length = modbus_receive(context_, query);
        if (length > 0) {
          modbus_reply(context_, query, length, mapping_);
        } else if (length < 0) {
          ::close(fd);
          FD_CLR(fd, &clients_);
        }
      }
    }
  }

  int wake_[2] = {-1, -1};
  modbus_mapping_t* mapping_ = nullptr;
  modbus_t* context_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  fd_set clients_{};
  int max_fd_ = -1;
  std::thread thread_;
};

// The program's server over a fed controller, with the 16 ms snapshot reader.
struct ProgramServer {
  ProgramServer() {
    const kestrane::plc::ModbusTcpStartSettings settings{.bind_ip = "127.0.0.1",
                                                         .port = kestrane::testing::free_listen_port(),
                                                         .unit_id = 1,
                                                         .max_clients = 64,
                                                         .idle_disconnect_secs = 60};
    port = static_cast<std::uint16_t>(settings.port);
    const auto started = kestrane::plc::start_modbus_tcp_service(
        service, fed.controller,
        [settings]() -> kestrane::plc::ModbusTcpSettingsLoader::result_type { return settings; });
    if (!started) {
      std::fprintf(
          stderr, "modbus tcp: %s\n",
          kestrane::commands::modbus_error_text(kestrane::commands::modbus_tcp_service_failure(started.error()))
              .c_str());
      port = 0;
    }
  }
  ~ProgramServer() { (void)kestrane::plc::stop_modbus_tcp_service(service); }
  ProgramServer(const ProgramServer&) = delete;
  ProgramServer& operator=(const ProgramServer&) = delete;

  kestrane::bench::FedController fed;
  kestrane::bench::SnapshotReader reader{fed.controller};
  kestrane::plc::ModbusTcpServiceLock service{"Modbus TCP server", kestrane::base::LockClass::ModbusTcpServer};
  std::uint16_t port = 0;
};

struct Figures {
  double requests_per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
  // Where the rate comes from: the mean round trip (the rate's inverse per client) and the share of round trips
  // longer than twice the median, whose wake-ups waited for a processor.
  double mean_us = 0;
  double slow_share = 0;
  // The process's C++ allocations per answered read, the bench's own included (none per read).
  double allocations_per_request = 0;
  std::uint64_t failures = 0;
};

// By server name ("program", "libmodbus"), then client count.
std::map<std::string, std::map<int, Figures>> g_figures;

using kestrane::bench::lower_percentile;

// `clients` libmodbus clients connected to `port`, each reading in a closed loop for the same window.
void closed_loop(benchmark::State& state, std::uint16_t port, const std::string& server, int clients) {
  const auto window = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(kestrane::bench::measured_or_smoke(3.0, 0.05)));
  for (auto _ : state) {
    std::vector<modbus_t*> contexts;
    for (int i = 0; i < clients; ++i) {
      modbus_t* context = modbus_new_tcp("127.0.0.1", port);
      modbus_set_slave(context, 1);
      modbus_set_response_timeout(context, 5, 0);
      if (modbus_connect(context) != 0) {
        modbus_free(context);
        state.SkipWithError("a client could not connect");
        break;
      }
      contexts.push_back(context);
    }
    std::vector<std::vector<double>> latencies(contexts.size());
    std::vector<std::uint64_t> failures(contexts.size(), 0);
    std::latch ready(static_cast<std::ptrdiff_t>(contexts.size()) + 1);
    Clock::time_point end;
    std::vector<std::thread> threads;
    threads.reserve(contexts.size());
    for (std::size_t i = 0; i < contexts.size(); ++i) {
      threads.emplace_back([&, i] {
        std::uint16_t registers[kRegisters];
        latencies[i].reserve(1 << 16);
        ready.arrive_and_wait();
        // Every client reads at least once: on a loaded machine a short window can end before a thread first
        // runs, and a count with no answer in it would have no figures.
        auto sent = Clock::now();
        do {
          const int read = modbus_read_input_registers(contexts[i], 0, kRegisters, registers);
          const auto answered = Clock::now();
          if (read == kRegisters) {
            latencies[i].push_back(std::chrono::duration<double, std::micro>(answered - sent).count());
          } else {
            ++failures[i];
          }
          sent = answered;
        } while (sent < end);
      });
    }
    const auto began = Clock::now();
    end = began + window;
    ready.arrive_and_wait();
    const std::uint64_t allocations_before = kestrane::bench::g_process_allocations.load();
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const std::uint64_t allocations = kestrane::bench::g_process_allocations.load() - allocations_before;
    for (modbus_t* context : contexts) {
      modbus_close(context);
      modbus_free(context);
    }
    std::vector<double> all;
    for (auto& each : latencies) all.insert(all.end(), each.begin(), each.end());
    std::sort(all.begin(), all.end());
    Figures figures;
    figures.requests_per_second = static_cast<double>(all.size()) / seconds;
    figures.p50_us = lower_percentile(all, 0.50);
    figures.p99_us = lower_percentile(all, 0.99);
    if (!all.empty()) {
      double total = 0;
      for (const double each : all) total += each;
      figures.mean_us = total / static_cast<double>(all.size());
      const auto fast = std::upper_bound(all.begin(), all.end(), 2 * figures.p50_us);
      figures.slow_share = static_cast<double>(all.end() - fast) / static_cast<double>(all.size());
      figures.allocations_per_request = static_cast<double>(allocations) / static_cast<double>(all.size());
    }
    for (const std::uint64_t each : failures) figures.failures += each;
    g_figures[server][clients] = figures;
    state.counters["req/s"] = figures.requests_per_second;
    state.counters["p99_us"] = figures.p99_us;
    if (figures.failures > 0) state.SkipWithError("a read failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ProgramServer program;
  LibmodbusServer reference;
  if (program.port == 0 || reference.port() == 0) {
    std::fprintf(stderr, "modbus tcp: a server did not start\n");
    return 1;
  }
  for (const int clients : kClientCounts) {
    benchmark::RegisterBenchmark(
        ("BM_LibmodbusServer/" + std::to_string(clients)).c_str(),
        [port = reference.port(), clients](benchmark::State& state) { closed_loop(state, port, "libmodbus", clients); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        ("BM_ProgramServer/" + std::to_string(clients)).c_str(),
        [port = program.port, clients](benchmark::State& state) { closed_loop(state, port, "program", clients); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  // Prints the usual table, then each count's figures of both servers and the budget.
  kestrane::bench::TimesReporter reporter([](const kestrane::bench::BenchTimes&) {
    bool met = true;
    bool complete = true;
    for (const int clients : kClientCounts) {
      const auto& ours = g_figures["program"][clients];
      const auto& theirs = g_figures["libmodbus"][clients];
      if (ours.requests_per_second <= 0 || theirs.requests_per_second <= 0) {
        std::printf("modbus tcp: %d clients: a server answered no read\n", clients);
        complete = false;
        continue;
      }
      const double rate = ours.requests_per_second / theirs.requests_per_second;
      const double tail = theirs.p99_us > 0 ? ours.p99_us / theirs.p99_us : 0;
      std::printf(
          "modbus tcp: %d clients: server %.0f req/s p50 %.1f us p99 %.1f us, libmodbus %.0f req/s p50 %.1f us p99 "
          "%.1f us, rate ratio %.2f, p99 ratio %.2f\n",
          clients, ours.requests_per_second, ours.p50_us, ours.p99_us, theirs.requests_per_second, theirs.p50_us,
          theirs.p99_us, rate, tail);
      std::printf(
          "modbus tcp: %d clients: server mean %.1f us, %.1f %% over 2 x p50, %.2f allocations per read; libmodbus "
          "mean %.1f us, %.1f %% over 2 x p50, %.2f allocations per read\n",
          clients, ours.mean_us, 100 * ours.slow_share, ours.allocations_per_request, theirs.mean_us,
          100 * theirs.slow_share, theirs.allocations_per_request);
      if (rate < 1.0) met = false;
      if (clients == 32 && tail > 1.5) met = false;
    }
    if (!complete) return;
    std::printf("modbus tcp: budget requests/s >= 1.0 x libmodbus at 1, 4 and 32 clients, p99 at 32 <= 1.5 x: %s\n",
                met ? "met" : "MISSED");
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
