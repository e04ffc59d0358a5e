// The realtime stream's flush as the drain loop drives it: a producer appends samples at a full receiver's rate
// (60,000 samples/s offered, above the receiver's 50,000, in groups of eight as the reader hands them over) and calls
// the flush after each group with the real clock; the flush sends each
// subscriber one binary batch over a real shell channel of its own page, whose sink records when it was posted.
//
// - BM_Flush/<n>: n subscribers (1, 8, 64). Reported: samples/s delivered to the last subscriber, the latency from
//   a sample's push to the post of the batch that carried it to that subscriber, and the time the flush held
//   "RF sample processing" on the flushes that sent.
// - BM_BareEncodeAndPost: the reference in the same run: the same rows at the same offered rate, every 16 ms
//   base64-encoded and posted to one page sink by a bare loop (no locks, no registry, no channel). Reported: its
//   samples/s and the time one encode-and-post takes, to set beside the flush's hold time.
//
// The budget: at least 50,000 samples/s delivered and a push-to-post p99 of at most 20 ms with 64 subscribers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "commands/realtime_channel.h"
#include "latencies.h"
#include "realtime/sample_flush.h"
#include "realtime/stream_messages.h"
#include "realtime/subscriber_registry.h"
#include "receivers/sample_processing.h"
#include "shell/app_context.h"
#include "shell/shell_core.h"
#include "smoke_mode.h"
#include "times_reporter.h"
#include "work/work_runtime_link.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrane::bench::measured_or_smoke;
namespace realtime = kestrane::realtime;

constexpr std::size_t kGroup = 8;
constexpr double kOfferedSamplesPerSecond = 60'000;
constexpr double kBudgetSamplesPerSecond = 50'000;
constexpr double kBudgetP99Us = 20'000;

// A page's sink: counts the messages and remembers when the last one was posted.
class TimedPage final : public kestrane::shell::PageSink {
 public:
  bool post(std::string text) override {
    bytes += text.size();
    last_post = Clock::now();
    posts.fetch_add(1, std::memory_order_release);
    return true;
  }
  std::atomic<std::size_t> posts{0};
  std::size_t bytes = 0;
  Clock::time_point last_post;
};

struct Figures {
  double rate = 0;
  double p50_us = 0;
  double p99_us = 0;
  double hold_p50_us = 0;
  double hold_p99_us = 0;
};
std::map<std::string, Figures> g_figures;

using kestrane::bench::lower_percentile;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Waits (spinning, yielding) until sample `index` of a run that began at `begin` is due at the offered rate.
void wait_until_due(Clock::time_point begin, std::size_t index) {
  const auto due = begin + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(index) / kOfferedSamplesPerSecond));
  while (Clock::now() < due) std::this_thread::yield();
}

realtime::TelemetrySample sample_of(std::size_t i) {
  return {.static_torque_raw = static_cast<std::uint32_t>(i % 5000),
          .seating_angle_degrees = static_cast<double>(i % 3600) / 10.0,
          .instantaneous_torque_raw = static_cast<std::uint16_t>(i % 4000),
          .pulse = static_cast<std::uint16_t>(i),
          .battery_percent = 80};
}

void BM_Flush(benchmark::State& state) {
  const auto subscribers = static_cast<std::size_t>(state.range(0));
  const auto duration = measured_or_smoke(std::chrono::milliseconds(2000), std::chrono::milliseconds(60));
  auto app = kestrane::app::AppState::create(kestrane::db::Connection::open_in_memory().value(), "/tmp/bench.sqlite3");
  // As the program links them at its start: without the work runtime the flush sees no session and drops every batch.
  app->receivers.work_runtime = kestrane::work::make_work_runtime_link(app->work);
  **app->receivers.rf_connection_state.lock() = true;
  (*app->work.static_torque_automatic_session.lock())->generation = 1;
  kestrane::shell::ShellCore core(kestrane::shell::build_app_context(), [](kestrane::shell::Invocation) {});
  std::vector<std::shared_ptr<TimedPage>> pages;
  for (std::size_t i = 0; i < subscribers; ++i) {
    pages.push_back(std::make_shared<TimedPage>());
    const auto document = core.open_document("main", "bench://app", pages.back());
    auto channel = core.channel(document, nlohmann::ordered_json("__CHANNEL__:1"));
    if (!channel || !realtime::register_realtime_subscriber("bench", kestrane::commands::realtime_channel(*channel),
                                                            realtime::TorqueSource::Static)) {
      state.SkipWithError("a subscriber could not be registered");
      return;
    }
  }
  TimedPage& watched = *pages.back();

  std::vector<double> latencies;
  std::vector<double> holds;
  std::vector<Clock::time_point> pending;
  std::size_t delivered = 0;
  Clock::duration elapsed{};
  for (auto _ : state) {
    kestrane::realtime::RealtimeSampleBuffer buffer(Clock::now());
    const auto begin = Clock::now();
    std::size_t produced = 0;
    while (Clock::now() - begin < duration) {
      wait_until_due(begin, produced);
      for (std::size_t i = 0; i < kGroup; ++i) {
        pending.push_back(Clock::now());
        kestrane::realtime::append_realtime_sample(buffer, 1, sample_of(produced++));
      }
      const std::size_t before = watched.posts.load(std::memory_order_acquire);
      const auto start = Clock::now();
      kestrane::receivers::flush_realtime_samples(app->receivers, buffer, start);
      if (watched.posts.load(std::memory_order_acquire) != before) {
        holds.push_back(micros(Clock::now() - start));
        for (const auto pushed : pending) latencies.push_back(micros(watched.last_post - pushed));
        delivered += pending.size();
        pending.clear();
      }
    }
    elapsed += Clock::now() - begin;
  }
  realtime::release_session_subscribers("bench");
  if (delivered == 0) {
    state.SkipWithError("no batch reached the subscribers");
    return;
  }
  Figures figures;
  figures.rate = static_cast<double>(delivered) / std::chrono::duration<double>(elapsed).count();
  figures.p50_us = lower_percentile(latencies, 0.50);
  figures.p99_us = lower_percentile(latencies, 0.99);
  figures.hold_p50_us = lower_percentile(holds, 0.50);
  figures.hold_p99_us = lower_percentile(holds, 0.99);
  g_figures["flush/" + std::to_string(subscribers)] = figures;
  state.counters["samples_per_s"] = figures.rate;
}

