#include "plc/result_signal.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace kestrane::plc {

ResultPublicationSignal::ResultPublicationSignal() : listeners_(std::make_shared<const List>()) {}

ResultPublicationSignal::Subscription::Subscription(ResultPublicationSignal& signal, std::shared_ptr<Entry> entry)
    : signal_(signal), entry_(std::move(entry)) {}

ResultPublicationSignal::Subscription::~Subscription() {
  entry_->open.store(false);
  signal_.remove(entry_);
  // A publisher that read the list before the removal may still be inside the listener, or about to enter it; one
  // that raises `in_flight` from now on finds `open` false and does not call it.
  while (entry_->in_flight.load() != 0) std::this_thread::yield();
}

std::unique_ptr<ResultPublicationSignal::Subscription> ResultPublicationSignal::subscribe(Listener listener) {
  auto entry = std::make_shared<Entry>(std::move(listener));
  std::shared_ptr<const List> current = listeners_.load();
  for (;;) {
    auto next = std::make_shared<List>(*current);
    next->push_back(entry);
    if (listeners_.compare_exchange_weak(current, std::shared_ptr<const List>(std::move(next)))) break;
  }
  return std::make_unique<Subscription>(*this, std::move(entry));
}

void ResultPublicationSignal::remove(const std::shared_ptr<Entry>& entry) {
  std::shared_ptr<const List> current = listeners_.load();
  for (;;) {
    auto next = std::make_shared<List>(*current);
    next->erase(std::remove(next->begin(), next->end(), entry), next->end());
    if (listeners_.compare_exchange_weak(current, std::shared_ptr<const List>(std::move(next)))) break;
  }
}

void ResultPublicationSignal::notify() const {
  const std::shared_ptr<const List> current = listeners_.load();
  for (const auto& entry : *current) {
    entry->in_flight.fetch_add(1);
    if (entry->open.load()) entry->listener();
    entry->in_flight.fetch_sub(1);
  }
}

}  // namespace kestrane::plc
