#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/core.h>

#include "app/startup.h"
#include "auth/auth_errors.h"
#include "base/os_error.h"
#include "datamove/file_access.h"
#include "datamove/release_smoke.h"
#include "db/database_file.h"
#include "db/migration.h"

namespace kestrane::app {

namespace {

std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;  // relative XDG values are to be ignored
  return path;
}

}  // namespace

std::expected<ApplicationDirectories, std::string> application_directories() {
  auto data = db::application_data_directory();
  if (!data) return std::unexpected(data.error());
  std::filesystem::path cache_home;
  if (auto cache = absolute_from_environment("XDG_CACHE_HOME")) {
    cache_home = *cache;
  } else if (auto home = absolute_from_environment("HOME")) {
    cache_home = *home / ".cache";
  } else {
    cache_home = *data / "cache";
  }
  return ApplicationDirectories{*data, *data / "webview", cache_home / db::kApplicationIdentifier / "webview"};
}

std::expected<std::filesystem::path, std::string> choose_application_data_directory(
    const datamove::StartupEnvironment& environment, const std::filesystem::path& temp_dir,
    const std::filesystem::path& default_dir, const std::optional<std::filesystem::path>& preload_dir) {
  auto isolated = datamove::resolve_release_smoke_app_data_dir(environment, temp_dir);
  if (!isolated) return std::unexpected(isolated.error());
  std::filesystem::path chosen = isolated->value_or(default_dir);
  if (preload_dir) {
    // The preload script was admitted for one directory; the database it is shown beside must live in that same
    // directory, however the path to it was spelled.
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(chosen, error);
    if (error) return std::unexpected(base::os_error_text(error.value()));
    if (!std::equal(resolved.begin(), resolved.end(), preload_dir->begin(), preload_dir->end())) {
      return std::unexpected(std::string(kPreloadAppDataRootChangedText));
    }
  }
  return chosen;
}

std::expected<void, std::string> check_start_before_creating(const std::filesystem::path& data_dir,
                                                             const std::optional<std::string>& initial_admin_password,
                                                             bool data_move_may_act) {
  namespace fs = std::filesystem;
  // The lock file is made beside the data folder, and the data folder (with any missing folder above it) below the
  // nearest folder that exists; that folder must take new entries. access() also knows a read-only file system.
  fs::path folder = data_dir.parent_path();
  std::error_code error;
  while (fs::symlink_status(folder, error).type() == fs::file_type::not_found && folder.has_relative_path()) {
    folder = folder.parent_path();
  }
  // A path in the way that is not a folder is the data move's to name, as it names every doubt about its roots.
  if (fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) != 0) {
    return std::unexpected(
        fmt::format("the application data directory {} cannot be set up: the folder {} cannot be "
                    "written: {}",
                    data_dir.string(), folder.string(), base::os_error_text(errno)));
  }
  if (db::usable_initial_admin_password(initial_admin_password) || data_move_may_act) return {};
  if (fs::symlink_status(data_dir / db::kDatabaseFileName, error).type() != fs::file_type::not_found) return {};
  return std::unexpected(db::missing_initial_admin_password_text(db::kNoUserAccountPurpose));
}

std::expected<std::shared_ptr<AppState>, std::string> open_application_state(const SetupInputs& inputs,
                                                                             const AppStateFactory& make_state) {
  db::SeedOptions seed;
  seed.initial_admin_password = inputs.initial_admin_password;
  seed.hash_password = [](std::string_view password) { return auth::hash_password_or_text(password); };
  auto connection = db::open_database(inputs.data_dir, seed);
  if (!connection) return std::unexpected(connection.error());
  return make_state(std::move(*connection), inputs.data_dir / db::kDatabaseFileName);
}

void auto_start_services(AppState& state, const std::vector<ServiceHooks>& services, const ErrorLineSink& error_line) {
  for (const auto& service : services) {
    if (!service.auto_start) continue;
    std::vector<std::string> lines;
    try {
      lines = service.auto_start(state);
    } catch (const std::exception& e) {
      lines = {fmt::format("Background service auto-start failed: {}", e.what())};
    } catch (...) {
      lines = {"Background service auto-start failed: unknown failure"};
    }
    for (const auto& line : lines) error_line(line);
  }
}

std::vector<BackgroundService> shutdown_services(const std::shared_ptr<AppState>& state,
                                                 const std::vector<ServiceHooks>& services) {
  std::vector<BackgroundService> stops;
  for (const auto& service : services) {
    if (!service.stop) continue;
    stops.push_back(BackgroundService{service.shutdown_prefix, [state, stop = service.stop] { return stop(*state); }});
  }
  return stops;
}

}  // namespace kestrane::app
