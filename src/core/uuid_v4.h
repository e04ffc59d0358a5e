#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace kestrane::core {

// Fills a buffer with random bytes, or fails with a description of why it could not.
using RandomFill = std::function<std::expected<void, std::string>(std::span<std::uint8_t>)>;

// Fills `bytes` from the operating system's random source (getrandom(2)), retrying after interruptions and short
// reads. Fails with "getrandom failed: " followed by the system's error text.
std::expected<void, std::string> fill_os_random(std::span<std::uint8_t> bytes);

// A new random UUID (version 4, variant 10) as lower-case text in the 8-4-4-4-12 form, e.g.
// "3f2b8c1e-9a4d-4e7f-b2c5-0d6e8f1a2b3c". Session tokens and record ids rely on it being unguessable, so it is
// drawn from the operating system's random source and never from a seeded generator; when that source fails the
// failure is returned, never a weaker id.
std::expected<std::string, std::string> new_uuid_v4();

// The same, with the sixteen random bytes taken from `fill` (tests give a failing or fixed source).
std::expected<std::string, std::string> new_uuid_v4(const RandomFill& fill);

}  // namespace kestrane::core
