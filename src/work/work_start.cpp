/*
 * Takes RF work from a mode's profile row to an acknowledged START_WORK frame, and ends it with a
 * STOP frame. A start derives its values, prepares and installs a context, then sends the frame,
 * and finishes or clears that context by its id. The context carries the port name, session id and
 * frame, so the binding to the receiver can be checked again at the moment of writing. A start
 * gives up the transition lock while it waits for the acknowledgement, which lets a stop come in
 * between. Both stops write their frame first and clear the work state only once the write has
 * succeeded.
 */
#include "work/work_start.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/expected_macros.h"
#include "core/torque_unit.h"
#include "core/white_space.h"
#include "factors/multiplier.h"
#include "factors/torque_factor.h"
#include "profiles/work_settings.h"
#include "profiles/work_start_profile.h"
#include "receivers/receiver_entry.h"
#include "rf/ack_tracker.h"
#include "rf/frame_codec.h"
#include "sensors/sensor_registry.h"
#include "serial/serial_transport.h"
#include "work/automatic_session.h"
#include "work/work_context.h"
#include "work/work_runtime.h"

namespace kestrane::work {

namespace {

// What the start derives from the profile row before it prepares the context.
struct WorkDefinition {
  std::string serial;
  std::int64_t channel = 0;
  RfWorkParameters parameters;
  // In newton metres, whatever unit the profile row uses.
  double target_torque_nm = 0.0;
  // Empty when the row has no target angle; a value here has passed check_target_angle.
  std::optional<double> target_angle;
};

// A target angle outside 1 to 360 degrees, the one refusal of the angle check.
std::unexpected<rf::RfFault> angle_out_of_range(profiles::WorkSettingsErrorKind /*target_angle*/) {
  // The profile check's own error kind is dropped, because the start answers with the RF family's
  // faults.
  return std::unexpected(rf::RfFault(rf::rf_failure(rf::RfErrorKind::TargetAngleOutOfRange)));
}

// The family's kind of each multiplier refusal, in the order of factors::MultiplierErrorKind.
constexpr std::array<rf::RfErrorKind, 5> kMultiplierKinds{
    rf::RfErrorKind::MultiplierGlobalSegment, rf::RfErrorKind::MultiplierGlobalTorqueRatio,
    rf::RfErrorKind::MultiplierGlobalGearRatio, rf::RfErrorKind::MultiplierOverrideTorqueRatio,
    rf::RfErrorKind::MultiplierOverrideGearRatio};
// The table is indexed by the enum's number, so OverrideGearRatio must be 4 for 4 + 1 to equal the
// five entries. A kind inserted before it stops the build here; a mere change of order does not,
// so both lists must be edited together.
static_assert(static_cast<std::size_t>(factors::MultiplierErrorKind::OverrideGearRatio) + 1 == kMultiplierKinds.size());

// A failed multiplier lookup: the database's failure as it came (a missing global row is its no-row failure), or the
// refusal as the family's kind of it, which hides behind the fixed message and is what the log says.
std::unexpected<rf::RfFault> multiplier_fault(const factors::MultiplierError& failure) {
  // Whatever is not a database error is taken as a MultiplierErrorKind, whose number picks the
  // entry: number 2 gives MultiplierGlobalGearRatio.
  if (const auto* database = std::get_if<db::Error>(&failure)) return std::unexpected(rf::RfFault(*database));
  return std::unexpected(rf::RfFault(
      rf::rf_failure(kMultiplierKinds.at(static_cast<std::size_t>(std::get<factors::MultiplierErrorKind>(failure))))));
}

// Reads and checks the profile in force under "SQLite connection" and derives the work's values from it.
std::expected<WorkDefinition, rf::RfFault> load_work_definition(WorkRuntime& runtime, WorkModeKind kind) {
  // The guard lives until the function returns, so the row, the sensor check, the ratios and the
  // factor are all read under one hold of the lock.
  ASSIGN_OR_RETURN(auto database, runtime.database.take());
  db::Connection& connection = *database;
  ASSIGN_OR_RETURN(profiles::WorkStartProfile row, profiles::read_work_start_profile(connection, kind),
                   [](db::Error e) { return std::unexpected(rf::work_sensor_fault(std::move(e))); });
  // The checks return at the first refusal: when both torque and angle are out of range, the
  // torque's is answered.
  RETURN_IF_ERROR(
      sensors::check_target_torque_for_sensor(connection, row.sensor_id, row.target_torque, row.torque_unit),
      [](sensors::TargetCheckFailure refused) { return std::unexpected(target_check_failure(std::move(refused))); });
  const std::optional<double>& angle = row.target_angle;
  if (angle.has_value()) RETURN_IF_ERROR(profiles::check_target_angle(*angle), angle_out_of_range);
  // Resolved whether or not the row enables the multiplier, so a failed lookup refuses the start
  // in either case.
  ASSIGN_OR_RETURN(const factors::MultiplierRatios ratios,
                   factors::resolve_profile_multiplier(connection, row.override_ratios), multiplier_fault);
  ASSIGN_OR_RETURN(const double torque_factor, factors::load_active_torque_factor(connection));
  // A unit without a PLC code becomes 0 here and does not end the start; the conversion to newton
  // metres below is the step that can refuse a unit.
  const std::uint16_t unit_code = plc::plc_torque_unit_code(row.torque_unit).value_or(0);

  // 1.0 is neutral in the product that forms `torque_scale`: with a ratio of 4.0 and a factor of
  // 1.02 the scale is 4.08 when the multiplier is enabled and 1.02 when it is not.
  const double torque_ratio = row.multiplier_enabled ? ratios.torque_ratio : 1.0;
  // The gear ratio applies only when the multiplier is enabled and the row also works with an
  // angle; either one missing gives 1.0.
  const double gear_ratio = row.multiplier_enabled && row.with_angle ? ratios.gear_ratio : 1.0;
  // Only the unit is converted. The scale is not applied to the target but travels beside it in
  // the parameters.
  auto target_nm = core::torque_to_newton_metres(row.target_torque, row.torque_unit);
  if (!target_nm)
    return std::unexpected(rf::rf_failure(rf::RfErrorKind::TorqueUnitUnsupported, target_nm.error().unit));

  return WorkDefinition{
      .serial = std::move(row.serial),
      .channel = row.channel,
      .parameters =
          RfWorkParameters{
              .tool_type = std::move(row.tool_type),
              .torque_scale = torque_ratio * torque_factor,
              .gear_ratio = gear_ratio,
              .plc_unit_code = unit_code,
              .work_mode_kind = kind,
          },
      .target_torque_nm = *target_nm,
      .target_angle = row.target_angle,
  };
}

// Clears the context of a failed start: the first failure, or the clearing's own when that fails too.
rf::RfFault clear_after_failure(WorkRuntime& runtime, std::uint64_t context_id, rf::RfFault failure) {
  auto cleared = clear_rf_work_context(runtime, context_id);
  if (!cleared) return std::move(cleared.error());
  return failure;
}

// The text form of a context id, both in the answers and in the comparison of
// stop_rf_work_context: id 7 matches "7" but not "07".
std::string decimal(std::uint64_t value) {
  return std::to_string(value);
}

}  // namespace

rf::RfFailure target_check_failure(sensors::TargetCheckFailure failure) {
  // Preset for TargetOutOfRange, whose case changes nothing; the other cases replace it.
  rf::RfErrorKind kind = rf::RfErrorKind::TargetTorqueOutOfRange;
  switch (failure.kind) {
    case sensors::TargetCheckKind::SensorNotFound:
      kind = rf::RfErrorKind::TargetSensorNotFound;
      break;
    case sensors::TargetCheckKind::CapacityInvalid:
      kind = rf::RfErrorKind::SensorCapacityInvalid;
      break;
    case sensors::TargetCheckKind::UnitUnsupported:
      kind = rf::RfErrorKind::TorqueUnitUnsupported;
      break;
    case sensors::TargetCheckKind::TargetOutOfRange:
      break;
  }
  return rf::RfFailure{kind, std::move(failure.values), {}};
}

std::expected<WorkStartResult, rf::RfFault> start_rf_work(WorkRuntime& runtime, std::string_view session_token,
                                                          WorkModeKind kind, bool automatic_capture) {
  // Taken before the transition lock and held until return, so a second start cannot slip in while
  // the transition lock is released for the acknowledgement wait.
  ASSIGN_OR_RETURN(auto start_command, runtime.rf_start_command.take());
  ASSIGN_OR_RETURN(auto transition, runtime.controller->work_transition.take());
  if (!runtime.receivers.is_rf_connected()) return std::unexpected(rf::rf_failure(rf::RfErrorKind::RfDisconnected));
  // A mode needs both a start profile and a mode byte. Passing this check is what permits the
  // dereference of `mode_byte` below.
  const std::optional<std::uint8_t> mode_byte = start_work_mode_byte(kind);
  if (!profiles::has_work_start_profile(kind) || !mode_byte.has_value())
    return std::unexpected(rf::rf_failure(rf::RfErrorKind::WorkProfileUnsupported));

  ASSIGN_OR_RETURN(WorkDefinition work, load_work_definition(runtime, kind));
  ASSIGN_OR_RETURN(const RfWorkContext context,
                   prepare_rf_work_start(runtime, work.serial, work.channel, *mode_byte, std::move(work.parameters),
                                         work.target_torque_nm, work.target_angle, session_token));
  // Looked up before the install, so a receiver that has gone ends the start while there is no new
  // context to clear.
  ASSIGN_OR_RETURN(const std::shared_ptr<receivers::RfReceiverEntry> receiver, resolve_work_receiver(runtime, context));
  RETURN_IF_ERROR(install_rf_work_context(runtime, context));
  const std::uint64_t id = context.context_id;

  if (automatic_capture) {
    // Armed before START_WORK goes out, so work that begins at once finds the session in place. On
    // failure no frame has been written yet, so clearing the context is enough and no STOP is
    // sent.
    if (auto armed = activate_automatic_session(runtime, id, std::nullopt); !armed) {
      return std::unexpected(clear_after_failure(runtime, id, std::move(armed.error())));
    }
  }

  // The guard is passed by reference because the callee unlocks it and fills it again;
  // `start_command` stays held in this function throughout.
  return send_installed_start_work(runtime, transition, *receiver, context, [&runtime](std::uint64_t started) {
    return mark_rf_work_started(runtime, started);
  });
}

std::expected<WorkStartResult, rf::RfFault> send_installed_start_work(
    WorkRuntime& runtime, base::NamedLock<>::Guard& transition, receivers::RfReceiverEntry& receiver,
    const RfWorkContext& context, const std::function<std::expected<void, rf::RfFault>(std::uint64_t)>& finish) {
  const std::uint64_t id = context.context_id;
  // Only "RF START command" stays held while the receiver is waited for, so that a stop can run meanwhile.
  transition.unlock();
  // The callback ignores the bytes it is handed and writes the context's own frame, the same one
  // passed beside it. Using write_to_work_receiver repeats the port and session checks at the
  // write, since the registry was unlocked after the receiver was resolved.
  auto sent = rf::send_start_work_with_ack(
      *receiver.ack_tracker, context.start_work_frame,
      [&runtime, &context](std::span<const std::uint8_t>) -> std::expected<std::string, rf::RfFault> {
        ASSIGN_OR_RETURN(WorkStartResult written, write_to_work_receiver(runtime, context));
        return std::move(written.frame_hex);
      });
  // Taken again before the result is examined, so that neither the clearing nor `finish` can
  // interleave with a stop. If this fails, neither of them runs.
  ASSIGN_OR_RETURN(transition, runtime.controller->work_transition.take());

  if (!sent) return std::unexpected(clear_after_failure(runtime, id, std::move(sent.error())));
  // A stop may have run during the wait, so `finish` gets the id to work with, and its failure is
  // handled like a failed send.
  if (auto finished = finish(id); !finished) {
    return std::unexpected(clear_after_failure(runtime, id, std::move(finished.error())));
  }
  return WorkStartResult{std::move(*sent), decimal(id)};
}

std::expected<WorkModeKind, rf::RfFailure> work_mode_for_start_code(std::uint8_t mode_code) {
  switch (mode_code) {
    case rf::kDynamicTorqueMode:
      return WorkModeKind::DynamicTorque;
    case rf::kTorqueAngleMode:
      return WorkModeKind::TorqueAngle;
    case rf::kTorqueTestMode:
      return WorkModeKind::TorqueTest;
    default:
      // The code is padded to two digits: 10 gives 0A and 171 gives AB.
      return std::unexpected(
          rf::rf_failure(rf::RfErrorKind::WorkModeCodeUnsupported, fmt::format("{:02X}", mode_code)));
  }
}

std::expected<std::shared_ptr<receivers::RfReceiverEntry>, rf::RfFault> resolve_work_receiver(
    WorkRuntime& runtime, const RfWorkContext& context) {
  ASSIGN_OR_RETURN(auto registry, runtime.receivers.serial_connection.take());
  std::shared_ptr<receivers::RfReceiverEntry> entry =
      receivers::find_session_entry(*registry, context.port_name, context.session_id);
  if (entry == nullptr) return std::unexpected(rf::rf_failure(rf::RfErrorKind::BoundReceiverGone));
  // Shared ownership keeps the entry alive after the registry lock is released, which the start
  // needs while it waits on the entry's tracker.
  return entry;
}

std::expected<WorkStartResult, rf::RfFault> write_to_work_receiver(WorkRuntime& runtime, const RfWorkContext& context) {
  // Held from the checks through the write, so the active port cannot change under this lock in
  // between.
  ASSIGN_OR_RETURN(auto registry, runtime.receivers.serial_connection.take());
  // With no active port at all, the comparison is unequal too and gives ReceiverSwitched. This
  // test comes first, so a receiver that is both inactive and gone is reported as switched.
  if (registry->active_port != context.port_name) {
    return std::unexpected(rf::rf_failure(rf::RfErrorKind::ReceiverSwitched));
  }
  const std::shared_ptr<receivers::RfReceiverEntry> entry =
      receivers::find_session_entry(*registry, context.port_name, context.session_id);
  if (entry == nullptr) return std::unexpected(rf::rf_failure(rf::RfErrorKind::BoundReceiverGone));
  // Set ahead of the write so that a quick answer finds the tracker already active; if setting it
  // fails, nothing is written.
  RETURN_IF_ERROR(entry->ack_tracker->set_work_active(true));
  // The write fails only for the port's own reasons (its lock, a short write, the system's error): that no receiver
  // is connected is known before it, above.
  RETURN_IF_ERROR(serial::write_serial_frame(entry->port.port, context.start_work_frame));
  return WorkStartResult{rf::format_frame_hex(context.start_work_frame), decimal(context.context_id)};
}

std::expected<WorkStartResult, rf::RfFault> stop_rf_work(WorkRuntime& runtime) {
  // Does not take `rf_start_command`, which a start holds during its wait; taking it here would
  // make a stop wait for the acknowledgement.
  ASSIGN_OR_RETURN(auto transition, runtime.controller->work_transition.take());
  const std::vector<std::uint8_t> frame = rf::encode_stop_frame();
  {
    ASSIGN_OR_RETURN(auto registry, runtime.receivers.serial_connection.take());
    const std::optional<std::string>& active = registry->active_port;
    if (!active.has_value()) return std::unexpected(rf::rf_failure(rf::RfErrorKind::ConnectReceiverBeforeStop));
    // The active port's name may have no entry or a null one; both are refused before the pointer
    // is used.
    const auto found = registry->entries.find(*active);
    if (found == registry->entries.end() || found->second == nullptr) {
      return std::unexpected(rf::rf_failure(rf::RfErrorKind::ActiveReceiverGone));
    }
    // As for the start: the write's failures are the port's own, never the missing receiver checked above.
    RETURN_IF_ERROR(serial::write_serial_frame(found->second->port.port, frame));
  }

  // Only the id is copied out, so the context lock is free again when clear_rf_work_context runs.
  std::optional<std::uint64_t> current_id;
  {
    ASSIGN_OR_RETURN(auto current, runtime.rf_work_context.take());
    const std::optional<RfWorkContext>& installed = *current;
    if (installed.has_value()) current_id = installed->context_id;
  }
  if (current_id.has_value()) {
    RETURN_IF_ERROR(clear_rf_work_context(runtime, *current_id));
  } else {
    // Without a context there is no id to clear by, so the controller's state is cleared directly.
    ASSIGN_OR_RETURN(auto plc, runtime.controller->plc_state.take());
    clear_controller_work_state(*plc);
  }
  return WorkStartResult{rf::format_frame_hex(frame), std::nullopt};
}

std::expected<WorkStartResult, rf::RfFault> stop_rf_work_context(WorkRuntime& runtime, std::string_view session_token,
                                                                 std::string_view context_id) {
  ASSIGN_OR_RETURN(auto transition, runtime.controller->work_transition.take());
  RfWorkContext matched;
  {
    ASSIGN_OR_RETURN(auto current, runtime.rf_work_context.take());
    const std::optional<RfWorkContext>& installed = *current;
    const std::string_view owner_token = core::trim_white_space(session_token);
    // A mismatch is an empty answer, not an error: a late stop for id 7 while 8 is installed
    // leaves 8 running. Only the caller's token is trimmed here; the stored one is compared as it
    // is.
    if (!installed.has_value() || decimal(installed->context_id) != context_id ||
        installed->owner_session_token != owner_token) {
      return WorkStartResult{};
    }
    // The copy outlives the context lock. The transition lock stays held, so start_rf_work cannot
    // install another context between this match and the clearing.
    matched = *installed;
  }

  const std::vector<std::uint8_t> frame = rf::encode_stop_frame();
  {
    ASSIGN_OR_RETURN(auto registry, runtime.receivers.serial_connection.take());
    const std::shared_ptr<receivers::RfReceiverEntry> entry =
        receivers::find_session_entry(*registry, matched.port_name, matched.session_id);
    // The lookup uses port and session id together, so a receiver registered anew on the same port
    // under another session id does not get this STOP.
    if (entry == nullptr || registry->active_port != matched.port_name) {
      return std::unexpected(rf::rf_failure(rf::RfErrorKind::StopReceiverGone));
    }
    RETURN_IF_ERROR(serial::write_serial_frame(entry->port.port, frame));
  }
  // Reached only after STOP was written; a failed write returns above with the context kept, so
  // the same id can be stopped again.
  RETURN_IF_ERROR(clear_rf_work_context(runtime, matched.context_id));
  return WorkStartResult{rf::format_frame_hex(frame), decimal(matched.context_id)};
}

}  // namespace kestrane::work
