/*
 * Checks which verdict a request gets from its header fields alone. One Admission supplies the
 * session secret and the page key, and the table combines them, correct, wrong, missing, doubled
 * or misplaced, with different targets, hosts and origins. Each row is built into a Beast request
 * header, passed to judge, and the verdict is compared by name. No socket is opened and no body
 * exists.
 */
#include "shell/bridge_admission.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <boost/beast/http.hpp>

namespace kestrane::shell::bridge {
namespace {

namespace http = boost::beast::http;

// Turns verdicts into text so that a failed comparison prints names. A new enumerator needs its
// own case here, or it would come out as "?".
std::string_view verdict_name(HeaderVerdict v) {
  switch (v) {
    case HeaderVerdict::Refused:
      return "Refused";
    case HeaderVerdict::Launch:
      return "Launch";
    case HeaderVerdict::Files:
      return "Files";
    case HeaderVerdict::Page:
      return "Page";
  }
  return "?";
}

// The verdict decides, before any body is read, whether the body may be read at all and whether the connection
// stops being a stranger; only the launched page's call and socket may be Page.
TEST(BridgeAdmissionTest, TheHeaderAloneDecidesWhatARequestMayReach) {
  auto created = Admission::create();
  ASSERT_TRUE(created.has_value()) << created.error();
  Admission admission = std::move(*created);
  // The port has to be known before judging, since the Host and Origin values below carry it.
  admission.set_port(4711);
  const std::string host = "127.0.0.1:4711";
  const std::string origin = "http://127.0.0.1:4711";
  const std::string cookie = std::string(kCookieName) + "=" + admission.session_secret();
  const std::string key = admission.page_key();
  // As long as the real key but different from its first character on: a key starting with '0'
  // gives all '1', any other gives all '0'. A match by chance is therefore impossible, and length
  // alone cannot be the reason for the refusal.
  const std::string wrong_key(key.size(), key[0] == '0' ? '1' : '0');
  // Script in a browser cannot add header fields to a WebSocket handshake but can name
  // sub-protocols, so the page's socket carries the key in this form.
  const std::string protocol = std::string(kPageKeyProtocolPrefix) + key;
  const std::string key_header(kPageKeyHeader);

  using Fields = std::vector<std::pair<std::string, std::string>>;
  // The fields of a WebSocket handshake. Sec-WebSocket-Key belongs to that protocol and has
  // nothing to do with the page key.
  const Fields upgrade = {{"Connection", "Upgrade"},
                          {"Upgrade", "websocket"},
                          {"Sec-WebSocket-Version", "13"},
                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  // Takes its first list by value and returns the extended copy, so the shared upgrade fields stay
  // unchanged for the next row.
  auto with = [](Fields a, const Fields& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    http::verb method;
    std::string target;
    // A list of pairs rather than a map, because some rows need the same field name twice.
    Fields fields;
    HeaderVerdict verdict;
  };
  // Launch needs no cookie, but a foreign Origin refuses it. Files need the cookie, and adding the
  // page key raises the verdict to Page. A call needs the cookie and exactly one key header; the
  // socket needs the cookie and the key among its sub-protocols. The key in the other one's place
  // does not count. Upgrade fields matter as well: /index.html with the cookie alone is Files, but
  // Refused once it asks for an upgrade.
  const Case cases[] = {
      {"launch without cookie", http::verb::get, "/launch?code=x", {{"Host", host}}, HeaderVerdict::Launch},
      {"launch from a foreign origin",
       http::verb::get,
       "/launch?code=x",
       {{"Host", host}, {"Origin", "http://evil.example"}},
       HeaderVerdict::Refused},
      {"file with cookie", http::verb::get, "/index.html", {{"Host", host}, {"Cookie", cookie}}, HeaderVerdict::Files},
      {"file via localhost",
       http::verb::get,
       "/",
       {{"Host", "localhost:4711"}, {"Origin", "http://localhost:4711"}, {"Cookie", cookie}},
       HeaderVerdict::Files},
      {"file with the cookie among others",
       http::verb::get,
       "/",
       {{"Host", host}, {"Cookie", "a=1; " + cookie + "; b=2"}},
       HeaderVerdict::Files},
      {"file without cookie", http::verb::get, "/", {{"Host", host}}, HeaderVerdict::Refused},
      {"file with a wrong cookie",
       http::verb::get,
       "/",
       {{"Host", host}, {"Cookie", std::string(kCookieName) + "=" + wrong_key}},
       HeaderVerdict::Refused},
      {"file with cookie and key", http::verb::get, "/", Fields{{"Host", host}, {"Cookie", cookie}, {key_header, key}},
       HeaderVerdict::Page},
      {"call with cookie and key",
       http::verb::post,
       "/invoke",
       {{"Host", host}, {"Origin", origin}, {"Cookie", cookie}, {key_header, key}},
       HeaderVerdict::Page},
      {"call with the cookie alone",
       http::verb::post,
       "/invoke",
       {{"Host", host}, {"Origin", origin}, {"Cookie", cookie}},
       HeaderVerdict::Refused},
      {"call with a query and the cookie alone",
       http::verb::post,
       "/invoke?x=1",
       {{"Host", host}, {"Cookie", cookie}},
       HeaderVerdict::Refused},
      {"call with a wrong key",
       http::verb::post,
       "/invoke",
       {{"Host", host}, {"Cookie", cookie}, {key_header, wrong_key}},
       HeaderVerdict::Refused},
      {"call with the key twice",
       http::verb::post,
       "/invoke",
       {{"Host", host}, {"Cookie", cookie}, {key_header, key}, {key_header, key}},
       HeaderVerdict::Refused},
      {"call with the key but no cookie",
       http::verb::post,
       "/invoke",
       {{"Host", host}, {key_header, key}},
       HeaderVerdict::Refused},
      {"call with the key as a sub-protocol",
       http::verb::post,
       "/invoke",
       {{"Host", host}, {"Cookie", cookie}, {"Sec-WebSocket-Protocol", protocol}},
       HeaderVerdict::Refused},
      {"call from a foreign host",
       http::verb::post,
       "/invoke",
       {{"Host", "evil.example:4711"}, {"Cookie", cookie}, {key_header, key}},
       HeaderVerdict::Refused},
      {"call with two hosts",
       http::verb::post,
       "/invoke",
       {{"Host", host}, {"Host", host}, {"Cookie", cookie}, {key_header, key}},
       HeaderVerdict::Refused},
      {"call with two origins",
       http::verb::post,
       "/invoke",
       {{"Host", host}, {"Origin", origin}, {"Origin", origin}, {"Cookie", cookie}, {key_header, key}},
       HeaderVerdict::Refused},
      {"page socket with the key as its sub-protocol", http::verb::get, "/ws",
       with({{"Host", host}, {"Origin", origin}, {"Cookie", cookie}, {"Sec-WebSocket-Protocol", "x, " + protocol}},
            upgrade),
       HeaderVerdict::Page},
      {"page socket with the cookie alone", http::verb::get, "/ws",
       with({{"Host", host}, {"Origin", origin}, {"Cookie", cookie}}, upgrade), HeaderVerdict::Refused},
      {"page socket with the key as a header", http::verb::get, "/ws",
       with({{"Host", host}, {"Cookie", cookie}, {key_header, key}}, upgrade), HeaderVerdict::Refused},
      {"upgrade elsewhere with the cookie alone", http::verb::get, "/index.html",
       with({{"Host", host}, {"Cookie", cookie}}, upgrade), HeaderVerdict::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    http::request_header<> req;
    req.method(c.method);
    req.target(c.target);
    // Beast writes HTTP/1.1 as 11; a WebSocket upgrade requires at least that version.
    req.version(11);
    // insert keeps earlier fields of the same name, whereas set would replace them and the rows
    // with two hosts, origins or keys would test a single one.
    for (const auto& [name, value] : c.fields) req.insert(name, value);
    // The same admission judges all rows, and Page verdicts follow refusals, so a refused request
    // must leave the secret and the key valid.
    EXPECT_EQ(verdict_name(admission.judge(req)), verdict_name(c.verdict));
  }
}

}  // namespace
}  // namespace kestrane::shell::bridge
