#pragma once

// `export_records_excel`: the records page's table (and, for one record, its curve) as the bytes of an XLSX
// workbook, answered as a binary value. Checks `view_records`, then `export_records`; takes no lock of its own and
// reads no record. Failures answer through the records error mapping: the table checks as `record_invalid` with
// their text, the curve's and the writer's as `record_unavailable`.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_records_excel_commands(app::CommandRegistry& registry,
                                     const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
