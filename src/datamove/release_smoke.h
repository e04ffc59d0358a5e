#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "datamove/startup_environment.h"

namespace kestrane::datamove {

inline constexpr std::string_view kReleaseSmokeMarkerName = ".kestrane-e2e-release-smoke";

// True for a release smoke nonce: valid UTF-8, at least 32 bytes, and no Unicode white space anywhere.
bool is_valid_release_smoke_nonce(std::string_view nonce);

// Decides the application data directory of setup from the three smoke variables of `environment` (an empty
// override counts as absent here). None: the mode is off and the shell's own directory is used. A path: the
// canonical isolated directory strictly below the canonical `temp_dir` whose marker file holds exactly the smoke
// nonce. Errors are the fixed refusal texts or the file system's error text; setup ends start-up with them.
std::expected<std::optional<std::filesystem::path>, std::string> resolve_release_smoke_app_data_dir(
    const StartupEnvironment& environment, const std::filesystem::path& temp_dir);

}  // namespace kestrane::datamove
