// The Open Protocol session on a real loopback connection: a real application state (a migrated database file,
// recipes saved through the batch commands, the controller state that the results are published into under the
// plc_binary_v2 layout), the session started by a small accept loop of the test's own on an event loop thread, and
// a plain client that writes its frames from the wire layout and compares what comes back with literal frames.

#include "open_protocol/session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "../app/dispatcher_fixture.h"
#include "plc/controller_publication.h"
#include "support/poison_lock.h"
#include "support/wait_until.h"

namespace kestrane::open_protocol {
namespace {

using namespace std::chrono_literals;
using app::testing::DispatcherFixture;
using base::Json;
using kestrane::testing::wait_until;
using Clock = std::chrono::steady_clock;

// ---- The client: frames written from the wire layout ----

// A frame as a client sends it: four digits of length (header and payload), the MID, the revision (three
// characters, blanks for none), nine blanks for the flags and the station, spindle, sequence and message fields,
// the payload, then the NUL.
std::string frame(const std::string& mid, const std::string& revision = "   ", const std::string& payload = "") {
  // The length counts the header and the payload but not the closing NUL. With the payload "003"
  // it is 20 + 3 = 23, padded below to "0023".
  const std::size_t length = 20 + payload.size();
  std::string text = std::to_string(length);
  // The total must fit four digits. A longer one would make 4 - text.size() wrap round to a huge
  // count, and insert would throw.
  text.insert(0, 4 - text.size(), '0');
  // Four digits, four of MID, three of revision and nine blanks make the 20 bytes of header. The
  // NUL is built as a one-character string because appending the literal "\0" would add nothing.
  return text + mid + revision + std::string(9, ' ') + payload + std::string(1, '\0');
}

// What one read of the client saw.
struct Received {
  // text stays empty for Closed and Silent, so comparing both members also works for these two.
  enum { Frame, Closed, Silent } what = Silent;
  std::string text;  // the frame without its NUL
};

// gtest prints a failed comparison through this operator, so a mismatch shows the frame text
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Received& r) {
  if (r.what == Received::Closed) return out << "<closed>";
  if (r.what == Received::Silent) return out << "<nothing>";
  return out << '"' << r.text << '"';
}

// A blocking client over one descriptor. Received bytes stay in buffer_ between calls, so frames
// that arrive together are handed out one by one. It has no lock: one thread at a time may use it.
class Client {
 public:
  // Connects to 127.0.0.1:`port`; `receive_buffer`, when given, is set before the connection (a reader too slow).
  explicit Client(std::uint16_t port, std::optional<int> receive_buffer = std::nullopt) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd_, 0);
    // The size has to be set before connect, because TCP settles the window scale during the
    // handshake.
    if (receive_buffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receive_buffer, sizeof(int));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << errno;
  }
  // The destructor closes fd_. A copy would close the same number twice, perhaps after the system
  // had given it to another connection.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }

  // False once the peer refuses the bytes (the connection is gone).
  bool send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // Without MSG_NOSIGNAL a write to a connection the server has closed would raise SIGPIPE and
      // end the whole test process. With it the call fails and send answers false. The kernel may
      // also take just a part, hence the loop.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The next frame, the close of the connection, or nothing within `wait`.
  Received next(Clock::duration wait = 20s) {
    // The deadline is fixed once, before the loop, so bytes that trickle in without completing a
    // frame cannot stretch the wait.
    const auto until = Clock::now() + wait;
    for (;;) {
      // The buffer is looked at before the socket. One recv may bring a 0005 and the 0076 behind
      // it; the second must come out on the next call without waiting for new bytes.
      if (const auto nul = buffer_.find('\0'); nul != std::string::npos) {
        Received r{Received::Frame, buffer_.substr(0, nul)};
        buffer_.erase(0, nul + 1);
        return r;
      }
      // Asked after the buffer, so whole frames that came before the close are still handed out
      // first. A rest without a NUL is not reported: the caller just sees Closed.
      if (closed_) return {Received::Closed, {}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      // A remainder under a millisecond is cut to 0 and counts as elapsed. This also keeps a
      // negative number away from poll, which would take it as a wait without end.
      if (left.count() <= 0) return {Received::Silent, {}};
      pollfd p{fd_, POLLIN, 0};
      // A timeout and an interrupted call both go round again; the deadline above decides whether
      // the wait is over.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      // Zero is an orderly close, a negative value an error such as a reset. Both are noted as
      // closed, and the next turn of the loop returns it.
      if (n <= 0) {
        closed_ = true;
      } else {
        buffer_.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }

  // Sends `bytes` and answers the next thing received.
  Received ask(const std::string& bytes, Clock::duration wait = 20s) {
    // A failed send marks the test as failed but the read still follows, so the report also shows
    // what the server did.
    EXPECT_TRUE(send(bytes));
    return next(wait);
  }

  // Starts communication.
  void start() { ASSERT_EQ(ask(frame("0001")).text, kStartAcknowledge); }

  // Length 57 is the header's 20 plus 37 of payload: 01 with 0000 (6), 02 with 00 (4), and 03 with
  // a name filled up with blanks to 25 characters (27).
  static constexpr std::string_view kStartAcknowledge = "00570002001         010000020003QVX RF                   ";

 private:
  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

// The expected text is given without the NUL, since next() strips it.
Received got(std::string text) {
  return {Received::Frame, std::move(text)};
}
const Received kClosed{Received::Closed, {}};
// Silence depends on the wait given to next(): it says that nothing came within that time, not
// that nothing will come later.
const Received kSilent{Received::Silent, {}};

bool operator==(const Received& a, const Received& b) {
  return a.what == b.what && a.text == b.text;
}

// Frames the server sends, as literals: header (length, MID, revision, nine blanks), then the payload.
constexpr std::string_view kKeepAlive = "00209999001         ";
// A 0005 carries the MID it accepts, so its length is 20 + 4 = 24.
std::string accepted(const std::string& mid) {
  return "00240005001         " + mid;
}
// A 0004 carries the refused MID and a two-digit error code: 20 + 4 + 2 = 26.
std::string refused(const std::string& mid, const std::string& code) {
  return "00260004001         " + mid + code;
}
// `pset` must have three digits and `time` 19 characters, or the fixed length 42 (20 + 3 + 19) no
// longer fits the text.
std::string pset_selected(const std::string& pset, const std::string& time) {
  return "00420015001         " + pset + time;
}
// The time that stands in a frame as long as no result has been published.
constexpr std::string_view kNoTime = "1970-01-01:00:00:00";

// ---- The server around the sessions ----

class OpenProtocolSessionTest : public DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
    // The steps of the recipes saved next name this sensor as s1.
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
        "('s1', 16, 'RQLA', '12345678', 50.0, 1, '2026-01-01T00:00:00.000Z')");
    // The numbers 2 and 3 are asserted here because the frames in the tests spell them out as
    // "002" and "003". If the saving order or the migrated data changes these ids, the literals
    // must change too.
    ASSERT_EQ(save_recipe("first", Json::array({static_step(3)})), 2);
    ASSERT_EQ(save_recipe("second", Json::array({static_step(1), static_step(4)})), 3);
    **state_->controller->banks.layout.lock() = plc::ModbusRegisterLayout::PlcBinaryV2;

    // Commands get pool_'s executor, so one that blocks does not hold up the loop thread, which
    // serves the sessions. The lambda reads hook_ at the time of the call, so a test can set the
    // hook after SetUp.
    controller_ = std::make_shared<OpenProtocolController>(
        OpenProtocolControllerOwners{state_->database, *state_->controller, state_->receivers, state_},
        pool_.get_executor(), [this](std::uint16_t kind) {
          // Calling an empty std::function would throw, and most tests set no hook.
          if (hook_) hook_(kind);
        });
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    // Port 0 lets the system choose a free one. The real number is known after the bind, which is
    // why shared_ and its address text are made later.
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    shared_ = std::make_shared<OpenProtocolServerShared>("127.0.0.1:" + std::to_string(port_));
    sessions_ = std::make_shared<OpenProtocolSessions>(loop_.get_executor());
    subscription_ = sessions_->follow_publications(*state_->controller);
    // The first accept is queued before the loop thread exists, so nothing else can touch
    // acceptor_ at this point. From then on it belongs to the loop thread.
    accept_next();
    loop_thread_ = std::thread([this] { loop_.run(); });
  }

  void TearDown() override {
    // The sessions and the acceptor are used on the loop thread, so the stop is posted there
    // instead of being called from the test's thread.
    boost::asio::post(loop_, [this] {
      sessions_->stop_all();
      acceptor_.close();
    });
    // The sessions are awaited while the loop still runs, because their closing needs it.
    EXPECT_TRUE(wait_until([&] { return shared_->current_clients.load() == 0; }));
    // Dropping the guard lets run() return once the remaining handlers are done; before this the
    // join below would wait for ever.
    work_.reset();
    loop_thread_.join();
    // The subscription leads from the controller to the sessions. It is released after the loop
    // thread has ended, and the pool is then joined so that no command outlives the state it works
    // on.
    subscription_.reset();
    pool_.join();
    // Both threads' work is over here, so the counts are final: as many completions as accepted
    // connections, none of them with a failure.
    EXPECT_EQ(ended_.load(), started_.load());
    EXPECT_EQ(failures_.load(), 0);
    DispatcherFixture::TearDown();
  }

  // Each successful accept queues the next one, so one is pending at a time. Closing the acceptor
  // completes the pending accept with an error, the chain stops there, and the loop can run dry.
  void accept_next() {
    acceptor_.async_accept([this](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
      if (error) return;
      ++started_;
      {
        std::lock_guard lock(accepted_mutex_);
        // The descriptor is noted before the socket is moved into the session, since the
        // moved-from socket no longer holds it.
        accepted_fds_.push_back(socket.native_handle());
      }
      // The idle timeout is read for each connection. A test that changes it must do so before its
      // client connects.
      run_open_protocol_session(std::move(socket), {shared_, controller_, sessions_, idle_timeout_.load()},
                                [this](std::optional<std::string> failure) {
                                  // A completion without text is an ordinary end. With text it is
                                  // counted, and TearDown then fails the test.
                                  if (failure) ++failures_;
                                  ++ended_;
                                });
      accept_next();
    });
  }

  std::int64_t save_recipe(const std::string& name, Json steps) {
    auto saved = call("save_batch_operation_recipe", {{"sessionToken", token_},
                                                      {"input",
                                                       {{"create_new_combination", true},
                                                        {"group_name", ""},
                                                        {"work_serial", "W-" + name},
                                                        {"name", name},
                                                        {"completion_action", "stop"},
                                                        {"steps", std::move(steps)}}}});
    EXPECT_TRUE(saved.has_value()) << saved.error().dump();
    // The answer is the parameter set number, read back from the database under the recipe's name,
    // so two recipes in one test need different names.
    return count("SELECT pset_id FROM batch_combinations WHERE name = '" + name + "'");
  }
  static Json static_step(int expected) {
    return {{"category", "static_torque"}, {"expected_count", expected}, {"target_torque", 20.0}, {"sensor_id", "s1"}};
  }

  std::unique_ptr<Client> connect(std::optional<int> receive_buffer = std::nullopt) {
    return std::make_unique<Client>(port_, receive_buffer);
  }

  // A client that started communication and selected parameter set `pset` through MID 0018.
  std::unique_ptr<Client> connect_with_pset(const std::string& pset) {
    auto client = connect();
    client->start();
    // The client has not subscribed with 0014 yet, so the 0005 is the sole answer and no 0015
    // follows it.
    EXPECT_EQ(client->ask(frame("0018", "   ", pset)), got(accepted("0018")));
    return client;
  }

  // A completed batch result of parameter set `pset` as the batch capture hands it over.
  static plc::ControllerResultRecord batch_result(std::int64_t sequence, std::uint16_t pset) {
    // The values are chosen to be found again in kResultFrame, which expects torques in
    // hundredths: 20.0 becomes 002000 and 20.5 becomes 002050. Changing one here breaks that
    // literal.
    plc::ControllerResultRecord r;
    r.sequence = sequence;
    r.pset_id = pset;
    r.target_torque = 20.0;
    r.final_torque = 20.5;
    // Ten percent either side of 20.0 gives the limits 18.00 and 22.00, seen in kResultFrame as
    // 001800 and 002200. 20.5 lies between them and is reported as good.
    r.tolerance_percent = 10.0;
    r.torque_condition = "plus_minus";
    r.control_mode = "Torque";
    r.target_angle = 30.0;
    // The frame has whole degrees: 35.4 appears as 00035.
    r.final_angle = 35.4;
    r.sensor_serial = "12345678";
    r.torque_unit = "Nm";
    // In the frames this reads 2026-03-04:05:06:07: the milliseconds and the zone are dropped and
    // the T becomes a colon.
    r.measured_at = "2026-03-04T05:06:07.890Z";
    r.batch_count = 1;
    r.batch_size = 3;
    r.qc_status = plc::ControllerResultRecord::kQcOk;
    return r;
  }

  void publish(const plc::ControllerResultRecord& record,
               core::WorkModeKind mode = core::WorkModeKind::BatchOperation) {
    plc::publish_result_to_register_banks(*state_->controller, mode, record);
  }

  // Changes the controller state as the RF side and the batch capture do.
  template <class Change>
  void change_state(Change&& change) {
    // A poisoned lock gives no value, so this cannot be used after a test has poisoned the state.
    // `change` runs with the lock held and must not take it again.
    auto held = state_->controller->plc_state.lock();
    ASSERT_TRUE(held.has_value());
    change(**held);
  }

  std::optional<std::string> last_error() { return open_protocol_last_error(*shared_); }

  // Members are destroyed in reverse order, so loop_ must be declared before the guard and the
  // acceptor, which both refer to it.
  boost::asio::io_context loop_;
  // Keeps run() from returning in moments when no handler is pending.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(loop_);
  boost::asio::ip::tcp::acceptor acceptor_{loop_};
  boost::asio::thread_pool pool_{2};
  std::shared_ptr<OpenProtocolController> controller_;
  std::shared_ptr<OpenProtocolServerShared> shared_;
  std::shared_ptr<OpenProtocolSessions> sessions_;
  std::unique_ptr<plc::ResultPublicationSignal::Subscription> subscription_;
  // Atomic because a test writes it on its own thread while the loop thread reads it at each
  // accept.
  std::atomic<Clock::duration> idle_timeout_{Clock::duration(30s)};
  // Not protected by a lock. Tests set it before a client sends a command and clear it after the
  // last answer has arrived.
  OpenProtocolCommandHook hook_;
  std::thread loop_thread_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::atomic<int> started_{0};
  std::atomic<int> ended_{0};
  std::atomic<int> failures_{0};
  // The descriptors of the accepted connections, in accept order; each stays the session's until it ends.
  std::mutex accepted_mutex_;
  // A number is good only while its session is open; after the close the system may give it to
  // another descriptor.
  std::vector<int> accepted_fds_;
};

