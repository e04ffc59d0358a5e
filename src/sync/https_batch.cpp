/*
 * Turns one batch of sync events into a request body and turns the remote API's reply back into
 * checked results, without any network access. A request goes through check_https_batch_request
 * before https_batch_request_body, because the writer inserts each payload unescaped and relies on
 * the check that it is a JSON object. A 200 body goes through read_https_batch_response, which
 * judges its shape alone, and then validate_https_batch_response, which compares it with the
 * request. Other statuses become errors in https_status_error. The functions share no state, so
 * the caller keeps this order.
 */
#include "sync/https_batch.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <utility>

#include "core/hex_text.h"

namespace kestrane::sync {
namespace {

HttpsSyncError invalid_request(std::string_view message) {
  return https_sync_error(HttpsSyncErrorKind::InvalidRequest, message);
}

std::unexpected<HttpsSyncError> invalid_answer() {
  return std::unexpected(https_sync_error(HttpsSyncErrorKind::InvalidResponse, kInvalidAnswerText));
}

// An empty text passes, so the caller settles the length first.
bool all_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return core::hex_digit_value(c) >= 0; });
}

// The length is tested first, so the four hyphen places 8, 13, 18 and 23 lie inside the text and
// the other 32 characters must be digits.
bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : core::hex_digit_value(text[i]) < 0) return false;
  }
  return true;
}

// Reads the optional text members: a text, or null or absent for none.
bool read_optional_text(const base::Json& value, std::optional<std::string>& out) {
  // `out` stays untouched, so in a fresh result null and an absent member both end as nullopt.
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

}  // namespace

// Retryability follows from the kind alone. HttpStatus would come out here as not retryable and
// without a status, so such errors are built by https_status_error instead.
HttpsSyncError https_sync_error(HttpsSyncErrorKind kind, std::string_view message) {
  HttpsSyncError error;
  error.kind = kind;
  error.message = std::string(message);
  error.retryable = kind == HttpsSyncErrorKind::Transport || kind == HttpsSyncErrorKind::InvalidResponse;
  return error;
}

bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) return all_hex(text);
  // 38 is the 36 characters of the hyphenated form plus two braces. Braces around 32 bare digits
  // make 34 characters and fail.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated_uuid(text.substr(1, 36));
  constexpr std::string_view kUrn = "urn:uuid:";
  // The prefix is matched in lower case only, and bare digits after it are refused.
  if (text.starts_with(kUrn)) return is_hyphenated_uuid(text.substr(kUrn.size()));
  return is_hyphenated_uuid(text);
}

bool is_sync_aggregate_type(std::string_view type) {
  return std::find(kSyncAggregateTypes.begin(), kSyncAggregateTypes.end(), type) != kSyncAggregateTypes.end();
}

// Ids are compared as exact text. The search is linear, which the batch limit keeps small: 100
// events need at most 4950 comparisons in all.
std::optional<std::string_view> check_sync_event(const HttpsSyncEvent& event,
                                                 const std::vector<std::string_view>& earlier_ids) {
  if (!is_uuid_text(event.event_id) ||
      std::find(earlier_ids.begin(), earlier_ids.end(), std::string_view(event.event_id)) != earlier_ids.end()) {
    return kBadEventIdText;
  }
  if (!is_sync_aggregate_type(event.aggregate_type)) return kBadAggregateTypeText;
  if (!event.payload.is_object) return kPayloadNotObjectText;
  return std::nullopt;
}

// The order of the checks decides which text is reported when several things are wrong. The event
// count comes before the loop, so an oversized batch never reaches the pairwise id comparison.
std::expected<void, HttpsSyncError> check_https_batch_request(const HttpsBatchRequest& request) {
  if (request.api_version != kHttpsSyncApiVersion) return std::unexpected(invalid_request(kBadApiVersionText));
  if (!is_uuid_text(request.request_id)) return std::unexpected(invalid_request(kBadRequestIdText));
  if (request.destination != "mysql" && request.destination != "mssql") {
    return std::unexpected(invalid_request(kBadDestinationText));
  }
  if (request.events.empty() || request.events.size() > kHttpsSyncMaxBatch) {
    return std::unexpected(invalid_request(kBadEventCountText));
  }
  // These views point into the request's own strings, which must stay unchanged during the loop.
  // An id is added after its own check, otherwise each event would count as its own duplicate.
  std::vector<std::string_view> earlier;
  earlier.reserve(request.events.size());
  for (const HttpsSyncEvent& event : request.events) {
    if (auto fault = check_sync_event(event, earlier)) return std::unexpected(invalid_request(*fault));
    earlier.push_back(event.event_id);
  }
  return {};
}

