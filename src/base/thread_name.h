#pragma once

#include <string_view>

namespace kestrane::base {

// Names the calling thread for the operating system. The kernel keeps at most 15 bytes of a thread name, so a
// longer one is cut there; the program itself always reports the full name.
void set_current_thread_name(std::string_view name);

}  // namespace kestrane::base
