// The Open Protocol server's result fan-out: the real server started through the application state's service on a
// scratch database, 32 subscribers (MID 0001, then 0060 revision 2) on loopback, and a batch result published into
// the controller state through the publication call the batch capture makes, while a sample writer stores a live
// sample every millisecond as the RF side does between tightenings. Measured: from just before the publication call
// to the instant each subscriber has read the last byte of its 0061; each subscriber acknowledges with 0062 at once
// (and a keep-alive after it, whose echo tells the bench that the acknowledgement was handled before the next
// result). Reference in the same run, in turns with the server: a bare Asio loop on a thread of its own that, on the
// same signal of a second controller state (the same publication call, fed by the same writer), writes the same
// 386-byte frame to 32 accepted sockets read by the same kind of subscribers.

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "latencies.h"
#include "open_protocol/server.h"
#include "plc/controller_publication.h"
#include "plc/controller_state.h"
#include "scratch_app_state.h"
#include "smoke_mode.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int kSubscribers = 32;
constexpr std::size_t kResultFrameSize = 386;  // 20 header characters, 365 payload characters, the NUL
constexpr std::uint16_t kPset = 5;
constexpr auto kDeadline = 60s;

int results() {
  return kestrane::bench::measured_or_smoke(1000, 20);
}

// A client frame: length, MID, revision, nine blanks, no payload, NUL.
std::string request(const char* mid, const char* revision) {
  return std::string("0020") + mid + revision + std::string(9, ' ') + std::string(1, '\0');
}
const std::string kAcknowledge = request("0062", "002") + request("9999", "001");

// The latencies of one side (in latencies()), in microseconds, one per subscriber and result.
using kestrane::bench::latencies;
using kestrane::bench::percentile;

// The result the batch capture hands over after a completion: pset 5, one of three counted, within its limits.
kestrane::plc::ControllerResultRecord batch_result(std::int64_t sequence) {
  kestrane::plc::ControllerResultRecord r;
  r.sequence = sequence;
  r.pset_id = kPset;
  r.target_torque = 20.0;
  r.final_torque = 20.5;
  r.tolerance_percent = 10.0;
  r.torque_condition = "plus_minus";
  r.control_mode = "Torque";
  r.target_angle = 30.0;
  r.final_angle = 35.4;
  r.sensor_serial = "12345678";
  r.torque_unit = "Nm";
  r.measured_at = "2026-03-04T05:06:07.890Z";
  r.batch_count = 1;
  r.batch_size = 3;
  r.qc_status = kestrane::plc::ControllerResultRecord::kQcOk;
  return r;
}

void publish(kestrane::plc::ControllerState& controller, std::int64_t sequence) {
  kestrane::plc::publish_result_to_register_banks(controller, kestrane::core::WorkModeKind::BatchOperation,
                                                  batch_result(sequence));
}

// A controller state as a connected receiver with a batch of pset 5 active leaves it, under plc_binary_v2.
void prepare_controller(kestrane::plc::ControllerState& controller) {
  **controller.banks.layout.lock() = kestrane::plc::ModbusRegisterLayout::PlcBinaryV2;
  auto state = controller.plc_state.lock();
  kestrane::plc::PlcState& plc = **state;
  plc.receiver_connected = true;
  plc.sensor_reported_at = Clock::now();
  plc.work_target = kestrane::plc::PlcWorkTarget{.unit_code = 1, .mode = 4};
  plc.active_batch = kestrane::plc::PlcActiveBatch{
      .combination_name = "bench", .completed_ok = 1, .batch_size = 3, .pset_id = kPset, .active_step = 1};
}

// Stores a live sample into every controller state every millisecond, as the RF sample pass does: the report time, a
// released tool's torque of 0 (a torque above 0 opens a new cycle, which holds the result back), an angle, the data
// sequence.
class SampleWriter {
 public:
  explicit SampleWriter(std::vector<kestrane::plc::ControllerState*> controllers)
      : controllers_(std::move(controllers)), thread_([this] { run(); }) {}
  ~SampleWriter() {
    stop_.store(true);
    thread_.join();
  }
  SampleWriter(const SampleWriter&) = delete;
  SampleWriter& operator=(const SampleWriter&) = delete;

