/*
 * Admits a script from a private profile folder below the temporary directory when the startup
 * environment carries a nonce for it, and builds the text to run. Admission checks the
 * environment, then the paths, then opens each folder from the temporary directory down to the
 * profile, followed by the marker and the script. These leases are open descriptors with recorded
 * identities and take no lock, so changes are detected, not prevented. The handover therefore
 * repeats the checks before it releases the text. Inner functions return plain error texts, which
 * the outer ones turn into startup failures.
 */
#include "datamove/fault_ui_preload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/core.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "datamove/release_smoke.h"
#include "datamove/utf8_text.h"

namespace kestrane::datamove {

namespace fs = std::filesystem;

namespace {

// The nonce and the marker file share this length, so a marker ending in a newline is already too
// long.
constexpr std::size_t kMarkerBytes = 32;
// The kernel never gives a longer path; a result that fills the buffer was cut.
constexpr std::size_t kResolvedPathBuffer = 32768;
constexpr std::string_view kHandleInvalid = "Native preload handle attributes or identity are invalid";
constexpr std::string_view kIdentityChanged = "Native preload held file identity or metadata changed";

std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Two seconds and 5 ns become 2000000005, so a single integer comparison covers both parts.
std::int64_t nanoseconds(const statx_timestamp& t) {
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// Resolves links and fails when any part of the path does not exist.
std::expected<fs::path, std::string> canonical_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  return resolved;
}

// Uppercase digits are refused, so a value has just one spelling and can be compared byte by byte.
bool is_canonical_nonce(std::string_view nonce) {
  if (nonce.size() != kMarkerBytes) return false;
  for (char c : nonce) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The final path of an open descriptor as the kernel knows it; a deleted or moved entry no longer matches.
std::expected<fs::path, std::string> resolved_path_of(int fd) {
  std::array<char, kResolvedPathBuffer> buffer{};
  const std::string link = fmt::format("/proc/self/fd/{}", fd);
  ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (length < 0) return std::unexpected(os_error_text(errno));
  if (static_cast<std::size_t>(length) >= buffer.size()) return refuse("Native preload resolved path is too long");
  // readlink writes no terminating zero, so the returned length sets the end of the string.
  return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

// Serves both the first opening and every later check, so the two identities are built alike. For
// folders only mode, device and inode are filled in: other entries coming and going in the
// temporary directory change its times and size without replacing it.
std::expected<PreloadFileIdentity, std::string> check_preload_handle(int fd, const fs::path& expected_path,
                                                                     bool expect_directory) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  const mode_t mode = info.stx_mode;
  const bool is_directory = S_ISDIR(mode);
  const bool plain = is_directory || S_ISREG(mode);
  const dev_t device = makedev(info.stx_dev_major, info.stx_dev_minor);
  // A file must have exactly one link, since a second name would let it be reached from outside
  // the checked folders.
  if (!plain || is_directory != expect_directory || info.stx_ino == 0 || device == 0 ||
      (!is_directory && info.stx_nlink != 1)) {
    return refuse(kHandleInvalid);
  }
  // For an unlinked entry the kernel adds " (deleted)" to this text, so the comparison below fails
  // for it just as for a renamed one.
  auto resolved = resolved_path_of(fd);
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->lexically_normal() != expected_path.lexically_normal()) {
    return refuse("Native preload handle path changed");
  }

  PreloadFileIdentity identity;
  identity.mode = mode;
  identity.device = device;
  identity.inode = info.stx_ino;
  if (!is_directory) {
    // Where the file system reports no birth time both identities hold 0, and the other fields
    // decide.
    identity.birth_time_ns = (info.stx_mask & STATX_BTIME) ? nanoseconds(info.stx_btime) : 0;
    identity.change_time_ns = nanoseconds(info.stx_ctime);
    identity.modify_time_ns = nanoseconds(info.stx_mtime);
    identity.size = static_cast<std::int64_t>(info.stx_size);
    identity.links = info.stx_nlink;
  }
  return identity;
}

// Repeats the handle check, including the path, before comparing with the identity taken at
// opening.
std::expected<void, std::string> check_preload_identity(const PreloadLease& lease) {
  auto now = check_preload_handle(lease.handle.get(), lease.path, lease.is_directory);
  if (!now) return std::unexpected(now.error());
  if (!(*now == lease.identity)) return refuse(kIdentityChanged);
  return {};
}

// Returns an index rather than a reference because the next opening may move the leases in memory.
std::expected<std::size_t, std::string> open_preload_file(PreloadLeaseSet& set, const fs::path& path,
                                                          bool is_directory) {
  // O_NOFOLLOW only guards the last component; links higher up are caught when the resolved path
  // is compared. O_NONBLOCK keeps a pipe under that name from stalling the open.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (is_directory ? O_DIRECTORY : 0);
  base::UniqueFd handle(::open(path.c_str(), flags));
  if (!handle.valid()) return std::unexpected(os_error_text(errno));
  auto identity = check_preload_handle(handle.get(), path, is_directory);
  if (!identity) return std::unexpected(identity.error());
  set.leases.push_back(PreloadLease{path, std::move(handle), *identity, is_directory, {}});
  return set.leases.size() - 1;
}

// The identity is checked before and after the read, so a change during the read is caught as
// well. An empty file is refused.
std::expected<std::string, std::string> read_fault_ui_preload(const PreloadLease& lease, std::size_t largest) {
  if (auto same = check_preload_identity(lease); !same) return std::unexpected(same.error());
  if (lease.identity.size < 1 || static_cast<std::uint64_t>(lease.identity.size) > largest) {
    return refuse("Native preload file size is invalid");
  }
  // One byte more than the limit is requested so that growth shows: with a limit of 32, a file
  // that has become longer yields 33 bytes and fails the length comparison.
  std::string bytes(largest + 1, '\0');
  auto got = read_fully_at(lease.handle.get(), bytes.data(), bytes.size(), 0);
  if (!got) return std::unexpected(got.error().message);
  if (*got != static_cast<std::size_t>(lease.identity.size)) return refuse("Native preload read length changed");
  bytes.resize(*got);
  if (auto same = check_preload_identity(lease); !same) return std::unexpected(same.error());
  return bytes;
}

}  // namespace

// This text and the one below tell a refused admission from a change found at handover; the exit
// status is the same.
StartupFailure preload_admission_failure(std::string_view error) {
  return StartupFailure{kFatalStartupExitStatus, fmt::format("native Fault UI preload admission failed: {}", error)};
}

StartupFailure preload_lease_failure(std::string_view error) {
  return StartupFailure{kFatalStartupExitStatus, fmt::format("native Fault UI preload lease changed: {}", error)};
}

// Gives 64 lowercase digits, two per byte with a leading zero (10 becomes "0a"). The digest it is
// compared with must be lowercase too, as the comparison is plain text.
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(std::size_t{length} * 2);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// The value is fixed when the program is built, so a changed script is refused until the macro is
// changed with it.
std::string_view fault_ui_preload_expected_digest() {
  return KESTRANE_FAULT_UI_PRELOAD_SHA256;
}

PreloadFileSystemKind classify_preload_file_system(std::int64_t statfs_type) {
  // The cast keeps the low 32 bits, because a type with its top bit set may arrive sign-extended:
  // 0xFFFFFFFFFF534D42 becomes 0xFF534D42 and matches its case.
  switch (static_cast<std::uint32_t>(statfs_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x564C:      // NCP
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x7461636F:  // OCFS2
    case 0x01161970:  // GFS2
    case 0x0BD00BD0:  // Lustre
    case 0x47504653:  // GPFS
    case 0x20030528:  // OrangeFS
      return PreloadFileSystemKind::Network;
    case 0x9FA0:      // proc
    case 0x62656572:  // sysfs
    case 0x1CD1:      // devpts
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x27E0EB:    // cgroup
    case 0x63677270:  // cgroup2
    case 0xCAFE4A11:  // bpf
    case 0x19800202:  // mqueue
      return PreloadFileSystemKind::Device;
    // A type not listed above counts as local, so a further network file system is refused only
    // once it is added there.
    default:
      return PreloadFileSystemKind::Local;
  }
}

std::expected<void, std::string> check_preload_path(const fs::path& path) {
  if (!path.is_absolute()) return refuse("Native preload requires an absolute path without navigation");
  // Navigation is refused rather than resolved: "/tmp/x/../y" fails even if it leads to a good
  // folder.
  for (const fs::path& part : path) {
    if (part == "." || part == "..") return refuse("Native preload requires an absolute path without navigation");
  }
  const std::string& text = path.native();
  const fs::path first = path.has_relative_path() ? *path.relative_path().begin() : fs::path();
  // Exactly two leading slashes may have a special meaning under POSIX, while three or more equal
  // one; hence "//host/x" is refused here and "///tmp" is not.
  if ((text.starts_with("//") && !text.starts_with("///")) || first == "dev" || first == "proc" || first == "sys") {
    return refuse("Native preload refuses UNC and device paths");
  }
  // The file system of the path, or of its nearest existing folder when it does not exist (yet).
  fs::path probe = path;
  struct statfs info {};
  while (::statfs(probe.c_str(), &info) != 0) {
    // The root test ends the climb, since the parent of "/" is "/" again. For "/tmp/a/b" with only
    // "/tmp" present, the third probe answers.
    if (errno != ENOENT || probe == probe.root_path()) return std::unexpected(os_error_text(errno));
    probe = probe.parent_path();
  }
  switch (classify_preload_file_system(static_cast<std::int64_t>(info.f_type))) {
    case PreloadFileSystemKind::Network:
      return refuse("Native preload requires a fixed local drive");
    case PreloadFileSystemKind::Device:
      return refuse("Native preload refuses UNC and device paths");
    case PreloadFileSystemKind::Local:
      break;
  }
  return {};
}

// Collects the path and its parents, "/tmp/p" giving "/tmp/p", "/tmp" and "/", then checks them
// from the root down. Every one must exist as a real directory; lstat shows a link as a link,
// which is refused.
std::expected<void, std::string> check_preload_ancestors(const fs::path& path) {
  std::vector<fs::path> chain;
  for (fs::path folder = path.lexically_normal();; folder = folder.parent_path()) {
    // Normalizing keeps a trailing slash, so "/tmp/p/" is cut to "/tmp/p" first; with the slash,
    // lstat would follow a link there.
    if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    chain.push_back(folder);
    if (folder == folder.root_path() || folder.empty()) break;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    struct stat st {};
    if (::lstat(it->c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return refuse("Native preload refuses non-directory or reparse ancestors");
  }
  return {};
}

std::expected<AdmittedPreload, std::string> admit_fault_ui_preload(const StartupEnvironment& environment,
                                                                   const fs::path& temp_dir,
                                                                   std::string_view expected_digest) {
  if (!environment.fault_ui_preload_nonce || !is_canonical_nonce(*environment.fault_ui_preload_nonce)) {
    return refuse("Native preload requires a canonical nonce");
  }
  // The same value must also appear as the release smoke nonce and as the content of the marker
  // file, and it becomes the script's argument.
  const std::string& nonce = *environment.fault_ui_preload_nonce;
  if (environment.release_smoke != "1" || environment.release_smoke_nonce != nonce) {
    return refuse("Native preload requires the matching release smoke handshake");
  }
  if (!environment.app_data_dir) return refuse("Native preload requires a private app-data override");
  const fs::path override_dir(*environment.app_data_dir);

  for (const fs::path* path : {&override_dir, &temp_dir}) {
    if (auto checked = check_preload_path(*path); !checked) return std::unexpected(checked.error());
  }
  // This has to come before canonical(), which resolves links and would leave none to notice.
  for (const fs::path* path : {&override_dir, &temp_dir}) {
    if (auto checked = check_preload_ancestors(*path); !checked) return std::unexpected(checked.error());
  }
  auto temp = canonical_path(temp_dir);
  if (!temp) return std::unexpected(temp.error());
  auto isolated = canonical_path(override_dir);
  if (!isolated) return std::unexpected(isolated.error());
  // The path rules are applied again because the resolved paths are the ones used from here on.
  for (const fs::path* path : {&*temp, &*isolated}) {
    if (auto checked = check_preload_path(*path); !checked) return std::unexpected(checked.error());
  }
  // The profile may not be the temporary directory itself: with "/tmp" as the boundary, "/tmp/run"
  // passes and "/tmp" does not.
  if (!path_is_within(*isolated, *temp) || *isolated == *temp) {
    return refuse("Native preload profile must be strictly below the temporary boundary");
  }

  std::vector<fs::path> folders;
  // From "/tmp/a/b" with the boundary "/tmp" this collects "/tmp/a/b", "/tmp/a" and "/tmp". The
  // break prevents an endless loop when the boundary is "/".
  for (fs::path folder = *isolated; path_is_within(folder, *temp); folder = folder.parent_path()) {
    folders.push_back(folder);
    if (folder == folder.root_path()) break;
  }
  if (folders.empty() || folders.back() != *temp) return refuse("Native preload ancestor boundary changed");

  AdmittedPreload admitted;
  admitted.app_data_dir = *isolated;
  PreloadLeaseSet& set = admitted.leases;
  // Opened from the boundary inwards, so each folder is already held when the one inside it is
  // opened.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (auto opened = open_preload_file(set, *it, true); !opened) return std::unexpected(opened.error());
  }

  auto marker_index = open_preload_file(set, *isolated / kReleaseSmokeMarkerName, false);
  if (!marker_index) return std::unexpected(marker_index.error());
  PreloadLease& marker = set.leases[*marker_index];
  if (marker.identity.size != static_cast<std::int64_t>(kMarkerBytes)) {
    return refuse("Native preload marker length does not match the nonce");
  }
  auto marker_bytes = read_fault_ui_preload(marker, kMarkerBytes);
  if (!marker_bytes) return std::unexpected(marker_bytes.error());
  if (*marker_bytes != nonce) return refuse("Native preload marker does not match the nonce");
  // Must be set before the script is opened: that call appends to the leases and may move them,
  // leaving `marker` dangling.
  marker.content_digest = sha256_hex(*marker_bytes);

  auto script_index = open_preload_file(set, *isolated / kPreloadScriptName, false);
  if (!script_index) return std::unexpected(script_index.error());
  PreloadLease& script = set.leases[*script_index];
  // These bytes are hashed, decoded and put into the final text without another read, so what runs
  // is what was verified.
  auto script_bytes = read_fault_ui_preload(script, PRELOAD_SCRIPT_MAX_BYTES);
  if (!script_bytes) return std::unexpected(script_bytes.error());
  script.content_digest = sha256_hex(*script_bytes);
  if (script.content_digest != expected_digest) return refuse("Native preload fixed content digest mismatch");
  if (auto text = decode_utf8(*script_bytes); !text) return std::unexpected(text.error());

  // The file must hold a function expression, which is called with the quoted nonce. The leading
  // semicolon ends any statement placed before it, and braces in the script are left alone because
  // it is an argument, not the format string.
  admitted.script = fmt::format(";\n({})({});\n", *script_bytes, nlohmann::json(nonce).dump());
  // The folders and the marker were checked before the script was read, so the whole set is proved
  // once more.
  if (auto same = check_preload_leases(set); !same) return std::unexpected(same.error());
  return admitted;
}

std::expected<void, std::string> check_preload_leases(const PreloadLeaseSet& set) {
  for (const PreloadLease& lease : set.leases) {
    if (auto same = check_preload_identity(lease); !same) return same;
    // Folders have no digest, so their identity is enough. Both files are read again; the script's
    // limit is just an upper bound for the marker, whose length is held to its recorded size.
    if (lease.content_digest.empty()) continue;
    // Leases cannot keep other processes from writing here, and times of a quick rewrite of the same size may not
    // move; the bytes themselves must still be the ones admitted.
    auto bytes = read_fault_ui_preload(lease, PRELOAD_SCRIPT_MAX_BYTES);
    if (!bytes) return std::unexpected(bytes.error());
    if (sha256_hex(*bytes) != lease.content_digest) return refuse(kIdentityChanged);
  }
  return {};
}

std::expected<std::optional<AdmittedPreload>, StartupFailure> admit_requested_fault_ui_preload(
    const StartupEnvironment& environment, const fs::path& temp_dir) {
  // Without a nonce the start goes on normally. Once one is present, even a malformed one, a
  // failed admission is a startup failure and not a silent skip.
  if (!environment.fault_ui_preload_nonce) return std::nullopt;
  auto admitted = admit_fault_ui_preload(environment, temp_dir, fault_ui_preload_expected_digest());
  if (!admitted) return std::unexpected(preload_admission_failure(admitted.error()));
  return std::optional<AdmittedPreload>(std::move(*admitted));
}

std::expected<std::string, StartupFailure> hand_over_fault_ui_preload(AdmittedPreload&& preload) {
  // Moving the preload into a local closes its descriptors on return, whether or not the check
  // passes, and the caller's object is spent. The text returned is the copy in memory, so later
  // changes to the file do not reach it.
  AdmittedPreload held = std::move(preload);
  if (auto same = check_preload_leases(held.leases); !same) return std::unexpected(preload_lease_failure(same.error()));
  return std::move(held.script);
}

}  // namespace kestrane::datamove
