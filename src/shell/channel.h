#pragma once

// Per-call message channels: the back end's end of a handler that a page passed as a command argument, bound to the
// page (document) that passed it.
//
// Messages to the page (text, one JSON object each):
//   {"kind":"channel","channel":<id>,"index":<n>,"payload":<value>}   one message of a per-call channel; `index`
//                                                                     counts from 0 per channel, without gaps
// A channel reference inside command arguments is the text "__CHANNEL__:<id>", the id chosen by the page (a
// non-negative integer unique within its document).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrane::shell {

using Json = nlohmann::ordered_json;

using DocumentId = std::uint64_t;  // 0 is "no document"
using ChannelId = std::uint64_t;

// Carries messages to one page. `post` must not block (queue and return) and must keep the order of its calls;
// it returns false once the page is gone.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual bool post(std::string text) = 0;
};

enum class ChannelError {
  Closed,  // the page (document) that passed the channel is gone or reloaded, or the channel was closed
};

// A per-call message channel. Copies share one channel. Thread-safe.
class Channel {
 public:
  Channel() = default;
  ChannelId id() const;
  DocumentId document() const;
  // Hands `payload` to the page after every earlier message of this channel, in the order of `send` calls.
  // Fails with Closed once the document is closed (unload, reload) or the page's sink refuses the message; a
  // failed send leaves the channel closed for good.
  std::expected<void, ChannelError> send(const Json& payload) const;
  bool is_open() const;
  struct State;

 private:
  explicit Channel(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  friend struct DocumentState;
};

// The id in a channel reference ("__CHANNEL__:<id>"); none for any other value.
std::optional<ChannelId> parse_channel_reference(const Json& reference);

}  // namespace kestrane::shell
