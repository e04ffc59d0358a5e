#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/core.h>

namespace kestrane::app {

namespace {

// A holder that exits removes the file between another start's open and its flock; that start then retries on the
// file the path names now. More rounds than this mean something keeps replacing the file.
constexpr int kAcquireRounds = 8;

std::string os_text(int error) {
  return std::system_category().message(error);
}

InstanceLockError unavailable(const std::filesystem::path& path, int error) {
  return {InstanceLockFailure::Unavailable,
          fmt::format("cannot take the instance lock {}: {}", path.string(), os_text(error))};
}

}  // namespace

std::filesystem::path instance_lock_path(const std::filesystem::path& data_dir) {
  std::filesystem::path folder = data_dir.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder.parent_path() / fmt::format(".{}.lock", folder.filename().string());
}

std::expected<InstanceLock, InstanceLockError> InstanceLock::acquire(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = instance_lock_path(data_dir);
  for (int round = 0; round < kAcquireRounds; ++round) {
    // Read-only is enough for flock, and a lock file left in a folder that has since become read-only still works.
    // Close-on-exec: the web view's helper processes must not keep the lock alive after the program ended.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    if (!fd.valid()) return std::unexpected(unavailable(path, errno));
    struct stat held {};
    std::optional<InstanceLockError> failure;
    if (::fstat(fd.get(), &held) != 0) {
      failure = unavailable(path, errno);
    } else if (!S_ISREG(held.st_mode)) {
      failure = InstanceLockError{InstanceLockFailure::Unavailable,
                                  fmt::format("the instance lock {} is not a file", path.string())};
    } else if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      failure =
          errno == EWOULDBLOCK ? InstanceLockError{InstanceLockFailure::HeldElsewhere, {}} : unavailable(path, errno);
    } else {
      // Only a lock on the file that the path still names counts: the one opened may have been removed by a
      // holder that exited in the meantime.
      struct stat named {};
      if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        return InstanceLock(path, std::move(fd));
      }
    }
    if (failure) return std::unexpected(std::move(*failure));
  }
  return std::unexpected(InstanceLockError{InstanceLockFailure::Unavailable,
                                           fmt::format("the instance lock {} keeps being replaced", path.string())});
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  release();
}

void InstanceLock::release() {
  if (!fd_.valid()) return;
  // Removed before the lock goes, so that a start that opened the old file finds it gone and opens a new one.
  ::unlink(path_.c_str());
  fd_.reset();
}

}  // namespace kestrane::app
