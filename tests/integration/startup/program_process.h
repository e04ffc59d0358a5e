#pragma once

// Runs the real `kestrane` program as a child process with a chosen environment and captures what it writes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrane::testing {

class ProgramProcess {
 public:
  // Starts `program` with `args` and exactly the environment `env` (nothing inherited).
  ProgramProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env);
  ~ProgramProcess();  // kills and reaps the child if it still runs

  // Reads standard output until one whole line (without its end) is there, or the time is up.
  std::optional<std::string> read_stdout_line(std::chrono::milliseconds timeout);
  void send_signal(int signal);
  // Waits for the exit and gives the exit status (or 128 + signal); none when the time is up.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Everything written so far (read to the end once the child has exited).
  std::string all_stdout();
  std::string all_stderr();
  // Reads what the child writes on standard error within `timeout` (a pipe nobody reads would stall the child).
  void drain_stderr(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

 private:
  void drain(int fd, std::string& into, bool until_eof);
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string stdout_;
  std::string stderr_;
  std::optional<int> status_;
};

// The path of the built program.
std::filesystem::path kestrane_program();

// The text of a "read-api.json" that keeps the read API's server off.
inline constexpr const char* kReadApiOffSettings =
    "{\n  \"enabled\": false,\n  \"bindIp\": \"127.0.0.1\",\n  \"port\": 8080,\n  \"unit\": \"Nm\"\n}";

// Writes "read-api.json" with the read API off into `data_folder` (the folder of the database, made when missing),
// unless a settings file is there already. Every test that starts the program writes it before the
// start (or settings of its own with a free port): the read API listens on 127.0.0.1:8080 by default, and tests
// run side by side would take that port from each other.
void write_read_api_off(const std::filesystem::path& data_folder);

// A fresh, empty `root` (anything there before is removed) with a home folder, and the environment of a program
// that keeps all its data below it and seeds the administrator "admin" with `admin_password`; the read API is off
// (write_read_api_off).
std::map<std::string, std::string> isolated_program_environment(const std::filesystem::path& root,
                                                                const std::string& admin_password);

}  // namespace kestrane::testing
