#pragma once

// The session token that every command of a signed-in page carries.

#include <expected>
#include <string>

#include "base/command_arguments.h"

namespace kestrane::commands {

// The call's "sessionToken" argument, or the reader's text for a missing or mistyped one.
inline std::expected<std::string, std::string> read_token(base::CommandArguments& arguments) {
  return arguments.get<std::string>("sessionToken");
}

}  // namespace kestrane::commands
