// Which enumerated ports are receiver candidates, and in which order the ports are tried.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "receivers/receiver_discovery.h"

namespace kestrane::receivers {
namespace {

using Names = std::vector<std::string>;

serial::SerialPortInfo usb(std::string name, std::uint16_t vendor, std::uint16_t product) {
  return {std::move(name), "usb", vendor, product};
}
serial::SerialPortInfo other(std::string name, std::string type) {
  return {std::move(name), std::move(type), std::nullopt, std::nullopt};
}

TEST(RfPortFilter, KeepsOnlyUsbPortsWithTheReceiverIdsAndNamesEveryOtherPortWithItsType) {
  const RfPortFilter filtered = filter_rf_receiver_ports({
      other("COM1", "pci"), usb("COM5", 0x0403, 0x6001), usb("COM7", 0x0403, 0x6015),
      other("COM8", "usb"),  // a USB port whose ids could not be read
      other("rfcomm0", "bluetooth"), other("ttyS0", "unknown"), usb("COM9", 0x6015, 0x0403),
      usb("COM7", 0x0403, 0x6015),  // listed twice by the system: kept twice here, once by the order
  });
  EXPECT_EQ(filtered.candidates, (Names{"COM7", "COM7"}));
  std::vector<std::string> details;
  for (const auto& skip : filtered.skipped) {
    EXPECT_EQ(skip.level, "info");
    EXPECT_EQ(skip.event_kind, "auto_detect_skip");
    details.push_back(skip.detail);
  }
  EXPECT_EQ(details, (Names{"AUTO_DETECT skipping COM1 (PCI)", "AUTO_DETECT skipping COM5 (USB)",
                            "AUTO_DETECT skipping COM8 (USB)", "AUTO_DETECT skipping rfcomm0 (Bluetooth)",
                            "AUTO_DETECT skipping ttyS0 (Unknown)", "AUTO_DETECT skipping COM9 (USB)"}));
  EXPECT_TRUE(filter_rf_receiver_ports({}).candidates.empty());
}

TEST(RfCandidateOrder, PutsANonBlankLastPortFirstAsGivenAndListsNoNameTwice) {
  struct Case {
    std::optional<std::string> last;
    Names candidates;
    Names expected;
  };
  const std::vector<Case> cases{
      {std::nullopt, {"COM7", "COM8"}, {"COM7", "COM8"}},
      {"COM9", {"COM7"}, {"COM9", "COM7"}},          // not enumerated: still tried, first
      {"COM7", {"COM7"}, {"COM7"}},                  // listed once, first
      {"COM8", {"COM7", "COM8"}, {"COM8", "COM7"}},  // moved to the front
      {" COM7", {"COM7"}, {" COM7", "COM7"}},        // untrimmed, and byte for byte
      {"com7", {"COM7"}, {"com7", "COM7"}},          // no case folding
      {"", {"COM7"}, {"COM7"}},                      // blank: not listed
      {" \t\u3000", {"COM7"}, {"COM7"}},             // only white space: blank
      {std::nullopt, {"COM7", "COM8", "COM7"}, {"COM7", "COM8"}},
      {std::nullopt, {}, {}},
      {"COM9", {}, {"COM9"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list_rf_candidate_ports(c.candidates, c.last), c.expected) << c.last.value_or("<none>");
  }
}

TEST(RfDongleCandidateJson, WritesTheThreeKeysInOrder) {
  EXPECT_EQ(serialize_rf_dongle_candidate({"/dev/ttyUSB0", 115200, "07 04 01 02 03 04 F8 0D"}).dump(),
            R"({"port_name":"/dev/ttyUSB0","baud_rate":115200,"frame_hex":"07 04 01 02 03 04 F8 0D"})");
}

}  // namespace
}  // namespace kestrane::receivers
