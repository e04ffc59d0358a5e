#pragma once

#include <functional>
#include <memory>

#include "app/command_registry.h"
#include "settings/system_date_time_formatter.h"

namespace kestrane::commands {

// Makes the formatter for one call, with the locale and time zone the system has at that moment.
using SystemDateTimeFormatterSource = std::function<std::unique_ptr<settings::SystemDateTimeFormatter>()>;

// Registers `format_system_date_times`: no session check (the login page calls it before anybody signs in); reads
// `values` as a list of values to format, each an object {timestamp_ms, utc?} refusing other members, or an array
// [timestamp_ms] or [timestamp_ms, utc]; answers one {date, time} per value in input order, or the failure as a
// plain text. `source` is called once per call, after its arguments were read.
void register_system_date_time_commands(app::CommandRegistry& registry, SystemDateTimeFormatterSource source);

// The same with the formatter of this process's own locale and time zone.
void register_system_date_time_commands(app::CommandRegistry& registry);

}  // namespace kestrane::commands
