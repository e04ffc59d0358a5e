#pragma once

// The command dispatcher: the one handler through which the shell hands over every admitted command call.
//
// Contract towards the shell:
//   - `dispatch_command(call)` is called on the shell's thread and never blocks: it matches `call.name` exactly
//     (byte for byte, case-sensitive, no trimming) against the 121 known commands.
//   - Unknown name: returns false and drops the call WITHOUT calling `call.reply`; the shell then answers its own
//     unknown-command refusal.
//   - `update_close_confirmation`: answered before `dispatch_command` returns, on the calling thread (null on
//     success, or a plain JSON text); returns true.
//   - Any other known name: the command's task is queued on the blocking worker pool and true is returned at once.
//     `call.reply` is then called exactly once, on a pool thread (a task that defers its answer, see
//     DeferredAnswer, answers from a pool step or timer of its own), with the success value or the error value
//     (the command error object {"code","message","retryable"}, or a plain JSON text for argument errors and a
//     missing application state). The shell must hand the answer to its own thread itself; the reply must not
//     block for long. Answers of overlapping calls may come back in any order.
//   - Every call for which true was returned is answered, also across `shutdown`: a task that can no longer run
//     is answered with its family's "_unavailable" error.
//   - A call whose `still_wanted` says no when its turn on the pool comes is not run: it is answered with the
//     plain text `caller_gone_text(name)` (which nobody is expected to read) and its body never starts.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "app/close_confirmation.h"
#include "app/command_call.h"
#include "app/command_registry.h"

namespace kestrane::app {

class AppState;

// The plain-text answer of a call dropped because its caller went away before the call ran.
std::string caller_gone_text(std::string_view command);

class Dispatcher {
 public:
  static constexpr std::size_t kDefaultWorkerThreads = 16;

  // `close_confirmation` is the state the shell's close dialog reads; it must outlive the dispatcher.
  Dispatcher(CommandRegistry registry, CloseConfirmation& close_confirmation,
             std::size_t worker_threads = kDefaultWorkerThreads);
  // Waits for every started task (see shutdown).
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Makes the application state reachable by the command tasks; setup calls it once, before the page can call
  // anything that needs it. Tasks that run before it answer the plain-text missing-state error.
  void install_state(std::shared_ptr<AppState> state);

  // See the contract above.
  bool dispatch_command(CommandCall call);

  // Stops taking new tasks and waits until every started task has answered. Calls dispatched afterwards are
  // answered at once with their family's "_unavailable" error. Idempotent.
  void shutdown();

 private:
  struct PendingCall;
  void run(const std::shared_ptr<PendingCall>& pending);

  CommandRegistry registry_;
  CloseConfirmation& close_confirmation_;
  std::atomic<std::shared_ptr<AppState>> state_;
  std::atomic<bool> stopped_{false};
  boost::asio::thread_pool pool_;
};

}  // namespace kestrane::app
