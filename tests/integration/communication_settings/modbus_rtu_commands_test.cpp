// The Modbus RTU slave's start, stop and status commands through the real dispatcher over a real migrated database,
// on a real serial line (a socat pair of pseudo-terminals, made per test): libmodbus and pymodbus as independent
// masters on the far end, raw bytes where a case needs exactly them, the answers by the service's state, the
// auto-retry worker bringing the slave up when its port appears and back when its line goes, and the mend that a
// stored port must be a terminal.

#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../app/dispatcher_fixture.h"
#include "../modbus_rtu/rtu_pair.h"
#include "base/unique_fd.h"
#include "plc/binary_images.h"
#include "plc/command_block.h"
#include "plc/controller_state.h"
#include "plc/modbus_rtu_codec.h"
#include "plc/modbus_rtu_server.h"
#include "support/wait_until.h"

namespace kestrane::rtu_commands {
namespace {

using base::Json;
using kestrane::testing::kEventDeadline;
using kestrane::testing::wait_until;

// These texts are compared with the dumped answer as a whole, so the key order, the message and
// the retryable flag all count, not just the code.
constexpr char kRtuAlreadyRunning[] =
    R"({"code":"modbus_rtu_already_running","message":"Modbus RTU 服務已在執行。","retryable":false})";
constexpr char kRtuStartFailed[] =
    R"({"code":"modbus_rtu_start_failed","message":"Modbus RTU 服務無法啟動，請檢查 COM 通訊埠與序列參數。","retryable":true})";
constexpr char kModbusUnavailable[] =
    R"({"code":"modbus_unavailable","message":"Modbus 服務暫時無法使用。","retryable":true})";
constexpr char kForbidden[] = R"({"code":"forbidden","message":"目前使用者權限不足。","retryable":false})";
constexpr char kStopped[] = R"({"running":false,"auto_retrying":false,"waiting_for_port":null})";
constexpr char kRunning[] = R"({"running":true,"auto_retrying":false,"waiting_for_port":null})";

// Built through Json rather than as a literal, so that the port path is escaped just as the
// command's own answer escapes it.
std::string waiting_for(const std::string& port) {
  return Json{{"running", false}, {"auto_retrying", true}, {"waiting_for_port", port}}.dump();
}

// Closes the line before freeing the context. As the deleter of a unique_ptr it is not called for
// a null context, so a failed modbus_new_rtu needs no special care.
struct ModbusFree {
  void operator()(modbus_t* context) const {
    modbus_close(context);
    modbus_free(context);
  }
};
using ModbusClient = std::unique_ptr<modbus_t, ModbusFree>;

// The kernel's id of this process's thread whose name begins `name` (the kernel keeps 15 bytes of it), or 0.
pid_t thread_named(const std::string& name) {
  // The wanted name is cut to the length the kernel keeps. Compared uncut, a name of 16 bytes or
  // more would never match, and the checks that no worker exists would pass whatever was running.
  const std::string kept = name.substr(0, 15);
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread can end between the directory listing and this open; the read then leaves the text
    // empty, which is simply no match.
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == kept) return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  return 0;
}

// Each test starts logged in as the administrator, with the settings pointing at the pair's near
// end but the line itself still down. A test calls up() when the port should exist; until then the
// stored path leads nowhere, which is what the waiting cases need.
class ModbusRtuCommands : public app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
    pair_ = std::make_unique<kestrane::testing::RtuPair>(directory_);
    store_port(pair_->a().string());
    // The same speed, framing and slave address that master() uses by default. A change here has
    // to be made there too, or the tests that talk through libmodbus lose their peer.
    update(
        "modbus_rtu_baud_rate = 115200, modbus_rtu_data_bits = 8, modbus_rtu_parity = 'None', "
        "modbus_rtu_stop_bits = 1, modbus_rtu_slave_id = 1");
  }

  void TearDown() override {
    // A slave or worker left by a failed case must not outlive its line.
    (void)plc::stop_modbus_rtu_service(state_->modbus_rtu_retry, *state_->modbus_rtu_server);
    pair_.reset();
    DispatcherFixture::TearDown();
  }

  // The assignments go into the SQL as they are, so a text value brings its own quotes. That also
  // lets a case put a text into an INTEGER column.
  void update(const std::string& assignments) {
    exec("UPDATE communication_settings SET " + assignments + " WHERE id = 'default-communication-settings'");
  }
  void store_port(const std::string& port) { update(fmt::format("modbus_rtu_port = '{}'", port)); }

  // Folds success and refusal into one text, so that a case compares a single string. A command
  // that succeeds with nothing to report gives "null", which is what a good start or stop is
  // compared with.
  std::string answer(const std::string& command, const std::string& token) {
    auto result = call(command, Json{{"sessionToken", token}});
    return result.has_value() ? result->dump() : result.error().dump();
  }
  std::string answer(const std::string& command) { return answer(command, token_); }
  std::string status() { return answer("modbus_rtu_server_status"); }

  // Also brings the line back after a down(), under the same path. The assertion ends only this
  // helper, so a test goes on after a failure here.
  void up() {
    auto up = pair_->up();
    ASSERT_TRUE(up.has_value()) << up.error();
  }

  // libmodbus on the far end, slave `slave`, waiting generously for answers.
  ModbusClient master(int slave = 1) {
    ModbusClient client(modbus_new_rtu(pair_->b().c_str(), 115200, 'N', 8, 1));
    EXPECT_NE(client, nullptr);
    if (!client) return client;
    modbus_set_slave(client.get(), slave);
    // The deadline's count is passed as whole seconds, with no microseconds added. Cases that
    // expect silence shorten this afterwards, or each would wait out the full deadline.
    modbus_set_response_timeout(client.get(), static_cast<std::uint32_t>(kEventDeadline.count()), 0);
    EXPECT_EQ(modbus_connect(client.get()), 0) << modbus_strerror(errno);
    return client;
  }

  // The far end opened raw, for the cases that write bytes no master would send.
  base::UniqueFd raw_far_end() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    base::UniqueFd fd(::open(pair_->b().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid()) << pair_->b();
    termios line{};
    // Raw mode matters because a cooked line would echo, translate or swallow bytes such as 0x0D,
    // 0x11 and 0x13, which the cases send on purpose.
    if (fd.valid() && ::tcgetattr(fd.get(), &line) == 0) {
      ::cfmakeraw(&line);
      ::tcsetattr(fd.get(), TCSANOW, &line);
    }
    return fd;
  }

  // Reads exactly `count` bytes from `fd`, or what came by the deadline.
  static std::vector<std::uint8_t> read_bytes(int fd, std::size_t count) {
    std::vector<std::uint8_t> got;
    wait_until([&] {
      std::uint8_t chunk[256];
      // The short poll hands control back to wait_until every 50 ms, so that its deadline is still
      // checked on a silent line.
      pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
      if (::poll(&entry, 1, 50) > 0) {
        // Never asks for more than is still missing: with 9 wanted and 4 already here, at most 5
        // are read, and whatever follows stays on the line for the next reader.
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, count - got.size()));
        if (n > 0) got.insert(got.end(), chunk, chunk + n);
      }
      return got.size() >= count;
    });
    return got;
  }

  // Encodes the expected registers from the live controller state, holding its lock until the
  // return. The tests call this separately from the master's read, so the comparison rests on the
  // state staying the same between the two.
  std::vector<std::uint16_t> v2_image() {
    auto plc_state = state_->controller->plc_state.lock();
    const plc::PlcV2InputImage image = plc::encode_plc_v2_input_registers(
        plc::build_controller_snapshot(**plc_state, std::chrono::steady_clock::now()));
    return {image.begin(), image.end()};
  }

  // Waits until the auto-retry worker has made at least one attempt since now: it woke from one 2-second wait
  // and went into the next.
  void wait_for_a_retry() {
    // The worker names itself as it begins, just after the start returned.
    pid_t worker = 0;
    EXPECT_TRUE(wait_until([&] { return (worker = thread_named(std::string(plc::kModbusRtuRetryThreadName))) != 0; }));
    ASSERT_NE(worker, 0) << "no auto-retry worker";
    // A voluntary switch is counted when the thread blocks. One more could be the worker just
    // entering the wait it was heading for; the second shows that it came out and blocked again.
    // Counted at 10, the wait ends at 12.
    const auto before = kestrane::testing::voluntary_switches(worker);
    EXPECT_TRUE(wait_until([&] { return kestrane::testing::voluntary_switches(worker) >= before + 2; }));
  }

  std::string token_;
  std::unique_ptr<kestrane::testing::RtuPair> pair_;
};

