/*
 * Hands out a page's channels by id and closes them along with the page, with the document's mutex
 * settling whether a channel() call comes before or after close().
 */
#include "shell/document_state.h"

namespace kestrane::shell {

std::expected<Channel, ChannelError> DocumentState::channel(const Json& reference) {
  const auto channel_id = parse_channel_reference(reference);
  if (!channel_id) return std::unexpected(ChannelError::Closed);
  std::lock_guard lock(mutex);
  if (!open) return std::unexpected(ChannelError::Closed);
  auto& slot = channels[*channel_id];
  if (!slot) {
    slot = std::make_shared<Channel::State>();
    slot->id = *channel_id;
    slot->document = id;
    slot->sink = sink;
  }
  return Channel(slot);
}

bool DocumentState::is_open() {
  std::lock_guard lock(mutex);
  return open;
}

void DocumentState::close() {
  std::map<ChannelId, std::shared_ptr<Channel::State>> closing;
  {
    std::lock_guard lock(mutex);
    open = false;
    sink.reset();
    closing.swap(channels);
  }
  // Runs after the document's mutex is released, so no channel is closed while that lock is held.
  for (auto& [channel_id, channel] : closing) channel->close();
}

}  // namespace kestrane::shell
