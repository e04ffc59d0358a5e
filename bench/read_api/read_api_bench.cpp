// The read API server under load, measured from outside against read-api-serve (a sensor and a published work in
// its record, set through the record's real writers): 64 client connections, each looping connect → `GET
// /api/v1/torque` → read to close, for 10 s, counting complete 200 answers with the expected body (the first
// answer's, its `serverTime` aside). A connection closed unanswered counts as refused and is retried.
//
// Reference in the same run: Debian's nginx (nginx-light) started in a temporary folder, one worker,
// `keepalive_timeout 0`, no access log, serving the same bytes and content type from a file. Without nginx the bench
// says so and measures a bare Beast server in this process with the same answer instead.
//
// Printed: requests/s of both and their ratio (budget: the read API at least 0.5 × the reference), p50/p99 of one
// exchange, the refusals, and the share of 503 answers while a writer changes the record 1,000 times a second
// (live samples through read-api-serve's standard input). Smoke mode: 0.2 s per side.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "smoke_mode.h"
#include "support/free_port.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 64;

// A child program with its standard input and output on pipes.
class Child {
 public:
  // Starts argv[0], which must be a path because execv doesn't search PATH. A failed exec ends the
  // child with 127 and isn't reported here; with pipes, the caller notices it as an empty first
  // line.
  Child(const std::vector<std::string>& argv, bool pipes) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // O_CLOEXEC keeps these descriptors out of programs started later, such as nginx, which would
    // otherwise hold the pipes open. The copies dup2 makes on 0 and 1 don't carry the flag, so
    // they survive the exec.
    if (pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      if (pipes) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
      }
      std::vector<char*> args;
      for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      // execv needs a null after the last argument. The pointers refer to the strings in `argv`,
      // which the child has in its own copy of the memory.
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    // The parent drops the child's ends. If it kept the write end of the output pipe, read_line
    // would block instead of seeing end of file when the child dies.
    if (pipes) {
      ::close(in[0]);
      ::close(out[1]);
      to_ = in[1];
      from_ = ::fdopen(out[0], "r");
    }
  }
  // Closes the child's input, asks it to terminate and waits until it has, so no zombie is left
  // and its port is free afterwards. The output pipe is closed last, so the child can still write
  // while it shuts down.
  ~Child() {
    if (to_ >= 0) ::close(to_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_) std::fclose(from_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Returns an empty string for end of file, for a child without pipes and for an empty line
  // alike; the callers take it as a failure because it is neither a URL nor "ok". A line beyond
  // 4,095 characters comes back in pieces.
  std::string read_line() {
    char line[4096];
    if (!from_ || !std::fgets(line, sizeof line, from_)) return "";
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write to read-api-serve");
    }
  }
  // Answers are matched to commands by order alone, so just one thread at a time may talk to the
  // child. During the last load that is the writer thread.
  std::string command(const std::string& line) {
    write_line(line);
    return read_line();
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

struct Target {
  std::uint16_t port = 0;
  std::string request;
};

// What one connection brought back. Bytes received before a reset or a timeout are kept and count
// as answered; comparing the body later tells whether the answer was complete.
struct Exchange {
  std::string bytes;
  bool answered = false;  // some bytes came before the close
};

// One connection: connect, send, read to close.
Exchange exchange_once(const Target& target) {
  Exchange result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(target.port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bounds each recv to five seconds, so a server that stalls can't keep a client thread from
  // noticing the stop flag.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 &&
      ::send(fd, target.request.data(), target.request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(target.request.size())) {
    char chunk[4096];
    for (;;) {
      // Zero is the server's close and a negative value an error or the timeout; both end the
      // exchange. Content-Length isn't looked at, so the server has to close after its answer.
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      result.bytes.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  result.answered = !result.bytes.empty();
  return result;
}

// Everything after the blank line that ends the headers, or an empty string when the headers never
// ended.
std::string body_of(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// The first line without its line break. When there is none, find gives npos and substr returns
// the whole text, so an empty response yields an empty status.
std::string status_of(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

// The body with the value of `serverTime` blanked: what stays the same from one answer to the next.
std::string without_server_time(std::string body) {
  constexpr std::string_view kKey = "\"serverTime\":\"";
  const auto at = body.find(kKey);
  if (at == std::string::npos) return body;
  const auto value = at + kKey.size();
  const auto end = body.find('"', value);
  if (end == std::string::npos) return body;
  // {"serverTime":"10:15","a":1} becomes {"serverTime":"T","a":1}. The reference serves a frozen
  // time and the read API a current one, and both reduce to the same text. The key is matched with
  // no space around its colon.
  body.replace(value, end - value, "T");
  return body;
}

// Used twice: as the tally of one client thread and as the sum over all of them. Only the sum gets
// `seconds`, so rps() of a single tally is 0.
struct LoadResult {
  double seconds = 0;
  std::uint64_t ok = 0;            // complete 200 answers with the expected body
  std::uint64_t unavailable = 0;   // 503 answers
  std::uint64_t other = 0;         // any other answer
  std::uint64_t refused = 0;       // closed unanswered, retried
  std::vector<double> latency_ms;  // of every answered exchange
  // Only expected 200 answers count, so a server can't gain rate by answering quickly with 503 or
  // a wrong body.
  double rps() const { return seconds > 0 ? static_cast<double>(ok) / seconds : 0.0; }
  double percentile(double p) const {
    if (latency_ms.empty()) return 0.0;
    std::vector<double> sorted = latency_ms;
    std::sort(sorted.begin(), sorted.end());
    // The index is p times the count, rounded down: p = 0.5 of 10 values takes index 5, the sixth
    // smallest. The min keeps p = 1 on the last value.
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
  }
};

// `kClients` threads looping exchanges for `duration`.
LoadResult run_load(const Target& target, const std::string& expected, std::chrono::duration<double> duration) {
  std::atomic<bool> stop{false};
  // One slot per thread, sized before the threads start, so the references to the slots stay valid
  // and the tallies need no lock. They are read after the joins.
  std::vector<LoadResult> parts(kClients);
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      LoadResult& part = parts[static_cast<std::size_t>(i)];
      // The flag is looked at between exchanges, so one that is under way when time runs out is
      // still finished and counted.
      while (!stop.load(std::memory_order_relaxed)) {
        const auto begun = Clock::now();
        const Exchange got = exchange_once(target);
        if (!got.answered) {
          // Retried at once without a pause. The time lost shows up as a lower rate, not in the
          // latencies.
          ++part.refused;
          continue;
        }
        // Taken before the answer is checked, so the comparison isn't part of the latency;
        // connecting and reading to the close are.
        part.latency_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
        const std::string status = status_of(got.bytes);
        // No expected body (the record changing under the writer): every 200 counts.
        if (status.starts_with("HTTP/1.1 200 ") &&
            (expected.empty() || without_server_time(body_of(got.bytes)) == expected)) {
          ++part.ok;
        } else if (status.starts_with("HTTP/1.1 503 ")) {
          ++part.unavailable;
        } else {
          // Also takes a 200 whose body is cut short or differs from the expected one.
          ++part.other;
        }
      }
    });
  }
  std::this_thread::sleep_for(duration);
  stop = true;
  for (auto& client : clients) client.join();
  LoadResult total;
  // Measured after the joins, so the time covers the last exchanges that the counts include.
  total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const auto& part : parts) {
    total.ok += part.ok;
    total.unavailable += part.unavailable;
    total.other += part.other;
    total.refused += part.refused;
    total.latency_ms.insert(total.latency_ms.end(), part.latency_ms.begin(), part.latency_ms.end());
  }
  return total;
}

// Whether something listens on the port yet. The probe connects and closes without sending a
// request.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  ::close(fd);
  return ok;
}

// Looks in fixed places because Child needs a full path; the first executable one wins.
std::optional<std::string> nginx_program() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

// The same answer from a bare Beast server on a thread of this process: one event loop, each connection reads its
// request, gets the fixed bytes and is closed.
class BareBeastServer {
 public:
  BareBeastServer(std::string content_type, std::string body)
      : content_type_(std::move(content_type)), body_(std::move(body)) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    // Port 0 lets the kernel choose a free port, which is read back once the socket is bound.
    acceptor_.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen(128);
    port_ = acceptor_.local_endpoint().port();
    // The first accept is queued before the thread starts; with nothing pending, run() would
    // return at once and the server would never answer.
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~BareBeastServer() {
    boost::asio::post(ioc_, [this] { acceptor_.close(); });
    // stop() makes run() return even though an accept is still pending. The join has to come
    // before the members are destroyed, since the handlers use them on that thread.
    ioc_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  // One connection. The pending handler's shared pointer is what keeps it alive; when the last
  // handler is done, the session is destroyed and its socket closes.
  struct Session : std::enable_shared_from_this<Session> {
    Session(boost::asio::ip::tcp::socket socket, const BareBeastServer& server)
        : stream(std::move(socket)), server(server) {}
    void start() {
      boost::beast::http::async_read(stream, buffer, request,
                                     [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
                                       if (ec) return;
                                       self->answer();
                                     });
    }
    void answer() {
      namespace http = boost::beast::http;
      response.result(http::status::ok);
      response.version(11);
      // Content type, cache-control and x-content-type-options are the same as in the nginx
      // configuration below, so either reference sends a comparable answer.
      response.set("content-type", server.content_type_);
      response.set("cache-control", "no-store");
      response.set("connection", "close");
      response.set("x-content-type-options", "nosniff");
      response.body() = server.body_;
      // Derives Content-Length from the body, so it must follow the assignment of the body.
      response.prepare_payload();
      // The response is a member because async_write needs it intact until the handler runs.
      http::async_write(stream, response, [self = shared_from_this()](boost::beast::error_code, std::size_t) {
        boost::beast::error_code ignored;
        // Ends the sending side so that the client's read loop sees the close. An error is
        // ignored, as the client may already be gone.
        self->stream.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
      });
    }
    boost::asio::ip::tcp::socket stream;
    const BareBeastServer& server;
    boost::beast::flat_buffer buffer;
    boost::beast::http::request<boost::beast::http::empty_body> request;
    boost::beast::http::response<boost::beast::http::string_body> response;
  };

  // Accepts one connection and then queues itself again. start() merely begins an asynchronous
  // read, so the next accept doesn't wait for the answer. An error, such as a closed acceptor,
  // ends the chain.
  void accept() {
    acceptor_.async_accept([this](boost::beast::error_code ec, boost::asio::ip::tcp::socket socket) {
      if (ec) return;
      std::make_shared<Session>(std::move(socket), *this)->start();
      accept();
    });
  }

  std::string content_type_;
  std::string body_;
  // Declared before the acceptor, which is built on it and has to be destroyed first. The hint of
  // 1 says that a single thread runs it.
  boost::asio::io_context ioc_{1};
  boost::asio::ip::tcp::acceptor acceptor_{ioc_};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Sends no Connection header, so under HTTP/1.1 it is the server that decides to close, which
// exchange_once relies on.
std::string request_for(std::uint16_t port) {
  return fmt::format("GET /api/v1/torque HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
}

// Takes one answer from the read API as the model, then runs three loads one after another: the
// reference, the read API at rest and the read API under the writer. A failed step before the
// loads skips the benchmark with its reason.
void BM_ReadApiAgainstReference(benchmark::State& state) {
  const std::chrono::duration<double> duration = kestrane::bench::measured_or_smoke(10.0s, 0.2s);
  const std::string program = std::string(KESTRANE_READ_API_SERVE);
  for (auto _ : state) {
    // Port 0 again: the server chooses its port and prints its URL as the first line, which also
    // tells that it is up.
    Child serve({program, "--bind", "127.0.0.1:0"}, true);
    const std::string url = serve.read_line();
    if (!url.starts_with("http://127.0.0.1:")) {
      state.SkipWithError(("read-api-serve did not start: " + url).c_str());
      return;
    }
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    for (const char* line : {R"({"cmd":"sensor","id":"4660","serial":"4660","model":"RQL-100","capacity_nm":100.0})",
                             R"({"cmd":"work","target_torque_nm":12.0,"target_angle":30.0,"unit":"Nm"})"}) {
      const std::string answer = serve.command(line);
      if (answer != "ok") {
        state.SkipWithError((std::string(line) + ": " + answer).c_str());
        return;
      }
    }
    const Target api{port, request_for(port)};
    const Exchange first = exchange_once(api);
    if (!status_of(first.bytes).starts_with("HTTP/1.1 200 ")) {
      state.SkipWithError(("the read API answered " + status_of(first.bytes)).c_str());
      return;
    }
    // The reference serves this body unchanged, so both sides send the same amount of data; only
    // the comparison uses the blanked form.
    const std::string body = body_of(first.bytes);
    const std::string expected = without_server_time(body);
    const std::string content_type = "application/json; charset=utf-8";

    // The reference first, then the read API, then the read API while its record changes 1,000 times a second.
    LoadResult reference;
    std::string reference_name;
    // Either reference lives inside its branch and is stopped at the end of it, so it takes no
    // processor time from the read API's own runs.
    if (auto nginx = nginx_program()) {
      reference_name = "nginx";
      const std::filesystem::path folder =
          std::filesystem::temp_directory_path() / fmt::format("kestrane-read-api-bench-{}", ::getpid());
      std::filesystem::create_directories(folder / "logs");
      std::ofstream(folder / "torque.json", std::ios::binary) << body;
      // nginx needs its port written in the configuration, so a free one is picked beforehand.
      const std::uint16_t nginx_port = kestrane::testing::free_listen_port();
      // Doubled braces are fmt's escape for single ones. With `daemon off` and `master_process
      // off` nginx stays the very process Child forked, so its SIGTERM and wait reach it. The
      // empty `types` block makes `default_type` apply to the .json file.
      std::ofstream(folder / "nginx.conf") << fmt::format(
          "worker_processes 1;\ndaemon off;\nmaster_process off;\nerror_log {0}/logs/error.log;\npid "
          "{0}/nginx.pid;\nevents {{ worker_connections 1024; }}\nhttp {{\n  access_log off;\n  "
          "keepalive_timeout 0;\n  client_body_temp_path {0};\n  server {{\n    listen 127.0.0.1:{1};\n    "
          "location = /api/v1/torque {{\n      types {{ }}\n      default_type \"{2}\";\n      add_header "
          "cache-control no-store;\n      add_header x-content-type-options nosniff;\n      alias "
          "{0}/torque.json;\n    }}\n  }}\n}}\n",
          folder.string(), nginx_port, content_type);
      Child server({*nginx, "-p", folder.string(), "-c", (folder / "nginx.conf").string()}, false);
      // Polls for up to about 5 s (500 tries, 10 ms apart), so that nginx's start isn't measured
      // as refusals.
      for (int tries = 0; tries < 500 && !accepts(nginx_port); ++tries) std::this_thread::sleep_for(10ms);
      reference = run_load({nginx_port, request_for(nginx_port)}, expected, duration);
      std::filesystem::remove_all(folder);
    } else {
      reference_name = "beast";
      fmt::print("nginx not found (nginx-light is not installed): the reference is a bare Beast server\n");
      BareBeastServer server(content_type, body);
      reference = run_load({server.port(), request_for(server.port())}, expected, duration);
    }

    const LoadResult measured = run_load(api, expected, duration);

    std::atomic<bool> writing{true};
    // Plain variables, though the writer thread changes them: they are read here only after the
    // join.
    std::uint64_t writes = 0;
    std::string writer_error;
    std::thread writer([&] {
      // Each sample waits for its answer; the next is due a millisecond after the previous one was.
      auto next = Clock::now();
      double torque = 1.0;
      while (writing.load()) {
        // The first command sent is {"cmd":"sample","torque_nm":1.00}.
        const std::string answer = serve.command(fmt::format(R"({{"cmd":"sample","torque_nm":{:.2f}}})", torque));
        if (answer != "ok") {
          // The writer gives up at the first bad answer; the load still runs its full time and the
          // error is reported after it.
          writer_error = answer;
          return;
        }
        ++writes;
        // Climbs in steps of 0.01 from 1 to about 50 and starts over, so successive samples differ
        // in the two decimals that are sent.
        torque = torque >= 50.0 ? 1.0 : torque + 0.01;
        next += 1ms;
        std::this_thread::sleep_until(next);
      }
    });
    const auto written_from = Clock::now();
    // The empty expected body accepts any 200, because the torque in the answer now changes
    // between requests.
    const LoadResult busy = run_load(api, "", duration);
    writing = false;
    writer.join();
    // The rate actually reached, which falls below 1,000 when the answers to the samples take
    // longer than a millisecond.
    const double write_rate =
        static_cast<double>(writes) / std::chrono::duration<double>(Clock::now() - written_from).count();
    if (!writer_error.empty()) {
      state.SkipWithError(("the writer failed: " + writer_error).c_str());
      return;
    }

    // A reference without a single good answer gives 0, which is printed as a missed budget.
    const double ratio = reference.rps() > 0 ? measured.rps() / reference.rps() : 0.0;
    // Refused connections are left out, as they carried no answer: 900 good answers and 100 with
    // 503 give a share of 0.1 however many were refused.
    const std::uint64_t busy_answers = busy.ok + busy.unavailable + busy.other;
    const double unavailable_share =
        busy_answers > 0 ? static_cast<double>(busy.unavailable) / static_cast<double>(busy_answers) : 0.0;
    state.counters["read_api_rps"] = measured.rps();
    state.counters["reference_rps"] = reference.rps();
    state.counters["ratio"] = ratio;
    fmt::print("reference={} reference_rps={:.0f} refused={} other={} p50_ms={:.3f} p99_ms={:.3f}\n", reference_name,
               reference.rps(), reference.refused, reference.other, reference.percentile(0.5),
               reference.percentile(0.99));
    fmt::print("read_api_rps={:.0f} refused={} other={} p50_ms={:.3f} p99_ms={:.3f}\n", measured.rps(),
               measured.refused, measured.other, measured.percentile(0.5), measured.percentile(0.99));
    fmt::print("ratio={:.3f} ({})\n", ratio, ratio >= 0.5 ? "budget >= 0.5 met" : "budget >= 0.5 MISSED");
    fmt::print("writer_hz={:.0f} answers={} share_503={:.4f} refused={} p50_ms={:.3f} p99_ms={:.3f}\n", write_rate,
               busy_answers, unavailable_share, busy.refused, busy.percentile(0.5), busy.percentile(0.99));
  }
}

// One pass is enough because the loads time themselves; left to choose, the library could repeat
// all three of them.
BENCHMARK(BM_ReadApiAgainstReference)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
