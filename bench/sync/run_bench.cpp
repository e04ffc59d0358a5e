// A sync run through `sync::run_https_sync` (what `sync_now` runs after its lock and its data key) over 10,000
// torque angle events of 600 chart samples each, against a local HTTPS sink that answers every event "accepted";
// reference in the same run: bare libcurl posting the same request bodies to the same sink over one connection.
//
// The events: one real capture saved through `save_torque_angle_capture` (its outbox row written by the record
// store's writer), then that row copied with new ids, record ids and creation times, so every row has the shape of
// a real one. The sink (in this program, on a thread per connection, TLS by OpenSSL with a certificate that openssl
// makes at start) reads each request, walks its JSON for the request id and the event ids and answers one accepted
// result per event; the CPU time of its threads is counted, so that the summary shows how much of each side's wall
// time the sink spent (it must stay well under the whole, or the sink and not the client is measured).
//
// One untimed run first records the request bodies that the reference then posts (same bodies, same headers, same
// TLS settings). Then rounds: the run and the reference take turns, the run first in even rounds and the reference
// first in odd ones; between runs every row is set back to pending, untimed.
// Budget: the run's events/s at least 0.7 times the reference's.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.h"
#include "bare_sqlite.h"
#include "scratch_app_state.h"
#include "smoke_mode.h"
#include "sync/sync_run.h"
#include "thread_cpu.h"
#include "work/torque_angle_capture.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrane::bench::elapsed_ms;

const std::int64_t kEvents = kestrane::bench::measured_or_smoke<std::int64_t>(10'000, 250);
const int kRounds = kestrane::bench::measured_or_smoke(4, 1);
constexpr int kChartPoints = 600;
constexpr std::string_view kToken = "bench-token-6f1e0c2d9a";

// ---------------------------------------------------------------------------------------------------------------
// The request body's walk: just enough JSON to find the request id and each event's id, every other value skipped
// by its structure (strings with their escapes, nested objects and arrays).

struct Walk {
  const char* p;
  const char* end;
  bool ok = true;

  void space() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }
  bool take(char c) {
    space();
    if (p < end && *p == c) {
      ++p;
      return true;
    }
    return false;
  }
  // The raw text of a string (escapes left as they are).
  std::string_view string() {
    space();
    if (p >= end || *p != '"') {
      ok = false;
      return {};
    }
    const char* start = ++p;
    while (p < end && *p != '"') p += (*p == '\\') ? 2 : 1;
    if (p >= end) {
      ok = false;
      return {};
    }
    return {start, static_cast<std::size_t>(p++ - start)};
  }
  void skip() {
    space();
    if (p >= end) {
      ok = false;
      return;
    }
    if (*p == '"') {
      string();
      return;
    }
    if (*p == '{' || *p == '[') {
      int depth = 0;
      while (p < end) {
        const char c = *p;
        if (c == '"') {
          string();
          if (!ok) return;
          continue;
        }
        ++p;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return;
      }
      ok = false;
      return;
    }
    while (p < end && *p != ',' && *p != '}' && *p != ']' && *p != ' ') ++p;
  }
};

struct BatchIds {
  std::string_view request_id;
  std::vector<std::string_view> event_ids;
};

bool read_batch_ids(std::string_view body, BatchIds& ids) {
  Walk walk{body.data(), body.data() + body.size()};
  if (!walk.take('{')) return false;
  if (walk.take('}')) return false;
  do {
    const std::string_view name = walk.string();
    if (!walk.ok || !walk.take(':')) return false;
    if (name == "request_id") {
      ids.request_id = walk.string();
    } else if (name == "events") {
      if (!walk.take('[')) return false;
      if (!walk.take(']')) {
        do {
          if (!walk.take('{')) return false;
          do {
            const std::string_view member = walk.string();
            if (!walk.ok || !walk.take(':')) return false;
            if (member == "event_id") {
              ids.event_ids.push_back(walk.string());
            } else {
              walk.skip();
            }
          } while (walk.ok && walk.take(','));
          if (!walk.take('}')) return false;
        } while (walk.ok && walk.take(','));
        if (!walk.take(']')) return false;
      }
    } else {
      walk.skip();
    }
  } while (walk.ok && walk.take(','));
  return walk.ok && walk.take('}') && !ids.request_id.empty() && !ids.event_ids.empty();
}

