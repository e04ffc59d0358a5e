/*
 * Adapts a shell channel to the interface the realtime stream sends through, so the stream code
 * needs no knowledge of the shell.
 */
#pragma once

// The page's per-call channel as the realtime stream sends to it.

#include <cstdint>
#include <memory>
#include <utility>

#include "realtime/subscriber_channel.h"
#include "shell/channel.h"

namespace kestrane::commands {

class RealtimeChannel final : public realtime::SubscriberChannel {
 public:
  explicit RealtimeChannel(shell::Channel channel) : channel_(std::move(channel)) {}
  std::uint64_t document() const override { return channel_.document(); }
  // Reduces the shell's result to success or failure; the reason for a failed send is dropped.
  bool send(const nlohmann::ordered_json& message) const override { return channel_.send(message).has_value(); }

 private:
  shell::Channel channel_;
};

inline std::shared_ptr<const realtime::SubscriberChannel> realtime_channel(shell::Channel channel) {
  return std::make_shared<const RealtimeChannel>(std::move(channel));
}

}  // namespace kestrane::commands
