#pragma once

// The realtime stream's two commands: a work page subscribes with a message channel of its own and a torque source,
// and ends the subscription with the id it got.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "auth/session.h"
#include "base/command_error.h"
#include "base/named_lock.h"
#include "realtime/subscriber_registry.h"

namespace kestrane::commands {

// The stream commands' failures.
enum class RealtimeStreamErrorKind : std::uint8_t {
  ChannelClosed,      // the calling page's channel is gone, or it closed before the initial status reached it
  ForeignSubscriber,  // a stop that removed nothing: the subscription is gone or belongs to another session
  SubscriberLimit,    // the registry holds as many subscribers as it takes
  LockPoisoned,       // value: the name of the lock found poisoned
  Unavailable,        // value: the underlying failure's own text (a worker)
};

inline constexpr std::size_t kRealtimeStreamErrorKindCount =
    static_cast<std::size_t>(RealtimeStreamErrorKind::Unavailable) + 1;

struct RealtimeStreamFailure {
  RealtimeStreamErrorKind kind = RealtimeStreamErrorKind::Unavailable;
  std::string value;
};

// The error of a stream command's body: the session check's refusal or a failure of the stream's own.
struct RealtimeStreamError {
  std::variant<auth::SessionError, RealtimeStreamFailure> error;

  RealtimeStreamError(auth::SessionError session)  // NOLINT(google-explicit-constructor): a session refusal
      : error(std::move(session)) {}
  RealtimeStreamError(RealtimeStreamErrorKind kind)  // NOLINT(google-explicit-constructor): a refusal
      : error(RealtimeStreamFailure{kind, {}}) {}
  // A lock found poisoned: LockPoisoned carrying the name it is reported under.
  RealtimeStreamError(const base::PoisonedLock& poisoned)  // NOLINT(google-explicit-constructor): a kind of the locks
      : error(RealtimeStreamFailure{RealtimeStreamErrorKind::LockPoisoned, poisoned.name}) {}
  // The registry's refusal: SubscriberLimit, or its poisoned lock.
  RealtimeStreamError(const realtime::RegistrationRefusal& refused);  // NOLINT(google-explicit-constructor)
  // A failure known only by its text: Unavailable carrying it, whatever it reads like.
  RealtimeStreamError(std::string text)  // NOLINT(google-explicit-constructor): so that such failures pass through
      : error(RealtimeStreamFailure{RealtimeStreamErrorKind::Unavailable, std::move(text)}) {}
};

// A session error as the session check maps it; a failure through the family's table: the closed channel
// `realtime_channel_closed`, the foreign subscriber `realtime_subscriber_forbidden`, and the subscriber limit, a
// poisoned lock and `Unavailable` `realtime_unavailable` with their text kept as the detail.
base::CommandError map_realtime_stream_error(const RealtimeStreamError& error);

// Registers `start_realtime_stream` and `stop_realtime_stream`; their session checks read `clock`.
void register_realtime_stream_commands(app::CommandRegistry& registry,
                                       const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