// ---- Requests ----

TEST_F(OpenProtocolSessionTest, EachScenarioGetsItsLiteralReplies) {
  struct Step {
    std::string send;
    std::vector<Received> expect;  // in order; kClosed last when the connection ends
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::string start = frame("0001");
  const Received started = got(std::string(Client::kStartAcknowledge));
  // Each case has a connection of its own, but all share one controller, so their order matters.
  // The 0014 case expects parameter set 003 at once, without selecting it: the case before it made
  // that selection, and it outlives the connection.
  const std::vector<Case> cases = {
      {"0014 before 0001 closes without a reply", {{frame("0014"), {kClosed}}}},
      {"9999 before 0001 closes without a reply", {{frame("9999"), {kClosed}}}},
      {"0015 is no request: answered before 0001, and the session stays",
       {{frame("0015"), {got(refused("0015", "99"))}}, {start, {started}}}},
      {"a second 0001 is refused with code 16", {{start, {started}}, {start, {got(refused("0001", "16"))}}}},
      {"0003 closes without a reply", {{start, {started}}, {frame("0003"), {kClosed}}}},
      {"0060 revision 2 is accepted once",
       {{start, {started}},
        {frame("0060", "002"), {got(accepted("0060"))}},
        {frame("0060", "002"), {got(refused("0060", "01"))}},
        {frame("0060"), {got(refused("0060", "97"))}}}},
      {"acknowledgements with nothing pending are refused",
       {{start, {started}},
        {frame("0062", "002"), {got(refused("0062", "01"))}},
        {frame("0016"), {got(refused("0016", "01"))}},
        {frame("0072"), {got(refused("0072", "01"))}},
        {frame("0075"), {got(refused("0075", "01"))}},
        {frame("0077"), {got(refused("0077", "01"))}}}},
      {"unsubscribing without a subscription is refused",
       {{start, {started}},
        {frame("0017"), {got(refused("0017", "01"))}},
        {frame("0063", "002"), {got(refused("0063", "01"))}},
        {frame("0073"), {got(refused("0073", "01"))}}}},
      {"bad payloads and revisions of 0018",
       {{start, {started}},
        {frame("0018", "   ", "00A"), {got(refused("0018", "01"))}},
        {frame("0018", "   ", "000"), {got(refused("0018", "01"))}},
        {frame("0018", "002", "002"), {got(refused("0018", "97"))}},
        {frame("0042", "   ", "x"), {got(refused("0042", "01"))}},
        {frame("0123"), {got(refused("0123", "99"))}}}},
      {"keep-alive is echoed", {{start, {started}}, {frame("9999"), {got(std::string(kKeepAlive))}}}},
      {"0010 lists the runnable parameter sets, 0018 selects one, 0020 resets it",
       {{start, {started}},
        {frame("0010"), {got("00290011001         002002003")}},
        {frame("0018", "   ", "003"), {got(accepted("0018"))}},
        {frame("0020", "   ", "002"), {got(refused("0020", "02"))}},
        {frame("0020", "   ", "003"), {got(accepted("0020"))}},
        {frame("0018", "   ", "077"), {got(refused("0018", "02"))}}}},
      {"0014 then 0018: 0015 with the parameter set, on subscribing and on the change",
       {{start, {started}},
        {frame("0014"), {got(accepted("0014")), got(pset_selected("003", std::string(kNoTime)))}},
        {frame("0014"), {got(refused("0014", "01"))}},
        {frame("0018", "   ", "002"), {got(accepted("0018")), got(pset_selected("002", std::string(kNoTime)))}},
        {frame("0016"), {}},
        {frame("0017"), {got(accepted("0017"))}}}},
      {"0070 with no receiver: 0076 status 1, code 9001",
       {{start, {started}},
        {frame("0070"), {got(accepted("0070")), got("00570076002         011020900103004005" + std::string(kNoTime))}},
        {frame("0070"), {got(refused("0070", "01"))}},
        {frame("0073"), {got(accepted("0073"))}}}},
      {"0040 with no receiver is refused with code 27",
       {{start, {started}}, {frame("0040"), {got(refused("0040", "27"))}}}},
      {"frames cut before a bad frame of the same read are not handled",
       {{start, {started}}, {frame("9999") + "0020999900?         " + std::string(1, '\0'), {kClosed}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = connect();
    for (const Step& step : c.steps) {
      ASSERT_TRUE(client->send(step.send));
      // A step that expects nothing is checked by the one after it. The 0016 that acknowledges an
      // 0015 has no answer; if it were refused, the 0004 would arrive where the 0005 of the 0017
      // is expected.
      for (const Received& expected : step.expect) EXPECT_EQ(client->next(), expected);
    }
    // Nothing else arrives: a closed connection stays closed, an open one stays silent and open.
    const bool closes = !c.steps.back().expect.empty() && c.steps.back().expect.back() == kClosed;
    if (!closes) {
      EXPECT_EQ(client->next(50ms), kSilent);
      EXPECT_EQ(client->ask(frame("9999")), got(std::string(kKeepAlive)));
    }
  }
  // This comes from the last case. "0020999900?" splits into length 0020, MID 9999 and revision
  // "00?", which is not a number. The good 9999 in front of it gets no echo either.
  EXPECT_EQ(last_error(), "Open Protocol frame decode failed: invalid numeric header field: revision");
  EXPECT_TRUE(wait_until([&] { return shared_->current_clients.load() == 0; }));
}

TEST_F(OpenProtocolSessionTest, AForwardedCommandHoldsBackTheFramesBehindIt) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  // The hook stops the command on its pool thread until the test sets `release`. `entered` tells
  // the test that the command has really begun.
  hook_ = [&](std::uint16_t) {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  auto client = connect();
  client->start();
  // Both frames go out in one write, so the keep-alive is on its way before the command can
  // finish.
  ASSERT_TRUE(client->send(frame("0010") + frame("9999")));
  {
    std::unique_lock lock(m);
    // Without this wait the silence below could merely mean that the command had not started. The
    // limit keeps a broken server from hanging the test.
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return entered; }));
  }
  // The keep-alive waits behind the command, and so does everything sent meanwhile.
  EXPECT_TRUE(client->send(frame("9999")));
  // A keep-alive needs nothing from the controller, so its missing echo shows that the session
  // keeps the order of the requests.
  EXPECT_EQ(client->next(150ms), kSilent);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // The payload is the count 002 followed by the ids 002 and 003, which makes 20 + 9 = 29.
  EXPECT_EQ(client->next(), got("00290011001         002002003"));
  EXPECT_EQ(client->next(), got(std::string(kKeepAlive)));
  EXPECT_EQ(client->next(), got(std::string(kKeepAlive)));
  // The hook refers to this test's local variables, so it must be gone before they are. All three
  // answers are in, so no command is using it.
  hook_ = nullptr;
}

TEST_F(OpenProtocolSessionTest, StoppingTheServerEndsEverySessionAlsoOneWaitingForACommand) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  hook_ = [&](std::uint16_t) {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  // Three sessions in three states: one inside a command, one subscribed and idle, and one that
  // has not started communication.
  auto waiting = connect();
  waiting->start();
  auto subscribed = connect();
  subscribed->start();
  EXPECT_EQ(subscribed->ask(frame("0060", "002")), got(accepted("0060")));
  auto fresh = connect();
  ASSERT_TRUE(waiting->send(frame("0010")));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return entered; }));
  }
  // connect() returns once the kernel has completed the handshake, perhaps before the server
  // accepts. The third client has had no answer to prove its session exists, so the count is
  // awaited before the stop.
  ASSERT_TRUE(wait_until([&] { return shared_->current_clients.load() == 3; }));
  boost::asio::post(loop_, [this] { sessions_->stop_all(); });
  EXPECT_EQ(waiting->next(), kClosed);
  EXPECT_EQ(subscribed->next(), kClosed);
  EXPECT_EQ(fresh->next(), kClosed);
  // The count reaches 0 while the command is still blocked in the hook: closing a session does not
  // wait for its command.
  EXPECT_TRUE(wait_until([&] { return shared_->current_clients.load() == 0; }));
  // A connection accepted after the stop is closed at once.
  auto late = connect();
  // The acceptor is still open, since stop_all ended the sessions alone. The refusal therefore
  // comes from sessions_, which takes no new session after a stop.
  EXPECT_EQ(late->ask(frame("0001")), kClosed);
  // The command still runs to its end; its answer finds no session.
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(wait_until([&] { return ended_.load() == started_.load(); }));
  EXPECT_EQ(last_error(), std::nullopt);
}

