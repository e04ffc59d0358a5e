// The light tower's two commands through the dispatcher (signed in as the seeded administrator, on a real database
// file) against a Modbus RTU slave behind a socat-joined pair of pseudo-terminals.

#include <dirent.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../app/dispatcher_fixture.h"
#include "serial/port_list.h"
#include "tower_line.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

// A port list that counts its enumerations.
class CountingLister final : public serial::PortLister {
 public:
  // The answer is fixed at construction, either a list or an error text, so one class serves both
  // the working and the failing enumeration.
  explicit CountingLister(std::expected<std::vector<serial::SerialPortInfo>, std::string> answer)
      : answer_(std::move(answer)) {}
  // Counts the call before answering and returns a copy of the stored answer, so repeated
  // enumerations see the same ports or the same failure.
  std::expected<std::vector<serial::SerialPortInfo>, std::string> list() override {
    ++calls;
    return answer_;
  }
  // Tests compare this with 0 to show that a command ended before it enumerated ports. Atomic, so
  // the count also holds when list() runs on another thread than the test's.
  std::atomic<int> calls{0};

 private:
  std::expected<std::vector<serial::SerialPortInfo>, std::string> answer_;
};

// The number of this process's descriptors open on `path`.
int descriptors_on(const std::string& path) {
  // Each entry of /proc/self/fd is a symbolic link to what the descriptor has open, so counting
  // the links that resolve to `path` counts its open descriptors. The comparison is on the exact
  // text: a `path` that is itself a link to the device would count 0.
  int count = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  // -1 equals no count a test expects, so an unreadable directory fails the test instead of
  // passing for a closed port.
  if (fds == nullptr) return -1;
  while (const dirent* entry = ::readdir(fds)) {
    // Skips "." and "..", which are no descriptors.
    if (entry->d_name[0] == '.') continue;
    // The overload with an error code does not throw when a descriptor is closed between readdir
    // and this call; that entry is passed over.
    std::error_code error;
    const auto target = std::filesystem::read_symlink(std::string("/proc/self/fd/") + entry->d_name, error);
    if (!error && target == path) ++count;
  }
  ::closedir(fds);
  return count;
}

// The output speed the pseudo-terminal at `path` is set to (a pseudo-terminal keeps its line settings between
// opens; it has no parity of its own, the kernel forces 8 data bits without parity).
speed_t line_speed(const std::string& path) {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal, and
  // O_NONBLOCK keeps the open from waiting for a carrier.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // B0 stands for a failed open or a failed read of the settings; it differs from the B9600 a test
  // expects, so a failure cannot pass for the right speed.
  if (fd < 0) return B0;
  termios settings{};
  const speed_t speed = ::tcgetattr(fd, &settings) == 0 ? ::cfgetospeed(&settings) : B0;
  ::close(fd);
  return speed;
}

// Reads the present settings first and changes the two speeds alone, so the rest of the line's
// settings is written back as it was. The chain stops at the first failing step and then answers
// false; the descriptor is closed either way.
bool set_line_speed(const std::string& path, speed_t speed) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios settings{};
  const bool set = ::tcgetattr(fd, &settings) == 0 && ::cfsetospeed(&settings, speed) == 0 &&
                   ::cfsetispeed(&settings, speed) == 0 && ::tcsetattr(fd, TCSANOW, &settings) == 0;
  ::close(fd);
  return set;
}

