/*
 * Numbers the messages of a per-call channel and hands them to the page's sink as JSON text.
 * Copies of a channel share one state, whose mutex orders sends against closing. Channel
 * references in command arguments are turned into ids here as well.
 */
#include "shell/channel.h"

#include <charconv>
#include <string_view>

#include "shell/document_state.h"

namespace kestrane::shell {

void Channel::State::close() {
  std::lock_guard lock(mutex);
  open = false;
  sink.reset();
}

ChannelId Channel::id() const {
  return state_ ? state_->id : 0;
}
DocumentId Channel::document() const {
  return state_ ? state_->document : 0;
}

bool Channel::is_open() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

std::expected<void, ChannelError> Channel::send(const Json& payload) const {
  if (!state_) return std::unexpected(ChannelError::Closed);
  // The lock covers numbering and handing over, so the sink sees the messages in index order.
  std::lock_guard lock(state_->mutex);
  if (!state_->open || !state_->sink) return std::unexpected(ChannelError::Closed);
  Json message;
  message["kind"] = "channel";
  message["channel"] = state_->id;
  message["index"] = state_->next_index;
  message["payload"] = payload;
  if (!state_->sink->post(message.dump())) {
    // Closed in place because the mutex that `State::close` takes is already held.
    state_->open = false;
    state_->sink.reset();
    return std::unexpected(ChannelError::Closed);
  }
  // Advances after the sink has accepted the message, so a refused one uses up no index.
  ++state_->next_index;
  return {};
}

namespace {
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
}  // namespace

std::optional<ChannelId> parse_channel_reference(const Json& reference) {
  if (!reference.is_string()) return std::nullopt;
  const std::string& text = reference.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  const std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
  ChannelId id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // `from_chars` stops at the first character that is no digit, so the end check refuses "42x"
  // while "42" gives 42; a number too large for the id sets `ec`.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

}  // namespace kestrane::shell