std::string https_batch_request_body(const HttpsBatchRequest& request) {
  // Only an estimate to spare reallocations; a low one costs time, not correctness. Payloads of
  // 300 and 500 bytes give 128 + 428 + 628 = 1184.
  std::size_t size = 128;
  for (const HttpsSyncEvent& event : request.events) size += event.payload.text.size() + 128;
  std::string body;
  body.reserve(size);
  body += "{\"api_version\":";
  body += std::to_string(request.api_version);
  body += ",\"request_id\":";
  base::append_json_string(body, request.request_id);
  body += ",\"destination\":";
  base::append_json_string(body, request.destination);
  body += ",\"events\":[";
  bool first = true;
  for (const HttpsSyncEvent& event : request.events) {
    if (!first) body += ',';
    first = false;
    body += "{\"event_id\":";
    base::append_json_string(body, event.event_id);
    body += ",\"aggregate_type\":";
    base::append_json_string(body, event.aggregate_type);
    body += ",\"payload\":";
    // The payload is already JSON text, so it goes in as it stands; append_json_string would turn
    // the object into a quoted string.
    body += event.payload.text;
    body += '}';
  }
  body += "]}";
  return body;
}

bool is_usable_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // refuse them as control bytes. They pass here, as does an empty value.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b > 0x7E) && b != '\t') return std::nullopt;
  }
  // from_chars accepts no plus sign, so one is removed first: "+120" gives 120, "+" leaves nothing
  // and gives none, and "++5" fails the digit test. The date form of the field gives none too.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t seconds = 0;
  const auto [end, fault] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // A number beyond 64 bits gives none instead of a wrapped or capped value: 18446744073709551615
  // is read, 18446744073709551616 is not.
  if (fault != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return seconds;
}

HttpsSyncError https_status_error(std::uint16_t status, std::optional<std::uint64_t> retry_after) {
  HttpsSyncError error;
  error.kind = HttpsSyncErrorKind::HttpStatus;
  error.status = status;
  // Kept for every status, so a value here does not by itself mean that the error is retryable.
  error.retry_after = retry_after;
  switch (status) {
    case 400:
    case 422:
      error.message = std::string(kBatchRefusedText);
      break;
    case 401:
      error.message = std::string(kTokenRefusedText);
      break;
    case 403:
      error.message = std::string(kTargetForbiddenText);
      break;
    // The only statuses worth another attempt with the same batch; each other case leaves
    // `retryable` at false.
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      error.message = std::string(kUnavailableText);
      error.retryable = true;
      break;
    default:
      error.message = std::string(kUnexpectedStatusText);
      break;
  }
  return error;
}

std::expected<HttpsBatchResult, HttpsSyncError> deserialize_https_batch_result(const base::Json& value) {
  if (!value.is_object()) return invalid_answer();
  HttpsBatchResult result;
  // One flag per known member, under the index set in the branches below. They serve to refuse a
  // repeated member and, after the loop, to find a missing one.
  bool seen[6] = {};
  for (const auto& [name, member] : value.get_ref<const base::Json::object_t&>()) {
    int index = -1;
    if (name == "event_id") {
      index = 0;
      if (!member.is_string()) return invalid_answer();
      result.event_id = member.get<std::string>();
    } else if (name == "status") {
      index = 1;
      if (!member.is_string()) return invalid_answer();
      const auto& status = member.get_ref<const std::string&>();
      if (status == "accepted") {
        result.status = HttpsBatchStatus::Accepted;
      } else if (status == "rejected") {
        result.status = HttpsBatchStatus::Rejected;
      } else {
        return invalid_answer();
      }
    } else if (name == "remote_id") {
      index = 2;
      if (!read_optional_text(member, result.remote_id)) return invalid_answer();
    } else if (name == "error_code") {
      index = 3;
      if (!read_optional_text(member, result.error_code)) return invalid_answer();
    } else if (name == "message") {
      index = 4;
      if (!read_optional_text(member, result.message)) return invalid_answer();
    } else if (name == "retryable") {
      index = 5;
      if (!member.is_boolean()) return invalid_answer();
      result.retryable = member.get<bool>();
    } else {
      return invalid_answer();
    }
    if (seen[index]) return invalid_answer();
    seen[index] = true;
  }
  // Only event_id, status and retryable are required; the three optional texts may be absent.
  if (!seen[0] || !seen[1] || !seen[5]) return invalid_answer();
  return result;
}

