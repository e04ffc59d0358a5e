// The listen addresses the servers parse: the forms accepted and, for every other, the reason that names the part at
// fault.

#include "core/ipv4_socket_address.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrane::core {
namespace {

// Octets and port are tried at both ends of their ranges, port 0 included. Writing an address back
// can reproduce its text because zero-padded numbers are refused, which leaves one spelling for
// each number.
TEST(Ipv4SocketAddress, ParsesFourOctetsAndAPortAndWritesThemBack) {
  const std::vector<std::pair<std::string, Ipv4SocketAddress>> cases = {
      {"0.0.0.0:1502", {{0, 0, 0, 0}, 1502}},
      {"127.0.0.1:0", {{127, 0, 0, 1}, 0}},
      {"255.255.255.255:65535", {{255, 255, 255, 255}, 65535}},
      {"10.20.30.40:502", {{10, 20, 30, 40}, 502}},
  };
  for (const auto& [text, address] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse_ipv4_socket_address(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, address);
    EXPECT_EQ(format_ipv4_socket_address(*parsed), text);
  }
}

TEST(Ipv4SocketAddress, RefusesEveryOtherFormWithTheReasonOfThePartAtFault) {
  const std::string bad_host = " is not an IPv4 address of four decimal numbers 0 to 255 separated by dots";
  // No case has both a bad host and a bad port, so the order in which the two are checked is not
  // pinned. 65536 is the first port that does not fit in 16 bits; cut to that width it would turn
  // into 0. ":::502" reports the host "::", which shows that the split is made at the last colon.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.0.0.0", "\"0.0.0.0\" has no \":\" before a port"},
      {"", "\"\" has no \":\" before a port"},
      {"0.0.0.0:70000", "port \"70000\" is not a decimal number 0 to 65535"},
      {"0.0.0.0:65536", "port \"65536\" is not a decimal number 0 to 65535"},
      {"0.0.0.0:-1", "port \"-1\" is not a decimal number 0 to 65535"},
      {"0.0.0.0:", "port \"\" is not a decimal number 0 to 65535"},
      {"0.0.0.0:0502", "port \"0502\" is not a decimal number 0 to 65535"},
      {"0.0.0.0:+5", "port \"+5\" is not a decimal number 0 to 65535"},
      {"0.0.0.0:1502 ", "port \"1502 \" is not a decimal number 0 to 65535"},
      {"256.0.0.1:502", "\"256.0.0.1\"" + bad_host},
      {"1.2.3:502", "\"1.2.3\"" + bad_host},
      {"1.2.3.4.5:502", "\"1.2.3.4.5\"" + bad_host},
      {"01.2.3.4:502", "\"01.2.3.4\"" + bad_host},
      {"1..3.4:502", "\"1..3.4\"" + bad_host},
      {"localhost:502", "\"localhost\"" + bad_host},
      {" 1.2.3.4:502", "\" 1.2.3.4\"" + bad_host},
      {":::502", "\"::\"" + bad_host},
      {"1.2.3.-4:502", "\"1.2.3.-4\"" + bad_host},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse_ipv4_socket_address(text);
    ASSERT_FALSE(parsed.has_value());
    // The faulty part is quoted as it came, without trimming, so the trailing space in "1502 "
    // stays visible in the reason.
    EXPECT_EQ(parsed.error(), reason);
  }
}

// This parser returns a plain optional: a refusal carries no reason, unlike the one that also
// reads a port.
TEST(Ipv4Address, TakesExactlyTheDottedQuadFormAndNothingAroundIt) {
  using Octets = std::array<std::uint8_t, 4>;
  // Zero-padded octets such as "001" are refused, so they are never read as decimal or octal.
  // Spaces around the address are not trimmed, and a port after it makes the text invalid here.
  const std::vector<std::pair<std::string, std::optional<Octets>>> cases = {
      {"192.168.1.20", Octets{192, 168, 1, 20}},
      {"0.0.0.0", Octets{0, 0, 0, 0}},
      {"255.255.255.255", Octets{255, 255, 255, 255}},
      {"10.0.100.9", Octets{10, 0, 100, 9}},
      {"192.168.001.020", std::nullopt},
      {"192.168.1", std::nullopt},
      {"192.168.1.", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.1000", std::nullopt},
      {"plc.local", std::nullopt},
      {"localhost", std::nullopt},
      {"::1", std::nullopt},
      {"", std::nullopt},
      {" 192.168.1.20 ", std::nullopt},
      {"1.2.3.4:502", std::nullopt},
      {"+1.2.3.4", std::nullopt},
  };
  for (const auto& [text, octets] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_ipv4_address(text), octets);
  }
}

}  // namespace
}  // namespace kestrane::core
