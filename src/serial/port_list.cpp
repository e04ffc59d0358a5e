/*
 * Lists serial ports by merging what libserialport reports with test entries parsed from an
 * environment variable. The parser is a pure function of its text and returns notes on bad
 * entries, while the cached wrapper around it reads the variable and prints those notes. Each
 * listing asks the library afresh, copies what it needs out of the library's list before freeing
 * it, then appends the test entries whose paths exist at that moment.
 */
#include "serial/port_list.h"

#include <libserialport.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace kestrane::serial {
namespace {

// Only SP_ERR_FAIL has a system message behind it. The library allocates that message, so it is
// copied into a string before being freed.
std::string last_serialport_error(sp_return result) {
  if (result == SP_ERR_FAIL) {
    char* message = sp_last_error_message();
    std::string text = message != nullptr ? message : "serial port enumeration failed";
    sp_free_error_message(message);
    return text;
  }
  if (result == SP_ERR_MEM) return "Out of memory";
  if (result == SP_ERR_SUPP) return "Operation not supported";
  return "serial port enumeration failed";
}

// libserialport calls every port on a bus of the machine "native"; the kernel's device link tells a PCI card from
// a platform port.
std::string native_port_type(std::string_view name) {
  // For "/dev/ttyS0" the link read is /sys/class/tty/ttyS0/device/subsystem, and only the last
  // part of its target is compared. The error_code overload makes a missing link end as "unknown"
  // instead of throwing.
  const std::filesystem::path device = std::filesystem::path(name).filename();
  std::error_code error;
  const std::filesystem::path subsystem =
      std::filesystem::read_symlink(std::filesystem::path("/sys/class/tty") / device / "device" / "subsystem", error);
  if (!error && subsystem.filename() == "pci") return "pci";
  return "unknown";
}

std::optional<std::uint16_t> parse_usb_id(std::string_view text) {
  // Four hexadecimal digits reach at most FFFF, which just fits 16 bits. The end check below
  // rejects partly read text: "0x12" stops after the 0, since from_chars takes no prefix.
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The result is a view into the argument's own characters, so it is valid only as long as they
// are.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The test entries, read and noted once per process.
const std::vector<SerialPortInfo>& test_ports() {
  // A static local is initialised once even when threads race to it, so the notes are not repeated
  // at later listings.
  static const std::vector<SerialPortInfo> ports = [] {
    const char* value = std::getenv(std::string(kTestSerialPortsVariable).c_str());
    if (value == nullptr) return std::vector<SerialPortInfo>();
    TestPortEntries entries = parse_test_serial_ports(value);
    for (const std::string& note : entries.skipped) std::cerr << kTestSerialPortsVariable << ": " << note << '\n';
    if (!entries.ports.empty())
      std::cerr << kTestSerialPortsVariable << ": " << entries.ports.size()
                << " test serial port(s) added after the system's ports\n";
    return std::move(entries.ports);
  }();
  return ports;
}

}  // namespace

TestPortEntries parse_test_serial_ports(std::string_view value) {
  TestPortEntries result;
  while (!value.empty()) {
    const auto end = value.find(';');
    const std::string_view entry = trim(value.substr(0, end));
    // Each round cuts off one entry with its separator. Without a further ';' the rest is emptied,
    // which ends the loop after this entry.
    value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
    if (entry.empty()) continue;

    auto skip = [&](std::string_view reason) {
      result.skipped.push_back("entry \"" + std::string(entry) + "\" skipped: " + std::string(reason));
    };
    // Splitting at the last '=' lets a port name contain that sign, as no type does:
    // "/dev/a=b=pci" gives the name "/dev/a=b" and the type "pci".
    const auto equals = entry.rfind('=');
    if (equals == std::string_view::npos) {
      skip("expected <name>=<type>");
      continue;
    }
    const std::string_view name = trim(entry.substr(0, equals));
    const std::string_view type = trim(entry.substr(equals + 1));
    if (name.empty()) {
      skip("empty port name");
      continue;
    }
    SerialPortInfo port{.name = std::string(name), .type = {}, .usb_vendor_id = {}, .usb_product_id = {}};
    if (type == "usb" || type == "pci" || type == "bluetooth" || type == "unknown") {
      port.type = std::string(type);
    } else if (type.starts_with("usb:")) {
      // "usb:0403:6015" leaves "0403:6015", split at the first colon into 0x0403 and 0x6015. In
      // "1:2:3" the product part would be "2:3", which the id parser refuses.
      const std::string_view ids = type.substr(4);
      const auto colon = ids.find(':');
      const auto vendor = colon == std::string_view::npos ? std::nullopt : parse_usb_id(ids.substr(0, colon));
      const auto product = colon == std::string_view::npos ? std::nullopt : parse_usb_id(ids.substr(colon + 1));
      if (!vendor || !product) {
        skip("USB ids must read usb:<vendor>:<product> in hexadecimal, at most four digits each");
        continue;
      }
      port.type = "usb";
      port.usb_vendor_id = vendor;
      port.usb_product_id = product;
    } else {
      skip("type must be usb, usb:<vendor>:<product>, pci, bluetooth or unknown");
      continue;
    }
    result.ports.push_back(std::move(port));
  }
  return result;
}

std::expected<std::vector<SerialPortInfo>, std::string> SystemPortLister::list() {
  sp_port** listed = nullptr;
  if (const sp_return result = sp_list_ports(&listed); result < 0)
    return std::unexpected(last_serialport_error(result));

  std::vector<SerialPortInfo> ports;
  // The library ends its array with a null pointer, and there is no separate count.
  for (sp_port** entry = listed; *entry != nullptr; ++entry) {
    SerialPortInfo info{.name = sp_get_port_name(*entry), .type = "unknown", .usb_vendor_id = {}, .usb_product_id = {}};
    switch (sp_get_port_transport(*entry)) {
      case SP_TRANSPORT_USB: {
        info.type = "usb";
        int vendor = 0;
        int product = 0;
        // A USB port whose ids cannot be read is still listed as "usb", with both ids absent.
        if (sp_get_port_usb_vid_pid(*entry, &vendor, &product) == SP_OK) {
          info.usb_vendor_id = static_cast<std::uint16_t>(vendor);
          info.usb_product_id = static_cast<std::uint16_t>(product);
        }
        break;
      }
      case SP_TRANSPORT_BLUETOOTH:
        info.type = "bluetooth";
        break;
      case SP_TRANSPORT_NATIVE:
        info.type = native_port_type(info.name);
        break;
    }
    ports.push_back(std::move(info));
  }
  sp_free_port_list(listed);

  // Like a real port, a test port is listed only while its device is there: a test unplugs it by removing it.
  for (const SerialPortInfo& extra : test_ports()) {
    // With the error_code overload, a path that cannot be examined counts as absent and does not
    // make the whole listing throw.
    std::error_code error;
    if (std::filesystem::exists(extra.name, error)) ports.push_back(extra);
  }
  return ports;
}

}  // namespace kestrane::serial
