#include "shell/bridge_admission.h"

#include <vector>

#include <fmt/core.h>

#include "core/hex_text.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"

namespace kestrane::shell::bridge {

namespace http = boost::beast::http;

namespace {

std::expected<std::string, std::string> random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  if (auto filled = core::fill_os_random(raw); !filled) return std::unexpected(filled.error());
  return core::lower_hex(raw);
}

}  // namespace

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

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
  admission.launch_code_ = std::move(*code);
  admission.session_secret_ = std::move(*secret);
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

bool Admission::exchange_code(std::string_view code) {
  if (!same_secret(code, launch_code_)) return false;
  bool expected = false;
  return code_used_.compare_exchange_strong(expected, true);
}

}  // namespace kestrane::shell::bridge
