/*
 * Calls the request handler directly, without sockets, and compares status, header fields and body
 * with exact expected values. The handler depends only on the request, the bound address, the
 * controller work record and two clocks, so each test fixes these and the answer is fully
 * determined. Most of the checks sit in one table: its driver fills a new record under the lock,
 * then poisons the lock or has another thread hold it where the case asks, and makes one call. The
 * remaining tests cover results published by the controller, the time stamp, and the function that
 * sets the record's unit.
 */
#include "read_api/request_handler.h"

#include "plc/controller_publication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrane::read_api {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using System = std::chrono::system_clock;

// The steady clock gives the age of samples. A fixed value makes an age exact, so a sample can lie
// precisely on the two-second limit, and 100 hours leaves room to subtract from it.
const Steady::time_point kNow = Steady::time_point(std::chrono::hours(100));
// 2026-03-05T08:09:10.042Z
const System::time_point kWallNow = System::time_point(std::chrono::milliseconds(1772698150042));
// This must stay the text of `kWallNow`. Changing one without the other breaks each expected
// torque body.
constexpr std::string_view kWallNowText = "2026-03-05T08:09:10.042Z";

// The first function is the steady clock, used for freshness, and the second is the wall clock,
// used for `serverTime`.
ReadApiClocks fixed_clocks() {
  return ReadApiClocks{[] { return kNow; }, [] { return kWallNow; }};
}

const core::Ipv4SocketAddress kLoopback{{127, 0, 0, 1}, 8080};
const core::Ipv4SocketAddress kPrivate{{192, 168, 1, 5}, 8080};
const core::Ipv4SocketAddress kOtherLoopback{{127, 0, 0, 2}, 9000};

// The whole field list of the answer is compared with this one, so an extra or missing field fails
// a case. Errors carry the same fields as good answers, except for the 405.
const HttpFields kJsonFields{{"content-type", "application/json; charset=utf-8"},
                             {"cache-control", "no-store"},
                             {"connection", "close"},
                             {"x-content-type-options", "nosniff"}};
// HTTP requires a 405 answer to name the permitted methods, so this list adds `allow` to the
// common fields.
const HttpFields kReadOnlyFields{{"content-type", "application/json; charset=utf-8"},
                                 {"cache-control", "no-store"},
                                 {"connection", "close"},
                                 {"x-content-type-options", "nosniff"},
                                 {"allow", "GET"}};

constexpr std::string_view kHealth = R"({"apiVersion":1,"status":"ok"})";
// Sent with 403 for a bad Host or the mere presence of Origin, even an empty one or one naming
// this server. Host is compared exactly: "LOCALHOST:8080", a missing port and a trailing tab are
// refused. Only the first Host counts, so a good one followed by "evil:80" passes and the reverse
// order fails.
constexpr std::string_view kOrigin = R"({"error":"origin_not_allowed"})";
// Sent with 400 when a GET carries data: a "?" even with nothing after it, a target in absolute
// form, a Transfer-Encoding, or a Content-Length other than "0". The length is compared as text,
// so "00" is refused, and a second Content-Length of "5" is not hidden by a first of "0".
constexpr std::string_view kRequestData = R"({"error":"unexpected_request_data"})";
// Sent with 405. Method names are case-sensitive, so "get" is refused, and HEAD is refused as
// well.
constexpr std::string_view kReadOnly = R"({"allowed":"GET","error":"read_only"})";
// Sent with 404 when the path matches no route. Paths are compared byte by byte, so
// "/api/v1/Health" and "/api/v1/torque/" both end here.
constexpr std::string_view kNotFound = R"({"error":"not_found"})";
// Also a 404, but for a well-formed device path whose id is not the current sensor's. "S%2D1" ends
// here because it is not decoded to "S-1".
constexpr std::string_view kNoSensor = R"({"error":"sensor_not_connected"})";
// Sent with 503 when the record's lock is held by another thread or poisoned. The handler does not
// wait for it.
constexpr std::string_view kSnapshot = R"({"error":"snapshot_unavailable"})";
// Also a 503, so only the body tells an unknown stored unit from a record that could not be read.
// The unit is checked before the device is looked up: with an unknown unit, even a request for a
// missing device gets this answer.
constexpr std::string_view kUnit = R"({"error":"unit_unavailable"})";

