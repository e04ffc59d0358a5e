/*
 * Decides from a request's header what it may reach, using three independent random secrets and
 * the port. `create` draws the secrets; `set_port` must then run before a request is judged, since
 * Host and Origin are compared with text built from the port. `judge` tests Host and Origin, the
 * launch path, the cookie and the page key, in that order. A launch request leaves it early and is
 * settled by `exchange_code`, which flips the one-time flag.
 */
#include "shell/bridge_admission.h"

#include <vector>

#include <fmt/core.h>
#include <boost/beast/websocket/rfc6455.hpp>

#include "core/hex_text.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"

namespace kestrane::shell::bridge {

namespace http = boost::beast::http;

namespace {

// `bytes` counts raw bytes, so 32 gives 64 digits. Hex needs no escaping in a URL, cookie or
// header, so the values can be compared as sent.
std::expected<std::string, std::string> random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  if (auto filled = core::fill_os_random(raw); !filled) return std::unexpected(filled.error());
  return core::lower_hex(raw);
}

}  // namespace

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are OR-ed together and the loop runs to the end; only unequal lengths return
  // early.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The first match wins and nothing is percent-decoded. In "a=1&code=x", "a=1" is skipped and "x"
// returned; "code=" gives an empty value, a bare "code" none. The view points into the text of
// `query`, which must outlive it.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::expected<Admission, std::string> Admission::create() {
  Admission admission;
  auto code = random_hex(32);
  if (!code) return std::unexpected(code.error());
  auto secret = random_hex(32);
  if (!secret) return std::unexpected(secret.error());
  auto page_key = random_hex(32);
  if (!page_key) return std::unexpected(page_key.error());
  admission.launch_code_ = std::move(*code);
  admission.session_secret_ = std::move(*secret);
  admission.page_key_ = std::move(*page_key);
  return admission;
}

std::string Admission::canonical_origin() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

bool Admission::admitted_host(std::string_view host) const {
  return host == fmt::format("127.0.0.1:{}", port_) || host == fmt::format("localhost:{}", port_);
}

bool Admission::admitted_origin(std::string_view origin) const {
  return origin == fmt::format("http://127.0.0.1:{}", port_) || origin == fmt::format("http://localhost:{}", port_);
}

// Searches every Cookie header; a cookie of the right name but a wrong value does not end the
// search.
bool Admission::has_session_cookie(const http::request_header<>& req) const {
  const auto [first, last] = req.equal_range(http::field::cookie);
  for (auto field = first; field != last; ++field) {
    std::string_view rest(field->value().data(), field->value().size());
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      const std::string_view pair = core::trim_white_space(rest.substr(0, semi));
      const auto eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == kCookieName &&
          same_secret(pair.substr(eq + 1), session_secret_)) {
        return true;
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return false;
}

std::optional<std::string> Admission::page_key_of(const http::request_header<>& req) const {
  const boost::beast::string_view header_name(kPageKeyHeader.data(), kPageKeyHeader.size());
  // A single header settles the matter: if its key is wrong, the sub-protocols are not consulted.
  if (req.count(header_name) == 1) {
    const auto value = req[header_name];
    if (same_secret(std::string_view(value.data(), value.size()), page_key_)) return std::string();
    return std::nullopt;
  }
  if (req.count(header_name) > 1) return std::nullopt;
  const auto [first, last] = req.equal_range(http::field::sec_websocket_protocol);
  for (auto field = first; field != last; ++field) {
    std::string_view rest(field->value().data(), field->value().size());
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view protocol = core::trim_white_space(rest.substr(0, comma));
      // The prefix test comes first because `substr` throws when the offered text is shorter than
      // the prefix.
      if (protocol.starts_with(kPageKeyProtocolPrefix) &&
          same_secret(protocol.substr(kPageKeyProtocolPrefix.size()), page_key_)) {
        return std::string(protocol);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return std::nullopt;
}

HeaderVerdict Admission::judge(const http::request_header<>& req) const {
  // Exactly one Host and at most one Origin: with two, which one a check reads is a guess an attacker could win.
  if (req.count(http::field::host) != 1 || req.count(http::field::origin) > 1) return HeaderVerdict::Refused;
  if (!admitted_host(std::string_view(req[http::field::host]))) return HeaderVerdict::Refused;
  if (req.find(http::field::origin) != req.end() && !admitted_origin(std::string_view(req[http::field::origin]))) {
    return HeaderVerdict::Refused;
  }
  const std::string_view target(req.target().data(), req.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  // Ahead of the cookie test, because the exchange is what hands out the cookie.
  if (path == "/launch") return HeaderVerdict::Launch;
  if (!has_session_cookie(req)) return HeaderVerdict::Refused;
  // A call shows the key in its header, the page socket as its sub-protocol; the other form does not count.
  const bool upgrade = boost::beast::websocket::is_upgrade(req);
  const auto key = page_key_of(req);
  // An empty key text means the header form. On a plain request that is true != false, so Page; on
  // an upgrade true != true fails, so Refused below.
  if (key && key->empty() != upgrade) return HeaderVerdict::Page;
  return upgrade || path == "/invoke" ? HeaderVerdict::Refused : HeaderVerdict::Files;
}

bool Admission::exchange_code(std::string_view code) {
  if (!same_secret(code, launch_code_)) return false;
  bool expected = false;
  // A wrong code has returned above without spending the real one. Of two correct calls at once,
  // one swap succeeds.
  return code_used_.compare_exchange_strong(expected, true);
}

}  // namespace kestrane::shell::bridge
