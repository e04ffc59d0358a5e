// PLACEHOLDER, to be deleted when the real request handler (request_handler.cpp) is merged: it only lets the
// server and its tool link before then. Every request gets 501 with an empty body.

#include "read_api/request_handler.h"

namespace kestrane::read_api {

ReadApiResponse handle_read_api_request(const ReadApiRequest&, const core::Ipv4SocketAddress&, ReadApiRecord&,
                                        const ReadApiClocks&) {
  ReadApiResponse response;
  response.status = 501;
  response.fields = {{"connection", "close"}};
  return response;
}

}  // namespace kestrane::read_api
