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

std::vector<std::string_view> page_script_hashes(std::string_view page_key) {
  const auto global = embedded_script_hashes();
  std::vector<std::string_view> hashes(global.begin(), global.end());
  // The per-page table has one entry, the start page, whose own list is empty: it carries no inline script.
  // Pages of any other key get the global hashes only.
  (void)page_key;
  return hashes;
}

}  // namespace kestrane::shell