class IndicatorCommandsTest : public DispatcherFixture {
 protected:
  // The order matters: the base fixture comes first, since the login and the line's directory
  // depend on it, and the port list comes last, since it names the path the started line reports.
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
    auto line = kestrane::testing::TowerLine::start(directory_);
    ASSERT_TRUE(line.has_value()) << line.error();
    line_ = std::move(*line);
    // The tower's port must be listed, because a name the list lacks is refused with
    // device_not_found. It stands second, so a command that simply took the first port would not
    // reach the tower.
    use_lister(std::vector<serial::SerialPortInfo>{{"/dev/ttyS0", "unknown", {}, {}},
                                                   {line_->host_path(), "usb", 0x0403, 0x6001}});
  }
  void TearDown() override {
    // The line was started in the fixture's directory, so it is ended before the base fixture is
    // torn down.
    line_.reset();
    DispatcherFixture::TearDown();
  }

  // Installs a new lister in the state and keeps a share of it for reading its count. The count
  // starts again at 0 with each call, so a test that swaps the answer loses the earlier count.
  void use_lister(std::expected<std::vector<serial::SerialPortInfo>, std::string> answer) {
    lister_ = std::make_shared<CountingLister>(std::move(answer));
    state_->receivers.port_lister = lister_;
  }

  // Reads token_ at the time of the call, as update() does, so a test changes the acting user by
  // assigning token_.
  CommandResult send(const std::string& port, const std::string& action) {
    return call("send_indicator_command", {{"sessionToken", token_}, {"portName", port}, {"action", action}});
  }
  CommandResult update(const std::string& signal) {
    return call("update_qc_indicator", {{"sessionToken", token_}, {"signal", signal}});
  }

  // Writes the row directly instead of through the save command, so blanks and odd rates reach the
  // table unchanged. The UPDATE has no WHERE and needs an existing row to have an effect. The
  // database lock ends on return, before the test runs a command.
  void store_settings(const std::string& port_name, std::int64_t baud_rate = 9600) {
    auto database = state_->lock_database();
    ASSERT_TRUE(database.has_value());
    auto statement = (*database)->prepare("UPDATE indicator_settings SET port_name = ?1, baud_rate = ?2");
    ASSERT_TRUE(statement.has_value());
    ASSERT_TRUE(statement->bind(1, port_name).has_value());
    ASSERT_TRUE(statement->bind(2, baud_rate).has_value());
    ASSERT_TRUE(statement->step().has_value());
  }

  // The tower's report of the one request an action sent, after which it hears nothing more (a second request
  // would be reported within these 20 ms on a quiet machine; a slower one only lets fewer in).
  std::string one_request() {
    // The first wait is long because the request must arrive; it returns as soon as there is a
    // report.
    auto report = line_->next_report(kestrane::testing::kEventDeadline);
    EXPECT_EQ(line_->next_report(20ms), std::nullopt) << "a second request reached the tower";
    // The placeholder makes a missing request fail the caller's comparison with readable text,
    // where reading an empty optional would be undefined.
    return report.value_or("<nothing>");
  }

  // Builds the report expected from the tower: the frame, the coil as four hex digits and the
  // state as 1 or 0. Coil 0x1A switched on gives "request 01 05 00 1A FF 00 AD FD coil 001A 1".
  // The tail is 12 characters and a terminator, which fits the 16 bytes.
  static std::string request(std::string_view frame, std::uint16_t coil, bool on) {
    char tail[16];
    std::snprintf(tail, sizeof tail, " coil %04X %d", coil, on ? 1 : 0);
    return "request " + std::string(frame) + tail;
  }

  // For errors that are objects with a code and a message. A missing field reads as "" and shows
  // up as a mismatch. Refused arguments answer plain text instead and are compared whole.
  static void expect_error(const CommandResult& result, std::string_view code, std::string_view message) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().value("code", ""), code) << result.error().dump();
    EXPECT_EQ(result.error().value("message", ""), message) << result.error().dump();
  }

  std::string token_;
  std::unique_ptr<kestrane::testing::TowerLine> line_;
  std::shared_ptr<CountingLister> lister_;
};

