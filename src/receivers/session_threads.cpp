#include "receivers/session_threads.h"

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/expected_macros.h"
#include "base/thread_name.h"
#include "receivers/connection_status.h"
#include "receivers/receiver_entry.h"
#include "receivers/receiver_runtime.h"
#include "receivers/tool_faults.h"
#include "rf/rf_errors.h"
#include "rf/work_link.h"

namespace kestrane::receivers {

namespace {

constexpr std::string_view kLifecycleErrorKind = "serial_drain_lifecycle_error";

void report_lifecycle_error(ReceiverRuntime& runtime, std::string detail) {
  receivers::emit_diagnostic(runtime, {"warn", std::string(kLifecycleErrorKind), std::move(detail)});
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

void start_rf_session_threads(ReceiverRuntime& runtime, const std::string& port_name, std::uint64_t session_id) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::thread drain;
  try {
    // The drain thread starts the persistence worker itself and owns it from the first instant, so a thread that
    // cannot be started never leaves the other one without its owner.
    drain = std::thread([&runtime, running, port_name, session_id] {
      auto [sender, receiver] = base::make_bounded_channel<ToolFaultJob>(kToolFaultJobCapacity);
      std::thread worker;
      try {
        worker = std::thread([&runtime, jobs = std::move(receiver)]() mutable {
          tool_fault_persistence_worker(runtime, std::move(jobs));
        });
      } catch (const std::system_error& e) {
        report_lifecycle_error(runtime, e.what());
      }
      // Named only once the worker has started: a new thread inherits its creator's name, and the worker is not
      // a drain thread.
      base::set_current_thread_name(kDrainThreadName);
      rf_drain_thread(DrainContext{runtime, port_name, session_id, std::move(sender)}, std::move(worker));
      running->store(false, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    report_lifecycle_error(runtime, e.what());
    return;
  }

  std::vector<std::shared_ptr<receivers::SessionThread>> ended;
  {
    auto registry = runtime.serial_connection.lock();
    if (!registry) {
      report_lifecycle_error(runtime, registry.error());
      drain.detach();
      return;
    }
    auto handle = std::make_shared<receivers::SessionThread>(std::move(drain), std::move(running));
    auto entry = receivers::find_session_entry(**registry, port_name, session_id);
    if (entry == nullptr) {
      // The session is gone already: its loop sees that and ends; the shutdown still waits for it.
      ended = receivers::retire_drain_thread(**registry, std::move(handle));
    } else {
      ended = receivers::retire_drain_thread(**registry, std::exchange(entry->drain, std::move(handle)));
    }
  }
  for (const auto& thread : ended) thread->join_unless_self();
}

std::expected<void, rf::RfFault> shutdown_rf_sessions(ReceiverRuntime& runtime) {
  RETURN_IF_ERROR(receivers::logical_disconnect_rf_session(runtime));
  std::shared_ptr<base::NamedLock<>> scan_lock;
  {
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
    scan_lock = registry->rf_scan_lock;
  }
  ASSIGN_OR_RETURN(auto scan, rf::take_lock(*scan_lock));

  std::map<std::string, std::shared_ptr<receivers::RfReceiverEntry>> taken;
  std::vector<std::shared_ptr<receivers::SessionThread>> retired;
  {
    const std::shared_ptr<rf::WorkRuntimeLink> work = runtime.work_runtime;
    std::optional<base::NamedLock<>::Guard> processing;
    if (work) {
      ASSIGN_OR_RETURN(processing, work->lock_sample_processing());
    }
    {
      ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
      for (const auto& [name, entry] : registry->entries) {
        RETURN_IF_ERROR(entry->ack_tracker->cancel_ack_waits());
      }
      registry->active_port.reset();
      RETURN_IF_ERROR(receivers::set_rf_connection_state(runtime, false));
      taken = std::exchange(registry->entries, {});
      retired = std::exchange(registry->retired_drains, {});
    }
    if (work) {
      RETURN_IF_ERROR(work->clear_latest_sample());
      RETURN_IF_ERROR(work->reset_automatic_session());
    }
  }
  for (auto& [name, entry] : taken) receivers::join_session_thread(std::move(entry));
  for (const auto& thread : retired) thread->join_unless_self();
  return {};
}

}  // namespace kestrane::receivers
