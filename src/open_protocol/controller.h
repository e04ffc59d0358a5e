#pragma once

// The controller of one Open Protocol server: the six requests that act on the workstation itself (list, select
// and reset the parameter sets, which are batch combinations; upload the tool data; disable and enable the tool),
// carried out against the application state, and the controller snapshot that the sessions read.
//
// A session does not carry a command out itself: it asks the server's controller for a pending command
// (`open_protocol_controller_execute`), which runs nothing until the session waits for it with
// `execute_open_protocol_command`. The command then runs on the blocking worker pool, so that the server's event
// loop never waits for the database or the RF link; its answer is handed back on the waiter's executor.
//
// Locks, in the order a command takes them: the server's "Open Protocol command gate" (tried, never waited for),
// then per command "PLC work transition" (tried), "PLC state" (released again), "SQLite connection" and "PLC state"
// once more for a selection or reset; the receiver locks of the scan or the disconnect and, with nothing else held,
// "Open Protocol RF port" for the tool disable and enable. The gate stays held across the enable's scan, which
// waits for the radio; nobody ever waits for the gate, and this code holds no other lock across that wait.

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "base/named_lock.h"
#include "db/connection.h"
#include "open_protocol/message_types.h"
#include "plc/controller_state.h"
#include "plc/runtime_state.h"
#include "receivers/receiver_runtime.h"
#include "receivers/tool_lock_link.h"

namespace kestrane::open_protocol {

// What the commands work on, all of them parts of the application state, and a handle that keeps that state alive
// for as long as a command may still run.
struct OpenProtocolControllerOwners {
  base::NamedLock<db::Connection>& database;
  plc::ControllerState& controller;
  receivers::ReceiverRuntime& receivers;
  std::shared_ptr<const void> keep_alive;
};

// What a started server's sessions share: created with the server, gone with it (a restarted server remembers no
// port).
struct OpenProtocolControllerLocks {
  // Admits one forwarded command at a time for the whole server; only ever tried. Released normally whatever the
  // command's body does, so it never stays poisoned.
  base::NamedLock<> command_gate{"Open Protocol command gate", base::LockClass::OpenProtocolCommandGate};
  // The port of the receiver that the last tool disable disconnected or the last tool enable connected.
  receivers::RememberedRfPort remembered_rf_port{"Open Protocol RF port", base::LockClass::OpenProtocolRfPort};
};

// The replies of a command (always one message), or its refusal, whose code the session answers in MID 0004.
using OpenProtocolCommandResult = std::expected<std::vector<OpenProtocolMessage>, plc::ControllerError>;

// Runs inside the blocking step once the gate is taken, before the command's own work, with the request kind.
// Tests make it wait there or throw.
using OpenProtocolCommandHook = std::function<void(std::uint16_t kind)>;

// One command as the blocking step receives it: the request kind as its number (3 PsetIdUploadRequest, 7
// SelectPset, 8 ResetBatch, 9 ToolDataUploadRequest, 10 DisableTool, 11 EnableTool) and the parameter-set id of a
// selection or reset (0 otherwise).
struct ForwardedOpenProtocolCommand {
  OpenProtocolControllerOwners owners;
  std::shared_ptr<OpenProtocolControllerLocks> locks;
  std::uint16_t kind = 0;
  std::uint16_t pset_id = 0;
  OpenProtocolCommandHook hook;
};

// The blocking step: tries the gate (taken or poisoned: ControllerBusy) and carries the command out; any other
// kind is a storage failure "Open Protocol session forwarded an unsupported command". Every failure that carries a
// text is `Database` with it (a poisoned lock's text, SQLite's, the receivers'); the batch queries' own refusals
// are passed on unchanged. An effect made before a later step failed stays.
OpenProtocolCommandResult apply_open_protocol_command(const ForwardedOpenProtocolCommand& command);

// The text a blocking step that ended by an exception gives, followed by the exception's text.
inline constexpr std::string_view kOpenProtocolWorkerJoinFailedPrefix = "Open Protocol worker join failed: ";

// `apply_open_protocol_command`, with a body that ended by an exception answered as `Database` with
// kOpenProtocolWorkerJoinFailedPrefix and the exception's text.
OpenProtocolCommandResult run_open_protocol_command(const ForwardedOpenProtocolCommand& command) noexcept;

// A command handed to a session, not yet started, with the pool it will run on.
struct PendingOpenProtocolCommand {
  ForwardedOpenProtocolCommand command;
  boost::asio::any_io_executor blocking;
};

// Runs the pending command on its blocking pool and completes `token` with its OpenProtocolCommandResult on the
// token's associated executor (`use_awaitable` in a session, `use_future` in a test). The command runs to its end
// even when nobody waits for the answer any more; its effects stay and the gate is held until then.
template <class CompletionToken>
auto execute_open_protocol_command(PendingOpenProtocolCommand pending, CompletionToken&& token) {
  return boost::asio::async_initiate<CompletionToken, void(OpenProtocolCommandResult)>(
      [](auto handler, PendingOpenProtocolCommand started) {
        auto work = boost::asio::make_work_guard(handler);
        const boost::asio::any_io_executor blocking = started.blocking;
        boost::asio::post(blocking, [handler = std::move(handler), work = std::move(work),
                                     command = std::move(started.command)]() mutable {
          OpenProtocolCommandResult result = run_open_protocol_command(command);
          auto waiter = work.get_executor();
          boost::asio::dispatch(waiter, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
          work.reset();
        });
      },
      token, std::move(pending));
}

// The controller of one started server, shared by all its sessions.
class OpenProtocolController {
 public:
  // `blocking` is the worker pool the commands run on; `hook` runs inside each command (see
  // OpenProtocolCommandHook).
  OpenProtocolController(OpenProtocolControllerOwners owners, boost::asio::any_io_executor blocking,
                         OpenProtocolCommandHook hook = {});

  const OpenProtocolControllerOwners& owners() const { return owners_; }
  const std::shared_ptr<OpenProtocolControllerLocks>& locks() const { return locks_; }

 private:
  friend PendingOpenProtocolCommand open_protocol_controller_execute(const OpenProtocolController& controller,
                                                                     OpenProtocolRequestKind kind,
                                                                     std::uint16_t pset_id);

  OpenProtocolControllerOwners owners_;
  boost::asio::any_io_executor blocking_;
  OpenProtocolCommandHook hook_;
  std::shared_ptr<OpenProtocolControllerLocks> locks_ = std::make_shared<OpenProtocolControllerLocks>();
};

// The command `kind` with `pset_id` (that of a selection or reset, else 0), pending: nothing runs until it is
// waited for with `execute_open_protocol_command`.
PendingOpenProtocolCommand open_protocol_controller_execute(const OpenProtocolController& controller,
                                                            OpenProtocolRequestKind kind, std::uint16_t pset_id);

// The controller snapshot now, with "PLC state" held only for the copy; poisoned: `Database` with
// "PLC controller state lock was poisoned".
std::expected<plc::ControllerSnapshot, plc::ControllerError> open_protocol_controller_snapshot(
    const OpenProtocolController& controller);

}  // namespace kestrane::open_protocol