TEST_F(IndicatorCommandsTest, EveryActionTextSetsItsCoilAndAnswersTheActionAsGiven) {
  // `text` is what is sent and must come back as the action; `code` and `description` are those of
  // the action it resolves to. They differ from the text's own wording only in the further texts
  // at the end of the table.
  struct Case {
    std::string text;
    std::string code;
    std::string description;
    std::uint16_t coil;
    bool on;
    std::string frame;
  };
  // The frames are Modbus RTU "write single coil" requests. In 01 05 00 01 FF 00 DD FA, 01 is the
  // slave address, 05 the function, 00 01 the coil, FF 00 the value for on (00 00 for off), and DD
  // FA the CRC with its low byte first.
  const std::vector<Case> cases = {
      {"紅燈亮", "RED_ON", "紅燈亮", 0x01, true, "01 05 00 01 FF 00 DD FA"},
      {"紅燈滅", "RED_OFF", "紅燈滅", 0x01, false, "01 05 00 01 00 00 9C 0A"},
      {"黃燈亮", "YELLOW_ON", "黃燈亮", 0x02, true, "01 05 00 02 FF 00 2D FA"},
      {"黃燈滅", "YELLOW_OFF", "黃燈滅", 0x02, false, "01 05 00 02 00 00 6C 0A"},
      {"綠燈亮", "GREEN_ON", "綠燈亮", 0x03, true, "01 05 00 03 FF 00 7C 3A"},
      {"綠燈滅", "GREEN_OFF", "綠燈滅", 0x03, false, "01 05 00 03 00 00 3D CA"},
      {"紅燈閃爍", "RED_FLASH_1HZ", "紅燈閃爍", 0x06, true, "01 05 00 06 FF 00 6C 3B"},
      {"黃燈閃爍", "YELLOW_FLASH_1HZ", "黃燈閃爍", 0x07, true, "01 05 00 07 FF 00 3D FB"},
      {"綠燈閃爍", "GREEN_FLASH_1HZ", "綠燈閃爍", 0x08, true, "01 05 00 08 FF 00 0D F8"},
      {"全部關閉", "ALL_OFF", "全部關閉", 0x00, false, "01 05 00 00 00 00 CD CA"},
      {"蜂鳴器開", "BUZZER_ALARM", "蜂鳴器開", 0x04, true, "01 05 00 04 FF 00 CD FB"},
      {"蜂鳴器關", "BUZZER_SILENCE", "蜂鳴器關", 0x04, false, "01 05 00 04 00 00 8C 0B"},
      {"蜂鳴器閃爍", "BUZZER_FLASH_1HZ", "蜂鳴器閃爍", 0x09, true, "01 05 00 09 FF 00 5C 38"},
      {"紅燈閃爍 2Hz", "RED_FLASH_2HZ", "紅燈閃爍 2Hz", 0x16, true, "01 05 00 16 FF 00 6D FE"},
      {"黃燈閃爍 2Hz", "YELLOW_FLASH_2HZ", "黃燈閃爍 2Hz", 0x17, true, "01 05 00 17 FF 00 3C 3E"},
      {"綠燈閃爍 2Hz", "GREEN_FLASH_2HZ", "綠燈閃爍 2Hz", 0x18, true, "01 05 00 18 FF 00 0C 3D"},
      {"蜂鳴器閃爍 2Hz", "BUZZER_FLASH_2HZ", "蜂鳴器閃爍 2Hz", 0x19, true, "01 05 00 19 FF 00 5D FD"},
      {"紅燈 + 蜂鳴器 2Hz", "RED_BUZZER_FLASH_2HZ", "紅燈 + 蜂鳴器 2Hz", 0x1A, true, "01 05 00 1A FF 00 AD FD"},
      {"綠燈亮 + 黃燈閃爍 2Hz", "GREEN_ON_YELLOW_FLASH_2HZ", "綠燈亮 + 黃燈閃爍 2Hz", 0x1B, true,
       "01 05 00 1B FF 00 FC 3D"},
      {"紅燈亮 + 蜂鳴器閃爍 2Hz", "RED_ON_BUZZER_FLASH_2HZ", "紅燈亮 + 蜂鳴器閃爍 2Hz", 0x1C, true,
       "01 05 00 1C FF 00 4D FC"},
      // The further texts: the same action, answered under the text given and described by the label.
      {"紅燈關", "RED_OFF", "紅燈滅", 0x01, false, "01 05 00 01 00 00 9C 0A"},
      {"黃燈關", "YELLOW_OFF", "黃燈滅", 0x02, false, "01 05 00 02 00 00 6C 0A"},
      {"綠燈關", "GREEN_OFF", "綠燈滅", 0x03, false, "01 05 00 03 00 00 3D CA"},
      {"NOK 指示", "RED_BUZZER_FLASH_2HZ", "紅燈 + 蜂鳴器 2Hz", 0x1A, true, "01 05 00 1A FF 00 AD FD"},
  };
  const std::string port = line_->host_path();
  {
    // Without this check the zero counts below would prove nothing, as a path the count cannot
    // match also gives 0.
    const int held = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(descriptors_on(port), 1);  // the count sees a port that is open
    ::close(held);
  }
  for (const Case& c : cases) {
    auto result = send(" " + port + " ", c.text);  // the port name is trimmed
    ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().dump();
    EXPECT_EQ(result->dump(),
              base::Json({{"action", c.text}, {"code", c.code}, {"description", c.description}, {"frame_hex", c.frame}})
                  .dump());
    // Takes the report within the same round; left unread, it would be compared with the next
    // case's frame.
    EXPECT_EQ(one_request(), request(c.frame, c.coil, c.on)) << c.text;
    EXPECT_EQ(descriptors_on(port), 0) << c.text << ": the port stayed open";
  }
}

