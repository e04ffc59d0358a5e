#pragma once

// Where the database lives and how start-up opens it.

#include <expected>
#include <filesystem>
#include <string>

#include "db/connection.h"
#include "db/migration.h"

namespace kestrane::db {

// The application identifier, which names the data directory.
inline constexpr std::string_view kApplicationIdentifier = "com.qvx.halvane";
// The database file inside the application data directory.
inline constexpr std::string_view kDatabaseFileName = "kestrane.sqlite3";

// The application data directory on Linux: $XDG_DATA_HOME/com.qvx.halvane, or ~/.local/share/com.qvx.halvane when
// XDG_DATA_HOME is unset, empty or relative (a relative value is ignored, as the XDG base directory rules say).
// Fails when neither XDG_DATA_HOME nor HOME gives an absolute directory. Nothing is created here.
std::expected<std::filesystem::path, std::string> application_data_directory();

// Puts the file of `connection` in write-ahead-log mode (journal_mode WAL), so that the read-only connections read
// a committed snapshot while the writing connection commits. Fails with SQLite's error, or when the file system
// cannot hold the log (SQLite then keeps another mode). Outside a transaction only.
Result<void> use_write_ahead_log(Connection& connection);

// Whether the program can write its data: a new file can be made in `directory` (SQLite's write-ahead log and its
// index go there) and "kestrane.sqlite3", when it exists, opens for writing. Fails with a text naming the folder or the
// file and the operating system's reason. Call it before the database is opened.
std::expected<void, std::string> check_data_directory_writable(const std::filesystem::path& directory);

// Start-up's database step: creates `directory` with any missing parents, checks that it and the database can be
// written (check_data_directory_writable), opens (creating when missing)
// "kestrane.sqlite3" in it, runs the migration and then puts the file in write-ahead-log mode
// (use_write_ahead_log). Any failure is returned as a text that start-up reports before
// ending with its fatal status: SQLite's own message for an open failure, the migration's error text unchanged
// (for example "both daily_inspection_results and tool_inspection_results exist; refusing to merge data"), or the
// operating system's error with the directory for a directory that cannot be created or written. A failed migration
// leaves the file as it was.
std::expected<Connection, std::string> open_database(const std::filesystem::path& directory,
                                                     const SeedOptions& options);

}  // namespace kestrane::db
