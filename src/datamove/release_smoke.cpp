/*
 * Decides whether setup uses an isolated data directory for a smoke test. The checks run from
 * cheap to costly: first the variables alone, then the canonical paths, and last the marker file,
 * whose bytes must equal the nonce. The first failed check ends the decision with its text.
 */
#include "datamove/release_smoke.h"

#include <fcntl.h>

#include <vector>

#include "datamove/file_access.h"
#include "datamove/utf8_text.h"

namespace kestrane::datamove {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFlagRequired = "release E2E app-data override requires the explicit smoke-test flag";

// Resolves links and "..", so the comparison of the two directories works on real locations. A
// path that does not exist is an error.
std::expected<fs::path, std::string> canonical_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  return resolved;
}

}  // namespace

bool is_valid_release_smoke_nonce(std::string_view nonce) {
  if (nonce.size() < 32) return false;
  auto decoded = decode_utf8(nonce);
  if (!decoded) return false;
  // White space is looked for in code points, not bytes, because U+00A0, for example, takes two
  // bytes in UTF-8.
  for (char32_t c : *decoded) {
    if (is_unicode_white_space(c)) return false;
  }
  return true;
}

std::expected<std::optional<fs::path>, std::string> resolve_release_smoke_app_data_dir(
    const StartupEnvironment& environment, const fs::path& temp_dir) {
  const bool override_present = environment.app_data_dir.has_value() && !environment.app_data_dir->empty();
  if (!environment.release_smoke) {
    // A nonce counts here even when it is empty, while an empty override does not.
    if (override_present || environment.release_smoke_nonce) return std::unexpected(std::string(kFlagRequired));
    return std::nullopt;
  }
  if (*environment.release_smoke != "1") return std::unexpected(std::string(kFlagRequired));
  if (!override_present)
    return std::unexpected(std::string("release smoke test requires an isolated app-data directory"));

  if (!environment.release_smoke_nonce || !is_valid_release_smoke_nonce(*environment.release_smoke_nonce)) {
    return std::unexpected(std::string("release smoke test requires a valid nonce"));
  }
  const std::string& nonce = *environment.release_smoke_nonce;

  auto temp = canonical_path(temp_dir);
  if (!temp) return std::unexpected(temp.error());
  auto isolated = canonical_path(fs::path(*environment.app_data_dir));
  if (!isolated) return std::unexpected(isolated.error());
  // path_is_within also accepts the temporary directory itself, so equality is refused separately.
  if (!path_is_within(*isolated, *temp) || *isolated == *temp) {
    return std::unexpected(
        std::string("release smoke app-data directory must be below the system temporary directory"));
  }

  // The marker is read through no link: it must be a file of the isolated directory itself.
  auto marker = open_no_follow(*isolated / kReleaseSmokeMarkerName, O_RDONLY | O_NONBLOCK);
  if (!marker) return std::unexpected(marker.error().message);
  // The one extra byte exposes a longer marker: for a 32-byte nonce up to 33 bytes are read, so a
  // marker with a trailing newline gives 33 and does not match.
  std::vector<char> content(nonce.size() + 1);
  auto got = read_fully_at(marker->get(), content.data(), content.size(), 0);
  if (!got) return std::unexpected(got.error().message);
  if (std::string_view(content.data(), *got) != nonce) {
    return std::unexpected(std::string("release smoke app-data marker does not match the nonce"));
  }
  return std::optional<fs::path>(*isolated);
}

}  // namespace kestrane::datamove
