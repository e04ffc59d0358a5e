#pragma once

// The body of one call on its way from the bridge's I/O thread, which reads it from the socket in pieces, to its
// parse, which runs on a thread of the bridge's parse pool. At most a few pieces wait at once: when the pipe is
// full the I/O thread stops reading the connection until the parse takes a piece, so a large body never lies in
// memory twice and never holds the I/O thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace kestrane::shell::bridge {

class BodyPipe {
 public:
  // The size of the pieces the I/O thread reads, and how many may wait for the parse.
  static constexpr std::size_t kPieceSize = std::size_t{64} * 1024;
  static constexpr std::size_t kDepth = 4;

  enum class Push {
    More,    // keep reading
    Full,    // pause: `on_room` is called once the parse has taken a piece
    Closed,  // the parse has ended (it refused the body): keep nothing more of it
  };

  // `on_room` runs on the parse's thread, without the pipe's lock held; it must only post work.
  explicit BodyPipe(std::function<void()> on_room) : on_room_(std::move(on_room)) {}

  // I/O thread: hands over the next piece of the body.
  Push push(std::string piece) {
    std::lock_guard lock(mutex_);
    if (closed_ || aborted_) return Push::Closed;
    pieces_.push_back(std::move(piece));
    ready_.notify_one();
    if (pieces_.size() < kDepth) return Push::More;
    paused_ = true;
    return Push::Full;
  }

  // I/O thread: the whole body has been handed over.
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    ready_.notify_one();
  }

  // The connection ended before the body did, or the bridge stops: the parse sees the end of its input at once.
  void abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    pieces_.clear();
    ready_.notify_one();
  }

  // Parse thread: the next piece, valid until the next call; an empty view at the end of the body or once aborted.
  std::string_view next() {
    bool resume = false;
    {
      std::unique_lock lock(mutex_);
      current_.clear();
      ready_.wait(lock, [this] { return aborted_ || !pieces_.empty() || finished_; });
      if (aborted_ || pieces_.empty()) return {};
      current_ = std::move(pieces_.front());
      pieces_.pop_front();
      resume = std::exchange(paused_, false);
    }
    if (resume) on_room_();
    return current_;
  }

  // Parse thread: the parse has ended; pieces still waiting are dropped and later ones refused. A paused read is
  // resumed, so that the rest of the body is read (and dropped) and the answer can follow it.
  void close() {
    bool resume = false;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      pieces_.clear();
      current_ = std::string();
      resume = std::exchange(paused_, false);
    }
    if (resume) on_room_();
  }

  bool aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
  }

 private:
  std::function<void()> on_room_;
  mutable std::mutex mutex_;  // guards everything below; never held while calling out
  std::condition_variable ready_;
  std::deque<std::string> pieces_;
  std::string current_;  // the piece the parse reads; touched by the parse's thread only
  bool paused_ = false;
  bool finished_ = false;
  bool aborted_ = false;
  bool closed_ = false;
};

}  // namespace kestrane::shell::bridge