void BM_BareEncodeAndPost(benchmark::State& state) {
  const auto duration = measured_or_smoke(std::chrono::milliseconds(2000), std::chrono::milliseconds(60));
  TimedPage page;
  std::vector<realtime::TelemetrySample> samples;
  std::vector<double> costs;
  std::size_t delivered = 0;
  Clock::duration elapsed{};
  for (auto _ : state) {
    const auto begin = Clock::now();
    auto last = begin;
    std::size_t produced = 0;
    while (Clock::now() - begin < duration) {
      wait_until_due(begin, produced);
      for (std::size_t i = 0; i < kGroup; ++i) samples.push_back(sample_of(produced++));
      const auto now = Clock::now();
      if (now - last < kestrane::realtime::kRealtimeFlushInterval) continue;
      const auto start = Clock::now();
      const double step =
          std::chrono::duration<double, std::milli>(now - last).count() / static_cast<double>(samples.size());
      const auto batch =
          realtime::encode_binary_sample_batch(samples, samples.size(), 0.0, step, realtime::TorqueSource::Static);
      page.post(realtime::binary_batch_message(batch).dump());
      costs.push_back(micros(Clock::now() - start));
      delivered += samples.size();
      samples.clear();
      last = now;
    }
    elapsed += Clock::now() - begin;
  }
  g_figures["bare"].rate = static_cast<double>(delivered) / std::chrono::duration<double>(elapsed).count();
  g_figures["bare"].hold_p50_us = lower_percentile(costs, 0.50);
  g_figures["bare"].hold_p99_us = lower_percentile(costs, 0.99);
  state.counters["samples_per_s"] = g_figures["bare"].rate;
}

using kestrane::bench::iterations;
BENCHMARK(BM_BareEncodeAndPost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(3));
BENCHMARK(BM_Flush)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(3))->Arg(1)->Arg(8)->Arg(64);

// The summary and budget lines, printed after the usual table.
void print_summary(const kestrane::bench::BenchTimes&) {
  const auto& f = g_figures;
  if (!f.contains("bare") || !f.contains("flush/1") || !f.contains("flush/8") || !f.contains("flush/64")) return;
  const Figures& full = f.at("flush/64");
  std::printf(
      "realtime stream: samples/s delivered to one of 64 subscribers %.0f, bare encode-and-post %.0f, "
      "ratio %.2f\n",
      full.rate, f.at("bare").rate, f.at("bare").rate > 0 ? full.rate / f.at("bare").rate : 0.0);
  std::printf("realtime stream: push-to-post latency us with 64 subscribers: p50 %.0f p99 %.0f\n", full.p50_us,
              full.p99_us);
  std::printf(
      "realtime stream: flush hold us: 1 subscribers p50 %.0f p99 %.0f; 8 subscribers p50 %.0f p99 %.0f; "
      "64 subscribers p50 %.0f p99 %.0f\n",
      f.at("flush/1").hold_p50_us, f.at("flush/1").hold_p99_us, f.at("flush/8").hold_p50_us,
      f.at("flush/8").hold_p99_us, full.hold_p50_us, full.hold_p99_us);
  std::printf("realtime stream: bare encode-and-post of one batch us: p50 %.0f p99 %.0f\n", f.at("bare").hold_p50_us,
              f.at("bare").hold_p99_us);
  const bool met = full.rate >= kBudgetSamplesPerSecond && full.p99_us <= kBudgetP99Us;
  std::printf("realtime stream: budget >= %.0f samples/s and p99 <= %.0f us with 64 subscribers: %s\n",
              kBudgetSamplesPerSecond, kBudgetP99Us, met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kestrane::bench::TimesReporter reporter(print_summary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
