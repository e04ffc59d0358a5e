// The test-port variable and the fixed lister.

#include <gtest/gtest.h>

#include "serial/port_list.h"

namespace kestrane::serial {
namespace {

SerialPortInfo usb(std::string name, std::uint16_t vendor, std::uint16_t product) {
  return {std::move(name), "usb", vendor, product};
}
SerialPortInfo plain(std::string name, std::string type) {
  return {std::move(name), std::move(type), std::nullopt, std::nullopt};
}

TEST(TestSerialPorts, ValidEntriesInTheirOrder) {
  const TestPortEntries parsed = parse_test_serial_ports(
      "/dev/pts/4=usb:0403:6015;/dev/pts/5=pci; /dev/pts/6 = bluetooth ;;"
      "/dev/pts/7=usb;/dev/pts/8=unknown;/dev/pts/9=usb:403:6001");
  EXPECT_EQ(parsed.ports,
            (std::vector<SerialPortInfo>{usb("/dev/pts/4", 0x0403, 0x6015), plain("/dev/pts/5", "pci"),
                                         plain("/dev/pts/6", "bluetooth"), plain("/dev/pts/7", "usb"),
                                         plain("/dev/pts/8", "unknown"), usb("/dev/pts/9", 0x0403, 0x6001)}));
  EXPECT_TRUE(parsed.skipped.empty());
  EXPECT_TRUE(parse_test_serial_ports("").ports.empty());
}

TEST(TestSerialPorts, MalformedEntriesAreSkippedWithANoteAndTheOthersKept) {
  const TestPortEntries parsed = parse_test_serial_ports(
      "/dev/pts/1;=usb;/dev/pts/2=serial;/dev/pts/3=usb:0403;/dev/pts/4=usb:12345:1;/dev/pts/5=usb:04g3:6015;"
      "/dev/pts/6=usb:0403:6015:1;/dev/pts/7=USB;/dev/pts/8=pci");
  EXPECT_EQ(parsed.ports, std::vector<SerialPortInfo>{plain("/dev/pts/8", "pci")});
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

  FixedPortLister failing(std::unexpected(std::string("enumeration failed")));
  EXPECT_EQ(failing.list().error(), "enumeration failed");
}

}  // namespace
}  // namespace kestrane::serial
