#include "shell/embedded_assets.h"

#include <algorithm>

namespace kestrane::shell {

std::optional<EmbeddedAsset> find_embedded_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  const auto assets = embedded_assets();
  const auto it = std::lower_bound(assets.begin(), assets.end(), path,
                                   [](const EmbeddedAsset& asset, std::string_view p) { return asset.path < p; });
  if (it == assets.end() || it->path != path) return std::nullopt;
  return *it;
}

}  // namespace kestrane::shell
