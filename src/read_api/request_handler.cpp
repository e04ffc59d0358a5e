/*
 * Answers one HTTP request to the read API with a status, fixed headers and a JSON body.
 * handle_read_api_request checks the host, origin, method and request data in that order, and
 * tries the record's lock for torque paths alone. build_read_api_snapshot copies the record's data
 * under that lock, so routing, unit conversion and JSON writing work on the copy with the lock
 * released. route_read_api_request picks the status and body from method, path and snapshot, and
 * respond adds the headers. Separately, set_read_api_snapshot_unit changes the display unit that
 * later snapshots carry.
 */
#include "read_api/request_handler.h"

#include <cctype>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_writer.h"
#include "core/torque_unit.h"
#include "core/utc_time.h"

namespace kestrane::read_api {

namespace {

using SortedJson = nlohmann::json;  // its objects write their keys in ascending byte order

// These bodies are sent as they stand, with their keys in ascending order like those SortedJson
// writes.
constexpr std::string_view kOriginNotAllowed = R"({"error":"origin_not_allowed"})";
constexpr std::string_view kUnexpectedRequestData = R"({"error":"unexpected_request_data"})";
constexpr std::string_view kReadOnly = R"({"allowed":"GET","error":"read_only"})";
constexpr std::string_view kHealth = R"({"apiVersion":1,"status":"ok"})";
constexpr std::string_view kNotFound = R"({"error":"not_found"})";
constexpr std::string_view kSensorNotConnected = R"({"error":"sensor_not_connected"})";
constexpr std::string_view kSnapshotUnavailable = R"({"error":"snapshot_unavailable"})";
constexpr std::string_view kUnitUnavailable = R"({"error":"unit_unavailable"})";

constexpr std::string_view kHealthPath = "/api/v1/health";
constexpr std::string_view kTorquePath = "/api/v1/torque";
// The trailing slash separates the sensor id from the path, so "/api/v1/torques" matches neither
// torque constant.
constexpr std::string_view kTorqueDevicePrefix = "/api/v1/torque/";

// HTTP field names ignore case, so "Host" must match "host". Folding just A to Z keeps the result
// independent of the locale.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Returns a pointer into `fields`, valid while that list is unchanged, or null when no name
// matches. With repeated names the earliest one counts.
const std::string* first_field(const HttpFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (equals_ignoring_ascii_case(key, name)) return &value;
  }
  return nullptr;
}

bool has_field(const HttpFields& fields, std::string_view name) {
  return first_field(fields, name) != nullptr;
}

bool host_allowed(const HttpFields& fields, const core::Ipv4SocketAddress& bound) {
  const std::string* host = first_field(fields, "host");
  if (host == nullptr) return false;
  for (const char c : *host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  if (*host == core::format_ipv4_socket_address(bound)) return true;
  return bound.octets[0] == 127 && *host == "localhost:" + std::to_string(bound.port);
}

// An absolute-form target ("http://host/path") begins with a scheme: a letter, then letters, digits, "+", "-" or
// ".", then ":".
bool carries_scheme(std::string_view target) {
  if (target.empty() || !std::isalpha(static_cast<unsigned char>(target[0]))) return false;
  for (std::size_t i = 1; i < target.size(); ++i) {
    const auto c = static_cast<unsigned char>(target[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// Every Content-Length field must be exactly "0".
bool content_length_allowed(const HttpFields& fields) {
  for (const auto& [key, value] : fields) {
    // The comparison is textual, so "00" is refused too, while a request without the field passes.
    if (equals_ignoring_ascii_case(key, "content-length") && value != "0") return false;
  }
  return true;
}

// Decides whether a snapshot is built. It must cover each path for which route_read_api_request
// reads the snapshot, or that path would get the placeholder error and answer 503.
bool is_torque_path(std::string_view path) {
  return path == kTorquePath || path.starts_with(kTorqueDevicePrefix);
}

ReadApiResponse respond(unsigned status, std::string body) {
  ReadApiResponse response;
  response.status = status;
  response.fields = {
      {"content-type", "application/json; charset=utf-8"},
      {"cache-control", "no-store"},
      {"connection", "close"},
      {"x-content-type-options", "nosniff"},
  };
  // HTTP requires a 405 response to name the permitted methods in Allow.
  if (status == 405) response.fields.emplace_back("allow", "GET");
  response.body = std::move(body);
  return response;
}

// A torque in the display unit: the quotient, or null when there is none or it is not finite.
SortedJson converted(const std::optional<double>& newton_metres, double factor) {
  if (!newton_metres.has_value()) return nullptr;
  // The factor is the number of newton metres in one display unit: with a factor of 2.0, 5.0
  // newton metres become 2.5.
  const double value = *newton_metres / factor;
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// An absent value becomes JSON null, so the key stays in the device object.
SortedJson optional_number(const std::optional<double>& value) {
  if (!value.has_value()) return nullptr;
  return *value;
}

SortedJson optional_text(const std::optional<std::string>& value) {
  if (!value.has_value()) return nullptr;
  return *value;
}

// Torques and the sensor specification are divided by the factor; angles are written unchanged.
SortedJson device_json(const ReadApiDevice& device, double factor) {
  SortedJson out = SortedJson::object();
  out["currentTorque"] = converted(device.current_torque, factor);
  out["finalAngle"] = optional_number(device.final_angle);
  out["finalTorque"] = converted(device.final_torque, factor);
  out["fresh"] = device.fresh;
  out["qcResult"] = optional_text(device.qc_result);
  out["resultTime"] = optional_text(device.result_time);
  out["sensorId"] = device.sensor_id;
  out["sensorModel"] = device.sensor_model;
  out["sensorSerial"] = device.sensor_serial;
  out["sensorSpecification"] = device.sensor_specification / factor;
  out["seq"] = device.seq;
  out["targetAngle"] = optional_number(device.target_angle);
  out["targetTorque"] = converted(device.target_torque, factor);
  out["time"] = optional_text(device.time);
  out["workpieceNumber"] = optional_text(device.workpiece_number);
  return out;
}

// Runs while build_read_api_snapshot holds the record's lock. A device is fresh when a work target
// is set and the last sample is younger than kReadApiFreshWindow; a sample exactly that old is
// stale.
ReadApiDevice copy_device(const plc::ControllerWorkRecord& record, const plc::CurrentSensorIdentity& sensor,
                          std::chrono::steady_clock::time_point now) {
  ReadApiDevice device;
  // A sample stamped after `now` (taken on another thread between the clock read and the lock) counts as fresh.
  device.fresh = record.work_target.has_value() && record.last_sample_at.has_value() &&
                 (*record.last_sample_at > now || now - *record.last_sample_at < kReadApiFreshWindow);
  // A stale live torque is left out, while the final results below are copied whatever their age.
  if (device.fresh) device.current_torque = record.live_torque;
  device.final_angle = record.final_angle;
  device.final_torque = record.final_torque;
  device.qc_result = record.qc_result;
  device.result_time = record.result_time;
  device.sensor_id = sensor.sensor_id;
  device.sensor_model = sensor.model;
  device.sensor_serial = sensor.serial;
  device.sensor_specification = sensor.ability;
  device.seq = record.change_counter;
  device.target_angle = record.target_angle;
  device.target_torque = record.target_torque;
  device.time = record.captured_at;
  device.workpiece_number = record.workpiece_number;
  return device;
}

}  // namespace

ReadApiSnapshotResult build_read_api_snapshot(ReadApiRecord& record, const ReadApiClocks& clocks) {
  const std::chrono::steady_clock::time_point now = clocks.steady();
  ReadApiSnapshot snapshot;
  {
    // try_lock keeps a request from waiting on the record's holder; a busy lock ends as a 503
    // answer.
    auto tried = record.try_lock();
    if (!tried) return std::unexpected(ReadApiError{ReadApiErrorKind::SnapshotUnavailable});
    const auto& guard = *tried;
    if (!guard.has_value()) return std::unexpected(ReadApiError{ReadApiErrorKind::SnapshotUnavailable});
    const plc::ControllerWorkRecord& held = **guard;
    // Without a sensor the list stays empty and the snapshot still succeeds: the plain torque path
    // then answers 200 with no devices.
    if (held.sensor.has_value()) snapshot.devices.push_back(copy_device(held, *held.sensor, now));
    snapshot.unit = held.display_unit;
  }
  snapshot.server_time = core::utc_time_text(clocks.system());
  return snapshot;
}

// Replaces the server time alone; the devices and their freshness stay as copied. An error result
// is left untouched.
void restamp_read_api_server_time(ReadApiSnapshotResult& snapshot, const ReadApiClocks& clocks) {
  if (snapshot.has_value()) snapshot->server_time = core::utc_time_text(clocks.system());
}

// Method and path are settled before the snapshot is looked at, so callers may pass an error for
// requests that need none.
ReadApiRouted route_read_api_request(std::string_view method, std::string_view path,
                                     const ReadApiSnapshotResult& snapshot) {
  if (method != "GET") return {405, std::string(kReadOnly)};
  if (path == kHealthPath) return {200, std::string(kHealth)};
  std::optional<std::string_view> id;
  if (path != kTorquePath) {
    if (!path.starts_with(kTorqueDevicePrefix)) return {404, std::string(kNotFound)};
    const std::string_view rest = path.substr(kTorqueDevicePrefix.size());
    // "/api/v1/torque/A1" gives the id "A1", while "/api/v1/torque/" and "/api/v1/torque/A1/x" are
    // not found.
    if (rest.empty() || rest.find('/') != std::string_view::npos) return {404, std::string(kNotFound)};
    id = rest;
  }
  if (!snapshot.has_value()) return {503, std::string(kSnapshotUnavailable)};
  const std::optional<std::string_view> unit = core::canonical_torque_unit(snapshot->unit);
  // Despite its name, this call yields the unit's conversion factor, empty for an unsupported
  // unit.
  const std::optional<double> factor = unit ? core::is_supported_torque_unit(*unit) : std::nullopt;
  if (!factor.has_value()) return {503, std::string(kUnitUnavailable)};

  SortedJson devices = SortedJson::array();
  for (const ReadApiDevice& device : snapshot->devices) {
    if (id.has_value() && device.sensor_id != *id) continue;
    devices.push_back(device_json(device, *factor));
  }
  // An empty list is an error just when one sensor was asked for by id.
  if (id.has_value() && devices.empty()) return {404, std::string(kSensorNotConnected)};
  SortedJson body = SortedJson::object();
  body["devices"] = std::move(devices);
  body["serverTime"] = snapshot->server_time;
  body["unit"] = std::string(*unit);
  return {200, core::write_json(body)};
}

// The unit is resolved before locking, so an unsupported one leaves the record untouched. The
// canonical name is stored, not the caller's spelling.
std::expected<void, ReadApiError> set_read_api_snapshot_unit(ReadApiRecord& record, std::string_view unit) {
  const std::optional<std::string_view> canonical = core::canonical_torque_unit(unit);
  if (!canonical.has_value()) return std::unexpected(ReadApiError{ReadApiErrorKind::UnsupportedUnit});
  auto guard = record.lock();
  if (!guard) return std::unexpected(ReadApiError{ReadApiErrorKind::SnapshotUnavailable});
  (*guard)->display_unit = std::string(*canonical);
  (*guard)->display_unit_set_by_api = true;
  return {};
}

ReadApiResponse handle_read_api_request(const ReadApiRequest& request, const core::Ipv4SocketAddress& bound,
                                        ReadApiRecord& record, const ReadApiClocks& clocks) {
  if (!host_allowed(request.fields, bound)) return respond(403, std::string(kOriginNotAllowed));
  // The field's presence alone refuses the request; its value is not compared.
  if (has_field(request.fields, "origin")) return respond(403, std::string(kOriginNotAllowed));
  // Stands in for a snapshot on routes that return before reading it: other methods, the health
  // path and unknown paths.
  const ReadApiSnapshotResult not_required = std::unexpected(ReadApiError{ReadApiErrorKind::SnapshotUnavailable});
  if (request.method != "GET") {
    ReadApiRouted routed = route_read_api_request(request.method, request.target, not_required);
    return respond(routed.status, std::move(routed.body));
  }
  const std::string_view target = request.target;
  // This runs after the method check, so a POST with a body gets 405, not 400. It precedes
  // routing, so "/api/v1/health?x=1" gets 400.
  if (target.find('?') != std::string_view::npos || carries_scheme(target) ||
      has_field(request.fields, "transfer-encoding") || !content_length_allowed(request.fields)) {
    return respond(400, std::string(kUnexpectedRequestData));
  }
  if (!is_torque_path(target)) {
    ReadApiRouted routed = route_read_api_request("GET", target, not_required);
    return respond(routed.status, std::move(routed.body));
  }
  ReadApiSnapshotResult snapshot = build_read_api_snapshot(record, clocks);
  restamp_read_api_server_time(snapshot, clocks);
  if (!snapshot.has_value()) snapshot = std::unexpected(ReadApiError{ReadApiErrorKind::SnapshotUnavailable});
  ReadApiRouted routed = route_read_api_request("GET", target, snapshot);
  return respond(routed.status, std::move(routed.body));
}

}  // namespace kestrane::read_api
