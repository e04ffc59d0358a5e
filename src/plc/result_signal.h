#pragma once

// The signal a result publication gives: whoever wants to act at once on a newly stored register result (the Open
// Protocol servers, which push it to their clients) subscribes a listener, and the publisher calls every listener on
// its own thread once the result is stored and the controller state's locks are let go again. A listener must be short
// and must not block: it hands the news over to its own thread (a post to an event loop) and returns.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kestrane::plc {

class ResultPublicationSignal {
  struct Entry;

 public:
  using Listener = std::function<void()>;

  // A listener's place in the signal: while it lives the listener is called at every publication. Destroying it
  // removes the listener and returns only once no publisher is still inside a call of it, so that whatever the
  // listener refers to may go right after. Never destroyed from inside the listener itself.
  class Subscription {
   public:
    Subscription(ResultPublicationSignal& signal, std::shared_ptr<Entry> entry);
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

   private:
    ResultPublicationSignal& signal_;
    std::shared_ptr<Entry> entry_;
  };

  ResultPublicationSignal();
  ResultPublicationSignal(const ResultPublicationSignal&) = delete;
  ResultPublicationSignal& operator=(const ResultPublicationSignal&) = delete;

  // Adds `listener`; the signal must outlive the subscription.
  [[nodiscard]] std::unique_ptr<Subscription> subscribe(Listener listener);

  // Calls every subscribed listener once, on the calling thread. Takes no lock.
  void notify() const;

 private:
  struct Entry {
    explicit Entry(Listener fn) : listener(std::move(fn)) {}
    Listener listener;
    std::atomic<bool> open{true};
    std::atomic<int> in_flight{0};
  };
  using List = std::vector<std::shared_ptr<Entry>>;

  void remove(const std::shared_ptr<Entry>& entry);

  std::atomic<std::shared_ptr<const List>> listeners_;
};

}  // namespace kestrane::plc
