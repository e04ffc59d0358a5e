#include "work/idle_start.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/expected_macros.h"
#include "db/indicator_settings.h"
#include "receivers/receiver_entry.h"
#include "rf/ack_tracker.h"
#include "rf/frame_codec.h"
#include "rf/rf_errors.h"
#include "sensors/sensor_registry.h"
#include "serial/serial_transport.h"
#include "work/work_runtime.h"

namespace kestrane::work {

namespace {

// The tool faults that do not stop work: low battery (bit 0) and calibration due (bit 6).
constexpr std::uint16_t kNonStoppingFaultBits = 0x0001 | 0x0040;

// The channels a sensor can be paired on, and so addressed on outside a work.
constexpr std::uint8_t kLowestIdleChannel = 3;
constexpr std::uint8_t kHighestIdleChannel = 62;

// The answer when a condition for the idle START does not hold: nothing was sent.
constexpr std::optional<WorkStartResult> kSkip = std::nullopt;

using Outcome = std::expected<std::optional<WorkStartResult>, rf::RfFault>;

// Whether nothing else owns the RF link: no work context and no automatic session. Each lock is released before
// the next is taken.
std::expected<bool, base::PoisonedLock> work_runtime_idle(WorkRuntime& runtime) {
  {
    ASSIGN_OR_RETURN(auto context, runtime.rf_work_context.take());
    if ((*context).has_value()) return false;
  }
  ASSIGN_OR_RETURN(auto session, runtime.static_torque_automatic_session.take());
  return !session->active;
}

// The controller's snapshot at this instant, taken under "PLC state".
std::expected<plc::ControllerSnapshot, base::PoisonedLock> controller_snapshot(WorkRuntime& runtime) {
  ASSIGN_OR_RETURN(auto state, runtime.controller->plc_state.take());
  return plc::build_controller_snapshot(*state, runtime.receivers.monotonic_now());
}

// Whether the controller lets the sensor be asked to stream: a sensor is selected, no work is defined, the sensor
// has not reported within the freshness window, the tool is not locked, and no work-stopping fault is set.
bool controller_idle(const plc::ControllerSnapshot& snapshot) {
  return snapshot.sensor_selected && snapshot.live_mode == plc::ControllerSnapshot::kNoWorkMode &&
         !snapshot.sensor_fresh && !snapshot.tool_locked &&
         (snapshot.tool_error_flags & static_cast<std::uint16_t>(~kNonStoppingFaultBits)) == 0;
}

// The registered entry of the active receiver when it is `port_name`, bound to `sensor_id` and not awaiting a PAIR
// answer; null otherwise. The caller holds "Serial connection".
std::shared_ptr<receivers::RfReceiverEntry> idle_receiver(const receivers::RfReceiverRegistry& registry,
                                                          std::string_view port_name, std::string_view sensor_id) {
  const std::optional<std::string>& active_port = registry.active_port;
  const std::optional<std::string>& current_sensor = registry.current_sensor_id;
  if (!active_port.has_value() || *active_port != port_name) return nullptr;
  if (!current_sensor.has_value() || *current_sensor != sensor_id) return nullptr;
  const auto found = registry.entries.find(*active_port);
  if (found == registry.entries.end() || found->second == nullptr) return nullptr;
  if (found->second->pairing.awaiting) return nullptr;
  return found->second;
}

// Steps 7 onwards, with "RF START command" and "PLC work transition" held by the caller.
Outcome send_when_receiver_idle(WorkRuntime& runtime, std::string_view port_name, std::string_view sensor_id,
                                const plc::ControllerSnapshot& snapshot) {
  ASSIGN_OR_RETURN(auto registry, runtime.receivers.serial_connection.take(receivers::kRfReceiverStateLockName));
  const std::shared_ptr<receivers::RfReceiverEntry> entry = idle_receiver(*registry, port_name, sensor_id);
  if (entry == nullptr) return kSkip;

  sensors::SensorSerialChannel stored;
  {
    // The connection is needed for this one read only; it is not kept across the write.
    ASSIGN_OR_RETURN(auto database, runtime.database.take());
    ASSIGN_OR_RETURN(stored, sensors::query_sensor_serial_channel(*database, sensor_id),
                     [](db::Error e) { return std::unexpected(rf::work_sensor_fault(std::move(e))); });
  }
  ASSIGN_OR_RETURN(const rf::IdBytes rql_id, sensors::parse_current_sensor_rql_id(stored.serial));
  const std::optional<std::uint32_t>& controller_serial = snapshot.sensor_serial_number;
  if (!controller_serial.has_value() || *controller_serial != rf::rql_id_value(rql_id)) return kSkip;
  if (stored.channel < kLowestIdleChannel || stored.channel > kHighestIdleChannel) {
    rf::RfFailure refused = rf::rf_failure(rf::RfErrorKind::PairingChannelOutOfRange);
    refused.cause = rf::describe_protocol_error(rf::PairingChannelOutOfRange{.channel = stored.channel});
    return std::unexpected(std::move(refused));
  }

  const std::vector<std::uint8_t> frame = rf::encode_start_work_frame(rql_id, stored.channel, rf::kStaticTorqueMode);
  RETURN_IF_ERROR(entry->ack_tracker->set_work_active(true));
  RETURN_IF_ERROR(serial::write_serial_frame(entry->port.port, frame));
  return WorkStartResult{rf::format_frame_hex(frame), std::nullopt};
}

}  // namespace

Outcome send_rf_start_command(WorkRuntime& runtime, std::string_view port_name, std::string_view sensor_id,
                              WorkTransitionLock transition) {
  // A work start holds this lock through its acknowledgement wait: the idle START never waits behind it.
  ASSIGN_OR_RETURN(auto start_command, runtime.rf_start_command.try_take());
  if (!start_command.has_value()) return kSkip;
  std::optional<base::NamedLock<>::Guard> work_transition;
  if (transition == WorkTransitionLock::Take) {
    ASSIGN_OR_RETURN(work_transition, runtime.controller->work_transition.take());
  }

  if (!runtime.receivers.is_rf_connected()) return kSkip;
  ASSIGN_OR_RETURN(const bool runtime_idle, work_runtime_idle(runtime));
  if (!runtime_idle) return kSkip;
  ASSIGN_OR_RETURN(const plc::ControllerSnapshot snapshot, controller_snapshot(runtime));
  if (!controller_idle(snapshot)) return kSkip;
  return send_when_receiver_idle(runtime, port_name, sensor_id, snapshot);
}

}  // namespace kestrane::work
