#include "db/schema_sql.h"

#include <fmt/format.h>

namespace kestrane::db::schema_sql {

// The default profiles no longer name a workstation.
const std::string_view kVersion21 = R"sql(
UPDATE measurement_profiles SET workstation = '' WHERE id = 'default-static-torque' AND workstation = 'WS-01';
UPDATE dynamic_torque_profiles SET workstation = '' WHERE id = 'default-dynamic-torque' AND workstation = 'WS-01';
UPDATE torque_angle_profiles SET workstation = '' WHERE id = 'default-torque-angle' AND workstation = 'WS-01';
UPDATE torque_test_profiles SET workstation = '' WHERE id = 'default-torque-test' AND workstation = 'WS-01';
INSERT INTO schema_migrations(version, applied_at_utc) VALUES (21, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

// Delivered outbox rows keep no error or retry time.
const std::string_view kVersion23 = R"sql(
UPDATE sync_outbox SET last_error = NULL, next_retry_at_utc = NULL
WHERE sync_state = 'synced' AND (last_error IS NOT NULL OR next_retry_at_utc IS NOT NULL);
INSERT INTO schema_migrations(version, applied_at_utc) VALUES (23, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

// Default rows that nobody has set up get the current defaults; target and start torques follow the
// capacity of the row's sensor (40 % and 20 %) in the row's unit when that can be worked out. The unit factors
// come from temp.torque_unit_factors, which the runner fills from the program's unit table for this step; a
// unit it does not know gives NULL and the row keeps its torque.
const std::string_view kVersion26 = R"sql(
UPDATE measurement_profiles SET
  workstation = '', workpiece_number = '', precision_percent = 10.0, batch_enabled = 0, multiplier_enabled = 0,
  target_torque = COALESCE((SELECT sensors.ability * 0.4 / (SELECT factor FROM temp.torque_unit_factors WHERE name = lower(trim(measurement_profiles.torque_unit)))
    FROM sensors WHERE sensors.id = measurement_profiles.sensor_id AND sensors.ability > 0), measurement_profiles.target_torque)
WHERE id = 'default-static-torque' AND setup_completed = 0;

UPDATE dynamic_torque_profiles SET
  workstation = '', workpiece_number = '', precision_percent = 10.0,
  tool_type = CASE WHEN tool_type IN ('Hydraulic', 'Nutrunner') THEN 'Pulse' ELSE tool_type END,
  detect_work_time = 0, time_condition = 'Off', pulse_threshold = 20, pulse_detection_enabled = 0,
  work_time_reminder_enabled = 0, batch_enabled = 0, multiplier_enabled = 0,
  target_torque = COALESCE((SELECT sensors.ability * 0.4 / (SELECT factor FROM temp.torque_unit_factors WHERE name = lower(trim(dynamic_torque_profiles.torque_unit)))
    FROM sensors WHERE sensors.id = dynamic_torque_profiles.sensor_id AND sensors.ability > 0), dynamic_torque_profiles.target_torque)
WHERE id = 'default-dynamic-torque' AND setup_completed = 0;

UPDATE torque_angle_profiles SET
  workstation = '', combination_no = NULL, workpiece_number = '', torque_precision_percent = 10.0,
  target_angle = 1.0, angle_precision = 10.0, batch_enabled = 0, multiplier_enabled = 0,
  start_torque = COALESCE((SELECT sensors.ability * 0.2 / (SELECT factor FROM temp.torque_unit_factors WHERE name = lower(trim(torque_angle_profiles.torque_unit)))
    FROM sensors WHERE sensors.id = torque_angle_profiles.sensor_id AND sensors.ability > 0), torque_angle_profiles.start_torque),
  target_torque = COALESCE((SELECT sensors.ability * 0.4 / (SELECT factor FROM temp.torque_unit_factors WHERE name = lower(trim(torque_angle_profiles.torque_unit)))
    FROM sensors WHERE sensors.id = torque_angle_profiles.sensor_id AND sensors.ability > 0), torque_angle_profiles.target_torque)
WHERE id = 'default-torque-angle' AND setup_completed = 0;

UPDATE torque_test_profiles SET
  workstation = '', workpiece_number = '', precision_percent = 10.0, target_angle = 1.0, batch_enabled = 0,
  multiplier_enabled = 0,
  start_torque = COALESCE((SELECT sensors.ability * 0.2 / (SELECT factor FROM temp.torque_unit_factors WHERE name = lower(trim(torque_test_profiles.torque_unit)))
    FROM sensors WHERE sensors.id = torque_test_profiles.sensor_id AND sensors.ability > 0), torque_test_profiles.start_torque),
  target_torque = COALESCE((SELECT sensors.ability * 0.4 / (SELECT factor FROM temp.torque_unit_factors WHERE name = lower(trim(torque_test_profiles.torque_unit)))
    FROM sensors WHERE sensors.id = torque_test_profiles.sensor_id AND sensors.ability > 0), torque_test_profiles.target_torque)
WHERE id = 'default-torque-test' AND setup_completed = 0;

UPDATE tool_inspection_profiles SET
  workstation = '', tool_code = '', precision_percent = 10.0, precision30 = 10.0,
  target_torque = COALESCE((SELECT sensors.ability * 0.4 / (SELECT factor FROM temp.torque_unit_factors WHERE name = lower(trim(tool_inspection_profiles.torque_unit)))
    FROM sensors WHERE sensors.id = tool_inspection_profiles.sensor_id AND sensors.ability > 0), tool_inspection_profiles.target_torque)
WHERE id = 'default-tool-inspection' AND setup_completed = 0;
UPDATE tool_inspection_profiles SET
  target30 = target_torque, lower_specification30 = target_torque * 0.9, upper_specification30 = target_torque * 1.1,
  specification_center30 = target_torque
WHERE id = 'default-tool-inspection' AND setup_completed = 0;

UPDATE batch_groups SET work_serial = '', name = ''
WHERE id IN (
  SELECT group_id FROM batch_combinations WHERE id = 'default-batch-combination' AND setup_completed = 0
);

UPDATE batch_combinations SET work_serial = '', name = ''
WHERE id = 'default-batch-combination' AND setup_completed = 0;

UPDATE batch_steps SET
  torque_precision = 10.0,
  target_angle = CASE WHEN category IN ('torque_angle', 'torque_test') THEN 1.0 ELSE NULL END,
  angle_precision = CASE WHEN category = 'torque_angle' THEN 10.0 ELSE NULL END,
  time_condition = CASE WHEN category = 'dynamic_torque' THEN 'Off' ELSE time_condition END,
  pulse_threshold = CASE WHEN category = 'dynamic_torque' THEN 20 ELSE pulse_threshold END,
  double_force_enabled = 0, double_force_ratio = 1.0, double_force_stage = NULL,
  target_torque = COALESCE((SELECT sensors.ability * 0.4 / (SELECT factor FROM temp.torque_unit_factors WHERE name = lower(trim(COALESCE(batch_steps.torque_unit, 'Nm'))))
    FROM sensors WHERE sensors.id = batch_steps.sensor_id AND sensors.ability > 0), batch_steps.target_torque)
WHERE combination_id = 'default-batch-combination'
  AND EXISTS (
    SELECT 1 FROM batch_combinations WHERE id = 'default-batch-combination' AND setup_completed = 0
  );

INSERT INTO schema_migrations(version, applied_at_utc) VALUES (26, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

// Angle and test steps without a start torque get 20 % of their sensor's capacity where it is known.
const std::string_view kVersion27 = R"sql(
UPDATE batch_steps SET
  start_torque = (SELECT sensors.ability * 0.2 / (SELECT factor FROM temp.torque_unit_factors WHERE name = lower(trim(COALESCE(batch_steps.torque_unit, 'Nm'))))
    FROM sensors WHERE sensors.id = batch_steps.sensor_id AND sensors.ability > 0)
WHERE category IN ('torque_angle', 'torque_test') AND start_torque IS NULL;

INSERT INTO schema_migrations(version, applied_at_utc) VALUES (27, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

// The PLC settings revision: one counter that triggers advance on every PLC-visible settings change,
// wrapping from 4294967295 to 1 so that 0 never occurs.
const std::string_view kVersion29Table = R"sql(
CREATE TABLE IF NOT EXISTS plc_settings_revision (
  id INTEGER PRIMARY KEY CHECK(id = 1),
  revision INTEGER NOT NULL CHECK(revision BETWEEN 1 AND 4294967295)
);
INSERT OR IGNORE INTO plc_settings_revision(id, revision) VALUES(1, 1);
)sql";

// Every change of these rows is visible to the PLC: each (table, event) pair gets a trigger that advances the
// revision (see plc_revision_trigger_sql).
const PlcRevisionTrigger kVersion29Triggers[] = {{"measurement_profiles", "INSERT"},
                                                 {"measurement_profiles", "UPDATE"},
                                                 {"measurement_profiles", "DELETE"},
                                                 {"dynamic_torque_profiles", "INSERT"},
                                                 {"dynamic_torque_profiles", "UPDATE"},
                                                 {"dynamic_torque_profiles", "DELETE"},
                                                 {"torque_angle_profiles", "INSERT"},
                                                 {"torque_angle_profiles", "UPDATE"},
                                                 {"torque_angle_profiles", "DELETE"},
                                                 {"torque_test_profiles", "INSERT"},
                                                 {"torque_test_profiles", "UPDATE"},
                                                 {"torque_test_profiles", "DELETE"},
                                                 {"tool_inspection_profiles", "INSERT"},
                                                 {"tool_inspection_profiles", "UPDATE"},
                                                 {"tool_inspection_profiles", "DELETE"},
                                                 {"batch_groups", "INSERT"},
                                                 {"batch_groups", "UPDATE"},
                                                 {"batch_groups", "DELETE"},
                                                 {"batch_combinations", "INSERT"},
                                                 {"batch_combinations", "UPDATE"},
                                                 {"batch_combinations", "DELETE"},
                                                 {"batch_steps", "INSERT"},
                                                 {"batch_steps", "UPDATE"},
                                                 {"batch_steps", "DELETE"},
                                                 {"global_double_force_setting", "INSERT"},
                                                 {"global_double_force_setting", "UPDATE"},
                                                 {"global_double_force_setting", "DELETE"},
                                                 {"torque_factor_settings", "INSERT"},
                                                 {"torque_factor_settings", "UPDATE"},
                                                 {"torque_factor_settings", "DELETE"},
                                                 {"sensors", "INSERT"},
                                                 {"sensors", "DELETE"},
                                                 {"batch_step_schedules", "INSERT"},
                                                 {"batch_step_schedules", "DELETE"}};

std::string plc_revision_trigger_sql(const PlcRevisionTrigger& trigger) {
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS plc_revision_{0}_{1} AFTER {1} ON {0}\nBEGIN\n  UPDATE plc_settings_revision "
      "SET revision = CASE WHEN revision = 4294967295 THEN 1 ELSE revision + 1 END WHERE id = 1;\nEND;",
      trigger.table, trigger.event);
}

const std::size_t kVersion29TriggerCount = std::size(kVersion29Triggers);

// A battery report or a schedule's progress counters do not change what the PLC works with, so these two
// update triggers fire only when a watched column changes.
const std::string_view kVersion29Tail = R"sql(
CREATE TRIGGER IF NOT EXISTS plc_revision_sensors_UPDATE AFTER UPDATE ON sensors
WHEN OLD.id IS NOT NEW.id OR OLD.channel IS NOT NEW.channel OR OLD.model IS NOT NEW.model OR OLD.serial IS NOT NEW.serial OR OLD.ability IS NOT NEW.ability OR OLD.tool_type IS NOT NEW.tool_type
BEGIN
  UPDATE plc_settings_revision SET revision = CASE WHEN revision = 4294967295 THEN 1 ELSE revision + 1 END WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS plc_revision_batch_step_schedules_UPDATE AFTER UPDATE ON batch_step_schedules
WHEN OLD.combination_id IS NOT NEW.combination_id OR OLD.step_id IS NOT NEW.step_id OR OLD.expected_count IS NOT NEW.expected_count
BEGIN
  UPDATE plc_settings_revision SET revision = CASE WHEN revision = 4294967295 THEN 1 ELSE revision + 1 END WHERE id = 1;
END;
INSERT OR IGNORE INTO schema_migrations(version, applied_at_utc) VALUES (29, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

// Every tool inspection capture gets a running number for the PLC; existing captures are numbered in the
// order they were stored.
const std::string_view kVersion30 = R"sql(
CREATE TABLE plc_capability_detail_sequences (
  sequence INTEGER PRIMARY KEY AUTOINCREMENT,
  detail_id TEXT NOT NULL UNIQUE
);
INSERT INTO plc_capability_detail_sequences(detail_id) SELECT id FROM tool_inspection_details ORDER BY rowid;
CREATE TRIGGER plc_capability_detail_insert AFTER INSERT ON tool_inspection_details
BEGIN
  INSERT INTO plc_capability_detail_sequences(detail_id) VALUES(NEW.id);
END;
INSERT INTO schema_migrations(version, applied_at_utc) VALUES (30, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

// Parameter-set ids let PLCs and line controllers select a combination: existing combinations are numbered
// by age, and guards keep every id within 1 to 999 from then on. The controller's runtime state starts here.
const std::string_view kVersion31 = R"sql(
ALTER TABLE batch_combinations ADD COLUMN pset_id INTEGER;
UPDATE batch_combinations SET pset_id = (
  SELECT ranked.rank FROM (
    SELECT id, ROW_NUMBER() OVER (ORDER BY created_at_utc, id) AS rank FROM batch_combinations
  ) AS ranked
  WHERE ranked.id = batch_combinations.id
);
CREATE UNIQUE INDEX batch_combinations_pset_id_unique ON batch_combinations(pset_id);
CREATE TRIGGER batch_combinations_pset_id_insert_guard AFTER INSERT ON batch_combinations
WHEN NEW.pset_id IS NULL OR NEW.pset_id < 1 OR NEW.pset_id > 999
BEGIN
  SELECT RAISE(ABORT, 'pset_id_out_of_range');
END;
CREATE TRIGGER batch_combinations_pset_id_update_guard BEFORE UPDATE OF pset_id ON batch_combinations
WHEN NEW.pset_id IS NULL OR NEW.pset_id < 1 OR NEW.pset_id > 999
BEGIN
  SELECT RAISE(ABORT, 'pset_id_out_of_range');
END;
ALTER TABLE batch_operation_records ADD COLUMN pset_id INTEGER;
UPDATE batch_operation_records SET pset_id = (
  SELECT batch_combinations.pset_id FROM batch_combinations
  WHERE batch_combinations.id = batch_operation_records.batch_combination_id
);
CREATE TABLE controller_runtime_state (
  id INTEGER PRIMARY KEY CHECK(id = 1),
  active_batch_combination_id TEXT REFERENCES batch_combinations(id) ON DELETE SET NULL,
  data_sequence INTEGER NOT NULL DEFAULT 1 CHECK(data_sequence BETWEEN 1 AND 4294967295),
  result_sequence INTEGER NOT NULL DEFAULT 0 CHECK(result_sequence BETWEEN 0 AND 4294967295),
  tool_locked INTEGER NOT NULL DEFAULT 0 CHECK(tool_locked IN (0, 1)),
  updated_at_utc TEXT NOT NULL
);
INSERT INTO controller_runtime_state(
  id, active_batch_combination_id, data_sequence, result_sequence, tool_locked, updated_at_utc
) VALUES (1, NULL, 1, 0, 0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
INSERT INTO schema_migrations(version, applied_at_utc) VALUES (31, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

const std::string_view kVersion32 = R"sql(
ALTER TABLE communication_settings ADD COLUMN open_protocol_enabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE communication_settings ADD COLUMN open_protocol_bind_ip TEXT NOT NULL DEFAULT '0.0.0.0';
ALTER TABLE communication_settings ADD COLUMN open_protocol_port INTEGER NOT NULL DEFAULT 4545;
ALTER TABLE communication_settings ADD COLUMN open_protocol_max_clients INTEGER NOT NULL DEFAULT 8;
ALTER TABLE communication_settings ADD COLUMN open_protocol_idle_timeout_secs INTEGER NOT NULL DEFAULT 15;
INSERT INTO schema_migrations(version, applied_at_utc) VALUES (32, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

// A default combination that the operator has set up with steps of their own loses the four default steps.
const std::string_view kVersion33 = R"sql(
DELETE FROM batch_step_schedules
WHERE combination_id = 'default-batch-combination' AND step_id IN ('default-batch-step-static', 'default-batch-step-angle', 'default-batch-step-dynamic', 'default-batch-step-test')
  AND EXISTS (SELECT 1 FROM batch_combinations WHERE id = 'default-batch-combination' AND setup_completed = 1)
  AND EXISTS (
    SELECT 1 FROM batch_steps WHERE combination_id = 'default-batch-combination' AND id NOT IN (
    'default-batch-step-static', 'default-batch-step-angle', 'default-batch-step-dynamic', 'default-batch-step-test')
  );
DELETE FROM batch_steps
WHERE combination_id = 'default-batch-combination' AND id IN ('default-batch-step-static', 'default-batch-step-angle', 'default-batch-step-dynamic', 'default-batch-step-test')
  AND EXISTS (SELECT 1 FROM batch_combinations WHERE id = 'default-batch-combination' AND setup_completed = 1)
  AND EXISTS (
    SELECT 1 FROM batch_steps WHERE combination_id = 'default-batch-combination' AND id NOT IN (
    'default-batch-step-static', 'default-batch-step-angle', 'default-batch-step-dynamic', 'default-batch-step-test')
  );
DELETE FROM swing_batch_step_schedules
WHERE combination_id = 'default-swing-batch-combination' AND step_id IN (
    'default-swing-batch-step-static', 'default-swing-batch-step-angle', 'default-swing-batch-step-dynamic',
    'default-swing-batch-step-test')
  AND EXISTS (SELECT 1 FROM swing_batch_combinations WHERE id = 'default-swing-batch-combination' AND setup_completed = 1)
  AND EXISTS (
    SELECT 1 FROM swing_batch_steps WHERE combination_id = 'default-swing-batch-combination' AND id NOT IN (
    'default-swing-batch-step-static', 'default-swing-batch-step-angle', 'default-swing-batch-step-dynamic',
    'default-swing-batch-step-test')
  );
DELETE FROM swing_batch_steps
WHERE combination_id = 'default-swing-batch-combination' AND id IN (
    'default-swing-batch-step-static', 'default-swing-batch-step-angle', 'default-swing-batch-step-dynamic',
    'default-swing-batch-step-test')
  AND EXISTS (SELECT 1 FROM swing_batch_combinations WHERE id = 'default-swing-batch-combination' AND setup_completed = 1)
  AND EXISTS (
    SELECT 1 FROM swing_batch_steps WHERE combination_id = 'default-swing-batch-combination' AND id NOT IN (
    'default-swing-batch-step-static', 'default-swing-batch-step-angle', 'default-swing-batch-step-dynamic',
    'default-swing-batch-step-test')
  );
INSERT INTO schema_migrations(version, applied_at_utc) VALUES (33, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

const std::string_view kVersion35 = R"sql(
UPDATE communication_settings SET modbus_register_layout = 'plc_binary_v2', updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
INSERT INTO schema_migrations(version, applied_at_utc) VALUES (35, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

// Results and captures follow the default tool inspection profile to its current id.
const std::string_view kVersion36 = R"sql(
UPDATE tool_inspection_results SET profile_id = 'default-tool-inspection' WHERE profile_id = 'default-daily-inspection';
UPDATE tool_inspection_details SET profile_id = 'default-tool-inspection' WHERE profile_id = 'default-daily-inspection';
INSERT INTO schema_migrations(version, applied_at_utc) VALUES (36, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

// Automatic records no longer carry placeholder workstation and workpiece texts.
const std::string_view kVersion38 = R"sql(
UPDATE static_torque_records SET
  workstation_id = CASE WHEN workstation_id = 'local-workstation' THEN '' ELSE workstation_id END,
  workpiece_number = CASE WHEN workpiece_number = 'AUTO-STATIC' THEN '' ELSE workpiece_number END
WHERE workstation_id = 'local-workstation' OR workpiece_number = 'AUTO-STATIC';
UPDATE torque_angle_records SET workstation_id = '' WHERE workstation_id = 'local-workstation';
INSERT INTO schema_migrations(version, applied_at_utc) VALUES (38, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

const std::string_view kVersion39 = R"sql(
ALTER TABLE users ADD COLUMN capability_overrides TEXT NOT NULL DEFAULT '{}';
INSERT INTO schema_migrations(version, applied_at_utc) VALUES (39, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

const std::string_view kVersion40 = R"sql(
ALTER TABLE measurement_profiles ADD COLUMN local_torque_ratio REAL;
ALTER TABLE torque_angle_profiles ADD COLUMN local_torque_ratio REAL;
ALTER TABLE torque_angle_profiles ADD COLUMN local_gear_ratio REAL;
ALTER TABLE torque_test_profiles ADD COLUMN local_torque_ratio REAL;
ALTER TABLE torque_test_profiles ADD COLUMN local_gear_ratio REAL;
INSERT INTO schema_migrations(version, applied_at_utc) VALUES (40, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

const std::string_view kVersion41 = R"sql(
ALTER TABLE batch_operation_records ADD COLUMN batch_no TEXT;
INSERT INTO schema_migrations(version, applied_at_utc) VALUES (41, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

// The sync run's claim finds its due rows and looks at the earlier rows of each one's entity through two covering
// indexes, so that it never reads a row for that: the delivery columns come after payload_json in a row, and reading
// them means walking every overflow page of the payload (some 15 pages for a torque curve's). The first holds every
// column the due check, the claim's order and the entity check read, led by the state so that the pending and the
// in-progress rows are searched apart; the second is an entity's line with the state and creation time of each row.
const std::string_view kVersion43 = R"sql(
CREATE INDEX IF NOT EXISTS ix_sync_outbox_due ON sync_outbox(sync_state, target_kind, next_retry_at_utc,
  lease_expires_at_utc, attempt_count, created_at_utc, entity_type, entity_id);
CREATE INDEX IF NOT EXISTS ix_sync_outbox_entity_line ON sync_outbox(entity_type, entity_id, target_kind, sync_state,
  created_at_utc);
INSERT INTO schema_migrations(version, applied_at_utc) VALUES (43, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

// The record pages' indexes. Every page, list and count reads only the rows not deleted, newest first by time and
// then sequence (or by sequence alone, which the unique sequence index already gives), so each record table gets its
// time order over its live rows: a page reads its rows in index order and stops at its LIMIT instead of sorting the
// whole table. A count of the live rows is all rows (counted from the narrowest index) less the deleted ones, which
// their own index finds; it holds only the few deleted rows, so a capture's insert never touches it.
const LiveRowIndex kVersion42Indexes[] = {
    {"ix_static_torque_records_live_time", "static_torque_records", "measured_at_utc", "local_sequence", true},
    {"ix_static_torque_records_deleted", "static_torque_records", "deleted_at_utc", {}, false},
    {"ix_dynamic_torque_records_live_time", "dynamic_torque_records", "measured_at_utc", "local_sequence", true},
    {"ix_dynamic_torque_records_deleted", "dynamic_torque_records", "deleted_at_utc", {}, false},
    {"ix_torque_angle_records_live_time", "torque_angle_records", "measured_at_utc", "local_sequence", true},
    {"ix_torque_angle_records_deleted", "torque_angle_records", "deleted_at_utc", {}, false},
    {"ix_torque_test_records_live_time", "torque_test_records", "measured_at_utc", "local_sequence", true},
    {"ix_torque_test_records_deleted", "torque_test_records", "deleted_at_utc", {}, false},
    {"ix_batch_operation_records_live_time", "batch_operation_records", "measured_at_utc", "local_sequence", true},
    {"ix_batch_operation_records_deleted", "batch_operation_records", "deleted_at_utc", {}, false},
    {"ix_tool_inspection_details_live_captured", "tool_inspection_details", "captured_at", {}, true},
};
const std::size_t kVersion42IndexCount = std::size(kVersion42Indexes);

std::string live_row_index_sql(const LiveRowIndex& index) {
  std::string columns(index.first_column);
  if (!index.second_column.empty()) columns += ", " + std::string(index.second_column);
  return "CREATE INDEX IF NOT EXISTS " + std::string(index.name) + " ON " + std::string(index.table) + "(" + columns +
         ") WHERE deleted_at_utc IS " + (index.live_rows ? "NULL" : "NOT NULL");
}

}  // namespace kestrane::db::schema_sql
