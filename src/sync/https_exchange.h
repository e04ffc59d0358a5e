#pragma once

// The HTTPS client of a sync run and the exchange of one batch over it (libcurl with OpenSSL).
//
// One client per run (`HttpsSyncClient::create`), used by every exchange of that run on the calling thread:
//   - TLS 1.2 or later; the server's chain and host name are always verified, against the system's trust store,
//     or against the bundle that SSL_CERT_FILE names when it is set (it then replaces the store). HTTP/1.1 only.
//   - No cookie engine, no Accept-Encoding, no User-Agent; "Expect:" sent empty so a body never waits for a 100.
//   - Redirects followed, at most 10 in a row and only to https (any other target fails as a transport failure);
//     301, 302 and 303 repeat as a GET without body, 307 and 308 repeat the POST with its body (no POSTREDIR), and
//     the authorization field is dropped when the host, port or scheme changes.
//   - The proxy variables as libcurl reads them (https_proxy / HTTPS_PROXY, all_proxy / ALL_PROXY, no_proxy /
//     NO_PROXY).
//   - Two time limits, each 15 s: from the start until the final response head is complete, and then for the whole
//     body of a 200 (at most 16 MiB). They are watched from libcurl's header and progress callbacks, which libcurl
//     calls at least about once a second, so a limit is noticed within about a second of passing.
//   - Nothing is logged: no verbose output, no header, and the authorization value lives only in the request's
//     header list, which is cleared before it is released.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "sync/https_batch.h"

namespace kestrane::sync {

inline constexpr std::chrono::milliseconds kSyncHttpTimeout{15000};

struct HttpsClientTimeouts {
  std::chrono::milliseconds head = kSyncHttpTimeout;  // until the final response head is complete
  std::chrono::milliseconds body = kSyncHttpTimeout;  // for the body of a 200, counted from its head
};

class HttpsSyncClient {
 public:
  // The client, or a description of why libcurl could not give one (the run answers kTransportText then).
  static std::expected<HttpsSyncClient, std::string> create(HttpsClientTimeouts timeouts = {});

  HttpsSyncClient(HttpsSyncClient&&) noexcept;
  HttpsSyncClient& operator=(HttpsSyncClient&&) noexcept;
  HttpsSyncClient(const HttpsSyncClient&) = delete;
  HttpsSyncClient& operator=(const HttpsSyncClient&) = delete;
  ~HttpsSyncClient();

  struct Handle;
  Handle& handle() { return *handle_; }

 private:
  explicit HttpsSyncClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Sends one batch and reads its answer: the request checks, the request (POST to `api_url` exactly as given, with
// "authorization: Bearer <token>", "idempotency-key: <request id>", "content-type: application/json" and
// "accept: */*"), the status table with Retry-After, the strict reading of a 200 body and
// validate_https_batch_response. Blocks for the whole exchange; changes nothing but what it sends.
std::expected<HttpsBatchResponse, HttpsSyncError> send_https_sync_batch(HttpsSyncClient& client,
                                                                        const HttpsEndpoint& endpoint,
                                                                        const HttpsBatchRequest& request);

}  // namespace kestrane::sync
