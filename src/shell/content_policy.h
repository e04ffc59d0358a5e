#pragma once

// The content security policy of the embedded front-end's pages.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrane::shell {

// The production policy with the IPC origin replaced by `connect_origins` (each added to connect-src after
// "ipc:", in the order given; e.g. the bridge's own http:// and ws:// origins). When `script_hashes` is not empty,
// a script-src directive "'self'" + the hashes (+ "'nonce-<nonce>'" when `script_nonce` is given) is added, so
// module scripts are admitted by origin and digest and no other inline script runs. Style sources are never given
// a nonce or hash: that would switch off 'unsafe-inline' and inline styles must stay allowed.
std::string content_security_policy(std::span<const std::string> connect_origins,
                                    std::span<const std::string_view> script_hashes,
                                    std::optional<std::string_view> script_nonce = std::nullopt);

// The policy for an HTML page of the embedded front-end: the global module script hashes plus the page's own
// (see embedded_assets.h), with `connect_origins` as above.
std::string page_content_security_policy(std::string_view page_key, std::span<const std::string> connect_origins,
                                         std::optional<std::string_view> script_nonce = std::nullopt);

}  // namespace kestrane::shell
