/*
 * Takes the start-up settings from the process environment and keeps absent variables distinct
 * from empty ones.
 */
#include "datamove/startup_environment.h"

#include <cstdlib>

namespace kestrane::datamove {

namespace {

// Copies the value, because the storage behind getenv may change when the environment is modified
// later.
std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

bool StartupEnvironment::any_present() const {
  return app_data_dir || release_smoke || release_smoke_nonce || fault_ui_preload_nonce;
}

StartupEnvironment read_startup_environment() {
  StartupEnvironment environment;
  environment.app_data_dir = read_variable("KESTRANE_E2E_APP_DATA_DIR");
  environment.release_smoke = read_variable("KESTRANE_E2E_RELEASE_SMOKE");
  environment.release_smoke_nonce = read_variable("KESTRANE_E2E_RELEASE_SMOKE_NONCE");
  environment.fault_ui_preload_nonce = read_variable("KESTRANE_E2E_FAULT_UI_PRELOAD_NONCE");
  return environment;
}

std::filesystem::path system_temporary_directory() {
  const char* value = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR falls through to the fixed directory, so the result is an
  // absolute path in each case.
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  return std::filesystem::path("/tmp");
}

}  // namespace kestrane::datamove
