#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "datamove/file_access.h"
#include "datamove/startup_environment.h"

namespace kestrane::datamove {

inline constexpr std::size_t PRELOAD_SCRIPT_MAX_BYTES = 131072;
inline constexpr std::string_view kPreloadScriptName = ".kestrane-fault-ui-preload.js";

// What makes a held file or folder the same one later. For a folder the times, size and link count are zero: a
// folder's own times change whenever anything is added beside the preload, which is no change to the preload.
struct PreloadFileIdentity {
  std::uint32_t mode = 0;
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t birth_time_ns = 0;
  std::int64_t change_time_ns = 0;
  std::int64_t modify_time_ns = 0;
  std::int64_t size = 0;
  std::uint64_t links = 0;

  bool operator==(const PreloadFileIdentity&) const = default;
};

// One folder or file held open from admission to the hand-over of the script.
struct PreloadLease {
  std::filesystem::path path;  // the canonical path it was opened at
  base::UniqueFd handle;
  PreloadFileIdentity identity;
  bool is_directory = false;
  std::string content_digest;  // SHA-256 of the bytes read, for the marker and the script; empty for folders
};

struct PreloadLeaseSet {
  std::vector<PreloadLease> leases;
};

// An admitted preload: the script for the main window's initialization script, its leases, and the canonical
// isolated directory that setup must find again.
struct AdmittedPreload {
  std::string script;
  PreloadLeaseSet leases;
  std::filesystem::path app_data_dir;
};

// A fatal start-up failure as the entry reports it: the line for standard error and the exit status.
struct StartupFailure {
  int exit_status = kFatalStartupExitStatus;
  std::string message;
};

// "native Fault UI preload admission failed: <error>", status 101.
StartupFailure preload_admission_failure(std::string_view error);
// "native Fault UI preload lease changed: <error>", status 101.
StartupFailure preload_lease_failure(std::string_view error);

// The lower-case hexadecimal SHA-256 digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The digest of the one preload script this build admits, fixed when it was configured; empty when the build
// admits none, which refuses every script.
std::string_view fault_ui_preload_expected_digest();

// How a file system is treated where the preload must live on a fixed local disk.
enum class PreloadFileSystemKind { Local, Network, Device };
PreloadFileSystemKind classify_preload_file_system(std::int64_t statfs_type);

// Accepts an absolute path without "." or ".." components on a local disk. Errors: "Native preload requires an
// absolute path without navigation", "Native preload refuses UNC and device paths" (a "//" prefix, /dev, /proc,
// /sys and the pseudo file systems behind them), "Native preload requires a fixed local drive" (network and FUSE
// file systems), or the system's error when the file system cannot be asked.
std::expected<void, std::string> check_preload_path(const std::filesystem::path& path);

// Accepts `path` when it and every folder above it exist as plain folders, checked from "/" down. A lookup error
// is returned unchanged; a file or a symbolic link gives "Native preload refuses non-directory or reparse
// ancestors".
std::expected<void, std::string> check_preload_ancestors(const std::filesystem::path& path);

// Admits the fault-UI preload requested by `environment.fault_ui_preload_nonce` (which must be present): nonce and
// handshake, the isolated directory strictly below the canonical `temp_dir`, every folder from there down leased,
// the marker holding the nonce, and the script whose SHA-256 equals `expected_digest`. Gives the script text
// ";\n(<script>)(\"<nonce>\");\n" with its leases, or the first refusal.
std::expected<AdmittedPreload, std::string> admit_fault_ui_preload(const StartupEnvironment& environment,
                                                                   const std::filesystem::path& temp_dir,
                                                                   std::string_view expected_digest);

// Proves that every lease still holds the entry it was opened on, at its path, with the same identity and, for the
// marker and the script, the same bytes. Error: the first change found.
std::expected<void, std::string> check_preload_leases(const PreloadLeaseSet& leases);

// The entry's form of admission: none when no preload nonce is present; otherwise the admitted preload with this
// build's digest, or the failure to report (status 101).
std::expected<std::optional<AdmittedPreload>, StartupFailure> admit_requested_fault_ui_preload(
    const StartupEnvironment& environment, const std::filesystem::path& temp_dir);

// The entry's hand-over: checks every lease once more and gives the script text for the shell's initialization
// script, releasing the leases; a change is the lease failure (status 101).
std::expected<std::string, StartupFailure> hand_over_fault_ui_preload(AdmittedPreload&& preload);

}  // namespace kestrane::datamove
