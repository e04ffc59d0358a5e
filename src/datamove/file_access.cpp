/*
 * Opens, inspects, lists, reads and writes files, resolving the absolute paths it opens or
 * inspects from "/" one component at a time so that no symbolic link is followed.
 * absolute_components splits and checks the path, walk_folders opens the folders in turn, and the
 * public functions then act on the last name relative to the folder reached. Failures come back as
 * FileError values, and no state is kept between calls.
 */
#include "datamove/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/core.h>
#include <fmt/std.h>

namespace kestrane::datamove {

namespace fs = std::filesystem;

FileError os_error(int code) {
  return FileError{code, os_error_text(code)};
}

FileError file_error(std::string message) {
  return FileError{0, std::move(message)};
}

namespace {

struct DirectoryCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The components below "/" of an absolute path, refusing "." and ".." so that the walk cannot leave the folders the
// caller named.
std::expected<std::vector<std::string>, FileError> absolute_components(const fs::path& path) {
  if (!path.is_absolute()) return std::unexpected(os_error(EINVAL));
  std::vector<std::string> parts;
  // "/a/b/" iterates as "a", "b" and an empty last part, so the result is {a, b}. For "/" the
  // result is empty, which the callers treat as the root itself.
  for (const fs::path& part : path.relative_path()) {
    std::string name = part.string();
    if (name.empty()) continue;
    if (name == "." || name == "..") return std::unexpected(os_error(EINVAL));
    parts.push_back(std::move(name));
  }
  return parts;
}

// Opens the first count parts, each relative to the folder opened just before it, so renaming an
// upper folder during the walk cannot divert the rest. A count of 0 gives "/". O_PATH needs no
// read permission on the folders passed through.
std::expected<base::UniqueFd, FileError> walk_folders(const std::vector<std::string>& parts, std::size_t count) {
  base::UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::unexpected(os_error(errno));
  for (std::size_t i = 0; i < count; ++i) {
    base::UniqueFd next(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return std::unexpected(os_error(errno));
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

std::expected<base::UniqueFd, FileError> open_parent_no_follow(const fs::path& path) {
  auto parts = absolute_components(path);
  if (!parts) return std::unexpected(parts.error());
  // The root has no last component, so there is no parent to open for it.
  if (parts->empty()) return std::unexpected(os_error(EINVAL));
  return walk_folders(*parts, parts->size() - 1);
}

std::expected<base::UniqueFd, FileError> open_no_follow(const fs::path& path, int flags, mode_t mode) {
  auto parts = absolute_components(path);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) {
    // With no parts there is no name to hand to openat, so the root is opened directly.
    base::UniqueFd root(::open("/", flags | O_CLOEXEC));
    if (!root.valid()) return std::unexpected(os_error(errno));
    return root;
  }
  auto parent = walk_folders(*parts, parts->size() - 1);
  if (!parent) return std::unexpected(parent.error());
  // The mode matters only when the flags can create a file.
  base::UniqueFd fd(::openat(parent->get(), parts->back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return std::unexpected(os_error(errno));
  return fd;
}

std::expected<std::optional<struct stat>, FileError> metadata_no_follow(const fs::path& path) {
  auto parts = absolute_components(path);
  if (!parts) return std::unexpected(parts.error());
  struct stat st {};
  if (parts->empty()) {
    if (::stat("/", &st) != 0) return std::unexpected(os_error(errno));
    return st;
  }
  auto parent = walk_folders(*parts, parts->size() - 1);
  if (!parent) {
    // A missing folder above the entry also means that nothing is there: with /a present but no
    // /a/b, asking for /a/b/c gives none, not an error. Other failures of the walk are still
    // reported.
    if (parent.error().code == ENOENT) return std::nullopt;
    return std::unexpected(parent.error());
  }
  if (::fstatat(parent->get(), parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(os_error(errno));
  }
  return st;
}

std::expected<bool, FileError> directory_exists_strict(const fs::path& path) {
  auto metadata = metadata_no_follow(path);
  if (!metadata) return std::unexpected(metadata.error());
  const std::optional<struct stat>& found = *metadata;
  if (!found) return false;
  if (!S_ISDIR(found->st_mode))
    return std::unexpected(file_error(fmt::format("Expected a directory: {}", path.string())));
  return true;
}

// Opening "." anew gives the listing its own read position and works even when dir_fd is an O_PATH
// descriptor, which cannot be read itself.
std::expected<std::vector<std::string>, FileError> list_directory_sorted(int dir_fd) {
  // fdopendir takes over the descriptor it is given, so it gets its own duplicate opened for reading.
  base::UniqueFd listing(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return std::unexpected(os_error(errno));
  const std::unique_ptr<DIR, DirectoryCloser> dir(::fdopendir(listing.get()));
  if (!dir) return std::unexpected(os_error(errno));
  listing.release();  // the stream closes it from here on
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells the two apart, so
    // it is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  if (const int code = errno; code != 0) return std::unexpected(os_error(code));
  std::sort(names.begin(), names.end());
  return names;
}

// Compares the text of the paths and resolves no links. /tmp/ab is not within /tmp/a, because the
// component ab differs from a. Equal paths count as within, so a caller that needs strictly below
// must also test for inequality.
bool path_is_within(const fs::path& inner, const fs::path& outer) {
  fs::path a = inner.lexically_normal();
  fs::path b = outer.lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi) {
    if (bi->empty()) continue;  // the trailing separator of "dir/"
    while (ai != a.end() && ai->empty()) ++ai;
    if (ai == a.end() || *ai != *bi) return false;
    ++ai;
  }
  return true;
}

// Uses pread, so the descriptor's own position does not move. A result smaller than size means
// that the file ended first, which is not an error.
std::expected<std::size_t, FileError> read_fully_at(int fd, char* buffer, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// If 4 of 10 bytes are accepted, the next call starts at data + 4 with 6 left. When an error
// follows a partial write, the bytes already written stay in the file.
std::expected<void, FileError> write_fully(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kestrane::datamove
