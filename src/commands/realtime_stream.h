#pragma once

// The realtime stream's two commands: a work page subscribes with a message channel of its own and a torque source,
// and ends the subscription with the id it got.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "base/command_error.h"
#include "commands/rf_pairing.h"

namespace kestrane::commands {

inline constexpr std::string_view kRealtimeChannelClosedText = "Realtime stream channel closed during startup";
inline constexpr std::string_view kRealtimeForeignSubscriberText =
    "Realtime stream subscriber does not belong to this session";

// A session error as the session check maps it; the two texts above by their wording; every other text (the limit,
// a poisoned lock, a failed worker) `realtime_unavailable`, its text kept as the detail.
base::CommandError map_realtime_stream_error(const RfError& error);

// Registers `start_realtime_stream` and `stop_realtime_stream`; their session checks read `clock`.
void register_realtime_stream_commands(app::CommandRegistry& registry,
                                       const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
