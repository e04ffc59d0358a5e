#pragma once

// The two ends of every capture command: the stored measurement answered as a `CaptureResult`, and a failure turned
// into the command error object the page shows.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "auth/session.h"
#include "base/command_error.h"
#include "base/json_reader.h"
#include "base/named_lock.h"
#include "core/torque_unit.h"
#include "db/connection.h"
#include "factors/factor_error.h"
#include "sensors/sensor_registry.h"

namespace kestrane::work {

// The answer of a capture command.
struct CaptureResult {
  std::string record_id;
  double actual_torque = 0.0;  // N·m; a torque test answers its judged angle torque
  std::string qc_status;       // "OK" or "NOK"
  std::int64_t pending_outbox_count = 0;

  bool operator==(const CaptureResult&) const = default;
};

// The answer as compact JSON text with exactly the keys "record_id", "actual_torque", "qc_status" and
// "pending_outbox_count" in this order; the torque in its shortest round-trip form keeping ".0" on whole values
// ("20.0"), null when it is not finite.
std::string serialize_capture_result(const CaptureResult& result);

// The same answer as a JSON value, for the command to hand to the doors; a non-finite torque is null.
base::Json capture_result_value(const CaptureResult& result);

// The operator of a capture, copied from the session check.
struct CaptureOperator {
  std::string operator_id;    // the signed-in user's id
  std::string operator_name;  // the user's display name
};

// The kinds of the capture family's failures, in the order of the family's table (capture_result.cpp), which writes
// every text of the family. A kind's value, where its text shows one, is named beside it.
enum class CaptureErrorKind : std::uint8_t {
  WorkpieceRequired,
  WorkpieceFirst,
  TorqueUnitUnsupported,
  PeakTorque,
  StartTorque,
  TargetTorque,
  TorqueFactor,
  CombinationNotFound,
  BatchStepRequired,
  BatchSourceRequired,
  MultiplierRatio,
  SourceModeRequired,
  Precision,
  BatchRehit,
  GlobalTorqueRatio,
  GlobalGearRatio,
  TorqueAngleRehit,
  InspectionTorque,
  BatchQcStatus,
  GlobalSegment,
  TorqueAngleVerdict,
  DynamicPeak,
  TorqueAngleChart,
  BatchCategory,     // value: the step's category as stored
  ProfileCondition,  // value: the profile's condition as stored
  TorqueAngleTorqueCondition,
  TorqueAngleAngleCondition,
  NoLiveSample,
  ReceiverGone,
  BatchProgressUpdate,
  NotCurrentBatchStep,
  // Failures the page never shows (their answer's message is fixed); the texts are what the log says.
  BatchPsetRange,
  BatchStepNumberRange,
  BatchCompletedRange,
  BatchSizeRange,
  LegacyThreshold,
  TorqueSensorRequired,
  TorqueTestAngleTorque,
  TorqueTestLetGoTorque,
  TorqueTestLetGoAngle,
  TorqueTestChart,
  TorqueAngleControlMode,  // value: the profile's control mode as stored
  OverrideTorqueRatio,
  OverrideGearRatio,
  TargetAngle,         // a torque test or torque-angle step whose target angle is outside 1 to 360 degrees
  UnitNotConvertible,  // value: the unit as the step stores it (or as the sensor's target check received it)
  // The sensor's target check (sensors::check_target_torque_for_sensor); its unit refusal is UnitNotConvertible.
  // Values: the sensor id; the model and the serial; the model, the serial and the range's ends.
  SensorNotFound,
  SensorCapacityInvalid,
  SensorTargetOutOfRange,
  InspectionLimits,
  InspectionUnit,  // value: the unit as the profile stores it
  // The automatic session's reservation of its oldest completed cycle for a confirmation.
  ConfirmationInProgress,  // another confirmation holds the oldest cycle
  NoCompletedCycle,        // the session is active and has no completed cycle
  ReservationChanged,      // the reserved cycle is no longer the reservation or the queue's oldest
  LockPoisoned,            // value: the lock's name
  Unavailable,             // value: the underlying failure's own text
};

inline constexpr std::size_t kCaptureErrorKindCount = static_cast<std::size_t>(CaptureErrorKind::Unavailable) + 1;

// A failure of the family's own: its kind and the values its text shows, in the order of its fields.
struct CaptureFailure {
  CaptureErrorKind kind = CaptureErrorKind::Unavailable;
  std::vector<std::string> values;
};

// The failure of a capture command body (and of the batch step completion and the tool inspection captures): the
// session check's refusal, a database failure as SQLite gave it (the profile, sensor and torque factor reads'
// among them), a kind of the family, or a text: a worker failure.
class CaptureCommandError {
 public:
  CaptureCommandError(auth::SessionError session)  // NOLINT(google-explicit-constructor): a refusal is a failure
      : value_(std::move(session)) {}
  CaptureCommandError(db::Error database)  // NOLINT(google-explicit-constructor): so is a database failure
      : value_(std::move(database)) {}
  explicit CaptureCommandError(CaptureErrorKind kind, std::string value = {})
      : value_(CaptureFailure{kind, {std::move(value)}}) {}
  CaptureCommandError(std::string message)  // NOLINT(google-explicit-constructor): a failure known by its text
      : value_(std::move(message)) {}
  // A lock found poisoned: LockPoisoned carrying the name it is reported under.
  CaptureCommandError(const base::PoisonedLock& poisoned)  // NOLINT(google-explicit-constructor): a kind of the locks
      : CaptureCommandError(lock_poisoned(poisoned.name)) {}

