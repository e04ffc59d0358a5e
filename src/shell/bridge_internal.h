#pragma once

// What the bridge's source files share: the server's state (Bridge::Impl) and the message types.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <list>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http.hpp>

#include "shell/bridge.h"
#include "shell/bridge_admission.h"
#include "shell/bridge_body_pipe.h"
#include "shell/bridge_documents.h"
#include "shell/bridge_gate.h"

namespace kestrane::shell {

namespace bridge {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// An answer without a body that ends the connection.
Response plain_response(const Request& req, boost::beast::http::status status);

class HttpSession;

// How many strangers the bridge keeps at once: connections that have not shown the page key (no request yet, no
// cookie, or the cookie alone, which any server on this address may have received from the browser). Beyond it the
// oldest stranger is closed, so connections from anyone on the machine cannot use up the process's open files: the
// rest of the file budget stays for the page.
inline constexpr std::size_t kStrangerConnectionLimit = 64;

}  // namespace bridge

struct Bridge::Impl {
  Impl(ShellCore& c, bridge::Admission a)
      : core(c), admission(std::move(a)), tracker(std::make_shared<bridge::DocumentTracker>(c)) {}

  ShellCore& core;
  bridge::Admission admission;
  std::shared_ptr<bridge::Gate> gate = std::make_shared<bridge::Gate>();
  std::size_t page_queue_limit = 0;
  std::atomic<bool> stopped = false;
  // Connections that have not shown the page key yet (strangers), oldest first. Touched on the I/O thread only.
  std::list<std::weak_ptr<bridge::HttpSession>> strangers;

  // Makes room for one more stranger by closing the oldest ones beyond `keep`.
  void evict_strangers(std::size_t keep);

  std::shared_ptr<bridge::DocumentTracker> tracker;
  std::mutex mutex;  // guards `waiting` and `streaming`
  // Connections waiting for a command's answer. Held here rather than by the answer itself, so that a bridge that
  // stops releases them while its io_context still exists.
  std::set<std::shared_ptr<void>> waiting;
  // Bodies being parsed on `parse_pool` (guarded by `mutex`), so that a stop can end their parses.
  std::set<std::shared_ptr<bridge::BodyPipe>> streaming;

  // Declared after everything a connection touches as it ends: destroying the io_context destroys the handlers it
  // still holds, and with them the last connections, whose destructors leave `strangers`.
  boost::asio::io_context ioc{1};
  boost::asio::ip::tcp::acceptor acceptor{ioc};
  std::thread thread;
  // Waits before the next accept when the process is out of file descriptors.
  boost::asio::steady_timer accept_pause{ioc};
  // Parses large call bodies while they arrive: never on the I/O thread (which would hold every other caller) nor on
  // the command pool (whose threads are the commands').
  boost::asio::thread_pool parse_pool{2};
};

}  // namespace kestrane::shell
