/*
 * Pins the SipHash code to known hashes, first with explicit keys and round counts, then through
 * the zero-key form. The last test goes on to login_attempt_lock_index, which turns a login key
 * into a lock number. The two helpers build the byte messages that the tables use.
 */
#include "auth/siphash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/login_throttle.h"

namespace kestrane::auth {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(SipHash, MatchesThePublishedSipHash24Vectors) {
  // The keys are the bytes 00 to 0f read as two little-endian words, and the last two arguments
  // are the compression and finalization rounds.
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(siphash(counting_bytes(0), k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash(counting_bytes(15), k0, k1, 2, 4), 0xa129ca6149be45e5ULL);
}

// Expected values from the independent implementation in tests/fixtures/auth/siphash_reference.py (its output is
// kept beside it in siphash_reference.txt).
TEST(SipHash, MatchesTheIndependentSipHash13Reference) {
  struct Case {
    std::vector<std::uint8_t> message;
    std::uint64_t hash;
  };
  // The lengths sit around the eight-byte word: 7 leaves a partial block, 8 fills one exactly, and
  // 9 starts another.
  const Case cases[] = {
      {{}, 0xd1fba762150c532cULL},
      {{0xff}, 0x30406ea523c53defULL},
      {counting_bytes(7), 0x2f098ab0c751325aULL},
      {counting_bytes(8), 0xead411e67ebe2eeaULL},
      {counting_bytes(9), 0x75927f9d95124362ULL},
      {counting_bytes(15), 0xf30eb725bb91c9eaULL},
      {counting_bytes(16), 0x8972188433a5c5b7ULL},
      {counting_bytes(64), 0x75e05fd5bbc870c6ULL},
      {bytes_of("admin"), 0x7d0f136b730edfdfULL},
      {bytes_of("操作員"), 0x88b34b039a11da1dULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.size());
    EXPECT_EQ(siphash13_zero_keys(c.message), c.hash);
  }
}

TEST(SipHash, LoginKeysFallOnTheReferenceLocks) {
  struct Case {
    std::string key;
    std::size_t lock;
  };
  // `admin` and `Admin` land on different locks, so case counts.
  const Case cases[] = {{"", 47}, {"admin", 26}, {"Admin", 20}, {"operator-01", 35}, {"操作員", 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(login_attempt_lock_index(c.key), c.lock);
  }
}

}  // namespace
}  // namespace kestrane::auth
