#pragma once

// The page's WebSocket: its document lives exactly as long as this connection.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "shell/bridge_internal.h"

namespace kestrane::shell::bridge {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Bridge::Impl& bridge, boost::asio::ip::tcp::socket socket);
  // The last reference may be dropped on a command thread, even after the bridge stopped: only the shared gate
  // and tracker are touched here.
  ~WsSession();

  // Completes the upgrade of `req` with the sub-protocol `protocol` (the one the page offered), opens the page's
  // document and greets the page with its id.
  void start(const Request& req, std::string protocol);

  // Called from any thread through the page sink.
  bool post(std::string text);

 private:
  class Sink;

  void on_accept(boost::beast::error_code ec);
  void read();
  void enqueue(std::string text);
  void write();
  void drop();
  void finish();

  Bridge::Impl& bridge_;
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<DocumentTracker> tracker_;
  std::size_t queue_limit_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::atomic<std::size_t> queued_bytes_ = 0;
  std::atomic<bool> closed_ = false;
  DocumentId document_ = 0;
};

}  // namespace kestrane::shell::bridge
