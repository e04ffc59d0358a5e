// The exchange of one batch against the scripted HTTPS sink: what goes on the wire, the status table, the reading
// of a 200 answer, redirects, certificates, time limits and proxies.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/uuid_v4.h"
#include "sink_fixture.h"
#include "sync/https_exchange.h"

namespace kestrane::sync {
namespace {

using testing::header;
using testing::json;
using testing::Sink;

constexpr const char* kToken = "tok-9f8e7d6c5b4a";

// Fresh ids keep the events of a batch apart: the exchange refuses a repeated event id, so a test
// that wants one has to copy it.
std::string new_id() {
  return core::new_uuid_v4().value();
}

// The default payload is written out of order: sorted, it reads
// {"a":{"c":"é","d":[1,2.50]},"b":2}, with 2.50 keeping its last zero. api_version is left at its
// default, which goes out as 1. A count of zero gives a request without events.
HttpsBatchRequest batch(std::size_t events, std::string_view payload = R"({"b":2,"a":{"d":[1,2.50],"c":"é"}})") {
  HttpsBatchRequest request;
  request.request_id = new_id();
  request.destination = "mysql";
  for (std::size_t i = 0; i < events; ++i) {
    request.events.push_back({new_id(), "torque_test_record", base::sort_json_text(payload).value()});
  }
  return request;
}

// The sink is one object shared by the tests, while the client is made anew for each of them.
// Clearing the sink first keeps the requests and script steps of an earlier test out of the counts
// below.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sink::get().reset();
    auto made = HttpsSyncClient::create();
    ASSERT_TRUE(made) << made.error();
    // An optional holds the client because create() can fail and runs after the fixture is built.
    // A failed assertion above ends SetUp, and GoogleTest then skips the test body, so send() does
    // not meet an empty client_.
    client_.emplace(std::move(*made));
  }
  std::expected<HttpsBatchResponse, HttpsSyncError> send(const HttpsBatchRequest& request,
                                                         const std::string& url = Sink::get().url()) {
    return send_https_sync_batch(*client_, HttpsEndpoint{url, kToken}, request);
  }

  std::optional<HttpsSyncClient> client_;
};

TEST_F(ExchangeTest, PostsTheBatchWithItsFieldsAndNothingElse) {
  const HttpsBatchRequest request = batch(2);
  auto answer = send(request);
  // The text after << is evaluated on failure alone, so error() is not called on an exchange that
  // succeeded. The assertion also has to stand before the first use of answer->.
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->request_id, request.request_id);
  ASSERT_EQ(answer->results.size(), 2u);

  const auto requests = Sink::get().requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& seen = requests[0];
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["path"], "/sync");
  EXPECT_EQ(header(seen, "authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(header(seen, "idempotency-key"), request.request_id);
  EXPECT_EQ(header(seen, "content-type"), "application/json");
  EXPECT_EQ(header(seen, "accept"), "*/*");
  for (const char* absent : {"user-agent", "accept-encoding", "expect", "cookie", "transfer-encoding"}) {
    EXPECT_FALSE(header(seen, absent)) << absent;
  }
  // The fields the exchange sets are written in lower case.
  std::vector<std::string> lines;
  for (const auto& line : seen["headers"]) lines.push_back(line.get<std::string>());
  for (const char* name : {"authorization: ", "idempotency-key: ", "content-type: ", "accept: "}) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(name); }))
        << name;
  }
  // Written out by hand, since a JSON library would order and print the members in its own way.
  // The payloads stand in it as objects, not as quoted strings, with a before b and c before d,
  // and the events keep the order of the request.
  const std::string expected_body = "{\"api_version\":1,\"request_id\":\"" + request.request_id +
                                    "\",\"destination\":\"mysql\",\"events\":[{\"event_id\":\"" +
                                    request.events[0].event_id +
                                    "\",\"aggregate_type\":\"torque_test_record\",\"payload\":"
                                    "{\"a\":{\"c\":\"é\",\"d\":[1,2.50]},\"b\":2}},{\"event_id\":\"" +
                                    request.events[1].event_id +
                                    "\",\"aggregate_type\":\"torque_test_record\",\"payload\":"
                                    "{\"a\":{\"c\":\"é\",\"d\":[1,2.50]},\"b\":2}}]}";
  // Compared as text: a blank, another member order or 2.5 in place of 2.50 would fail here,
  // though the JSON would mean the same.
  EXPECT_EQ(seen["body"], expected_body);
}

