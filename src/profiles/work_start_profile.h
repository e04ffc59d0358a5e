#pragma once

// The profile in force of a work mode as the start of RF work reads it: the newest row of the mode's profile table
// whose sensor has a row, joined with that sensor's serial and channel. Runs on the caller's connection (the caller
// holds "SQLite connection"); writes nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/work_mode_kind.h"
#include "db/connection.h"
#include "factors/multiplier.h"

namespace kestrane::profiles {

// The columns the start reads, as stored.
struct WorkStartProfile {
  std::string sensor_id;
  double target_torque = 0.0;
  std::string torque_unit;
  std::optional<double> target_angle;  // the torque angle and torque test modes only
  std::string serial;
  std::int64_t channel = 0;
  bool multiplier_enabled = false;                                    // always on for tool inspection
  std::optional<std::string> tool_type;                               // the dynamic torque mode only
  std::optional<factors::ProfileMultiplierOverride> override_ratios;  // not for dynamic torque and tool inspection
  bool with_angle = false;  // whether the mode has a target angle and a local gear ratio
};

// Whether `kind` has a profile the start reads: the four measurement modes and tool inspection.
bool has_work_start_profile(core::WorkModeKind kind);

// Reads the profile of `kind` (one with has_work_start_profile). Columns are read in the order of the struct, the
// override's gear ratio only with its torque ratio; the no-row failure (SQLITE_DONE, "Query returned no rows") when
// no row has a sensor row; a column of another storage class or a failed statement fails with the database's error.
db::Result<WorkStartProfile> read_work_start_profile(db::Connection& connection, core::WorkModeKind kind);

}  // namespace kestrane::profiles
