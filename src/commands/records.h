#pragma once

// The record query commands: the four measurement modes' full lists and pages, the counts per kind of record, the
// chart samples of one record and the soft deletion of one record. Each checks its session first (the check takes
// and releases the SQLite lock itself), then takes "SQLite connection" once for all of its statements and writes
// its answer after releasing it. Failures answer through the records error mapping.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_record_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