TEST_F(ExchangeTest, RefusesABadRequestBeforeSendingAnything) {
  struct Case {
    const char* what;
    std::function<void(HttpsBatchRequest&)> spoil;
    std::string_view text;
  };
  const auto payload = [](std::string_view text) { return base::sort_json_text(text).value(); };
  // Two rows carry two faults to fix the order of the checks: the request id is judged before the
  // destination, and an event's type before the next event's id, so the events are checked one by
  // one. For the count, 0 and 101 are the nearest values outside the range of 1 to 100.
  const std::vector<Case> cases = {
      {"version 2", [](HttpsBatchRequest& r) { r.api_version = 2; }, kBadApiVersionText},
      {"request id", [](HttpsBatchRequest& r) { r.request_id = "batch-1"; }, kBadRequestIdText},
      {"request id before destination",
       [](HttpsBatchRequest& r) {
         r.request_id.pop_back();
         r.destination = "oracle";
       },
       kBadRequestIdText},
      {"destination case", [](HttpsBatchRequest& r) { r.destination = "MySQL"; }, kBadDestinationText},
      {"no event", [](HttpsBatchRequest& r) { r.events.clear(); }, kBadEventCountText},
      {"101 events", [](HttpsBatchRequest& r) { r.events.resize(101, r.events[0]); }, kBadEventCountText},
      {"event id", [](HttpsBatchRequest& r) { r.events[1].event_id = "row-7"; }, kBadEventIdText},
      {"repeated event id", [](HttpsBatchRequest& r) { r.events[2].event_id = r.events[0].event_id; }, kBadEventIdText},
      {"type", [](HttpsBatchRequest& r) { r.events[1].aggregate_type = "user_account"; }, kBadAggregateTypeText},
      {"type checked before a later event's id",
       [](HttpsBatchRequest& r) {
         // One capital letter is enough to make the type unknown. Event 1 has a bad id as well,
         // but event 0 is finished first.
         r.events[0].aggregate_type = "Torque_test_record";
         r.events[1].event_id = "x";
       },
       kBadAggregateTypeText},
      {"array payload", [&](HttpsBatchRequest& r) { r.events[2].payload = payload("[1,2]"); }, kPayloadNotObjectText},
      {"text payload", [&](HttpsBatchRequest& r) { r.events[0].payload = payload("\"{}\""); }, kPayloadNotObjectText},
  };
  for (const Case& c : cases) {
    HttpsBatchRequest request = batch(3);
    c.spoil(request);
    auto answer = send(request);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), https_sync_error(HttpsSyncErrorKind::InvalidRequest, c.text)) << c.what;
    EXPECT_FALSE(answer.error().retryable) << c.what;
  }
  struct Unbuildable {
    const char* what;
    std::string url;
    std::string token;
  };
  // Here the batch is valid and the endpoint is at fault. A line break in the token would end the
  // authorization field and start another one, and DEL is a control character too; both tokens are
  // refused instead of being stripped or escaped.
  const std::vector<Unbuildable> unbuildable = {
      {"no URL", "not a url", kToken},
      {"line break in the token", Sink::get().url(), "abc\r\nx-injected: 1"},
      {"DEL in the token", Sink::get().url(), "abc\x7f"},
  };
  for (const Unbuildable& c : unbuildable) {
    auto answer = send_https_sync_batch(*client_, HttpsEndpoint{c.url, c.token}, batch(1));
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), https_sync_error(HttpsSyncErrorKind::InvalidRequest, kUnbuildableRequestText)) << c.what;
  }
  // The sink has not been cleared since SetUp, so this one check covers the cases of both loops.
  EXPECT_TRUE(Sink::get().requests().empty());

  // A tab is allowed in a token, and one UUID in two capitalisations counts as two events.
  HttpsBatchRequest request = batch(2);
  // A comparison of the text keeps these two ids apart, whereas a comparison of the UUID values
  // would report a repeated event id.
  request.events[0].event_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  request.events[1].event_id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // A 204 still ends in an error, but in one of kind HttpStatus, which needs a reply from the
  // server. That shows the request passed the checks and went out.
  Sink::get().script(json::array({{{"status", 204}}}));
  auto answer = send_https_sync_batch(*client_, HttpsEndpoint{Sink::get().url(), "a\tb"}, request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, HttpsSyncErrorKind::HttpStatus);
  EXPECT_EQ(Sink::get().requests().size(), 1u);
}

