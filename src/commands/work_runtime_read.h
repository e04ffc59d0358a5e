#pragma once

// The work runtime read: `read_work_runtime`, through which a work page reads its recipe, the recipe's sensors,
// the torque factor, the global multiplier setting and, in batch work, the combinations to choose from.

#include <expected>
#include <memory>
#include <string>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "base/json_reader.h"
#include "work/work_runtime_read.h"

namespace kestrane::commands {

// The argument `read`: a kind's key as a JSON string, or an object whose one member is a kind's key with the value
// null. Another key is refused with "unknown variant `<key>`, expected one of `recipe`, `sensors`,
// `torque_factor`, `torque_multiplier`, `batch_choices`" (a long key quoted by its beginning, see
// base/json_reader.h); another JSON value, an object of another size or a
// member value other than null with the reader's "invalid type" text.
struct WorkRuntimeReadKindArgument {
  work::WorkRuntimeReadKind kind = work::WorkRuntimeReadKind::Recipe;
  static std::expected<WorkRuntimeReadKindArgument, std::string> from_json(const base::Json& json);
};

// Registers `read_work_runtime` (sessionToken, mode, read, combinationId: text, or null or absent). Unreadable
// arguments are refused with the shell's plain-text argument error before the body runs; the body's session check
// uses the current instant of `clock`, and its failures map through `map_work_settings_error`.
void register_work_runtime_read_commands(app::CommandRegistry& registry,
                                         const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
