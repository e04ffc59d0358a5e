#include "db/database_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/unique_fd.h"

namespace kestrane::db {

namespace {

std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::string os_text(int error) {
  return std::system_category().message(error);
}

// Whether a new file can be made in `directory`: an unnamed one where the file system knows them, else a named one
// removed again at once. An access check would not do: it ignores read-only mounts for root, and immutable folders.
std::expected<void, int> probe_directory_write(const std::filesystem::path& directory) {
  if (const base::UniqueFd unnamed(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      unnamed.valid()) {
    return {};
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(errno);
  const std::filesystem::path probe =
      directory / fmt::format(".kestrane-write-check-{}", static_cast<long>(::getpid()));
  base::UniqueFd named(::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!named.valid()) return std::unexpected(errno);
  named.reset();
  ::unlink(probe.c_str());
  return {};
}

}  // namespace

Result<void> use_write_ahead_log(Connection& connection) {
  // The mode is kept in the file, so this only finds it set from the second start on. The synchronous setting
  // stays SQLite's default (FULL): a commit is on the disk, in the log, before the caller answers it.
  auto mode = query_optional_text(connection, "PRAGMA journal_mode = WAL");
  if (!mode) return std::unexpected(mode.error());
  if (*mode != "wal") {
    return std::unexpected(Error{SQLITE_ERROR, fmt::format("the database {} cannot keep a write-ahead log (journal "
                                                           "mode {})",
                                                           connection.file_name(), mode->value_or("none"))});
  }
  return {};
}

std::expected<void, std::string> check_data_directory_writable(const std::filesystem::path& directory) {
  // SQLite keeps its write-ahead log and the log's shared-memory index beside the database (and makes them again
  // after a clean close removed them), so the folder must take new files.
  if (auto probed = probe_directory_write(directory); !probed) {
    return std::unexpected(fmt::format("the application data directory {} cannot be written: {}", directory.string(),
                                       os_text(probed.error())));
  }
  // SQLite opens a database it may not write read-only without a word; the first write would fail much later.
  // Opened and closed before SQLite has it open, so no lock of SQLite's is lost with the close.
  const std::filesystem::path file = directory / kDatabaseFileName;
  const base::UniqueFd database(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!database.valid()) {
    if (errno == ENOENT) return {};  // SQLite creates it in the folder just checked
    return std::unexpected(fmt::format("the database {} cannot be written: {}", file.string(), os_text(errno)));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> application_data_directory() {
  if (auto data_home = absolute_from_environment("XDG_DATA_HOME")) return *data_home / kApplicationIdentifier;
  if (auto home = absolute_from_environment("HOME")) {
    return *home / ".local" / "share" / kApplicationIdentifier;
  }
  return std::unexpected(
      std::string("cannot find the application data directory: neither XDG_DATA_HOME nor HOME "
                  "names an absolute directory"));
}

std::expected<Connection, std::string> open_database(const std::filesystem::path& directory,
                                                     const SeedOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("cannot create the application data directory {}: {}", directory.string(), ec.message()));
  }
  if (auto writable = check_data_directory_writable(directory); !writable) return std::unexpected(writable.error());
  std::filesystem::path file = directory / kDatabaseFileName;
  auto connection = Connection::open(file);
  if (!connection) {
    return std::unexpected(connection.error().message);
  }
  if (auto migrated = migrate_database(*connection, options); !migrated) {
    return std::unexpected(migrated.error().message);
  }
  // After the migration, so that a refused start leaves a file of an earlier release byte for byte as it was.
  if (auto logged = use_write_ahead_log(*connection); !logged) return std::unexpected(logged.error().message);
  return std::move(*connection);
}

}  // namespace kestrane::db