// The expected text of one device object, value by value as the answer writes it.
struct DeviceText {
  // Each member is raw JSON, so a text value must bring its own quotes. The defaults describe a
  // connected sensor with no work and no result. The current torque stays null unless the sample
  // is fresh.
  std::string current = "null";
  std::string final_angle = "null";
  std::string final_torque = "null";
  std::string fresh = "false";
  std::string qc = "null";
  std::string result_time = "null";
  // The sensor's capacity follows the answer's unit, so a case in another unit must set it too.
  // Whole numbers keep their ".0".
  std::string specification = "200.0";
  std::string seq = "0";
  std::string target_angle = "null";
  std::string target_torque = "null";
  std::string time = "null";
  std::string workpiece = "null";
};

// Keys are written in alphabetical order. The sensor's id, model and serial are fixed here and
// must match `sensor_only`. The serial is a JSON string although it consists of digits.
std::string device_text(const DeviceText& d) {
  return R"({"currentTorque":)" + d.current + R"(,"finalAngle":)" + d.final_angle + R"(,"finalTorque":)" +
         d.final_torque + R"(,"fresh":)" + d.fresh + R"(,"qcResult":)" + d.qc + R"(,"resultTime":)" + d.result_time +
         R"(,"sensorId":"S-1","sensorModel":"RQL-200","sensorSerial":"305419896","sensorSpecification":)" +
         d.specification + R"(,"seq":)" + d.seq + R"(,"targetAngle":)" + d.target_angle + R"(,"targetTorque":)" +
         d.target_torque + R"(,"time":)" + d.time + R"(,"workpieceNumber":)" + d.workpiece + "}";
}

// `unit` is the canonical name expected in the answer, which can differ from the stored spelling:
// " lbf-FT " is answered as "Lbf-ft".
std::string torque_body(const std::vector<std::string>& devices, std::string_view unit = "Nm") {
  std::string body = R"({"devices":[)";
  // The comma goes before each device except the first, so an empty list gives `[]`.
  for (std::size_t i = 0; i < devices.size(); ++i) body += (i == 0 ? "" : ",") + devices[i];
  return body + R"(],"serverTime":")" + std::string(kWallNowText) + R"(","unit":")" + std::string(unit) + R"("})";
}

// Record states.
using Setup = std::function<void(plc::ControllerWorkRecord&)>;

// A record left as constructed has no sensor, and the device list is then empty with status 200,
// not an error.
void no_device(plc::ControllerWorkRecord& /*record*/) {}

// The identity alone is enough for a device to appear. The capacity of 200.0 is in Nm, whatever
// the display unit.
void sensor_only(plc::ControllerWorkRecord& record) {
  record.sensor = plc::CurrentSensorIdentity{"S-1", "305419896", "RQL-200", 200.0};
}

// A published work with a live sample taken `age` before now.
Setup working(Steady::duration age, std::string unit = "Nm") {
  // Captured by value, because the returned function runs after the parameters are gone.
  return [age, unit](plc::ControllerWorkRecord& record) {
    sensor_only(record);
    // The work target is what makes a live sample count. The targets in the answer come from the
    // record's own fields below, and they stay when the work target is removed.
    record.work_target = plc::ReadApiWorkTarget{.target_angle = 30.0,
                                                .sensor_serial_decimal = "305419896",
                                                .torque_unit = "Nm",
                                                .started_at_utc = "2026-03-05T08:00:00.000Z",
                                                .context_id = 7,
                                                .target_torque_nm = 12.0};
    record.target_torque = 12.0;
    record.target_angle = 30.0;
    record.live_torque = 12.5;
    record.captured_at = "2026-03-05T08:09:08.542Z";
    // Freshness comes from this steady time alone: 1999 ms is fresh, exactly 2 s is stale, and a
    // sample one second in the future still counts as fresh. The `captured_at` text is only passed
    // on as `time`, which is why it can stay the same for different ages.
    record.last_sample_at = kNow - age;
    record.change_counter = 3;
    record.display_unit = unit;
  };
}

