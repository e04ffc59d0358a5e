// `save_communication_settings` through the dispatcher, session check included, with the values the row already
// holds and both Modbus servers off (so the save stops and starts nothing), against what a bare program does for
// the same save on the same file: the one UPDATE of 19 parameters and the read-back of the row's 26 columns, with
// statements prepared once. Both run in the same process, one after the other, with the same number of saves.
//
// The UPDATE stamps `updated_at_utc` to the millisecond, and SQLite leaves a page clean when the new row equals the
// old one byte for byte: a save in the same millisecond as the previous one with the same values commits nothing
// and reaches no disk. The budget's pairs therefore start every save in a new millisecond of the system clock (the
// wait is outside the timing), so each one is the durable write a user's save is; the same pairs back to back,
// where the faster side mostly commits nothing, are reported beside them.
// Budget: the paced command's p50 at most 3 times the paced bare p50; the p99 of all are reported.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_state.h"
#include "app/close_confirmation.h"
#include "app/dispatcher.h"
#include "auth/session.h"
#include "bare_sqlite.h"
#include "commands/registration.h"
#include "scratch_app_state.h"
#include "shared_fixture.h"
#include "signed_in_dispatcher.h"
#include "smoke_mode.h"

namespace {

using kestrane::base::Json;
using kestrane::bench::BareConnection;
using kestrane::bench::elapsed_ms;
using kestrane::bench::latencies;
using kestrane::bench::percentile;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = "9b3f6c1e-5a2d-4e8f-b7c4-1d0e2f3a4b5c";

// The seeded row's values, as the settings page sends them back unchanged.
Json unchanged_input() {
  return Json{
      {"profile_name", "預設通訊設定"},
      {"modbus_tcp_enabled", false},
      {"modbus_tcp_bind_ip", "0.0.0.0"},
      {"modbus_tcp_port", 1502},
      {"modbus_tcp_unit_id", 1},
      {"modbus_tcp_max_clients", 4},
      {"modbus_tcp_request_timeout_ms", 1000},
      {"modbus_tcp_idle_disconnect_secs", 60},
      {"modbus_rtu_enabled", false},
      {"modbus_rtu_interface", "Rs485"},
      {"modbus_rtu_port", "COM3"},
      {"modbus_rtu_slave_id", 1},
      {"modbus_rtu_baud_rate", 115200},
      {"modbus_rtu_data_bits", 8},
      {"modbus_rtu_parity", "None"},
      {"modbus_rtu_stop_bits", 1},
      {"modbus_rtu_response_timeout_ms", 60000},
      {"modbus_register_layout", "plc_binary_v2"},
  };
}

// The program's state over a new file with its real command registry and a signed-in administrator.
struct Fixture : kestrane::bench::SignedInScratch {
  Fixture() : SignedInScratch("settings-bench") { sign_in(kToken); }

  // The settings read through the same door: the dispatcher, the session check and one SELECT.
  bool get() { return call("get_communication_settings", Json{{"sessionToken", kToken}}).has_value(); }

  // One save, waited for; false unless it answered with both apply errors null.
  bool save() {
    const std::optional<Json> result =
        call("save_communication_settings", Json{{"sessionToken", kToken}, {"input", unchanged_input()}});
    if (!result) return false;
    if (!(*result)["modbus_tcp_apply_error"].is_null() || !(*result)["modbus_rtu_apply_error"].is_null()) {
      error = "a server was touched: " + result->dump();
      return false;
    }
    return true;
  }
};

constexpr auto fixture = &kestrane::bench::shared_fixture<Fixture>;

// The same save by hand: the UPDATE with its 19 values bound anew, then the row's 26 columns read.
class BareSave {
 public:
  explicit BareSave(const std::filesystem::path& file) : bare_(file) {
    update_ = bare_.prepare(
        "UPDATE communication_settings SET profile_name = ?1, modbus_tcp_enabled = ?2, modbus_tcp_bind_ip = ?3, "
        "modbus_tcp_port = ?4, modbus_tcp_unit_id = ?5, modbus_tcp_max_clients = ?6, "
        "modbus_tcp_request_timeout_ms = ?7, modbus_tcp_idle_disconnect_secs = ?8, modbus_rtu_enabled = ?9, "
        "modbus_rtu_interface = ?10, modbus_rtu_port = ?11, modbus_rtu_slave_id = ?12, modbus_rtu_baud_rate = ?13, "
        "modbus_rtu_data_bits = ?14, modbus_rtu_parity = ?15, modbus_rtu_stop_bits = ?16, "
        "modbus_rtu_response_timeout_ms = ?17, modbus_register_layout = ?18, "
        "updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?19");
    select_ = bare_.prepare(
        "SELECT id, profile_name, modbus_tcp_enabled, modbus_tcp_bind_ip, modbus_tcp_port, modbus_tcp_unit_id, "
        "modbus_tcp_max_clients, modbus_tcp_request_timeout_ms, modbus_tcp_idle_disconnect_secs, "
        "modbus_rtu_enabled, modbus_rtu_interface, modbus_rtu_port, modbus_rtu_slave_id, modbus_rtu_baud_rate, "
        "modbus_rtu_data_bits, modbus_rtu_parity, modbus_rtu_stop_bits, modbus_rtu_response_timeout_ms, "
        "modbus_register_layout, open_protocol_enabled, open_protocol_bind_ip, open_protocol_port, "
        "open_protocol_max_clients, open_protocol_idle_timeout_secs, created_at_utc, updated_at_utc "
        "FROM communication_settings WHERE id = ?1");
  }
  ~BareSave() {
    sqlite3_finalize(update_);
    sqlite3_finalize(select_);
  }
  BareSave(const BareSave&) = delete;
  BareSave& operator=(const BareSave&) = delete;

