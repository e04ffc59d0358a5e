#pragma once

// The loopback bridge: the shell's second front door, used by `kestrane --headless`, a browser and the end-to-end
// tests. An HTTP/1.1 + WebSocket server on 127.0.0.1 that serves the embedded front-end under the content security
// policy, takes command calls and carries events and channel messages over one WebSocket per page.
//
// Admission: the launch URL carries a one-time code from the operating system's random source. Exchanging it
// (GET /launch?code=...) sets an HttpOnly, SameSite=Strict cookie holding a random session secret and redirects to
// "/". Every other request (assets, calls, WebSocket upgrade) must carry that cookie, a Host of
// "127.0.0.1:<port>" or "localhost:<port>" and, when an Origin is sent, the bridge's own origin; calls and the
// upgrade also need the page key (bridge_admission.h). All of it is judged on the header, before any body is read;
// anything else is answered 403 with an empty body. A used or wrong code is refused the same way, so no other local
// page or process can reach a command.
//
// Routes:
//   GET /launch?code=<code>   code exchange (see above)
//   GET|HEAD /<asset>         embedded files with their content types; "/" is "/index.html"; HTML pages carry the
//                             policy as a Content-Security-Policy header
//   POST /invoke              body {"name":<text>,"args":<object>,"document":<id>}; answer 200 with {"ok":<value>}
//                             or {"error":<value>} (a command error object or a plain text)
//   GET /ws (upgrade)         the page's WebSocket: the first text frame is {"kind":"hello","document":<id>}; then
//                             every message of the page's document (shell_core.h); closing it closes the document
//
// The page runs as the window "main" (the bridge stands in for it).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "shell/shell_core.h"

namespace kestrane::shell {

struct BridgeOptions {
  std::uint16_t port = 0;  // 0: an ephemeral port chosen by the system
  // The most a page may have waiting to be sent to it; a page that stops reading beyond it is dropped as gone.
  std::size_t page_queue_limit = std::size_t{256} * 1024 * 1024;
};

class Bridge {
 public:
  // Binds 127.0.0.1:<port>, registers its origin with `core` as local content and serves on a thread of its own.
  // `core` must outlive the bridge. Fails with a text when the port cannot be bound or the random source fails.
  static std::expected<std::unique_ptr<Bridge>, std::string> start(ShellCore& core, BridgeOptions options = {});
  ~Bridge();  // stops
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // "http://127.0.0.1:<port>/launch?code=<code>": printed by the start-up as the first line on standard output.
  std::string launch_url() const;

  // Closes the listener and every connection (their documents close), then joins the server thread. Idempotent.
  void stop();

  struct Impl;  // the server itself; defined in bridge_internal.h

 private:
  explicit Bridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrane::shell