std::expected<HttpsBatchResponse, HttpsSyncError> read_https_batch_response(std::string_view body) {
  constexpr base::JsonTextOptions kOptions{
      .max_depth = base::kMaxCallJsonDepth, .skip_byte_order_mark = false, .compact_arrays = false};
  const auto read = base::parse_json_text(body, kOptions);
  if (!read || !read->is_object()) return invalid_answer();
  HttpsBatchResponse answer;
  bool seen[3] = {};
  for (const auto& [name, member] : read->get_ref<const base::Json::object_t&>()) {
    int index = -1;
    if (name == "api_version") {
      index = 0;
      // The range is tested before narrowing to 8 bits: 257 would otherwise become 1 and pass as
      // the current version. Negative and fractional numbers fail the type test. A version such as
      // 2 is readable here and refused later by validate_https_batch_response.
      if (!member.is_number_unsigned() || member.get<std::uint64_t>() > 255) return invalid_answer();
      answer.api_version = static_cast<std::uint8_t>(member.get<std::uint64_t>());
    } else if (name == "request_id") {
      index = 1;
      if (!member.is_string()) return invalid_answer();
      answer.request_id = member.get<std::string>();
    } else if (name == "results") {
      index = 2;
      if (!member.is_array()) return invalid_answer();
      answer.results.reserve(member.size());
      for (const base::Json& item : member) {
        auto result = deserialize_https_batch_result(item);
        // One bad result refuses the whole answer; the results read before it are dropped.
        if (!result) return std::unexpected(std::move(result.error()));
        answer.results.push_back(std::move(*result));
      }
    } else {
      return invalid_answer();
    }
    if (seen[index]) return invalid_answer();
    seen[index] = true;
  }
  if (!seen[0] || !seen[1] || !seen[2]) return invalid_answer();
  return answer;
}

std::expected<void, HttpsSyncError> validate_https_batch_response(const HttpsBatchRequest& request,
                                                                  const HttpsBatchResponse& answer) {
  const auto fail = [](std::string_view text) {
    return std::unexpected(https_sync_error(HttpsSyncErrorKind::InvalidResponse, text));
  };
  if (answer.api_version != kHttpsSyncApiVersion || answer.request_id != request.request_id) {
    return fail(kAnswerMismatchText);
  }
  // With equal counts and unique request ids, a distinct match for each result also proves that no
  // event lacks one. For events A and B, the results A and A fail at the second A, whose id has
  // already left the set.
  if (answer.results.size() != request.events.size()) return fail(kResultCountText);
  std::unordered_set<std::string_view> waiting;
  waiting.reserve(request.events.size());
  for (const HttpsSyncEvent& event : request.events) waiting.insert(event.event_id);
  for (const HttpsBatchResult& result : answer.results) {
    // Each event answered once: its id leaves the set with its first result.
    if (waiting.erase(result.event_id) == 0) return fail(kUnknownResultText);
  }
  return {};
}

std::string rejected_event_message(const HttpsBatchResult& result) {
  if (result.message) return *result.message;
  if (result.error_code) return *result.error_code;
  return std::string(kEventRejectedText);
}

// Builds the same shape as a real answer, with results in event order, so a caller can handle both
// alike. It checks nothing, and a request without events gives an answer without results.
HttpsBatchResponse fail_batch_events(const HttpsBatchRequest& request, bool retryable, std::string_view message) {
  HttpsBatchResponse answer;
  answer.api_version = request.api_version;
  answer.request_id = request.request_id;
  answer.results.reserve(request.events.size());
  for (const HttpsSyncEvent& event : request.events) {
    HttpsBatchResult result;
    result.event_id = event.event_id;
    result.status = HttpsBatchStatus::Rejected;
    result.message = std::string(message);
    result.retryable = retryable;
    answer.results.push_back(std::move(result));
  }
  return answer;
}

}  // namespace kestrane::sync
