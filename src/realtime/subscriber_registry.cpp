/*
 * Keeps the process's realtime subscribers in one lock-guarded list and adapts that list to the
 * interface through which receiver status changes go out. Registration appends under the lock,
 * while a sender copies the entries out, sends with the lock released and hands back the ids whose
 * send failed. Ids are not reused, so a removal that works from an old snapshot cannot hit a
 * subscriber registered later.
 */
#include "realtime/subscriber_registry.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/named_lock.h"

namespace kestrane::realtime {

namespace {

struct Subscriber {
  std::string session_token;
  std::shared_ptr<const SubscriberChannel> channel;
  std::uint64_t id = 0;
  TorqueSource source = TorqueSource::Static;
};

using SubscriberList = std::vector<Subscriber>;

base::NamedLock<SubscriberList>& registry() {
  // Leaf: the list is copied or changed with nothing taken meanwhile; sending happens on a copy.
  static base::NamedLock<SubscriberList> list{"Realtime stream subscriber registry", base::LockClass::Unordered};
  return list;
}

// Holds the last id given out: the first registration adds 1 to 0 and gets id 1.
std::atomic<std::uint64_t> next_subscriber_id{0};

template <class Predicate>
void remove_where(Predicate matches) {
  auto list = registry().lock();
  if (!list) return;
  std::erase_if(**list, matches);
}

class RegistryStatusSubscribers final : public RealtimeStatusSubscribers {
 public:
  std::vector<Subscriber> snapshot() override {
    std::vector<Subscriber> subscribers;
    for (SubscriberView& view : snapshot_realtime_subscribers()) {
      // The lambda shares ownership of the channel, so a send still has a live object when the
      // entry leaves the registry after the snapshot.
      subscribers.push_back({view.id, [channel = std::move(view.channel)](const RealtimeStatusMessage& m) {
                               return send_realtime_stream_message(*channel, status_message(stream_status_of(m)));
                             }});
    }
    return subscribers;
  }
  void remove(const std::vector<std::uint64_t>& ids) override { remove_realtime_subscribers(ids); }
};

}  // namespace

std::expected<std::uint64_t, RegistrationRefusal> register_realtime_subscriber(
    std::string session_token, std::shared_ptr<const SubscriberChannel> channel, TorqueSource source) {
  // take() hands a poisoned lock to the caller as an error, where the removals and the snapshot
  // use lock() and simply find nothing.
  auto list = registry().take();
  if (!list) return std::unexpected(std::move(list.error()));
  if ((*list)->size() >= kRealtimeSubscriberLimit) return std::unexpected(SubscriberLimitReached{});
  // Relaxed order is enough, since the addition is atomic and the registry lock held here keeps
  // ids rising in list order.
  const std::uint64_t id = next_subscriber_id.fetch_add(1, std::memory_order_relaxed) + 1;
  (*list)->push_back(Subscriber{std::move(session_token), std::move(channel), id, source});
  return id;
}

bool remove_realtime_subscriber(std::uint64_t id, std::string_view session_token) {
  auto list = registry().lock();
  if (!list) return false;
  // The token must match too, so knowing an id is not enough to remove another session's entry.
  return std::erase_if(**list, [&](const Subscriber& s) { return s.id == id && s.session_token == session_token; }) > 0;
}

void remove_realtime_subscribers(std::span<const std::uint64_t> ids) {
  if (ids.empty()) return;
  remove_where([&](const Subscriber& s) { return std::ranges::find(ids, s.id) != ids.end(); });
}

std::vector<SubscriberView> snapshot_realtime_subscribers() {
  std::vector<SubscriberView> views;
  auto list = registry().lock();
  if (!list) return views;
  views.reserve((*list)->size());
  for (const Subscriber& s : **list) views.push_back({s.channel, s.id, s.source});
  return views;
}

// Asked for every received sample: the source is found under the lock without a guard (the search cannot fail).
std::optional<TorqueSource> latest_realtime_subscriber_source() {
  // The outer result is empty when the lock is poisoned, the inner one when the list is empty;
  // both end as none. With ids 2 and 5 registered the source of 5 is answered, and once 5 is
  // removed, that of 2.
  const auto latest = registry().with([](const auto& list) noexcept -> std::optional<TorqueSource> {
    if (list.empty()) return std::nullopt;
    return std::ranges::max_element(list, {}, &Subscriber::id)->source;
  });
  return latest ? *latest : std::nullopt;
}

void release_session_subscribers(std::string_view session_token) {
  remove_where([&](const Subscriber& s) { return s.session_token == session_token; });
}

void release_document_subscribers(std::uint64_t document) {
  // document() runs with the registry lock held, so it must not come back into the registry, and a
  // registered channel must not be null.
  remove_where([&](const Subscriber& s) { return s.channel->document() == document; });
}

std::shared_ptr<RealtimeStatusSubscribers> registry_status_subscribers() {
  return std::make_shared<RegistryStatusSubscribers>();
}

StreamStatus stream_status_of(const RealtimeStatusMessage& message) {
  if (const auto* connected = std::get_if<RealtimeConnected>(&message)) {
    return {StreamStatus::Kind::Connected, connected->port};
  }
  if (const auto* streaming = std::get_if<RealtimeStreaming>(&message)) {
    return {StreamStatus::Kind::Streaming, streaming->port};
  }
  // Whatever is neither of the two cases above must be RealtimeDisconnected, otherwise std::get
  // throws.
  return {StreamStatus::Kind::Disconnected, std::get<RealtimeDisconnected>(message).error};
}

}  // namespace kestrane::realtime
