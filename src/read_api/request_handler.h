#pragma once

// One read API request answered, free of sockets: the server's connection parses a request head and hands it
// here; what comes back is the whole response. The handler reads the controller work record only through its own
// lock, which it only tries, so a busy record answers 503 rather than making the server wait.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/named_lock.h"
#include "core/ipv4_socket_address.h"
#include "plc/controller_state.h"
#include "read_api/read_api_error.h"

namespace kestrane::read_api {

// Header fields in the order they arrived (requests) or are written (responses); names as they came, or lower
// case for the ones we write.
using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct ReadApiRequest {
  std::string method;     // "GET", "HEAD", ... as sent
  std::string target;     // the request target as sent: a path with an optional query, or an absolute form
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  HttpFields fields;
};

struct ReadApiResponse {
  unsigned status = 200;
  HttpFields fields;
  std::string body;
};

// The two clocks the handler reads: the steady one for the age of the last sample, the system one for
// `serverTime`. Tests put in fixed instants.
struct ReadApiClocks {
  std::function<std::chrono::steady_clock::time_point()> steady = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> system = [] { return std::chrono::system_clock::now(); };
};

using ReadApiRecord = base::NamedLock<plc::ControllerWorkRecord>;

// The response to `request` on a server bound to `bound`. Never fails: every refusal is a response.
ReadApiResponse handle_read_api_request(const ReadApiRequest& request, const core::Ipv4SocketAddress& bound,
                                        ReadApiRecord& record, const ReadApiClocks& clocks = {});

// A live sample younger than this makes the device fresh.
inline constexpr std::chrono::steady_clock::duration kReadApiFreshWindow = std::chrono::seconds(2);

// The current device as one torque request sees it, copied from the record: torques in newton metres, angles in
// degrees. `current_torque` is already none when the device is not fresh.
struct ReadApiDevice {
  std::optional<double> current_torque;
  std::optional<double> final_angle;
  std::optional<double> final_torque;
  bool fresh = false;
  std::optional<std::string> qc_result;  // "OK" or "NOK"
  std::optional<std::string> result_time;
  std::string sensor_id;
  std::string sensor_model;
  std::string sensor_serial;
  double sensor_specification = 0.0;
  std::uint64_t seq = 0;
  std::optional<double> target_angle;
  std::optional<double> target_torque;
  std::optional<std::string> time;
  std::optional<std::string> workpiece_number;

  bool operator==(const ReadApiDevice&) const = default;
};

struct ReadApiSnapshot {
  std::string server_time;             // "YYYY-MM-DDTHH:MM:SS.mmmZ"
  std::string unit;                    // the display unit as the record stores it
  std::vector<ReadApiDevice> devices;  // the current device, or none
};

using ReadApiSnapshotResult = std::expected<ReadApiSnapshot, ReadApiError>;

// The record read without waiting for its lock: busy or poisoned gives SnapshotUnavailable.
ReadApiSnapshotResult build_read_api_snapshot(ReadApiRecord& record, const ReadApiClocks& clocks = {});

// Stamps a successful snapshot with the current time again, so that the answer's time follows the record's read.
void restamp_read_api_server_time(ReadApiSnapshotResult& snapshot, const ReadApiClocks& clocks = {});

struct ReadApiRouted {
  unsigned status = 200;
  std::string body;
};

// The answer for a method and a path. `snapshot` is read only on the two torque routes; other requests pass an
// error, which no answer shows.
ReadApiRouted route_read_api_request(std::string_view method, std::string_view path,
                                     const ReadApiSnapshotResult& snapshot);

// Fixes the display unit of the answers: the canonical name of `unit` is stored, and the work and result publishers
// no longer change it. Waits for the record's lock. UnsupportedUnit (nothing changed) or, with a poisoned lock,
// SnapshotUnavailable.
std::expected<void, ReadApiError> set_read_api_snapshot_unit(ReadApiRecord& record, std::string_view unit);

}  // namespace kestrane::read_api
