#pragma once

// The record that one started Open Protocol server shares with its thread and all its sessions: the listener's
// address, the count of running sessions, whether the accept loop still runs, and the latest error that the accept
// loop or a session recorded. Created by each start, so a restarted server begins with no error.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/named_lock.h"

namespace kestrane::open_protocol {

// What the status reports as the last error while "Open Protocol status" is poisoned.
inline constexpr std::string_view kOpenProtocolStatusPoisonedText = "Open Protocol status lock was poisoned";

struct OpenProtocolServerShared {
  explicit OpenProtocolServerShared(std::string address) : bind_address(std::move(address)) {}

  // The listener's local address: "127.0.0.1:4545", an IPv6 address in square brackets ("[::]:4545").
  const std::string bind_address;
  // Sessions now running; each session adds one as it begins and takes it away as it ends.
  std::atomic<std::uint32_t> current_clients{0};
  // True from the start until the accept loop has ended.
  std::atomic<bool> running{true};
  // The latest recorded error; none until one is recorded. Held only to replace or copy the text.
  base::NamedLock<std::optional<std::string>> last_error{"Open Protocol status", base::LockClass::OpenProtocolStatus};
};

// Replaces the last error with `text`; while "Open Protocol status" is poisoned the text is dropped.
void set_open_protocol_session_value(OpenProtocolServerShared& shared, std::string text);

// A copy of the last error; kOpenProtocolStatusPoisonedText while "Open Protocol status" is poisoned.
std::optional<std::string> open_protocol_last_error(OpenProtocolServerShared& shared);

}  // namespace kestrane::open_protocol
