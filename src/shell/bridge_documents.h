#pragma once

// The documents opened through the bridge. Shared with the page sockets, which may be released on a command thread
// after the bridge stopped: once stopped, the tracker no longer touches the shell core (stop closed every document
// itself). The lock is held across the core's close, so a stop never overlaps a socket's close.

#include <mutex>
#include <set>

#include "shell/shell_core.h"

namespace kestrane::shell::bridge {

class DocumentTracker {
 public:
  explicit DocumentTracker(ShellCore& core) : core_(&core) {}

  void track(DocumentId id);
  // Closes `id` in the core unless the tracker stopped or no longer holds it.
  void close(DocumentId id);
  // Closes every tracked document and stops the tracker for good.
  void close_all();

 private:
  std::mutex mutex_;  // guards the members below and is held across the core's close
  ShellCore* core_;
  std::set<DocumentId> documents_;
  bool stopped_ = false;
};

}  // namespace kestrane::shell::bridge