  // A poisoned lock: LockPoisoned carrying the lock's name.
  static CaptureCommandError lock_poisoned(std::string_view lock_name) {
    return CaptureCommandError(CaptureErrorKind::LockPoisoned, std::string(lock_name));
  }

  // A failed multiplier lookup: its refusal as the family's kind of it, a database failure as SQLite gave it.
  static CaptureCommandError multiplier(const factors::MultiplierError& error);

  // A unit outside the unit table that a capture refuses as its input: TorqueUnitUnsupported.
  static CaptureCommandError unsupported_unit(const core::UnsupportedTorqueUnit& error) {
    return CaptureCommandError(CaptureErrorKind::TorqueUnitUnsupported, error.unit);
  }

  // The sensor's refusal of a target as the family's kind of it, with the values the check gave. The sensor module's
  // refusals never reach the page as they are; their answer is unavailable, as it always was.
  static CaptureCommandError sensor_target(sensors::TargetCheckFailure failure);

  const std::variant<auth::SessionError, db::Error, CaptureFailure, std::string>& value() const { return value_; }

 private:
  explicit CaptureCommandError(CaptureFailure failure) : value_(std::move(failure)) {}

  std::variant<auth::SessionError, db::Error, CaptureFailure, std::string> value_;
};

// Takes `lock` for a capture; a poisoned lock is LockPoisoned carrying the lock's name.
template <class Lock>
auto lock_for_capture(Lock& lock) -> std::expected<typename Lock::Guard, CaptureCommandError> {
  auto guard = lock.take();
  if (!guard) return std::unexpected(CaptureCommandError(guard.error()));
  return std::move(*guard);
}

// The sensor's refusal of a target as the family's kind: the `on_error` step of a RETURN_IF_ERROR around
// sensors::check_target_torque_for_sensor.
inline std::unexpected<CaptureCommandError> sensor_target_refused(sensors::TargetCheckFailure failure) {
  return std::unexpected(CaptureCommandError::sensor_target(std::move(failure)));
}

// What a failure says, for the log: the text of its kind or the text it came as (empty for a session refusal).
std::string capture_error_description(const CaptureCommandError& failure);

// The command error of a capture failure. A session refusal maps through `session_error_to_command_error`; a
// database failure is `measurement_unavailable` carrying SQLite's message; a kind is answered by the family's table.
// A text is never recognised by its wording: every text, the empty one and one that reads like the family's own
// included, is `measurement_unavailable` carrying it.
base::CommandError capture_error_to_command_error(const CaptureCommandError& failure);

// The same for the tool inspection capture and its collection reset, whose kinds the same table answers.
base::CommandError inspection_capture_error_to_command_error(const CaptureCommandError& failure);

// The family's text of `kind` with `value` in its field, as its table writes it.
std::string capture_error_text(CaptureErrorKind kind, std::string_view value = {});

}  // namespace kestrane::work