TEST_F(OpenProtocolSessionTest, NoCompleteFrameForTheIdleTimeoutCloses) {
  // Set before the connection, because the value is read at the accept.
  idle_timeout_ = 1s;
  auto client = connect();
  client->start();
  ASSERT_EQ(client->ask(frame("0070")), got(accepted("0070")));
  // The MID is the four characters after the four digits of length.
  ASSERT_EQ(client->next().text.substr(4, 4), "0076");
  // A frame that fails request decoding restarts the deadline as well as a good one; half a frame does not.
  const auto first = Clock::now();
  // Four rounds of 400 ms make 1.6 s, longer than the timeout of 1 s, while each gap is shorter
  // than it. The session survives only if each frame restarts the deadline.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(client->ask(frame("0015")), got(refused("0015", "99")));
  }
  EXPECT_GE(Clock::now() - first, 1600ms);
  const auto last = Clock::now();
  ASSERT_TRUE(client->send("0020999"));
  EXPECT_EQ(client->next(), kClosed);
  // The server restarted its deadline when the last 0015 arrived, a little before the client noted
  // `last`. The bound is therefore 900 ms and not the full second.
  EXPECT_GE(Clock::now() - last, 900ms);
  EXPECT_EQ(last_error(), std::nullopt);
}

TEST_F(OpenProtocolSessionTest, APeerThatStopsReadingIsDroppedOnce32FramesWait) {
  // A small receive buffer makes the client's window fill after few frames.
  auto client = connect(2048);
  client->start();
  ASSERT_EQ(shared_->current_clients.load(), 1u);
  // Keep-alives answered into a connection nobody reads: the kernel's buffers fill, then the session's queue.
  std::string burst;
  for (int i = 0; i < 150; ++i) burst += frame("9999");
  bool dropped = false;
  // Each round sends 150 frames of 21 bytes, 3150 bytes. The bound on the rounds ends the test
  // even if the server goes on queueing.
  for (int round = 0; round < 20000 && !dropped; ++round) {
    if (!client->send(burst)) break;
    dropped = shared_->current_clients.load() == 0;
  }
  EXPECT_TRUE(wait_until([&] { return shared_->current_clients.load() == 0; }));
  // What was written before the drop arrives whole, then the close.
  Received r;
  // The client reads here for the first time since its start. The loop also ends on silence, so
  // the check after it demands a real close.
  while ((r = client->next(20s)).what == Received::Frame) {
    ASSERT_EQ(r.text, kKeepAlive);
  }
  EXPECT_EQ(r, kClosed);
  EXPECT_EQ(last_error(), std::nullopt);
}