// ---------------------------------------------------------------------------------------------------------------
// The sink.

class Sink {
 public:
  explicit Sink(const std::filesystem::path& dir) : dir_(dir) {
    const std::string command = fmt::format(
        "cd '{}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout sink.key "
        "-out sink.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,digitalSignature,keyCertSign "
        ">/dev/null 2>&1",
        dir.string());
    if (std::system(command.c_str()) != 0) {
      error = "openssl could not make the sink's certificate";
      return;
    }
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr || SSL_CTX_use_certificate_file(context_, cert_file().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, (dir / "sink.key").c_str(), SSL_FILETYPE_PEM) != 1) {
      error = "the sink's TLS context failed";
      return;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      error = "the sink cannot listen";
      return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Sink() {
    stopping_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
      const std::lock_guard lock(mutex_);
      for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& thread : workers_) thread.join();
    if (listener_ >= 0) ::close(listener_);
    SSL_CTX_free(context_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  std::string error;

  std::filesystem::path cert_file() const { return dir_ / "sink.pem"; }
  std::string url() const { return fmt::format("https://127.0.0.1:{}/sync", port_); }

  // While on, each request body is kept (in arrival order).
  void record(bool on) { recording_ = on; }
  std::vector<std::string> take_bodies() {
    const std::lock_guard lock(mutex_);
    return std::move(bodies_);
  }
  // The CPU time of the sink's threads so far, in milliseconds.
  double cpu_ms() const { return static_cast<double>(cpu_us_.load()) / 1000.0; }
  std::int64_t refused() const { return refused_.load(); }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      const std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    kestrane::bench::CpuTime last = kestrane::bench::thread_cpu_ms();
    const auto count_cpu = [&] {
      const kestrane::bench::CpuTime now = kestrane::bench::thread_cpu_ms();
      cpu_us_ += static_cast<std::int64_t>((now.user + now.system - last.user - last.system) * 1000.0);
      last = now;
    };
    if (SSL_accept(ssl) == 1) {
      std::string buffer;
      std::vector<char> chunk(256 * 1024);
      while (serve_one(ssl, buffer, chunk)) count_cpu();
    }
    count_cpu();
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
    const std::lock_guard lock(mutex_);
    std::erase(connections_, fd);
  }

  // Reads one request (its head, then its body by Content-Length) and answers it; false when the connection ends.
  bool serve_one(SSL* ssl, std::string& buffer, std::vector<char>& chunk) {
    const auto read_more = [&] {
      const int n = SSL_read(ssl, chunk.data(), static_cast<int>(chunk.size()));
      if (n <= 0) return false;
      buffer.append(chunk.data(), static_cast<std::size_t>(n));
      return true;
    };
    std::size_t head_end = std::string::npos;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more()) return false;
    }
    std::size_t content_length = 0;
    {
      std::string head = buffer.substr(0, head_end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::size_t field = head.find("\r\ncontent-length:");
      if (field != std::string::npos) content_length = std::strtoull(head.c_str() + field + 17, nullptr, 10);
    }
    const std::size_t total = head_end + 4 + content_length;
    while (buffer.size() < total) {
      if (!read_more()) return false;
    }
    const std::string_view body(buffer.data() + head_end + 4, content_length);
    const std::string answer = answer_for(body);
    if (SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) <= 0) return false;
    if (recording_) {
      const std::lock_guard lock(mutex_);
      bodies_.emplace_back(body);
    }
    buffer.erase(0, total);
    return true;
  }

  std::string answer_for(std::string_view body) {
    BatchIds ids;
    if (!read_batch_ids(body, ids)) {
      ++refused_;
      return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    }
    std::string json = fmt::format(R"({{"api_version":1,"request_id":"{}","results":[)", ids.request_id);
    for (std::size_t i = 0; i < ids.event_ids.size(); ++i) {
      json += fmt::format(R"({}{{"event_id":"{}","status":"accepted","retryable":false}})", i == 0 ? "" : ",",
                          ids.event_ids[i]);
    }
    json += "]}";
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", json.size(),
                       json);
  }

  std::filesystem::path dir_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> recording_{false};
  std::atomic<std::int64_t> cpu_us_{0};
  std::atomic<std::int64_t> refused_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> connections_;
  std::vector<std::string> bodies_;
};

