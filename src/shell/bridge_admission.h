#pragma once

// Who the bridge serves: the launch code, the session cookie and the checks of Host and Origin (see bridge.h).

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace kestrane::shell::bridge {

inline constexpr std::string_view kCookieName = "kestrane_bridge";
// The page key travels in this header on every call, and as the WebSocket sub-protocol kPageKeyProtocolPrefix +
// key; the launch exchange hands it to the page in the fragment of its redirect ("/#key=<key>").
inline constexpr std::string_view kPageKeyHeader = "X-Kestrane-Page-Key";
inline constexpr std::string_view kPageKeyProtocolPrefix = "kestrane.key.";

// What a request may reach, decided on its header alone, before any of its body is read.
enum class HeaderVerdict : std::uint8_t {
  // 403: a Host or Origin that is not the bridge's (or given twice), no session cookie, or a call or page socket
  // without the page key.
  Refused,
  // The launch exchange, the one route that needs no cookie.
  Launch,
  // The cookie without the page key: the embedded files only. Anything on this machine may have received the
  // cookie, so such a connection stays a stranger for the bridge's limits.
  Files,
  // The cookie and the page key (the call's header, or the page socket's sub-protocol): the launched page itself.
  Page,
};

// Compares secrets without an early exit, so the time taken says nothing about how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b);

// The value of `key` in a URL query ("a=1&code=x"), as written; none when the key is missing.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key);

class Admission {
 public:
  // Draws the launch code and the session secret from the operating system's random source.
  static std::expected<Admission, std::string> create();

  void set_port(std::uint16_t port) { port_ = port; }
  std::uint16_t port() const { return port_; }
  const std::string& launch_code() const { return launch_code_; }
  const std::string& session_secret() const { return session_secret_; }
  const std::string& page_key() const { return page_key_; }

  // "http://127.0.0.1:<port>"
  std::string canonical_origin() const;
  // Whether a Host header names this bridge ("127.0.0.1:<port>" or "localhost:<port>").
  bool admitted_host(std::string_view host) const;
  // Whether an Origin header names this bridge.
  bool admitted_origin(std::string_view origin) const;
  // Whether a Cookie header of the request carries the session secret.
  bool has_session_cookie(const boost::beast::http::request_header<>& req) const;
  // Whether the request carries the page key: exactly one page-key header (calls), or for a WebSocket upgrade a
  // sub-protocol "kestrane.key.<key>". Gives the offered sub-protocol to echo, or an empty text for a header.
  std::optional<std::string> page_key_of(const boost::beast::http::request_header<>& req) const;
  // Host, Origin, the cookie and the page key together. A call (`/invoke`) and the page socket (an upgrade) need
  // the page key; every other route takes the cookie alone.
  HeaderVerdict judge(const boost::beast::http::request_header<>& req) const;
  // One-time: the first correct code wins, every later use is refused.
  bool exchange_code(std::string_view code);

  Admission(Admission&& other) noexcept
      : port_(other.port_),
        launch_code_(std::move(other.launch_code_)),
        session_secret_(std::move(other.session_secret_)),
        page_key_(std::move(other.page_key_)),
        code_used_(other.code_used_.load()) {}

 private:
  Admission() = default;
  std::uint16_t port_ = 0;
  std::string launch_code_;
  std::string session_secret_;
  std::string page_key_;
  std::atomic<bool> code_used_ = false;
};

}  // namespace kestrane::shell::bridge