TEST(UuidText, TakesTheFourTextFormsOfAnyVersion) {
  struct Case {
    const char* text;
    bool uuid;
  };
  // The accepted rows show hyphens, bare digits, braces and the urn prefix, with version digits 1
  // and 4 and even all zeros. The refused ones miss narrowly: 35 or 37 characters, a hyphen moved
  // by one place at the right length, the letter g, a brace left open, braces round bare digits, a
  // prefix in capitals, a leading blank.
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-D9CB-169F-A165-70867728950E", true},  // version 1, upper case
      {"0f8fad5bd9cb469fa16570867728950e", true},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", false},
      {"0f8fad5g-d9cb-469f-a165-70867728950e", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e", false},
      {"{0f8fad5bd9cb469fa16570867728950e}", false},
      {"URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e", false},
      {" 0f8fad5b-d9cb-469f-a165-70867728950e", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.uuid) << c.text;
}

// The status alone picks the text and decides whether a retry makes sense. The Retry-After value
// is reported beside them and changes neither.
TEST_F(ExchangeTest, AnswersEveryStatusByTheTable) {
  struct Case {
    int status;
    json headers;
    std::string_view text;
    bool retryable;
    std::optional<std::uint64_t> retry_after;
  };
  const json none = json::array();
  // Worth retrying are 408, 429, 500, 502, 503 and 504; 501 and 505 are not, though they are
  // server errors too. Retry-After is read as whole seconds in digits with an optional plus sign.
  // 18446744073709551615 is the largest 64-bit value and is kept; one more gives no value instead
  // of a capped one, as do a date, a sign alone, a fraction or a trailing unit. 172800 comes
  // through uncut, since the sync run applies its own cap later.
  const std::vector<Case> cases = {
      {400, none, kBatchRefusedText, false, {}},
      {422, none, kBatchRefusedText, false, {}},
      {401, none, kTokenRefusedText, false, {}},
      {403, none, kTargetForbiddenText, false, {}},
      {408, none, kUnavailableText, true, {}},
      {429, {{"Retry-After", "+7"}}, kUnavailableText, true, 7},
      {500, none, kUnavailableText, true, {}},
      {502, none, kUnavailableText, true, {}},
      {503, {{"Retry-After", "120"}}, kUnavailableText, true, 120},
      {503, {{"Retry-After", "172800"}}, kUnavailableText, true, 172800},
      {503, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, kUnavailableText, true, {}},
      {503, {{"Retry-After", "18446744073709551615"}}, kUnavailableText, true, 18446744073709551615u},
      {503, {{"Retry-After", "18446744073709551616"}}, kUnavailableText, true, {}},
      {503, {{"Retry-After", "-1"}}, kUnavailableText, true, {}},
      {503, {{"Retry-After", "1.5"}}, kUnavailableText, true, {}},
      {503, {{"Retry-After", "+"}}, kUnavailableText, true, {}},
      {503, {{"Retry-After", "12 s"}}, kUnavailableText, true, {}},
      {504, {{"Retry-After", "0"}}, kUnavailableText, true, 0},
      // A Retry-After is read whatever the status.
      {401, {{"Retry-After", "30"}}, kTokenRefusedText, false, 30},
      {201, none, kUnexpectedStatusText, false, {}},
      {202, none, kUnexpectedStatusText, false, {}},
      {204, none, kUnexpectedStatusText, false, {}},
      {304, none, kUnexpectedStatusText, false, {}},
      {302, none, kUnexpectedStatusText, false, {}},  // a redirect without Location is not followed
      {404, none, kUnexpectedStatusText, false, {}},
      {418, none, kUnexpectedStatusText, false, {}},
      {501, none, kUnexpectedStatusText, false, {}},
      {505, none, kUnexpectedStatusText, false, {}},
  };
  for (const Case& c : cases) {
    Sink::get().script(json::array({{{"status", c.status}, {"headers", c.headers}, {"body", "{\"x\":1}"}}}));
    auto answer = send(batch(1));
    ASSERT_FALSE(answer) << c.status;
    const HttpsSyncError& error = answer.error();
    EXPECT_EQ(error.kind, HttpsSyncErrorKind::HttpStatus) << c.status;
    EXPECT_EQ(error.status, static_cast<std::uint16_t>(c.status));
    EXPECT_EQ(error.message, c.text) << c.status;
    EXPECT_EQ(error.retryable, c.retryable) << c.status;
    // Optionals are compared, so a wait of 0 and no usable value do not pass for each other.
    EXPECT_EQ(error.retry_after, c.retry_after) << c.status << " " << c.headers.dump();
  }
}

TEST_F(ExchangeTest, ReadsA200AnswerStrictly) {
  struct Case {
    const char* what;
    json step;
    std::optional<std::string_view> text;  // none: the answer is taken
  };
  // The sink builds a fitting answer itself and applies the named change to it. raw() sends the
  // given body as it stands, for bodies that have to be exact to the byte.
  const auto results = [](json spec) { return json{{"results", std::move(spec)}}; };
  const auto raw = [](std::string body) { return json{{"status", 200}, {"body", std::move(body)}}; };
  // The shape of the body is judged before its content: the raw rows carry a request id of "x"
  // that could not match, yet they get kInvalidAnswerText. Versions 1.0 and 256 do not read as a
  // version at all, while 0 and 2 read well and are then a mismatch. The number of results and
  // their event ids have texts of their own.
  const std::vector<Case> cases = {
      {"results in another order", results({{"mutate", "reversed"}}), std::nullopt},
      {"null optional members", results({{"default", {{"remote_id", nullptr}, {"message", nullptr}}}}), std::nullopt},
      {"an extra member", results({{"mutate", "extra_member"}}), kInvalidAnswerText},
      {"an extra member in a result", results({{"mutate", "extra_result_member"}}), kInvalidAnswerText},
      {"a repeated member", results({{"mutate", "repeated_member"}}), kInvalidAnswerText},
      {"a remote id that is a number", results({{"default", {{"remote_id", 5}}}}), kInvalidAnswerText},
      {"another status", results({{"default", {{"status", "queued"}}}}), kInvalidAnswerText},
      {"retryable as text", results({{"default", {{"retryable", "false"}}}}), kInvalidAnswerText},
      {"version as a real", raw(R"({"api_version":1.0,"request_id":"x","results":[]})"), kInvalidAnswerText},
      {"version 256", raw(R"({"api_version":256,"request_id":"x","results":[]})"), kInvalidAnswerText},
      {"no results", raw(R"({"api_version":1,"request_id":"x"})"), kInvalidAnswerText},
      {"an array", raw("[]"), kInvalidAnswerText},
      {"an empty body", raw(""), kInvalidAnswerText},
      {"text after the value", raw(R"({"api_version":1,"request_id":"x","results":[]} {})"), kInvalidAnswerText},
      {"a byte order mark", raw("\xEF\xBB\xBF{\"api_version\":1,\"request_id\":\"x\",\"results\":[]}"),
       kInvalidAnswerText},
      {"version 2", results({{"api_version", 2}}), kAnswerMismatchText},
      {"version 0", results({{"api_version", 0}}), kAnswerMismatchText},
      {"the request id in upper case", results({{"mutate", "upper_request_id"}}), kAnswerMismatchText},
      {"a result missing", results({{"mutate", "missing_result"}}), kResultCountText},
      {"a result too many", results({{"mutate", "extra_result"}}), kResultCountText},
      {"an unknown event", results({{"mutate", "unknown_event"}}), kUnknownResultText},
      {"an event answered twice", results({{"mutate", "repeated_event"}}), kUnknownResultText},
  };
  for (const Case& c : cases) {
    Sink::get().script(json::array({c.step}));
    const HttpsBatchRequest request = batch(3);
    auto answer = send(request);
    if (!c.text) {
      ASSERT_TRUE(answer) << c.what << ": " << answer.error().message;
      EXPECT_TRUE(validate_https_batch_response(request, *answer)) << c.what;
      continue;
    }
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), https_sync_error(HttpsSyncErrorKind::InvalidResponse, *c.text)) << c.what;
    // Unlike a bad request, which would be refused again, a bad answer is worth another try.
    EXPECT_TRUE(answer.error().retryable) << c.what;
  }
}