TEST_F(ModbusRtuCommands, LibmodbusReadsTheImageWritesACommandAndReadsItBack) {
  up();
  ASSERT_EQ(answer("start_modbus_rtu_server"), "null");
  EXPECT_EQ(status(), kRunning);
  const ModbusClient client = master();

  std::vector<std::uint16_t> registers(64);
  ASSERT_EQ(modbus_read_input_registers(client.get(), 0, 64, registers.data()), 64) << modbus_strerror(errno);
  // Taken after the master's read rather than before it, with no write in between that could
  // change the image.
  const std::vector<std::uint16_t> image = v2_image();
  EXPECT_EQ(registers, image);
  // From 13, 17 registers: the request carries 0x0D and 0x11, a carriage return and an XON on a cooked line.
  std::vector<std::uint16_t> middle(17);
  ASSERT_EQ(modbus_read_input_registers(client.get(), 13, 17, middle.data()), 17) << modbus_strerror(errno);
  // Registers 13 to 29 are the 17 that were asked for, hence the end iterator at 30.
  EXPECT_EQ(middle, std::vector<std::uint16_t>(image.begin() + 13, image.begin() + 30));

  // The 20 registers are written from address 1, so command[i] lands in register i + 1: the 41 in
  // command[2] goes to register 3, and the marker in command[19] to register 20.
  std::vector<std::uint16_t> command(20, 0);
  command[0] = 5;  // reset the batch
  command[2] = 41;
  // Copied from the image just read, so that the command carries the values the slave itself is
  // showing at the moment.
  command[3] = registers[6];
  command[4] = registers[7];
  command[19] = plc::kPlcApplyMarker;
  ASSERT_EQ(modbus_write_registers(client.get(), 1, 20, command.data()), 20) << modbus_strerror(errno);
  // Read from address 0 this time: registers 1 to 20 give the command back, and the reply follows
  // it, with the sequence in 22 and the status in 23.
  std::vector<std::uint16_t> block(27);
  ASSERT_EQ(modbus_read_registers(client.get(), 0, 27, block.data()), 27) << modbus_strerror(errno);
  EXPECT_EQ(std::vector<std::uint16_t>(block.begin() + 1, block.begin() + 21), command);
  EXPECT_EQ(block[22], 41) << "Reply.Sequence";
  EXPECT_NE(block[23], 0) << "Reply.Status: the command was taken";
}

