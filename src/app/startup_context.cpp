/*
 * Runs the context builder on a joinable pthread with a larger stack and turns a refused thread or
 * an exception into error text. The job record sits on the caller's stack, which works because the
 * caller joins before it reads the record or returns.
 */
#include "app/startup_context.h"

#include <pthread.h>

#include <exception>
#include <optional>
#include <system_error>

#include <fmt/core.h>

#include "app/shutdown.h"

namespace kestrane::app {

namespace {

struct ContextJob {
  const std::function<shell::AppContext()>* build;
  std::optional<shell::AppContext> context;
  std::string error;
};

void* run_context_job(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  set_current_thread_name(kContextThreadName);
  // An exception that left a pthread start routine would end the program, so both handlers turn it
  // into text.
  try {
    job->context.emplace((*job->build)());
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

std::expected<shell::AppContext, std::string> build_app_context_on_own_thread(
    const std::function<shell::AppContext()>& build) {
  ContextJob job{&build, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, kContextThreadStackBytes);
  pthread_t thread{};
  if (status == 0) status = pthread_create(&thread, &attributes, run_context_job, &job);
  pthread_attr_destroy(&attributes);
  if (status != 0)
    return std::unexpected(fmt::format("{}: {}", kContextThreadStartFailedText,
                                       std::error_code(status, std::generic_category()).message()));
  pthread_join(thread, nullptr);
  // The context decides, not the text, since an exception may carry an empty message.
  if (!job.context) return std::unexpected(fmt::format("{}: {}", kContextBuildFailedText, job.error));
  return std::move(*job.context);
}

}  // namespace kestrane::app
