/*
 * Posts one batch over HTTPS with libcurl and returns the checked answer or a classified error.
 * HttpsSyncClient owns one easy handle that is used again for each batch, while a Transfer on the
 * stack carries the state of a single exchange. During curl_easy_perform, on_header finds the
 * final response among interim answers and redirects, on_body collects its body, and on_progress
 * enforces the two time limits. send_https_sync_batch then judges that state before libcurl's own
 * result code, since the callbacks end some transfers on purpose. The handle serves one exchange
 * at a time, as libcurl allows no simultaneous use of it.
 */
#include "sync/https_exchange.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <openssl/crypto.h>

namespace kestrane::sync {

struct HttpsSyncClient::Handle {
  CURL* easy = nullptr;
  HttpsClientTimeouts timeouts;
  std::optional<std::string> ca_bundle;  // SSL_CERT_FILE as it was when the client was made

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's global state, set up once for the process (before any handle, as libcurl requires).
CURLcode global_init() {
  // call_once also counts a failed setup as done, so the stored result is returned to each later
  // caller and the setup is not tried again.
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// Header names are case-insensitive. Only ASCII letters are folded, so the process locale has no
// influence.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// parse_retry_after accepts no spaces, so the value " 30" has to become "30" before it gets there.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Any other 3xx, such as 304, counts as a final response even with a Location field, and ends as
// an unexpected status.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one exchange, shared with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  HttpsClientTimeouts timeouts;
  // One limit for everything up to the final head: connecting, sending and all redirects together.
  // A redirect does not restart it.
  Clock::time_point head_deadline;
  // Set by on_header when the head of a 200 is complete, and not meaningful before that.
  Clock::time_point body_deadline;
  bool head_complete = false;  // the final response's head has been read whole
  long status = 0;
  std::optional<std::string> retry_after_field;  // of the response whose head is being read
  bool has_location = false;                     // of that response too
  std::optional<std::uint64_t> retry_after;      // of the final response
  std::string body;
  bool body_overflow = false;
};

// Called by libcurl once per header line. Returning anything but `length` makes libcurl fail the
// transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {  // a new response's status line
    // Forgets the fields of the previous response, so a Retry-After sent with a redirect is not
    // credited to the final answer.
    transfer.retry_after_field.reset();
    transfer.has_location = false;
    return length;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.empty()) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    const std::string_view name = line.substr(0, colon);
    // The first Retry-After of a response counts; repeated ones are ignored.
    if (equals_ignoring_case(name, "retry-after") && !transfer.retry_after_field) {
      transfer.retry_after_field = std::string(trim_ows(line.substr(colon + 1)));
    } else if (equals_ignoring_case(name, "location") && !trim_ows(line.substr(colon + 1)).empty()) {
      transfer.has_location = true;
    }
    return length;
  }
  // The end of a head: an interim answer, a redirect that libcurl follows (or refuses to: to another scheme than
  // https, or one too many, which then fails the transfer), or the final response.
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  // An interim answer such as 100; another status line follows.
  if (status < 200) return length;
  if (is_followed_redirect(status) && transfer.has_location) return length;
  // Recorded before the return of 0 below, so that send_https_sync_batch can tell this deliberate
  // stop from a lost connection.
  transfer.head_complete = true;
  transfer.status = status;
  if (transfer.retry_after_field) transfer.retry_after = parse_retry_after(*transfer.retry_after_field);
  if (status != 200) return 0;  // the body of any other status is not read: the transfer ends here
  transfer.body_deadline = Clock::now() + transfer.timeouts.body;
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Reported as consumed though it is dropped; a smaller count would fail the transfer before the
  // redirect is followed.
  if (!transfer.head_complete) return length;  // the body of a redirect that is followed
  // Tested before appending, so the buffer never exceeds the limit: a body of exactly 16777216
  // bytes is kept, one byte more ends the transfer.
  if (transfer.body.size() + length > kHttpsSyncMaxAnswerBytes) {
    transfer.body_overflow = true;
    return 0;
  }
  transfer.body.append(data, length);
  return length;
}

