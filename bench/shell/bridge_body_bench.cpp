// A large call body posted to `/invoke` of the real headless program (a login whose password is one huge string),
// measured from outside:
//   - peak_rss_ratio: the program's peak resident memory while it reads, parses and runs the call (VmHWM, reset
//     before the post, minus the resident memory before the post) divided by the body's size; budget <= 1.5;
//   - small_call_busy_ms: the slowest of the small calls (get_app_status, on connections of their own) made while
//     the large body is sent and parsed, against small_call_rest_ms, the median of the same call at rest.
// The body is 200 MiB in a measuring run and 4 MiB in smoke mode (smoke_mode.h).

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <signal.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process_memory.h"
#include "program_environment.h"
#include "program_process.h"
#include "smoke_mode.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kestrane::bench::measured_or_smoke;
using kestrane::testing::kestrane_program;
using kestrane::testing::ProgramProcess;

// Names the folder once for its two users: `environment()` builds the program's environment on it,
// and `main` removes it after the last run.
std::filesystem::path bench_root() {
  return kestrane::bench::bench_root("body-bench");
}

// The map is built on the first call and copied for each caller, so a program launched in a later
// iteration gets the same environment.
std::map<std::string, std::string> environment() {
  static const std::map<std::string, std::string> env = kestrane::bench::program_environment(bench_root());
  return env;
}

// What a call needs to be let in, filled by `launch` and then only read, so the thread with the
// large post and the loop of small calls can share one.
struct Door {
  std::uint16_t port = 0;
  std::string host;
  std::string cookie;
  std::string page_key;

  std::string header(std::size_t length) const {
    return fmt::format(
        "POST /invoke HTTP/1.1\r\nHost: {0}\r\nOrigin: http://{0}\r\nCookie: {1}\r\nX-Kestrane-Page-Key: {2}\r\n"
        "Content-Length: {3}\r\nConnection: close\r\n\r\n",
        host, cookie, page_key, length);
  }
};

// Sends `head` and then `body` on a new connection and gives the answer's status (-1: no answer).
int post_call(const Door& door, const std::string& head, std::string_view body = {}) {
  // Context and connection belong to this one call, which lets two threads post at the same time.
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::error_code ec;
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), door.port), ec);
  if (ec) return -1;
  asio::write(stream, asio::buffer(head), ec);
  // Goes out in pieces of 1 MiB, each a view into `body`, so nothing is copied; `substr` shortens
  // the last piece. An empty `body` skips the loop, as for the small calls, whose body is already
  // in `head`. A failed write ends the loop, but the read below is still tried and sets `ec` anew,
  // so an answer sent before the whole body was taken still counts.
  for (std::size_t at = 0; !ec && at < body.size(); at += 1024 * 1024) {
    asio::write(stream, asio::buffer(body.substr(at, 1024 * 1024)), ec);
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  http::read(stream, buffer, parser, ec);
  return ec ? -1 : static_cast<int>(parser.get().result_int());
}

// Trades the URL the program prints for a cookie and a page key by requesting its `/launch` path
// once. None when the URL has another prefix, the read fails or the answer is not a 303.
std::optional<Door> launch(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return std::nullopt;
  Door door;
  // `stoi` stops at the first character that is not a digit, so `8080/launch` gives 8080.
  door.port = static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size())));
  door.host = "127.0.0.1:" + std::to_string(door.port);
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), door.port));
  const std::string get = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n",
                                      url.substr(url.find("/launch")), door.host);
  asio::write(stream, asio::buffer(get));
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(stream, buffer, res, ec);
  if (ec || res.result_int() != 303) return std::nullopt;
  const std::string cookie(res[http::field::set_cookie]);
  // Keeps the name and value and drops the attributes: `a=b; Path=/` becomes `a=b`.
  door.cookie = cookie.substr(0, cookie.find(';'));
  const std::string location(res[http::field::location]);
  // The key is in the fragment of the redirect's target; 5 is the length of `#key=`.
  door.page_key = location.substr(location.find("#key=") + 5);
  return door;
}

