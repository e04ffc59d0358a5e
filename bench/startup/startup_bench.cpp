// Start-up and idle cost of the real program, measured from outside as a user meets it:
//   - headless ready: process start until the launch URL line, on an existing database, with the read API off and,
//     side by side, on (its server started during start-up; the goal is at most 1.1 times the time without it);
//   - window ready: process start until the window "QVX RF" is mapped on a private Xvfb server;
//   - idle: CPU share and resident memory of the back-end process over a quiet interval after it is ready.
// Reference in the same run: `kestrane --version` (exec, dynamic loading and static set-up of the same binary).
// In smoke mode (smoke_mode.h) each runs once and the idle interval is cut to under a second.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "program_environment.h"
#include "program_process.h"
#include "smoke_mode.h"
#include "support/free_port.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kestrane::bench::iterations;
using kestrane::bench::measured_or_smoke;
using kestrane::testing::kestrane_program;
using kestrane::testing::ProgramProcess;

// The one bound of every wait here: generous, so that a loaded machine never runs out of it.
constexpr Clock::duration kDeadline = 60s;

// Checks `done` until it holds, calling `between` after each check that failed; false when kDeadline has passed
// since `start`.
template <class Done, class Between>
bool poll_until(Done done, Between between, Clock::time_point start = Clock::now()) {
  while (!done()) {
    if (Clock::now() - start > kDeadline) return false;
    between();
  }
  return true;
}

std::filesystem::path bench_root() {
  return kestrane::bench::bench_root("startup-bench");
}

std::map<std::string, std::string> environment() {
  static const std::map<std::string, std::string> env = kestrane::bench::program_environment(bench_root());
  return env;
}

// Creates the database once, so that every measured start meets an existing, migrated file.
void ensure_database() {
  static bool done = false;
  if (done) return;
  ProgramProcess first(kestrane_program(), {"--headless"}, environment());
  if (!first.read_stdout_line(60s)) std::fprintf(stderr, "first start failed: %s\n", first.all_stderr().c_str());
  first.send_signal(SIGTERM);
  first.wait_exit(30s);
  done = true;
}

