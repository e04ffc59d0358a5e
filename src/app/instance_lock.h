#pragma once

// The lock that keeps a second program off the data of a running one: two programs on one database, one set of
// serial ports and the same server ports would corrupt each other's work.
//
// The lock is an exclusive flock on the file ".<data folder name>.lock" beside the data folder (for the default
// folder, "$XDG_DATA_HOME/.com.qvx.halvane.lock", next to the data move's state file). It is not inside the folder:
// the data move refuses a destination folder that holds anything, and the lock is taken before the move.
// The kernel releases the lock when the process ends in any way, so a file left behind by a crash never blocks a
// start; a clean exit removes the file as well. This is a lock between processes, held by the main thread and never
// waited for (a taken lock is a refusal), so it has no place in the order of the named locks.

#include <expected>
#include <filesystem>
#include <string>

#include "base/unique_fd.h"

namespace kestrane::app {

// The lock file of `data_dir`: ".<name>.lock" in its parent folder.
std::filesystem::path instance_lock_path(const std::filesystem::path& data_dir);

enum class InstanceLockFailure {
  HeldElsewhere,  // another process holds the lock: a program is running on this data
  Unavailable,    // the lock file cannot be created, opened or locked (its folder is missing, not a folder, ...)
};

struct InstanceLockError {
  InstanceLockFailure kind;
  std::string text;  // says which file and why
};

class InstanceLock {
 public:
  // Takes the lock of `data_dir` without waiting. Creates the lock file when it is missing, never its folder.
  static std::expected<InstanceLock, InstanceLockError> acquire(const std::filesystem::path& data_dir);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Removes the lock file while still holding the lock, then releases it.
  ~InstanceLock();

  const std::filesystem::path& file() const { return path_; }

 private:
  InstanceLock(std::filesystem::path path, base::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  void release();

  std::filesystem::path path_;
  base::UniqueFd fd_;
};

}  // namespace kestrane::app