// A finished result on the current sensor, with no work running.
Setup finished(std::optional<std::string> qc, std::string unit = "Nm", double final_torque = 9.80665) {
  // No work target and no sample are set, so `fresh` is false and `currentTorque` and `time` are
  // null. Stored torques are in Nm and are converted for the answer: 9.80665 Nm / 0.0980665 =
  // 100.0 Kgf-cm, and the capacity of 200 Nm becomes about 2039.43.
  return [qc, unit, final_torque](plc::ControllerWorkRecord& record) {
    sensor_only(record);
    record.target_torque = 12.0;
    // With 1e308 and "Gf-cm" the division by 0.0000980665 goes beyond the range of a double. That
    // value alone becomes null, and the other torques are still converted.
    record.final_torque = final_torque;
    record.final_angle = 41.5;
    record.qc_result = qc;
    // The quotes check that the workpiece number is escaped in the JSON.
    record.workpiece_number = "WP-\"9\"";
    // The offset is kept as it stands: the answer repeats this text and does not convert it to
    // UTC.
    record.result_time = "2026-03-05T08:05:00.000+08:00";
    record.change_counter = 5;
    record.display_unit = unit;
  };
}

// `HeldElsewhere` needs a second thread, because the case is about a lock owned by someone other
// than the thread that runs the handler.
enum class Lock { Free, HeldElsewhere, Poisoned };

// The defaults describe a request that passes: a GET with the right Host, a free lock, status 200.
// A case names only what differs. Designated initializers must follow the order of declaration, so
// moving a member here breaks the table.
struct Case {
  std::string name;
  core::Ipv4SocketAddress bound = kLoopback;
  std::string method = "GET";
  std::string target;
  // This fits `kLoopback` only. A case bound to another address must bring its own Host, or it is
  // refused with 403.
  HttpFields fields{{"Host", "127.0.0.1:8080"}};
  Setup setup = no_device;
  Lock lock = Lock::Free;
  unsigned status = 200;
  std::string body;
  HttpFields response_fields = kJsonFields;
  // HTTP version as major and minor digit: 11 is HTTP/1.1, and 10 is used for the request without
  // a Host.
  unsigned version = 11;
};

HttpFields host(std::string value) {
  return {{"Host", std::move(value)}};
}

// `fields` is a copy, so `kHost` stays unchanged. New fields go to the end, so nested calls set
// the order of repeated names, which matters where the first Host counts.
HttpFields with(HttpFields fields, std::string name, std::string value) {
  fields.emplace_back(std::move(name), std::move(value));
  return fields;
}

const HttpFields kHost = host("127.0.0.1:8080");