// ---- Pushes ----

TEST_F(OpenProtocolSessionTest, ParameterSetSelectionIsPushedOnSubscribingAndOnEveryChange) {
  // The selection is made before the 0014, so the first 0015 comes from the subscription and not
  // from a change.
  auto client = connect_with_pset("002");
  EXPECT_EQ(client->ask(frame("0014")), got(accepted("0014")));
  EXPECT_EQ(client->next(), got(pset_selected("002", std::string(kNoTime))));
  EXPECT_EQ(client->next(100ms), kSilent);
  // The change time is the result's time; an unacknowledged 0015 does not hold back the next one.
  publish(batch_result(1, 3));
  EXPECT_EQ(client->ask(frame("0018", "   ", "003")), got(accepted("0018")));
  // The result published for set 3 while 002 was active pushed nothing by itself; it just gave the
  // later 0015 its time.
  EXPECT_EQ(client->next(), got(pset_selected("003", "2026-03-04:05:06:07")));
  EXPECT_EQ(client->ask(frame("0018", "   ", "002")), got(accepted("0018")));
  EXPECT_EQ(client->next(), got(pset_selected("002", "2026-03-04:05:06:07")));
  // Three 0015 frames are out by now, and one 0016 settles them all: it gets no answer, and the
  // next one finds nothing pending.
  EXPECT_EQ(client->ask(frame("0016"), 150ms), kSilent);
  EXPECT_EQ(client->ask(frame("0016")), got(refused("0016", "01")));
  // Unsubscribed: no push, and a new subscription pushes only a changed selection.
  EXPECT_EQ(client->ask(frame("0017")), got(accepted("0017")));
  EXPECT_EQ(client->ask(frame("0018", "   ", "003")), got(accepted("0018")));
  EXPECT_EQ(client->next(100ms), kSilent);
  EXPECT_EQ(client->ask(frame("0014")), got(accepted("0014")));
  // The last 0015 sent carried 002, so the selection of 003 made while unsubscribed counts as a
  // change.
  EXPECT_EQ(client->next(), got(pset_selected("003", "2026-03-04:05:06:07")));
}

