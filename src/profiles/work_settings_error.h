#pragma once

// The errors of the work-settings family (the measurement profiles, the batch recipes, the tool inspection profile
// and the reads of the work runtime) as kinds. A check says which rule refused and, where its text shows one, the
// value it refused; the texts themselves are the family's table's (commands/work_settings_errors.cpp) and are
// written nowhere else.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "auth/session.h"
#include "base/named_lock.h"
#include "db/connection.h"
#include "sensors/sensor_registry.h"

namespace kestrane::profiles {

// The refusals for the operator, one per text of the family (the profile, recipe and inspection checks share a
// kind where they share a text), then the kinds answered as unavailable. A kind marked "none" is raised by no check
// today; it keeps its answer so that the family's texts stay one table.
enum class WorkSettingsErrorKind : std::uint8_t {
  WorkstationRequired,  // none
  Multiplier,
  BatchNameRequired,  // none
  ToolCodeRequired,
  GroupNotFound,
  CategoryNotFound,
  BatchNumberRequired,  // none
  StepMultiplierRatio,
  StepSensorRequired,
  AngleConditionUnsupported,
  TargetTorque,
  TargetAnglePositive,  // none
  Seconds,
  CategoryNameRequired,
  GroupNameRequired,
  GroupCodeRequired,
  RecipeGroupNotFound,
  PrecisionPercent,
  CategoryIdNotFound,
  BatchCount,
  TorqueCondition,
  NonNegativePercent,
  SampleCount,
  AngleRange,
  StepMultiplierStage,
  StepTimeRange,
  StartTorque,
  AngleCompatibility,
  BatchNameOrNumber,
  BatchJobCount,
  NoBatchSteps,
  CpkSampleWindow,
  WorkMode,
  CapabilityThreshold,
  PulseThreshold,  // none
  ControlMode,
  DetectionMode,
  WholePercent,
  TargetWorkTime,
  TargetAngle,
  TorqueTolerance,
  StepControlModeRequired,
  StepAngleConditionRequired,
  CompletionFixed,  // none
  WorkTimeSeconds,
  DynamicToolType,
  OverrideTorqueRatio,
  OverrideGearRatio,
  TargetWithinLimits,
  TimeCondition,
  ReminderWorkTime,
  InspectionToolType,
  SpecificationLimits,
  InspectionMode,
  CompletionAction,
  AngleStartTorque,
  CombinationNotFound,
  PsetIdsExhausted,
  // Refusals that show a value: the unit or the step category as received.
  TorqueUnitUnsupported,
  StepCategoryUnsupported,
  // The sensor registry's target check; its unit refusal is TorqueUnitUnsupported. Values: the sensor id; the
  // model and the serial; the model, the serial and the range's ends.
  SensorNotFound,
  SensorCapacityInvalid,
  SensorTargetOutOfRange,
  // The work runtime read's own refusals, which the operator never reads.
  UnsupportedWorkMode,
  BatchSelectionOutsideBatch,
  // The global multiplier in force refused (factors::resolve_global_multiplier), which the operator never reads.
  GlobalMultiplierSegment,
  GlobalMultiplierTorqueRatio,
  GlobalMultiplierGearRatio,
  LockPoisoned,  // value: the name of the lock found poisoned
  Unavailable,   // value: the underlying failure's own text (a worker, another module)
};

inline constexpr std::size_t kWorkSettingsErrorKindCount =
    static_cast<std::size_t>(WorkSettingsErrorKind::Unavailable) + 1;

// A refusal of the family's own: its kind and the values its text shows.
struct WorkSettingsFailure {
  WorkSettingsErrorKind kind = WorkSettingsErrorKind::Unavailable;
  std::vector<std::string> values;
};

// The error of a work-settings body and of the modules it calls: the session check's refusal, a database failure
// as SQLite gave it, or a kind.
struct WorkSettingsError {
  std::variant<auth::SessionError, db::Error, WorkSettingsFailure> error;

  WorkSettingsError(auth::SessionError session)  // NOLINT(google-explicit-constructor): a session refusal
      : error(std::move(session)) {}
  WorkSettingsError(db::Error database)  // NOLINT(google-explicit-constructor): a database failure
      : error(std::move(database)) {}
  WorkSettingsError(WorkSettingsErrorKind kind)  // NOLINT(google-explicit-constructor): a refusal without a value
      : error(WorkSettingsFailure{kind, {}}) {}
  WorkSettingsError(WorkSettingsErrorKind kind, std::string value)
      : error(WorkSettingsFailure{kind, {std::move(value)}}) {}
  WorkSettingsError(WorkSettingsErrorKind kind, std::vector<std::string> values)
      : error(WorkSettingsFailure{kind, std::move(values)}) {}
  // The values written out ({"A", "1"}): without this a brace list of texts could be read both as the one value and
  // as the list, and a list of two texts as the one value built from two pointers.
  WorkSettingsError(WorkSettingsErrorKind kind, std::initializer_list<std::string> values)
      : error(WorkSettingsFailure{kind, std::vector<std::string>(values)}) {}
  // A lock found poisoned: LockPoisoned carrying the name it is reported under.
  WorkSettingsError(const base::PoisonedLock& poisoned)  // NOLINT(google-explicit-constructor): a kind of the locks
      : error(WorkSettingsFailure{WorkSettingsErrorKind::LockPoisoned, {poisoned.name}}) {}
  // A failure known only by its text (a worker failure, another module's failure):
  // Unavailable carrying it, whatever it reads like.
  WorkSettingsError(std::string text)  // NOLINT(google-explicit-constructor): so that such failures pass through
      : error(WorkSettingsFailure{WorkSettingsErrorKind::Unavailable, {std::move(text)}}) {}
};

// The sensor registry's refusal of a target as the family's kind: the `on_error` step of a RETURN_IF_ERROR around
// sensors::check_target_torque_for_sensor.
inline std::unexpected<WorkSettingsError> sensor_target_refused(sensors::TargetCheckFailure failure) {
  using enum sensors::TargetCheckKind;
  WorkSettingsErrorKind kind = WorkSettingsErrorKind::SensorTargetOutOfRange;
  switch (failure.kind) {
    case SensorNotFound:
      kind = WorkSettingsErrorKind::SensorNotFound;
      break;
    case CapacityInvalid:
      kind = WorkSettingsErrorKind::SensorCapacityInvalid;
      break;
    case UnitUnsupported:
      kind = WorkSettingsErrorKind::TorqueUnitUnsupported;
      break;
    case TargetOutOfRange:
      break;
  }
  return std::unexpected(WorkSettingsError(kind, std::move(failure.values)));
}

}  // namespace kestrane::profiles