double ticks_to_seconds(long ticks) {
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// utime + stime of `pid` in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

double rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Lets the program settle (the page finishes loading), then samples its CPU time over a quiet interval. Both are
// fixed intervals of the measurement, not waits for an event: on a slow machine the figures move, nothing fails.
void measure_idle(benchmark::State& state, pid_t pid) {
  std::this_thread::sleep_for(measured_or_smoke<Clock::duration>(3s, 200ms));
  const long before = cpu_ticks(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(measured_or_smoke<Clock::duration>(5s, 500ms));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["idle_cpu_percent"] = 100.0 * ticks_to_seconds(cpu_ticks(pid) - before) / wall;
  state.counters["idle_rss_MiB"] = rss_mib(pid);
}

void BM_VersionProcess(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    ProgramProcess program(kestrane_program(), {"--version"}, environment());
    program.wait_exit(30s);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_VersionProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(20));

// The bench's "read-api.json": the read API off, or on at a free port below the ephemeral range.
void write_read_api_settings(bool on) {
  const auto file = bench_root() / "data" / "com.qvx.halvane" / "read-api.json";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!on) {
    out << kestrane::testing::kReadApiOffSettings;
    return;
  }
  out << "{\"enabled\": true, \"bindIp\": \"127.0.0.1\", \"port\": " << kestrane::testing::free_listen_port()
      << ", \"unit\": \"Nm\"}";
}

// Argument 0: the read API off (the tests' setting); 1: on, its server started before the launch URL.
void BM_HeadlessReady(benchmark::State& state) {
  ensure_database();
  const bool read_api_on = state.range(0) == 1;
  for (auto _ : state) {
    write_read_api_settings(read_api_on);
    const auto start = Clock::now();
    ProgramProcess program(kestrane_program(), {"--headless"}, environment());
    if (!program.read_stdout_line(60s)) state.SkipWithError("no launch URL");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    program.send_signal(SIGTERM);
    program.wait_exit(30s);
  }
}
BENCHMARK(BM_HeadlessReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(20))->Arg(0)->Arg(1);

void BM_HeadlessIdle(benchmark::State& state) {
  ensure_database();
  write_read_api_settings(false);
  for (auto _ : state) {
    ProgramProcess program(kestrane_program(), {"--headless"}, environment());
    if (!program.read_stdout_line(60s)) state.SkipWithError("no launch URL");
    measure_idle(state, program.pid());
    program.send_signal(SIGTERM);
    program.wait_exit(30s);
  }
}
BENCHMARK(BM_HeadlessIdle)->Iterations(1)->Unit(benchmark::kSecond);

// A private Xvfb server for the window measurements, started once; its messages go to log_path(). With -displayfd
// the server takes a free display number by itself (the first whose socket and lock it can create, which no other
// server can take at the same time) and writes it to the pipe once it accepts connections.
struct XServer {
  pid_t pid = -1;
  std::string display;
  static std::string log_path() { return (bench_root() / "xvfb.log").string(); }
  // The last line the server wrote, for the message of a failure.
  static std::string last_message() {
    std::ifstream log(log_path());
    std::string line;
    std::string last;
    while (std::getline(log, line)) {
      if (!line.empty()) last = line;
    }
    return last;
  }
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    // Made before the fork: the child only calls async-signal-safe functions.
    const std::string log_file = log_path();
    const std::string fd = std::to_string(fds[1]);
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // the server goes with the bench, however the bench ends
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null, 1);
      dup2(log >= 0 ? log : null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    // The number ends with a line feed; the pipe closes without one when the server fails.
    std::string number;
    const auto start = Clock::now();
    while (number.empty() || number.back() != '\n') {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline - (Clock::now() - start));
      pollfd ready{fds[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[32];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (!number.empty() && number.back() == '\n') {
      number.pop_back();
      display = ":" + number;
    }
  }
  ~XServer() { stop(); }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

bool x_server_started = false;

XServer& x_server() {
  static XServer server;
  x_server_started = true;
  return server;
}

// Whether the window "QVX RF" is mapped: no window manager runs, so the program's toplevels are the root's children.
bool main_window_mapped(Display* display) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned int count = 0;
  bool found = false;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return false;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      found = std::string(name) == "QVX RF";
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Waits until the window "QVX RF" is mapped, woken by the server's notices (the root's SubstructureNotifyMask must be
// selected); false when kDeadline has passed since `start`. The tree is read again after each batch of notices, and
// every 100 ms besides should a window get its name only after it was mapped.
bool wait_for_main_window(Display* display, Clock::time_point start) {
  return poll_until(
      [&] {
        while (XPending(display) > 0) {
          XEvent event;
          XNextEvent(display, &event);
        }
        return main_window_mapped(display);
      },
      [&] {
        // The tree walk may have read notices into Xlib's queue: those are taken at once, without waiting.
        if (XEventsQueued(display, QueuedAlready) > 0) return;
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        poll(&readable, 1, 100);
      },
      start);
}

void BM_WindowReady(benchmark::State& state) {
  ensure_database();
  if (x_server().display.empty()) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  // Windows come and go while the tree is walked (the program's own short-lived ones): ignore their errors.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // A loaded machine may refuse the first connections to the new server for a moment.
  Display* display = nullptr;
  poll_until([&] { return (display = XOpenDisplay(x_server().display.c_str())) != nullptr; },
             [] { std::this_thread::sleep_for(50ms); });
  if (display == nullptr) {
    const std::string message = "the Xvfb server " + x_server().display +
                                " refused the connection (its last message: " + XServer::last_message() + ")";
    state.SkipWithError(message.c_str());
    return;
  }
  auto env = environment();
  env["DISPLAY"] = x_server().display;
  // The server tells of every window mapped on the root: the wait below wakes on those notices.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  for (auto _ : state) {
    const auto start = Clock::now();
    ProgramProcess program(kestrane_program(), {}, env);
    if (!wait_for_main_window(display, start)) {
      state.SkipWithError("the window \"QVX RF\" was not mapped within the deadline");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (state.range(0) == 1) measure_idle(state, program.pid());
    program.send_signal(SIGTERM);
    program.wait_exit(30s);
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_WindowReady)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(10));
BENCHMARK(BM_WindowReady)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The program's helper processes (WebKit's) outlive it for a moment and may still write below the bench's folder.
  // As their subreaper the bench gets them as children when the program ends, and it removes the folder only once
  // the last of them has ended.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (x_server_started) x_server().stop();
  const bool helpers_ended = poll_until([] { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; },
                                        [] { std::this_thread::sleep_for(10ms); });
  if (!helpers_ended) std::fprintf(stderr, "helper processes of the program have not ended\n");
  std::error_code error;
  std::filesystem::remove_all(bench_root(), error);
  if (error) std::fprintf(stderr, "cannot remove %s: %s\n", bench_root().c_str(), error.message().c_str());
  return 0;
}
