/*
 * Runs a worker thread and the one-time stop of the background services. on_ready starts the
 * worker and keeps its failure flag; stop_worker requests the stop, joins, then reports that flag.
 * shut_down does this first and then stops the services in list order, and the destructor falls
 * back on it.
 */
#include "app/shutdown.h"

#include <atomic>
#include <cstdio>
#include <system_error>

#include <fmt/core.h>

namespace kestrane::app {

void write_error_line(std::string_view line) {
  fmt::print(stderr, "{}\n", line);
  std::fflush(stderr);
}

RunEventHandler::RunEventHandler(std::vector<BackgroundService> services, PlcSettingsWorkerBody plc_worker,
                                 ErrorLineSink error_line)
    : services_(std::move(services)), plc_worker_(std::move(plc_worker)), error_line_(std::move(error_line)) {}

RunEventHandler::~RunEventHandler() {
  shut_down();
}

std::expected<void, std::string> RunEventHandler::on_ready() {
  if (!plc_worker_) return {};
  auto failed = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;
  try {
    // The port slot is the handler's own, which joins every worker before it goes.
    thread = std::jthread([body = plc_worker_, failed, &port = locked_rf_port_](std::stop_token stop) {
      set_current_thread_name(kPlcWorkerThreadName);
      try {
        body(std::move(stop), port);
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is only recorded
        // here for stop_worker to report.
        failed->store(true);
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("{}: {}", kPlcWorkerStartFailedText, e.what()));
  }
  // Reached only once the new thread exists: a failed start returns above with the earlier worker
  // still running.
  stop_worker();
  worker_ = std::make_unique<Worker>(Worker{std::move(thread), std::move(failed)});
  return {};
}

void RunEventHandler::stop_worker() {
  if (!worker_) return;
  auto worker = std::move(worker_);
  worker->thread.request_stop();
  if (worker->thread.joinable()) worker->thread.join();
  // Read after the join, when the body has returned and the flag is final.
  if (worker->failed->load()) error_line_(kPlcWorkerTerminatedText);
}

void RunEventHandler::shut_down() {
  if (shutdown_done_) return;
  stop_worker();
  std::vector<std::string> errors;
  for (const auto& service : services_) {
    if (!service.stop) continue;
    std::expected<void, std::string> outcome;
    // A throwing stop becomes an error text, so the services after it are still stopped.
    try {
      outcome = service.stop();
    } catch (const std::exception& e) {
      outcome = std::unexpected(std::string(e.what()));
    } catch (...) {
      outcome = std::unexpected(std::string("unknown failure"));
    }
    if (!outcome) errors.push_back(fmt::format("{}{}", service.shutdown_prefix, outcome.error()));
  }
  // Failures "a" of Read API and "b" of RF give "Background service shutdown failed: Read API: a;
  // RF: b".
  if (!errors.empty()) {
    std::string line(kShutdownFailedPrefix);
    for (std::size_t i = 0; i < errors.size(); ++i) {
      if (i > 0) line += "; ";
      line += errors[i];
    }
    error_line_(line);
  }
  shutdown_done_ = true;
}

}  // namespace kestrane::app
