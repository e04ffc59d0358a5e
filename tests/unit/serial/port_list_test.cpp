// The test-port variable and the fixed lister.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "serial/port_list.h"

namespace kestrane::serial {
namespace {

// Gives a port with both USB ids set. The ids are numbers, so an expected value compares equal
// however many digits the entry's text used.
SerialPortInfo usb(std::string name, std::uint16_t vendor, std::uint16_t product) {
  return {std::move(name), "usb", vendor, product};
}
// Both ids stay empty, which differs from an id of 0. A "usb" entry written without ids is
// expected in this form too.
SerialPortInfo plain(std::string name, std::string type) {
  return {std::move(name), std::move(type), std::nullopt, std::nullopt};
}

TEST(TestSerialPorts, ValidEntriesInTheirOrder) {
  // The literals join into one string. Spaces around the name and the type of /dev/pts/6 are
  // dropped, and the vendor 403 reads as 0x0403, since fewer than four digits are accepted.
  const TestPortEntries parsed = parse_test_serial_ports(
      "/dev/pts/4=usb:0403:6015;/dev/pts/5=pci; /dev/pts/6 = bluetooth ;;"
      "/dev/pts/7=usb;/dev/pts/8=unknown;/dev/pts/9=usb:403:6001");
  EXPECT_EQ(parsed.ports,
            (std::vector<SerialPortInfo>{usb("/dev/pts/4", 0x0403, 0x6015), plain("/dev/pts/5", "pci"),
                                         plain("/dev/pts/6", "bluetooth"), plain("/dev/pts/7", "usb"),
                                         plain("/dev/pts/8", "unknown"), usb("/dev/pts/9", 0x0403, 0x6001)}));
  // The empty pieces that ";;" leaves are passed over without a note, unlike malformed entries.
  EXPECT_TRUE(parsed.skipped.empty());
  EXPECT_TRUE(parse_test_serial_ports("").ports.empty());
}

TEST(TestSerialPorts, MalformedEntriesAreSkippedWithANoteAndTheOthersKept) {
  const TestPortEntries parsed = parse_test_serial_ports(
      "/dev/pts/1;=usb;/dev/pts/2=serial;/dev/pts/3=usb:0403;/dev/pts/4=usb:12345:1;/dev/pts/5=usb:04g3:6015;"
      "/dev/pts/6=usb:0403:6015:1;/dev/pts/7=USB;/dev/pts/8=pci");
  EXPECT_EQ(parsed.ports, std::vector<SerialPortInfo>{plain("/dev/pts/8", "pci")});
  // One note per bad entry, in input order, quoting the entry. 12345 has five digits, 04g3 holds a
  // non-hex digit, 0403:6015:1 has a third part, and USB fails because types compare
  // case-sensitively.
  EXPECT_EQ(parsed.skipped, (std::vector<std::string>{
                                "entry \"/dev/pts/1\" skipped: expected <name>=<type>",
                                "entry \"=usb\" skipped: empty port name",
                                "entry \"/dev/pts/2=serial\" skipped: type must be usb, usb:<vendor>:<product>, pci, "
                                "bluetooth or unknown",
                                "entry \"/dev/pts/3=usb:0403\" skipped: USB ids must read usb:<vendor>:<product> in "
                                "hexadecimal, at most four digits each",
                                "entry \"/dev/pts/4=usb:12345:1\" skipped: USB ids must read usb:<vendor>:<product> "
                                "in hexadecimal, at most four digits each",
                                "entry \"/dev/pts/5=usb:04g3:6015\" skipped: USB ids must read "
                                "usb:<vendor>:<product> in hexadecimal, at most four digits each",
                                "entry \"/dev/pts/6=usb:0403:6015:1\" skipped: USB ids must read "
                                "usb:<vendor>:<product> in hexadecimal, at most four digits each",
                                "entry \"/dev/pts/7=USB\" skipped: type must be usb, usb:<vendor>:<product>, pci, "
                                "bluetooth or unknown",
                            }));
}

TEST(FixedPortLister, AnswersWhatItWasGiven) {
  FixedPortLister ports({{usb("COM7", 0x0403, 0x6015), plain("COM1", "pci")}});
  auto listed = ports.list();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 2U);
  EXPECT_EQ(listed->at(0).usb_product_id, 0x6015);

  // A lister built from an error hands that error back from list(), which lets other tests play a
  // failed enumeration.
  FixedPortLister failing(std::unexpected(std::string("enumeration failed")));
  EXPECT_EQ(failing.list().error(), "enumeration failed");
}

// The variable is read once per process; CTest runs each test in a process of its own, and no other test here
// uses the system lister.
TEST(SystemPortLister, ListsTheTestPortsAfterTheSystemsOnesAndNotesThemOnce) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "kestrane-port-list";
  // Clears what an aborted run may have left: create_symlink throws if the link already exists.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string first_port = (dir / "tower").string();
  const std::string second_port = (dir / "link").string();
  std::ofstream(first_port).put('\n');
  // The second port is a link to the first, so removing one file later makes both disappear.
  std::filesystem::create_symlink(first_port, second_port);
  const std::string missing = (dir / "unplugged").string();
  // Four entries: three well-formed, of which one names a path that is never created, and one
  // malformed.
  const std::string value = first_port + "=usb:0403:6015;oops;" + missing + "=usb;" + second_port + "=pci";
  ASSERT_EQ(::setenv(std::string(kTestSerialPortsVariable).c_str(), value.c_str(), 1), 0);
  SystemPortLister lister;
  ::testing::internal::CaptureStderr();
  auto first = lister.list();
  const std::string noted = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first.has_value()) << first.error();
  // Stops here on a shorter list, because size() - 2 is unsigned and would wrap around below.
  ASSERT_GE(first->size(), 2U);
  // The machine's own ports come first and their number is unknown, so the test ports are counted
  // from the end.
  EXPECT_EQ(first->at(first->size() - 2), usb(first_port, 0x0403, 0x6015));
  EXPECT_EQ(first->back(), plain(second_port, "pci"));
  for (const SerialPortInfo& port : *first) {
    EXPECT_TRUE(port.type == "usb" || port.type == "pci" || port.type == "bluetooth" || port.type == "unknown")
        << port.name << " " << port.type;
  }
  // The count is 3 although only two were listed: it covers the well-formed entries, including the
  // path that does not exist.
  EXPECT_EQ(noted,
            "KESTRANE_TEST_SERIAL_PORTS: entry \"oops\" skipped: expected <name>=<type>\n"
            "KESTRANE_TEST_SERIAL_PORTS: 3 test serial port(s) added after the system's ports\n");

  ::testing::internal::CaptureStderr();
  auto second = lister.list();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Compares the whole lists, so the machine's own ports must stay the same while the test runs.
  EXPECT_EQ(second, first);

  // Unplugged: the link whose target has gone is not listed either; plugged back, both are there again.
  std::filesystem::remove(first_port);
  auto unplugged = lister.list();
  ASSERT_TRUE(unplugged.has_value());
  // Both entries drop out, so presence is checked anew on each call even though the variable is
  // not read again.
  EXPECT_EQ(unplugged->size(), first->size() - 2);
  for (const SerialPortInfo& port : *unplugged) EXPECT_TRUE(port.name != first_port && port.name != second_port);
  std::ofstream(first_port).put('\n');
  // Recreating the target is enough: the link itself was never removed and resolves again, and the
  // order is as before.
  EXPECT_EQ(lister.list(), first);
  ::unsetenv(std::string(kTestSerialPortsVariable).c_str());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrane::serial
