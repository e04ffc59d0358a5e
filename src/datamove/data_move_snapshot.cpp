/*
 * Opens and share-locks every entry of a folder tree, then copies the tree into a new or empty
 * folder, reading each file back to compare it. lease_entry adds a folder before its children, so
 * the copy has each target folder open before anything goes into it. The descriptors in the
 * snapshot hold the locks, so the snapshot must live until its last copy is done. Identities
 * recorded at lease time are compared again around each copy. A failure ends the walk or the copy
 * at once, and nothing written so far is removed.
 */
#include "datamove/data_move_snapshot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/core.h>

namespace kestrane::datamove {

namespace fs = std::filesystem;

namespace {

// Copying and comparing are separate passes over the file, so the two piece sizes are independent
// and neither affects the result.
constexpr std::size_t kCopyPiece = std::size_t{8} * 1024;
constexpr std::size_t kComparePiece = std::size_t{32} * 1024;

// The nanoseconds count too, so a rewrite within the same second is still seen as a change.
bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Joining an empty path would append a slash, "/a/b" becoming "/a/b/", and a trailing slash makes
// the system follow a link at that name instead of reporting it.
fs::path entry_path(const DataMoveSnapshot& snapshot, const std::string& relative_path) {
  return relative_path.empty() ? snapshot.root : snapshot.root / relative_path;
}

FileError changed_while_leasing() {
  return file_error("Source changed while acquiring its read lease");
}

// Leases one entry and, for a folder, everything below it. `parent_fd` is -1 for the tree's root.
std::expected<void, FileError> lease_entry(DataMoveSnapshot& snapshot, int parent_fd, std::size_t parent,
                                           const std::string& name, const std::string& relative_path) {
  // For children this path only serves the error texts; they are reached through `parent_fd`, so
  // renaming a folder higher up cannot redirect the walk.
  const fs::path path = entry_path(snapshot, relative_path);
  struct stat before {};
  if (parent_fd < 0) {
    auto metadata = metadata_no_follow(path);
    if (!metadata) return std::unexpected(metadata.error());
    const std::optional<struct stat>& found = *metadata;
    if (!found) return std::unexpected(file_error("Source disappeared"));
    before = *found;
  } else if (::fstatat(parent_fd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::unexpected(file_error("Source disappeared"));
    return std::unexpected(os_error(errno));
  }
  // The lookups above do not follow links, so a link shows up here as itself; following it could
  // lead out of the tree or round in a circle.
  if (S_ISLNK(before.st_mode))
    return std::unexpected(file_error(fmt::format("Reparse point refused: {}", path.string())));
  if (!S_ISDIR(before.st_mode) && !S_ISREG(before.st_mode)) {
    return std::unexpected(file_error(fmt::format("Special file refused: {}", path.string())));
  }
  const bool is_directory = S_ISDIR(before.st_mode);

  // O_NONBLOCK keeps a pipe swapped in after the check above from stalling the open; it is refused below.
  const int flags = O_RDONLY | O_NONBLOCK | (is_directory ? O_DIRECTORY : 0);
  base::UniqueFd handle;
  if (parent_fd < 0) {
    auto opened = open_no_follow(path, flags);
    if (!opened) {
      return std::unexpected(FileError{opened.error().code,
                                       fmt::format("Cannot cold-copy {}: {}", path.string(), opened.error().message)});
    }
    handle = std::move(*opened);
  } else {
    // O_NOFOLLOW makes the open fail if a link has taken the name since fstatat looked at it.
    handle = base::UniqueFd(::openat(parent_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.valid()) {
      int code = errno;
      return std::unexpected(
          FileError{code, fmt::format("Cannot cold-copy {}: {}", path.string(), os_error_text(code))});
    }
  }
  // The shared lock is the read lease: a cooperating writer asks for an exclusive lock and is kept out until the
  // move ends. Writers that do not lock are caught by the identity checks before and after each copy.
  if (::flock(handle.get(), LOCK_SH | LOCK_NB) != 0) {
    // LOCK_NB makes a conflicting lock fail at once instead of waiting for its holder. errno is
    // saved first because building the text may overwrite it.
    int code = errno;
    return std::unexpected(FileError{code, fmt::format("Cannot cold-copy {}: {}", path.string(), os_error_text(code))});
  }
  // The recorded identity comes from the descriptor after locking, not from `before`, so its size
  // and times describe what the lock covers.
  struct stat after {};
  if (::fstat(handle.get(), &after) != 0) return std::unexpected(os_error(errno));
  if (S_ISDIR(after.st_mode) != is_directory || (!is_directory && !S_ISREG(after.st_mode)) ||
      after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
    return std::unexpected(changed_while_leasing());
  }

  // The entry is addressed by index from here on: the recursion pushes more entries, and a growing
  // vector would invalidate a reference to this one.
  const std::size_t index = snapshot.entries.size();
  snapshot.entries.push_back(
      DataMoveEntry{relative_path, name, parent, std::move(handle), is_directory, EntryIdentity::of(after)});
  if (!is_directory) return {};

  // A root with "a/b.txt" and "c.txt" gives entries 0 "", 1 "a" (parent 0), 2 "a/b.txt" (parent 1)
  // and 3 "c.txt" (parent 0).
  auto children = list_directory_sorted(snapshot.entries[index].handle.get());
  if (!children) return std::unexpected(children.error());
  for (const std::string& child : *children) {
    std::string child_path = relative_path;
    // Children of the root get no leading slash; "/a" would count as absolute and replace the root
    // when joined to it.
    if (!child_path.empty()) child_path += '/';
    child_path += child;
    auto leased = lease_entry(snapshot, snapshot.entries[index].handle.get(), index, child, child_path);
    if (!leased) return leased;
  }
  return {};
}

// O_EXCL refuses a name that already exists, and O_RDWR lets the second pass read the copy back
// through the same descriptor. The mask drops the set-user-ID, set-group-ID and sticky bits.
std::expected<void, FileError> copy_file_verified(const DataMoveEntry& source, int target_dir) {
  base::UniqueFd target(::openat(target_dir, source.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 source.identity.mode & 0777));
  if (!target.valid()) return std::unexpected(os_error(errno));

  std::array<char, kCopyPiece> piece{};
  off_t offset = 0;
  // A file of 20000 bytes is copied as 8192, 8192 and 3616 bytes; the next read returns 0 and ends
  // the loop.
  for (;;) {
    auto got = read_fully_at(source.handle.get(), piece.data(), piece.size(), offset);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    auto written = write_fully(target.get(), piece.data(), *got);
    if (!written) return std::unexpected(written.error());
    offset += static_cast<off_t>(*got);
  }
  // A delayed write error may only surface here, so this result matters as much as that of the
  // writes.
  if (::fsync(target.get()) != 0) return std::unexpected(os_error(errno));

  struct stat source_stat {};
  struct stat target_stat {};
  if (::fstat(source.handle.get(), &source_stat) != 0 || ::fstat(target.get(), &target_stat) != 0) {
    return std::unexpected(os_error(errno));
  }
  if (source_stat.st_size != target_stat.st_size) return std::unexpected(file_error("Copy length mismatch"));

  std::vector<char> left(kComparePiece);
  std::vector<char> right(kComparePiece);
  // For 70000 bytes the offsets are 0, 32768 and 65536, the last piece holding 4464 bytes. An
  // empty file needs no round, as the sizes already matched.
  for (off_t at = 0; at < source_stat.st_size; at += static_cast<off_t>(kComparePiece)) {
    auto a = read_fully_at(source.handle.get(), left.data(), left.size(), at);
    if (!a) return std::unexpected(a.error());
    auto b = read_fully_at(target.get(), right.data(), right.size(), at);
    if (!b) return std::unexpected(b.error());
    // The counts are compared first, so memcmp only covers bytes that both reads delivered.
    if (*a != *b || std::memcmp(left.data(), right.data(), *a) != 0) {
      return std::unexpected(file_error("Copy content mismatch"));
    }
  }
  return {};
}

}  // namespace

// The access time is left out because the move's own reading may advance it.
EntryIdentity EntryIdentity::of(const struct stat& st) {
  return EntryIdentity{st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_nlink, st.st_mtim, st.st_ctim};
}

// The change time is compared as well because a program can set the modification time back, but
// not the change time.
bool EntryIdentity::operator==(const EntryIdentity& other) const {
  return device == other.device && inode == other.inode && mode == other.mode && size == other.size &&
         links == other.links && same_time(modified, other.modified) && same_time(changed, other.changed);
}

// A tree of nothing but folders gives false here although `empty()` is false for it too.
bool DataMoveSnapshot::has_file() const {
  for (const DataMoveEntry& entry : entries) {
    if (!entry.is_directory) return true;
  }
  return false;
}

// A missing root is a normal result, but one that vanishes between this check and the walk is an
// error.
std::expected<DataMoveSnapshot, FileError> snapshot_directory(const fs::path& root) {
  DataMoveSnapshot snapshot{root, {}};
  auto exists = directory_exists_strict(root);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return snapshot;
  auto walked = snapshot_tree_with_leases(snapshot);
  if (!walked) return std::unexpected(walked.error());
  return snapshot;
}

// `entries` must be empty on entry, because the copy takes index 0 for the root.
std::expected<void, FileError> snapshot_tree_with_leases(DataMoveSnapshot& snapshot) {
  return lease_entry(snapshot, -1, 0, std::string(), std::string());
}

// A name that can no longer be looked up counts as a change, while a failing fstat on the held
// descriptor is reported as a system error. An index out of range throws.
std::expected<void, FileError> check_entry_unchanged(const DataMoveSnapshot& snapshot, std::size_t index) {
  const DataMoveEntry& entry = snapshot.entries.at(index);
  const fs::path path = entry_path(snapshot, entry.relative_path);
  auto changed = [&] {
    return std::unexpected(file_error(fmt::format("Source changed while it was being copied: {}", path.string())));
  };
  struct stat now {};
  if (::fstat(entry.handle.get(), &now) != 0) return std::unexpected(os_error(errno));
  if (!(EntryIdentity::of(now) == entry.identity)) return changed();

  // The descriptor pins the inode; the name must still lead to it, or someone renamed or replaced the entry.
  struct stat named {};
  if (entry.relative_path.empty()) {
    auto metadata = metadata_no_follow(path);
    if (!metadata) return changed();
    const std::optional<struct stat>& found = *metadata;
    if (!found) return changed();
    named = *found;
  } else if (::fstatat(snapshot.entries.at(entry.parent).handle.get(), entry.name.c_str(), &named,
                       AT_SYMLINK_NOFOLLOW) != 0) {
    return changed();
  }
  // Device and inode are enough here, since the full identity was just proved on the descriptor.
  if (named.st_dev != now.st_dev || named.st_ino != now.st_ino) return changed();
  return {};
}

std::expected<void, FileError> copy_snapshot_verified(const DataMoveSnapshot& snapshot, const fs::path& destination) {
  auto parent = open_parent_no_follow(destination);
  if (!parent) return std::unexpected(parent.error());
  const std::string destination_name = destination.filename().string();
  if (::mkdirat(parent->get(), destination_name.c_str(), 0700) != 0) {
    int code = errno;
    if (code != EEXIST) return std::unexpected(os_error(code));
    // EEXIST does not say what kind of entry is there, so only a plain directory may pass.
    auto exists = directory_exists_strict(destination);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::unexpected(os_error(code));
  }
  base::UniqueFd root(
      ::openat(parent->get(), destination_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid()) return std::unexpected(os_error(errno));
  // Listing through the descriptor ties the emptiness check to the very folder that is written to.
  auto existing = list_directory_sorted(root.get());
  if (!existing) return std::unexpected(existing.error());
  if (!existing->empty()) return std::unexpected(file_error("Destination is not an empty ordinary directory"));

  // Runs parallel to `entries`; only folders below the root fill their slot, and the root uses
  // `root` instead.
  std::vector<base::UniqueFd> targets(snapshot.entries.size());
  for (std::size_t i = 0; i < snapshot.entries.size(); ++i) {
    const DataMoveEntry& entry = snapshot.entries[i];
    auto unchanged = check_entry_unchanged(snapshot, i);
    if (!unchanged) return unchanged;
    if (entry.relative_path.empty()) continue;
    const int target_dir = entry.parent == 0 ? root.get() : targets[entry.parent].get();
    if (entry.is_directory) {
      // The owner bits are added so that files can be created inside: a source folder of mode 0555
      // is requested as 0755.
      if (::mkdirat(target_dir, entry.name.c_str(), (entry.identity.mode & 0777) | 0700) != 0) {
        return std::unexpected(os_error(errno));
      }
      targets[i] =
          base::UniqueFd(::openat(target_dir, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!targets[i].valid()) return std::unexpected(os_error(errno));
      continue;
    }
    auto copied = copy_file_verified(entry, target_dir);
    if (!copied) return copied;
    // Checked again after the comparison: a source that changed while it was read could have been compared
    // against a copy of its new half.
    unchanged = check_entry_unchanged(snapshot, i);
    if (!unchanged) return unchanged;
  }
  // The new names must survive a crash as surely as the file contents that fsync already made durable.
  for (const base::UniqueFd& target : targets) {
    if (target.valid() && ::fsync(target.get()) != 0) return std::unexpected(os_error(errno));
  }
  // The root has no slot in `targets`, so it is synced by itself.
  if (::fsync(root.get()) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace kestrane::datamove
