#pragma once

// Small files that only this user may read, beside the database: the key file and the marker of the key store.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "sync/data_key.h"

namespace kestrane::sync::detail {

// The content of `path`, KeyNotFound when there is no such file, or a description of why it is refused: a
// symbolic link, not a regular file, another owner, group or other permission bits, or a read failure.
KeyRead read_private_file(const std::filesystem::path& path);

// Writes `content` as the new file `path`, mode 0600: a temporary file in the same folder, written and fsynced, then
// linked to its name (so a reader never sees half a file) and the folder fsynced. A file already at `path` is kept
// untouched and answered as AlreadyExists.
std::expected<KeyWrite, std::string> create_private_file(const std::filesystem::path& path, std::string_view content);

}  // namespace kestrane::sync::detail
