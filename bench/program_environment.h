#pragma once

// Where a bench that launches the real program keeps that program's data: a folder of its own below the temporary
// directory, named by the bench and its process id.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "program_process.h"

namespace kestrane::bench {

inline std::filesystem::path bench_root(const std::string& bench) {
  return std::filesystem::temp_directory_path() / ("kestrane-" + bench + "-" + std::to_string(getpid()));
}

// The program's environment, all its data below `root`, which is made empty (call it once per root).
inline std::map<std::string, std::string> program_environment(const std::filesystem::path& root) {
  auto env = kestrane::testing::isolated_program_environment(root, "Bench-Admin-Password-1");
  env["XDG_RUNTIME_DIR"] = (root / "home").string();
  return env;
}

}  // namespace kestrane::bench
