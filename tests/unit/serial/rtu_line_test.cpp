// The Modbus RTU slave's line: the device a stored name opens, the termios the stored settings give (as a table over
// a line that starts with every flag set), and the open, which takes only terminals: a pseudo-terminal keeps the
// settings a pty can keep, and a regular file, a directory or a device that is not a terminal is refused untouched.

#include "serial/rtu_line.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrane::serial {
namespace {

TEST(RtuDevicePath, ANameWithASlashIsAPathAnyOtherIsBelowDev) {
  const std::pair<std::string, std::string> cases[] = {
      {"COM3", "/dev/COM3"},        {"ttyUSB0", "/dev/ttyUSB0"}, {"/dev/ttyS1", "/dev/ttyS1"},
      {"/tmp/rtu-a", "/tmp/rtu-a"}, {"pts/4", "pts/4"},          {"./link", "./link"},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(rtu_device_path(name), path) << name;
}

// A line with every flag set, so that each flag the slave must clear is seen cleared.
termios everything_set() {
  termios all{};
  all.c_iflag = ~tcflag_t{0};
  all.c_oflag = ~tcflag_t{0};
  all.c_lflag = ~tcflag_t{0};
  all.c_cflag = ~tcflag_t{0};
  for (cc_t& c : all.c_cc) c = 0xFF;
  return all;
}

TEST(RtuTermios, TheStoredSettingsGiveTheLine) {
  struct Case {
    RtuLineSettings line;
    speed_t speed;
    tcflag_t size;
    bool parity;
    bool odd;
    bool two_stop_bits;
  };
  const Case cases[] = {
      {{9600, 8, "None", 1}, B9600, CS8, false, false, false},
      {{19200, 7, "Even", 1}, B19200, CS7, true, false, false},
      {{38400, 8, "Odd", 2}, B38400, CS8, true, true, true},
      {{57600, 7, "Odd", 1}, B57600, CS7, true, true, false},
      {{115200, 8, "Even", 2}, B115200, CS8, true, false, true},
      // Exactly "Even" or "Odd": anything else is no parity.
      {{9600, 8, "even", 1}, B9600, CS8, false, false, false},
      {{9600, 8, "ODD", 1}, B9600, CS8, false, false, false},
      {{9600, 8, "", 1}, B9600, CS8, false, false, false},
      // 7 is seven data bits, any other value eight; 2 is two stop bits, any other value one.
      {{9600, 5, "None", 0}, B9600, CS8, false, false, false},
      {{9600, 9, "None", 3}, B9600, CS8, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.line.baud_rate) + " " + std::to_string(c.line.data_bits) + " " + c.line.parity + " " +
                 std::to_string(c.line.stop_bits));
    const auto made = rtu_termios(everything_set(), c.line);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(cfgetispeed(&*made), c.speed);
    EXPECT_EQ(cfgetospeed(&*made), c.speed);
    EXPECT_EQ(made->c_cflag & CSIZE, c.size);
    EXPECT_EQ((made->c_cflag & PARENB) != 0, c.parity);
    EXPECT_EQ((made->c_cflag & PARODD) != 0, c.odd);
    EXPECT_EQ((made->c_cflag & CSTOPB) != 0, c.two_stop_bits);
    EXPECT_EQ(made->c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(made->c_cflag & CRTSCTS, 0U) << "no hardware flow control";
    // 0x0D, 0x11, 0x13 and 0x03 pass as data: no CR translation, no XON/XOFF, no signals, no line editing.
    EXPECT_EQ(made->c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | ISTRIP | INPCK | PARMRK), 0U);
    EXPECT_EQ(made->c_lflag & (ISIG | ICANON | ECHO | ECHONL | IEXTEN), 0U);
    EXPECT_EQ(made->c_oflag & OPOST, 0U);
    // A read takes what is there from one byte on, and no timer runs: an empty read is "try again", never the 0
    // of end of stream.
    EXPECT_EQ(made->c_cc[VMIN], 1);
    EXPECT_EQ(made->c_cc[VTIME], 0);
  }
}

TEST(RtuTermios, ABaudRateOutsideTheFiveFailsTheOpen) {
  for (const std::int64_t baud : {0, 1200, 4800, 14400, 230400, -9600}) {
    const auto made = rtu_termios(termios{}, RtuLineSettings{baud, 8, "None", 1});
    ASSERT_FALSE(made.has_value()) << baud;
    EXPECT_EQ(made.error(), "Unsupported baud rate " + std::to_string(baud));
  }
}

class RtuLineOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrane-rtu-line-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::filesystem::path directory_;
};

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(RtuLineOpen, OnlyATerminalIsOpened) {
  // A valid read request, as an operator could leave a file holding one.
  const std::string request("\x01\x04\x00\x00\x00\x40\xF1\xFA", 8);
  const auto file = directory_ / "request.bin";
  std::ofstream(file, std::ios::binary) << request;
  const auto folder = directory_ / "folder";
  std::filesystem::create_directory(folder);
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {file.string(), "not a serial port"},
      {folder.string(), "not a serial port"},
      {"/dev/null", "not a serial port"},
      {(directory_ / "missing").string(), "No such file or directory"},
      {"KESTRANE-NO-SUCH-PORT", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = open_rtu_line(c.name, RtuLineSettings{9600, 8, "None", 1});
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), c.error);
  }
  EXPECT_EQ(contents(file), request) << "the file is as it was";
}

TEST_F(RtuLineOpen, APseudoTerminalKeepsItsSpeedStopBitsAndNoFlowControl) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::array<char, 64> name{};
  ASSERT_EQ(::ptsname_r(master, name.data(), name.size()), 0);
  const std::string slave = name.data();
  const auto opened = open_rtu_line(slave, RtuLineSettings{19200, 7, "Even", 2});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  termios line{};
  ASSERT_EQ(::tcgetattr(opened->get(), &line), 0);
  EXPECT_EQ(cfgetospeed(&line), B19200);
  EXPECT_NE(line.c_cflag & CSTOPB, 0U);
  EXPECT_EQ(line.c_cflag & CRTSCTS, 0U);
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0U);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0U);
  EXPECT_NE(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0) << "the runtime waits, never the read";
  ::close(master);
}

}  // namespace
}  // namespace kestrane::serial
