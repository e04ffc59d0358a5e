#pragma once

// Runs a peer program without a shell, hands it a text on its standard input and reads its standard output back
// as lines: for the tests that check our code against an independent implementation (Python, Node).

#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::testing {

// `argv[0]` is the program's path. Its output split at newlines, or nothing when it could not run or did not exit
// with 0. The input must be far below a pipe's buffer: it is written whole before the output is read.
inline std::optional<std::vector<std::string>> child_output_lines(const std::vector<std::string>& argv,
                                                                  std::string_view input = {}) {
  int to_child[2];
  int from_child[2];
  if (argv.empty() || pipe(to_child) != 0) return std::nullopt;
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return std::nullopt;
  }
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
    execv(arguments[0], arguments.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  std::size_t written = 0;
  while (pid > 0 && written < input.size()) {
    const ssize_t n = write(to_child[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close(to_child[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(from_child[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(from_child[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace kestrane::testing
