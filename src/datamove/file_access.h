#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os_error.h"
#include "base/unique_fd.h"

namespace kestrane::datamove {

// A failure of a file operation: the operating system's error number (0 for a failure this program decided on)
// and the text shown to the user.
struct FileError {
  int code = 0;
  std::string message;
};

// The operating-system error text lives in base/ so that modules below this one can use it; the file code here
// keeps using it unqualified.
using base::os_error_text;

FileError os_error(int code);
FileError file_error(std::string message);

// Opens the folder that holds the last component of the absolute `path`, walking every component from "/" without
// following a symbolic link anywhere on the way; a link on the way is an error (ELOOP or ENOTDIR). The result is an
// O_PATH descriptor, usable only as the base of *at calls.
std::expected<base::UniqueFd, FileError> open_parent_no_follow(const std::filesystem::path& path);

// Opens the absolute `path` with `flags` (O_NOFOLLOW and O_CLOEXEC are added) after the same walk, so neither the
// folders above it nor the entry itself may be a symbolic link.
std::expected<base::UniqueFd, FileError> open_no_follow(const std::filesystem::path& path, int flags, mode_t mode = 0);

// The status of `path` itself, never of what a symbolic link there points to; none when nothing is there.
std::expected<std::optional<struct stat>, FileError> metadata_no_follow(const std::filesystem::path& path);

// False when nothing is at `path`, true for a plain directory; anything else, a symbolic link included, is the error
// "Expected a directory: <path>".
std::expected<bool, FileError> directory_exists_strict(const std::filesystem::path& path);

// Names of the entries of the open folder `dir_fd` ("." and ".." left out), sorted by their bytes.
std::expected<std::vector<std::string>, FileError> list_directory_sorted(int dir_fd);

// True when `inner` is `outer` or lies below it, comparing whole components of the two lexically normal paths.
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Reads until `buffer` is full or the end of the file, from `offset`, repeating interrupted reads.
std::expected<std::size_t, FileError> read_fully_at(int fd, char* buffer, std::size_t size, off_t offset);

// Writes all of `data` at the current position, repeating interrupted and short writes.
std::expected<void, FileError> write_fully(int fd, const char* data, std::size_t size);

}  // namespace kestrane::datamove