// Cases that break two rules fix the order of the checks. A POST with a bad Host gets 403, so Host
// comes before the method. OPTIONS with a query gets 405, so the method comes before request data.
// A query on an unknown path gets 400, so data comes before routing. An unknown path gets 404
// while the lock is held, so routing comes before the record is read. Moving a check in the
// handler changes one of these answers.
std::vector<Case> cases() {
  const std::string result_fields = R"(,"finalAngle":41.5)";
  // Each case gets a new record, so the order of entries does not matter and a case can be added
  // anywhere. The name is what a failure message shows.
  return {
      // The Host check.
      {.name = "host_bound_address", .target = "/api/v1/health", .body = std::string(kHealth)},
      {.name = "host_localhost",
       .target = "/api/v1/health",
       .fields = host("localhost:8080"),
       .body = std::string(kHealth)},
      {.name = "host_field_name_in_any_case",
       .target = "/api/v1/health",
       .fields = {{"HOST", "127.0.0.1:8080"}},
       .body = std::string(kHealth)},
      {.name = "host_localhost_upper_case",
       .target = "/api/v1/health",
       .fields = host("LOCALHOST:8080"),
       .status = 403,
       .body = std::string(kOrigin)},
      {.name = "host_without_port",
       .target = "/api/v1/health",
       .fields = host("127.0.0.1"),
       .status = 403,
       .body = std::string(kOrigin)},
      {.name = "host_other_address",
       .target = "/api/v1/health",
       .fields = host("192.168.1.5:8080"),
       .status = 403,
       .body = std::string(kOrigin)},
      {.name = "host_other_port",
       .target = "/api/v1/health",
       .fields = host("localhost:8081"),
       .status = 403,
       .body = std::string(kOrigin)},
      {.name = "host_with_trailing_tab",
       .target = "/api/v1/health",
       .fields = host("127.0.0.1:8080\t"),
       .status = 403,
       .body = std::string(kOrigin)},
      {.name = "host_with_byte_above_ascii",
       .target = "/api/v1/health",
       .fields = host("127.0.0.1:8080\xC3\xA9"),
       .status = 403,
       .body = std::string(kOrigin)},
      {.name = "host_missing_http10",
       .target = "/api/v1/health",
       .fields = {},
       .status = 403,
       .body = std::string(kOrigin),
       .version = 10},
      {.name = "host_first_one_counts",
       .target = "/api/v1/health",
       .fields = with(kHost, "Host", "evil:80"),
       .body = std::string(kHealth)},
      {.name = "host_first_one_counts_when_bad",
       .target = "/api/v1/health",
       .fields = with(host("evil:80"), "Host", "127.0.0.1:8080"),
       .status = 403,
       .body = std::string(kOrigin)},
      {.name = "private_bound_refuses_localhost",
       .bound = kPrivate,
       .target = "/api/v1/health",
       .fields = host("localhost:8080"),
       .status = 403,
       .body = std::string(kOrigin)},
      {.name = "private_bound_refuses_loopback",
       .bound = kPrivate,
       .target = "/api/v1/health",
       .status = 403,
       .body = std::string(kOrigin)},
      {.name = "private_bound_address",
       .bound = kPrivate,
       .target = "/api/v1/health",
       .fields = host("192.168.1.5:8080"),
       .body = std::string(kHealth)},
      {.name = "other_loopback_accepts_localhost",
       .bound = kOtherLoopback,
       .target = "/api/v1/health",
       .fields = host("localhost:9000"),
       .body = std::string(kHealth)},
      // Origin, after Host.
      {.name = "origin_present",
       .target = "/api/v1/health",
       .fields = with(kHost, "Origin", "http://127.0.0.1:8080"),
       .status = 403,
       .body = std::string(kOrigin)},
      {.name = "origin_empty",
       .target = "/api/v1/health",
       .fields = with(kHost, "origin", ""),
       .status = 403,
       .body = std::string(kOrigin)},
      // Methods, after Host and Origin, before every check of the request's data.
      {.name = "post",
       .method = "POST",
       .target = "/api/v1/torque",
       .status = 405,
       .body = std::string(kReadOnly),
       .response_fields = kReadOnlyFields},
      {.name = "post_with_bad_host",
       .method = "POST",
       .target = "/api/v1/torque",
       .fields = host("evil:8080"),
       .status = 403,
       .body = std::string(kOrigin)},
      {.name = "post_with_origin",
       .method = "POST",
       .target = "/api/v1/torque",
       .fields = with(kHost, "Origin", "null"),
       .status = 403,
       .body = std::string(kOrigin)},
      {.name = "head",
       .method = "HEAD",
       .target = "/api/v1/health",
       .status = 405,
       .body = std::string(kReadOnly),
       .response_fields = kReadOnlyFields},
      {.name = "method_in_lower_case",
       .method = "get",
       .target = "/api/v1/health",
       .status = 405,
       .body = std::string(kReadOnly),
       .response_fields = kReadOnlyFields},
      {.name = "options_with_query_and_body",
       .method = "OPTIONS",
       .target = "/nowhere?x=1",
       .fields = with(kHost, "Content-Length", "5"),
       .status = 405,
       .body = std::string(kReadOnly),
       .response_fields = kReadOnlyFields},
      // Request data.
      {.name = "empty_query", .target = "/api/v1/health?", .status = 400, .body = std::string(kRequestData)},
      {.name = "query_before_routing",
       .target = "/api/v1/nowhere?x=1",
       .status = 400,
       .body = std::string(kRequestData)},
      {.name = "absolute_form",
       .target = "http://127.0.0.1:8080/api/v1/health",
       .status = 400,
       .body = std::string(kRequestData)},
      {.name = "transfer_encoding",
       .target = "/api/v1/health",
       .fields = with(kHost, "Transfer-Encoding", "chunked"),
       .status = 400,
       .body = std::string(kRequestData)},
      {.name = "transfer_encoding_identity",
       .target = "/api/v1/health",
       .fields = with(kHost, "transfer-encoding", "identity"),
       .status = 400,
       .body = std::string(kRequestData)},
      {.name = "content_length_zero",
       .target = "/api/v1/health",
       .fields = with(kHost, "Content-Length", "0"),
       .body = std::string(kHealth)},
      {.name = "content_length_double_zero",
       .target = "/api/v1/health",
       .fields = with(kHost, "Content-Length", "00"),
       .status = 400,
       .body = std::string(kRequestData)},
      {.name = "content_length_five",
       .target = "/api/v1/health",
       .fields = with(kHost, "content-length", "5"),
       .status = 400,
       .body = std::string(kRequestData)},
      {.name = "second_content_length",
       .target = "/api/v1/health",
       .fields = with(with(kHost, "Content-Length", "0"), "Content-Length", "5"),
       .status = 400,
       .body = std::string(kRequestData)},
      // Routes: byte-exact paths, nothing decoded, no trailing "/".
      {.name = "torque_slash_only",
       .target = "/api/v1/torque/",
       .setup = sensor_only,
       .status = 404,
       .body = std::string(kNotFound)},
      {.name = "torque_nested_id",
       .target = "/api/v1/torque/a/b",
       .setup = sensor_only,
       .status = 404,
       .body = std::string(kNotFound)},
      {.name = "health_in_other_case", .target = "/api/v1/Health", .status = 404, .body = std::string(kNotFound)},
      {.name = "health_trailing_slash", .target = "/api/v1/health/", .status = 404, .body = std::string(kNotFound)},
      {.name = "torque_trailing_slash_on_id",
       .target = "/api/v1/torque/S-1/",
       .setup = sensor_only,
       .status = 404,
       .body = std::string(kNotFound)},
      {.name = "asterisk_form", .target = "*", .status = 404, .body = std::string(kNotFound)},
      {.name = "percent_escape_not_decoded",
       .target = "/api/v1/torque/S%2D1",
       .setup = sensor_only,
       .status = 404,
       .body = std::string(kNoSensor)},
      // The device list.
      {.name = "no_device", .target = "/api/v1/torque", .body = torque_body({})},
      {.name = "no_device_by_id", .target = "/api/v1/torque/X", .status = 404, .body = std::string(kNoSensor)},
      {.name = "other_sensor_id",
       .target = "/api/v1/torque/S-2",
       .setup = sensor_only,
       .status = 404,
       .body = std::string(kNoSensor)},
      {.name = "sensor_without_work",
       .target = "/api/v1/torque",
       .setup = sensor_only,
       .body = torque_body({device_text({})})},
      {.name = "sensor_by_id",
       .target = "/api/v1/torque/S-1",
       .setup = sensor_only,
       .body = torque_body({device_text({})})},
      // Freshness.
      {.name = "fresh_at_one_and_a_half_seconds",
       .target = "/api/v1/torque",
       .setup = working(1500ms),
       .body = torque_body({device_text({.current = "12.5",
                                         .fresh = "true",
                                         .seq = "3",
                                         .target_angle = "30.0",
                                         .target_torque = "12.0",
                                         .time = R"("2026-03-05T08:09:08.542Z")"})})},
      {.name = "fresh_just_under_two_seconds",
       .target = "/api/v1/torque",
       .setup = working(1999ms),
       .body = torque_body({device_text({.current = "12.5",
                                         .fresh = "true",
                                         .seq = "3",
                                         .target_angle = "30.0",
                                         .target_torque = "12.0",
                                         .time = R"("2026-03-05T08:09:08.542Z")"})})},
      {.name = "stale_at_exactly_two_seconds",
       .target = "/api/v1/torque",
       .setup = working(2s),
       .body = torque_body({device_text(
           {.seq = "3", .target_angle = "30.0", .target_torque = "12.0", .time = R"("2026-03-05T08:09:08.542Z")"})})},
      {.name = "stale_at_two_and_a_half_seconds",
       .target = "/api/v1/torque/S-1",
       .setup = working(2500ms),
       .body = torque_body({device_text(
           {.seq = "3", .target_angle = "30.0", .target_torque = "12.0", .time = R"("2026-03-05T08:09:08.542Z")"})})},
      {.name = "fresh_in_the_future",
       .target = "/api/v1/torque",
       .setup = working(-1s),
       .body = torque_body({device_text({.current = "12.5",
                                         .fresh = "true",
                                         .seq = "3",
                                         .target_angle = "30.0",
                                         .target_torque = "12.0",
                                         .time = R"("2026-03-05T08:09:08.542Z")"})})},
      {.name = "sample_without_work",
       .target = "/api/v1/torque",
       .setup =
           [](plc::ControllerWorkRecord& record) {
             // `working` returns a setup function, which is run here at once on the same record.
             working(100ms)(record);
             // The sample is only 100 ms old, so the missing work target is the one reason why the
             // torque is null and `fresh` is false.
             record.work_target.reset();
           },
       .body = torque_body({device_text(
           {.seq = "3", .target_angle = "30.0", .target_torque = "12.0", .time = R"("2026-03-05T08:09:08.542Z")"})})},
      // Units.
      {.name = "kgf_cm",
       .target = "/api/v1/torque",
       .setup = finished("OK", "Kgf-cm"),
       .body = torque_body({device_text({.final_angle = "41.5",
                                         .final_torque = "100.0",
                                         .qc = R"("OK")",
                                         .result_time = R"("2026-03-05T08:05:00.000+08:00")",
                                         .specification = "2039.4324259558564",
                                         .seq = "5",
                                         .target_torque = "122.36594555735138",
                                         .workpiece = R"("WP-\"9\"")"})},
                           "Kgf-cm")},
      {.name = "lbf_ft_stored_in_other_case",
       .target = "/api/v1/torque",
       .setup = finished("NOK", " lbf-FT "),
       .body = torque_body({device_text({.final_angle = "41.5",
                                         .final_torque = "7.233013851209897",
                                         .qc = R"("NOK")",
                                         .result_time = R"("2026-03-05T08:05:00.000+08:00")",
                                         .specification = "147.51242985545312",
                                         .seq = "5",
                                         .target_torque = "8.850745791327187",
                                         .workpiece = R"("WP-\"9\"")"})},
                           "Lbf-ft")},
      {.name = "no_qc_result",
       .target = "/api/v1/torque",
       .setup = finished(std::nullopt),
       .body = torque_body({device_text({.final_angle = "41.5",
                                         .final_torque = "9.80665",
                                         .result_time = R"("2026-03-05T08:05:00.000+08:00")",
                                         .seq = "5",
                                         .target_torque = "12.0",
                                         .workpiece = R"("WP-\"9\"")"})})},
      {.name = "quotient_not_finite",
       .target = "/api/v1/torque",
       .setup = finished("OK", "Gf-cm", 1e308),
       .body = torque_body({device_text({.final_angle = "41.5",
                                         .qc = R"("OK")",
                                         .result_time = R"("2026-03-05T08:05:00.000+08:00")",
                                         .specification = "2039432.4259558565",
                                         .seq = "5",
                                         .target_torque = "122365.94555735138",
                                         .workpiece = R"("WP-\"9\"")"})},
                           "Gf-cm")},
      {.name = "unknown_stored_unit",
       .target = "/api/v1/torque",
       .setup = finished("OK", "psi"),
       .status = 503,
       .body = std::string(kUnit)},
      {.name = "unknown_stored_unit_without_device",
       .target = "/api/v1/torque/X",
       .setup = [](plc::ControllerWorkRecord& record) { record.display_unit = ""; },
       .status = 503,
       .body = std::string(kUnit)},
      // The record's lock, only tried.
      {.name = "lock_held_elsewhere",
       .target = "/api/v1/torque",
       .setup = sensor_only,
       .lock = Lock::HeldElsewhere,
       .status = 503,
       .body = std::string(kSnapshot)},
      {.name = "lock_held_elsewhere_by_id",
       .target = "/api/v1/torque/S-1",
       .setup = sensor_only,
       .lock = Lock::HeldElsewhere,
       .status = 503,
       .body = std::string(kSnapshot)},
      {.name = "lock_poisoned",
       .target = "/api/v1/torque",
       .setup = sensor_only,
       .lock = Lock::Poisoned,
       .status = 503,
       .body = std::string(kSnapshot)},
      {.name = "health_while_lock_held",
       .target = "/api/v1/health",
       .lock = Lock::HeldElsewhere,
       .body = std::string(kHealth)},
      {.name = "not_found_while_lock_held",
       .target = "/api/v1/torque/",
       .lock = Lock::HeldElsewhere,
       .status = 404,
       .body = std::string(kNotFound)},
  };
}

void poison(ReadApiRecord& record) {
  try {
    // The guard must live inside the try block: it is destroyed while the exception unwinds the
    // stack, and that is what marks the lock as poisoned.
    auto guard = record.lock();
    throw std::runtime_error("writer failed half-way");
  } catch (const std::runtime_error&) {
  }
  // A fatal assertion leaves only this function, so the calling test goes on after a failure here.
  ASSERT_TRUE(record.poisoned());
}

// Holds the record's lock on another thread until destroyed.
class HeldElsewhere {
 public:
  // Returns only once the other thread owns the lock, so the caller needs no sleep. The thread
  // keeps a reference to `record`, which must outlive this object.
  explicit HeldElsewhere(ReadApiRecord& record) {
    std::promise<void> held;
    // The future is taken before the promise moves into the thread, because the moved-from promise
    // can no longer supply it.
    auto is_held = held.get_future();
    holder_ = std::thread([&record, held = std::move(held), release = release_.get_future()]() mutable {
      auto guard = record.lock();
      held.set_value();
      // The guard stays alive during this wait. The lock is released when the function ends, after
      // the destructor has sent the signal.
      release.wait();
    });
    is_held.wait();
  }
  ~HeldElsewhere() {
    // The signal must come before the join. The other way round, the join would wait for a thread
    // that is itself waiting for the signal.
    release_.set_value();
    holder_.join();
  }
  // The thread's end is tied to this one object. Deleting the copies also leaves the class without
  // moves, so `std::optional` has to build it in place.
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;

 private:
  std::promise<void> release_;
  // Must be joined before it is destroyed, since destroying a joinable std::thread ends the
  // program.
  std::thread holder_;
};

TEST(ReadApiRequestHandler, AnswersEveryCaseWithItsStatusFieldsAndBody) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ReadApiRecord record("Controller work record", base::LockClass::ControllerWorkRecord);
    // The guard lives only as long as this if statement. The lock has to be free again before the
    // next steps poison it or hand it to another thread.
    if (auto guard = record.lock()) c.setup(**guard);
    if (c.lock == Lock::Poisoned) poison(record);
    // Declared after `record`, so it is destroyed first and its thread has ended before the record
    // goes. It holds the lock until the end of the loop body, past the handler call.
    std::optional<HeldElsewhere> holder;
    if (c.lock == Lock::HeldElsewhere) holder.emplace(record);

    const ReadApiRequest request{c.method, c.target, c.version, c.fields};
    // While another thread holds the lock, a handler that waited for it would never return, and
    // the test would hang here.
    const ReadApiResponse response = handle_read_api_request(request, c.bound, record, fixed_clocks());
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.fields, c.response_fields);
    EXPECT_EQ(response.body, c.body);
  }
}

// Results handed to the controller as the capture paths hand them: their QC code reaches the answer as "OK",
// "NOK" (a REHIT too) or null, in the result's unit while the read API has not fixed one.
TEST(ReadApiRequestHandler, AnswersTheQcOfResultsPublishedByTheController) {
  // The codes have four values but the answer has three: a REHIT cannot be told from a NOK by a
  // client.
  const std::vector<std::pair<std::uint8_t, std::string>> codes = {
      {plc::ControllerResultRecord::kQcOk, R"("OK")"},
      {plc::ControllerResultRecord::kQcNok, R"("NOK")"},
      {plc::ControllerResultRecord::kQcRehit, R"("NOK")"},
      {plc::ControllerResultRecord::kQcNone, "null"},
  };
  for (const auto& [code, qc] : codes) {
    SCOPED_TRACE(qc);
    // A new controller for each code keeps the sequence number at 1 and leaves no earlier result
    // behind.
    plc::ControllerState controller(1, kNow);
    // Publishing a result does not name the connected sensor's id, model or capacity, so the
    // identity is set first.
    sensor_only(**controller.work_record.lock());
    plc::ControllerResultRecord result;
    result.sequence = 1;
    result.target_torque = 12.0;
    result.final_torque = 9.80665;
    result.final_angle = 41.5;
    result.sensor_serial = "305419896";
    // This becomes the answer's unit, but the torques above are still in Nm: 9.80665 is answered
    // as 100.0.
    result.torque_unit = "Kgf-cm";
    result.measured_at = "2026-03-05T08:05:00.000+08:00";
    result.part_number = "WP-\"9\"";
    result.qc_status = code;
    plc::publish_result_to_plc_state(controller, core::WorkModeKind::StaticTorque, result);

    const ReadApiResponse response = handle_read_api_request({"GET", "/api/v1/torque", 11, kHost}, kLoopback,
                                                             controller.work_record, fixed_clocks());
    EXPECT_EQ(response.status, 200U);
    EXPECT_EQ(response.body, torque_body({device_text({.final_angle = "41.5",
                                                       .final_torque = "100.0",
                                                       .qc = qc,
                                                       .result_time = R"("2026-03-05T08:05:00.000+08:00")",
                                                       .specification = "2039.4324259558564",
                                                       .seq = "1",
                                                       .target_torque = "122.36594555735138",
                                                       .workpiece = R"("WP-\"9\"")"})},
                                         "Kgf-cm"));
  }
}

TEST(ReadApiRequestHandler, StampsTheAnswerAfterTheRecordWasRead) {
  ReadApiRecord record("Controller work record", base::LockClass::ControllerWorkRecord);
  int readings = 0;
  ReadApiClocks clocks = fixed_clocks();
  // Each reading of the wall clock lies one second and 7 ms after the one before.
  clocks.system = [&readings] { return kWallNow + std::chrono::milliseconds(1007) * readings++; };
  const ReadApiResponse response =
      handle_read_api_request({"GET", "/api/v1/torque", 11, kHost}, kLoopback, record, clocks);
  // The answer must carry the second reading. A stamp from the first would show 08:09:10.042 and
  // so claim a time before the record was read.
  EXPECT_EQ(readings, 2);
  EXPECT_EQ(response.body, R"({"devices":[],"serverTime":"2026-03-05T08:09:11.049Z","unit":"Nm"})");
}

TEST(ReadApiRequestHandler, WritesWholeSecondsWithThreeFractionDigits) {
  ReadApiRecord record("Controller work record", base::LockClass::ControllerWorkRecord);
  ReadApiClocks clocks = fixed_clocks();
  // 999 microseconds is less than one millisecond. It is cut off, not rounded up to .001, and the
  // fraction is still written as ".000".
  clocks.system = [] { return System::time_point(std::chrono::seconds(1772698150)) + std::chrono::microseconds(999); };
  const ReadApiResponse response =
      handle_read_api_request({"GET", "/api/v1/torque", 11, kHost}, kLoopback, record, clocks);
  EXPECT_EQ(response.body, R"({"devices":[],"serverTime":"2026-03-05T08:09:10.000Z","unit":"Nm"})");
}

TEST(ReadApiSnapshotUnit, FixesTheCanonicalUnitOrRefusesAnUnknownOne) {
  ReadApiRecord record("Controller work record", base::LockClass::ControllerWorkRecord);
  EXPECT_EQ((*record.lock())->display_unit, "Nm");

  // A refused unit must leave both the stored unit and the mark that the API has set it unchanged.
  const auto refused = set_read_api_snapshot_unit(record, "psi");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Unsupported Read API torque unit");
  EXPECT_EQ((*record.lock())->display_unit, "Nm");
  EXPECT_FALSE((*record.lock())->display_unit_set_by_api);

  // Spaces around the name and its letter case are ignored, and the canonical spelling is stored.
  // With "n.M" below, the dot is dropped as well.
  ASSERT_TRUE(set_read_api_snapshot_unit(record, " kgf-CM "));
  EXPECT_EQ((*record.lock())->display_unit, "Kgf-cm");
  EXPECT_TRUE((*record.lock())->display_unit_set_by_api);
  ASSERT_TRUE(set_read_api_snapshot_unit(record, "n.M"));
  EXPECT_EQ((*record.lock())->display_unit, "Nm");

  // This comes last because the checks above read the record through its lock, which is no longer
  // possible after the poisoning.
  poison(record);
  const auto poisoned = set_read_api_snapshot_unit(record, "Nm");
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().text(), "Read API snapshot unavailable");
}

TEST(ReadApiSnapshotUnit, WaitsForAWriterInsteadOfFailing) {
  ReadApiRecord record("Controller work record", base::LockClass::ControllerWorkRecord);
  // The lock is already held by the time this line ends, so the setter started next is certain to
  // find it taken.
  std::optional<HeldElsewhere> holder(std::in_place, record);
  auto set = std::async(std::launch::async, [&record] { return set_read_api_snapshot_unit(record, "Lbf-in"); });
  // A setter that only tried the lock, as the request handler does, would already have returned.
  // The timeout shows that it is still waiting.
  EXPECT_EQ(set.wait_for(100ms), std::future_status::timeout);
  // Releases the lock and joins the holding thread. This must come before `set.get()`, which would
  // otherwise wait forever for a setter that cannot go on.
  holder.reset();
  EXPECT_TRUE(set.get());
  EXPECT_EQ((*record.lock())->display_unit, "Lbf-in");
}

}  // namespace
}  // namespace kestrane::read_api