// ---------------------------------------------------------------------------------------------------------------
// The program's state with the events queued and a target of the kind "mysql" pointing at the sink.

kestrane::sync::SyncDataKey bench_key() {
  std::array<std::uint8_t, kestrane::sync::kDataKeyBytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 11 + 5);
  return kestrane::sync::SyncDataKey(bytes);
}

kestrane::work::TorqueAngleCaptureInput capture_input() {
  kestrane::work::TorqueAngleCaptureInput input;
  input.workpiece_number = "WP-SYNC-BENCH";
  input.peak_torque_raw = 1000;
  input.final_angle_degrees = 360.0;
  input.chart_samples.reserve(kChartPoints);
  for (int i = 0; i < kChartPoints; ++i) {
    input.chart_samples.push_back({.sample_index = i,
                                   .time_seconds = 0.01 * i,
                                   .torque = 10.0 * i / (kChartPoints - 1) + 0.001 * (i % 7),
                                   .angle = 360.0 * i / (kChartPoints - 1)});
  }
  return input;
}

struct Fixture {
  kestrane::bench::ScratchAppState scratch{"sync-run-bench"};
  std::string& error = scratch.error;
  std::unique_ptr<Sink> sink;
  kestrane::sync::SyncDataKey key = bench_key();
  std::size_t payload_bytes = 0;