  std::uint64_t written() const { return written_.load(); }

 private:
  void run() {
    auto next = Clock::now();
    for (std::uint32_t i = 0; !stop_.load(); ++i) {
      for (kestrane::plc::ControllerState* controller : controllers_) {
        if (auto fed = controller->plc_state.lock()) {
          const auto at = Clock::now();
          (*fed)->sensor_reported_at = at;
          (*fed)->live_sample =
              kestrane::plc::PlcLiveSample{.torque_nm = 0.0, .angle_deg = 0.1 * (i % 3600), .received_at = at};
          ++(*fed)->data_sequence;
        }
      }
      written_.fetch_add(1);
      next += 1ms;
      std::this_thread::sleep_until(next);
    }
  }

  std::vector<kestrane::plc::ControllerState*> controllers_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> written_{0};
  std::thread thread_;
};

// The subscribers of one side: their sockets, read by one thread through epoll. A whole 0061 is timed, kept for
// the reference (the first one) and acknowledged at once; a 9999 is counted as the echo of an acknowledgement.
class Subscribers {
 public:
  Subscribers() : epoll_(::epoll_create1(0)) {}
  ~Subscribers() {
    stop();
    for (const Peer& peer : peers_) ::close(peer.fd);
    ::close(epoll_);
  }
  Subscribers(const Subscribers&) = delete;
  Subscribers& operator=(const Subscribers&) = delete;

  // Connects one subscriber; `start` runs on the blocking socket first (the protocol's opening). False on failure.
  bool connect(std::uint16_t port, const std::function<bool(int)>& start = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      if (fd >= 0) ::close(fd);
      return false;
    }
    peers_.push_back(Peer{fd, {}});
    if (start && !start(fd)) return false;
    return true;
  }

  // Starts the reading thread, after every subscriber is connected.
  void run() {
    for (std::size_t i = 0; i < peers_.size(); ++i) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = i;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, peers_[i].fd, &event);
    }
    thread_ = std::thread([this] { read_loop(); });
  }

  void stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  // Waits until `results` results and `echoes` echoes arrived in all (over every subscriber); false on the deadline.
  bool wait_for(std::uint64_t results, std::uint64_t echoes) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return results_ >= results && echoes_ >= echoes && !failed_; }) &&
           !failed_;
  }

  // The arrival instants of the results since the last call.
  std::vector<Clock::time_point> take_arrivals() {
    std::lock_guard lock(mutex_);
    return std::exchange(arrivals_, {});
  }

  std::string first_result() {
    std::lock_guard lock(mutex_);
    return first_result_;
  }
  std::size_t size() const { return peers_.size(); }
  int fd(std::size_t i) const { return peers_[i].fd; }

 private:
  struct Peer {
    int fd;
    std::string pending;
  };

  void read_loop() {
    std::array<epoll_event, kSubscribers> events{};
    std::array<char, 8192> chunk{};
    while (!stopping_.load()) {
      const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
      for (int e = 0; e < ready; ++e) {
        Peer& peer = peers_[events[static_cast<std::size_t>(e)].data.u64];
        const ssize_t n = ::recv(peer.fd, chunk.data(), chunk.size(), 0);
        const Clock::time_point at = Clock::now();
        if (n <= 0) {
          fail();
          continue;
        }
        peer.pending.append(chunk.data(), static_cast<std::size_t>(n));
        cut_frames(peer, at);
      }
    }
  }

  void cut_frames(Peer& peer, Clock::time_point at) {
    for (;;) {
      if (peer.pending.size() < 4) return;
      const std::size_t size = std::stoul(peer.pending.substr(0, 4)) + 1;
      if (peer.pending.size() < size) return;
      const std::string mid = peer.pending.substr(4, 4);
      if (mid == "0061") {
        if (size != kResultFrameSize) fail();
        (void)::send(peer.fd, kAcknowledge.data(), kAcknowledge.size(), MSG_NOSIGNAL);
        std::lock_guard lock(mutex_);
        if (first_result_.empty()) first_result_ = peer.pending.substr(0, size);
        arrivals_.push_back(at);
        ++results_;
      } else if (mid == "9999") {
        std::lock_guard lock(mutex_);
        ++echoes_;
      } else {
        fail();
      }
      peer.pending.erase(0, size);
      changed_.notify_all();
    }
  }

  void fail() {
    std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
  }

  int epoll_;
  std::vector<Peer> peers_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> arrivals_;
  std::uint64_t results_ = 0;
  std::uint64_t echoes_ = 0;
  std::string first_result_;
  bool failed_ = false;
};

