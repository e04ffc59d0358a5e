#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "datamove/file_access.h"

namespace kestrane::datamove {

// What identifies one entry and its content: if any of these differs later, the entry was replaced or written.
struct EntryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  nlink_t links = 0;
  struct timespec modified {};
  struct timespec changed {};

  static EntryIdentity of(const struct stat& st);
  bool operator==(const EntryIdentity& other) const;
};

// One entry of a folder tree, held open. The descriptor carries a shared lock (the read lease) that keeps every
// cooperating writer out, and the identity taken when it was opened lets the move prove before each use that
// nothing else changed it either.
struct DataMoveEntry {
  std::string relative_path;  // empty for the folder itself; "/" between components
  std::string name;           // the last component, empty for the folder itself
  std::size_t parent = 0;     // index of the folder that holds it (unused for the folder itself)
  base::UniqueFd handle;
  bool is_directory = false;
  EntryIdentity identity;
};

// The entries of one folder tree in walk order: parents before their children, children sorted by name.
struct DataMoveSnapshot {
  std::filesystem::path root;
  std::vector<DataMoveEntry> entries;

  bool empty() const { return entries.empty(); }
  bool has_file() const;
};

// The snapshot of `root`: empty when nothing is there. A root that is not a plain directory gives the error of
// `directory_exists_strict`; the walk's errors are those of `snapshot_tree_with_leases`.
std::expected<DataMoveSnapshot, FileError> snapshot_directory(const std::filesystem::path& root);

// Walks the tree below `snapshot.root` and appends every entry, leased. A symbolic link anywhere gives "Reparse
// point refused: <path>", an entry that vanishes "Source disappeared", one that cannot be opened or leased "Cannot
// cold-copy <path>: <error>", one that changes kind or identity while being opened "Source changed while acquiring
// its read lease", and a device, pipe or socket "Special file refused: <path>".
std::expected<void, FileError> snapshot_tree_with_leases(DataMoveSnapshot& snapshot);

// Proves that `entry` is still the entry leased at its place in the tree: same identity and still reachable
// there under its name. Otherwise "Source changed while it was being copied: <path>".
std::expected<void, FileError> check_entry_unchanged(const DataMoveSnapshot& snapshot, std::size_t index);

// Creates `destination` (one level; an existing empty plain directory is accepted, "Destination is not an empty
// ordinary directory" when it holds entries) and copies every entry of `snapshot` into it: folders are created,
// files are created new, copied, flushed, and compared with their source by size ("Copy length mismatch") and
// content ("Copy content mismatch"). The first error stops the copy; what was written stays.
std::expected<void, FileError> copy_snapshot_verified(const DataMoveSnapshot& snapshot,
                                                      const std::filesystem::path& destination);

}  // namespace kestrane::datamove
