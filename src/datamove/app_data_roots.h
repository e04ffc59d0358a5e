#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "datamove/file_access.h"

namespace kestrane::datamove {

// The two per-user folders under which each edition keeps its data: the roaming root holds the application data
// directory (database, settings) and the local root holds machine-local data such as the move's backups.
struct AppDataRoots {
  std::filesystem::path roaming;
  std::filesystem::path local;
};

// The roots of the current user: $XDG_DATA_HOME and $XDG_STATE_HOME, each falling back to ~/.local/share and
// ~/.local/state when unset, empty or not absolute (a relative value is ignored, as the base-directory rules ask).
// A root that does not exist yet is created with mode 0700, as a fresh account has neither. Errors: a missing or
// relative $HOME when a fallback is needed, or the system's error while creating a root.
std::expected<AppDataRoots, FileError> user_app_data_roots();

// The same roots as user_app_data_roots names them, without creating anything: for the checks a start makes before
// it writes to the disk.
std::expected<AppDataRoots, FileError> user_app_data_root_paths();

}  // namespace kestrane::datamove
