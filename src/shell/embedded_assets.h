#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrane::shell {

// One file of the built front-end, compiled into the binary.
struct EmbeddedAsset {
  std::string_view path;  // absolute within the page's origin, e.g. "/index.html"
  std::span<const unsigned char> bytes;
  std::string_view content_type;
};

// Every embedded front-end file, sorted by path. Generated at build time from the front-end build.
std::span<const EmbeddedAsset> embedded_assets();

// The asset at `path` ("/" means "/index.html"), or none. The query and fragment must already be removed.
std::optional<EmbeddedAsset> find_embedded_asset(std::string_view path);

// The policy source expressions "'sha256-<base64 digest>'" of every embedded module script (.js), in the order of
// the file names compared without regard to letter case. Generated at build time with the table.
std::span<const std::string_view> embedded_script_hashes();

// The script hashes an HTML page is served with: the global ones followed by the page's own (none: the start page
// carries no inline script).
std::vector<std::string_view> page_script_hashes(std::string_view page_key);

}  // namespace kestrane::shell
