/*
 * Closes a tracked document once: erasing its id under the lock decides which caller closes it.
 */
#include "shell/bridge_documents.h"

namespace kestrane::shell::bridge {

void DocumentTracker::track(DocumentId id) {
  std::lock_guard lock(mutex_);
  documents_.insert(id);
}

void DocumentTracker::close(DocumentId id) {
  std::lock_guard lock(mutex_);
  if (stopped_ || documents_.erase(id) == 0) return;
  // The mutex is not recursive, so this call must not re-enter the tracker.
  core_->close_document(id);
}

void DocumentTracker::close_all() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (DocumentId id : documents_) core_->close_document(id);
  documents_.clear();
}

}  // namespace kestrane::shell::bridge