// The time covers connecting, sending and reading the whole answer; -1 for any status but 200.
double small_call_ms(const Door& door) {
  static const std::string call = R"({"name":"get_app_status","args":{}})";
  const auto start = Clock::now();
  const int status = post_call(door, door.header(call.size()) + call);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return status == 200 ? ms : -1;
}

void BM_LargeCallBody(benchmark::State& state) {
  const std::size_t body_bytes = measured_or_smoke<std::size_t>(200u << 20, 4u << 20);
  const std::string prefix = R"({"name":"login_user","args":{"input":{"username":"admin","password":")";
  const std::string suffix = R"("}}})";
  std::string body = prefix;
  // The filler makes the whole body, not the password, exactly `body_bytes` long, and `p` needs no
  // JSON escape.
  body.append(body_bytes - prefix.size() - suffix.size(), 'p');
  body += suffix;

  for (auto _ : state) {
    ProgramProcess program(kestrane_program(), {"--headless"}, environment());
    const auto url = program.read_stdout_line(60s);
    const auto door = url ? launch(*url) : std::nullopt;
    if (!door) {
      state.SkipWithError("the program did not start or refused the launch");
      break;
    }
    std::vector<double> rest;
    // With 21 samples the sorted list has a true middle, index 10, which is reported as the
    // median.
    for (int i = 0; i < 21; ++i) rest.push_back(small_call_ms(*door));
    std::sort(rest.begin(), rest.end());

    std::this_thread::sleep_for(200ms);
    { std::ofstream(fmt::format("/proc/{}/clear_refs", program.pid())) << "5"; }  // restarts VmHWM from VmRSS
    // Must come after the reset above and before the post: it is the baseline subtracted from the
    // peak.
    const double rss_before = kestrane::bench::status_kib(std::to_string(program.pid()), "VmRSS");

    std::atomic<bool> answered = false;
    int large_status = 0;
    // Borrows `body` and `door` by reference, so it has to be joined before either goes away.
    std::thread large([&] {
      large_status = post_call(*door, door->header(body.size()), body);
      answered = true;
    });
    double busy = 0;
    int small_calls = 0;
    // Small calls run one at a time, 5 ms apart, until the large one is answered.
    while (!answered) {
      busy = std::max(busy, small_call_ms(*door));
      ++small_calls;
      std::this_thread::sleep_for(5ms);
    }
    // `large_status` is a plain int; the join is what makes reading it here sound.
    large.join();
    // Read while the program still runs, since its `/proc` entry goes away with it.
    const double peak = kestrane::bench::status_kib(std::to_string(program.pid()), "VmHWM");
    // Only the HTTP status is checked, not what the login itself answered.
    if (large_status != 200) state.SkipWithError("the large call was not answered");

    // The readings are in KiB, hence the 1024: growth of 256000 KiB over a 200 MiB body gives
    // 1.25.
    const double ratio = (peak - rss_before) * 1024.0 / static_cast<double>(body.size());
    state.counters["peak_rss_ratio"] = ratio;
    state.counters["small_call_busy_ms"] = busy;
    state.counters["small_call_rest_ms"] = rest[rest.size() / 2];
    state.counters["small_calls"] = small_calls;
    // A missed budget changes only this text, not the exit code.
    fmt::print("body {:.1f} MiB: peak_rss_ratio={:.3f} ({}) small_call_busy_ms={:.2f} small_call_rest_ms={:.2f}\n",
               static_cast<double>(body.size()) / (1 << 20), ratio,
               ratio <= 1.5 ? "budget <= 1.5 met" : "budget <= 1.5 MISSED", busy, rest[rest.size() / 2]);
    std::fflush(stdout);
    program.send_signal(SIGTERM);
    program.wait_exit(30s);
  }
}
BENCHMARK(BM_LargeCallBody)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_root());
  return 0;
}
