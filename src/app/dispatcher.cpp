#include "app/dispatcher.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/post.hpp>

namespace kestrane::app {

// One started task. Whatever happens to the task, its reply is called exactly once: by `answer`, or, when the
// pool drops the task without running it, by the destructor.
struct Dispatcher::PendingCall {
  PendingCall(const CommandSpec& spec, CommandCall call) : spec(spec), call(std::move(call)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    if (!answered) {
      answer(std::unexpected(family_failure(spec, std::string(kWorkerJoinFailedPrefix) + "the task was cancelled")));
    }
  }

  // A reply that throws must not take the worker thread (and with it the process) down; the call counts as
  // answered either way.
  void answer(CommandResult result) {
    answered = true;
    try {
      call.reply(std::move(result));
    } catch (const std::exception& e) {
      spdlog::error("reply to command {} failed: {}", call.name, e.what());
    } catch (...) {
      spdlog::error("reply to command {} failed", call.name);
    }
  }

  const CommandSpec& spec;
  CommandCall call;
  bool answered = false;
};

std::string caller_gone_text(std::string_view command) {
  return fmt::format("command {} was not run: its caller has gone", command);
}

Dispatcher::Dispatcher(CommandRegistry registry, CloseConfirmation& close_confirmation, std::size_t worker_threads)
    : registry_(std::move(registry)), close_confirmation_(close_confirmation), pool_(worker_threads) {}

Dispatcher::~Dispatcher() {
  shutdown();
}

void Dispatcher::install_state(std::shared_ptr<AppState> state) {
  state_.store(std::move(state));
}

bool Dispatcher::dispatch_command(CommandCall call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;

  if (spec->name == "update_close_confirmation") {
    base::CommandArguments arguments(spec->name, call.args);
    auto prompt = arguments.get<CloseConfirmationPrompt>("prompt");
    if (!prompt) {
      call.reply(std::unexpected(base::Json(std::move(prompt.error()))));
      return true;
    }
    auto updated = close_confirmation_.update(call.window_label, std::move(prompt->message),
                                              std::move(prompt->close_label), std::move(prompt->cancel_label));
    if (!updated) {
      call.reply(std::unexpected(base::Json(std::move(updated.error()))));
    } else {
      call.reply(base::Json(nullptr));
    }
    return true;
  }

  auto pending = std::make_shared<PendingCall>(*spec, std::move(call));
  // After shutdown the pending call is released here, which answers it.
  if (!stopped_.load(std::memory_order_acquire)) {
    boost::asio::post(pool_, [this, pending] { run(*pending); });
  }
  return true;
}

void Dispatcher::run(PendingCall& pending) {
  // Nobody waits for this answer any more (the page closed, the connection dropped while the call was queued):
  // its work is not done, so calls of departed clients cannot hold up the calls behind them.
  if (pending.call.still_wanted && !pending.call.still_wanted()) {
    pending.answer(std::unexpected(base::Json(caller_gone_text(pending.spec.name))));
    return;
  }
  const std::shared_ptr<AppState> state = state_.load();
  const CommandContext ctx{pending.spec, pending.call.args, pending.call.shell_context, state.get()};
  CommandResult result;
  try {
    result = registry_.handler(pending.spec)(ctx);
  } catch (const std::exception& e) {
    result = std::unexpected(
        family_failure(pending.spec, std::string(kWorkerJoinFailedPrefix) + "command task failed: " + e.what()));
  } catch (...) {
    result =
        std::unexpected(family_failure(pending.spec, std::string(kWorkerJoinFailedPrefix) + "command task failed"));
  }
  pending.answer(std::move(result));
}

void Dispatcher::shutdown() {
  if (stopped_.exchange(true, std::memory_order_acq_rel)) return;
  pool_.join();
}

}  // namespace kestrane::app