  const std::string& error() const { return bare_.error; }

  bool save() {
    if (!bare_.error.empty()) return false;
    const Json input = unchanged_input();
    int index = 1;
    for (const auto& [key, value] : input.items()) {
      if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        sqlite3_bind_text(update_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      } else if (value.is_boolean()) {
        sqlite3_bind_int64(update_, index, value.get<bool>() ? 1 : 0);
      } else {
        sqlite3_bind_int64(update_, index, value.get<std::int64_t>());
      }
      ++index;
    }
    sqlite3_bind_text(update_, 19, "default-communication-settings", -1, SQLITE_STATIC);
    if (!bare_.run(update_)) return false;
    sqlite3_bind_text(select_, 1, "default-communication-settings", -1, SQLITE_STATIC);
    if (sqlite3_step(select_) != SQLITE_ROW) {
      bare_.error = sqlite3_errmsg(bare_.db);
      sqlite3_reset(select_);
      return false;
    }
    std::size_t read = 0;
    for (int column = 0; column < sqlite3_column_count(select_); ++column) {
      if (sqlite3_column_type(select_, column) == SQLITE_TEXT) {
        read += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select_, column))).size();
      } else {
        read += static_cast<std::size_t>(sqlite3_column_int64(select_, column));
      }
    }
    benchmark::DoNotOptimize(read);
    sqlite3_reset(select_);
    return true;
  }

 private:
  BareConnection bare_;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

std::int64_t system_millisecond() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// With `paced`, returns once the system clock has left the millisecond `last` (the end of the previous save), so
// the next save's time stamp differs from the row's; without, at once.
void wait_for_new_millisecond(bool paced, std::int64_t last) {
  if (!paced) return;
  while (system_millisecond() <= last) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// Times `call` (false on a failure, which `error` then names), each latency under `key`, paced or not.
template <class Call>
void time_calls(benchmark::State& state, const char* key, bool paced, const std::string& error, Call&& call) {
  std::int64_t last = system_millisecond();
  for (auto _ : state) {
    wait_for_new_millisecond(paced, last);
    const Clock::time_point start = Clock::now();
    if (!call()) {
      state.SkipWithError(error.c_str());
      return;
    }
    latencies()[key].push_back(elapsed_ms(start));
    last = system_millisecond();
  }
}

// Times `call` of the fixture through the dispatcher, each latency under `key`.
void time_through_dispatcher(benchmark::State& state, bool (Fixture::*call)(), const char* key, bool paced) {
  Fixture& f = fixture();
  if (!f.error.empty() || !f.dispatcher) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  time_calls(state, key, paced, f.error, [&] { return (f.*call)(); });
}

void time_bare(benchmark::State& state, const char* key, bool paced) {
  Fixture& f = fixture();
  if (!f.error.empty() || !f.scratch.app) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  static BareSave bare(f.scratch.file());
  time_calls(state, key, paced, bare.error(), [&] { return bare.save(); });
}

void BM_SaveCommand(benchmark::State& state) {
  time_through_dispatcher(state, &Fixture::save, "command", true);
}

void BM_SaveBare(benchmark::State& state) {
  time_bare(state, "bare", true);
}

void BM_SaveCommandBackToBack(benchmark::State& state) {
  time_through_dispatcher(state, &Fixture::save, "command back to back", false);
}

void BM_SaveBareBackToBack(benchmark::State& state) {
  time_bare(state, "bare back to back", false);
}

void BM_GetCommand(benchmark::State& state) {
  time_through_dispatcher(state, &Fixture::get, "get", false);
}

}  // namespace

BENCHMARK(BM_SaveCommand)->Iterations(kestrane::bench::iterations(2000))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBare)->Iterations(kestrane::bench::iterations(2000))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveCommandBackToBack)->Iterations(kestrane::bench::iterations(2000))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBareBackToBack)->Iterations(kestrane::bench::iterations(2000))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCommand)->Iterations(kestrane::bench::iterations(2000))->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (const auto paced = kestrane::bench::percentile_pair("command", "bare", 0.5)) {
    std::printf(
        "\nsettings: %zu saves, each in a new millisecond: command p50 %.3f ms p99 %.3f ms, bare update and "
        "read-back p50 %.3f ms p99 %.3f ms, p50 ratio %.2f\n",
        paced->measured.size(), paced->value, percentile(paced->measured, 0.99), paced->reference_value,
        percentile(paced->reference, 0.99), paced->ratio);
    std::printf("settings: budget save p50 <= 3 x the bare p50: %s\n", kestrane::bench::verdict(paced->ratio <= 3.0));
  }
  if (const auto b2b = kestrane::bench::percentile_pair("command back to back", "bare back to back", 0.5)) {
    std::printf(
        "settings: %zu saves back to back (the faster side mostly commits nothing): command p50 %.3f ms p99 %.3f "
        "ms, bare p50 %.3f ms p99 %.3f ms, p50 ratio %.2f\n",
        b2b->measured.size(), b2b->value, percentile(b2b->measured, 0.99), b2b->reference_value,
        percentile(b2b->reference, 0.99), b2b->ratio);
  }
  if (const auto& get = latencies()["get"]; !get.empty()) {
    std::printf("settings: the get through the same door p50 %.3f ms p99 %.3f ms\n", percentile(get, 0.5),
                percentile(get, 0.99));
  }
  benchmark::Shutdown();
  return 0;
}
