/*
 * Drives the shutdown handler through its ready and exit events with fake services and a fake
 * worker body, then checks what was stopped, in which order, and which lines were written.
 * Recorder supplies both the services and the line sink, so one object holds the trace of a run.
 * WorkerProbe supplies the body that the handler runs on its worker thread. Tests that need a
 * worker send the ready event, wait until the body is running, and only then go on to the next
 * event. The last test checks the thread naming helper alone.
 */
#include "app/shutdown.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrane::app {
namespace {

// The sink and the services hold a pointer to this object, so it is declared before the handler
// and must outlive it: the handler's destructor can still stop services and write lines.
struct Recorder {
  std::vector<std::string> lines;
  std::vector<std::string> stopped;
  ErrorLineSink sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
  // The prefix is noted before the outcome is returned, so a service that fails still counts as
  // stopped.
  BackgroundService service(std::string_view prefix, std::expected<void, std::string> outcome) {
    return BackgroundService{prefix, [this, prefix, outcome] {
                               stopped.emplace_back(prefix);
                               return outcome;
                             }};
  }
};

TEST(RunEventHandlerTest, StopsEveryServiceInOrderAndJoinsTheirErrorsInOneLine) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, std::expected<void, std::string>>> services;
    std::vector<std::string> lines;
  };
  // Errors are joined as "prefix: error" with "; " between them. In the second case only the third
  // and fifth of five services fail, which gives one line with two parts; with no failure there is
  // no line at all.
  const std::vector<Case> cases = {
      {"nothing fails", {{kReadApiShutdownPrefix, {}}, {kModbusTcpShutdownPrefix, {}}}, {}},
      {"two poisoned server locks",
       {{kReadApiShutdownPrefix, {}},
        {kRfShutdownPrefix, {}},
        {kModbusTcpShutdownPrefix, std::unexpected(std::string("Modbus TCP server lock was poisoned"))},
        {kModbusRtuShutdownPrefix, {}},
        {kOpenProtocolShutdownPrefix, std::unexpected(std::string("Open Protocol server lock was poisoned"))}},
       {"Background service shutdown failed: Modbus TCP: Modbus TCP server lock was poisoned; Open Protocol: "
        "Open Protocol server lock was poisoned"}},
      {"a failing RF step does not keep the servers running",
       {{kRfShutdownPrefix, std::unexpected(std::string("Serial connection lock was poisoned"))},
        {kModbusTcpShutdownPrefix, {}},
        {kOpenProtocolShutdownPrefix, {}}},
       {"Background service shutdown failed: RF: Serial connection lock was poisoned"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    std::vector<BackgroundService> services;
    std::vector<std::string> expected_order;
    for (const auto& [prefix, outcome] : c.services) {
      services.push_back(recorder.service(prefix, outcome));
      expected_order.emplace_back(prefix);
    }
    RunEventHandler handler(std::move(services), {}, recorder.sink());
    handler.on_exit_requested();
    EXPECT_TRUE(handler.shutdown_done());
    handler.on_exit();  // the exit that follows the exit request does nothing more
    EXPECT_EQ(recorder.stopped, expected_order);
    EXPECT_EQ(recorder.lines, c.lines);
  }
}

// The first service throws before it can note anything, so only the second shows up in stopped.
// The exception's text takes the place that a returned error would have in the line. Here on_exit
// comes without an exit request before it and does the whole shutdown.
TEST(RunEventHandlerTest, AServiceThatThrowsIsReportedAndTheRestStillStop) {
  Recorder recorder;
  std::vector<BackgroundService> services;
  services.push_back(BackgroundService{kReadApiShutdownPrefix, []() -> std::expected<void, std::string> {
                                         throw std::runtime_error("Read API worker panicked");
                                       }});
  services.push_back(recorder.service(kOpenProtocolShutdownPrefix, {}));
  RunEventHandler handler(std::move(services), {}, recorder.sink());
  handler.on_exit();
  EXPECT_EQ(recorder.stopped, std::vector<std::string>{std::string(kOpenProtocolShutdownPrefix)});
  EXPECT_EQ(recorder.lines,
            std::vector<std::string>{"Background service shutdown failed: Read API: Read API worker panicked"});
}

// The inner scope ends the handler before the checks, so the recorded stop can only come from its
// destructor.
TEST(RunEventHandlerTest, TheDestructorShutsDownWhenNoExitEventCame) {
  Recorder recorder;
  { RunEventHandler handler({recorder.service(kModbusRtuShutdownPrefix, {})}, {}, recorder.sink()); }
  EXPECT_EQ(recorder.stopped, std::vector<std::string>{std::string(kModbusRtuShutdownPrefix)});
}

// A worker body that records its thread name and how often it ran, and waits until it is told to stop.
struct WorkerProbe {
  // Guards the fields below, which the worker thread writes while the test thread waits on them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> names;
  // The remembered port each worker found when it started; each leaves its own number there.
  std::vector<std::optional<std::string>> ports_seen;
  int running = 0;
  int finished = 0;

  // The body captures the probe by pointer, so the probe must outlive the handler that runs it.
  PlcSettingsWorkerBody body(bool fail_at_stop = false) {
    return [this, fail_at_stop](std::stop_token stop, LockedRfPort& port) {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      {
        std::lock_guard lock(mutex);
        names.emplace_back(name);
        auto held = port.lock();
        ASSERT_TRUE(held.has_value());
        // Copied before the next line overwrites the slot. The size after this push is the
        // worker's number, so the first one leaves "port of worker 1".
        ports_seen.push_back(**held);
        **held = "port of worker " + std::to_string(ports_seen.size());
        ++running;
      }
      changed.notify_all();
      std::mutex wait_mutex;
      std::condition_variable_any wake;
      std::unique_lock wait_lock(wait_mutex);
      // The predicate is never true, so only the stop request ends this wait. The mutex and the
      // condition variable are local because nobody else signals them.
      wake.wait(wait_lock, stop, [] { return false; });
      {
        std::lock_guard lock(mutex);
        --running;
        ++finished;
      }
      // Thrown after the counters are updated, so a failing worker is counted as finished too.
      if (fail_at_stop) throw std::runtime_error("PLC command block unreadable");
    };
  }
  // Serves to wait for a start, not for an end: the worker signals after it raises running, but
  // not after it lowers it.
  void wait_running(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running == count; });
  }
};

