#pragma once

// The process-wide registry of realtime stream subscribers: at most 64 pages, each with the channel its batches and
// status messages go to, the session that subscribed and the torque source it asked for. The registry lock
// ("Realtime stream subscriber registry") is held only to read or change the list, never while a message is sent:
// senders work on a snapshot and remove the dead ids afterwards. A poisoned registry lock is no error inside these
// operations: removals do nothing, a snapshot is empty and the latest source is none.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/named_lock.h"

#include "realtime/status_subscribers.h"
#include "realtime/stream_messages.h"
#include "realtime/subscriber_channel.h"

namespace kestrane::realtime {

inline constexpr std::size_t kRealtimeSubscriberLimit = 64;

// Why a registration was refused: the registry holds kRealtimeSubscriberLimit subscribers already, or its lock was
// found poisoned. The stream commands write the texts for them.
struct SubscriberLimitReached {
  bool operator==(const SubscriberLimitReached&) const = default;
};
using RegistrationRefusal = std::variant<SubscriberLimitReached, base::PoisonedLock>;

// One subscriber as a sender sees it.
struct SubscriberView {
  std::shared_ptr<const SubscriberChannel> channel;
  std::uint64_t id = 0;
  TorqueSource source = TorqueSource::Static;
};

// Appends a subscriber and answers its id. The id comes from a process-wide counter (first id 1, never reused) and
// is drawn only once the limit check passed: a refused registration (SubscriberLimitReached, or the poisoned lock
// naming "Realtime stream subscriber registry") uses no id.
std::expected<std::uint64_t, RegistrationRefusal> register_realtime_subscriber(
    std::string session_token, std::shared_ptr<const SubscriberChannel> channel, TorqueSource source);

// Removes the entry whose id and token both match; whether one was removed.
bool remove_realtime_subscriber(std::uint64_t id, std::string_view session_token);
// Removes every entry whose id is listed; an empty list takes no lock.
void remove_realtime_subscribers(std::span<const std::uint64_t> ids);
// Every entry in registry (insertion) order.
std::vector<SubscriberView> snapshot_realtime_subscribers();
// The source of the entry with the highest id; none when the registry is empty.
std::optional<TorqueSource> latest_realtime_subscriber_source();
// Removes every entry of an ended login session.
void release_session_subscribers(std::string_view session_token);
// Removes every entry whose channel belongs to `document`: a closed or reloaded page gives its slots back at once
// instead of holding them until the next send to it fails.
void release_document_subscribers(std::uint64_t document);

// The registry as the receiver status reaches it: each subscriber's send turns a status into its Status message.
std::shared_ptr<RealtimeStatusSubscribers> registry_status_subscribers();

// The Status message of one receiver status change.
StreamStatus stream_status_of(const RealtimeStatusMessage& message);

}  // namespace kestrane::realtime