TEST_F(ModbusRtuCommands, PymodbusReadsTheSameAndItsCommandIsTaken) {
  up();
  ASSERT_EQ(answer("start_modbus_rtu_server"), "null");
  // The peer gets the line's far end and the apply marker as arguments and prints one JSON object.
  // It builds its own command and returns it under "command", so the block is compared with what
  // was really sent.
  const auto [exit_status, output] = kestrane::testing::run_program(
      {"/usr/bin/python3", KESTRANE_PYMODBUS_PEER, pair_->b().string(), std::to_string(plc::kPlcApplyMarker)});
  ASSERT_EQ(exit_status, 0) << output;
  const Json got = Json::parse(output);
  // The peer can exit with 0 and still report a failure in its output, so both are checked before
  // any field is read.
  ASSERT_FALSE(got.contains("error")) << output;
  const std::vector<std::uint16_t> image = v2_image();
  EXPECT_EQ(got.at("inputs").get<std::vector<std::uint16_t>>(), image);
  EXPECT_EQ(got.at("inputs_13").get<std::vector<std::uint16_t>>(),
            std::vector<std::uint16_t>(image.begin() + 13, image.begin() + 30));
  const auto block = got.at("block").get<std::vector<std::uint16_t>>();
  // The size is settled first, because the iterators and the indexes 22 and 23 below would
  // otherwise run past a short answer.
  ASSERT_EQ(block.size(), 27U);
  EXPECT_EQ(std::vector<std::uint16_t>(block.begin() + 1, block.begin() + 21),
            got.at("command").get<std::vector<std::uint16_t>>());
  // The peer's own sequence number, which has to agree with the one its script sends.
  EXPECT_EQ(block[22], 43) << "Reply.Sequence";
  EXPECT_NE(block[23], 0) << "Reply.Status";
}