TEST(RunEventHandlerTest, ThePlcWorkerRunsOnItsNamedThreadUntilTheShutdownJoinsIt) {
  WorkerProbe probe;
  Recorder recorder;
  RunEventHandler handler({recorder.service(kReadApiShutdownPrefix, {})}, probe.body(), recorder.sink());
  ASSERT_TRUE(handler.on_ready().has_value());
  probe.wait_running(1);
  handler.on_exit_requested();
  handler.on_exit();
  EXPECT_EQ(probe.names, std::vector<std::string>{"plc-settings"});
  EXPECT_EQ(probe.finished, 1);
  EXPECT_EQ(probe.running, 0);
  EXPECT_TRUE(recorder.lines.empty());
  EXPECT_EQ(recorder.stopped.size(), 1u);
}

TEST(RunEventHandlerTest, ASecondReadyEventReplacesTheRunningWorker) {
  WorkerProbe probe;
  RunEventHandler handler({}, probe.body(), [](std::string_view) {});
  ASSERT_TRUE(handler.on_ready().has_value());
  probe.wait_running(1);
  ASSERT_TRUE(handler.on_ready().has_value());
  // The first worker has been stopped and joined before the second was kept.
  EXPECT_EQ(probe.finished, 1);
  // The second worker may have only just started. Its body notes the port before it looks at the
  // stop request, so the checks below hold however early the stop comes.
  handler.on_exit();
  EXPECT_EQ(probe.finished, 2);
  // Both were handed the one port slot of the handler: the second found what the first left there.
  EXPECT_EQ(probe.ports_seen, (std::vector<std::optional<std::string>>{std::nullopt, std::string("port of worker 1")}));
}

TEST(RunEventHandlerTest, AWorkerThatFailedIsReportedOnItsOwnLineNotInTheErrorList) {
  WorkerProbe probe;
  Recorder recorder;
  RunEventHandler handler({recorder.service(kModbusTcpShutdownPrefix, std::unexpected(std::string("boom")))},
                          probe.body(/*fail_at_stop=*/true), recorder.sink());
  ASSERT_TRUE(handler.on_ready().has_value());
  probe.wait_running(1);
  handler.on_exit();
  // The order counts as well: the worker's line comes before the joined service errors, and the
  // text of the worker's exception does not appear in it.
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"PLC settings worker terminated unexpectedly",
                                                      "Background service shutdown failed: Modbus TCP: boom"}));
}

// The name has 21 characters, and pthread_setname_np refuses a name over 15 instead of shortening
// it, so the cut must come first. A separate thread is renamed so that the test runner keeps its
// own name.
TEST(ThreadNameTest, LongNamesAreCutToWhatTheKernelKeeps) {
  std::string seen;
  std::thread([&] {
    set_current_thread_name("modbus-rtu-auto-retry");
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  }).join();
  EXPECT_EQ(seen, "modbus-rtu-auto");
}

}  // namespace
}  // namespace kestrane::app