  Fixture() {
    if (!scratch.app) return;
    sink = std::make_unique<Sink>(scratch.directory);
    if (!sink->error.empty()) {
      error = sink->error;
      return;
    }
    ::setenv("SSL_CERT_FILE", sink->cert_file().c_str(), 1);
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
    const std::string config =
        fmt::format(R"({{"version":1,"api_url":"{}","bearer_token":"{}"}})", sink->url(), kToken);
    auto endpoint = kestrane::sync::encrypt_sync_endpoint(config, key);
    if (!endpoint) {
      error = "the endpoint did not encrypt";
      return;
    }
    if (!scratch.exec(fmt::format(
            "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES ('s1', 7, "
            "'RQLA-100', '305419896', 100.0, 2, '2026-01-01T00:00:00.000Z');"
            "INSERT INTO torque_angle_profiles (id, name, workstation, combination_no, work_mode, start_torque, "
            "target_torque, torque_unit, sensor_id, torque_condition, torque_precision_percent, target_angle, "
            "angle_condition, angle_precision, control_mode, multiplier_enabled, created_at_utc, local_torque_ratio, "
            "local_gear_ratio) VALUES ('p1', 'ta', 'WS-2', 'C-9', 'peak', 5.0, 10.0, 'Nm', 's1', '+ -', 10.0, "
            "360.0, '>', 3.0, 'Torque', 0, '2026-01-01T00:00:00.000Z', NULL, NULL);"
            "INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) VALUES "
            "('t1', 'central', 'mysql', '{}', 1, '2026-01-01T00:00:00.000Z');",
            *endpoint))) {
      return;
    }
    auto saved = kestrane::work::save_torque_angle_capture(scratch.app->work, capture_input(),
                                                           {"bench-operator", "Bench Operator"});
    if (!saved) {
      error = "the capture failed: " + kestrane::work::capture_error_description(saved.error());
      return;
    }
    // The real row copied: a UUID of its own, the record id in the payload replaced by the copy's, one
    // millisecond apart.
    if (!scratch.exec(fmt::format(
            "BEGIN; "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {0}) "
            "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
            "target_kind, sync_state, attempt_count, created_at_utc) "
            "SELECT printf('%08x-0000-4000-8000-%012x', i, i), o.entity_type, printf('bench-record-%08d', i), "
            "o.operation, replace(o.payload_json, o.entity_id, printf('bench-record-%08d', i)), 'pending', "
            "o.source_node_id, o.target_kind, 'pending', 0, "
            "strftime('%Y-%m-%dT%H:%M:%fZ', o.created_at_utc, '+' || (i / 1000.0) || ' seconds') "
            "FROM n, (SELECT * FROM sync_outbox WHERE target_kind = 'mysql' LIMIT 1) AS o; "
            "COMMIT;",
            kEvents)) ||
        // The copy's log written back into the file and cut, so that the file system holds the events once.
        !scratch.exec("PRAGMA wal_checkpoint(TRUNCATE)")) {
      return;
    }
    auto guard = scratch.app->lock_database();
    if (!guard) {
      error = guard.error();
      return;
    }
    auto statement = (*guard)->prepare(
        "SELECT COUNT(*), MIN(length(payload_json)) FROM sync_outbox WHERE target_kind = 'mysql' AND "
        "entity_type = 'torque_angle_record' AND sync_state = 'pending'");
    if (!statement || !statement->step().value_or(false) || statement->column_int64(0).value_or(0) != kEvents) {
      error = "the outbox does not hold the planted events";
      return;
    }
    payload_bytes = static_cast<std::size_t>(statement->column_int64(1).value_or(0));
  }

  bool reset() {
    return scratch.exec(
        "UPDATE sync_outbox SET sync_state = 'pending', status = 'pending', attempt_count = 0, last_error = NULL, "
        "next_retry_at_utc = NULL, lease_expires_at_utc = NULL, updated_at_utc = NULL WHERE target_kind = 'mysql'");
  }

  // One run over every event; false with `error` set unless it pushed them all.
  bool run() {
    auto result = kestrane::sync::run_https_sync(scratch.app->database, kestrane::sync::SyncTargetKind::Mysql, key);
    if (!result) {
      error = "the run failed: " + kestrane::sync::sync_error_text(result.error());
      return false;
    }
    if (result->pushed_count != static_cast<std::uint64_t>(kEvents) || result->failed_count != 0) {
      error = fmt::format("the run pushed {} and failed {} ({})", result->pushed_count, result->failed_count,
                          result->last_error.value_or(""));
      return false;
    }
    return true;
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// ---------------------------------------------------------------------------------------------------------------
// The reference: one libcurl handle with the exchange's options, posting the recorded bodies in order.

std::size_t append_to(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class BareCurl {
 public:
  explicit BareCurl(std::string url, std::string ca_file) : url_(std::move(url)), ca_file_(std::move(ca_file)) {
    easy_ = curl_easy_init();
  }
  ~BareCurl() { curl_easy_cleanup(easy_); }
  BareCurl(const BareCurl&) = delete;
  BareCurl& operator=(const BareCurl&) = delete;

  std::string error;

  // Posts every body; false with `error` set unless each was answered 200 with one accepted result per event.
  bool post_all(const std::vector<std::string>& bodies) {
    for (const std::string& body : bodies) {
      BatchIds ids;
      if (!read_batch_ids(body, ids)) {
        error = "a recorded body does not read";
        return false;
      }
      curl_slist* headers = nullptr;
      headers = curl_slist_append(headers, fmt::format("authorization: Bearer {}", kToken).c_str());
      headers = curl_slist_append(headers, fmt::format("idempotency-key: {}", ids.request_id).c_str());
      headers = curl_slist_append(headers, "content-type: application/json");
      headers = curl_slist_append(headers, "accept: */*");
      headers = curl_slist_append(headers, "Expect:");
      std::string answer;
      curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
      curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      curl_easy_setopt(easy_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
      curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
      curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_file_.c_str());
      curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &append_to);
      curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &answer);
      const CURLcode code = curl_easy_perform(easy_);
      curl_slist_free_all(headers);
      long status = 0;
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
      if (code != CURLE_OK || status != 200) {
        error = fmt::format("the bare post failed: {} (status {})", curl_easy_strerror(code), status);
        return false;
      }
      std::size_t accepted = 0;
      for (std::size_t at = answer.find("\"accepted\""); at != std::string::npos;
           at = answer.find("\"accepted\"", at + 1)) {
        ++accepted;
      }
      if (accepted != ids.event_ids.size()) {
        error = "the sink did not accept every event of a bare post";
        return false;
      }
    }
    return true;
  }

 private:
  std::string url_;
  std::string ca_file_;
  CURL* easy_ = nullptr;
};

