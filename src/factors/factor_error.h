#pragma once

// The failures of the torque factor and torque multiplier saves, and of the multiplier lookups, as kinds. The texts
// the operator reads for the saves are the settings family's (commands/settings_errors.cpp); this module only says
// which check refused.

#include <cstdint>
#include <string>
#include <variant>

#include "db/connection.h"

namespace kestrane::factors {

enum class FactorErrorKind : std::uint8_t {
  // The torque factor save's checks, and its missing row.
  FieldBlank,            // one of the six texts (or the id) blank after trimming
  IgnoreTorqueSeconds,   // the delay not finite within [0.5, 5.0]
  MeasuredTorque,        // the measured torque not finite or below 0
  DisplayTorque,         // the displayed torque not finite or below 0
  TorqueFactor,          // the factor not finite or below 0
  TorqueFactorTooLarge,  // the factor times the largest sensor reading not finite
  NotFound,              // no setting of the id to rewrite
  // The torque multiplier saves' checks.
  StageSegment,   // a stage save's segment not 1 to 3
  StatusSegment,  // the global save's status and segment not ("On", 1 to 3) or ("Off", 0)
  TorqueRatio,    // a torque ratio or their product not positive and finite
  GearRatio,      // a subtraction (gear) ratio not positive and finite
};

// A failure of a save: a refusal as its kind, a database failure as SQLite gave it, or another failure's own text
// (the system's random source).
using FactorError = std::variant<FactorErrorKind, db::Error, std::string>;

// The refusals of the multiplier in force (multiplier.h) as kinds; the family that reads the multiplier writes the
// texts its operator reads for them.
enum class MultiplierErrorKind : std::uint8_t {
  GlobalSegment,        // the global setting is on with a segment outside 1 to 3
  GlobalTorqueRatio,    // the product of its stacked torque ratios not positive and finite
  GlobalGearRatio,      // the product of its stacked subtraction (gear) ratios not positive and finite
  OverrideTorqueRatio,  // a profile override's torque ratio not positive and finite
  OverrideGearRatio,    // a profile override's gear ratio not positive and finite
};

// A failed multiplier lookup: a refusal as its kind, or the database's failure as SQLite gave it.
using MultiplierError = std::variant<MultiplierErrorKind, db::Error>;

}  // namespace kestrane::factors
