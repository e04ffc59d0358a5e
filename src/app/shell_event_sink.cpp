/*
 * The core pointer is read and changed under one lock, which emit keeps while calling the core, so
 * a detach waits for a running emit to finish.
 */
#include "app/shell_event_sink.h"

#include "shell/shell_core.h"

namespace kestrane::app {

ShellEventSink::Attachment::Attachment(ShellEventSink& sink, shell::ShellCore& core) : sink_(&sink) {
  if (auto target = sink_->target_.lock()) **target = &core;
}

ShellEventSink::Attachment::~Attachment() {
  if (auto target = sink_->target_.lock()) **target = nullptr;
}

bool ShellEventSink::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  auto target = target_.lock();
  if (!target || **target == nullptr) return false;
  (**target)->emit(event, payload);
  return true;
}

}  // namespace kestrane::app
