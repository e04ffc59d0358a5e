/*
 * Rebuilds a finished ZIP package in a byte buffer, swapping the contents of chosen entries on the
 * way. copy_package walks the source's entries with minizip's reader and passes each one either to
 * copy_raw_entry, which moves the compressed bytes as they are, or to write_entry, which deflates
 * a new text. Both write through one zip handle whose file callbacks act on a MemoryOutput instead
 * of a disk file. The bytes are complete only once zipClose has written the central directory, so
 * the buffer is handed out after that call. Errors travel up as texts, and the first one ends the
 * copy.
 */
#include "export/xlsx_package.h"

#include <sys/mman.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

namespace kestrane::exporting {

std::expected<MemoryFile, std::string> MemoryFile::create(const char* name) {
  base::UniqueFd fd(::memfd_create(name, MFD_CLOEXEC));
  if (!fd.valid()) return std::unexpected("memory file: " + std::error_code(errno, std::generic_category()).message());
  // The path names the descriptor by number in this process, so it is usable only while `fd_`
  // stays open; for descriptor 7 it is /proc/self/fd/7.
  std::string path = fmt::format("/proc/self/fd/{}", fd.get());
  return MemoryFile(std::move(fd), std::move(path));
}

namespace {

// The output package: a growing buffer that minizip writes, and seeks back into to complete local headers.
struct MemoryOutput {
  std::vector<std::uint8_t> bytes;
  // Where the next write lands; it lies below bytes.size() while minizip goes back to patch a
  // header.
  std::size_t position = 0;
};

// The opaque pointer is the MemoryOutput itself; returning it as the stream is what hands it to
// the other callbacks. The file name is ignored.
voidpf ZCALLBACK output_open(voidpf opaque, const char*, int) {
  return opaque;
}

uLong ZCALLBACK output_read(voidpf, voidpf, void*, uLong) {
  return 0;  // the package is only written
}

uLong ZCALLBACK output_write(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto* out = static_cast<MemoryOutput*>(stream);
  const std::size_t end = out->position + size;
  // Grows only when the write passes the end, so patching a header keeps what follows it: 12 bytes
  // at position 14 of a 100-byte buffer end at 26 and the size stays 100.
  if (end > out->bytes.size()) out->bytes.resize(end);
  std::memcpy(out->bytes.data() + out->position, buffer, size);
  out->position = end;
  return size;
}

long ZCALLBACK output_tell(voidpf, voidpf stream) {
  return static_cast<long>(static_cast<MemoryOutput*>(stream)->position);
}

long ZCALLBACK output_seek(voidpf, voidpf stream, uLong offset, int origin) {
  auto* out = static_cast<MemoryOutput*>(stream);
  // Zero serves ZLIB_FILEFUNC_SEEK_SET, the origin not tested below.
  std::size_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = out->position;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = out->bytes.size();
  const std::size_t target = base + offset;
  // A target past the end is refused, so a write starts at most at the end and leaves no gap in
  // the buffer.
  if (target > out->bytes.size()) return -1;
  out->position = target;
  return 0;
}

// Nothing to release: the buffer belongs to copy_package and is still needed after the close.
int ZCALLBACK output_close(voidpf, voidpf) {
  return 0;
}

int ZCALLBACK output_error(voidpf, voidpf) {
  return 0;
}

struct UnzipCloser {
  void operator()(void* file) const { unzClose(file); }
};
// Covers the early returns of copy_package; its success path releases the handle and closes it
// itself to see the result.
struct ZipCloser {
  void operator()(void* file) const { zipClose(file, nullptr); }
};

std::string package_error(std::string_view what, int code) {
  return fmt::format("XLSX package: {} failed ({})", what, code);
}

// Copies the current entry of `in` into `out` as it is stored: compressed bytes, CRC and sizes unchanged.
std::expected<void, std::string> copy_raw_entry(unzFile in, zipFile out, const std::string& name,
                                                const unz_file_info& info, std::vector<char>& buffer) {
  int method = 0;
  int level = 0;
  // The final 1 asks for raw reading: the reads below yield compressed bytes, while `method` and
  // `level` receive the values the new entry has to declare.
  int rc = unzOpenCurrentFile2(in, &method, &level, 1);
  if (rc != UNZ_OK) return std::unexpected(package_error("opening an entry", rc));
  zip_fileinfo zi{};
  zi.tmz_date.tm_sec = info.tmu_date.tm_sec;
  zi.tmz_date.tm_min = info.tmu_date.tm_min;
  zi.tmz_date.tm_hour = info.tmu_date.tm_hour;
  zi.tmz_date.tm_mday = info.tmu_date.tm_mday;
  zi.tmz_date.tm_mon = info.tmu_date.tm_mon;
  zi.tmz_date.tm_year = info.tmu_date.tm_year;
  zi.dosDate = info.dosDate;
  zi.internal_fa = info.internal_fa;
  zi.external_fa = info.external_fa;
  rc = zipOpenNewFileInZip2(out, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, method, level, 1);
  if (rc != ZIP_OK) {
    unzCloseCurrentFile(in);
    return std::unexpected(package_error("adding an entry", rc));
  }
  for (;;) {
    const int got = unzReadCurrentFile(in, buffer.data(), static_cast<unsigned>(buffer.size()));
    // Both entries are closed before returning, and the results of those closes are dropped so
    // that the caller gets the error that came first.
    if (got < 0) {
      unzCloseCurrentFile(in);
      zipCloseFileInZipRaw(out, info.uncompressed_size, info.crc);
      return std::unexpected(package_error("reading an entry", got));
    }
    if (got == 0) break;
    rc = zipWriteInFileInZip(out, buffer.data(), static_cast<unsigned>(got));
    if (rc != ZIP_OK) {
      unzCloseCurrentFile(in);
      zipCloseFileInZipRaw(out, info.uncompressed_size, info.crc);
      return std::unexpected(package_error("writing an entry", rc));
    }
  }
  unzCloseCurrentFile(in);
  // The writer saw only compressed bytes and cannot work out the original size or CRC, so both
  // come from the source entry.
  rc = zipCloseFileInZipRaw(out, info.uncompressed_size, info.crc);
  if (rc != ZIP_OK) return std::unexpected(package_error("closing an entry", rc));
  return {};
}

// Unlike the raw copy, minizip deflates here and computes sizes and CRC itself; only the date and
// attributes come from the replaced entry.
std::expected<void, std::string> write_entry(zipFile out, const std::string& name, const unz_file_info& info,
                                             const std::string& text) {
  zip_fileinfo zi{};
  zi.dosDate = info.dosDate;
  zi.internal_fa = info.internal_fa;
  zi.external_fa = info.external_fa;
  int rc =
      zipOpenNewFileInZip(out, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
  if (rc != ZIP_OK) return std::unexpected(package_error("adding an entry", rc));
  rc = zipWriteInFileInZip(out, text.data(), static_cast<unsigned>(text.size()));
  // Closed even after a failed write, whose error is then reported ahead of the closing one.
  const int closed = zipCloseFileInZip(out);
  if (rc != ZIP_OK) return std::unexpected(package_error("writing an entry", rc));
  if (closed != ZIP_OK) return std::unexpected(package_error("closing an entry", closed));
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> copy_package(const std::string& path,
                                                                   const std::map<std::string, std::string>& replaced) {
  const std::unique_ptr<void, UnzipCloser> in(unzOpen(path.c_str()));
  if (!in) return std::unexpected(std::string("XLSX package: the written package cannot be opened"));

  // Must be declared before `out`: locals are destroyed in reverse order, and on an early return
  // ZipCloser still writes into this buffer.
  MemoryOutput output;
  // The answer is about as large as the package it copies: one allocation instead of a growing buffer.
  std::error_code ignored;
  const auto package_size = std::filesystem::file_size(path, ignored);
  // A failed size query costs only the reservation; the buffer then grows as it is written.
  if (!ignored) {
    std::size_t expected = package_size;
    for (const auto& [name, text] : replaced) expected += text.size();
    output.bytes.reserve(expected);
  }
  zlib_filefunc_def functions{output_open, output_read,  output_write, output_tell,
                              output_seek, output_close, output_error, &output};
  std::unique_ptr<void, ZipCloser> out(zipOpen2("package", APPEND_STATUS_CREATE, nullptr, &functions));
  if (!out) return std::unexpected(std::string("XLSX package: the answer cannot be started"));

  std::set<std::string> done;
  // One 256 KiB buffer serves all raw copies, so no entry needs its own allocation.
  std::vector<char> buffer(std::size_t{256} * 1024);
  int rc = unzGoToFirstFile(in.get());
  while (rc == UNZ_OK) {
    unz_file_info info{};
    std::array<char, 512> name_buffer{};
    rc = unzGetCurrentFileInfo(in.get(), &info, name_buffer.data(), name_buffer.size(), nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) return std::unexpected(package_error("reading the entry list", rc));
    const std::string name(name_buffer.data());
    const auto replacement = replaced.find(name);
    auto copied = replacement == replaced.end() ? copy_raw_entry(in.get(), out.get(), name, info, buffer)
                                                : write_entry(out.get(), name, info, replacement->second);
    if (!copied) return std::unexpected(std::move(copied.error()));
    done.insert(name);
    rc = unzGoToNextFile(in.get());
  }
  // The loop ends on any code but UNZ_OK; only the end-of-list code means that every entry was
  // visited.
  if (rc != UNZ_END_OF_LIST_OF_FILE) return std::unexpected(package_error("walking the entries", rc));
  for (const auto& [name, text] : replaced) {
    if (!done.contains(name)) return std::unexpected(fmt::format("XLSX package: no entry {}", name));
  }
  // release() comes first so that ZipCloser does not close the handle a second time.
  const int closed = zipClose(out.release(), nullptr);
  if (closed != ZIP_OK) return std::unexpected(package_error("finishing the package", closed));
  return std::move(output.bytes);
}

}  // namespace kestrane::exporting
