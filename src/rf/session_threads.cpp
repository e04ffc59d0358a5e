#include "rf/session_threads.h"

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "app/app_state.h"
#include "app/shutdown.h"
#include "base/expected_macros.h"
#include "rf/tool_faults.h"
#include "serial/connection_status.h"
#include "serial/receiver_entry.h"
#include "work/automatic_session.h"

namespace kestrane::rf {

namespace {

constexpr std::string_view kLifecycleErrorKind = "serial_drain_lifecycle_error";

void report_lifecycle_error(app::AppState& app, std::string detail) {
  serial::emit_diagnostic(app, {"warn", std::string(kLifecycleErrorKind), std::move(detail)});
}

}  // namespace

void rf_drain_thread(DrainContext context, std::thread fault_worker) {
  rf_drain_loop(context);
  {
    // Closing the job channel lets the worker end after the jobs already queued.
    base::ChannelSender<ToolFaultJob> closing = std::move(context.fault_jobs);
  }
  if (fault_worker.joinable()) fault_worker.join();
}

void start_rf_session_threads(app::AppState& app, const std::string& port_name, std::uint64_t session_id) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::thread drain;
  try {
    // The drain thread starts the persistence worker itself and owns it from the first instant, so a thread that
    // cannot be started never leaves the other one without its owner.
    drain = std::thread([&app, running, port_name, session_id] {
      auto [sender, receiver] = base::make_bounded_channel<ToolFaultJob>(kToolFaultJobCapacity);
      std::thread worker;
      try {
        worker = std::thread(
            [&app, jobs = std::move(receiver)]() mutable { tool_fault_persistence_worker(app, std::move(jobs)); });
      } catch (const std::system_error& e) {
        report_lifecycle_error(app, e.what());
      }
      // Named only once the worker has started: a new thread inherits its creator's name, and the worker is not
      // a drain thread.
      app::set_current_thread_name(kDrainThreadName);
      rf_drain_thread(DrainContext{app, port_name, session_id, std::move(sender)}, std::move(worker));
      running->store(false, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    report_lifecycle_error(app, e.what());
    return;
  }

  std::vector<std::shared_ptr<serial::SessionThread>> ended;
  {
    auto registry = app.serial_connection.lock();
    if (!registry) {
      report_lifecycle_error(app, registry.error());
      drain.detach();
      return;
    }
    auto handle = std::make_shared<serial::SessionThread>(std::move(drain), std::move(running));
    auto entry = serial::find_session_entry(**registry, port_name, session_id);
    if (entry == nullptr) {
      // The session is gone already: its loop sees that and ends; the shutdown still waits for it.
      ended = serial::retire_drain_thread(**registry, std::move(handle));
    } else {
      ended = serial::retire_drain_thread(**registry, std::exchange(entry->drain, std::move(handle)));
    }
  }
  for (const auto& thread : ended) thread->join_unless_self();
}

std::expected<void, std::string> shutdown_rf_sessions(app::AppState& app) {
  RETURN_IF_ERROR(serial::logical_disconnect_rf_session(app));
  std::shared_ptr<base::NamedLock<>> scan_lock;
  {
    ASSIGN_OR_RETURN(auto registry, app.serial_connection.lock());
    scan_lock = registry->rf_scan_lock;
  }
  ASSIGN_OR_RETURN(auto scan, scan_lock->lock());

  std::map<std::string, std::shared_ptr<serial::RfReceiverEntry>> taken;
  std::vector<std::shared_ptr<serial::SessionThread>> retired;
  {
    ASSIGN_OR_RETURN(auto processing, app.rf_sample_processing.lock());
    {
      ASSIGN_OR_RETURN(auto registry, app.serial_connection.lock());
      for (const auto& [name, entry] : registry->entries) RETURN_IF_ERROR(entry->ack_tracker->cancel_ack_waits());
      registry->active_port.reset();
      RETURN_IF_ERROR(serial::set_rf_connection_state(app, false));
      taken = std::exchange(registry->entries, {});
      retired = std::exchange(registry->retired_drains, {});
    }
    {
      ASSIGN_OR_RETURN(auto latest, app.latest_torque_sample.lock());
      latest->reset();
    }
    RETURN_IF_ERROR(work::reset_automatic_session(app));
  }
  for (auto& [name, entry] : taken) serial::join_session_thread(std::move(entry));
  for (const auto& thread : retired) thread->join_unless_self();
  return {};
}

app::ServiceHooks receiver_sessions_service() {
  return app::ServiceHooks{
      .auto_start = {},
      .shutdown_prefix = app::kRfShutdownPrefix,
      .stop = [](app::AppState& state) { return shutdown_rf_sessions(state); },
  };
}

}  // namespace kestrane::rf
