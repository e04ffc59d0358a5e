// Argon2id hashes written by this product must verify with an independent implementation (the Python argon2-cffi
// bindings), and hashes that implementation writes must verify here.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "auth/password_hash.h"
#include "support/child_lines.h"

namespace kestrane::auth {
namespace {

using kestrane::testing::ChildRun;
using kestrane::testing::run_child;
using kestrane::testing::split_lines;

// Each argument is one request, its fields separated by blanks; one answer line per request, in order.
constexpr const char* kPeerScript = R"(
import sys
import argon2.low_level as l
types = {"d": l.Type.D, "i": l.Type.I, "id": l.Type.ID}
for request in sys.argv[1:]:
    f = request.split(" ")
    if f[0] == "probe":
        print("ok")
    elif f[0] == "verify":
        try:
            ok = l.verify_secret(f[1].encode(), bytes.fromhex(f[2]), l.Type.ID)
        except Exception:
            ok = False
        print("1" if ok else "0")
    elif f[0] == "hash":
        print(l.hash_secret(bytes.fromhex(f[1]), bytes.fromhex(f[2]), time_cost=int(f[4]), memory_cost=int(f[5]),
                            parallelism=int(f[6]), hash_len=int(f[7]), type=types[f[3]], version=int(f[8])).decode())
)";

// Runs the peer script under `python` with `args`, without a shell, and collects its standard output.
ChildRun run_peer(const std::string& python, const std::vector<std::string>& args) {
  std::vector<std::string> argv{python, "-c", kPeerScript};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_child(argv);
}

// The Debian interpreter carries the Debian bindings; a PATH interpreter may be another installation.
std::optional<std::string> find_python_with_argon2() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    ChildRun probe = run_peer(candidate, {"probe"});
    if (probe.status == 0 && probe.out == "ok\n") return std::string(candidate);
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
  std::vector<std::string> requests;
  for (const std::string& password : kPasswords) {
    auto hash = hash_password(password);
    ASSERT_TRUE(hash.has_value());
    requests.push_back("verify " + *hash + " " + hex(password));
    if (requests.size() == 1) requests.push_back("verify " + *hash + " " + hex(password + "!"));
  }
  ChildRun peer = run_peer(*python_, requests);
  ASSERT_EQ(peer.status, 0);
  std::vector<std::string> answers = split_lines(peer.out);
  ASSERT_EQ(answers.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i]);
    EXPECT_EQ(answers[i], i == 1 ? "0" : "1");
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
  std::vector<std::string> requests;
  std::vector<std::pair<const Case*, std::string>> expected;
  for (const Case& c : cases) {
    // The product's own parameters cost real time; two passwords suffice there, the cheap settings get all four.
    const std::size_t count = c.memory >= 19456 ? 2 : 4;
    for (const std::string& password : std::span(kPasswords).first(count)) {
      requests.push_back(fmt::format("hash {} {} {} {} {} {} {} {}", hex(password), hex(c.salt), c.type, c.passes,
                                     c.memory, c.lanes, c.length, c.version));
      expected.emplace_back(&c, password);
    }
  }
  ChildRun peer = run_peer(*python_, requests);
  ASSERT_EQ(peer.status, 0);
  std::vector<std::string> hashes = split_lines(peer.out);
  ASSERT_EQ(hashes.size(), requests.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    SCOPED_TRACE(hashes[i]);
    const auto& [c, password] = expected[i];
    EXPECT_TRUE(verify_password(hashes[i], password));
    EXPECT_FALSE(verify_password(hashes[i], password + " "));
    EXPECT_EQ(is_current_password_hash(hashes[i]), std::string_view(c->type) == "id");
  }
}

}  // namespace
}  // namespace kestrane::auth