// A nonzero return aborts the transfer. Past the head limit no final status is known and the
// result is a Transport error; past the body limit of a 200 it is InvalidResponse.
int on_progress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/,
                curl_off_t /*ulnow*/) {
  const auto& transfer = *static_cast<const Transfer*>(user);
  const Clock::time_point now = Clock::now();
  if (!transfer.head_complete) return now >= transfer.head_deadline ? 1 : 0;
  return now >= transfer.body_deadline ? 1 : 0;
}

// The request's header list, cleared before it is released: it holds the bearer token.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    // The texts are wiped while the list still owns them, since curl_slist_free_all releases the
    // memory without clearing it.
    for (curl_slist* item = list_; item != nullptr; item = item->next) {
      OPENSSL_cleanse(item->data, std::char_traits<char>::length(item->data));
    }
    curl_slist_free_all(list_);
  }
  // libcurl copies the text, so the caller's line is wiped at once, whether or not the append
  // worked; its content is gone afterwards. A failed append leaves the old list intact, and the
  // destructor still releases it.
  bool add(std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    OPENSSL_cleanse(line.data(), line.size());
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// No flags are given, so a URL without a scheme fails. An http URL can pass here; the https-only
// protocol option then makes the transfer fail as a Transport error. A failed allocation also
// counts as not parsing.
bool url_parses(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  const bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(parsed);
  return ok;
}

HttpsSyncError transport() {
  return https_sync_error(HttpsSyncErrorKind::Transport, kTransportText);
}

// Sets the options of one request; false when libcurl refuses one (the request cannot be built).
bool set_options(CURL* easy, const HttpsSyncClient::Handle& client, const std::string& url, const std::string& body,
                 const HeaderList& headers, Transfer& transfer) {
  const auto ok = [](CURLcode code) { return code == CURLE_OK; };
  // libcurl copies the URL and the CA path but keeps bare pointers to the body, the header list
  // and the transfer, which must therefore outlive the perform. With a CA bundle the default
  // directory is cleared, so it is not searched as well. NOPROGRESS must be 0 or on_progress is
  // never called. The backstop lies two seconds beyond both limits: 10000 and 20000 ms give 32000.
  return ok(curl_easy_setopt(easy, CURLOPT_URL, url.c_str())) &&
         ok(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https")) &&
         ok(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https")) &&
         ok(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L)) &&
         ok(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kHttpsSyncMaxRedirects)) &&
         ok(curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L)) &&
         ok(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))) &&
         ok(curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))) &&
         ok(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L)) &&
         ok(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L)) &&
         (!client.ca_bundle || (ok(curl_easy_setopt(easy, CURLOPT_CAINFO, client.ca_bundle->c_str())) &&
                                ok(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr)))) &&
         // A proxy's answer to CONNECT is no head of the API's.
         ok(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)) &&
         ok(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L)) && ok(curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L)) &&
         ok(curl_easy_setopt(easy, CURLOPT_POST, 1L)) &&
         ok(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()))) &&
         ok(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data())) &&
         ok(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get())) &&
         ok(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header)) &&
         ok(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer)) &&
         ok(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body)) &&
         ok(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer)) &&
         ok(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L)) &&
         ok(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress)) &&
         ok(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer)) &&
         // A backstop behind the two limits that the callbacks watch.
         ok(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                             static_cast<long>((client.timeouts.head + client.timeouts.body).count()) + 2000L));
}

// Leaves no pointer into this exchange's data in the handle, which outlives it.
void clear_options(CURL* easy) {
  // The next exchange sets all of these again. It has to run on each path after set_options,
  // including a failed one, which may have stored some of the pointers already.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
}

}  // namespace

// The constructor, moves and destructor are defined here because unique_ptr needs the complete
// Handle type to delete it.
HttpsSyncClient::HttpsSyncClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpsSyncClient::HttpsSyncClient(HttpsSyncClient&&) noexcept = default;
HttpsSyncClient& HttpsSyncClient::operator=(HttpsSyncClient&&) noexcept = default;
HttpsSyncClient::~HttpsSyncClient() = default;