TEST_F(IndicatorCommandsTest, EachSignalWritesItsActionToTheStoredPortAtTheTowersOwnLine) {
  const std::string port = line_->host_path();
  // The stored row may say another rate: the tower is still driven at 9600 baud.
  store_settings("\t" + port + " ", 19200);
  // Sets the line to a speed other than the tower's, so that B9600 read after a command shows that
  // the command set it.
  ASSERT_TRUE(set_line_speed(port, B19200));

  // WAITING and REHIT_CLEAR share one frame, the one that switches everything off through coil 0.
  const struct {
    std::string signal;
    std::string frame;
    std::uint16_t coil;
    bool on;
  } cases[] = {
      {"NOK", "01 05 00 1A FF 00 AD FD", 0x1A, true},
      {"WAITING", "01 05 00 00 00 00 CD CA", 0x00, false},
      {"OK", "01 05 00 18 FF 00 0C 3D", 0x18, true},
      {"REHIT_CLEAR", "01 05 00 00 00 00 CD CA", 0x00, false},
      {"REHIT_LIGHT", "01 05 00 17 FF 00 3C 3E", 0x17, true},
      {"REHIT_BUZZER", "01 05 00 19 FF 00 5D FD", 0x19, true},
      {"SILENCE_BUZZER", "01 05 00 04 00 00 8C 0B", 0x04, false},
  };
  for (const auto& c : cases) {
    auto result = update(c.signal);
    ASSERT_TRUE(result.has_value()) << c.signal << ": " << result.error().dump();
    // True means that the signal was sent; a tower without a stored port answers false instead.
    EXPECT_EQ(*result, true) << c.signal;
    EXPECT_EQ(one_request(), request(c.frame, c.coil, c.on)) << c.signal;
    // Counted before line_speed() opens the port for itself.
    EXPECT_EQ(descriptors_on(port), 0) << c.signal;
    EXPECT_EQ(line_speed(port), B9600) << c.signal;
    // A pseudo-terminal keeps its speed after closing, so without this the next case would find
    // 9600 left over from this one.
    ASSERT_TRUE(set_line_speed(port, B19200));
  }
}

