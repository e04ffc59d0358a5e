#pragma once

// One read API request answered, free of sockets: the server's connection parses a request head and hands it
// here; what comes back is the whole response. The handler reads the controller work record only through its own
// lock, which it only tries, so a busy record answers 503 rather than making the server wait.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/named_lock.h"
#include "core/ipv4_socket_address.h"
#include "plc/controller_state.h"

namespace kestrane::read_api {

// Header fields in the order they arrived (requests) or are written (responses); names as they came, or lower
// case for the ones we write.
using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct ReadApiRequest {
  std::string method;  // "GET", "HEAD", ... as sent
  std::string target;  // the request target as sent: a path with an optional query, or an absolute form
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  HttpFields fields;
};

struct ReadApiResponse {
  unsigned status = 200;
  HttpFields fields;
  std::string body;
};

// The two clocks the handler reads: the steady one for the age of the last sample, the system one for
// `serverTime`. Tests put in fixed instants.
struct ReadApiClocks {
  std::function<std::chrono::steady_clock::time_point()> steady = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> system = [] { return std::chrono::system_clock::now(); };
};

using ReadApiRecord = base::NamedLock<plc::ControllerWorkRecord>;

// The response to `request` on a server bound to `bound`. Never fails: every refusal is a response.
ReadApiResponse handle_read_api_request(const ReadApiRequest& request, const core::Ipv4SocketAddress& bound,
                                        ReadApiRecord& record, const ReadApiClocks& clocks = {});

}  // namespace kestrane::read_api
