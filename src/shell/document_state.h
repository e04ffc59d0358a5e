#pragma once

// The shell core's record of one page (document): where its messages go and the channels it passed. Shared by the
// core, which opens and closes documents, and by the invocations of the page, which resolve its channels.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/channel.h"

namespace kestrane::shell {

struct Channel::State {
  std::mutex mutex;
  ChannelId id = 0;
  DocumentId document = 0;
  bool open = true;
  std::uint64_t next_index = 0;
  std::shared_ptr<PageSink> sink;

  void close();
};

struct DocumentState {
  std::mutex mutex;  // guards the members below
  DocumentId id = 0;
  std::string window_label;
  std::string origin;
  bool open = true;
  std::shared_ptr<PageSink> sink;
  std::map<ChannelId, std::shared_ptr<Channel::State>> channels;

  // The channel `reference` of this document, created at its first use. Fails when the value is no channel
  // reference or the document is closed.
  std::expected<Channel, ChannelError> channel(const Json& reference);
  bool is_open();
  // Marks the document closed and closes every channel of it; later sends fail.
  void close();
};

}  // namespace kestrane::shell
