// The rf-sim program as a demo or a test script runs it: options on the command line, the slave path on the first
// line of standard output, JSON commands on standard input answered line by line, host frames in the log file,
// and a clean end on SIGTERM that removes its link.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_port.h"
#include "support/wait_until.h"

// The tests here start the built simulator binary as a child process and judge it from outside: by
// its pipes, its exit status and the files it leaves. RfSimProcess owns the child and the parent's
// ends of both pipes, so a test that breaks off early still leaves no child behind. Receiver
// traffic takes a separate path, through a HostPort opened on the link. Order matters: the slave
// path is read before any command's answer, and the frame log only after the child has been
// reaped.
extern char** environ;

namespace kestrane::rfsim {
namespace {

using kestrane::testing::kEventDeadline;
using std::chrono::milliseconds;
using testing::Bytes;
using testing::HostPort;

// A new private folder below the system's temporary folder, for one test.
std::filesystem::path private_folder() {
  // mkdtemp writes the generated name over the six X in place, so the pattern has to be a mutable
  // string; that same string is then the folder's path.
  std::string pattern = (std::filesystem::temp_directory_path() / "rf-sim-program-XXXXXX").string();
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  return pattern;
}

// The child with pipes on its standard input and output; killed and reaped by the destructor if still running.
class RfSimProcess {
 public:
  // Standard error goes to `stderr_path` when given.
  explicit RfSimProcess(const std::vector<std::string>& args, const std::string& stderr_path = "") {
    // The child reads in[0] and writes out[1]; the test keeps the other two ends. If a pipe can't
    // be made, pid_ stays -1 and running() answers false.
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on descriptors 0 and 1 lack the close-on-exec flag, so they survive into the
    // program while the four original pipe ends do not.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!stderr_path.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    const std::string program = KESTRANE_BINARY_DIR "/tools/rf-sim/rf-sim";
    // The array only borrows the characters of `program` and `args`, which both outlive the spawn
    // call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // With the child's ends closed in this process, the child's exit reaches read_line as end of
    // file instead of costing the whole timeout.
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~RfSimProcess() {
    // A child that stop_with has reaped must not be signalled again, because its process ID may
    // already belong to another process.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }

  bool running() const { return pid_ > 0; }

  void send_line(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Answers one line without its newline and keeps what follows for the next call: "ok\nerr"
  // yields "ok" and leaves "err" in pending_. A timeout, end of file and a read error all answer
  // none.
  std::optional<std::string> read_line(milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pending_.find('\n') == std::string::npos) {
      // The time left is worked out anew each round, so output that trickles in can't push the
      // deadline back.
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[512];
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = pending_.find('\n');
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
  }

  // Sends `signal` and waits for the exit status (128 + signal when killed); none when the child outlives the
  // event deadline.
  std::optional<int> stop_with(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    // WNOHANG lets the wait be given up. In that case exited_ stays false and the destructor still
    // kills the child.
    if (!kestrane::testing::wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return std::nullopt;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string pending_;
};

TEST(RfSimProgram, AnswersByItsOptionsTakesCommandsLogsFramesAndEndsCleanly) {
  const auto dir = private_folder();
  const auto link = dir / "ttyRF0";
  const auto log = dir / "frames.log";
  RfSimProcess sim({"--link", link.string(), "--ack-error", "LINK=3", "--log", log.string()});
  ASSERT_TRUE(sim.running());
  const auto slave = sim.read_line(kEventDeadline);
  ASSERT_TRUE(slave);
  EXPECT_EQ(std::filesystem::read_symlink(link), *slave);

  HostPort host(link.string());
  ASSERT_TRUE(host.is_open());
  ASSERT_EQ(host.write({0x07, 0x04, 0x01, 0x02, 0x03, 0x04, 0xF8, 0x0D}), 0);
  // The option's 3 is the Ack's second payload byte: 02+02+07+03+FD = 0x10B, so the checksum is
  // 0B.
  EXPECT_EQ(host.read_at_least(6, kEventDeadline), (Bytes{0x02, 0x02, 0x07, 0x03, 0xFD, 0x0B}));

  sim.send_line(R"({"cmd":"signal","percent":85,"end_code":246})");
  EXPECT_EQ(sim.read_line(kEventDeadline), "ok");
  // 85 is 0x55 and 246 is 0xF6, sent in place of the regular F3: 0C+01+55+F6 = 0x158, so the
  // checksum is 58.
  EXPECT_EQ(host.read_at_least(5, kEventDeadline), (Bytes{0x0C, 0x01, 0x55, 0xF6, 0x58}));
  sim.send_line(R"({"cmd":"signal"})");
  EXPECT_EQ(sim.read_line(kEventDeadline), "error: signal: \"percent\" is missing");
  sim.send_line(R"({"cmd":5})");
  EXPECT_EQ(sim.read_line(kEventDeadline), "error: a command needs \"cmd\" with the command's name");
  sim.send_line("not json");
  EXPECT_EQ(sim.read_line(kEventDeadline), "error: not JSON: not json");

  // The leading FF starts no frame; the other four bytes are a STOP, which must still be
  // recognised and answered.
  ASSERT_EQ(host.write({0xFF, 0x05, 0x00, 0xFA, 0xFF}), 0);
  EXPECT_EQ(host.read_at_least(6, kEventDeadline), (Bytes{0x02, 0x02, 0x05, 0x00, 0xFD, 0x06}));

  EXPECT_EQ(sim.stop_with(SIGTERM), 0);
  // symlink_status looks at the link itself. A plain exists() follows it and would also be false
  // for a link left dangling.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));

  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // LINK, the stray FF and STOP make three lines; the JSON commands add none.
  ASSERT_EQ(lines.size(), 3U);
  const std::regex stamp(R"(^[0-9]+\.[0-9]{6} )");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  EXPECT_TRUE(lines[0].ends_with(" 07 04 01 02 03 04 F8 0D LINK")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" FF garbage")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" 05 00 FA FF STOP")) << lines[2];
  std::filesystem::remove_all(dir);
}

TEST(RfSimProgram, RefusesABadOptionWithItsReason) {
  const auto dir = private_folder();
  const auto errors = dir / "errors.txt";
  RfSimProcess sim({"--sensor", "0A1B2C3D:22:1000"}, errors.string());
  ASSERT_TRUE(sim.running());
  EXPECT_EQ(sim.read_line(kEventDeadline), std::nullopt);  // no slave path: it did not start
  // Signal 0 is not delivered, so this only waits for the child to end by itself; 2 is its own
  // exit status, as a killed child would give more than 128.
  EXPECT_EQ(sim.stop_with(0), 2);
  std::ifstream in(errors);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "rf-sim: sensor must be RQLID:TYPE:ABILITY:CHANNEL (ID as 8 hexadecimal digits): \"0A1B2C3D:22:1000\"\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrane::rfsim
