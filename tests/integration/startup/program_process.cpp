/*
 * Builds an isolated home for the program under test, starts it with posix_spawn and collects both
 * output streams through pipes. Text read from a pipe is appended to stdout_ or stderr_ and stays
 * there, so later calls see earlier output again. status_ is set by wait_exit alone. Once it is
 * set, the destructor and send_signal leave the pid alone, and all_stdout and all_stderr read to
 * the end of the pipe instead of taking only what is waiting.
 */
#include "program_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/wait_until.h"

namespace kestrane::testing {

std::filesystem::path kestrane_program() {
  return std::filesystem::path(KESTRANE_BINARY_DIR) / "src/app/kestrane";
}

void write_read_api_off(const std::filesystem::path& data_folder) {
  std::filesystem::create_directories(data_folder);
  const std::filesystem::path file = data_folder / "read-api.json";
  if (std::filesystem::exists(file)) return;
  std::ofstream out(file, std::ios::binary);
  out << kReadApiOffSettings;
  // The stream buffers the text, so a failed write may show only at the flush.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

std::map<std::string, std::string> isolated_program_environment(const std::filesystem::path& root,
                                                                const std::string& admin_password) {
  // The wipe comes first, since it would otherwise take the new home folder and settings file with
  // it.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "home");
  write_read_api_off(root / "data" / "com.qvx.halvane");
  return {{"HOME", (root / "home").string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"PATH", "/usr/bin:/bin"},
          {"KESTRANE_INITIAL_ADMIN_PASSWORD", admin_password}};
}

ProgramProcess::ProgramProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env) {
  int out[2];
  int err[2];
  // Close-on-exec keeps these four descriptors out of the child; the copies that dup2 makes on 1
  // and 2 do not carry the flag and survive.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into argv_text, which must not change from here until the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, its reads would never meet the end of the stream.
  close(out[1]);
  close(err[1]);
  stdout_fd_ = out[0];
  stderr_fd_ = err[0];
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
}

ProgramProcess::~ProgramProcess() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
  if (stderr_fd_ >= 0) close(stderr_fd_);
}

// With `until_eof` poll waits up to a second for each chunk, so a silent pipe that is still held
// open elsewhere cannot block for good. Without it, the zero wait ends the loop once nothing is
// pending.
void ProgramProcess::drain(int fd, std::string& into, bool until_eof) {
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, until_eof ? 1000 : 0) <= 0) return;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    into.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> ProgramProcess::read_stdout_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The line stays in stdout_, so a second call gives the same first line again.
    if (auto end = stdout_.find('\n'); end != std::string::npos) return stdout_.substr(0, end);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{stdout_fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the deadline decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    stdout_.append(buffer, static_cast<std::size_t>(n));
  }
}

void ProgramProcess::send_signal(int signal) {
  if (!status_) kill(pid_, signal);
}

std::optional<int> ProgramProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  int raw = 0;
  if (!wait_until([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; }, timeout)) return std::nullopt;
  // A child can be reaped only once, so the result is kept for later calls. An exit with 0 gives
  // 0; an end by SIGTERM (15) gives 128 + 15 = 143.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

void ProgramProcess::drain_stderr(std::chrono::milliseconds timeout) {
  pollfd p{stderr_fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return;
  if ((p.revents & POLLIN) == 0) {
    // Hung up with nothing left to read: wait out the pause instead of turning the caller's loop into a spin.
    poll(nullptr, 0, static_cast<int>(timeout.count()));
    return;
  }
  drain(stderr_fd_, stderr_, false);
}

std::string ProgramProcess::all_stdout() {
  drain(stdout_fd_, stdout_, status_.has_value());
  return stdout_;
}

std::string ProgramProcess::all_stderr() {
  drain(stderr_fd_, stderr_, status_.has_value());
  return stderr_;
}

}  // namespace kestrane::testing
