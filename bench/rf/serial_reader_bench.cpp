// The receiver port's reader thread on a real pseudo-terminal that a writer saturates with TorqueSample frames.
//
// - Reference (BM_BareReadAndParse): one loop on the consuming thread that reads the same port through the same
//   transport (a blocking read of whatever is waiting, at most 256 bytes) and parses it, with nothing in between.
// - BM_ReaderThread: the real reader thread (port lock, 5 ms idle polls, rate reports, raw-bytes rule) and its
//   bounded channel of 256 events, with a consumer thread taking the Frame events and handing every event to a
//   pluggable consumer function (empty here; the session's drain loop can be put there).
//
// - BM_ActiveSession: an active receiver session made by the real code (the entry registered, activated and its
//   session threads started, as opening a port does) over an application state on a real SQLite file; the real
//   reader thread and the real drain loop run every sample through the sample pass (generation reads, battery
//   throttle, low-battery watch, controller battery, gap report, buffer append) and the realtime flush, which with no
//   subscriber emits each batch as the fallback sample events to a recording event sink.
//
// Each frame carries its sequence number in its pulse field; the writer stamps the time just before writing it into
// a side table, and the consumer reads the table when it takes the frame (the sink: when the drain loop's flush emits
// the sample, so the latency includes the stream's batching of at most 16 ms). The bare loop and the
// active session also run paced at 100 samples/s (argument 1); the active session also at 50,000 samples/s (argument
// 2). Reported: samples/s of each, their ratios, and the p50/p99 latency from write to the consumer; the active
// session's budget is at least 50,000 samples/s with a p99 of at most 20 ms, saturated and at 100 samples/s. With the
// writer saturating the port the latency is mostly the time a frame waits in the pseudo-terminal's buffers behind the
// frames before it: the writer outruns the reader, fills the kernel's buffers while the reader sleeps its idle poll,
// and the frames at their back wait for the reader to work through them. The pass at 50,000 samples/s shows the latency
// at the budget's rate without that backlog.

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/app_state.h"
#include "base/event_sink.h"
#include "db/database_file.h"
#include "receivers/drain_loop.h"
#include "receivers/receiver_activation.h"
#include "receivers/receiver_entry.h"
#include "receivers/receiver_registry.h"
#include "receivers/sample_processing.h"
#include "receivers/session_threads.h"
#include "rf/frame_codec.h"
#include "scratch_app_state.h"
#include "serial/rf_serial_port.h"
#include "serial/serial_reader.h"
#include "serial/serial_transport.h"
#include "smoke_mode.h"
#include "times_reporter.h"
#include "work/work_runtime_link.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrane::serial::ReaderEvent;

// What the consumer thread does with every event after the bench has looked at it.
using EventConsumer = std::function<void(ReaderEvent&)>;