// The result frame of batch_result(41, 2) with one of three results of the batch counted: every field of the
// layout, parameter by parameter.
const std::string kResultFrame = std::string("03850061002         ") +
                                 "010000"
                                 "0200"
                                 "03QVX RF                   "
                                 "04" +
                                 std::string(25, ' ') +
                                 "050000"
                                 "06002"
                                 "0701"
                                 "0800000"
                                 "090003"
                                 "100001"
                                 "111"
                                 "123"
                                 "131"
                                 "141"
                                 "150"
                                 "160"
                                 "170"
                                 "180"
                                 "190"
                                 "200000000000"
                                 "21001800"
                                 "22002200"
                                 "23002000"
                                 "24002050"
                                 "2500000"
                                 "2600000"
                                 "2700030"
                                 "2800035"
                                 "2900000"
                                 "3000000"
                                 "3100000"
                                 "32000"
                                 "33000"
                                 "34000"
                                 "35000000"
                                 "36000000"
                                 "37000000"
                                 "38000000"
                                 "39000000"
                                 "40000000"
                                 "410000000041"
                                 "4200000"
                                 "4300000"
                                 "4412345678      "
                                 "452026-03-04:05:06:07"
                                 "462026-03-04:05:06:07";

TEST_F(OpenProtocolSessionTest, AResultOfTheActiveParameterSetIsPushedWithEveryField) {
  auto client = connect_with_pset("002");
  EXPECT_EQ(client->ask(frame("0060", "002")), got(accepted("0060")));
  // Gives the frame its batch fields: size 3 as 0003 and one counted result as 0001.
  change_state([](plc::PlcState& s) {
    plc::update_plc_active_batch_progress(s, plc::PlcActiveBatch{"first", 1, 3, 2, 1});
  });
  // Another mode, or another parameter set, is never pushed.
  auto other_mode = batch_result(40, 2);
  // The parameter set is right and the mode is wrong; the next call has it the other way round.
  // Each condition is thus tested alone.
  publish(other_mode, core::WorkModeKind::StaticTorque);
  publish(batch_result(40, 3));
  EXPECT_EQ(client->next(150ms), kSilent);
  publish(batch_result(41, 2));
  EXPECT_EQ(client->next(), got(kResultFrame));
  // An accepted 0062 has no answer. The second one is refused, which proves that the first cleared
  // the pending result.
  EXPECT_EQ(client->ask(frame("0062", "002"), 150ms), kSilent);
  EXPECT_EQ(client->ask(frame("0062", "002")), got(refused("0062", "01")));
  // Acknowledged: not sent again, and the next result goes out alone.
  EXPECT_EQ(client->next(1300ms), kSilent);
  auto next = batch_result(42, 2);
  // 17.0 is under the lower limit of 18.00, so parameter 13, the torque status, turns from 1 to 0
  // while 14, the angle status, stays 1.
  next.final_torque = 17.0;
  publish(next);
  const Received second = client->next();
  ASSERT_EQ(second.what, Received::Frame);
  EXPECT_EQ(second.text.substr(0, 20), "03850061002         ");
  EXPECT_NE(second.text.find("130"
                             "141"),
            std::string::npos)
      << second.text;  // torque below its limit
  EXPECT_NE(second.text.find("410000000042"), std::string::npos) << second.text;
  EXPECT_EQ(last_error(), std::nullopt);
}

