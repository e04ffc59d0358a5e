#pragma once

// The signal a result publication gives: whoever wants to act at once on a newly stored register result (the Open
// Protocol servers, which push it to their clients) subscribes a listener, and the publisher calls every listener on
// its own thread once the result is stored and the controller state's locks are let go again. A listener must be short
// and must not block: it hands the news over to its own thread (a post to an event loop) and returns.

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace kestrane::plc {

class ResultPublicationSignal {
 public:
  using Listener = std::function<void()>;
  // Listeners at most at a time (one per running server that follows the publications).
  static constexpr std::size_t kCapacity = 16;

 private:
  // One listener's place. `in_flight` counts the publishers inside the place (between their look at `listener` and
  // their leaving), so that a removal knows when no call of the removed listener remains.
  struct Slot {
    std::atomic<Listener*> listener{nullptr};
    std::atomic<bool> taken{false};
    std::atomic<int> in_flight{0};
  };

 public:
  // A listener's place in the signal: while it lives the listener is called at every publication. Destroying it
  // removes the listener and returns only once no publisher is still inside a call of it, so that whatever the
  // listener refers to may go right after. Never destroyed from inside the listener itself.
  class Subscription {
   public:
    Subscription(Slot& slot, std::unique_ptr<Listener> listener);
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

   private:
    Slot& slot_;
    std::unique_ptr<Listener> listener_;
  };

  ResultPublicationSignal() = default;
  ResultPublicationSignal(const ResultPublicationSignal&) = delete;
  ResultPublicationSignal& operator=(const ResultPublicationSignal&) = delete;

  // Adds `listener`; none when kCapacity listeners are already subscribed. The signal must outlive the subscription.
  [[nodiscard]] std::unique_ptr<Subscription> subscribe(Listener listener);

  // Calls every subscribed listener once, on the calling thread. Takes no lock.
  void notify();

 private:
  std::array<Slot, kCapacity> slots_;
};

}  // namespace kestrane::plc
