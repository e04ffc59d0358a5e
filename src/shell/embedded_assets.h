#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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

}  // namespace kestrane::shell