// A frame must not wait for the peer's acknowledgement of the one before it (Nagle's rule, against a peer that delays
// its acknowledgements by up to 40 ms): a result pushed right after a keep-alive's echo would wait that long.
TEST_F(OpenProtocolSessionTest, TheConnectionSendsEachFrameWithoutWaitingForThePeersAcknowledgement) {
  auto client = connect();
  client->start();
  int fd = -1;
  {
    // The loop thread appends to this list, hence the lock. The answer to 0001 proves that the
    // accept has already been recorded.
    std::lock_guard lock(accepted_mutex_);
    ASSERT_EQ(accepted_fds_.size(), 1U);
    fd = accepted_fds_.front();
  }
  int no_delay = 0;
  socklen_t size = sizeof(no_delay);
  // The server's end of the connection lives in the same process, so its option can be read
  // directly while the session is open.
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0) << errno;
  EXPECT_NE(no_delay, 0);
}

TEST_F(OpenProtocolSessionTest, AnUnacknowledgedResultIsSentFourTimesThenTheSessionCloses) {
  auto client = connect_with_pset("002");
  EXPECT_EQ(client->ask(frame("0060", "002")), got(accepted("0060")));
  change_state([](plc::PlcState& s) {
    plc::update_plc_active_batch_progress(s, plc::PlcActiveBatch{"first", 1, 3, 2, 1});
  });
  // Taken before the publication, so a slow machine can only lengthen the measured times and the
  // lower bounds below still hold.
  const auto published = Clock::now();
  publish(batch_result(41, 2));
  std::vector<Clock::time_point> at;
  Received r;
  while ((r = client->next(20s)).what == Received::Frame) {
    EXPECT_EQ(r.text, kResultFrame);
    at.push_back(Clock::now());
  }
  const auto closed = Clock::now();
  EXPECT_EQ(r, kClosed);
  // One first sending and three resends.
  ASSERT_EQ(at.size(), 4u);
  // Each resend a second after the last sending, at the earliest; the close a second after the third resend.
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - published, i * 1000ms);
  EXPECT_GE(closed - published, 4000ms);
  EXPECT_EQ(last_error(), std::nullopt);
}