bool read_exactly(int fd, std::size_t count, std::string& out) {
  out.resize(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd, out.data() + got, count - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// 0001 answered by the 58-byte 0002, then 0060 revision 2 by the 25-byte 0005.
bool subscribe(int fd) {
  std::string answer;
  const std::string start = request("0001", "001");
  const std::string results = request("0060", "002");
  return ::send(fd, start.data(), start.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(start.size()) &&
         read_exactly(fd, 58, answer) && answer.compare(4, 4, "0002") == 0 &&
         ::send(fd, results.data(), results.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(results.size()) &&
         read_exactly(fd, 25, answer) && answer.compare(4, 8, "0005001 ") == 0;
}

// The reference: a bare Asio loop on its own thread that writes one frame to every accepted socket when the
// signal of its controller state fires, and reads and drops what the subscribers send back.
class BareFanOut {
 public:
  BareFanOut() : acceptor_(loop_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    acceptor_.set_option(asio::socket_base::reuse_address(true));
  }
  ~BareFanOut() {
    subscription_.reset();
    guard_.reset();
    asio::post(loop_, [this] {
      for (auto& socket : sockets_) socket->close();
    });
    if (thread_.joinable()) thread_.join();
  }
  BareFanOut(const BareFanOut&) = delete;
  BareFanOut& operator=(const BareFanOut&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Accepts `count` connections, then runs the loop on its thread and follows `controller`'s publications.
  void serve(int count, std::string frame, kestrane::plc::ControllerState& controller) {
    frame_ = std::move(frame);
    for (int i = 0; i < count; ++i) {
      sockets_.push_back(std::make_unique<tcp::socket>(acceptor_.accept()));
      drain(*sockets_.back());
    }
    subscription_ = controller.result_published.subscribe([this] {
      asio::post(loop_, [this] {
        for (auto& socket : sockets_) {
          asio::async_write(*socket, asio::buffer(frame_), [](const boost::system::error_code&, std::size_t) {});
        }
      });
    });
    thread_ = std::thread([this] { loop_.run(); });
  }

 private:
  void drain(tcp::socket& socket) {
    socket.async_read_some(asio::buffer(sink_), [this, &socket](const boost::system::error_code& error, std::size_t) {
      if (!error) drain(socket);
    });
  }

  asio::io_context loop_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(loop_);
  tcp::acceptor acceptor_;
  std::vector<std::unique_ptr<tcp::socket>> sockets_;
  std::array<char, 4096> sink_{};
  std::string frame_;
  std::unique_ptr<kestrane::plc::ResultPublicationSignal::Subscription> subscription_;
  std::thread thread_;
};

// One published result and the arrival of its frame at every subscriber of a side.
bool one_round(kestrane::plc::ControllerState& controller, Subscribers& subscribers, std::int64_t sequence, bool echoes,
               std::vector<double>& out) {
  const Clock::time_point published = Clock::now();
  publish(controller, sequence);
  const auto total = static_cast<std::uint64_t>(sequence) * subscribers.size();
  if (!subscribers.wait_for(total, echoes ? total : 0)) return false;
  for (const Clock::time_point at : subscribers.take_arrivals()) {
    out.push_back(std::chrono::duration<double, std::micro>(at - published).count());
  }
  return true;
}

void BM_FanOutAgainstBareLoop(benchmark::State& state) {
  kestrane::bench::ScratchAppState scratch("open-protocol-fanout-bench");
  const bool seeded = scratch.exec(
      "UPDATE communication_settings SET open_protocol_enabled = 1, open_protocol_bind_ip = '127.0.0.1', "
      "open_protocol_port = 0, open_protocol_max_clients = 32, open_protocol_idle_timeout_secs = 3600");
  if (!seeded) {
    state.SkipWithError(scratch.error.c_str());
    return;
  }
  kestrane::app::AppState& app = *scratch.app;
  auto reference_controller = std::make_shared<kestrane::plc::ControllerState>(0xB0B0u);
  prepare_controller(*app.controller);
  prepare_controller(*reference_controller);
  if (auto started = app.open_protocol_service->start(); !started) {
    state.SkipWithError(("the server did not start: " + started.error().value + started.error().cause).c_str());
    return;
  }
  const auto shared = kestrane::open_protocol::open_protocol_server_shared(app.open_protocol_server);
  const auto port =
      static_cast<std::uint16_t>(std::stoul(shared->bind_address.substr(shared->bind_address.rfind(':') + 1)));

  std::vector<double>& server_latencies = latencies()["server"];
  std::vector<double>& bare_latencies = latencies()["bare"];
  std::uint64_t samples_written = 0;
  for (auto _ : state) {
    Subscribers server_side;
    for (int i = 0; i < kSubscribers; ++i) {
      if (!server_side.connect(port, subscribe)) {
        state.SkipWithError("a subscriber could not subscribe");
        break;
      }
    }
    if (server_side.size() != kSubscribers) break;
    server_side.run();
    SampleWriter writer({app.controller.get(), reference_controller.get()});
    // One result first, outside the timing: its frame is the one the reference writes.
    if (!one_round(*app.controller, server_side, 1, true, server_latencies)) {
      state.SkipWithError("the first result did not reach every subscriber");
      break;
    }
    server_latencies.clear();
    const std::string frame = server_side.first_result();

    BareFanOut bare;
    Subscribers bare_side;
    std::thread connecting([&] {
      for (int i = 0; i < kSubscribers; ++i) bare_side.connect(bare.port());
    });
    bare.serve(kSubscribers, frame, *reference_controller);
    connecting.join();
    bare_side.run();

    // In turns, so that what the machine does meanwhile falls on both sides alike.
    bool complete = true;
    for (int i = 0; i < results() && complete; ++i) {
      complete = one_round(*app.controller, server_side, i + 2, true, server_latencies) &&
                 one_round(*reference_controller, bare_side, i + 1, false, bare_latencies);
    }
    samples_written = writer.written();
    if (!complete) state.SkipWithError("a result did not reach every subscriber");
    if (frame.size() != kResultFrameSize) state.SkipWithError("the result frame is not 386 bytes");
  }
  if (auto last = kestrane::open_protocol::open_protocol_last_error(*shared)) {
    std::printf("open protocol fan-out: the server recorded: %s\n", last->c_str());
  }
  state.counters["samples_written"] = static_cast<double>(samples_written);
  (void)app.open_protocol_service->stop();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_FanOutAgainstBareLoop", BM_FanOutAgainstBareLoop)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const std::vector<double>& server = latencies()["server"];
  const std::vector<double>& bare = latencies()["bare"];
  const double server_p99 = percentile(server, 0.99);
  const double bare_p99 = percentile(bare, 0.99);
  std::printf(
      "open protocol fan-out: %d subscribers, %zu results: server p50 %.1f us p99 %.1f us, bare asio loop p50 %.1f us "
      "p99 %.1f us, p99 ratio %.2f\n",
      kSubscribers, server.size() / kSubscribers, percentile(server, 0.5), server_p99, percentile(bare, 0.5), bare_p99,
      kestrane::bench::ratio_to(server_p99, bare_p99));
  const bool complete = !server.empty() && server.size() == bare.size();
  std::printf("open protocol fan-out: budget p99 <= 3 x the bare loop's p99: %s\n",
              kestrane::bench::verdict(complete && server_p99 <= 3.0 * bare_p99));
  return 0;
}
