#pragma once

// The realtime stream's subscribers as a change of the receiver's connection reaches them: the status messages a
// change sends, and the subscribers' view that the stream implements over its own registry.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace kestrane::realtime {

// The status messages of the realtime stream that a receiver change sends to every subscriber.
struct RealtimeConnected {
  std::string port;
  bool operator==(const RealtimeConnected&) const = default;
};
struct RealtimeStreaming {
  std::string port;
  bool operator==(const RealtimeStreaming&) const = default;
};
struct RealtimeDisconnected {
  std::string error;
  bool operator==(const RealtimeDisconnected&) const = default;
};
using RealtimeStatusMessage = std::variant<RealtimeConnected, RealtimeStreaming, RealtimeDisconnected>;

// The realtime stream's subscribers as the receiver status reaches them; the realtime stream implements it over
// its own registry.
class RealtimeStatusSubscribers {
 public:
  struct Subscriber {
    std::uint64_t id = 0;
    // Sends one message over the subscriber's channel; false when the channel is closed. Must not block.
    std::function<bool(const RealtimeStatusMessage&)> send;
  };
  virtual ~RealtimeStatusSubscribers() = default;
  // A copy of every registered subscriber; empty when the registry's lock is poisoned.
  virtual std::vector<Subscriber> snapshot() = 0;
  // Removes the subscribers of `ids`; a poisoned lock removes nothing.
  virtual void remove(const std::vector<std::uint64_t>& ids) = 0;
};

}  // namespace kestrane::realtime
