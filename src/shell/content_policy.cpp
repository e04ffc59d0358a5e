#include "shell/content_policy.h"

#include <vector>

#include <fmt/core.h>

#include "shell/embedded_assets.h"

namespace kestrane::shell {

std::string content_security_policy(std::span<const std::string> connect_origins,
                                    std::span<const std::string_view> script_hashes,
                                    std::optional<std::string_view> script_nonce) {
  std::string connect = "connect-src ipc:";
  for (const std::string& origin : connect_origins) connect += " " + origin;
  std::string policy = "default-src 'self'; " + connect +
                       "; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
                       "object-src 'none'; base-uri 'self'; frame-ancestors 'none'; form-action 'self'";
  // Without hashes or a nonce scripts fall back to default-src 'self'. With them a script-src directive is needed,
  // and it keeps 'self' so the module files are admitted by origin as well as by digest.
  if (!script_hashes.empty() || script_nonce) {
    policy += "; script-src 'self'";
    for (std::string_view hash : script_hashes) {
      policy += ' ';
      policy += hash;
    }
    if (script_nonce) policy += fmt::format(" 'nonce-{}'", *script_nonce);
  }
  return policy;
}

std::string page_content_security_policy(std::string_view page_key, std::span<const std::string> connect_origins,
                                         std::optional<std::string_view> script_nonce) {
  const std::vector<std::string_view> hashes = page_script_hashes(page_key);
  return content_security_policy(connect_origins, hashes, script_nonce);
}

}  // namespace kestrane::shell
