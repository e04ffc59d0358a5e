// The URL parser of the sync target rules: a table of texts parsed by us and by Node's URL (an independent
// implementation of the same standard, run as tests/unit/sync/whatwg_url_node.mjs), compared part by part, each row
// also checked against the host we expect; then the origin comparison and the bytes Node cannot be given.
#include "sync/whatwg_url.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_lines.h"

namespace kestrane::sync {
namespace {

using namespace std::string_view_literals;

constexpr const char* kNode = KESTRANE_NODE;
constexpr const char* kNodeScript = KESTRANE_SOURCE_DIR "/tests/unit/sync/whatwg_url_node.mjs";

// Runs the Node script with `input` on its standard input; its output lines, or nothing when it could not run or
// failed.
std::optional<std::vector<std::string>> run_node(const std::string& input) {
  return kestrane::testing::child_output_lines({kNode, kNodeScript}, input);
}

struct Case {
  std::string_view input;
  bool ok;
  std::string_view host;  // the serialized host we expect when it parses
};

// clang-format off
const Case kCases[] = {
    // Schemes in any case; C0 controls and spaces around the text, tabs and newlines anywhere.
    {"https://example.com/", true, "example.com"},
    {"HTTPS://Example.COM/", true, "example.com"},
    {"hTtPs://a.example", true, "a.example"},
    {"  https://a.example \t", true, "a.example"},
    {"\x01\x1f https://a.example/\x7f\x00 "sv, true, "a.example"},
    {"https://a.example/\x00x"sv, true, "a.example"},
    {"ht\ttps://a.exa\nmple/p\rq", true, "a.example"},
    {"https://a.example/ x\x01", true, "a.example"},
    // Backslashes count as slashes in special URLs only.
    {"https://a.example\\p\\q", true, "a.example"},
    {"https:\\\\a.example\\", true, "a.example"},
    {"foo://a.example\\p", false, ""},
    {"foo://a.example/p\\q", true, "a.example"},
    // Credentials.
    {"https://user@a.example/", true, "a.example"},
    {"https://user:pass@a.example/", true, "a.example"},
    {"https://:@a.example/", true, "a.example"},
    {"https://@a.example/", true, "a.example"},
    {"https://:pass@a.example/", true, "a.example"},
    {"https://u:p:q@a.example/", true, "a.example"},
    {"https://a@b@c.example/", true, "c.example"},
    {"https://\xc3\xbc s;e=r@a.example/", true, "a.example"},
    {"https://user@", false, ""},
    {"https://user@:443", false, ""},
    // Query and fragment, present even when empty, with their percent-encoding.
    {"https://a.example?", true, "a.example"},
    {"https://a.example#", true, "a.example"},
    {"https://a.example/?#", true, "a.example"},
    {"https://a.example/p?q=1#f", true, "a.example"},
    {"https://a.example/\xc3\xa4 \"<>`{}?\xc3\xa4 '\"<>`#\xc3\xa4 \"<>`", true, "a.example"},
    {"foo://a.example/?'", true, "a.example"},
    {"https://a.example/a/./b/../c/%2e%2E/d/.", true, "a.example"},
    {"https://a.example/..", true, "a.example"},
    // IDNA: Unicode, "xn--" labels, case, full-width forms and dots, mapped and forbidden code points.
    {"https://\xc3\xbcnicode.example/", true, "xn--nicode-2ya.example"},
    {"https://xn--nicode-2ya.example/", true, "xn--nicode-2ya.example"},
    {"https://XN--NICODE-2YA.example", true, "xn--nicode-2ya.example"},
    {"https://\xc3\x9cNICODE.example", true, "xn--nicode-2ya.example"},
    {"https://\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88/", true, "xn--r8jz45g.xn--zckzah"},
    {"https://fa\xc3\x9f.de/", true, "xn--fa-hia.de"},
    {"https://a\xef\xbc\x8e" "b\xe3\x80\x82" "c\xef\xbd\xa1" "d/", true, "a.b.c.d"},
    {"https://\xef\xbc\xa5\xef\xbc\xb8\xef\xbc\xa1\xef\xbc\xad\xef\xbc\xb0\xef\xbc\xac\xef\xbc\xa5.com", true, "example.com"},
    {"https://soft\xc2\xad" "hyphen.example", true, "softhyphen.example"},
    {"https://xn--a.com/", false, ""},
    {"https://xn--/", false, ""},
    {"https://a\xe2\x80\x8d.example/", false, ""},
    {"https://-\xc3\xb1.com", true, "xn----rga.com"},
    {"https://\xc3\xb1-\xc3\xb1.com", true, "xn----qgab.com"},
    {"https://ab--\xc3\xb1.com", true, "xn--ab---jqa.com"},
    {"https://xn--Ab---jqa.com", true, "xn--ab---jqa.com"},
    {"https://A-\xc3\xb1.Example", true, "xn--a--0ja.example"},
    {"https://\xc3\xb1*.example", true, "xn--*-qga.example"},
    {"https://\xc3\xb1_.example", true, "xn--_-qga.example"},
    {"https://1.2{a\xc3\xbc", true, "1.xn--2{a-joa"},
    {"https://\xc3\x9f%00a.example", false, ""},
    {"https://\xc3\x9f\xc3\x9f\x00.example"sv, false, ""},
    {"https://\xef\xbd\x98\xef\xbd\x8e--\xc3\xb1.example", false, ""},
    {"https://\xd7\x90-a-.example", false, ""},
    {"https://\xd7\x90-.example", false, ""},
    {"https://\xc3\xb1<b.example", false, ""},
    {"https://\xc3\xb1%25.example", false, ""},
    {"https://a%41.example", true, "aa.example"},
    {"https://a%2eb", true, "a.b"},
    {"https://a%zz.example", false, ""},
    {"https://a%00.example", false, ""},
    {"https://a<b.example", false, ""},
    {"https://a|b.example", false, ""},
    {"https://a^b.example", false, ""},
    {"https://a b", false, ""},
    {"http://a b", false, ""},
    {"https://a%20b", false, ""},
    {"https://a_b.example", true, "a_b.example"},
    {"https://a*b.example", true, "a*b.example"},
    {"https://a..b/", true, "a..b"},
    {"https://a.example./", true, "a.example."},
    // IPv4: the short, hexadecimal and octal forms, and what overflows.
    {"https://0x7f.1/", true, "127.0.0.1"},
    {"https://127.1", true, "127.0.0.1"},
    {"https://2130706433", true, "127.0.0.1"},
    {"https://0300.0250.1.1", true, "192.168.1.1"},
    {"HTTPS://0X7F.0.0.1", true, "127.0.0.1"},
    {"https://1.2.3.4.", true, "1.2.3.4"},
    {"https://4294967295", true, "255.255.255.255"},
    {"https://0x", true, "0.0.0.0"},
    {"https://1.0x", true, "1.0.0.0"},
    {"https://256.256.256.256", false, ""},
    {"https://1.2.3.4.5", false, ""},
    {"https://1.2.3.256", false, ""},
    {"https://1.2.65536", false, ""},
    {"https://4294967296", false, ""},
    {"https://0x100000000", false, ""},
    {"https://99999999999999999999999", false, ""},
    {"https://09.1", false, ""},
    {"https://foo.09", false, ""},
    {"https://1.2.3.foo", true, "1.2.3.foo"},
    {"https://foo.0x1g", true, "foo.0x1g"},
    // IPv6, with the longest run of zeros compressed.
    {"https://[::1]", true, "[::1]"},
    {"https://[1:2::3]/", true, "[1:2::3]"},
    {"https://[0:0:0:0:0:0:0:1]", true, "[::1]"},
    {"https://[1:0:0:2:0:0:0:3]", true, "[1:0:0:2::3]"},
    {"https://[1:0:2:0:3:0:4:0]", true, "[1:0:2:0:3:0:4:0]"},
    {"https://[1:2:3:4:5:6:7::]", true, "[1:2:3:4:5:6:7:0]"},
    {"https://[::ffff:192.168.1.1]", true, "[::ffff:c0a8:101]"},
    {"https://[ABCD:0EF::]", true, "[abcd:ef::]"},
    {"http://[::1]:8080/", true, "[::1]"},
    {"https://[1::2::3]", false, ""},
    {"https://[1:2:3:4:5:6:7:8:9]", false, ""},
    {"https://[1:2:3:4:5:6:7]", false, ""},
    {"https://[::1", false, ""},
    {"https://[:1]", false, ""},
    {"https://[g::1]", false, ""},
    {"https://[12345::]", false, ""},
    {"https://[::1.2.3]", false, ""},
    {"https://[::1.2.3.04]", false, ""},
    {"https://[1:]", false, ""},
    {"https://[]", false, ""},
    // Ports: the default dropped, up to 65535, digits only.
    {"https://a.example:443/", true, "a.example"},
    {"https://a.example:00443/", true, "a.example"},
    {"https://a.example:0/", true, "a.example"},
    {"https://a.example:65535", true, "a.example"},
    {"https://a.example:/", true, "a.example"},
    {"https://a.example:80", true, "a.example"},
    {"http://a.example:80", true, "a.example"},
    {"ws://a.example:80", true, "a.example"},
    {"wss://a.example:443", true, "a.example"},
    {"ftp://a.example:21", true, "a.example"},
    {"https://a.example:65536", false, ""},
    {"https://a.example:99999999999", false, ""},
    {"https://a.example:8a", false, ""},
    {"https://a.example:-1", false, ""},
    {"https://:443", false, ""},
    // Missing slashes, a missing host, no scheme.
    {"https:example.com", true, "example.com"},
    {"https:/x", true, "x"},
    {"https:///x", true, "x"},
    {"https:\\/\\x/", true, "x"},
    {"https://", false, ""},
    {"https://?", false, ""},
    {"https://#", false, ""},
    {"https:", false, ""},
    {"https", false, ""},
    {"", false, ""},
    {"   ", false, ""},
    {"//a.example", false, ""},
    {"1https://a.example", false, ""},
    {"ht~tps://a.example", false, ""},
    // Schemes that are not special: opaque paths and opaque hosts; files; blobs with an origin of their own.
    {"mailto:Someone@Example.com", true, ""},
    {"urn:isbn:0451450523?#", true, ""},
    {"foo:a b ?x", true, ""},
    {"foo://Host.Example/p", true, "Host.Example"},
    {"foo://h\xc3\xa4st:99/", true, "h%C3%A4st"},
    {"foo://", true, ""},
    {"foo://a b/", false, ""},
    {"foo:/a/../b", true, ""},
    {"file:///C:/x/../..", true, ""},
    {"file://localhost/etc", true, ""},
    {"file://Server.Example/share", true, "server.example"},
    {"blob:https://a.example:443/x", true, ""},
    {"blob:foo://a.example/x", true, ""},
};
// clang-format on

TEST(WhatwgUrl, AgreesWithNodeOnEveryPartAndWithTheHostWeExpect) {
  nlohmann::json inputs = nlohmann::json::array();
  for (const Case& c : kCases) inputs.push_back(std::string(c.input));
  ASSERT_NE(std::string_view(kNode), "") << "node was not found when the build was configured";
  const auto lines = run_node(inputs.dump());
  ASSERT_TRUE(lines.has_value()) << "node did not run " << kNodeScript;
  ASSERT_EQ(lines->size(), std::size(kCases));

  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(::testing::Message() << "row " << i << ": " << nlohmann::json(std::string(c.input)).dump());
    const nlohmann::json node = nlohmann::json::parse((*lines)[i]);
    const auto ours = parse_whatwg_url(c.input);
    EXPECT_EQ(node.at("ok").get<bool>(), c.ok) << "Node disagrees with the table";
    ASSERT_EQ(ours.has_value(), c.ok);
    if (!ours) continue;
    EXPECT_EQ(ours->host, c.host);
    EXPECT_EQ(ours->scheme + ":", node.at("protocol"));
    EXPECT_EQ(ours->username, node.at("username"));
    EXPECT_EQ(ours->password, node.at("password"));
    EXPECT_EQ(ours->host, node.at("hostname"));
    EXPECT_EQ(ours->port ? std::to_string(*ours->port) : "", node.at("port"));
    EXPECT_EQ(ours->path, node.at("pathname"));
    EXPECT_EQ(ours->query.has_value(), node.at("has_query").get<bool>());
    EXPECT_EQ(ours->query && !ours->query->empty() ? "?" + *ours->query : "", node.at("search"));
    EXPECT_EQ(ours->fragment.has_value(), node.at("has_fragment").get<bool>());
    EXPECT_EQ(ours->fragment && !ours->fragment->empty() ? "#" + *ours->fragment : "", node.at("hash"));
    EXPECT_EQ(ours->origin(), node.at("origin"));
  }
}

TEST(WhatwgUrl, SameOriginComparesSchemeHostAndPortWithDefaultPortsDropped) {
  struct Pair {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  const Pair pairs[] = {
      {"https://a.example/x", "https://a.example/y?q#f", true},
      {"https://a.example", "https://a.example:443/", true},
      {"https://A.EXAMPLE", "https://user:pw@a.example", true},
      {"https://\xc3\xbcnicode.example", "https://xn--nicode-2ya.example", true},
      {"https://127.0.0.1", "https://0x7f.1", true},
      {"https://[0:0::1]", "https://[::1]", true},
      {"blob:https://a.example/x", "https://a.example", true},
      {"https://a.example", "http://a.example", false},
      {"https://a.example", "https://a.example:8443", false},
      {"https://a.example", "https://b.example", false},
      {"https://a.example", "https://a.example.", false},
      {"http://a.example:443", "https://a.example", false},
      {"foo://a.example", "foo://a.example", false},
      {"file:///x", "file:///x", false},
      {"mailto:a@b", "mailto:a@b", false},
  };
  for (const Pair& p : pairs) {
    const auto a = parse_whatwg_url(p.a);
    const auto b = parse_whatwg_url(p.b);
    ASSERT_TRUE(a && b) << p.a << " " << p.b;
    EXPECT_EQ(same_origin(*a, *b), p.same) << p.a << " " << p.b;
    EXPECT_EQ(same_origin(*b, *a), p.same) << p.a << " " << p.b;
  }
}

// Node's hostname is "" both for an empty host and for none; the difference shows only here.
TEST(WhatwgUrl, TellsAnEmptyHostFromNone) {
  const std::pair<std::string_view, bool> cases[] = {
      {"foo://", true},  {"foo://?q", true}, {"file:///x", true},   {"file://localhost/x", true},
      {"foo:/x", false}, {"foo:x", false},   {"mailto:a@b", false}, {"https://a.example", true},
  };
  for (const auto& [input, has_host] : cases) {
    const auto url = parse_whatwg_url(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->has_host, has_host) << input;
  }
}

// Bytes that are not UTF-8 (which Node's URL, taking text, never sees) read as U+FFFD: percent-encoded in a path,
// refused in a host as IDNA refuses the replacement character.
TEST(WhatwgUrl, BytesThatAreNotUtf8ReadAsTheReplacementCharacter) {
  const auto path = parse_whatwg_url("https://a.example/\xff\xc3(\xe2\x82");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->path, "/%EF%BF%BD%EF%BF%BD(%EF%BF%BD");
  EXPECT_FALSE(parse_whatwg_url("https://a\xff.example/").has_value());
  EXPECT_FALSE(parse_whatwg_url("https://a%ff.example/").has_value());
}

}  // namespace
}  // namespace kestrane::sync