TEST_F(ExchangeTest, ReadsTheResultsMembers) {
  const HttpsBatchRequest request = batch(4);
  const auto& e = request.events;
  json events = {
      {e[0].event_id, {{"status", "accepted"}, {"retryable", true}, {"remote_id", "r-1"}}},
      {e[1].event_id, {{"status", "rejected"}, {"retryable", true}, {"message", ""}, {"error_code", "E1"}}},
      {e[2].event_id, {{"status", "rejected"}, {"error_code", "E2"}, {"message", nullptr}}},
      {e[3].event_id, {{"status", "rejected"}}},
  };
  Sink::get().script(json::array({{{"results", {{"events", events}}}}}));
  auto answer = send(request);
  ASSERT_TRUE(answer) << answer.error().message;
  const auto& r = answer->results;
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].status, HttpsBatchStatus::Accepted);
  EXPECT_TRUE(r[0].retryable);
  EXPECT_EQ(r[0].remote_id, "r-1");
  EXPECT_EQ(rejected_event_message(r[1]), "");  // an empty message is kept
  EXPECT_TRUE(r[1].retryable);
  // The message comes first, then the error code, then a fixed text: r[1] has "" and E1 and gives
  // "", r[2] has a null message and gives E2, r[3] has neither and gives kEventRejectedText.
  EXPECT_EQ(rejected_event_message(r[2]), "E2");
  EXPECT_FALSE(r[2].message);
  EXPECT_EQ(rejected_event_message(r[3]), kEventRejectedText);
}

