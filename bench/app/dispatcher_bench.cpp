// Command round trips through the dispatcher and its blocking worker pool, from 1, 8 and 32 calling threads, each
// caller waiting for its answer before the next call. Three variants run in the same process:
//   EmptyHandler      the command handler called directly on the caller's thread (the reference)
//   Dispatch          dispatcher + pool + argument reading + an empty body
//   DispatchSession   as Dispatch, with the body making the real session check (session map + the user's row in
//                     an in-memory SQLite database under "SQLite connection")
// After the runs a summary prints calls per second and each variant's ratio to the reference.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/session_release.h"
#include "auth/auth_errors.h"
#include "auth/session.h"

namespace {

using namespace kestrane;

constexpr std::string_view kToken = "2f1c7c36-6f0e-4a52-9d0c-0d6f1b1e2a10";

struct Fixture {
  Fixture() {
    auto connection = db::Connection::open_in_memory().value();
    (void)connection.exec(
        "CREATE TABLE users (id TEXT PRIMARY KEY, permission TEXT NOT NULL, capability_overrides TEXT NOT NULL, "
        "deleted_at_utc TEXT);"
        "INSERT INTO users VALUES ('user-1', '[A]', '{}', NULL);");
    state = app::AppState::create(std::move(connection), "/tmp/kestrane-bench/kestrane.sqlite3");
    resources = std::make_unique<app::AppSessionResources>(*state);
    auth::LoginSession session{
        std::string(kToken),     "user-1", "admin", "Admin", std::chrono::steady_clock::now() + std::chrono::hours(8),
        auth::PermissionLevel::A};
    (*state->login_sessions.map().lock())->emplace(std::string(kToken), std::move(session));

    app::CommandRegistry registry;
    registry.set_handler("list_sensors", empty_handler());
    auth::SessionContext* context = &session_context();
    registry.set_handler(
        "list_users",
        app::make_command([](base::CommandArguments& a) { return a.get<std::string>("sessionToken"); },
                          [context](app::AppState&, std::string token) -> std::expected<base::Json, auth::AuthError> {
                            auto session = auth::require_session_capability(
                                *context, token, auth::Capability::ViewUsers, std::chrono::steady_clock::now());
                            if (!session) return std::unexpected(session.error());
                            return base::Json();
                          },
                          [](auth::AuthError error) { return auth::map_auth_error(std::move(error)); }));
    dispatcher = std::make_unique<app::Dispatcher>(std::move(registry), close_confirmation);
    dispatcher->install_state(state);
  }

  static app::CommandHandler empty_handler() {
    return app::make_command(
        [](base::CommandArguments& a) { return a.get<std::string>("sessionToken"); },
        [](app::AppState&, std::string) -> std::expected<base::Json, std::string> { return base::Json(); },
        [](std::string text) { return base::CommandError::device_unavailable(std::move(text)); });
  }

  auth::SessionContext& session_context() {
    if (!context) context = std::make_unique<auth::SessionContext>(state->login_sessions, state->database, *resources);
    return *context;
  }

  std::shared_ptr<app::AppState> state;
  std::unique_ptr<app::AppSessionResources> resources;
  std::unique_ptr<auth::SessionContext> context;
  app::CloseConfirmation close_confirmation;
  std::unique_ptr<app::Dispatcher> dispatcher;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

std::mutex g_rates_mutex;
std::map<std::pair<std::string, int>, double> g_rates;

void record_rate(benchmark::State& state) {
  if (state.thread_index() != 0) return;
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * state.threads(), benchmark::Counter::kIsRate);
}

// One synchronous round trip: dispatch, then wait for the reply on an atomic flag.
void round_trip(app::Dispatcher& dispatcher, const char* name, const base::Json& args) {
  std::atomic<bool> done{false};
  bool ok = false;
  dispatcher.dispatch_command(app::CommandCall{"main",
                                               name,
                                               args,
                                               [&](app::CommandResult result) {
                                                 ok = result.has_value();
                                                 done.store(true, std::memory_order_release);
                                                 done.notify_one();
                                               },
                                               {}});
  done.wait(false, std::memory_order_acquire);
  if (!ok) std::abort();
}

const base::Json& token_args() {
  static const base::Json args{{"sessionToken", std::string(kToken)}};
  return args;
}

void BM_EmptyHandler(benchmark::State& state) {
  Fixture& f = fixture();
  const app::CommandHandler handler = Fixture::empty_handler();
  const app::CommandSpec& spec = *app::find_command("list_sensors");
  const std::any no_context;
  for (auto _ : state) {
    auto result = handler(app::CommandContext{spec, token_args(), no_context, f.state.get()});
    benchmark::DoNotOptimize(result);
  }
  record_rate(state);
}

void BM_Dispatch(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) round_trip(*f.dispatcher, "list_sensors", token_args());
  record_rate(state);
}

void BM_DispatchSession(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) round_trip(*f.dispatcher, "list_users", token_args());
  record_rate(state);
}

BENCHMARK(BM_EmptyHandler)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(BM_Dispatch)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(BM_DispatchSession)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// Collects the rates of the runs for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("calls_per_s");
      if (it == run.counters.end() || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name;
      if (name.starts_with("BM_")) name = name.substr(3);
      std::lock_guard lock(g_rates_mutex);
      g_rates[{name, static_cast<int>(run.threads)}] = it->second.value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fmt::print("\nsummary (calls/s; ratio to the empty handler with the same number of callers)\n");
  for (const int threads : {1, 8, 32}) {
    const auto reference = g_rates.find({"EmptyHandler", threads});
    for (const char* variant : {"Dispatch", "DispatchSession"}) {
      const auto it = g_rates.find({variant, threads});
      if (it == g_rates.end() || reference == g_rates.end()) continue;
      fmt::print("  {:16} callers={:2}  {:>12.0f} calls/s  ratio {:.4f}  (reference {:.0f} calls/s){}\n", variant,
                 threads, it->second, it->second / reference->second, reference->second,
                 threads == 8 ? (it->second >= 20000 ? "  budget >= 20000 met" : "  budget >= 20000 MISSED") : "");
    }
  }
  fixture().dispatcher->shutdown();
  benchmark::Shutdown();
  return 0;
}
