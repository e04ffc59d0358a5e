// Command round trips through the dispatcher and its blocking worker pool, from 1, 8 and 32 calling threads, each
// caller waiting for its answer before the next call. Three variants run in the same process:
//   EmptyHandler      the command handler called directly on the caller's thread (the reference)
//   Dispatch          dispatcher + pool + argument reading + an empty body
//   DispatchSession   as Dispatch, with the body making the real session check (session map + the user's row in
//                     an in-memory SQLite database under "SQLite connection")
// After the runs a summary prints calls per second and each variant's ratio to the reference.
//
// Beside the round trips, the reading of one 40-member record argument (texts, reals, integers, booleans and
// optional reals, all present, as an object) through its record table is timed against a reader written by hand
// for the same record and the same rules (members in input order, repeated keys refused, unknown keys skipped, the
// first missing required member reported). Budget: the table reader takes at most 1.2 times as long.

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/session_release.h"
#include "auth/auth_errors.h"
#include "auth/session.h"
#include "base/record.h"
#include "shared_fixture.h"

namespace {

using namespace kestrane;

// Measures what a command call costs once the dispatcher stands between caller and handler, and
// what a record table costs against a hand-written reader. One Fixture, shared by the calling
// threads, holds the application state, a signed-in session and the dispatcher. Figures flow
// through two mutex-guarded maps: SummaryReporter stores call rates in g_rates and median read
// times in g_read_ns, and main prints from both once the runs are over. The keys are the benchmark
// function names without "BM_", so renaming a function means changing the strings in main and in
// its recording call too.
constexpr std::string_view kToken = "2f1c7c36-6f0e-4a52-9d0c-0d6f1b1e2a10";

// The one argument of the benchmark's commands.
struct TokenArgs {
  std::string session_token;

  // The JSON key is "sessionToken" although the member is session_token; token_args() has to spell
  // it the JSON way.
  static constexpr auto record_table() {
    return base::record<TokenArgs>("TokenArgs", base::field("sessionToken", &TokenArgs::session_token));
  }
};

// Members are destroyed in reverse order of declaration: the dispatcher goes first, while the
// context its list_users handler points to still exists, and the context goes before the resources
// and the state it was built from. Keep that order when adding members.
struct Fixture {
  Fixture() {
    auto connection = db::Connection::open_in_memory().value();
    (void)connection.exec(
        "CREATE TABLE users (id TEXT PRIMARY KEY, permission TEXT NOT NULL, capability_overrides TEXT NOT NULL, "
        "deleted_at_utc TEXT);"
        "INSERT INTO users VALUES ('user-1', '[A]', '{}', NULL);");
    state = app::AppState::create(std::move(connection), "/tmp/kestrane-bench/kestrane.sqlite3");
    resources = std::make_unique<app::AppSessionResources>(*state);
    // The session belongs to the one row in users, and its map key is the same token the
    // benchmarks send. Eight hours of validity keep it from expiring during a run. The key is
    // built afresh from kToken because the session itself is moved into the map.
    auth::LoginSession session{
        std::string(kToken),     "user-1", "admin", "Admin", std::chrono::steady_clock::now() + std::chrono::hours(8),
        auth::PermissionLevel::A};
    (*state->login_sessions.map().lock())->emplace(std::string(kToken), std::move(session));

    app::CommandRegistry registry;
    registry.set_handler("list_sensors", empty_handler());
    // The handler keeps this raw pointer, so the context has to stay at one address for the
    // dispatcher's lifetime; the unique_ptr member provides that. The call also has to come after
    // state and resources are set, since it builds the context from both.
    auth::SessionContext* context = &session_context();
    // Registered with no_session like the empty handler, so the session check timed by
    // BM_DispatchSession is the one made in this body. On success it returns the same empty JSON
    // value as the empty handler.
    registry.set_handler(
        "list_users",
        app::make_command<TokenArgs>(
            app::no_session,
            [context](app::AppState&, const TokenArgs& args) -> std::expected<base::Json, auth::AuthError> {
              auto session = auth::require_session_capability(*context, args.session_token, auth::Capability::ViewUsers,
                                                              std::chrono::steady_clock::now());
              if (!session) return std::unexpected(session.error());
              return base::Json();
            },
            [](auth::AuthError error) { return auth::map_auth_error(std::move(error)); }));
    // The registry is moved into the dispatcher, so both handlers have to be set before this
    // point.
    dispatcher = std::make_unique<app::Dispatcher>(std::move(registry), close_confirmation);
    dispatcher->install_state(state);
  }

