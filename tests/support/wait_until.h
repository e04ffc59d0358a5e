#pragma once

// Waiting in tests for something another thread or process does, never for a fixed time.
//
// `wait_until` polls a predicate until it holds. It polls because most of what the tests wait for (a registry entry
// that goes, a frame the simulated receiver read, a row a background worker wrote, a thread that went to sleep) has
// no notification a test could block on; a short pause between tries keeps the polling cheap. The deadline only
// bounds a test that has already failed, so that it reports instead of hanging until CTest's timeout: it is
// generous on purpose, and a passing test never waits it out, however slow or loaded the machine is.
//
// `thread_id`, `thread_asleep` and `voluntary_switches` let a test wait for a thread of its own process to reach a
// wait (a condition variable, a timed retry) before it acts, instead of guessing how long that takes.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

namespace kestrane::testing {

// How long a test waits for an event before it counts as lost.
inline constexpr std::chrono::seconds kEventDeadline{60};

// Polls `done` until it returns true (true) or `deadline` has passed (false; the predicate's last answer).
template <class Predicate>
bool wait_until(Predicate&& done, std::chrono::steady_clock::duration deadline = kEventDeadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The kernel's id of the calling thread.
inline pid_t thread_id() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Whether thread `tid` of this process is asleep in the kernel (blocked on a futex, in a timed wait, on I/O):
// the state letter of /proc/self/task/<tid>/stat is S or D.
inline bool thread_asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // "<tid> (<name>) <state> ...": the name may hold blanks and parentheses, the state follows the last ')'.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return false;
  const char state = text[name_end + 2];
  return state == 'S' || state == 'D';
}

// How often thread `tid` of this process gave up the processor of its own accord (it blocked or slept), from
// /proc/self/task/<tid>/status; 0 when the thread is gone.
inline std::uint64_t voluntary_switches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    constexpr std::string_view kKey = "voluntary_ctxt_switches:";
    if (line.starts_with(kKey)) return std::stoull(line.substr(kKey.size()));
  }
  return 0;
}

}  // namespace kestrane::testing
