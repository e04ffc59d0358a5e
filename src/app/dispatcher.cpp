#include "app/dispatcher.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kestrane::app {

namespace {

// The text of a task that failed abnormally (an exception escaped it), as for a worker that could not be joined.
std::string task_failure_text(const std::exception* e) {
  return std::string(kWorkerJoinFailedPrefix) + "command task failed" +
         (e != nullptr ? std::string(": ") + e->what() : "");
}

}  // namespace

// One started task. Whatever happens to the task, its reply is called exactly once: by `answer`, or, when the
// pool drops the task without running it (or a deferred task drops its answer), by the destructor.
struct Dispatcher::PendingCall final : DeferredAnswer, std::enable_shared_from_this<PendingCall> {
  PendingCall(Dispatcher& dispatcher, const CommandSpec& spec, CommandCall call)
      : dispatcher(dispatcher), spec(spec), call(std::move(call)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() override {
    if (answered.load(std::memory_order_acquire)) return;
    answer(std::unexpected(family_failure(spec, std::string(kWorkerJoinFailedPrefix) + "the task was cancelled")));
  }

  // The first answer counts. A reply that throws must not take the worker thread (and with it the process) down;
  // the call counts as answered either way.
  void answer(CommandResult result) override {
    if (answered.exchange(true, std::memory_order_acq_rel)) return;
    try {
      call.reply(std::move(result));
    } catch (const std::exception& e) {
      spdlog::error("reply to command {} failed: {}", call.name, e.what());
    } catch (...) {
      spdlog::error("reply to command {} failed", call.name);
    }
  }

  bool still_wanted() const override { return !call.still_wanted || call.still_wanted(); }

  void post(std::function<void()> step) override { boost::asio::post(dispatcher.pool_, guarded(std::move(step))); }

  void post_after(std::chrono::nanoseconds delay, std::function<void()> step) override {
    // The timer lives on the pool's own executor: it holds no thread while it runs, and it is outstanding work of
    // the pool, so the shutdown's join waits for it.
    auto timer = std::make_shared<boost::asio::steady_timer>(dispatcher.pool_.get_executor(), delay);
    timer->async_wait([timer, step = guarded(std::move(step))](const boost::system::error_code&) { step(); });
  }

  // A step that throws answers its call as a task that failed, instead of ending the worker thread.
  std::function<void()> guarded(std::function<void()> step) {
    return [self = shared_from_this(), step = std::move(step)] {
      try {
        step();
      } catch (const std::exception& e) {
        self->answer(std::unexpected(family_failure(self->spec, task_failure_text(&e))));
      } catch (...) {
        self->answer(std::unexpected(family_failure(self->spec, task_failure_text(nullptr))));
      }
    };
  }

  Dispatcher& dispatcher;
  const CommandSpec& spec;
  CommandCall call;
  std::atomic<bool> answered{false};
  bool deferred = false;  // set on the worker that runs the task, read there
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

  auto pending = std::make_shared<PendingCall>(*this, *spec, std::move(call));
  // After shutdown the pending call is released here, which answers it.
  if (!stopped_.load(std::memory_order_acquire)) {
    boost::asio::post(pool_, [this, pending]() { run(pending); });
  }
  return true;
}

void Dispatcher::run(const std::shared_ptr<PendingCall>& pending) {
  // Nobody waits for this answer any more (the page closed, the connection dropped while the call was queued):
  // its work is not done, so calls of departed clients cannot hold up the calls behind them.
  if (!pending->still_wanted()) {
    pending->answer(std::unexpected(base::Json(caller_gone_text(pending->spec.name))));
    return;
  }
  const std::shared_ptr<AppState> state = state_.load();
  PendingCall& call = *pending;
  const CommandContext ctx{call.spec, call.call.args, call.call.shell_context, state.get(),
                           [&call]() -> std::shared_ptr<DeferredAnswer> {
                             call.deferred = true;
                             return call.shared_from_this();
                           }};
  try {
    CommandResult result = registry_.handler(call.spec)(ctx);
    if (!call.deferred) call.answer(std::move(result));
  } catch (const std::exception& e) {
    // Also after deferring: a later answer is then ignored.
    call.answer(std::unexpected(family_failure(call.spec, task_failure_text(&e))));
  } catch (...) {
    call.answer(std::unexpected(family_failure(call.spec, task_failure_text(nullptr))));
  }
}

void Dispatcher::shutdown() {
  if (stopped_.exchange(true, std::memory_order_acq_rel)) return;
  pool_.join();
}

}  // namespace kestrane::app
