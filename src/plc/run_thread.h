#pragma once

// The thread a server run is driven on, with the run it drives. A run (`Run`) is told to end with `cancel()`, which
// returns at once, and says with `ended()` whether its thread is done. Dropping or replacing the pair cancels the run
// and joins its thread.

#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace kestrane::plc {

template <class Run>
class RunThread {
 public:
  RunThread(std::shared_ptr<Run> run, std::thread thread) : run_(std::move(run)), thread_(std::move(thread)) {}
  RunThread(RunThread&&) noexcept = default;
  RunThread& operator=(RunThread&& other) noexcept {
    if (this != &other) {
      stop_and_join();
      run_ = std::move(other.run_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  RunThread(const RunThread&) = delete;
  RunThread& operator=(const RunThread&) = delete;
  ~RunThread() { stop_and_join(); }

  // Asks the run to end; returns at once.
  void cancel() const {
    if (run_) run_->cancel();
  }
  // Whether the run's thread has ended.
  bool ended() const { return !run_ || run_->ended(); }
  // Waits for the run's thread, without a time limit. Joinable and never the run's own thread (which does not see
  // this pair): the join cannot refuse.
  void join() noexcept {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void stop_and_join() noexcept {
    if (!thread_.joinable()) return;
    try {
      cancel();
    } catch (const std::exception&) {
      // The run cannot be told to stop (no memory for the message): joining would wait for ever, so let it go.
      thread_.detach();
      return;
    }
    join();
  }

  std::shared_ptr<Run> run_;
  std::thread thread_;
};

}  // namespace kestrane::plc
