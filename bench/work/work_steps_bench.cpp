// The work runtime's share of a received TorqueSample on the drain thread: the frames of a receiver stream parsed
// as the reader does, and for each sample the automatic session's generation read before and under "RF sample
// processing", the session's cycle step, the third generation read and the sample applied to a started static
// torque work (controller live sample, controller work record, hybrid layout registers). The static torque runs in
// cycles of 100 non-zero samples and 20 zero samples with the automatic session active, so each cycle loads its
// profile snapshot from the SQLite file once and is queued at its end. Reference in the same run: the frame parser
// alone over the same stream. The budget is the receiver's 50,000 samples per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "receiver_reads.h"
#include "receivers/sample_processing.h"
#include "rf-sim/sim_frames.h"
#include "rf/frame_codec.h"
#include "rf/rf_errors.h"
#include "scratch_app_state.h"
#include "smoke_mode.h"
#include "times_reporter.h"
#include "work/automatic_session.h"
#include "work/sample_apply.h"
#include "work/work_runtime_link.h"

namespace {

using kestrane::rf::ParsedItem;
using kestrane::rf::ReceiverFrame;
using kestrane::rf::TorqueSample;

constexpr std::size_t kReadSize = 64;
constexpr std::size_t kCycleLength = 120;  // 100 samples under torque, then 20 at rest
constexpr std::size_t kTorqueSamples = 100;

struct Stream {
  std::vector<std::uint8_t> bytes;
  std::size_t samples = 0;
};

const Stream& stream() {
  static const Stream s = [] {
    Stream out;
    out.samples = kestrane::bench::measured_or_smoke<std::size_t>(50'000, 240);
    for (std::size_t i = 0; i < out.samples; ++i) {
      const bool under_torque = i % kCycleLength < kTorqueSamples;
      const auto raw = static_cast<std::uint32_t>(under_torque ? 100 + (i % kCycleLength) * 37 : 0);
      const kestrane::rfsim::Bytes frame = kestrane::rfsim::torque_sample_frame(
          {.static_raw = raw, .angle_tenths = static_cast<std::int16_t>(i % 3600), .battery = 80});
      out.bytes.insert(out.bytes.end(), frame.begin(), frame.end());
    }
    return out;
  }();
  return s;
}

// The scratch state with a connected receiver, the automatic session active and a started static torque work the
// controller knows.
struct ScratchState : kestrane::bench::ScratchAppState {
  ScratchState() : ScratchAppState("kestrane-work-bench") {
    if (!app) return;
    app->receivers.work_runtime = kestrane::work::make_work_runtime_link(app->work);
    **app->receivers.rf_connection_state.lock() = true;
    constexpr std::uint64_t kContext = 1;
    (*app->controller->plc_state.lock())->work_target = kestrane::plc::PlcWorkTarget{.torque_ratio = 1.2, .mode = 0};
    **app->work.rf_work_context.lock() = kestrane::work::RfWorkContext{.context_id = kContext, .started = true};
    {
      auto record = app->controller->work_record.lock();
      (*record)->sensor = kestrane::plc::CurrentSensorIdentity{"default-sensor-1", "305419896", "RQL", 100.0};
      (*record)->work_target = kestrane::plc::ReadApiWorkTarget{.context_id = kContext};
    }
    **app->controller->banks.layout.lock() = kestrane::plc::ModbusRegisterLayout::HybridUnified;
    **app->work.active_work_mode.lock() = 0;
    if (auto armed = kestrane::work::activate_automatic_session(app->work, kContext, std::nullopt); !armed) {
      error = kestrane::rf::rf_fault_text(armed.error());
    }
  }
};

// The work runtime's steps of one sample, as the sample pass runs them; false when the generation moved.
bool work_steps(kestrane::app::AppState& app, const TorqueSample& sample) {
  const auto first = kestrane::receivers::automatic_session_generation(app.receivers);
  if (!first || !first->has_value()) return false;
  auto processing = app.work.rf_sample_processing.lock();
  if (!processing) return false;
  const auto second = kestrane::receivers::automatic_session_generation(app.receivers);
  if (!second || *second != *first) return false;
  kestrane::work::run_automatic_cycle_step(app.work, **first, sample.static_raw);
  const auto third = kestrane::receivers::automatic_session_generation(app.receivers);
  if (!third || *third != *first) return false;
  kestrane::work::apply_sample_to_work_context(app.work, sample, kestrane::work::kNoSubscriberSource);
  return true;
}

void BM_ParseAndWorkSteps(benchmark::State& state) {
  ScratchState scratch;
  if (!scratch.error.empty()) {
    state.SkipWithError(scratch.error.c_str());
    return;
  }
  const Stream& s = stream();
  std::vector<std::uint8_t> buffer;
  std::vector<ParsedItem> items;
  std::size_t applied = 0;
  for (auto _ : state) {
    kestrane::bench::parse_in_reads(s.bytes, kReadSize, buffer, items, [&](const std::vector<ParsedItem>& read) {
      for (const ParsedItem& item : read) {
        const auto* frame = std::get_if<ReceiverFrame>(&item);
        const auto* sample = frame == nullptr ? nullptr : std::get_if<TorqueSample>(frame);
        if (sample != nullptr && work_steps(*scratch.app, *sample)) ++applied;
      }
    });
  }
  if (applied != s.samples * state.iterations()) state.SkipWithError("a sample was not applied");
  const auto session = **scratch.app->work.static_torque_automatic_session.lock();
  if (session.completed_cycles.size() != (s.samples / kCycleLength) * state.iterations()) {
    state.SkipWithError("the cycles were not all queued");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(applied));
}

void BM_FrameParserAlone(benchmark::State& state) {
  kestrane::bench::time_parser_alone(state, stream().bytes, kReadSize, stream().samples);
}

using kestrane::bench::min_time;
BENCHMARK(BM_ParseAndWorkSteps)->Unit(benchmark::kMicrosecond)->MinTime(min_time(1.0));
BENCHMARK(BM_FrameParserAlone)->Unit(benchmark::kMicrosecond)->MinTime(min_time(0.5));

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Prints the usual table, then the sample rate through the work steps, its ratio to the parser alone and the budget.
  kestrane::bench::TimesReporter reporter([](const kestrane::bench::BenchTimes& times) {
    const auto work = kestrane::bench::time_pair(times, "BM_ParseAndWorkSteps", "BM_FrameParserAlone");
    if (!work) return;
    // Adjusted times are in the benchmarks' unit, microseconds per pass over the stream.
    const double samples = static_cast<double>(stream().samples);
    const double work_rate = samples / (work->measured * 1e-6);
    const double parser_rate = samples / (work->reference * 1e-6);
    std::printf("work steps: samples/s %.0f, frame parser alone %.0f, time ratio %.2f\n", work_rate, parser_rate,
                work->ratio());
    std::printf("work steps: budget >= 50000 samples/s: %s\n", work_rate >= 50'000 ? "met" : "MISSED");
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
