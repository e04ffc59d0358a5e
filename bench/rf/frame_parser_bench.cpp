// The receiver frame parser on the reader thread's path: a stream of TorqueSample frames (a Signal frame among
// every hundred) arriving in 64-byte reads, each read parsed into one reused buffer and one reused item list, as
// the reader does. Reference in the same run: the bare buffer work of the same reads (append, then erase what was
// consumed) without looking at a byte. The budget is the receiver's 50,000 frames per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "receiver_reads.h"
#include "rf/frame_codec.h"
#include "smoke_mode.h"
#include "times_reporter.h"

namespace {

constexpr std::size_t kReadSize = 64;

std::vector<std::uint8_t> frame_bytes(std::uint8_t type, std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> f;
  f.reserve(payload.size() + 4);
  f.push_back(type);
  f.push_back(static_cast<std::uint8_t>(payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(static_cast<std::uint8_t>(type ^ 0xFF));
  unsigned sum = 0;
  for (std::uint8_t b : f) sum += b;
  f.push_back(static_cast<std::uint8_t>(sum));
  return f;
}

struct Stream {
  std::vector<std::uint8_t> bytes;
  std::size_t frames = 0;
};

const Stream& stream() {
  static const Stream s = [] {
    Stream out;
    const std::size_t frames = kestrane::bench::measured_or_smoke<std::size_t>(50'000, 200);
    for (std::size_t i = 0; i < frames; ++i) {
      std::vector<std::uint8_t> f;
      if (i % 100 == 99) {
        f = frame_bytes(0x0C, {static_cast<std::uint8_t>(i % 101)});
      } else {
        std::vector<std::uint8_t> payload(18);
        for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<std::uint8_t>(i * 7 + k);
        f = frame_bytes(0x06, payload);
      }
      out.bytes.insert(out.bytes.end(), f.begin(), f.end());
    }
    out.frames = frames;
    return out;
  }();
  return s;
}

void BM_ParseReceiverStream(benchmark::State& state) {
  kestrane::bench::time_parser_alone(state, stream().bytes, kReadSize, stream().frames);
}

void BM_BareBufferCopy(benchmark::State& state) {
  const Stream& s = stream();
  std::vector<std::uint8_t> buffer;
  for (auto _ : state) {
    for (std::size_t at = 0; at < s.bytes.size(); at += kReadSize) {
      const std::size_t n = std::min(kReadSize, s.bytes.size() - at);
      buffer.insert(buffer.end(), s.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    s.bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
      benchmark::DoNotOptimize(buffer.data());
      // Keep what a parser would keep of a 64-byte read of 22-byte frames: the tail of an incomplete frame.
      const std::size_t keep = buffer.size() % 22;
      buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(keep));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(s.frames * state.iterations()));
}

using kestrane::bench::min_time;
BENCHMARK(BM_ParseReceiverStream)->Unit(benchmark::kMicrosecond)->MinTime(min_time(0.5));
BENCHMARK(BM_BareBufferCopy)->Unit(benchmark::kMicrosecond)->MinTime(min_time(0.5));

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Prints the usual table, then the parser's time as a ratio of the bare buffer work and its frame rate.
  kestrane::bench::TimesReporter reporter([](const kestrane::bench::BenchTimes& times) {
    const auto parse = kestrane::bench::time_pair(times, "BM_ParseReceiverStream", "BM_BareBufferCopy");
    if (!parse) return;
    std::printf("receiver stream: parser / bare buffer copy: %.2f\n", parse->ratio());
    // Adjusted times are in the benchmarks' unit, microseconds per pass over the stream.
    const double frames_per_second = static_cast<double>(stream().frames) / (parse->measured * 1e-6);
    std::printf("receiver stream: parser frames/s: %.0f (budget 50000)\n", frames_per_second);
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