TEST_F(OpenProtocolSessionTest, ANewerResultWhileOneIsPendingCloses) {
  auto client = connect_with_pset("002");
  EXPECT_EQ(client->ask(frame("0060", "002")), got(accepted("0060")));
  publish(batch_result(41, 2));
  // The first result must have reached the client before the second is published; otherwise the
  // test would not show that 41 was sent and pending.
  ASSERT_EQ(client->next().text.substr(0, 8), "03850061");
  publish(batch_result(42, 2));
  // The result 42 is not sent: the close is the next thing the client sees.
  EXPECT_EQ(client->next(), kClosed);
  EXPECT_EQ(last_error(), std::nullopt);
}

TEST_F(OpenProtocolSessionTest, ABatchTooLargeForItsFieldIsRecordedAtEveryStepAndSendsNothing) {
  auto client = connect_with_pset("002");
  EXPECT_EQ(client->ask(frame("0060", "002")), got(accepted("0060")));
  // The batch size has four digits in the frame, so 9999 is the largest that fits and 10000 fails.
  // The record still says 3, which shows that the size is taken from this state and not from the
  // result. active_batch must be set here; the 0018 has seen to that.
  change_state([](plc::PlcState& s) { s.active_batch->batch_size = 10000; });
  publish(batch_result(41, 2));
  const std::string record =
      "Open Protocol snapshot notification failed: invalid controller snapshot field: batch_size";
  EXPECT_TRUE(wait_until([&] { return last_error() == record; }));
  // Recorded again at the next tick.
  set_open_protocol_session_value(*shared_, "cleared");
  EXPECT_TRUE(wait_until([&] { return last_error() == record; }));
  // The 0015 of the failed step is dropped with it, so the step that succeeds sends both.
  EXPECT_EQ(client->ask(frame("0014")), got(accepted("0014")));
  // The 0005 alone came through. Neither the 0015 nor the 0061 may follow while the snapshot
  // fails.
  EXPECT_EQ(client->next(150ms), kSilent);
  change_state([](plc::PlcState& s) {
    s.active_batch->batch_size = 3;
    s.active_batch->completed_ok = 1;
  });
  // Nothing is published again: result 41 was kept back and goes out as soon as the state can be
  // written, after the 0015.
  EXPECT_EQ(client->next(), got(pset_selected("002", "2026-03-04:05:06:07")));
  EXPECT_EQ(client->next(), got(kResultFrame));
}