TEST_F(ExchangeTest, CapsThe200BodyAt16MiB) {
  // The two script steps serve the two sends in turn: an answer filled up to exactly the limit is
  // taken, and one byte more is refused.
  const std::size_t cap = kHttpsSyncMaxAnswerBytes;
  Sink::get().script(json::array(
      {{{"results", json::object()}, {"pad_to", cap}}, {{"results", json::object()}, {"pad_to", cap + 1}}}));
  auto at_cap = send(batch(2));
  EXPECT_TRUE(at_cap) << at_cap.error().message;
  auto beyond = send(batch(2));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), https_sync_error(HttpsSyncErrorKind::InvalidResponse, kInvalidAnswerText));
}

TEST_F(ExchangeTest, FollowsRedirectsAsTheirStatusesSay) {
  const HttpsBatchRequest request = batch(1);
  const std::string body = https_batch_request_body(request);

  // 307 to another port: the same POST and body, without the authorization field.
  Sink::get().script(json::array({{{"redirect", 307}, {"to", "alt"}, {"path", "/moved"}}}));
  // One step is scripted, so the request that follows the redirect gets the sink's ordinary answer
  // and the exchange succeeds.
  auto moved = send(request);
  ASSERT_TRUE(moved) << moved.error().message;
  auto requests = Sink::get().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["port"], Sink::get().port("alt"));
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["path"], "/moved");
  EXPECT_EQ(requests[1]["body"], body);
  EXPECT_EQ(header(requests[1], "idempotency-key"), request.request_id);
  // Another port makes another origin although the host is the same, and the token must not travel
  // there. The idempotency key does, so the server can still recognise the batch.
  EXPECT_FALSE(header(requests[1], "authorization"));

  // 308 on the same origin keeps it.
  Sink::get().reset();
  Sink::get().script(json::array({{{"redirect", 308}, {"path", "/again"}}}));
  ASSERT_TRUE(send(request));
  requests = Sink::get().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["body"], body);
  EXPECT_EQ(header(requests[1], "authorization"), std::string("Bearer ") + kToken);

  // 301, 302 and 303: a GET without body, which the answer then does not fit.
  for (int status : {301, 302, 303}) {
    Sink::get().reset();
    // The second step is a 200 with an empty body, since a GET without a batch gives the sink no
    // events to answer. The exchange follows the redirect and then fails on reading that answer.
    Sink::get().script(json::array({{{"redirect", status}, {"path", "/seen"}}, {{"status", 200}, {"body", ""}}}));
    auto answer = send(request);
    ASSERT_FALSE(answer) << status;
    EXPECT_EQ(answer.error().message, kInvalidAnswerText) << status;
    requests = Sink::get().requests();
    ASSERT_EQ(requests.size(), 2u) << status;
    EXPECT_EQ(requests[1]["method"], "GET") << status;
    EXPECT_EQ(requests[1]["body"], "") << status;
    EXPECT_FALSE(header(requests[1], "content-length")) << status;
  }

  // Ten redirects in a row are followed; the eleventh fails the exchange.
  for (int redirects : {10, 11}) {
    Sink::get().reset();
    json steps = json::array();
    for (int i = 0; i < redirects; ++i) steps.push_back({{"redirect", 307}, {"path", "/r" + std::to_string(i)}});
    Sink::get().script(steps);
    auto answer = send(request);
    EXPECT_EQ(answer.has_value(), redirects == 10) << redirects;
    if (!answer) {
      EXPECT_EQ(answer.error(), https_sync_error(HttpsSyncErrorKind::Transport, kTransportText));
    }
    // Eleven in both rounds. With 10 redirects it is the first request plus ten followed ones, the
    // last of which gets a normal answer. With 11, the eleventh request is answered by one more
    // redirect, which is not followed.
    EXPECT_EQ(Sink::get().requests().size(), 11u) << redirects;
  }

  // A redirect to http:// is not followed, whatever its status: the batch never goes out in clear.
  for (int status : {307, 308, 302}) {
    Sink::get().reset();
    const std::string clear = "http://127.0.0.1:" + std::to_string(Sink::get().port("plain")) + "/clear";
    Sink::get().script(json::array({{{"redirect", status}, {"location", clear}}}));
    auto answer = send(request);
    ASSERT_FALSE(answer) << status;
    EXPECT_EQ(answer.error(), https_sync_error(HttpsSyncErrorKind::Transport, kTransportText)) << status;
    EXPECT_EQ(Sink::get().requests().size(), 1u) << status;  // nothing reached the clear port
  }
}

