#pragma once

// Runs a peer program without a shell, hands it a text on its standard input and reads its standard output back
// (as lines, for the tests that check our code against an independent implementation: Python, Node, secret-tool).

#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::testing {

// How a child run ended: its exit status (-1 when it could not run or did not exit) and its standard output.
struct ChildRun {
  int status = -1;
  std::string out;
};

// Runs `argv` (argv[0] a path, or a name looked up in PATH) without a shell, with `input` on its standard input,
// and reads its standard output to the end. The input must be far below a pipe's buffer: it is written whole before
// the output is read.
inline ChildRun run_child(const std::vector<std::string>& argv, std::string_view input = {}) {
  int to_child[2];
  int from_child[2];
  if (argv.empty() || pipe(to_child) != 0) return {};
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return {};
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
    execvp(arguments[0], arguments.data());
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
  ChildRun run;
  char buffer[4096];
  ssize_t n;
  while ((n = read(from_child[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<std::size_t>(n));
  close(from_child[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// `text` split at newlines (a last line without one counts; a final newline adds no empty line).
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// `argv[0]` is the program's path. Its output split at newlines, or nothing when it could not run or did not exit
// with 0.
inline std::optional<std::vector<std::string>> child_output_lines(const std::vector<std::string>& argv,
                                                                  std::string_view input = {}) {
  ChildRun run = run_child(argv, input);
  if (run.status != 0) return std::nullopt;
  return split_lines(run.out);
}

}  // namespace kestrane::testing
