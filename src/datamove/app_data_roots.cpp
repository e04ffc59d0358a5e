/*
 * Derives the two per-user data roots from the environment and, on request, creates them. Both
 * paths are worked out before the first folder is made, so an unusable $HOME is reported with the
 * disk untouched.
 */
#include "datamove/app_data_roots.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace kestrane::datamove {

namespace fs = std::filesystem;

namespace {

// Testing the first character for '/' also rejects an empty value. $HOME is looked at only when
// the variable itself gives no absolute path.
std::expected<fs::path, FileError> xdg_root(const char* variable, const char* fallback_below_home) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return fs::path(value).lexically_normal();
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return std::unexpected(file_error("The home folder of the current user is not set to an absolute path"));
  }
  return (fs::path(home) / fallback_below_home).lexically_normal();
}

// Creates the missing folders of `root` from the top down. Existing ones are left as they are; whether they are
// plain folders is the move's own check.
std::expected<void, FileError> ensure_root(const fs::path& root) {
  // Grows by one component per round: for /home/u/.local/share it is /, /home, /home/u and so on,
  // so a parent exists before its child is made.
  fs::path partial;
  for (const fs::path& part : root) {
    partial /= part;
    // A trailing slash yields an empty last component, and the root itself needs no creating.
    if (part.empty() || partial == root.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  }
  return {};
}

}  // namespace

std::expected<AppDataRoots, FileError> user_app_data_root_paths() {
  auto roaming = xdg_root("XDG_DATA_HOME", ".local/share");
  if (!roaming) return std::unexpected(roaming.error());
  auto local = xdg_root("XDG_STATE_HOME", ".local/state");
  if (!local) return std::unexpected(local.error());
  return AppDataRoots{*roaming, *local};
}

std::expected<AppDataRoots, FileError> user_app_data_roots() {
  auto roots = user_app_data_root_paths();
  if (!roots) return std::unexpected(roots.error());
  if (auto made = ensure_root(roots->roaming); !made) return std::unexpected(made.error());
  if (auto made = ensure_root(roots->local); !made) return std::unexpected(made.error());
  return roots;
}

}  // namespace kestrane::datamove
