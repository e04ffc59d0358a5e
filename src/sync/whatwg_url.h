#pragma once

// A URL parser after the WHATWG URL Standard, for what the sync target rules need: the scheme, the credentials,
// whether a query or fragment is present (even when empty) and the origin.
//
// It follows the standard's basic parser with no base URL: leading and trailing C0 controls and spaces are
// stripped, tabs and newlines removed anywhere, the scheme lower-cased; for the special schemes a backslash counts
// as a slash, the host goes through IDNA (UTS 46, by libidn2) or the IPv4 and IPv6 parsers, and the scheme's
// default port is dropped. A text the standard refuses gives nothing.
//
// Use:
//   const auto url = parse_whatwg_url(" https://Example.COM:443/a?");
//   url->scheme == "https", url->host == "example.com", !url->port, url->query == "" (present, empty)
//   same_origin(*url, *parse_whatwg_url("https://example.com/b"))   // true

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::sync {

struct WhatwgUrl {
  std::string scheme;    // lower case, without the ':'
  std::string username;  // as serialized (percent-encoded); empty when none
  std::string password;  // as serialized; empty when none
  // The serialized host: an ASCII domain after IDNA, a dotted IPv4 address, an IPv6 address in brackets, or the
  // opaque host of a non-special scheme; empty when the URL has none.
  std::string host;
  bool has_host = false;
  std::optional<std::uint16_t> port;    // none when not written or when it is the scheme's default
  std::string path;                     // as serialized
  std::optional<std::string> query;     // without the '?'; present even when empty
  std::optional<std::string> fragment;  // without the '#'; present even when empty

  // The serialized origin: "scheme://host[:port]" for http, https, ws, wss and ftp; for a "blob:" URL the origin
  // of the http or https URL its path holds; "null" otherwise.
  std::string origin() const;
};

std::optional<WhatwgUrl> parse_whatwg_url(std::string_view input);

// Whether both URLs have the same tuple origin (scheme, host, port; a default port counts as not written).
// URLs with an opaque origin are never the same origin.
bool same_origin(const WhatwgUrl& a, const WhatwgUrl& b);

}  // namespace kestrane::sync
