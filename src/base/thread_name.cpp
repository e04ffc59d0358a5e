/*
 * Names the calling thread, cutting first because pthread_setname_np rejects a name over 15 bytes
 * instead of shortening it.
 */
#include "base/thread_name.h"

#include <pthread.h>

#include <cstddef>
#include <string>

namespace kestrane::base {

void set_current_thread_name(std::string_view name) {
  constexpr std::size_t kKernelNameBytes = 15;
  const std::string os_name(name.substr(0, kKernelNameBytes));
  pthread_setname_np(pthread_self(), os_name.c_str());
}

}  // namespace kestrane::base
