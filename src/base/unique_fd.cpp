#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kestrane::base {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

UniqueFd::~UniqueFd() {
  reset();
}

int UniqueFd::release() noexcept {
  return std::exchange(fd_, -1);
}

void UniqueFd::reset(int fd) noexcept {
  // errno is kept: an owner that goes out of scope on an error path must not change the error it reports.
  const int saved = errno;
  if (const int held = std::exchange(fd_, fd); held >= 0) ::close(held);
  errno = saved;
}

int UniqueFd::close() noexcept {
  const int held = std::exchange(fd_, -1);
  if (held < 0) return EBADF;
  return ::close(held) == 0 ? 0 : errno;
}

}  // namespace kestrane::base
