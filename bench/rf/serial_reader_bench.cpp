// The receiver port's reader thread on a real pseudo-terminal that a writer saturates with TorqueSample frames.
//
// - Reference (BM_BareReadAndParse): one loop on the consuming thread that reads the same port through the same
//   transport (a blocking read of whatever is waiting, at most 256 bytes) and parses it, with nothing in between.
// - BM_ReaderThread: the real reader thread (port lock, 5 ms idle polls, rate reports, raw-bytes rule) and its
//   bounded channel of 256 events, with a consumer thread taking the Frame events and handing every event to a
//   pluggable consumer function (empty here; the session's drain loop can be put there).
//
// Each frame carries its sequence number in its first raw value; the writer stamps the time just before writing
// it into a side table, and the consumer reads the table when it takes the frame. Reported: samples/s of each,
// their ratio, and the p99 latency from write to the consumer. With the writer saturating the port the latency is
// mostly the time a frame waits in the pseudo-terminal's buffer behind the frames before it.

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rf/frame_codec.h"
#include "serial/rf_serial_port.h"
#include "serial/serial_reader.h"
#include "serial/serial_transport.h"
#include "smoke_mode.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrane::serial::ReaderEvent;

// What the consumer thread does with every event after the bench has looked at it.
using EventConsumer = std::function<void(ReaderEvent&)>;

std::size_t frames_per_pass() {
  return kestrane::bench::measured_or_smoke<std::size_t>(50'000, 500);
}

std::vector<std::uint8_t> sample_frame(std::uint32_t sequence) {
  std::vector<std::uint8_t> f = {0x06, 18};
  std::vector<std::uint8_t> payload(18);
  // hydraulic_raw (the first 24-bit value, little-endian) carries the sequence number.
  payload[0] = static_cast<std::uint8_t>(sequence);
  payload[1] = static_cast<std::uint8_t>(sequence >> 8);
  payload[2] = static_cast<std::uint8_t>(sequence >> 16);
  for (std::size_t k = 3; k < payload.size(); ++k) payload[k] = static_cast<std::uint8_t>(sequence * 7 + k);
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(0x06 ^ 0xFF);
  unsigned sum = 0;
  for (std::uint8_t b : f) sum += b;
  f.push_back(static_cast<std::uint8_t>(sum));
  return f;
}

// A pseudo-terminal whose master the writer uses; the slave path is opened by the benchmarks.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};

// Writes `count` frames as fast as the port takes them, stamping each one's write time.
class Writer {
 public:
  Writer(int master, std::size_t count) : stamps_(count) {
    thread_ = std::thread([this, master, count] {
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::vector<std::uint8_t> frame = sample_frame(i);
        stamps_[i].store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        std::size_t done = 0;
        while (done < frame.size()) {
          const ssize_t n = ::write(master, frame.data() + done, frame.size() - done);
          if (n <= 0) return;
          done += static_cast<std::size_t>(n);
        }
      }
    });
  }
  ~Writer() { thread_.join(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The latency of frame `sequence`, taken now.
  double latency_us(std::uint32_t sequence) const {
    const Clock::rep written = stamps_[sequence].load(std::memory_order_acquire);
    return static_cast<double>(Clock::now().time_since_epoch().count() - written) / 1000.0;
  }

 private:
  std::vector<std::atomic<Clock::rep>> stamps_;
  std::thread thread_;
};

double p99(std::vector<double>& values) {
  if (values.empty()) return 0;
  const std::size_t at = std::min(values.size() - 1, values.size() * 99 / 100);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

std::map<std::string, double> g_rate;
std::map<std::string, double> g_p99;

// Runs the benchmark's passes: each starts a writer of `frames_per_pass()` frames on `master` and calls
// `take(writer, count, latencies)`, which takes that many samples (pushing each one's latency) or sets the state's
// error and gives false. Then records the figures under `name`.
template <class Take>
void run_passes(benchmark::State& state, const char* name, int master, Take take) {
  const std::size_t count = frames_per_pass();
  std::vector<double> latencies;
  std::size_t samples = 0;
  double seconds = 0;
  for (auto _ : state) {
    latencies.clear();
    latencies.reserve(count);
    const auto start = Clock::now();
    Writer writer(master, count);
    if (!take(writer, count, latencies)) return;
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    samples += count;
  }
  const double rate = seconds > 0 ? static_cast<double>(samples) / seconds : 0;
  const double tail = p99(latencies);
  state.counters["samples_per_s"] = rate;
  state.counters["p99_us"] = tail;
  g_rate[name] = rate;
  g_p99[name] = tail;
}

std::uint32_t sequence_of(const kestrane::rf::ReceiverFrame& frame) {
  return std::get<kestrane::rf::TorqueSample>(frame).hydraulic_raw;
}

void BM_BareReadAndParse(benchmark::State& state) {
  Pty pty;
  auto transport = kestrane::serial::open_serial_transport(pty.path, 115200);
  if (!transport) {
    state.SkipWithError(transport.error().c_str());
    return;
  }
  std::vector<std::uint8_t> buffer;
  std::vector<kestrane::rf::ParsedItem> items;
  std::array<std::uint8_t, kestrane::serial::kRxReadChunk> chunk{};
  run_passes(state, "bare", pty.master, [&](const Writer& writer, std::size_t count, std::vector<double>& latencies) {
    std::size_t seen = 0;
    while (seen < count) {
      auto waiting = (*transport)->bytes_to_read();
      if (!waiting) {
        state.SkipWithError(waiting.error().c_str());
        return false;
      }
      const std::size_t wanted = std::clamp<std::size_t>(*waiting, 1, chunk.size());
      auto got = (*transport)->read(std::span(chunk).first(wanted));
      if (!got) continue;  // timed out: the writer is still starting
      items.clear();
      kestrane::rf::parse_receiver_frames_into(buffer, std::span(chunk.data(), *got), items);
      for (const auto& item : items) {
        const auto* frame = std::get_if<kestrane::rf::ReceiverFrame>(&item);
        if (frame == nullptr) continue;
        latencies.push_back(writer.latency_us(sequence_of(*frame)));
        ++seen;
      }
    }
    return true;
  });
}

void BM_ReaderThread(benchmark::State& state) {
  Pty pty;
  auto opened = kestrane::serial::open_rf_serial_port(pty.path, 115200);
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  auto& events = opened->second;
  const EventConsumer consumer = [](ReaderEvent&) {};
  run_passes(state, "reader", pty.master, [&](const Writer& writer, std::size_t count, std::vector<double>& latencies) {
    std::size_t seen = 0;
    while (seen < count) {
      auto event = events.receive();
      if (!event) {
        state.SkipWithError("the reader ended");
        return false;
      }
      if (const auto* frame = std::get_if<kestrane::serial::FrameEvent>(&*event)) {
        latencies.push_back(writer.latency_us(sequence_of(frame->frame)));
        ++seen;
      }
      consumer(*event);
    }
    return true;
  });
  kestrane::serial::close_rf_serial_port(opened->first);
}

using kestrane::bench::iterations;
BENCHMARK(BM_BareReadAndParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(5));
BENCHMARK(BM_ReaderThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(5));

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (!g_rate.contains("bare") || !g_rate.contains("reader") || g_rate["bare"] <= 0) return;
    std::printf("pty reader: samples/s reader thread %.0f, bare read-and-parse %.0f, ratio %.2f\n", g_rate["reader"],
                g_rate["bare"], g_rate["reader"] / g_rate["bare"]);
    std::printf("pty reader: p99 write-to-consumer latency us: reader thread %.0f, bare read-and-parse %.0f\n",
                g_p99["reader"], g_p99["bare"]);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
