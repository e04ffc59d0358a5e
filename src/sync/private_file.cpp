/*
 * Reads and creates small private files with POSIX calls. Reading opens first and then checks
 * type, owner, mode and size on the open descriptor, so the checks and the bytes concern the same
 * file even if the name is replaced meanwhile. Creating fills a temporary file and gives it the
 * final name only after its data is flushed and closed. Failures come back as texts that name a
 * path but not the content.
 */
#include "sync/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/unique_fd.h"

namespace kestrane::sync::detail {
namespace {

// A key or a marker is a few dozen bytes; anything much larger is not one of ours.
constexpr std::size_t kLargestFile = 4096;

std::string failure(std::string_view what, const std::filesystem::path& path, int code) {
  return fmt::format("{} {}: {}", what, path.string(), base::os_error_text(code));
}

}  // namespace

KeyRead read_private_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the type
  // check below then refuses. O_NOFOLLOW concerns only the last path component.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    const int code = errno;
    if (code == ENOENT) return KeyNotFound{};
    if (code == ELOOP) return std::unexpected(fmt::format("{} is a symbolic link", path.string()));
    return std::unexpected(failure("cannot open", path, code));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(failure("cannot inspect", path, errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  if (info.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} belongs to another user", path.string()));
  // One group or other bit is enough to refuse: 0640 & 077 leaves 040, while 0600 and 0400 leave
  // 0.
  if ((info.st_mode & 077) != 0)
    return std::unexpected(
        fmt::format("{} has mode {:04o}; only its owner may have access", path.string(), info.st_mode & 07777));
  if (static_cast<std::size_t>(info.st_size) > kLargestFile)
    return std::unexpected(fmt::format("{} is larger than {} bytes", path.string(), kLargestFile));

  std::string content;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      OPENSSL_cleanse(buffer, sizeof buffer);
      OPENSSL_cleanse(content.data(), content.size());
      return std::unexpected(failure("cannot read", path, code));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // The file can grow after fstat, so the limit is checked again after each chunk; content holds
    // at most 4096 + 512 = 4608 bytes before the loop gives up.
    if (content.size() > kLargestFile) {
      OPENSSL_cleanse(buffer, sizeof buffer);
      OPENSSL_cleanse(content.data(), content.size());
      return std::unexpected(fmt::format("{} is larger than {} bytes", path.string(), kLargestFile));
    }
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  return content;
}

std::expected<KeyWrite, std::string> create_private_file(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::string pattern = (folder / (path.filename().string() + ".new-XXXXXX")).string();
  // mkstemp makes the file with mode 0600 and O_EXCL.
  base::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(failure("cannot create a temporary file in", folder, errno));
  const std::filesystem::path temporary(pattern);
  // Runs on success too: after the link the file has two names, and removing the temporary one
  // leaves `path`. It holds a reference to `temporary`, which must therefore be declared before
  // it.
  struct RemoveTemporary {
    const std::filesystem::path& path;
    ~RemoveTemporary() { ::unlink(path.c_str()); }
  } remove_temporary{temporary};

  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(failure("cannot set the mode of", temporary, errno));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failure("cannot write", temporary, errno));
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the link, so that a crash does not leave the final name on data that had not
  // reached the disk.
  if (::fsync(fd.get()) != 0) return std::unexpected(failure("cannot flush", temporary, errno));
  if (const int code = fd.close(); code != 0) return std::unexpected(failure("cannot close", temporary, code));

  // link(2) never replaces an existing name: of two writers, exactly one gets the name.
  if (::link(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    if (code == EEXIST) return KeyWrite::AlreadyExists;
    return std::unexpected(failure("cannot link", path, code));
  }
  // The new name is a change to the folder, which needs its own fsync to last through a crash. If
  // this step fails, `path` already exists, and a repeated call answers AlreadyExists.
  base::UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid() || ::fsync(directory.get()) != 0)
    return std::unexpected(failure("cannot flush the folder", folder, errno));
  return KeyWrite::Written;
}

}  // namespace kestrane::sync::detail