std::expected<HttpsSyncClient, std::string> HttpsSyncClient::create(HttpsClientTimeouts timeouts) {
  // Has to precede curl_easy_init, which would otherwise run the global setup itself, outside the
  // once flag.
  if (const CURLcode init = global_init(); init != CURLE_OK) return std::unexpected(curl_easy_strerror(init));
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  // ssl_version is null when libcurl has no TLS support at all; that and any other TLS library are
  // refused here instead of at the first batch.
  if (version == nullptr || version->ssl_version == nullptr ||
      !std::string_view(version->ssl_version).starts_with("OpenSSL")) {
    return std::unexpected("libcurl is not built with OpenSSL");
  }
  auto handle = std::make_unique<Handle>();
  handle->easy = curl_easy_init();
  if (handle->easy == nullptr) return std::unexpected("curl_easy_init failed");
  handle->timeouts = timeouts;
  // Read once, so a later change of the variable does not affect this client. An empty value
  // counts as unset.
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
    handle->ca_bundle = bundle;
  }
  return HttpsSyncClient(std::move(handle));
}

std::expected<HttpsBatchResponse, HttpsSyncError> send_https_sync_batch(HttpsSyncClient& client,
                                                                        const HttpsEndpoint& endpoint,
                                                                        const HttpsBatchRequest& request) {
  if (auto checked = check_https_batch_request(request); !checked) return std::unexpected(checked.error());
  const auto unbuildable = [] {
    return std::unexpected(https_sync_error(HttpsSyncErrorKind::InvalidRequest, kUnbuildableRequestText));
  };
  // Carriage returns, line feeds and null bytes must be excluded before the header lines are
  // built: a line break would start another header, and a null byte would cut the line short.
  if (!url_parses(endpoint.api_url) || !is_usable_header_value(endpoint.bearer_token) ||
      !is_usable_header_value(request.request_id)) {
    return unbuildable();
  }
  HeaderList headers;
  std::string authorization = "authorization: Bearer " + endpoint.bearer_token;
  std::string idempotency = "idempotency-key: " + request.request_id;
  std::string content_type = "content-type: application/json";
  std::string accept = "accept: */*";
  // A name with nothing after the colon tells libcurl to leave that header out, so it does not
  // wait for a 100 answer before sending a larger body.
  std::string expect = "expect:";
  if (!headers.add(authorization) || !headers.add(idempotency) || !headers.add(content_type) || !headers.add(accept) ||
      !headers.add(expect)) {
    return unbuildable();
  }
  const std::string body = https_batch_request_body(request);

  HttpsSyncClient::Handle& handle = client.handle();
  Transfer transfer;
  transfer.easy = handle.easy;
  transfer.timeouts = handle.timeouts;
  // The head limit starts here, so time spent setting the options counts too.
  transfer.head_deadline = Clock::now() + handle.timeouts.head;
  if (!set_options(handle.easy, handle, endpoint.api_url, body, headers, transfer)) {
    clear_options(handle.easy);
    return unbuildable();
  }
  const CURLcode performed = curl_easy_perform(handle.easy);
  if (performed == CURLE_OK && !transfer.head_complete) {
    // A 3xx that libcurl did not follow after all ends the transfer as its final response.
    curl_easy_getinfo(handle.easy, CURLINFO_RESPONSE_CODE, &transfer.status);
    // A status of 0 or 1xx means that no final response came, and stays a transport failure.
    transfer.head_complete = transfer.status >= 200;
    if (transfer.retry_after_field) transfer.retry_after = parse_retry_after(*transfer.retry_after_field);
  }
  clear_options(handle.easy);

  // The order matters: a status other than 200 is stopped by on_header, so `performed` is an error
  // there although the answer is known. Testing `performed` first would report each such status as
  // a connection failure.
  if (!transfer.head_complete) return std::unexpected(transport());
  if (transfer.status != 200) {
    return std::unexpected(https_status_error(static_cast<std::uint16_t>(transfer.status), transfer.retry_after));
  }
  // The head of a 200 arrived, but its body broke off, ran out of time or grew too large. The
  // remote side may already have handled the batch.
  if (performed != CURLE_OK || transfer.body_overflow) {
    return std::unexpected(https_sync_error(HttpsSyncErrorKind::InvalidResponse, kInvalidAnswerText));
  }
  auto answer = read_https_batch_response(transfer.body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (auto valid = validate_https_batch_response(request, *answer); !valid) return std::unexpected(valid.error());
  return std::move(*answer);
}

}  // namespace kestrane::sync
