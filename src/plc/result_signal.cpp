#include "plc/result_signal.h"

#include <thread>
#include <utility>

namespace kestrane::plc {

ResultPublicationSignal::Subscription::Subscription(Slot& slot, std::unique_ptr<Listener> listener)
    : slot_(slot), listener_(std::move(listener)) {}

ResultPublicationSignal::Subscription::~Subscription() {
  slot_.listener.store(nullptr);
  // A publisher that entered the place before the removal may still be inside the listener; one that enters from
  // now on finds the place empty.
  while (slot_.in_flight.load() != 0) std::this_thread::yield();
  listener_.reset();
  slot_.taken.store(false);
}

std::unique_ptr<ResultPublicationSignal::Subscription> ResultPublicationSignal::subscribe(Listener listener) {
  for (Slot& slot : slots_) {
    bool expected = false;
    if (!slot.taken.compare_exchange_strong(expected, true)) continue;
    auto owned = std::make_unique<Listener>(std::move(listener));
    slot.listener.store(owned.get());
    return std::make_unique<Subscription>(slot, std::move(owned));
  }
  return nullptr;
}

void ResultPublicationSignal::notify() {
  for (Slot& slot : slots_) {
    if (!slot.taken.load()) continue;
    slot.in_flight.fetch_add(1);
    if (Listener* listener = slot.listener.load()) (*listener)();
    slot.in_flight.fetch_sub(1);
  }
}

}  // namespace kestrane::plc
