#pragma once

// The program's event sink: hands every back-end event to the shell core while one is attached (the window's or
// the bridge's), and drops it otherwise. The core's `emit` only queues the message for each listening page, so an
// emitting thread never waits for the window's main loop.

#include <string_view>

#include "base/event_sink.h"
#include "base/named_lock.h"

namespace kestrane::shell {
class ShellCore;
}  // namespace kestrane::shell

namespace kestrane::app {

class ShellEventSink final : public base::EventSink {
 public:
  // Attaches `core` (in place of any earlier one) until it is destroyed; the core must outlive it.
  class Attachment {
   public:
    Attachment(ShellEventSink& sink, shell::ShellCore& core);
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    ~Attachment();

   private:
    ShellEventSink* sink_;
  };

  // False when no core is attached (the event goes nowhere).
  bool emit(std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  // Held only while an event is handed to the core, which only queues it.
  // Leaf: held only while one event is queued to the core, which takes no named lock.
  base::NamedLock<shell::ShellCore*> target_{"Shell event target", base::LockClass::Unordered, nullptr};
};

}  // namespace kestrane::app
