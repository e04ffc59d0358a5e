#pragma once

// A serial line for the Modbus RTU slave's tests: socat joins two pseudo-terminals and names them by links in the
// test's folder, `a` (the slave's end) and `b` (the master's). The pair can be taken down (both links go, and the
// slave's end reads end of stream) and brought up again under the same names.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/wait_until.h"

extern char** environ;

namespace kestrane::testing {

class RtuPair {
 public:
  explicit RtuPair(std::filesystem::path directory, std::string a_name = "rtu-a", std::string b_name = "rtu-b")
      : directory_(std::move(directory)), a_(directory_ / a_name), b_(directory_ / b_name) {}
  RtuPair(const RtuPair&) = delete;
  RtuPair& operator=(const RtuPair&) = delete;
  ~RtuPair() { down(); }

  const std::filesystem::path& a() const { return a_; }
  const std::filesystem::path& b() const { return b_; }

  // Starts socat and waits until it transfers between the two links; a text when it does not by the deadline.
  std::expected<void, std::string> up() {
    const std::filesystem::path log = directory_ / "socat.log";
    const std::string a_spec = "pty,raw,echo=0,link=" + a_.string();
    const std::string b_spec = "pty,raw,echo=0,link=" + b_.string();
    std::vector<std::string> argv{"socat", "-d", "-d", a_spec, b_spec};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const int error = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      pid_ = -1;
      return std::unexpected(std::string("cannot start socat"));
    }
    const bool transferring = wait_until([&] {
      std::ifstream in(log);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return text.find("starting data transfer loop") != std::string::npos && std::filesystem::exists(a_) &&
             std::filesystem::exists(b_);
    });
    if (!transferring) return std::unexpected("socat did not link " + a_.string() + " and " + b_.string());
    return {};
  }

  // Ends socat: both pseudo-terminals close and socat removes the links.
  void down() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::error_code ignored;
    std::filesystem::remove(a_, ignored);
    std::filesystem::remove(b_, ignored);
  }

 private:
  std::filesystem::path directory_;
  std::filesystem::path a_;
  std::filesystem::path b_;
  pid_t pid_ = -1;
};

// Runs `argv` to its end with its standard output read: the exit status (-1 when it could not run) and the output.
inline std::pair<int, std::string> run_program(std::vector<std::string> argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, {}};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  if (error == 0) {
    char chunk[4096];
    for (ssize_t n = 0; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
      output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (error != 0) return {-1, {}};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Standard error of this process in a file while alive, so that a test can wait for the lines a thread writes.
class StderrCapture {
 public:
  explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

  std::string text() const {
    std::ifstream in(file_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

}  // namespace kestrane::testing
