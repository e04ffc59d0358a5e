#pragma once

// A subscriber's way to its page. The stream only queues messages on it and asks which page it belongs to; the
// command that registers a subscriber wraps the page's per-call channel into it (commands/realtime_channel.h).

#include <cstdint>

#include <nlohmann/json.hpp>

namespace kestrane::realtime {

class SubscriberChannel {
 public:
  virtual ~SubscriberChannel() = default;
  // The page (document) the channel belongs to.
  virtual std::uint64_t document() const = 0;
  // Queues one message after every earlier one of this channel; false once the page side is gone (and from then
  // on). Never waits for the page.
  virtual bool send(const nlohmann::ordered_json& message) const = 0;
};

}  // namespace kestrane::realtime
