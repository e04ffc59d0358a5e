#pragma once

// One batch of outbox events as the remote HTTPS API takes it, and that API's answer: the request and answer types,
// the checks of both, the request body, the reading of a 200 answer, the Retry-After field and the status table.
// None of this touches the network; the exchange itself is sync/https_exchange.h.
//
// The request body is one compact JSON text:
//   {"api_version":1,"request_id":"<uuid>","destination":"mysql","events":[
//     {"event_id":"<uuid>","aggregate_type":"torque_test_record","payload":{...members sorted at every depth...}}]}
// The answer of a 200 is {"api_version":1,"request_id":"<the same>","results":[{"event_id":..,"status":"accepted"
// or "rejected","retryable":bool, optional "remote_id", "error_code", "message" (text or null)}]}: members in any
// order, none unknown or repeated, exactly one result per event.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sorted_json.h"

namespace kestrane::sync {

inline constexpr std::size_t kHttpsSyncMaxBatch = 100;
inline constexpr std::uint8_t kHttpsSyncApiVersion = 1;
inline constexpr long kHttpsSyncMaxRedirects = 10;
// The largest 200 body read; 100 results take a small fraction of it.
inline constexpr std::size_t kHttpsSyncMaxAnswerBytes = std::size_t{16} * 1024 * 1024;

// The entity types an event may carry, in this order; the older inspection names stand for rows of older data.
inline constexpr std::array<std::string_view, 10> kSyncAggregateTypes = {
    "static_torque_record",   "dynamic_torque_record",  "torque_angle_record",     "torque_test_record",
    "batch_operation_record", "batch_category",         "daily_inspection_detail", "daily_inspection_result",
    "tool_inspection_detail", "tool_inspection_result",
};

// What of a target's configuration the exchange uses: where to post and the bearer credential.
struct HttpsEndpoint {
  std::string api_url;
  std::string bearer_token;
};

// One queued event. `payload` is the row's payload text, read and rewritten with its members sorted.
struct HttpsSyncEvent {
  std::string event_id;
  std::string aggregate_type;
  base::SortedJsonText payload;
};

struct HttpsBatchRequest {
  std::uint8_t api_version = kHttpsSyncApiVersion;
  std::string request_id;   // a fresh UUID per batch, also the idempotency key
  std::string destination;  // "mysql" or "mssql"
  std::vector<HttpsSyncEvent> events;
};

enum class HttpsBatchStatus : std::uint8_t { Accepted, Rejected };

struct HttpsBatchResult {
  std::string event_id;
  HttpsBatchStatus status = HttpsBatchStatus::Rejected;
  std::optional<std::string> remote_id;
  std::optional<std::string> error_code;
  std::optional<std::string> message;
  bool retryable = false;
};

struct HttpsBatchResponse {
  std::uint8_t api_version = 0;
  std::string request_id;
  std::vector<HttpsBatchResult> results;
};

// The kinds of a failed exchange; each text below belongs to one kind.
enum class HttpsSyncErrorKind : std::uint8_t { InvalidRequest, Transport, HttpStatus, InvalidResponse };

struct HttpsSyncError {
  std::optional<std::uint64_t> retry_after;  // seconds; HttpStatus only, when the field read as a number
  std::string message;
  std::optional<std::uint16_t> status;  // HttpStatus only
  bool retryable = false;
  HttpsSyncErrorKind kind = HttpsSyncErrorKind::InvalidRequest;

