// The batch forms without a network: Retry-After values, header values, a batch failed as a whole, and the answer
// check against its request.

#include "sync/https_batch.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane::sync {
namespace {

TEST(HttpsBatch, ReadsRetryAfterAsWholeSecondsOnly) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> seconds;
  };
  const Case cases[] = {
      {"0", 0},
      {"120", 120},
      {"+120", 120},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"12 s", std::nullopt},
      {"12\t", std::nullopt},
      {"Fri, 31 Dec 1999 23:59:59 GMT", std::nullopt},
      {"\xEF\xBC\x95", std::nullopt},  // a full-width digit
      {"1\x7f", std::nullopt},
      {"1\x01", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.seconds) << c.value;
}

TEST(HttpsBatch, HeaderValuesTakeTabsButNoOtherControlBytes) {
  EXPECT_TRUE(is_usable_header_value("Bearer a\tb ü"));
  EXPECT_TRUE(is_usable_header_value(""));
  for (const std::string& bad :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("\x7f"), std::string("\x1f")}) {
    EXPECT_FALSE(is_usable_header_value(bad));
  }
}

HttpsBatchRequest two_events() {
  HttpsBatchRequest request;
  request.request_id = "9b2f4c1e-0d3a-4f5b-8c6d-7e8f9a0b1c2d";
  request.destination = "mssql";
  request.events = {{"0f8fad5b-d9cb-469f-a165-70867728950e", "batch_category", base::sort_json_text("{}").value()},
                    {"7c9e6679-7425-40de-944b-e07fc1f90ae7", "tool_inspection_result",
                     base::sort_json_text(R"({"b":[1.50],"a":"\u0000"})").value()}};
  return request;
}

TEST(HttpsBatch, WritesTheBodyInMemberOrder) {
  EXPECT_EQ(https_batch_request_body(two_events()),
            R"({"api_version":1,"request_id":"9b2f4c1e-0d3a-4f5b-8c6d-7e8f9a0b1c2d","destination":"mssql","events":[)"
            R"({"event_id":"0f8fad5b-d9cb-469f-a165-70867728950e","aggregate_type":"batch_category","payload":{}},)"
            R"({"event_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","aggregate_type":"tool_inspection_result",)"
            R"("payload":{"a":"\u0000","b":[1.50]}}]})");
}

TEST(HttpsBatch, AFailedBatchRejectsEveryEventAlike) {
  const HttpsBatchRequest request = two_events();
  const HttpsBatchResponse answer = fail_batch_events(request, true, kUnavailableText);
  EXPECT_EQ(answer.api_version, 1);
  EXPECT_EQ(answer.request_id, request.request_id);
  ASSERT_EQ(answer.results.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const HttpsBatchResult& result = answer.results[i];
    EXPECT_EQ(result.event_id, request.events[i].event_id);
    EXPECT_EQ(result.status, HttpsBatchStatus::Rejected);
    EXPECT_TRUE(result.retryable);
    EXPECT_FALSE(result.remote_id);
    EXPECT_FALSE(result.error_code);
    EXPECT_EQ(rejected_event_message(result), kUnavailableText);
  }
  // It fits its request, so the run may check it like any answer.
  EXPECT_TRUE(validate_https_batch_response(request, answer));
}

TEST(HttpsBatch, ChecksAnAnswerAgainstItsRequestInOrder) {
  const HttpsBatchRequest request = two_events();
  const auto check = [&](const std::string& body) -> std::string {
    auto answer = read_https_batch_response(body);
    if (!answer) return answer.error().message;
    auto valid = validate_https_batch_response(request, *answer);
    return valid ? "valid" : valid.error().message;
  };
  const std::string id = request.request_id;
  const std::string a = R"({"event_id":"0f8fad5b-d9cb-469f-a165-70867728950e","status":"accepted","retryable":false})";
  const std::string b = R"({"event_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","status":"rejected","retryable":true})";
  const std::string unknown =
      R"({"event_id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","status":"rejected","retryable":true})";
  EXPECT_EQ(check(R"({"results":[)" + b + "," + a + R"(],"request_id":")" + id + R"(","api_version":1})"), "valid");
  EXPECT_EQ(check(" \n{\"api_version\":1,\"request_id\":\"" + id + "\",\"results\":[" + a + "," + b + "]}\r\n"),
            "valid");
  // The version is checked before the number of results, and that before each result.
  EXPECT_EQ(check(R"({"api_version":2,"request_id":")" + id + R"(","results":[]})"), kAnswerMismatchText);
  EXPECT_EQ(check(R"({"api_version":1,"request_id":")" + id + R"(","results":[)" + a + "]}"), kResultCountText);
  EXPECT_EQ(check(R"({"api_version":1,"request_id":")" + id + R"(","results":[)" + a + "," + unknown + "]}"),
            kUnknownResultText);
  EXPECT_EQ(check(R"({"api_version":1,"request_id":")" + id + R"(","results":[)" + a + "," + a + "]}"),
            kUnknownResultText);
  EXPECT_EQ(check(R"({"api_version":-1,"request_id":")" + id + R"(","results":[]})"), kInvalidAnswerText);
  EXPECT_EQ(check(R"({"api_version":1,"request_id":null,"results":[]})"), kInvalidAnswerText);
  EXPECT_EQ(check(R"({"api_version":1,"request_id":")" + id + R"(","results":[1]})"), kInvalidAnswerText);
  EXPECT_EQ(check(R"({"api_version":1,"request_id":")" + id +
                  R"(","results":[{"event_id":"x","status":"accepted","retryable":false,"status":"accepted"}]})"),
            kInvalidAnswerText);
  EXPECT_EQ(check(R"({"api_version":1,"request_id":")" + id + R"(","results":[{"event_id":"x","status":"accepted"}]})"),
            kInvalidAnswerText);
}

}  // namespace
}  // namespace kestrane::sync