TEST_F(ModbusRtuCommands, AnotherSlaveAddressAndBroadcastGetNoAnswerAndWriteNothing) {
  up();
  ASSERT_EQ(answer("start_modbus_rtu_server"), "null");
  // The block as it stands before the two stray writes. The master that reads it is closed at the
  // end of its scope, before another one opens the same end of the line.
  std::vector<std::uint16_t> before(27);
  {
    const ModbusClient client = master();
    ASSERT_EQ(modbus_read_registers(client.get(), 0, 27, before.data()), 27) << modbus_strerror(errno);
  }
  std::vector<std::uint16_t> command(20, 0);
  command[0] = 5;
  // A value that would show up in register 3, should either of the writes below be taken.
  command[2] = 77;
  command[19] = plc::kPlcApplyMarker;
  {
    const ModbusClient other = master(2);
    // No answer is the behaviour under test: the master gives up after a short time.
    modbus_set_response_timeout(other.get(), 0, 300000);
    std::vector<std::uint16_t> registers(8);
    EXPECT_EQ(modbus_read_input_registers(other.get(), 0, 8, registers.data()), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(modbus_write_registers(other.get(), 1, 20, command.data()), -1);
  }
  {
    // libmodbus waits for an answer to a broadcast too; none comes.
    const ModbusClient broadcast = master(MODBUS_BROADCAST_ADDRESS);
    modbus_set_response_timeout(broadcast.get(), 0, 300000);
    EXPECT_EQ(modbus_write_registers(broadcast.get(), 1, 20, command.data()), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
  }
  // Reading through the slave's own address again shows two things at once: it is still serving
  // after the foreign frames, and its block is unchanged.
  const ModbusClient client = master();
  std::vector<std::uint16_t> after(27);
  ASSERT_EQ(modbus_read_registers(client.get(), 0, 27, after.data()), 27) << modbus_strerror(errno);
  EXPECT_EQ(after, before) << "neither write reached the command block";
}

TEST_F(ModbusRtuCommands, OfGarbageABadCrcAndAGoodRequestOnlyTheGoodOneIsAnswered) {
  up();
  ASSERT_EQ(answer("start_modbus_rtu_server"), "null");
  const base::UniqueFd far = raw_far_end();
  ASSERT_TRUE(far.valid());
  auto framed = [](std::vector<std::uint8_t> body) {
    // RTU sends the CRC low byte first, unlike the register values, which go high byte first.
    const std::uint16_t crc = plc::modbus_rtu_crc(body);
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
  };
  std::vector<std::uint8_t> bad = framed({0x01, 0x04, 0x00, 0x00, 0x00, 0x01});
  // The body is six bytes long, so index 6 is the low CRC byte. Inverting all of its bits makes
  // sure that it cannot match.
  bad[6] ^= 0xFF;
  // Asks for two registers where the bad frame asks for one, so the byte count tells the answers
  // apart: 4 here, while an answer to the bad frame would carry 2.
  const std::vector<std::uint8_t> good = framed({0x01, 0x04, 0x00, 0x00, 0x00, 0x02});
  std::vector<std::uint8_t> line{0x00, 0x13, 0x11, 0x0D, 0xFF, 0x03};
  line.insert(line.end(), bad.begin(), bad.end());
  line.insert(line.end(), good.begin(), good.end());
  // Garbage, bad frame and good frame leave in one write, 6 + 8 + 8 = 22 bytes, so the slave has
  // to find the good request inside a continuous stream.
  ASSERT_EQ(::write(far.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));

  // The answer to the good request, first and whole: address, FC04, 4 bytes, two registers, CRC.
  const std::vector<std::uint8_t> got = read_bytes(far.get(), 9);
  ASSERT_EQ(got.size(), 9U);
  const std::vector<std::uint16_t> image = v2_image();
  EXPECT_EQ(got[0], 0x01);
  EXPECT_EQ(got[1], 0x04);
  EXPECT_EQ(got[2], 4);
  EXPECT_EQ((got[3] << 8) | got[4], image[0]);
  EXPECT_EQ((got[5] << 8) | got[6], image[1]);
  // A CRC run over a whole frame, its own CRC bytes included, comes out as zero when the frame is
  // intact.
  EXPECT_EQ(plc::modbus_rtu_crc(got), 0) << "the CRC closes the frame";
}

TEST_F(ModbusRtuCommands, TooManyDroppedBytesStopTheSlaveWithOneLineAndTheWorkerReopensIt) {
  up();
  // The capture begins before the start, so that whatever the slave prints from its first moment
  // on is in the text.
  kestrane::testing::StderrCapture errors(directory_ / "stderr.txt");
  ASSERT_EQ(answer("start_modbus_rtu_server"), "null");
  {
    const base::UniqueFd far = raw_far_end();
    ASSERT_TRUE(far.valid());
    // No valid request can be found in a run of 0xFF, so the slave has to drop its way through the
    // bytes until it gives up.
    const std::vector<std::uint8_t> noise(300, 0xFF);
    ASSERT_EQ(::write(far.get(), noise.data(), noise.size()), 300);
    EXPECT_TRUE(wait_until([&] { return !errors.text().empty(); }));
  }
  EXPECT_EQ(errors.text(), "Modbus RTU server stopped with an error: Too many retries\n");
  // The worker opens the slave again; from then on it answers.
  EXPECT_TRUE(wait_until([&] { return status() == kRunning; })) << status();
  const ModbusClient client = master();
  std::vector<std::uint16_t> registers(64);
  EXPECT_EQ(modbus_read_input_registers(client.get(), 0, 64, registers.data()), 64) << modbus_strerror(errno);
  EXPECT_EQ(errors.text(), "Modbus RTU server stopped with an error: Too many retries\n") << "nothing more";
}

TEST_F(ModbusRtuCommands, ASlaveAddressOutsideOneTo247IsRefusedWithoutAWorker) {
  up();
  // The values just below and just above the range, and a negative one. The line is up, so the
  // address alone is the reason for the refusal.
  for (const int slave_id : {0, 248, -1}) {
    SCOPED_TRACE(slave_id);
    update(fmt::format("modbus_rtu_slave_id = {}", slave_id));
    // Not the start-failed answer: the address is rejected before the port counts for anything,
    // and retrying could not mend it, so no worker is left behind.
    EXPECT_EQ(answer("start_modbus_rtu_server"), kModbusUnavailable);
    EXPECT_EQ(status(), kStopped);
    EXPECT_EQ(thread_named(std::string(plc::kModbusRtuRetryThreadName)), 0) << "no worker";
  }
  // The settings cannot be read: the same answer, and nothing started either.
  update("modbus_rtu_slave_id = 'one'");
  EXPECT_EQ(answer("start_modbus_rtu_server"), kModbusUnavailable);
  EXPECT_EQ(status(), kStopped);
  // With a valid address stored again the start succeeds at once, which shows that the refusals
  // left no state that would block it.
  update("modbus_rtu_slave_id = 1");
  EXPECT_EQ(answer("start_modbus_rtu_server"), "null");
  EXPECT_EQ(status(), kRunning);
}

TEST_F(ModbusRtuCommands, AMissingPortIsWaitedForAndTheSlaveRunsOnceItAppears) {
  kestrane::testing::StderrCapture errors(directory_ / "stderr.txt");
  const std::string port = pair_->a().string();
  // The pair is still down, so the stored path does not exist. The start reports its failure to
  // the caller and yet leaves the worker behind to go on trying.
  EXPECT_EQ(answer("start_modbus_rtu_server"), kRtuStartFailed);
  EXPECT_EQ(status(), waiting_for(port));
  EXPECT_EQ(answer("start_modbus_rtu_server"), kModbusUnavailable) << "a start while the worker waits";
  EXPECT_EQ(status(), waiting_for(port));

  up();
  EXPECT_TRUE(wait_until([&] { return status() == kRunning; })) << status();
  // A further start is answered by the state: unavailable while the worker waits, already running
  // once the slave is up.
  EXPECT_EQ(answer("start_modbus_rtu_server"), kRtuAlreadyRunning);
  const ModbusClient client = master();
  std::vector<std::uint16_t> registers(8);
  EXPECT_EQ(modbus_read_input_registers(client.get(), 0, 8, registers.data()), 8) << modbus_strerror(errno);

  EXPECT_EQ(answer("stop_modbus_rtu_server"), "null");
  EXPECT_EQ(status(), kStopped);
  EXPECT_EQ(thread_named(std::string(plc::kModbusRtuRetryThreadName)), 0) << "the stop joined the worker";
  // Stopping what is already stopped is a success as well.
  EXPECT_EQ(answer("stop_modbus_rtu_server"), "null");
  EXPECT_EQ(status(), kStopped);
  EXPECT_EQ(errors.text(), "") << "the worker says nothing";
}

TEST_F(ModbusRtuCommands, TheLineGoingEndsTheSlaveQuietlyAndTheWorkerBringsItBack) {
  kestrane::testing::StderrCapture errors(directory_ / "stderr.txt");
  up();
  ASSERT_EQ(answer("start_modbus_rtu_server"), "null");
  pair_->down();
  EXPECT_TRUE(wait_until([&] { return status() == waiting_for(pair_->a().string()); })) << status();
  up();
  EXPECT_TRUE(wait_until([&] { return status() == kRunning; })) << status();
  EXPECT_EQ(errors.text(), "") << "end of stream with nothing unread is quiet";

  // Half a request read before the line goes is the one line of bytes left over.
  {
    // A second descriptor on the slave's side, used only to ask how many bytes are unread. It
    // never reads, so it takes nothing away from the slave.
    base::UniqueFd near(::open(pair_->a().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(near.valid());
    const base::UniqueFd far = raw_far_end();
    const ModbusClient client = master();
    std::vector<std::uint8_t> request{0x01, 0x04, 0x00, 0x00, 0x00, 0x01};
    const std::uint16_t crc = plc::modbus_rtu_crc(request);
    request.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    request.push_back(static_cast<std::uint8_t>(crc >> 8));
    // The first three bytes of a next request, sent behind the complete one and never finished.
    request.insert(request.end(), {0x01, 0x04, 0x00});
    ASSERT_EQ(::write(far.get(), request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // The answer to the whole request shows the slave read the line; nothing is left waiting for it.
    ASSERT_EQ(read_bytes(far.get(), 7).size(), 7U);
    // An unread count of zero means that the three extra bytes have left the line too and are in
    // the slave's hands. Taking the line down earlier could lose them, and the slave would then
    // end without a word.
    EXPECT_TRUE(wait_until([&] {
      int waiting = -1;
      return ::ioctl(near.get(), FIONREAD, &waiting) == 0 && waiting == 0;
    }));
  }
  pair_->down();
  EXPECT_TRUE(wait_until([&] { return !errors.text().empty(); }));
  EXPECT_EQ(errors.text(), "Modbus RTU server stopped with an error: bytes remaining on stream\n");
  EXPECT_TRUE(wait_until([&] { return status() == waiting_for(pair_->a().string()); })) << status();
}

TEST_F(ModbusRtuCommands, APortThatIsNotATerminalIsNeverWritten) {
  // A valid read request in a regular file, and a directory: neither is opened as the port.
  const std::string request("\x01\x04\x00\x00\x00\x40\xF1\xFA", 8);
  const auto file = directory_ / "frames.bin";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the slave is pointed at it.
  std::ofstream(file, std::ios::binary) << request;
  const auto folder = directory_ / "folder";
  std::filesystem::create_directory(folder);
  for (const auto& port : {file, folder}) {
    SCOPED_TRACE(port);
    store_port(port.string());
    EXPECT_EQ(answer("start_modbus_rtu_server"), kRtuStartFailed);
    EXPECT_EQ(status(), waiting_for(port.string()));
    wait_for_a_retry();
    EXPECT_EQ(status(), waiting_for(port.string())) << "the retry is refused as the start was";
    // The worker has to go before the next path is tried, since a start while it waits gets the
    // unavailable answer instead of the failed one.
    EXPECT_EQ(answer("stop_modbus_rtu_server"), "null");
  }
  std::ifstream in(file, std::ios::binary);
  // Had the file been served as a port, the slave could have taken the request from it and put its
  // answer into it; the same 8 bytes show that it did not.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), request);
}

TEST_F(ModbusRtuCommands, TheLineTakesTheStoredSpeedAndStopBits) {
  up();
  // Stored before the start, which is when the slave takes its line parameters from the settings.
  update(
      "modbus_rtu_baud_rate = 19200, modbus_rtu_data_bits = 7, modbus_rtu_parity = 'Even', "
      "modbus_rtu_stop_bits = 2");
  ASSERT_EQ(answer("start_modbus_rtu_server"), "null");
  // A pseudo-terminal keeps the speed, the stop bits and the flow control; its driver forces 8 bits, no parity.
  const auto [exit_status, output] = kestrane::testing::run_program({"stty", "-F", pair_->a().string(), "-a"});
  ASSERT_EQ(exit_status, 0) << output;
  EXPECT_NE(output.find("speed 19200 baud"), std::string::npos) << output;
  // The leading space makes each flag match as a whole: " cstopb" is not found in "-cstopb", which
  // would mean one stop bit.
  for (const char* flag : {" cstopb", " -crtscts", " -ixon", " -ixoff"}) {
    EXPECT_NE(output.find(flag), std::string::npos) << flag << " in " << output;
  }
}

// The line stays down throughout, so a start that slipped past the permission check would fail on
// the missing port and leave a worker. The final status would then say waiting instead of stopped.
TEST_F(ModbusRtuCommands, StartAndStopNeedTheLayoutCapabilityAndTheStatusTheViewOne) {
  const std::string line_operator = sign_in_new_user(token_, "line-operator", "[C]", Json::object());
  const std::string unseeing = sign_in_new_user(token_, "unseeing", "[B]", Json{{"view_system_settings", false}});
  constexpr char kSessionRequired[] = R"({"code":"session_required","message":"請先登入。","retryable":false})";
  struct Case {
    const char* who;
    std::string command;
    std::string token;
    std::string answer;
  };
  // The same [C] user is refused start and stop but given the status, so the commands are shown to
  // ask for different capabilities.
  const Case cases[] = {
      {"[C] start", "start_modbus_rtu_server", line_operator, kForbidden},
      {"[C] stop", "stop_modbus_rtu_server", line_operator, kForbidden},
      {"[C] status", "modbus_rtu_server_status", line_operator, kStopped},
      {"[B] without view: status", "modbus_rtu_server_status", unseeing, kForbidden},
      {"unknown token: start", "start_modbus_rtu_server", "no-such-session", kSessionRequired},
      {"unknown token: stop", "stop_modbus_rtu_server", "no-such-session", kSessionRequired},
      {"unknown token: status", "modbus_rtu_server_status", "no-such-session", kSessionRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    EXPECT_EQ(answer(c.command, c.token), c.answer);
  }
  EXPECT_EQ(status(), kStopped) << "the refused start started nothing, not even a worker";
  EXPECT_EQ(thread_named(std::string(plc::kModbusRtuRetryThreadName)), 0);
}

}  // namespace
}  // namespace kestrane::rtu_commands
