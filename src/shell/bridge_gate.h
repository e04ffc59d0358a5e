#pragma once

// Keeps late answers (from command threads) away from a bridge that has stopped: work posted through the gate runs
// on the bridge's I/O thread while it serves and is dropped once the gate is closed.

#include <mutex>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace kestrane::shell::bridge {

struct Gate {
  std::mutex mutex;  // guards `ioc`; held only to post
  boost::asio::io_context* ioc = nullptr;

  // Queues `f` on the I/O thread; false once the gate is closed.
  template <class F>
  bool post(F&& f) {
    std::lock_guard lock(mutex);
    if (!ioc) return false;
    boost::asio::post(*ioc, std::forward<F>(f));
    return true;
  }
  void close() {
    std::lock_guard lock(mutex);
    ioc = nullptr;
  }
};

}  // namespace kestrane::shell::bridge
