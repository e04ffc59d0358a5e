#pragma once

// The XLSX package in memory. The XLSX writer can only write a file by name, so it writes into an anonymous memory
// file (memfd_create, opened through its /proc/self/fd path); the package is then copied entry by entry into a
// byte buffer, compressed entries raw (never inflated and deflated again), with chosen entries replaced.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace kestrane::exporting {

// An anonymous file in memory, closed with the object.
class MemoryFile {
 public:
  static std::expected<MemoryFile, std::string> create(const char* name);
  MemoryFile(MemoryFile&& other) noexcept = default;
  MemoryFile& operator=(MemoryFile&&) = delete;
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() = default;

  // The path through which a library that wants a file name opens this file.
  const std::string& path() const { return path_; }

 private:
  MemoryFile(base::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  base::UniqueFd fd_;
  std::string path_;
};

// The package at `path` copied into memory, each entry in its order, with the entries named in `replaced` written
// (deflated) from the given texts instead. A replaced name the package lacks is an error.
std::expected<std::vector<std::uint8_t>, std::string> copy_package(const std::string& path,
                                                                   const std::map<std::string, std::string>& replaced);

}  // namespace kestrane::exporting
