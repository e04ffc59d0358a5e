#pragma once

#include <string>

namespace kestrane::base {

// "<system text> (os error <n>)", the form in which every operating-system error reaches the user.
std::string os_error_text(int code);

}  // namespace kestrane::base
