#pragma once

// Publishing a stored capture to the controller: the static torque row a static confirmation reads back, its
// conversion into the controller's result record, and the hand-over to the controller state and register banks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/work_mode_kind.h"
#include "db/connection.h"
#include "db/record_store/measurement_records.h"
#include "plc/controller_publication.h"

namespace kestrane::work {

class WorkRuntime;

// One `static_torque_records` row as the static confirmations publish it.
using StaticTorqueListRow = record_store::StaticTorqueListRow;

// The QC code of the controller's record for a stored QC status text (parse_qc_status: "OK", REHIT, else NOK).
std::uint8_t register_qc_status(std::string_view qc_status);

// The sensor ability as the controller names it: the shortest decimal that reads back to the same value, without a
// fraction of zeros, then " Nm" (50.0 gives "50 Nm", 12.5 gives "12.5 Nm").
std::string sensor_ability_text(double ability_nm);

// Reads the row of record `id` on the caller's locked connection. Real columns also take integers; a NULL where no
// NULL is allowed, or another storage class, is the database's failure; no row is the failure "Query returned no
// rows".
db::Result<StaticTorqueListRow> load_static_torque_list_row(db::Connection& connection, std::string_view id);

// The controller's record of a static row: sequence, tolerance, target and actual torque, sensor serial, model and
// ability text ("50 Nm": the shortest decimal that reads back, no trailing ".0"), condition, workstation, the stored
// unit as the operator's unit and the stored display unit, measured time, workpiece number and QC status.
plc::ControllerResultRecord static_row_to_register_record(const StaticTorqueListRow& row);

// Hands a stored capture's record to the controller: always to the controller state; to the register banks with
// the binary layouts, and with the hybrid layout only while the active work mode is `mode`. Takes no database lock
// (the captures call it holding "SQLite connection") and holds "Active work mode" only to read it. Never fails.
void publish_record_to_register_image(WorkRuntime& runtime, core::WorkModeKind mode,
                                      const plc::ControllerResultRecord& record);

}  // namespace kestrane::work
