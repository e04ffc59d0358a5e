#include "db/database_file.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace kestrane::db {

namespace {

std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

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
  std::filesystem::path file = directory / kDatabaseFileName;
  auto connection = Connection::open(file);
  if (!connection) {
    return std::unexpected(connection.error().message);
  }
  if (auto migrated = migrate_database(*connection, options); !migrated) {
    return std::unexpected(migrated.error().message);
  }
  return std::move(*connection);
}

}  // namespace kestrane::db
