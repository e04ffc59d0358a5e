#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/command_error.h"
#include "base/json_reader.h"

namespace kestrane::app {

// One command the dispatcher knows: its exact name, the subsystem that owns its body, the "_unavailable" kind in
// which its family's error mapping ends for every text it does not know (none for the commands that answer their
// failures as plain texts: the application core's own two and `format_system_date_times`), and whether it takes
// `sessionToken`.
struct CommandSpec {
  std::string_view name;
  std::uint8_t owner_subsystem;
  std::optional<base::CommandErrorKind> fallback;
  bool takes_session_token;
};

// The answer to a failure that no family mapping looked at (a body that could not run or ended abnormally, a
// family not in this build): the command's fallback kind carrying `detail`, or `detail` as a plain text for the
// commands that answer their failures as plain texts.
base::Json family_failure(const CommandSpec& spec, std::string detail);

inline constexpr std::size_t kCommandCount = 121;

// The 121 commands, grouped by owner.
std::span<const CommandSpec> command_table();

// The command of exactly this name (byte for byte, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace kestrane::app
