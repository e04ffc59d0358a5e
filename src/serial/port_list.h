#pragma once

// Enumeration of the system's serial ports: name, transport type and, for USB ports, the vendor and product ids.
//
// Test hook: the system lister reads the environment variable KESTRANE_TEST_SERIAL_PORTS once (at its first use)
// and lists its entries after the system's own ports, noting once on standard error that test ports were added.
// At every listing only the entries whose path exists (a symbolic link is followed) are listed, so a test unplugs a
// port by removing its device or link, as the system's lister stops listing a port that has gone.
// Format: entries separated by ';', each "<name>=<type>" with <type> one of "usb:<vid>:<pid>" (four hexadecimal
// digits each), "usb" (no ids), "pci", "bluetooth" or "unknown"; for example
//   KESTRANE_TEST_SERIAL_PORTS=/dev/pts/4=usb:0403:6015;/dev/pts/5=pci
// Empty entries are ignored. A malformed entry is skipped with one line on standard error naming it; the other
// entries are still listed (a typo in a test set-up shows in its log, and the system's ports stay listable).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::serial {

inline constexpr std::string_view kTestSerialPortsVariable = "KESTRANE_TEST_SERIAL_PORTS";

struct SerialPortInfo {
  std::string name;
  std::string type;  // "usb", "pci", "bluetooth" or "unknown"
  std::optional<std::uint16_t> usb_vendor_id;
  std::optional<std::uint16_t> usb_product_id;

  bool operator==(const SerialPortInfo&) const = default;
};

class PortLister {
 public:
  virtual ~PortLister() = default;
  // The ports in enumeration order, or the enumeration's error text.
  virtual std::expected<std::vector<SerialPortInfo>, std::string> list() = 0;
};

// The system's ports through libserialport, followed by the KESTRANE_TEST_SERIAL_PORTS entries.
class SystemPortLister final : public PortLister {
 public:
  std::expected<std::vector<SerialPortInfo>, std::string> list() override;
};

// A fixed answer, for tests.
class FixedPortLister final : public PortLister {
 public:
  explicit FixedPortLister(std::expected<std::vector<SerialPortInfo>, std::string> answer)
      : answer_(std::move(answer)) {}
  std::expected<std::vector<SerialPortInfo>, std::string> list() override { return answer_; }

 private:
  std::expected<std::vector<SerialPortInfo>, std::string> answer_;
};

// The entries of a KESTRANE_TEST_SERIAL_PORTS value and the malformed entries' notes ("... skipped: ...").
struct TestPortEntries {
  std::vector<SerialPortInfo> ports;
  std::vector<std::string> skipped;
};
TestPortEntries parse_test_serial_ports(std::string_view value);

}  // namespace kestrane::serial