TEST_F(ExchangeTest, RefusesAServerItCannotVerify) {
  for (const char* port : {"wrong_ca", "wrong_name"}) {
    auto answer = send(batch(1), Sink::get().url(port));
    ASSERT_FALSE(answer) << port;
    EXPECT_EQ(answer.error(), https_sync_error(HttpsSyncErrorKind::Transport, kTransportText)) << port;
  }
  // The TLS handshake fails before an HTTP request is written, so neither the batch nor the token
  // has gone out.
  EXPECT_TRUE(Sink::get().requests().empty());
  // The same certificate under its other name.
  auto by_name = send(batch(1), "https://localhost:" + std::to_string(Sink::get().port("main")) + "/sync");
  // The name check goes by the host as written in the URL, so the certificate has to name
  // localhost besides 127.0.0.1.
  EXPECT_TRUE(by_name) << by_name.error().message;
}

TEST_F(ExchangeTest, NoServerIsATransportFailure) {
  // A port that was just free.
  auto answer = send(batch(1), "https://127.0.0.1:1/sync");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), https_sync_error(HttpsSyncErrorKind::Transport, kTransportText));
}

TEST_F(ExchangeTest, EndsAtTheInjectedTimeLimits) {
  // Limits of two seconds lie well between the stalls of 6 s and the pauses of 0.2 s, so no case
  // hangs on a small difference in timing.
  auto made = HttpsSyncClient::create({std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)});
  ASSERT_TRUE(made);
  HttpsSyncClient quick = std::move(*made);
  const auto send_quick = [&](const HttpsBatchRequest& request) {
    return send_https_sync_batch(quick, HttpsEndpoint{Sink::get().url(), kToken}, request);
  };
  // Each stall ends in a full answer: only the limit makes the exchange fail.
  Sink::get().script(json::array({{{"results", json::object()}, {"delay", 6}},
                                  {{"results", json::object()}, {"stall_body", 6}},
                                  {{"results", json::object()}, {"delay", 0.2}, {"stall_body", 0.2}}}));
  auto before_head = send_quick(batch(1));
  ASSERT_FALSE(before_head);
  EXPECT_EQ(before_head.error(), https_sync_error(HttpsSyncErrorKind::Transport, kTransportText));
  auto inside_body = send_quick(batch(1));
  ASSERT_FALSE(inside_body);
  // The kind of error depends on how far the exchange got: before the head it is a transport
  // failure, but once a 200 has arrived a body that is cut off counts as an invalid answer.
  EXPECT_EQ(inside_body.error(), https_sync_error(HttpsSyncErrorKind::InvalidResponse, kInvalidAnswerText));
  // Short pauses within the limits are fine.
  auto within = send_quick(batch(1));
  EXPECT_TRUE(within) << within.error().message;
}

