// Start-up and idle cost of the real program, measured from outside as a user meets it:
//   - headless ready: process start until the launch URL line, on an existing database;
//   - window ready: process start until the window "QVX RF" is mapped on a private Xvfb server;
//   - idle: CPU share and resident memory of the back-end process over a quiet interval after it is ready.
// Reference in the same run: `kestrane --version` (exec, dynamic loading and static set-up of the same binary).
// In smoke mode (smoke_mode.h) each runs once and the idle interval is cut to under a second.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "program_environment.h"
#include "program_process.h"
#include "smoke_mode.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kestrane::bench::iterations;
using kestrane::bench::measured_or_smoke;
using kestrane::testing::kestrane_program;
using kestrane::testing::ProgramProcess;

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

// Lets the program settle (the page finishes loading), then samples its CPU time over a quiet interval.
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

void BM_HeadlessReady(benchmark::State& state) {
  ensure_database();
  for (auto _ : state) {
    const auto start = Clock::now();
    ProgramProcess program(kestrane_program(), {"--headless"}, environment());
    if (!program.read_stdout_line(60s)) state.SkipWithError("no launch URL");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    program.send_signal(SIGTERM);
    program.wait_exit(30s);
  }
}
BENCHMARK(BM_HeadlessReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(20));

void BM_HeadlessIdle(benchmark::State& state) {
  ensure_database();
  for (auto _ : state) {
    ProgramProcess program(kestrane_program(), {"--headless"}, environment());
    if (!program.read_stdout_line(60s)) state.SkipWithError("no launch URL");
    measure_idle(state, program.pid());
    program.send_signal(SIGTERM);
    program.wait_exit(30s);
  }
}
BENCHMARK(BM_HeadlessIdle)->Iterations(1)->Unit(benchmark::kSecond);

// A private Xvfb server for the window measurements, started once; its messages go to log_path().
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
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null, 1);
      dup2(log >= 0 ? log : null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (n > 0) display = ":" + std::string(buffer, std::strlen(buffer) - (buffer[n - 1] == '\n' ? 1 : 0));
  }
  ~XServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

XServer& x_server() {
  static XServer server;
  return server;
}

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
  for (const auto tried = Clock::now(); display == nullptr && Clock::now() - tried < 30s;) {
    display = XOpenDisplay(x_server().display.c_str());
    if (display == nullptr) std::this_thread::sleep_for(50ms);
  }
  if (display == nullptr) {
    const std::string message = "the Xvfb server " + x_server().display +
                                " refused the connection (its last message: " + XServer::last_message() + ")";
    state.SkipWithError(message.c_str());
    return;
  }
  auto env = environment();
  env["DISPLAY"] = x_server().display;
  for (auto _ : state) {
    const auto start = Clock::now();
    ProgramProcess program(kestrane_program(), {}, env);
    while (!main_window_mapped(display) && Clock::now() - start < 60s) std::this_thread::sleep_for(2ms);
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_root());
  return 0;
}
