#pragma once

namespace kestrane::open_protocol {

// The running Open Protocol server, defined by the Open Protocol server code; the application state keeps its slot.
class OpenProtocolServer;

}  // namespace kestrane::open_protocol