struct Figures {
  std::vector<double> run_ms;
  std::vector<double> bare_ms;
  double run_sink_cpu_ms = 0.0;
  double bare_sink_cpu_ms = 0.0;
  std::size_t request_bytes = 0;
  std::size_t requests = 0;
};
Figures& figures() {
  static Figures all;
  return all;
}

void BM_SyncRunAgainstBareCurl(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty() || !f.sink) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  // The untimed run that records the bodies (and warms the page cache and the TLS code).
  f.sink->record(true);
  const bool recorded = f.run();
  f.sink->record(false);
  if (!recorded || !f.reset()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const std::vector<std::string> bodies = f.sink->take_bodies();
  Figures& out = figures();
  out.requests = bodies.size();
  for (const std::string& body : bodies) out.request_bytes += body.size();
  BareCurl bare(f.sink->url(), f.sink->cert_file().string());
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool run_turn = (turn == 0) == (round % 2 == 0);
        const double sink_before = f.sink->cpu_ms();
        const Clock::time_point start = Clock::now();
        const bool ok = run_turn ? f.run() : bare.post_all(bodies);
        const double ms = elapsed_ms(start);
        const double sink_ms = f.sink->cpu_ms() - sink_before;
        if (!ok) {
          state.SkipWithError((run_turn ? f.error : bare.error).c_str());
          return;
        }
        (run_turn ? out.run_ms : out.bare_ms).push_back(ms);
        (run_turn ? out.run_sink_cpu_ms : out.bare_sink_cpu_ms) += sink_ms;
        if (run_turn && !f.reset()) {
          state.SkipWithError(f.error.c_str());
          return;
        }
      }
    }
  }
  if (f.sink->refused() != 0) state.SkipWithError("the sink refused a request body");
}

}  // namespace

BENCHMARK(BM_SyncRunAgainstBareCurl)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // The sink writes to sockets whose client may have gone (its shutdown at the end of a run): a failed write, not a
  // signal that ends the program.
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Figures& out = figures();
  if (!out.run_ms.empty() && !out.bare_ms.empty()) {
    double run_total = 0.0;
    double bare_total = 0.0;
    for (const double ms : out.run_ms) run_total += ms;
    for (const double ms : out.bare_ms) bare_total += ms;
    const double events = static_cast<double>(kEvents);
    const double run_rate = events * static_cast<double>(out.run_ms.size()) / (run_total / 1000.0);
    const double bare_rate = events * static_cast<double>(out.bare_ms.size()) / (bare_total / 1000.0);
    const double ratio = run_rate / bare_rate;
    std::printf(
        "\nsync run: %lld events of %zu bytes, %zu requests of %.1f MiB in all, %zu rounds: run %.0f events/s, bare "
        "libcurl %.0f events/s, ratio %.2f\n",
        static_cast<long long>(kEvents), fixture().payload_bytes, out.requests,
        static_cast<double>(out.request_bytes) / (1024.0 * 1024.0), out.run_ms.size(), run_rate, bare_rate, ratio);
    std::printf("sync run: sink CPU %.0f%% of the run's wall time, %.0f%% of the bare posts' wall time\n",
                100.0 * out.run_sink_cpu_ms / run_total, 100.0 * out.bare_sink_cpu_ms / bare_total);
    std::printf("sync run: budget run events/s >= 0.7 x bare libcurl: %s\n", ratio >= 0.7 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
