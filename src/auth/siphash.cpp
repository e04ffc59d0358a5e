/*
 * Computes a keyed 64-bit hash by mixing a message into four 64-bit words. Full eight-byte blocks
 * are absorbed in order, followed by one last block that is present even for an empty message. The
 * finishing rounds then run and the four words are folded into one.
 */
#include "auth/siphash.h"

namespace kestrane::auth {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  // `b` must stay between 1 and 63, since a shift by 64 is undefined.
  return (x << b) | (x >> (64 - b));
}

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  void absorb(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  // Starting at the highest byte makes the result independent of the machine's byte order.
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

std::uint64_t siphash(std::span<const std::uint8_t> message, std::uint64_t k0, std::uint64_t k1, int compression_rounds,
                      int finalization_rounds) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = message.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le64(message.data() + i), compression_rounds);

  // The last block carries the remaining bytes and, in its top byte, the message length modulo 256.
  std::uint64_t last = static_cast<std::uint64_t>(message.size() & 0xff) << 56;
  // With 15 bytes, `whole` is 8 and bytes 8 to 14 land at shifts 0 to 48, clear of the length at
  // bit 56.
  for (std::size_t i = whole; i < message.size(); ++i) last |= std::uint64_t{message[i]} << (8 * (i - whole));
  s.absorb(last, compression_rounds);

  s.v2 ^= 0xff;
  for (int i = 0; i < finalization_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace kestrane::auth