TEST_F(ExchangeTest, WaitsFifteenSecondsForTheHead) {
  Sink::get().script(json::array({{{"results", json::object()}, {"delay", 17}}}));
  const auto start = std::chrono::steady_clock::now();
  auto answer = send(batch(1));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), https_sync_error(HttpsSyncErrorKind::Transport, kTransportText));
  // No upper bound is measured. The failure itself shows it, as waiting for the full 17 s would
  // have brought a good answer.
  EXPECT_GE(waited, std::chrono::seconds(15));
}

TEST_F(ExchangeTest, GoesThroughTheProxyTheEnvironmentNames) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(Sink::get().port("proxy"));
  const std::string target = "127.0.0.1:" + std::to_string(Sink::get().port("main"));
  // Picks the CONNECT requests out of everything the sink recorded and gives their targets in
  // order. The token check runs along with each call.
  const auto connects = [] {
    std::vector<std::string> out;
    for (const json& entry : Sink::get().records()) {
      if (!entry.contains("connect")) continue;
      out.push_back(entry["connect"]);
      // The proxy never sees the bearer token: the exchange's fields go to the server only.
      for (const auto& line : entry["headers"]) EXPECT_EQ(line.get<std::string>().find(kToken), std::string::npos);
    }
    return out;
  };
  for (const char* variable : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY"}) {
    Sink::get().reset();
    setenv(variable, proxy.c_str(), 1);
    // Made after setenv, whereas the fixture's client_ was made in SetUp, before the variable was
    // there.
    auto client = HttpsSyncClient::create();
    ASSERT_TRUE(client);
    auto answer = send_https_sync_batch(*client, HttpsEndpoint{Sink::get().url(), kToken}, batch(1));
    EXPECT_TRUE(answer) << variable << ": " << answer.error().message;
    // One CONNECT for the server's host and port: the proxy opens a tunnel, and the POST travels
    // inside TLS to the sink.
    EXPECT_EQ(connects(), std::vector<std::string>{target}) << variable;
    EXPECT_EQ(Sink::get().requests().size(), 1u) << variable;

    // NO_PROXY names the host: straight to it.
    Sink::get().reset();
    // The proxy variable is still set at this point, so the direct connection shows that NO_PROXY
    // wins over it.
    setenv("NO_PROXY", "127.0.0.1", 1);
    auto direct_client = HttpsSyncClient::create();
    ASSERT_TRUE(direct_client);
    auto direct = send_https_sync_batch(*direct_client, HttpsEndpoint{Sink::get().url(), kToken}, batch(1));
    EXPECT_TRUE(direct) << variable << ": " << direct.error().message;
    EXPECT_TRUE(connects().empty()) << variable;
    EXPECT_EQ(Sink::get().requests().size(), 1u) << variable;
    // The environment belongs to the whole process: a leftover NO_PROXY would send the next round
    // straight to the server, and a leftover proxy variable would reach into later tests.
    testing::clear_proxy_variables();
  }
}

}  // namespace
}  // namespace kestrane::sync
