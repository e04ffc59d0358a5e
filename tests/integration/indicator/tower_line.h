#pragma once

// A light tower on a serial line, for tests: socat joins two pseudo-terminals, and the Modbus RTU slave of
// tower_peer.cpp (libmodbus) listens on the far one. The program under test opens the near one (`host_path`) and
// the peer's report lines say what reached the tower.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/wait_until.h"

extern char** environ;

namespace kestrane::testing {

class TowerLine {
 public:
  TowerLine(const TowerLine&) = delete;
  TowerLine& operator=(const TowerLine&) = delete;

  // Starts socat and the peer; fails with a text when either does not come up by the event deadline.
  static std::expected<std::unique_ptr<TowerLine>, std::string> start(const std::filesystem::path& directory) {
    std::unique_ptr<TowerLine> line(new TowerLine());
    line->socat_log_ = directory / "socat.log";
    const std::vector<std::string> socat{"socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"};
    auto socat_pid = spawn(socat, /*stdout_fd=*/-1, line->socat_log_.string());
    if (!socat_pid) return std::unexpected(socat_pid.error());
    line->socat_pid_ = *socat_pid;

    // socat names both pseudo-terminals and then says that it is transferring.
    std::vector<std::string> paths;
    wait_until([&] {
      std::ifstream log(line->socat_log_);
      std::stringstream text;
      text << log.rdbuf();
      const std::string logged = text.str();
      if (logged.find("starting data transfer loop") == std::string::npos) return false;
      static const std::regex kPty("PTY is (/dev/pts/[0-9]+)");
      for (auto it = std::sregex_iterator(logged.begin(), logged.end(), kPty); it != std::sregex_iterator(); ++it) {
        paths.push_back((*it)[1]);
      }
      return true;
    });
    if (paths.size() != 2)
      return std::unexpected("socat did not name two pseudo-terminals in " + line->socat_log_.string());
    line->host_path_ = paths[0];

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
    line->report_fd_ = report[0];
    auto peer_pid = spawn({KESTRANE_TOWER_PEER, paths[1]}, report[1], {});
    ::close(report[1]);
    if (!peer_pid) return std::unexpected(peer_pid.error());
    line->peer_pid_ = *peer_pid;
    auto ready = line->next_report(kEventDeadline);
    if (ready != "ready") return std::unexpected("the tower peer did not start: " + ready.value_or("<silent>"));
    return line;
  }

  ~TowerLine() {
    for (pid_t pid : {peer_pid_, socat_pid_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (report_fd_ >= 0) ::close(report_fd_);
  }

  // The pseudo-terminal the program under test opens.
  const std::string& host_path() const { return host_path_; }

  // The peer's next report line, or none when it says nothing within `timeout`.
  std::optional<std::string> next_report(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd entry{.fd = report_fd_, .events = POLLIN, .revents = 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      const ssize_t count = ::read(report_fd_, chunk, sizeof chunk);
      if (count <= 0) return std::nullopt;  // the peer is gone
      buffer_.append(chunk, static_cast<std::size_t>(count));
    }
  }

 private:
  TowerLine() = default;

  // Starts `argv` with its standard output on `stdout_fd` (when not -1) and its standard error in the file
  // `stderr_file` (when not empty).
  static std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, int stdout_fd,
                                                 const std::string& stderr_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    if (!stderr_file.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return std::unexpected("cannot start " + argv[0]);
    return pid;
  }

  std::filesystem::path socat_log_;
  std::string host_path_;
  pid_t socat_pid_ = -1;
  pid_t peer_pid_ = -1;
  int report_fd_ = -1;
  std::string buffer_;
};

}  // namespace kestrane::testing
