/*
 * Moves an edition's data from the folders of its legacy identifier to those of its current one. A
 * locked state file carries the progress between runs: empty means not begun, "pending" means the
 * new folders may be half filled, "complete" means done. The legacy folders are copied to a fresh
 * backup first, and the new folders are then filled from that backup. The entry points at the end
 * wrap this run for program start: one tells beforehand whether it could matter, the others turn a
 * failure into a message and an exit status.
 */
#include "datamove/data_move.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <vector>

#include <fmt/core.h>

#include "brand/brand_identity.h"
#include "datamove/data_move_snapshot.h"

namespace kestrane::datamove {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDatabaseFileName = "kestrane.sqlite3";
constexpr std::string_view kBackupsFolderName = "QVX-RF-data-backups";
constexpr std::string_view kStatePending = "pending\n";
// The line feed is part of the state: content is compared whole, so "complete" without it counts
// as damaged.
constexpr std::string_view kStateComplete = "complete\n";
constexpr std::array<std::string_view, 3> kSidecarNames = {"kestrane.sqlite3-wal", "kestrane.sqlite3-shm",
                                                           "kestrane.sqlite3-journal"};
// The longest content worth reading: anything longer than "complete\n" is damaged anyway.
constexpr std::size_t kStateReadLimit = 64;

// Returning the unexpected itself lets functions with different value types share this, since it
// converts to each of their results.
template <typename T>
std::unexpected<FileError> fail(T&& message) {
  return std::unexpected(file_error(std::string(std::forward<T>(message))));
}

// Every entry of a snapshot stays open until the move ends, which a large legacy tree would take past the usual
// soft limit of 1024 descriptors; the hard limit is the process's to use. The old limit comes back afterwards.
class OpenFileLimitRaise {
 public:
  // A limit that cannot be read or raised is not an error; the move goes on with the old one and
  // the destructor then has nothing to restore.
  OpenFileLimitRaise() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit raised = saved_;
    raised.rlim_cur = saved_.rlim_max;
    active_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
  }
  ~OpenFileLimitRaise() {
    if (active_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // A copy would put the old limit back when it is destroyed, while the original still counts on
  // the raised one.
  OpenFileLimitRaise(const OpenFileLimitRaise&) = delete;
  OpenFileLimitRaise& operator=(const OpenFileLimitRaise&) = delete;

 private:
  rlimit saved_{};
  bool active_ = false;
};

std::expected<void, FileError> check_roots(const AppDataRoots& roots) {
  const fs::path& roaming = roots.roaming;
  const fs::path& local = roots.local;
  if (!roaming.is_absolute() || !local.is_absolute() || path_is_within(roaming, local) ||
      path_is_within(local, roaming)) {
    return fail("AppData roots must be absolute, distinct and non-nested");
  }
  // Every folder from "/" down to each root must be a plain folder. Checked from the top, so that a linked
  // ancestor is named as such instead of surfacing as a failed lookup of the folders below it.
  for (const fs::path* root : {&roaming, &local}) {
    std::vector<fs::path> chain;
    fs::path folder = root->lexically_normal();
    // A path such as "/data/a/" has an empty last component, so its parent is "/data/a" itself;
    // without this step that folder would be checked twice.
    if (!folder.has_filename()) folder = folder.parent_path();
    // The parent of "/" is "/" again, so the loop has to stop there by its own test.
    for (;; folder = folder.parent_path()) {
      chain.push_back(folder);
      if (folder == folder.root_path()) break;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      auto exists = directory_exists_strict(*it);
      if (!exists) return std::unexpected(exists.error());
      if (!*exists) return fail("AppData ancestor is missing");
    }
  }
  return {};
}

// The held state file with what it read at the start.
struct StateFile {
  // The lock belongs to this open file, so the descriptor must stay open for as long as the move
  // works.
  base::UniqueFd handle;
  std::string content;
};

// Opens, checks, locks and reads the state file, in that order: the content is read under the
// lock, so another instance holding it cannot change the state in between. A missing file is
// created empty, which also happens on runs that turn out to have nothing to move.
std::expected<StateFile, FileError> open_state_file(const fs::path& path) {
  auto metadata = metadata_no_follow(path);
  if (!metadata) return std::unexpected(metadata.error());
  const std::optional<struct stat>& found = *metadata;
  if (found && (S_ISDIR(found->st_mode) || S_ISLNK(found->st_mode))) {
    return fail("Invalid migration state file");
  }
  // O_NONBLOCK keeps the open from waiting on a special file found at this path; the regular-file
  // test below then refuses it.
  auto opened = open_no_follow(path, O_RDWR | O_CREAT | O_NONBLOCK, 0600);
  if (!opened) {
    if (opened.error().code == ELOOP) return fail("Migration state is a reparse point");
    return std::unexpected(opened.error());
  }
  // Examines the file actually opened, as the entry at the path may have been replaced since the
  // first look.
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("Invalid migration state file");
  // No other instance may work on the same state file: the second one stops here with the system's error.
  if (::flock(opened->get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(os_error(errno));

  // Longer content is cut at 65 bytes, which still cannot equal the nine bytes of "complete\n", so
  // it is refused like other damage.
  std::array<char, kStateReadLimit + 1> buffer{};
  auto got = read_fully_at(opened->get(), buffer.data(), buffer.size(), 0);
  if (!got) return std::unexpected(got.error());
  return StateFile{std::move(*opened), std::string(buffer.data(), *got)};
}

// Overwrites first and truncates afterwards, so the file does not pass through an empty state that
// would read as "not begun". Writing "pending\n" over "complete\n" leaves "pending\n\n" until the
// truncation, which the next run refuses as well.
std::expected<void, FileError> write_migration_state(const StateFile& state, std::string_view text) {
  if (::lseek(state.handle.get(), 0, SEEK_SET) < 0) return std::unexpected(os_error(errno));
  if (auto written = write_fully(state.handle.get(), text.data(), text.size()); !written) return written;
  if (::ftruncate(state.handle.get(), static_cast<off_t>(text.size())) != 0) return std::unexpected(os_error(errno));
  // The state must be on disk before the caller goes on, or a power loss could leave changed
  // folders beside an older state.
  if (::fsync(state.handle.get()) != 0) return std::unexpected(os_error(errno));
  return {};
}

std::expected<bool, FileError> directory_is_empty(const fs::path& path) {
  auto folder = open_no_follow(path, O_RDONLY | O_DIRECTORY);
  if (!folder) return std::unexpected(folder.error());
  auto names = list_directory_sorted(folder->get());
  if (!names) return std::unexpected(names.error());
  return names->empty();
}

// An existing folder is an error here, so a caller that gets success knows the folder is new.
std::expected<void, FileError> create_folder(const fs::path& path) {
  auto parent = open_parent_no_follow(path);
  if (!parent) return std::unexpected(parent.error());
  if (::mkdirat(parent->get(), path.filename().c_str(), 0700) != 0) return std::unexpected(os_error(errno));
  return {};
}

// Changes A-Z only and leaves the bytes of non-ASCII names as they are, independent of the locale.
std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered;
}

void report_stage(const DataMoveRequest& request, DataMoveStage stage) {
  if (request.on_stage) request.on_stage(stage);
}

// The move's state file of `identifier`, beside its data folder in the roaming root.
fs::path state_file_path(const fs::path& roaming, std::string_view identifier) {
  return roaming / fmt::format(".{}.migration-state", identifier);
}

}  // namespace

// Everything up to the "pending" mark can fail and be tried again, since the new folders have not
// been filled by then. After the mark, a failure leaves "pending" behind and later runs stop at
// the state check until someone has looked at the folders.
std::expected<DataMoveOutcome, FileError> run_edition_app_data_move(const DataMoveRequest& request) {
  auto identity = brand::resolve_brand_migration_identity(request.brand_table, request.app_identifier);
  if (!identity) return fail(identity.error());
  if (auto checked = check_roots(request.roots); !checked) return std::unexpected(checked.error());

  const fs::path roaming = request.roots.roaming.lexically_normal();
  const fs::path local = request.roots.local.lexically_normal();
  const fs::path legacy_roaming = roaming / identity->legacy_identifier;
  const fs::path legacy_local = local / identity->legacy_identifier;
  const fs::path new_roaming = roaming / identity->current_identifier;
  const fs::path new_local = local / identity->current_identifier;
  const fs::path state_path = state_file_path(roaming, identity->current_identifier);

  // Declared before the snapshots, so it is destroyed after them and the old limit returns only
  // once they are gone.
  OpenFileLimitRaise open_file_limit;
  auto state = open_state_file(state_path);
  if (!state) return std::unexpected(state.error());
  report_stage(request, DataMoveStage::StateFileHeld);
  // Comes before the look at the database: a move that broke off may already have copied that
  // file, and its presence would then pass for a finished move.
  if (!state->content.empty() && state->content != kStateComplete) {
    return fail(fmt::format("Incomplete or invalid migration; preserve backups and inspect {}", state_path.string()));
  }

  auto new_roaming_exists = directory_exists_strict(new_roaming);
  if (!new_roaming_exists) return std::unexpected(new_roaming_exists.error());
  auto new_local_exists = directory_exists_strict(new_local);
  if (!new_local_exists) return std::unexpected(new_local_exists.error());

  auto database = metadata_no_follow(new_roaming / kDatabaseFileName);
  if (!database) return std::unexpected(database.error());
  const std::optional<struct stat>& database_entry = *database;
  // A database entry that is neither folder nor link shows that the new folders are in use. This
  // holds for an empty state too, as on an installation that had no legacy data.
  if (database_entry && !S_ISDIR(database_entry->st_mode) && !S_ISLNK(database_entry->st_mode)) {
    return DataMoveOutcome::NotNeeded;
  }
  // With the state complete but both new folders gone, the run continues as if for the first time
  // and copies the legacy data again.
  if (state->content == kStateComplete && (*new_roaming_exists || *new_local_exists)) {
    return fail("Completed migration database is missing; existing directories were preserved");
  }

  auto legacy_roaming_snapshot = snapshot_directory(legacy_roaming);
  if (!legacy_roaming_snapshot) return std::unexpected(legacy_roaming_snapshot.error());
  auto legacy_local_snapshot = snapshot_directory(legacy_local);
  if (!legacy_local_snapshot) return std::unexpected(legacy_local_snapshot.error());
  // Legacy trees holding only folders count as nothing to move.
  if (!legacy_roaming_snapshot->has_file() && !legacy_local_snapshot->has_file()) return DataMoveOutcome::NotNeeded;

  // New folders that exist but are empty are accepted; one entry of whatever kind in either stops
  // the move.
  for (auto [exists, folder] :
       {std::pair{*new_roaming_exists, &new_roaming}, std::pair{*new_local_exists, &new_local}}) {
    if (!exists) continue;
    auto empty = directory_is_empty(*folder);
    if (!empty) return std::unexpected(empty.error());
    if (!*empty)
      return fail("Existing destination has data but no complete database; no overwrite or merge is allowed");
  }

  // A sidecar can hold changes not yet in the main database file, so copying around it could lose
  // them. Names are compared in lower case, so "KESTRANE.SQLITE3-WAL" stops the move too; the
  // whole relative path must match, so only the top of the roaming folder counts.
  for (const DataMoveEntry& entry : legacy_roaming_snapshot->entries) {
    const std::string lowered = lower_ascii(entry.relative_path);
    if (std::find(kSidecarNames.begin(), kSidecarNames.end(), lowered) != kSidecarNames.end()) {
      return fail("SQLite sidecar present; close the old application cleanly before migration");
    }
  }

  const fs::path backups = local / kBackupsFolderName;
  auto backups_exist = directory_exists_strict(backups);
  if (!backups_exist) return std::unexpected(backups_exist.error());
  if (!*backups_exist) {
    if (auto made = create_folder(backups); !made) return std::unexpected(made.error());
  }

  // Time and process id make the backup's name distinct from those of earlier attempts. Should the
  // name exist all the same, create_folder fails and the older backup is not written into.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return fail("The system clock is set before 1970");
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const fs::path backup =
      backups / fmt::format("{}-{}-{}", identity->current_identifier, nanoseconds, static_cast<long>(::getpid()));
  if (auto made = create_folder(backup); !made) return std::unexpected(made.error());

  if (auto copied = copy_snapshot_verified(*legacy_roaming_snapshot, backup / "roaming"); !copied) {
    return std::unexpected(copied.error());
  }
  if (auto copied = copy_snapshot_verified(*legacy_local_snapshot, backup / "local"); !copied) {
    return std::unexpected(copied.error());
  }
  // The backup is read afresh, so the new folders are filled from what the backup holds and not
  // from the legacy folders, which may change meanwhile.
  auto backup_roaming_snapshot = snapshot_directory(backup / "roaming");
  if (!backup_roaming_snapshot) return std::unexpected(backup_roaming_snapshot.error());
  auto backup_local_snapshot = snapshot_directory(backup / "local");
  if (!backup_local_snapshot) return std::unexpected(backup_local_snapshot.error());

  // Has to come after the backup and before the first write to the new folders. Earlier, a failed
  // backup would block later runs; later, an interrupted copy would go unmarked.
  if (auto written = write_migration_state(*state, kStatePending); !written) return std::unexpected(written.error());
  report_stage(request, DataMoveStage::PendingWritten);

  if (auto copied = copy_snapshot_verified(*backup_roaming_snapshot, new_roaming); !copied) {
    return std::unexpected(copied.error());
  }
  if (auto copied = copy_snapshot_verified(*backup_local_snapshot, new_local); !copied) {
    return std::unexpected(copied.error());
  }
  // Nothing here can stop another program from writing the legacy folders, so the move proves that nothing did
  // before it calls itself complete: a change means the new folders may miss data, and "pending" stays.
  for (const DataMoveSnapshot* legacy : {&*legacy_roaming_snapshot, &*legacy_local_snapshot}) {
    for (std::size_t i = 0; i < legacy->entries.size(); ++i) {
      if (auto unchanged = check_entry_unchanged(*legacy, i); !unchanged) return std::unexpected(unchanged.error());
    }
  }
  // Written last, after both copies and the recheck, because later runs take this text as proof
  // that the move finished.
  if (auto written = write_migration_state(*state, kStateComplete); !written) return std::unexpected(written.error());
  return DataMoveOutcome::Moved;
}

// A cheap look ahead that creates nothing. It answers false only when the state file and both
// legacy folders are all absent; unknown roots or an unknown identifier give true, leaving it to
// the real run to report the error.
bool edition_app_data_move_may_act(std::string_view app_identifier) {
  auto roots = user_app_data_root_paths();
  if (!roots) return true;
  auto identity = brand::resolve_brand_migration_identity(brand::BRAND_IDENTITIES, app_identifier);
  if (!identity) return true;
  const fs::path state_path = state_file_path(roots->roaming, identity->current_identifier);
  for (const fs::path& path :
       {state_path, roots->roaming / identity->legacy_identifier, roots->local / identity->legacy_identifier}) {
    // The link itself is examined, so a dangling link counts as present. An access error gives a
    // type other than not_found and therefore also true.
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() != fs::file_type::not_found) return true;  // present, or not readable: the move decides
  }
  return false;
}

std::string data_move_message_text(std::string_view error) {
  return fmt::format(
      "QVX RF data migration was stopped.\n"
      "\n"
      "Old data and backups were preserved. No overwrite or merge was performed.\n"
      "Close the old application and inspect the migration state before continuing.\n"
      "\n"
      "{}",
      error);
}

// Moved and NotNeeded both give 0, so the caller cannot tell them apart and simply goes on
// starting.
int move_edition_app_data(const DataMoveRequest& request, ErrorMessageBox& message_box) {
  auto moved = run_edition_app_data_move(request);
  if (moved) return 0;
  message_box.show_error(kDataMoveMessageTitle, data_move_message_text(moved.error().message));
  return kDataMoveFailedExitStatus;
}

// Creates missing roots before the run, because check_roots refuses a root that does not exist. A
// failure there is shown in the same message as a failed move.
int move_edition_app_data(std::string_view app_identifier, ErrorMessageBox& message_box) {
  auto roots = user_app_data_roots();
  if (!roots) {
    message_box.show_error(kDataMoveMessageTitle, data_move_message_text(roots.error().message));
    return kDataMoveFailedExitStatus;
  }
  // The empty last member means no stage callback, which report_stage allows for.
  DataMoveRequest request{std::string(app_identifier), *roots, brand::BRAND_IDENTITIES, {}};
  return move_edition_app_data(request, message_box);
}

}  // namespace kestrane::datamove
