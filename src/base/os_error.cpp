/*
 * Looks the code up in the system category, so callers pass native codes.
 */
#include "base/os_error.h"

#include <system_error>

#include <fmt/core.h>

namespace kestrane::base {

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

}  // namespace kestrane::base
