// Argon2id hashes written by this product must verify with an independent implementation (the Python argon2-cffi
// bindings), and hashes that implementation writes must verify here.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "auth/password_hash.h"

namespace kestrane::auth {
namespace {

constexpr const char* kPeerScript = R"(
import sys
import argon2.low_level as l
mode = sys.argv[1]
if mode == "probe":
    print("ok")
elif mode == "verify":
    try:
        ok = l.verify_secret(sys.argv[2].encode(), bytes.fromhex(sys.argv[3]), l.Type.ID)
    except Exception:
        ok = False
    print("1" if ok else "0")
elif mode == "hash":
    types = {"d": l.Type.D, "i": l.Type.I, "id": l.Type.ID}
    print(l.hash_secret(bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3]), time_cost=int(sys.argv[5]),
                        memory_cost=int(sys.argv[6]), parallelism=int(sys.argv[7]), hash_len=int(sys.argv[8]),
                        type=types[sys.argv[4]], version=int(sys.argv[9])).decode())
)";

struct PeerResult {
  int status = -1;
  std::string out;
};

// Runs the peer script under `python` with `args`, without a shell, and collects its standard output.
PeerResult run_peer(const std::string& python, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(python.c_str()));
    argv.push_back(const_cast<char*>("-c"));
    argv.push_back(const_cast<char*>(kPeerScript));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  PeerResult result;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == '\r')) result.out.pop_back();
  return result;
}

// The Debian interpreter carries the Debian bindings; a PATH interpreter may be another installation.
std::optional<std::string> find_python_with_argon2() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    PeerResult probe = run_peer(candidate, {"probe"});
    if (probe.status == 0 && probe.out == "ok") return std::string(candidate);
  }
  return std::nullopt;
}

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

class PasswordHashInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = find_python_with_argon2();
    if (!python_) GTEST_SKIP() << "python3 with the argon2 module (Debian package python3-argon2) is not available";
  }
  std::optional<std::string> python_;
};

const std::string kPasswords[] = {"correct horse", "", "p\xe4ss\xff", "密碼 with blanks inside", std::string(300, 'x')};

TEST_F(PasswordHashInterop, OurHashesVerifyWithThePeer) {
  for (const std::string& password : kPasswords) {
    SCOPED_TRACE(hex(password));
    auto hash = hash_password(password);
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(run_peer(*python_, {"verify", *hash, hex(password)}).out, "1");
    EXPECT_EQ(run_peer(*python_, {"verify", *hash, hex(password + "!")}).out, "0");
  }
}

TEST_F(PasswordHashInterop, PeerHashesVerifyHere) {
  struct Case {
    const char* type;
    const char* salt;
    int passes, memory, lanes, length, version;
  };
  const Case cases[] = {
      {"id", "0123456789abcdef", 2, 19456, 1, 32, 19},  // the product's own parameters
      {"id", "01234567", 1, 64, 2, 10, 19},             // shortest salt and output
      {"id", "0123456789abcdef0123456789abcdef", 3, 256, 4, 64, 19},
      {"id", "0123456789abcdef", 2, 128, 1, 32, 16},
      {"i", "0123456789abcdef", 2, 128, 1, 32, 19},
      {"d", "0123456789abcdef", 2, 128, 1, 24, 19},
  };
  for (const Case& c : cases) {
    for (const std::string& password : {kPasswords[0], kPasswords[1], kPasswords[2]}) {
      PeerResult made = run_peer(
          *python_, {"hash", hex(password), hex(c.salt), c.type, std::to_string(c.passes), std::to_string(c.memory),
                     std::to_string(c.lanes), std::to_string(c.length), std::to_string(c.version)});
      ASSERT_EQ(made.status, 0);
      SCOPED_TRACE(made.out);
      EXPECT_TRUE(verify_password(made.out, password));
      EXPECT_FALSE(verify_password(made.out, password + " "));
      EXPECT_EQ(is_current_password_hash(made.out), std::string_view(c.type) == "id");
    }
  }
}

}  // namespace
}  // namespace kestrane::auth
