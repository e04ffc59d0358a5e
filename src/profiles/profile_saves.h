#pragma once

// The saves of the four measurement profiles. Each checks its input in its mode's fixed order (the first failing
// check decides, before anything is locked), draws a new id, then under "SQLite connection" resolves the torque
// multiplier, checks the target against the sensor's capacity and appends one row with `setup_completed` 1 in one
// autocommit statement, and answers the stored values. A failed save leaves every table as it was. A check refuses
// with its kind, the sensor check with the family's kinds for its refusals, the insert with its database error.
//
// Each takes and releases "SQLite connection" itself: never call one while holding it.

#include <expected>
#include <string>

#include "profiles/profile_inputs.h"
#include "profiles/profile_records.h"
#include "profiles/work_settings_error.h"

namespace kestrane::profiles {

std::expected<StaticTorqueProfile, WorkSettingsError> save_static_torque_profile(DatabaseLock& database,
                                                                                 StaticTorqueProfileInput input);
std::expected<DynamicTorqueProfile, WorkSettingsError> save_dynamic_torque_profile(DatabaseLock& database,
                                                                                   DynamicTorqueProfileInput input);
std::expected<TorqueAngleProfile, WorkSettingsError> save_torque_angle_profile(DatabaseLock& database,
                                                                               TorqueAngleProfileInput input);
std::expected<TorqueTestProfile, WorkSettingsError> save_torque_test_profile(DatabaseLock& database,
                                                                             TorqueTestProfileInput input);

}  // namespace kestrane::profiles
