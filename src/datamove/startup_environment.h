#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrane::datamove {

// The exit status of every fatal start-up error, and the one of a refused or failed application data move.
inline constexpr int kFatalStartupExitStatus = 101;
inline constexpr int kDataMoveFailedExitStatus = 1;

// The four variables that switch on the end-to-end modes, read once at the very start. Each is absent or present
// with its raw bytes; present includes an empty value.
struct StartupEnvironment {
  std::optional<std::string> app_data_dir;            // KESTRANE_E2E_APP_DATA_DIR
  std::optional<std::string> release_smoke;           // KESTRANE_E2E_RELEASE_SMOKE
  std::optional<std::string> release_smoke_nonce;     // KESTRANE_E2E_RELEASE_SMOKE_NONCE
  std::optional<std::string> fault_ui_preload_nonce;  // KESTRANE_E2E_FAULT_UI_PRELOAD_NONCE

  // True when any of the four is present, even empty: then the application data move does not run at all.
  bool any_present() const;
};

// Reads the four variables from the process environment, in the order of the fields.
StartupEnvironment read_startup_environment();

// The system temporary directory of the current user: $TMPDIR when it is set to an absolute path, else "/tmp".
std::filesystem::path system_temporary_directory();

}  // namespace kestrane::datamove