// The writer's pace, the benchmarks' argument: 0 saturates the port, 1 writes 100 samples/s for three seconds, 2
// writes 50,000 samples/s for one second. The sequence number travels in the 16-bit pulse field, so a pass holds at
// most 65,536 frames.
struct Pace {
  const char* suffix;  // of the name the figures are kept under
  std::size_t frames;
  std::size_t smoke_frames;
  std::chrono::nanoseconds interval;  // zero: as fast as the port takes them
};
constexpr std::array<Pace, 3> kPaces = {{
    {"", 50'000, 500, std::chrono::nanoseconds(0)},
    {"_paced", 300, 5, std::chrono::milliseconds(10)},
    {"_50k", 50'000, 500, std::chrono::microseconds(20)},
}};

const Pace& pace_of(const benchmark::State& state) {
  return kPaces.at(static_cast<std::size_t>(state.range(0)));
}

std::vector<std::uint8_t> sample_frame(std::uint32_t sequence) {
  // type, length, 18 payload bytes, the type's complement, the byte sum
  std::vector<std::uint8_t> f(22);
  f[0] = 0x06;
  f[1] = 18;
  for (std::size_t k = 0; k < 16; ++k) f[2 + k] = static_cast<std::uint8_t>(std::size_t{sequence} * 7 + k);
  // pulse (the last 16-bit value of the payload, little-endian) carries the sequence number.
  f[18] = static_cast<std::uint8_t>(sequence);
  f[19] = static_cast<std::uint8_t>(sequence >> 8);
  f[20] = 0x06 ^ 0xFF;
  unsigned sum = 0;
  for (std::size_t k = 0; k < 21; ++k) sum += f[k];
  f[21] = static_cast<std::uint8_t>(sum);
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

// What the scheduler counted for one thread of this process (/proc/self/task/<tid>/schedstat): the time it ran on a
// core and the time it was ready to run but waited for one, in milliseconds, and how many times it was put on a core
// (each wake-up is one).
struct SchedTimes {
  double on_core_ms = 0;
  double waiting_ms = 0;
  unsigned long long runs = 0;
};

std::optional<SchedTimes> sched_times(const std::string& tid) {
  std::ifstream file("/proc/self/task/" + tid + "/schedstat");
  unsigned long long on_core_ns = 0;
  unsigned long long waiting_ns = 0;
  unsigned long long runs = 0;
  if (!(file >> on_core_ns >> waiting_ns >> runs)) return std::nullopt;
  return SchedTimes{static_cast<double>(on_core_ns) / 1e6, static_cast<double>(waiting_ns) / 1e6, runs};
}

// The id of the thread of this process whose name is `name`, if one is.
std::optional<std::string> thread_named(std::string_view name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(tasks)) {
    const std::string tid = entry->d_name;
    if (tid.empty() || tid[0] == '.') continue;
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string text;
    if (std::getline(comm, text) && text == name) {
      found = tid;
      break;
    }
  }
  ::closedir(tasks);
  return found;
}

// Writes `count` frames, as fast as the port takes them or one every `interval`, stamping each one's write time.
class Writer {
 public:
  // `before_start` is called once the stamps exist and before the first frame is written.
  Writer(int master, std::size_t count, std::chrono::nanoseconds interval,
         const std::function<void(const Writer&)>& before_start)
      : stamps_(count) {
    if (before_start) before_start(*this);
    thread_ = std::thread([this, master, count, interval] {
      const auto start = Clock::now();
      struct AtEnd {
        Writer& writer;
        ~AtEnd() { writer.sched_ = sched_times(std::to_string(::gettid())); }
      } at_end{*this};
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::vector<std::uint8_t> frame = sample_frame(i);
        if (interval.count() > 0) std::this_thread::sleep_until(start + interval * i);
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
  ~Writer() {
    if (thread_.joinable()) thread_.join();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The latency of frame `sequence`, taken now.
  double latency_us(std::uint32_t sequence) const { return latency_us(sequence, Clock::now()); }
  // The latency of frame `sequence` handed over at `at`.
  double latency_us(std::uint32_t sequence, Clock::time_point at) const {
    const Clock::rep written = stamps_[sequence].load(std::memory_order_acquire);
    return static_cast<double>(at.time_since_epoch().count() - written) / 1000.0;
  }

  // Waits until the writer thread has ended and gives what the scheduler counted for it.
  std::optional<SchedTimes> join() {
    if (thread_.joinable()) thread_.join();
    return sched_;
  }

 private:
  std::vector<std::atomic<Clock::rep>> stamps_;
  std::optional<SchedTimes> sched_;
  std::thread thread_;
};

// The value below which `percent` per cent of `values` lie (reorders them).
double percentile(std::vector<double>& values, std::size_t percent) {
  if (values.empty()) return 0;
  const std::size_t at = std::min(values.size() - 1, values.size() * percent / 100);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

struct Figures {
  double rate = 0;
  double p50_us = 0;  // over the samples of every pass
  double p99_us = 0;
  double worst_pass_p99_us = 0;  // the highest p99 of a single pass
  // The active session's drain thread over the passes: its time on a core per sample, and the time it was ready to
  // run but waited for a core (none: not measured).
  std::optional<double> drain_on_core_us_per_sample;
  std::optional<double> drain_waiting_ms;
  std::optional<double> drain_runs_per_1000_samples;  // the times it was put on a core
  std::optional<double> writer_waiting_ms;            // the same wait of the passes' writer threads
};
std::map<std::string, Figures> g_figures;

// Runs the benchmark's passes: each starts a writer of the pace's frames at the pace's rate on `master` and calls
// `take(writer, count, latencies)`, which takes that many samples (pushing each one's latency) or sets the state's
// error and gives false; `arm(writer, count, latencies)`, when given, runs before the writer's first frame. Then
// records the figures under `name` + the pace's suffix (with the time the writers waited for a core, and, when
// `drain_thread` gives the id of one, the drain thread's time on a core per sample and its waits over the passes). The
// latencies are those of every pass's samples, as the rate is: a p99 of the last pass alone let a stall of a few
// milliseconds in that one pass decide it, and left the stalls of the passes before it unseen.
template <class Take, class Arm = std::nullptr_t>
void run_passes(benchmark::State& state, std::string name, int master, Take take, Arm arm = nullptr,
                const std::string& drain_thread = {}) {
  const Pace& pace = pace_of(state);
  const std::size_t count = kestrane::bench::measured_or_smoke(pace.frames, pace.smoke_frames);
  const std::chrono::nanoseconds interval = pace.interval;
  name += pace.suffix;
  std::vector<double> latencies;
  std::vector<double> all_latencies;
  double worst_pass_p99_us = 0;
  std::size_t samples = 0;
  double seconds = 0;
  std::optional<double> writer_waiting_ms = 0.0;
  const std::optional<SchedTimes> drain_before = drain_thread.empty() ? std::nullopt : sched_times(drain_thread);
  for (auto _ : state) {
    latencies.clear();
    latencies.reserve(count);
    const auto start = Clock::now();
    std::function<void(const Writer&)> before_start;
    if constexpr (!std::is_null_pointer_v<Arm>) {
      before_start = [&](const Writer& w) { arm(w, count, latencies); };
    }
    Writer writer(master, count, interval, before_start);
    if (!take(writer, count, latencies)) return;
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    const std::optional<SchedTimes> writer_times = writer.join();
    if (!writer_times) writer_waiting_ms.reset();
    if (writer_waiting_ms) *writer_waiting_ms += writer_times->waiting_ms;
    samples += count;
    all_latencies.insert(all_latencies.end(), latencies.begin(), latencies.end());
    worst_pass_p99_us = std::max(worst_pass_p99_us, percentile(latencies, 99));
  }
  Figures figures;
  figures.rate = seconds > 0 ? static_cast<double>(samples) / seconds : 0;
  figures.p50_us = percentile(all_latencies, 50);
  figures.p99_us = percentile(all_latencies, 99);
  figures.worst_pass_p99_us = worst_pass_p99_us;
  figures.writer_waiting_ms = writer_waiting_ms;
  const std::optional<SchedTimes> drain_after = drain_thread.empty() ? std::nullopt : sched_times(drain_thread);
  if (drain_before && drain_after && samples > 0) {
    figures.drain_on_core_us_per_sample =
        (drain_after->on_core_ms - drain_before->on_core_ms) * 1000.0 / static_cast<double>(samples);
    figures.drain_waiting_ms = drain_after->waiting_ms - drain_before->waiting_ms;
    figures.drain_runs_per_1000_samples =
        static_cast<double>(drain_after->runs - drain_before->runs) * 1000.0 / static_cast<double>(samples);
  }
  state.counters["samples_per_s"] = figures.rate;
  state.counters["p50_us"] = figures.p50_us;
  state.counters["p99_us"] = figures.p99_us;
  state.counters["worst_pass_p99_us"] = figures.worst_pass_p99_us;
  g_figures[name] = figures;
}

std::uint32_t sequence_of(const kestrane::rf::TorqueSample& sample) {
  return sample.pulse;
}
std::uint32_t sequence_of(const kestrane::rf::ReceiverFrame& frame) {
  return sequence_of(std::get<kestrane::rf::TorqueSample>(frame));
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

// The recording event sink of the active session: with no realtime subscriber every flush of the drain loop emits
// its samples as "kestrane://sample-batch", and each of them is stamped against the writer of the current pass.
// Called on the drain thread only; the bench thread waits for `seen` to reach the pass's count.
class RecordingSamples final : public kestrane::base::EventSink {
 public:
  // Starts a pass: the next `count` samples are stamped against `writer`, their latencies go to `latencies` (which
  // holds `count` places).
  void begin(const Writer* writer, std::vector<double>* latencies, std::size_t count) {
    latencies_ = latencies;
    count_ = count;
    seen_.store(0, std::memory_order_relaxed);
    writer_.store(writer, std::memory_order_release);
  }
  // Waits until the pass's samples have all been flushed, or gives false after `limit`. The bench thread sleeps
  // until the drain thread reports the last sample: a thread that woke to look every few hundred microseconds would
  // take its turns on the cores the reader, the drain loop and the writer share, and show up in their latency.
  bool wait(std::chrono::seconds limit) {
    std::unique_lock lock(done_mutex_);
    return done_.wait_for(lock, limit, [&] { return seen_.load(std::memory_order_acquire) >= count_; });
  }
  void end() { writer_.store(nullptr, std::memory_order_release); }

  bool emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (event != "kestrane://sample-batch") return true;
    const Writer* writer = writer_.load(std::memory_order_acquire);
    std::size_t at = seen_.load(std::memory_order_relaxed);
    if (writer == nullptr) return true;
    // Every sample of the event is handed over at the same instant.
    const Clock::time_point emitted = Clock::now();
    for (const auto& sample : payload) {
      if (at >= count_) break;
      (*latencies_)[at++] = writer->latency_us(sample.at("pulse").get<std::uint16_t>(), emitted);
    }
    seen_.store(at, std::memory_order_release);
    if (at >= count_) {
      const std::lock_guard lock(done_mutex_);
      done_.notify_all();
    }
    return true;
  }

 private:
  std::atomic<const Writer*> writer_{nullptr};
  std::vector<double>* latencies_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> seen_{0};
  std::mutex done_mutex_;
  std::condition_variable done_;
};

// An application state over a new SQLite file in a scratch folder; its receiver sessions end before it goes.
struct ScratchState : kestrane::bench::ScratchAppState {
  ScratchState() : ScratchAppState("kestrane-session-bench") {
    if (app) app->receivers.work_runtime = kestrane::work::make_work_runtime_link(app->work);
  }
  ~ScratchState() {
    if (app) (void)kestrane::receivers::shutdown_rf_sessions(app->receivers);
  }
  ScratchState(const ScratchState&) = delete;
  ScratchState& operator=(const ScratchState&) = delete;
};

// Opens `path` as the active receiver the way the open-port command does: the entry is registered under the next
// session id, activated, and its session threads are started.
std::expected<void, std::string> open_active_receiver(kestrane::app::AppState& app, const std::string& path) {
  auto session_id = kestrane::receivers::next_serial_session_id(app.receivers);
  if (!session_id) return std::unexpected(kestrane::rf::rf_fault_text(session_id.error()));
  auto opened = kestrane::serial::open_rf_serial_port(path, 115200);
  if (!opened) return std::unexpected(opened.error());
  {
    auto registry = app.receivers.serial_connection.lock();
    if (!registry) return std::unexpected(registry.error());
    (*registry)->entries.emplace(
        path, std::make_shared<kestrane::receivers::RfReceiverEntry>(std::move(opened->second), path,
                                                                     std::move(opened->first), *session_id, 115200));
  }
  auto activated = kestrane::receivers::activate_receiver_session(app.receivers, path, std::nullopt);
  kestrane::receivers::start_rf_session_threads(app.receivers, path, activated ? activated->session_id : *session_id);
  if (!activated) return std::unexpected(kestrane::rf::rf_fault_text(activated.error()));
  return {};
}

void BM_ActiveSession(benchmark::State& state) {
  Pty pty;
  ScratchState scratch;
  if (!scratch.app) {
    state.SkipWithError(scratch.error.c_str());
    return;
  }
  auto samples = std::make_shared<RecordingSamples>();
  scratch.app->event_sink = samples;
  if (auto opened = open_active_receiver(*scratch.app, pty.path); !opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  // The drain thread names itself once it runs.
  std::optional<std::string> drain_thread;
  for (int tries = 0; tries < 100 && !drain_thread; ++tries) {
    drain_thread = thread_named(kestrane::receivers::kDrainThreadName);
    if (!drain_thread) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run_passes(
      state, "session", pty.master,
      [&](const Writer&, std::size_t, std::vector<double>&) {
        const bool complete = samples->wait(std::chrono::seconds(60));
        samples->end();
        if (!complete) state.SkipWithError("the drain loop did not flush every sample within 60 s");
        return complete;
      },
      // The sink is armed before the first frame goes out: a sample could otherwise arrive before it.
      [&](const Writer& writer, std::size_t count, std::vector<double>& latencies) {
        latencies.assign(count, 0);
        samples->begin(&writer, &latencies, count);
      },
      drain_thread.value_or(""));
}

using kestrane::bench::iterations;
BENCHMARK(BM_BareReadAndParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(5))->Arg(0);
BENCHMARK(BM_ReaderThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(5))->Arg(0);
BENCHMARK(BM_ActiveSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(5))->Arg(0);
BENCHMARK(BM_BareReadAndParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(1);
BENCHMARK(BM_ActiveSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(1);
BENCHMARK(BM_ActiveSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(3))->Arg(2);

constexpr double kBudgetSamplesPerSecond = 50'000;
constexpr double kBudgetP99Us = 20'000;

// The summary and budget lines, printed after the usual table.
void print_summary(const kestrane::bench::BenchTimes&) {
  const auto& f = g_figures;
  const auto has = [&](const char* name) { return f.contains(name); };
  if (has("bare") && has("reader") && f.at("bare").rate > 0) {
    std::printf("pty reader: samples/s reader thread %.0f, bare read-and-parse %.0f, ratio %.2f\n", f.at("reader").rate,
                f.at("bare").rate, f.at("reader").rate / f.at("bare").rate);
    std::printf("pty reader: p99 write-to-consumer latency us: reader thread %.0f, bare read-and-parse %.0f\n",
                f.at("reader").p99_us, f.at("bare").p99_us);
  }
  if (!has("bare") || !has("session") || !has("bare_paced") || !has("session_paced") || f.at("bare").rate <= 0) {
    return;
  }
  const Figures& session = f.at("session");
  const Figures& slow = f.at("session_paced");
  std::printf("active session: samples/s drain loop %.0f, bare read-and-parse %.0f, ratio %.2f\n", session.rate,
              f.at("bare").rate, session.rate / f.at("bare").rate);
  std::printf(
      "active session: write-to-flush latency us: saturated p50 %.0f p99 %.0f (worst pass's p99 %.0f); at 100 "
      "samples/s p50 %.0f p99 %.0f (bare read-and-parse at 100 samples/s p50 %.0f p99 %.0f)\n",
      session.p50_us, session.p99_us, session.worst_pass_p99_us, slow.p50_us, slow.p99_us, f.at("bare_paced").p50_us,
      f.at("bare_paced").p99_us);
  if (session.drain_on_core_us_per_sample && session.drain_waiting_ms && session.writer_waiting_ms &&
      f.at("bare").writer_waiting_ms) {
    // What the code costs apart from the machine: the drain thread's time on a core, and how long the measured
    // threads were ready to run but had no core (on a pin of two cores shared by writer, reader and drain loop).
    std::printf(
        "active session: saturated passes: drain thread on a core %.2f us per sample, waiting for a core %.0f ms "
        "in all; writers waiting for a core %.0f ms (bare read-and-parse's writers %.0f ms)\n",
        *session.drain_on_core_us_per_sample, *session.drain_waiting_ms, *session.writer_waiting_ms,
        *f.at("bare").writer_waiting_ms);
  }
  // How often the drain thread was put on a core (woken, or given its core back), saturated and at 50,000
  // samples/s: the wake-ups its channel gives it.
  if (session.drain_runs_per_1000_samples && has("session_50k") && f.at("session_50k").drain_runs_per_1000_samples) {
    std::printf(
        "active session: drain thread put on a core per 1000 samples: saturated %.0f, at 50000 samples/s %.0f\n",
        *session.drain_runs_per_1000_samples, *f.at("session_50k").drain_runs_per_1000_samples);
  }
  if (has("session_50k")) {
    std::printf("active session: at 50000 samples/s paced: samples/s %.0f, latency us p50 %.0f p99 %.0f\n",
                f.at("session_50k").rate, f.at("session_50k").p50_us, f.at("session_50k").p99_us);
  }
  const bool met =
      session.rate >= kBudgetSamplesPerSecond && session.p99_us <= kBudgetP99Us && slow.p99_us <= kBudgetP99Us;
  std::printf("active session: budget >= %.0f samples/s and p99 <= %.0f us (saturated and at 100 samples/s): %s\n",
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