  // Static, so that BM_EmptyHandler can call the same handler directly that BM_Dispatch reaches
  // through the dispatcher; the two then differ in the route and not in the work.
  static app::CommandHandler empty_handler() {
    return app::make_command<TokenArgs>(
        app::no_session,
        [](app::AppState&, const TokenArgs&) -> std::expected<base::Json, std::string> { return base::Json(); },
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

constexpr auto fixture = &kestrane::bench::shared_fixture<Fixture>;

// The 40-member record: type, member name.
#define WIDE_MEMBERS(X)                                                                                              \
  X(std::string, s0)                                                                                                 \
  X(std::string, s1)                                                                                                 \
  X(std::string, s2)                                                                                                 \
  X(std::string, s3)                                                                                                 \
  X(std::string, s4)                                                                                                 \
  X(std::string, s5)                                                                                                 \
  X(std::string, s6)                                                                                                 \
  X(std::string, s7) X(std::string, s8) X(std::string, s9) X(double, d0) X(double, d1) X(double, d2) X(double, d3)   \
      X(double, d4) X(double, d5) X(double, d6) X(double, d7) X(double, d8) X(double, d9) X(std::int64_t, i0)        \
          X(std::int64_t, i1) X(std::int64_t, i2) X(std::int64_t, i3) X(std::int64_t, i4) X(std::int64_t, i5)        \
              X(std::int64_t, i6) X(std::int64_t, i7) X(std::uint32_t, u0) X(std::uint32_t, u1) X(std::uint32_t, u2) \
                  X(std::uint32_t, u3) X(bool, b0) X(bool, b1) X(bool, b2) X(bool, b3) X(std::optional<double>, o0)  \
                      X(std::optional<double>, o1) X(std::optional<double>, o2) X(std::optional<double>, o3)

// The struct, its record table, the index enum and the key array all expand from WIDE_MEMBERS, so
// a member added there appears in all four at the same position.
struct Wide {
#define WIDE_DECLARE(type, name) type name{};
  WIDE_MEMBERS(WIDE_DECLARE)
#undef WIDE_DECLARE
};

}  // namespace

// Stands outside the unnamed namespace because a specialization has to be declared in a namespace
// that encloses the primary template.
template <>
struct kestrane::base::RecordTable<Wide> {
// The leading comma lets the expansion follow the name directly: "WideInput", field("s0",
// &Wide::s0), field("s1", &Wide::s1) and so on, with no comma left over at the end.
#define WIDE_FIELD(type, name) , field(#name, &Wide::name)
  static constexpr auto table = record<Wide>("WideInput" WIDE_MEMBERS(WIDE_FIELD));
#undef WIDE_FIELD
};

namespace {

// Positions in macro order: s0 is 0, d0 is 10, i0 is 20, u0 is 28, b0 is 32, o0 is 36, and
// kWideCount comes out as 40. The hand-written reader relies on the optional members being last.
enum WideIndex : std::size_t {
#define WIDE_INDEX(type, name) kWide_##name,
  WIDE_MEMBERS(WIDE_INDEX)
#undef WIDE_INDEX
      kWideCount
};

constexpr std::array<std::string_view, kWideCount> kWideKeys = {
#define WIDE_KEY(type, name) #name,
    WIDE_MEMBERS(WIDE_KEY)
#undef WIDE_KEY
};

// Reads one value through the JsonRead of the member's own type. On failure the member keeps its
// old value and the error text goes to the caller.
template <class T>
std::expected<void, std::string> assign(T& member, const base::Json& value) {
  auto read = base::JsonRead<T>::read(value);
  if (!read) return std::unexpected(std::move(read.error()));
  member = std::move(*read);
  return {};
}

// The same record read by hand, as a family would write it without tables.
std::expected<Wide, std::string> read_wide_by_hand(const base::Json& json) {
  if (!json.is_object()) return std::unexpected(base::invalid_type_message(json, "struct WideInput"));
  Wide out;
  // One bit per member, set when its key has been met; the 40 members fit into the 64 bits.
  std::uint64_t seen = 0;
  for (auto it = json.begin(); it != json.end(); ++it) {
    const std::string& key = it.key();
    // A linear search over the keys: "s0" is found at the first comparison, "o3" at the fortieth.
    // An unknown key runs to kWideCount and is skipped before any bit is set, so repeating it is
    // no error.
    std::size_t index = 0;
    while (index < kWideCount && kWideKeys[index] != key) ++index;
    if (index == kWideCount) continue;
    if ((seen >> index) & 1U) return std::unexpected(base::duplicate_field_message(key));
    seen |= std::uint64_t{1} << index;
    std::expected<void, std::string> read;
    switch (index) {
#define WIDE_CASE(type, name)     \
  case kWide_##name:              \
    read = assign(out.name, *it); \
    break;
      WIDE_MEMBERS(WIDE_CASE)
#undef WIDE_CASE
      default:
        break;
    }
    if (!read) return std::unexpected(std::move(read.error()));
  }
  // Runs after all keys are read, so a wrong type is reported before a missing member. Indexes
  // from kWide_o0 (36) on are optional and stay empty when absent. With d3 and i0 both missing,
  // index 13 is met before 20 and d3 is reported.
  for (std::size_t i = 0; i < kWideCount; ++i) {
    if (((seen >> i) & 1U) == 0 && i < kWide_o0) return std::unexpected(base::missing_field_message(kWideKeys[i]));
  }
  return out;
}

// Built once, on the first call, and shared by both readers, so they parse the same object.
const base::Json& wide_input() {
  static const base::Json input = [] {
    base::Json json = base::Json::object();
    for (std::size_t i = 0; i < kWideCount; ++i) {
      const std::string key(kWideKeys[i]);
      // The first letter of the key gives the type, the index gives the value: d0 at index 10
      // becomes 12.5, i0 at 20 becomes -20000060, u0 at 28 becomes 114772, and b0 at 32 becomes
      // true.
      switch (key[0]) {
        case 's':
          json[key] = "text of member " + key;
          break;
        case 'd':
        case 'o':
          json[key] = 1.25 * static_cast<double>(i);
          break;
        case 'i':
          json[key] = -static_cast<std::int64_t>(i) * 1000003;
          break;
        case 'u':
          json[key] = static_cast<std::uint32_t>(i) * 4099U;
          break;
        default:
          json[key] = i % 2 == 0;
      }
    }
    return json;
  }();
  return input;
}

// CPU nanoseconds per read (median of the repetitions), by benchmark name; filled by the reporter. CPU time rather
// than wall time: the read runs on one thread without waiting, so on a busy machine the wall time adds only the
// time the thread was not scheduled.
std::mutex g_read_mutex;
std::map<std::string, double> g_read_ns;

// Enters the name with 0.0 so that the reporter, which fills in medians just for names already
// present, accepts it. A repetition that finds the name there leaves its value alone.
void record_read_time(benchmark::State& state, const char* name) {
  std::lock_guard lock(g_read_mutex);
  g_read_ns.try_emplace(name, 0.0);
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadWideRecordTable(benchmark::State& state) {
  const base::Json& input = wide_input();
  for (auto _ : state) {
    auto read = base::JsonRead<Wide>::read(input);
    if (!read) std::abort();
    benchmark::DoNotOptimize(read);
  }
  record_read_time(state, "ReadWideRecordTable");
}

void BM_ReadWideRecordByHand(benchmark::State& state) {
  const base::Json& input = wide_input();
  for (auto _ : state) {
    auto read = read_wide_by_hand(input);
    if (!read) std::abort();
    benchmark::DoNotOptimize(read);
  }
  record_read_time(state, "ReadWideRecordByHand");
}

// With aggregates only, the reporter gets the median of the five repetitions rather than the
// single runs. main prints "median of 5 runs" as fixed text, so change both together.
BENCHMARK(BM_ReadWideRecordByHand)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadWideRecordTable)->Repetitions(5)->ReportAggregatesOnly(true);

std::mutex g_rates_mutex;
std::map<std::pair<std::string, int>, double> g_rates;

// Counters of the threads are added up, so one thread alone sets the total. With 8 callers making
// 10000 calls each in 2 seconds, thread 0 stores 80000 and the rate flag turns it into 40000
// calls/s.
void record_rate(benchmark::State& state) {
  if (state.thread_index() != 0) return;
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * state.threads(), benchmark::Counter::kIsRate);
}

// One synchronous round trip: dispatch, then wait for the reply on an atomic flag.
void round_trip(app::Dispatcher& dispatcher, const char* name, const base::Json& args) {
  // The reply callback refers to both locals, so this function may not return before the callback
  // has set the flag. The release store makes the earlier write to ok visible to the acquiring
  // wait, and a reply that arrives before the wait begins is not lost, because the wait checks the
  // value first.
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
    // The copy is made inside the timed loop and so counts as part of the reference.
    base::Json args = token_args();
    auto result = handler(app::CommandContext{spec, args, no_context, f.state.get()});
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

// Callers of the dispatcher spend much of a round trip blocked, which CPU time would leave out;
// real time makes the rates count the waiting as well.
BENCHMARK(BM_EmptyHandler)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(BM_Dispatch)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(BM_DispatchSession)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// Collects the rates of the runs for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // The call benchmarks have no repetitions set here, and their names are not in g_read_ns, so
      // a median of theirs, if repetitions are asked for on the command line, is not stored.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        std::string name = run.run_name.function_name;
        if (name.starts_with("BM_")) name = name.substr(3);
        std::lock_guard lock(g_read_mutex);
        if (g_read_ns.contains(name)) g_read_ns[name] = run.GetAdjustedCPUTime();
      }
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
      // A command-line filter can leave out a variant or its reference; the line is then dropped,
      // since there is no ratio to print.
      if (it == g_rates.end() || reference == g_rates.end()) continue;
      fmt::print("  {:16} callers={:2}  {:>12.0f} calls/s  ratio {:.4f}  (reference {:.0f} calls/s){}\n", variant,
                 threads, it->second, it->second / reference->second, reference->second,
                 threads == 8 ? (it->second >= 20000 ? "  budget >= 20000 met" : "  budget >= 20000 MISSED") : "");
    }
  }
  // Indexing enters 0.0 for a name that did not run, and the test below then skips the comparison.
  const double by_hand = g_read_ns["ReadWideRecordByHand"];
  const double table = g_read_ns["ReadWideRecordTable"];
  if (by_hand > 0 && table > 0) {
    fmt::print("\nreading one 40-member record (CPU time, median of 5 runs)\n");
    fmt::print("  by hand {:>10.0f} ns   table {:>10.0f} ns   ratio {:.3f}{}\n", by_hand, table, table / by_hand,
               table / by_hand <= 1.2 ? "  budget <= 1.2 met" : "  budget <= 1.2 MISSED");
  }
  fixture().dispatcher->shutdown();
  benchmark::Shutdown();
  return 0;
}