TEST_F(OpenProtocolSessionTest, AlarmsFollowTheirRulesAndWaitForTheirAcknowledgements) {
  using State = plc::PlcState;
  auto fresh = [](State& s) {
    s.receiver_connected = true;
    s.sensor_reported_at = Clock::now() + 1h;  // stays fresh for the test
    s.work_target = plc::PlcWorkTarget{};
  };
  // With the receiver gone the expected code is 09001, and neither controller nor tool is ready.
  auto gone = [](State& s) {
    s.receiver_connected = false;
    s.sensor_reported_at.reset();
  };
  // 0076: parameter 01 alarm status, 02 code, 03 controller ready, 04 tool ready, 05 time; 0071 the same without
  // the status; 0074 the code alone.
  const std::string t(kNoTime);
  // The length is 20 + 3 + 7 + 3 + 3 + 21 = 57, each parameter counted with its two-digit number.
  auto status = [&](const char* active, const char* code, const char* controller, const char* tool) {
    return got(std::string("00570076002         ") + "01" + active + "02" + code + "03" + controller + "04" + tool +
               "05" + t);
  };
  // Without the three characters of the status the frame is 54 long.
  auto alarm = [&](const char* code, const char* controller, const char* tool) {
    return got(std::string("00540071002         ") + "01" + code + "02" + controller + "03" + tool + "04" + t);
  };
  auto cleared = [&](const char* code) { return got(std::string("00250074002         ") + code); };
  // Both members may be empty. Without `change` the state stays as it was, and with an empty
  // `send` the step just waits for what the server does on its own.
  struct Step {
    std::function<void(State&)> change;  // applied before `send`
    std::string send;
    std::vector<Received> expect;
  };
  struct Case {
    const char* what;
    std::function<void(State&)> initial;
    std::vector<Step> steps;
  };
  // A 0077, 0072 or 0075 that finds something to acknowledge has no answer of its own, so the
  // frame expected after it is the next push. In the first case the 0077 settles the 0076, and the
  // 0074 follows because the receiver is back.
  const std::vector<Case> cases = {
      {"not connected, then reconnected with fresh data",
       gone,
       {{nullptr, frame("0070"), {got(accepted("0070")), status("1", "09001", "0", "0")}},
        {fresh, frame("0077"), {cleared("09001")}},
        {nullptr, frame("0075"), {kSilent}}}},
      {"all well", fresh, {{nullptr, frame("0070"), {got(accepted("0070")), status("0", "00000", "1", "1")}}}},
      {"a fault code beats the lock",
       [&](State& s) {
         fresh(s);
         s.tool_locked = true;
         // The fault flags appear as the code: 5 becomes 00005. The lock alone, in the next case,
         // makes the tool not ready without raising an alarm.
         s.tool_error_flags = 5;
       },
       {{nullptr, frame("0070"), {got(accepted("0070")), status("1", "00005", "1", "0")}}}},
      {"a locked tool without a fault reports no alarm",
       [&](State& s) {
         fresh(s);
         s.tool_locked = true;
       },
       {{nullptr, frame("0070"), {got(accepted("0070")), status("0", "00000", "1", "0")}}}},
      {"stale sensor data",
       [&](State& s) {
         fresh(s);
         // An hour old is stale although the receiver is connected: the code is 09002, and the
         // controller counts as ready but the tool does not.
         s.sensor_reported_at = Clock::now() - 1h;
       },
       {{nullptr, frame("0070"), {got(accepted("0070")), status("1", "09002", "1", "0")}}}},
      {"an alarm waits for 0072, the change after it is pushed",
       fresh,
       {{nullptr, frame("0070"), {got(accepted("0070")), status("0", "00000", "1", "1")}},
        {gone, frame("0077"), {alarm("09001", "0", "0")}},
        {fresh, "", {kSilent}},
        {nullptr, frame("0072"), {cleared("09001")}},
        {nullptr, frame("0075"), {kSilent}},
        {nullptr, frame("0075"), {got(refused("0075", "01"))}}}},
      {"unsubscribing keeps the last alarm",
       gone,
       {{nullptr, frame("0070"), {got(accepted("0070")), status("1", "09001", "0", "0")}},
        {nullptr, frame("0073"), {got(accepted("0073"))}},
        {nullptr, frame("0070"), {got(accepted("0070")), status("1", "09001", "0", "0")}},
        {fresh, frame("0077"), {cleared("09001")}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    change_state([&](State& s) {
      // The cases share one controller, so the whole state is reset before the case's own client
      // connects. Otherwise a lock or a fault would carry over.
      s = State{};
      c.initial(s);
    });
    auto client = connect();
    client->start();
    for (const Step& step : c.steps) {
      if (step.change) change_state(step.change);
      if (!step.send.empty()) {
        ASSERT_TRUE(client->send(step.send));
      }
      for (const Received& expected : step.expect) {
        // Expected silence costs its full wait, so it gets 150 ms; a frame gets 20 s, which costs
        // nothing when it comes at once.
        EXPECT_EQ(client->next(expected == kSilent ? 150ms : 20s), expected);
      }
    }
  }
}

TEST_F(OpenProtocolSessionTest, APoisonedControllerStateIsRecordedAndTheSessionGoesOn) {
  auto client = connect();
  client->start();
  EXPECT_EQ(client->ask(frame("0070")), got(accepted("0070")));
  // The first snapshot has to succeed before the state is poisoned, so the error below comes from
  // a later look at it by the running subscription.
  ASSERT_EQ(client->next().text.substr(4, 4), "0076");
  kestrane::testing::poison(state_->controller->plc_state);
  EXPECT_TRUE(wait_until([&] {
    return last_error() == "Open Protocol controller snapshot failed: SQLite: PLC controller state lock was poisoned";
  }));
  EXPECT_EQ(client->ask(frame("9999")), got(std::string(kKeepAlive)));
  EXPECT_EQ(client->ask(frame("0060", "002")), got(accepted("0060")));
}

// ---- Many clients ----

TEST_F(OpenProtocolSessionTest, ManyClientsComeAndGoWhileResultsArePublished) {
  // The clients send no 0018, so the active parameter set 2 is put into the state here; without it
  // the results of set 2 would match nothing.
  change_state([](plc::PlcState& s) { plc::set_plc_active_batch(s, plc::PlcActiveBatch{"first", 0, 3, 2, 1}); });
  std::atomic<bool> publishing{true};
  std::thread publisher([&] {
    std::int64_t sequence = 100;
    // A result every 10 ms: a session ends when a newer result comes before its client acknowledged the last one,
    // and its unwritten 0061 goes with it, so the writer needs a moment to get each one out. At one a millisecond a
    // loaded machine (a sanitizer build) wrote none of them before the next result ended the session.
    while (publishing.load()) {
      publish(batch_result(++sequence, 2));
      std::this_thread::sleep_for(10ms);
    }
  });
  std::atomic<int> results{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 32; ++i) {
    clients.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        Client client(port_);
        // Four requests in one write, with no wait for the answers. A refused send gives up the
        // round, but the connection was made and still counts among the 320.
        if (!client.send(frame("0001") + frame("0014") + frame("0060", "002") + frame("0070"))) continue;
        // Read a little, sometimes acknowledge, then drop the connection half-way.
        for (int k = 0; k < 6 + (i % 5); ++k) {
          const Received r = client.next(5s);
          if (r.what != Received::Frame) break;
          if (r.text.substr(4, 4) == "0061") {
            ++results;
            // Half of the rounds acknowledge. In the others the result stays pending, and the next
            // one makes the server close the session. The outcome of the send is ignored because
            // the session may already be gone.
            if ((i + round) % 2 == 0) client.send(frame("0062", "002"));
          }
        }
      }
    });
  }
  // The clients are joined before the publisher stops, so results keep coming until the last
  // connection has dropped.
  for (auto& t : clients) t.join();
  publishing = false;
  publisher.join();
  EXPECT_GT(results.load(), 0);
  // 32 clients with 10 rounds each make 320. The accepts are awaited as well as the count of 0,
  // since a connection may still wait to be accepted after its client has closed it.
  EXPECT_TRUE(wait_until([&] { return started_.load() == 320 && shared_->current_clients.load() == 0; }));
}

}  // namespace
}  // namespace kestrane::open_protocol
