#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "app/command_error.h"

namespace kestrane::app {

// One command the dispatcher knows: its exact name, the subsystem that owns its body, the "_unavailable" kind in
// which its family's error mapping ends for every text it does not know, and whether it takes `sessionToken`.
struct CommandSpec {
  std::string_view name;
  std::uint8_t owner_subsystem;
  CommandErrorKind fallback;
  bool takes_session_token;
};

inline constexpr std::size_t kCommandCount = 121;

// The 121 commands, grouped by owner.
std::span<const CommandSpec> command_table();

// The command of exactly this name (byte for byte, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace kestrane::app