TEST_F(IndicatorCommandsTest, APortSavedThroughTheSettingsIsTheOneTheWorkResultDrives) {
  // Saved with blanks around it, as a page may send it: the result signal reaches the tower on that port.
  const std::string port = line_->host_path();
  // The input names the port alone.
  auto saved =
      call("save_indicator_settings", {{"sessionToken", token_}, {"input", {{"port_name", " " + port + "\t"}}}});
  ASSERT_TRUE(saved.has_value()) << saved.error().dump();
  // The answer already carries the trimmed name: the leading space and the trailing tab are gone.
  EXPECT_EQ(saved->at("port_name"), port);
  auto result = update("NOK");
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ(*result, true);
  EXPECT_EQ(one_request(), request("01 05 00 1A FF 00 AD FD", 0x1A, true));
  EXPECT_EQ(descriptors_on(port), 0);

  // A refused save leaves the stored port driving the tower.
  auto refused = call("save_indicator_settings", {{"sessionToken", token_}, {"input", {{"port_name", "\u3000"}}}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().value("code", ""), "system_settings_invalid");
  // OK has another frame than the NOK sent before, so a repeated earlier request could not be
  // taken for this one.
  ASSERT_TRUE(update("OK").has_value());
  EXPECT_EQ(one_request(), request("01 05 00 18 FF 00 0C 3D", 0x18, true));
}

TEST_F(IndicatorCommandsTest, NoStoredPortAnswersFalseAndTouchesNoPort) {
  // An empty name and one made of blanks, the ideographic space U+3000 included, both count as no
  // stored port. That is a normal answer of false, not an error.
  for (const char* stored : {"", "  \u3000"}) {
    store_settings(stored);
    auto result = update("OK");
    ASSERT_TRUE(result.has_value()) << result.error().dump();
    EXPECT_EQ(*result, false);
  }
  // The command returned before it looked for ports at all; the count covers both rounds.
  EXPECT_EQ(lister_->calls, 0);
  EXPECT_EQ(line_->next_report(50ms), std::nullopt);
}

TEST_F(IndicatorCommandsTest, AnUnknownSignalIsRefusedByTheArgumentsBeforeTheBodyRuns) {
  // With a usable port stored, only the refusal of the argument keeps the tower quiet.
  store_settings(line_->host_path());
  // The unknown session gets the same text as the valid one, which shows that the arguments are
  // read before the session is checked.
  for (const std::string& token : {token_, std::string("not-a-session")}) {
    auto result = call("update_qc_indicator", {{"sessionToken", token}, {"signal", "REHIT"}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "invalid args `signal` for command `update_qc_indicator`: unknown variant `REHIT`, expected one of "
              "`WAITING`, `OK`, `NOK`, `REHIT_CLEAR`, `REHIT_LIGHT`, `REHIT_BUZZER`, `SILENCE_BUZZER`");
  }
  // A value of the wrong type gets its own text, naming the type found and the enum expected
  // instead of the variants.
  auto result = call("update_qc_indicator", {{"sessionToken", token_}, {"signal", 1}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "invalid args `signal` for command `update_qc_indicator`: invalid type: integer `1`, expected enum "
            "QcIndicatorSignal");
  EXPECT_EQ(lister_->calls, 0);
  EXPECT_EQ(line_->next_report(50ms), std::nullopt);
}

TEST_F(IndicatorCommandsTest, RefusedSendsAnswerTheirKindsAndReachNoTower) {
  const std::string port = line_->host_path();
  // A port name of blanks is refused as not chosen, with a different code from a name that is
  // merely not listed.
  expect_error(send("  ", "紅燈亮"), "device_invalid", "請先選擇指示燈 COM 通訊埠。");
  expect_error(send("/dev/ttyUSB7", "RED_ON"), "device_not_found",
               "找不到指示燈通訊埠 /dev/ttyUSB7，請確認裝置已連接。");
  // The code an answer carries is not accepted as an action; the action must be one of the texts.
  expect_error(send(port, "RED_ON"), "device_invalid", "不支援的指示燈指令：RED_ON。");
  // Unlike the port name, the action is not trimmed: the leading space makes it unknown and stays
  // in the message.
  expect_error(send(port, " 紅燈亮"), "device_invalid", "不支援的指示燈指令： 紅燈亮。");

  // A failed enumeration vouches for no name: the tower's own path is not opened either.
  use_lister(std::unexpected(std::string("enumeration failed")));
  expect_error(send(port, "紅燈亮"), "device_not_found", "找不到指示燈通訊埠 " + port + "，請確認裝置已連接。");
  // The result signal, which takes its port from the stored row, goes through the same check
  // against the list and fails with the same message.
  store_settings(port);
  expect_error(update("NOK"), "device_not_found", "找不到指示燈通訊埠 " + port + "，請確認裝置已連接。");

  // A listed name that cannot be opened as a serial port.
  const std::string file = (directory_ / "not-a-port").string();
  { std::ofstream(file) << "x"; }
  // Listing the plain file gets its name past the list check, so the failure comes from using it
  // as a port.
  use_lister(std::vector<serial::SerialPortInfo>{{file, "unknown", {}, {}}});
  expect_error(send(file, "紅燈亮"), "indicator_command_failed", "指示燈控制失敗，請檢查 COM 通訊埠與控制器連線。");
  // Still the single byte written above: the command neither truncated the file nor wrote a frame
  // into it.
  EXPECT_EQ(std::filesystem::file_size(file), 1u);

  // One check at the end covers every refusal above, since any request sent would still be waiting
  // here as a report.
  EXPECT_EQ(line_->next_report(50ms), std::nullopt);
}

TEST_F(IndicatorCommandsTest, EachCommandNeedsItsOwnCapability) {
  // Runs work, may not manage the layout; and manages the layout, may not run work.
  const std::string operator_token = sign_in_new_user(token_, "operator", "[C]", base::Json::object());
  const std::string planner_token = sign_in_new_user(token_, "planner", "[B]", base::Json{{"run_work", false}});
  const std::string port = line_->host_path();
  store_settings(port);
  // send() and update() act as this user from here on.
  token_ = operator_token;
  auto refused = send(port, "紅燈亮");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().value("code", ""), "forbidden");
  // Checked before the permitted command runs, so that a request from the refused one cannot be
  // mistaken for the next.
  EXPECT_EQ(line_->next_report(50ms), std::nullopt);
  ASSERT_TRUE(update("OK").has_value());
  EXPECT_EQ(one_request(), request("01 05 00 18 FF 00 0C 3D", 0x18, true));

  token_ = planner_token;
  // The roles are now reversed: the planner is refused the work result but may send an action
  // directly.
  refused = update("OK");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().value("code", ""), "forbidden");
  EXPECT_EQ(line_->next_report(50ms), std::nullopt);
  ASSERT_TRUE(send(port, "紅燈亮").has_value());
  EXPECT_EQ(one_request(), request("01 05 00 01 FF 00 DD FA", 0x01, true));
}

TEST_F(IndicatorCommandsTest, SettingsAndSessionFailuresEndTheCommands) {
  store_settings(line_->host_path());
  {
    // The block releases the database before update() runs, as the command reads its settings from
    // the same database.
    auto database = state_->lock_database();
    ASSERT_TRUE(database.has_value());
    ASSERT_TRUE((*database)->exec("DELETE FROM indicator_settings").has_value());
  }
  // A missing row is an error, whereas a row with an empty port name answers false.
  expect_error(update("OK"), "device_not_found", "找不到目前工作設定使用的感測器。");

  // One set of arguments serves both commands; each takes the ones it knows. The settings row is
  // still deleted here, so session_required instead of device_not_found shows that the result
  // signal checks the session before it reads the settings.
  for (const char* name : {"update_qc_indicator", "send_indicator_command"}) {
    auto result = call(name, {{"sessionToken", "7b0c8f7e-0000-4000-8000-000000000000"},
                              {"signal", "OK"},
                              {"portName", line_->host_path()},
                              {"action", "紅燈亮"}});
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().value("code", ""), "session_required") << name;
  }
  // Neither the missing row nor the unknown session got as far as enumerating ports.
  EXPECT_EQ(lister_->calls, 0);
  EXPECT_EQ(line_->next_report(50ms), std::nullopt);
}

}  // namespace
}  // namespace kestrane::app::testing