  bool operator==(const HttpsSyncError&) const = default;
};

// The texts of the exchange's failures.
inline constexpr std::string_view kBadApiVersionText = "HTTPS 批次 API 版本無效。";
inline constexpr std::string_view kBadRequestIdText = "HTTPS 批次請求 ID 無效。";
inline constexpr std::string_view kBadDestinationText = "HTTPS 同步目標無效。";
inline constexpr std::string_view kBadEventCountText = "HTTPS 同步批次必須包含 1 至 100 筆事件。";
inline constexpr std::string_view kBadEventIdText = "HTTPS 同步事件 ID 無效或重複。";
inline constexpr std::string_view kBadAggregateTypeText = "HTTPS 同步事件類型不受支援。";
inline constexpr std::string_view kPayloadNotObjectText = "HTTPS 同步事件 payload 必須為 JSON object。";
inline constexpr std::string_view kUnbuildableRequestText = "無法建立 HTTPS 批次請求。";
inline constexpr std::string_view kTransportText = "HTTPS API 連線失敗。";
inline constexpr std::string_view kBatchRefusedText = "HTTPS API 拒絕批次資料。";
inline constexpr std::string_view kTokenRefusedText = "HTTPS API 存取權杖驗證失敗。";
inline constexpr std::string_view kTargetForbiddenText = "HTTPS API 未授權此同步目標。";
inline constexpr std::string_view kUnavailableText = "HTTPS API 暫時無法使用。";
inline constexpr std::string_view kUnexpectedStatusText = "HTTPS API 回應未預期狀態。";
inline constexpr std::string_view kInvalidAnswerText = "HTTPS API 回應格式無效。";
inline constexpr std::string_view kAnswerMismatchText = "HTTPS API 回應版本或請求 ID 不一致。";
inline constexpr std::string_view kResultCountText = "HTTPS API 回應缺少或多出事件結果。";
inline constexpr std::string_view kUnknownResultText = "HTTPS API 回應包含未知或重複的事件結果。";
inline constexpr std::string_view kEventRejectedText = "HTTPS API 拒絕此事件。";

// An error of one of the kinds without status: InvalidRequest (not retryable), Transport and InvalidResponse
// (retryable).
HttpsSyncError https_sync_error(HttpsSyncErrorKind kind, std::string_view message);

// Whether `text` is a UUID in one of its text forms: 32 hexadecimal digits, the 8-4-4-4-12 form, that form in
// braces or after "urn:uuid:"; digits of either case, any version.
bool is_uuid_text(std::string_view text);

bool is_sync_aggregate_type(std::string_view type);

// The three checks of one event in their order (`earlier_ids` the ids of the events before it), or the failing
// check's text.
std::optional<std::string_view> check_sync_event(const HttpsSyncEvent& event,
                                                 const std::vector<std::string_view>& earlier_ids);

// The request checks in order: version, request id, destination, event count, then each event. The first failure,
// of kind InvalidRequest.
std::expected<void, HttpsSyncError> check_https_batch_request(const HttpsBatchRequest& request);

// The request body (compact; the members in their order, each payload as its sorted text).
std::string https_batch_request_body(const HttpsBatchRequest& request);

// A header field value the request can carry: no byte below 0x20 other than tab, and no 0x7F.
bool is_usable_header_value(std::string_view value);

// The seconds of a Retry-After value: an optional "+" and one or more decimal digits fitting 64 bits, nothing
// else; none for any other value, and for one holding a byte that is neither visible ASCII nor tab.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// The error of a status other than 200, by the status table.
HttpsSyncError https_status_error(std::uint16_t status, std::optional<std::uint64_t> retry_after);

// Reads a 200 body strictly; any fault is InvalidResponse with kInvalidAnswerText.
std::expected<HttpsBatchResponse, HttpsSyncError> read_https_batch_response(std::string_view body);

// One result object of an answer.
std::expected<HttpsBatchResult, HttpsSyncError> deserialize_https_batch_result(const base::Json& value);

// The answer against its request: version and request id, the number of results, each result's event.
std::expected<void, HttpsSyncError> validate_https_batch_response(const HttpsBatchRequest& request,
                                                                  const HttpsBatchResponse& answer);

// The text recorded for a rejected event: its message, else its error code, else kEventRejectedText. An empty
// text given by the API is kept.
std::string rejected_event_message(const HttpsBatchResult& result);

// The answer standing for a batch that failed as a whole: every event rejected with `message` and `retryable`.
HttpsBatchResponse fail_batch_events(const HttpsBatchRequest& request, bool retryable, std::string_view message);

}  // namespace kestrane::sync
