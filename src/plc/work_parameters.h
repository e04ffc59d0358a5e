#pragma once

// Command 1 of either PLC command block: a PLC's work parameters written into the newest profile row of one work
// mode, so that the next work start of that mode runs with them.

#include <expected>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "plc/command_block.h"

namespace kestrane::plc {

// Checks `parameters` and writes them into the newest row (latest `created_at_utc`, then highest rowid) of the
// mode's profile table, in one immediate transaction that first checks the settings revision the PLC named.
// Called by the PLC settings worker alone, which holds "SQLite connection" (for `connection`) and "PLC work
// transition", so no work starts or stops meanwhile.
//
// Refusals, the first one found deciding: batch operation `UnsupportedMode`; a unit code outside 1 to 6, a
// condition other than 0 or 1, a negative or non-finite tolerance, start torque or angle tolerance, a value the
// mode leaves unused that is not exactly 0, the mode's own tolerance rule (static torque: a whole percent 1 to 30;
// tool inspection: above 0), a target angle outside 1 to 360 where one is taken, a target outside 10 % to 100 % of
// the row's sensor capacity, or a torque angle row whose control mode and angle condition do not describe a
// judgement: `InvalidParameter`; another stored revision: `StaleRevision`; no row, or a row the operator never set
// up: `NoProfile`; any database failure: `Database`. Values are stored in the command's unit as received. A refused
// command leaves every row as it was.
std::expected<void, PlcCommandError> apply_plc_work_parameters(db::Connection& connection,
                                                               const PlcWorkParameters& parameters);

// The reply of an executed command 1: after a success the revision read on `connection` (the schema's triggers
// have raised it for the changed row, and the PLC must name the new value next time), `Database` when that read
// fails; otherwise the refusal itself.
PlcCommandOutcome plc_apply_outcome(const std::expected<void, PlcCommandError>& applied, db::Connection& connection);

// What a torque angle profile judges its angle by; the PLC never writes either, it only has them checked.
struct TorqueAngleControl {
  std::string control_mode;
  std::string angle_condition;

  bool operator==(const TorqueAngleControl&) const = default;
};

// The control mode and angle condition of the torque angle profile `profile_id`. No such row is an error
// (SQLITE_DONE), as is a column that is not text.
db::Result<TorqueAngleControl> query_torque_angle_profile_control(db::Connection& connection,
                                                                  std::string_view profile_id);

}  // namespace kestrane::plc
