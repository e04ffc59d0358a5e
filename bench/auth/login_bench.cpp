// Login latency. A login is dominated by its one Argon2id verification (m=19456 KiB, t=2, p=1); this measures how
// much the rest of the attempt (attempt lock, throttle lookup, the account query, the overrides query, the session
// insertion) adds, and how logins behave when eight arrive at once. Variants, each with 1 and 8 concurrent callers:
//   BareArgon2id     argon2id_hash_encoded with the product's parameters (the reference)
//   VerifyPassword   verify_password of a stored hash alone (PHC parsing + Argon2id + comparison)
//   Login            login_user for a known account with a current hash, over a SQLite file
//   LoginUnknown     login_user for a name without an account (the dummy-hash path, counted by the throttle)
// After the runs a summary prints the mean latency per call and each variant's ratio to the reference with the
// same number of callers.

#include <argon2.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "auth/login.h"
#include "auth/password_hash.h"
#include "db/connection.h"
#include "shared_fixture.h"

namespace {

using namespace kestrane;

class NothingOwned final : public auth::SessionResources {
 public:
  void release_inspection_collection(std::string_view) override {}
  void release_rf_work_context(std::string_view) override {}
  void release_automatic_session(std::string_view) override {}
  void release_realtime_subscribers(std::string_view) override {}
};

constexpr int kAccounts = 8;

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/kestrane-login-bench-XXXXXX";
    dir = mkdtemp(pattern);
    auto connection = db::Connection::open(dir / "kestrane.sqlite3").value();
    (void)connection.exec(
        "CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL, "
        "password_hash TEXT, permission TEXT NOT NULL DEFAULT '[C]', created_at_utc TEXT NOT NULL, "
        "updated_at_utc TEXT NOT NULL DEFAULT '', deleted_at_utc TEXT, capability_overrides TEXT NOT NULL "
        "DEFAULT '{}')");
    for (int i = 0; i < kAccounts; ++i) {
      auto statement = connection
                           .prepare(
                               "INSERT INTO users (id, username, display_name, password_hash, permission, "
                               "created_at_utc, updated_at_utc) VALUES (?1, ?2, ?2, ?3, '[B]', 'x', 'x')")
                           .value();
      (void)statement.bind(1, fmt::format("u-{}", i));
      (void)statement.bind(2, fmt::format("operator-{}", i));
      (void)statement.bind(3, auth::hash_password("bench password").value());
      (void)statement.run();
    }
    database.emplace("SQLite connection", base::LockClass::Unordered, std::move(connection));
  }
  ~Fixture() {
    database.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  auth::LoginContext context() {
    return auth::LoginContext{auth::SessionContext{sessions, *database, resources}, attempt_locks, throttle, clock};
  }

  std::filesystem::path dir;
  std::optional<auth::DatabaseLock> database;
  auth::LoginSessionStore sessions;
  NothingOwned resources;
  auth::LoginAttemptLocks attempt_locks;
  auth::LoginThrottle throttle;
  auth::SteadyClock clock;
};

constexpr auto fixture = &kestrane::bench::shared_fixture<Fixture>;

std::mutex g_latency_mutex;
std::map<std::pair<std::string, int>, double> g_latency_ms;

void BM_BareArgon2id(benchmark::State& state) {
  std::array<std::uint8_t, 16> salt{};
  salt[0] = static_cast<std::uint8_t>(state.thread_index());
  std::array<char, 128> encoded{};
  const std::string password = "bench password";
  for (auto _ : state) {
    int rc = argon2id_hash_encoded(2, 19456, 1, password.data(), password.size(), salt.data(), salt.size(), 32,
                                   encoded.data(), encoded.size());
    if (rc != ARGON2_OK) state.SkipWithError("argon2id_hash_encoded failed");
    benchmark::DoNotOptimize(encoded);
  }
}

void BM_VerifyPassword(benchmark::State& state) {
  static const std::string stored = auth::hash_password("bench password").value();
  for (auto _ : state) benchmark::DoNotOptimize(auth::verify_password(stored, "bench password"));
}

void BM_Login(benchmark::State& state) {
  auto context = fixture().context();
  // Each caller signs in to its own account, as eight operators at eight stations would.
  const auth::LoginUserInput input{fmt::format("operator-{}", state.thread_index() % kAccounts), "bench password"};
  for (auto _ : state) {
    auto response = auth::login_user(context, input);
    if (!response) {
      state.SkipWithError(auth::auth_error_text(response.error()).c_str());
      break;
    }
    state.PauseTiming();
    (void)auth::logout_user(context.session, response->session_token);
    state.ResumeTiming();
  }
}

void BM_LoginUnknown(benchmark::State& state) {
  auto context = fixture().context();
  const auth::LoginUserInput input{fmt::format("nobody-{}", state.thread_index()), "bench password"};
  for (auto _ : state) {
    auto response = auth::login_user(context, input);
    benchmark::DoNotOptimize(response);
    // Keep the throttle out of the measurement: only the cost of the failed attempt itself is of interest here.
    state.PauseTiming();
    if (auto map = context.throttle.map().lock()) (*map)->clear();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_BareArgon2id)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyPassword)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Login)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginUnknown)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Collects the mean wall-clock latency of one call per variant and caller count.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      std::string name = run.run_name.function_name;
      if (name.starts_with("BM_")) name = name.substr(3);
      // With UseRealTime and N threads, real_accumulated_time is the wall time of the whole run and every thread
      // made `iterations / N` calls: the latency of one call is wall time * N / iterations.
      const double latency_ms =
          run.real_accumulated_time * static_cast<double>(run.threads) / static_cast<double>(run.iterations) * 1e3;
      std::lock_guard lock(g_latency_mutex);
      g_latency_ms[{name, static_cast<int>(run.threads)}] = latency_ms;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fmt::print("\nsummary (mean latency of one call; ratio to a bare argon2id_hash_encoded with the same callers)\n");
  for (const int threads : {1, 8}) {
    const auto reference = g_latency_ms.find({"BareArgon2id", threads});
    if (reference == g_latency_ms.end()) continue;
    fmt::print("  {:14} callers={}  {:8.2f} ms\n", "BareArgon2id", threads, reference->second);
    for (const char* variant : {"VerifyPassword", "Login", "LoginUnknown"}) {
      const auto it = g_latency_ms.find({variant, threads});
      if (it == g_latency_ms.end()) continue;
      fmt::print("  {:14} callers={}  {:8.2f} ms  ratio {:.3f}\n", variant, threads, it->second,
                 it->second / reference->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
