#pragma once

// The automatic static-torque session: arming and disarming it, the profile snapshot a cycle is judged with, the
// per-sample cycle step of the drain loop, and the reservation a static torque confirmation takes on the oldest
// completed cycle.
//
// Lock order: "RF sample processing" before "Static torque automatic session"; the drain thread never holds the
// session lock while it loads a profile.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "work/work_state.h"

namespace kestrane::app {
class AppState;
}  // namespace kestrane::app

namespace kestrane::work {

// Arms the session: active, bound to `bound_context_id` (none when armed by command), owned by `owner_token` (a
// copy, trimmed of white space; none for a work start), its cycle reset. Takes "RF sample processing", then the
// session's lock; their poisoned texts otherwise.
std::expected<void, std::string> activate_automatic_session(app::AppState& app,
                                                            std::optional<std::uint64_t> bound_context_id,
                                                            std::optional<std::string_view> owner_token);

}  // namespace kestrane::work
