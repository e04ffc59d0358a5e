/*
 * Holds SQLite scripts, as constant text, that build indexes, seed default rows and normalise
 * older default data. The code here only defines the text; whoever executes it decides the order,
 * and the scripts depend on that order. The head creates the default batch group, one of the two
 * combination scripts then adds the default combination to that group, and the tail adds the steps
 * and schedules that refer to that combination. Most inserts use OR IGNORE with fixed ids, so a
 * repeated run keeps existing rows. The schema_migrations table is the shared state that limits
 * some tail statements to databases lacking a given version.
 */
#include "db/schema_sql.h"

namespace kestrane::db::schema_sql {

// The three drops cover the insert, update and delete triggers of one table, so they belong
// together: leaving one out would let that kind of write keep firing its trigger. IF EXISTS turns
// each statement into a no-op on a database that never had the trigger or has already lost it,
// which makes the script repeatable. Only the triggers go; the table and its rows stay as they
// are. Being a separate constant, it can be executed apart from the index and seed scripts.
const std::string_view kDropLegacyInspectionTriggers = R"sql(
DROP TRIGGER IF EXISTS plc_revision_daily_inspection_profiles_INSERT;
DROP TRIGGER IF EXISTS plc_revision_daily_inspection_profiles_UPDATE;
DROP TRIGGER IF EXISTS plc_revision_daily_inspection_profiles_DELETE;
)sql";

const std::string_view kIndexAndSeedHead = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS ux_static_torque_local_sequence ON static_torque_records(local_sequence);
CREATE UNIQUE INDEX IF NOT EXISTS ux_dynamic_torque_local_sequence ON dynamic_torque_records(local_sequence);
CREATE UNIQUE INDEX IF NOT EXISTS ux_torque_angle_local_sequence ON torque_angle_records(local_sequence);
CREATE UNIQUE INDEX IF NOT EXISTS ux_torque_test_local_sequence ON torque_test_records(local_sequence);
CREATE INDEX IF NOT EXISTS ix_static_torque_chart_record_index
  ON static_torque_chart_samples(static_torque_record_id, sample_index);
CREATE INDEX IF NOT EXISTS ix_dynamic_torque_chart_record_index
  ON dynamic_torque_chart_samples(dynamic_torque_record_id, sample_index);
CREATE INDEX IF NOT EXISTS ix_torque_angle_chart_record_index
  ON torque_angle_chart_samples(torque_angle_record_id, sample_index);
CREATE INDEX IF NOT EXISTS ix_torque_test_chart_record_index
  ON torque_test_chart_samples(torque_test_record_id, sample_index);
CREATE INDEX IF NOT EXISTS ix_batch_steps_combination_number ON batch_steps(combination_id, step_number);
CREATE INDEX IF NOT EXISTS ix_batch_schedules_combination_step ON batch_step_schedules(combination_id, step_id);
CREATE UNIQUE INDEX IF NOT EXISTS ux_batch_operation_local_sequence ON batch_operation_records(local_sequence);
CREATE INDEX IF NOT EXISTS ix_batch_operation_chart_record_index
  ON batch_operation_chart_samples(batch_operation_record_id, sample_index);
CREATE INDEX IF NOT EXISTS ix_tool_inspection_details_profile_captured
  ON tool_inspection_details(profile_id, captured_at);
CREATE INDEX IF NOT EXISTS ix_tool_inspection_details_result_captured
  ON tool_inspection_details(result_id, captured_at);
CREATE UNIQUE INDEX IF NOT EXISTS ux_swing_torque_wrench_local_sequence ON swing_torque_wrench_records(local_sequence);
CREATE UNIQUE INDEX IF NOT EXISTS ux_swing_torque_angle_local_sequence ON swing_torque_angle_records(local_sequence);
CREATE UNIQUE INDEX IF NOT EXISTS ux_swing_torque_test_local_sequence ON swing_torque_test_records(local_sequence);
CREATE UNIQUE INDEX IF NOT EXISTS ux_swing_batch_operation_local_sequence
  ON swing_batch_operation_records(local_sequence);
CREATE INDEX IF NOT EXISTS ix_swing_batch_steps_combination_number ON swing_batch_steps(combination_id, step_number);
CREATE INDEX IF NOT EXISTS ix_swing_batch_schedules_combination_step
  ON swing_batch_step_schedules(combination_id, step_id);
CREATE INDEX IF NOT EXISTS ix_swing_torque_wrench_chart_record_index
  ON swing_torque_wrench_chart_samples(swing_torque_wrench_record_id, sample_index);
CREATE INDEX IF NOT EXISTS ix_swing_torque_angle_chart_record_index
  ON swing_torque_angle_chart_samples(swing_torque_angle_record_id, sample_index);
CREATE INDEX IF NOT EXISTS ix_swing_torque_test_chart_record_index
  ON swing_torque_test_chart_samples(swing_torque_test_record_id, sample_index);

DROP INDEX IF EXISTS ux_sync_outbox_entity_operation;
CREATE UNIQUE INDEX IF NOT EXISTS ux_sync_outbox_entity_operation_target
  ON sync_outbox(entity_type, entity_id, operation, target_kind);
CREATE INDEX IF NOT EXISTS ix_sync_outbox_sync_state ON sync_outbox(sync_state);

UPDATE sensors SET ability = 100.0
WHERE id = 'default-sensor-1' AND model = 'RVN-K400' AND serial = 'DEFAULT-0001' AND ability = 1000.0;

INSERT OR IGNORE INTO measurement_profiles (
  id, name, workstation, workpiece_number, work_mode, target_torque, torque_unit, condition, precision_percent,
  sensor_id, batch_enabled, batch_count, multiplier_enabled, multiplier_ratio, created_at_utc, setup_completed
) VALUES (
  'default-static-torque', '預設扭矩扳手', '', '', 'peak', 100.0, 'Nm', 'plus_minus', 5.0,
  'default-sensor-1', 0, 1, 0, 1.0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 0
);

INSERT OR IGNORE INTO swing_torque_wrench_profiles (
  id, workstation, workpiece_number, work_mode, target_torque, torque_unit, sensor_id, condition,
  precision_percent, batch_enabled, batch_count, multiplier_enabled, multiplier_ratio, reset_ok_nok_on_save,
  created_at_utc, updated_at_utc, setup_completed
) VALUES (
  'default-swing-torque-wrench', 'WS-01', '', 'follow', 30.0, 'Nm', 'default-sensor-1', 'plus_minus',
  5.0, 0, 1, 0, 1.0, 0,
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 0
);

INSERT OR IGNORE INTO dynamic_torque_profiles (
  id, name, sensor_id, tool_type, time_condition, time_precision_seconds, pulse_threshold, created_at_utc,
  setup_completed
) VALUES (
  'default-dynamic-torque', '預設動力工具', 'default-sensor-1', 'Hydraulic', 'Off', 3.0, 100,
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 0
);

INSERT OR IGNORE INTO torque_angle_profiles (
  id, name, workstation, workpiece_number, work_mode, start_torque, target_torque, torque_unit, sensor_id,
  torque_condition, torque_precision_percent, target_angle, angle_condition, angle_precision, control_mode,
  batch_enabled, batch_count, multiplier_enabled, multiplier_ratio, created_at_utc, setup_completed
) VALUES (
  'default-torque-angle', '預設扭矩與角度', '', '', 'peak', 5.0, 30.0, 'Nm', 'default-sensor-1',
  'plus_minus', 5.0, 90.0, 'greater_than', 2.0, 'Angle',
  0, 1, 0, 1.0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 0
);

INSERT OR IGNORE INTO swing_torque_angle_profiles (
  id, name, workstation, target_torque, torque_unit, sensor_id, start_torque, torque_condition,
  torque_precision_percent, target_angle, angle_condition, angle_precision, control_mode, batch_count,
  multiplier_enabled, multiplier_ratio, reset_ok_nok_on_save, created_at_utc, setup_completed
) VALUES (
  'default-swing-torque-angle', '預設擺動式傳感器 扭矩 & 角度', 'WS-ALPHA-09', 100.0, 'Nm', 'default-sensor-1', 20.0, '+',
  10.0, 360.0, '+ -', 20.0, 'Torque', 10,
  0, 1.0, 0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 0
);

INSERT OR IGNORE INTO torque_test_profiles (
  id, name, workstation, workpiece_number, start_torque, target_torque, torque_unit, sensor_id, condition,
  precision_percent, target_angle, batch_enabled, batch_count, multiplier_enabled, multiplier_ratio, multiplier,
  created_at_utc, setup_completed
) VALUES (
  'default-torque-test', '預設扭矩量測', '', '', 5.0, 30.0, 'Nm', 'default-sensor-1', 'plus_minus',
  5.0, 90.0, 0, 1, 0, 1.0, 1.0,
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 0
);

INSERT OR IGNORE INTO swing_torque_test_profiles (
  id, workstation, workpiece_number, target_torque, torque_unit, sensor_id, condition, precision_percent,
  target_angle, combination_no, batch_enabled, batch_count, multiplier_enabled, multiplier_ratio,
  reset_ok_nok_on_save, created_at_utc, updated_at_utc, setup_completed
) VALUES (
  'default-swing-torque-test', 'WS-01', '', 30.0, 'Nm', 'default-sensor-1', 'plus_minus', 5.0,
  90.0, NULL, 0, 1, 0, 1.0,
  0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 0
);

INSERT OR IGNORE INTO double_force_settings (
  id, segment, subtraction_ratio1, subtraction_ratio2, subtraction_ratio3, torque_ratio1, torque_ratio2,
  torque_ratio3, effectiveness_ratio1, effectiveness_ratio2, effectiveness_ratio3, status, updated_at_utc
) VALUES (
  'double-force-segment-1', 1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 'Off',
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
);
INSERT OR IGNORE INTO double_force_settings (
  id, segment, subtraction_ratio1, subtraction_ratio2, subtraction_ratio3, torque_ratio1, torque_ratio2,
  torque_ratio3, effectiveness_ratio1, effectiveness_ratio2, effectiveness_ratio3, status, updated_at_utc
) VALUES (
  'double-force-segment-2', 2, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 'Off',
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
);
INSERT OR IGNORE INTO double_force_settings (
  id, segment, subtraction_ratio1, subtraction_ratio2, subtraction_ratio3, torque_ratio1, torque_ratio2,
  torque_ratio3, effectiveness_ratio1, effectiveness_ratio2, effectiveness_ratio3, status, updated_at_utc
) VALUES (
  'double-force-segment-3', 3, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 'Off',
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
);

INSERT OR IGNORE INTO global_double_force_setting (
  id, segment, subtraction_ratio1, subtraction_ratio2, subtraction_ratio3, torque_ratio1, torque_ratio2,
  torque_ratio3, effectiveness_ratio1, effectiveness_ratio2, effectiveness_ratio3, status, updated_at_utc
) VALUES (
  'global-sensor', 0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 100.0, 100.0, 100.0, 'Off',
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
);

INSERT OR IGNORE INTO tool_inspection_profiles (
  id, tool_code, inspection_mode, target_torque, torque_unit, sensor_id, condition, precision_percent, tool_type,
  target5, condition5, precision5, target30, condition30, precision30,
  cpk_value5, cpk_value30, cmk_value5, cmk_value30,
  lower_specification5, upper_specification5, specification_center5,
  lower_specification30, upper_specification30, specification_center30,
  revise_enabled, revise_rql, revise_measured, revise_slope, created_at_utc, updated_at_utc, setup_completed
) VALUES (
  'default-tool-inspection', 'DEFAULT-DI', 'torque_sensor', 10.0, 'Nm', 'default-sensor-1', '+ -', 5.0, 'Clutch',
  10.0, '+ -', 5.0, 10.0, '+ -', 5.0,
  1.33, 1.33, 1.33, 1.33,
  9.5, 10.5, 10.0,
  9.5, 10.5, 10.0,
  0, NULL, NULL, 1.0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 0
);

INSERT OR IGNORE INTO batch_groups (id, work_serial, group_no, name, created_at_utc, updated_at_utc)
VALUES (
  'default-batch-group', 'DEFAULT', 1, '預設批次群組',
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
);
)sql";

// Seeds the default combination without naming pset_id, so it also works where batch_combinations
// has no such column; where the column exists, the row takes the column's default. It is an
// alternative to the variant that picks a pset_id: both use the same id, so run one of them, after
// the head has created 'default-batch-group' and before the tail adds steps pointing at
// 'default-batch-combination'. There is no version guard, so the row is inserted again whenever it
// is absent, while an existing one keeps its edited name and settings. Keep the literals in both
// variants identical, apart from pset_id.
const std::string_view kSeedDefaultCombination = R"sql(
INSERT OR IGNORE INTO batch_combinations (
  id, group_id, work_serial, combination_no, name, category_name, completion_action, created_at_utc,
  updated_at_utc, setup_completed
) VALUES (
  'default-batch-combination', 'default-batch-group', 'DEFAULT', 1, '預設批次作業', NULL, 'cycle',
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 0
);
)sql";

// Gives the default combination the lowest unused pset_id from 1 to 999. The recursion counts up
// and stops at 999; with 1, 2 and 4 taken, MIN returns 3. The inner IS NOT NULL matters because
// NOT IN against a list containing NULL is never true, which would hide every free number. When
// all 999 are taken, MIN over no rows still yields one row holding NULL, and the final WHERE drops
// it, so nothing is inserted. On a rerun the next free number is computed, but the id conflict
// makes the insert ignored and the stored pset_id stays.
const std::string_view kSeedDefaultCombinationWithPsetId = R"sql(
WITH RECURSIVE candidate(pset_id) AS (
  SELECT 1 UNION ALL SELECT pset_id + 1 FROM candidate WHERE pset_id < 999
),
lowest_free(pset_id) AS (
  SELECT MIN(pset_id) FROM candidate
  WHERE pset_id NOT IN (SELECT pset_id FROM batch_combinations WHERE pset_id IS NOT NULL)
)
INSERT OR IGNORE INTO batch_combinations (
  id, group_id, work_serial, combination_no, name, category_name, completion_action, created_at_utc,
  updated_at_utc, setup_completed, pset_id
)
SELECT
  'default-batch-combination', 'default-batch-group', 'DEFAULT', 1, '預設批次作業', NULL, 'cycle',
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 0, lowest_free.pset_id
FROM lowest_free
WHERE lowest_free.pset_id IS NOT NULL;
)sql";

// Steps precede the schedules that name them, and the version rows come last: recording version 1
// earlier would make every NOT EXISTS guard false and leave a new database without default steps.
// Once it is recorded, deleted default steps stay deleted. The version 26 updates repeat until
// that row exists, which this script does not add; they turn sample_count 40 into 30 but keep 50.
// Renames match old default names, so custom names survive them. The indicator update is unguarded
// and resets its serial parameters every run, leaving port_name alone. Angle-controlled rows
// change '+ -' to '>' and 'plus_minus' to 'greater_than'.
const std::string_view kIndexAndSeedTail = R"sql(
INSERT OR IGNORE INTO batch_steps (
  id, combination_id, step_number, category, target_torque, torque_unit, sensor_id, torque_condition,
  torque_precision, created_at_utc, updated_at_utc
)
SELECT
  'default-batch-step-static', 'default-batch-combination', 1, 'static_torque', 100.0, 'Nm', 'default-sensor-1',
  'plus_minus', 5.0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);

INSERT OR IGNORE INTO batch_steps (
  id, combination_id, step_number, category, target_torque, target_angle, torque_unit, sensor_id,
  torque_condition, torque_precision, angle_condition, angle_precision, control_mode, created_at_utc,
  updated_at_utc
)
SELECT
  'default-batch-step-angle', 'default-batch-combination', 2, 'torque_angle', 100.0, 90.0, 'Nm', 'default-sensor-1',
  'plus_minus', 5.0, 'greater_than', 2.0, 'Angle', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);

INSERT OR IGNORE INTO batch_steps (
  id, combination_id, step_number, category, target_torque, torque_unit, sensor_id, torque_condition,
  torque_precision, time_condition, time_precision, tool_type, created_at_utc, updated_at_utc
)
SELECT
  'default-batch-step-dynamic', 'default-batch-combination', 3, 'dynamic_torque', 100.0, 'Nm', 'default-sensor-1',
  'plus_minus', 5.0, 'Off', 3.0, 'Hydraulic', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);

INSERT OR IGNORE INTO batch_steps (
  id, combination_id, step_number, category, target_torque, target_angle, torque_unit, sensor_id,
  torque_condition, torque_precision, created_at_utc, updated_at_utc
)
SELECT
  'default-batch-step-test', 'default-batch-combination', 4, 'torque_test', 100.0, 90.0, 'Nm', 'default-sensor-1',
  'plus_minus', 5.0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);

INSERT OR IGNORE INTO batch_step_schedules (
  id, combination_id, step_id, expected_count, detected_count, created_at_utc, updated_at_utc
)
SELECT 'default-batch-schedule-static', 'default-batch-combination', 'default-batch-step-static', 1, 0,
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);
INSERT OR IGNORE INTO batch_step_schedules (
  id, combination_id, step_id, expected_count, detected_count, created_at_utc, updated_at_utc
)
SELECT 'default-batch-schedule-angle', 'default-batch-combination', 'default-batch-step-angle', 1, 0,
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);
INSERT OR IGNORE INTO batch_step_schedules (
  id, combination_id, step_id, expected_count, detected_count, created_at_utc, updated_at_utc
)
SELECT 'default-batch-schedule-dynamic', 'default-batch-combination', 'default-batch-step-dynamic', 1, 0,
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);
INSERT OR IGNORE INTO batch_step_schedules (
  id, combination_id, step_id, expected_count, detected_count, created_at_utc, updated_at_utc
)
SELECT 'default-batch-schedule-test', 'default-batch-combination', 'default-batch-step-test', 1, 0,
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);

INSERT OR IGNORE INTO swing_batch_combinations (
  id, group_id, work_serial, combination_no, name, category_name, completion_action, created_at_utc,
  updated_at_utc, setup_completed
) VALUES (
  'default-swing-batch-combination', 'default-batch-group', 'SWING-DEFAULT', 1, '預設擺動式批次作業', NULL, 'cycle',
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 0
);

INSERT OR IGNORE INTO swing_batch_steps (
  id, combination_id, step_number, category, target_torque, torque_unit, sensor_id, torque_condition,
  torque_precision, double_force_enabled, double_force_ratio, double_force_stage, created_at_utc, updated_at_utc
)
SELECT
  'default-swing-batch-step-static', 'default-swing-batch-combination', 1, 'static_torque', 20.0, 'Nm',
  'default-sensor-1', 'plus_minus', 5.0, 0, 1.0, NULL, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);

INSERT OR IGNORE INTO swing_batch_steps (
  id, combination_id, step_number, category, target_torque, target_angle, torque_unit, sensor_id,
  torque_condition, torque_precision, angle_condition, angle_precision, control_mode, double_force_enabled,
  double_force_ratio, double_force_stage, created_at_utc, updated_at_utc
)
SELECT
  'default-swing-batch-step-angle', 'default-swing-batch-combination', 2, 'torque_angle', 20.0, 30.0, 'Nm',
  'default-sensor-1', 'plus_minus', 5.0, 'greater_than', 10.0, 'Angle', 0,
  1.0, NULL, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);

INSERT OR IGNORE INTO swing_batch_steps (
  id, combination_id, step_number, category, target_torque, torque_unit, sensor_id, torque_condition,
  torque_precision, time_condition, time_precision, pulse_threshold, tool_type, double_force_enabled,
  double_force_ratio, double_force_stage, created_at_utc, updated_at_utc
)
SELECT
  'default-swing-batch-step-dynamic', 'default-swing-batch-combination', 3, 'dynamic_torque', 20.0, 'Nm',
  'default-sensor-1', 'plus_minus', 5.0, 'Off', 0.0, 0, 'Impact', 0,
  1.0, NULL, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);

INSERT OR IGNORE INTO swing_batch_steps (
  id, combination_id, step_number, category, target_torque, target_angle, torque_unit, sensor_id,
  torque_condition, torque_precision, double_force_enabled, double_force_ratio, double_force_stage,
  created_at_utc, updated_at_utc
)
SELECT
  'default-swing-batch-step-test', 'default-swing-batch-combination', 4, 'torque_test', 20.0, 30.0, 'Nm',
  'default-sensor-1', 'plus_minus', 5.0, 0, 1.0, NULL,
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);

INSERT OR IGNORE INTO swing_batch_step_schedules (
  id, combination_id, step_id, expected_count, detected_count, created_at_utc, updated_at_utc
)
SELECT 'default-swing-batch-schedule-static', 'default-swing-batch-combination', 'default-swing-batch-step-static',
  1, 0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);
INSERT OR IGNORE INTO swing_batch_step_schedules (
  id, combination_id, step_id, expected_count, detected_count, created_at_utc, updated_at_utc
)
SELECT 'default-swing-batch-schedule-angle', 'default-swing-batch-combination', 'default-swing-batch-step-angle',
  1, 0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);
INSERT OR IGNORE INTO swing_batch_step_schedules (
  id, combination_id, step_id, expected_count, detected_count, created_at_utc, updated_at_utc
)
SELECT 'default-swing-batch-schedule-dynamic', 'default-swing-batch-combination', 'default-swing-batch-step-dynamic',
  1, 0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);
INSERT OR IGNORE INTO swing_batch_step_schedules (
  id, combination_id, step_id, expected_count, detected_count, created_at_utc, updated_at_utc
)
SELECT 'default-swing-batch-schedule-test', 'default-swing-batch-combination', 'default-swing-batch-step-test',
  1, 0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 1);

INSERT OR IGNORE INTO communication_settings (
  id, profile_name, modbus_tcp_enabled, modbus_tcp_bind_ip, modbus_tcp_port, modbus_tcp_unit_id,
  modbus_tcp_max_clients, modbus_tcp_request_timeout_ms, modbus_tcp_idle_disconnect_secs, modbus_rtu_enabled,
  modbus_rtu_interface, modbus_rtu_port, modbus_rtu_slave_id, modbus_rtu_baud_rate, modbus_rtu_data_bits,
  modbus_rtu_parity, modbus_rtu_stop_bits, modbus_rtu_response_timeout_ms, modbus_register_layout,
  created_at_utc, updated_at_utc
) VALUES (
  'default-communication-settings', '預設通訊設定', 0, '0.0.0.0', 1502, 1,
  4, 1000, 60, 0,
  'Rs485', 'COM3', 1, 115200, 8,
  'None', 1, 60000, 'ascii_split',
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
);

INSERT OR IGNORE INTO indicator_settings (
  id, port_name, baud_rate, data_bits, parity, stop_bits, device_id, created_at_utc, updated_at_utc
) VALUES (
  'default-indicator-settings', '', 9600, 8, 'Even', 1, 1,
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
);

UPDATE indicator_settings SET baud_rate = 9600, data_bits = 8, parity = 'Even', stop_bits = 1, device_id = 1
WHERE id = 'default-indicator-settings';

UPDATE measurement_profiles SET name = '預設扭矩扳手'
WHERE id = 'default-static-torque' AND name IN ('Default Static Torque', '預設靜態扭矩');
UPDATE dynamic_torque_profiles SET name = '預設動力工具'
WHERE id = 'default-dynamic-torque' AND name IN ('Default Dynamic Torque', '預設動態扭矩');
UPDATE torque_angle_profiles SET name = '預設扭矩與角度'
WHERE id = 'default-torque-angle' AND name = 'Default Torque Angle';
UPDATE swing_torque_angle_profiles SET name = '預設擺動式傳感器 扭矩 & 角度'
WHERE id = 'default-swing-torque-angle' AND name IN ('Default Swing Torque Angle', '預設旋轉扭矩與角度');
UPDATE torque_test_profiles SET name = '預設扭矩量測'
WHERE id = 'default-torque-test' AND name = 'Default Torque Test';
UPDATE torque_test_profiles SET name = '預設扭矩量測'
WHERE id = 'default-torque-test' AND name = '預設扭矩測試';
UPDATE batch_groups SET name = '預設批次群組'
WHERE id = 'default-batch-group' AND name = 'Default Batch Group';
UPDATE batch_combinations SET name = '預設批次作業'
WHERE id = 'default-batch-combination' AND name = 'Default Batch Operation';
UPDATE communication_settings SET profile_name = '預設通訊設定'
WHERE id = 'default-communication-settings' AND profile_name = 'Default Communication';

UPDATE dynamic_torque_profiles SET
  name = '預設動力工具',
  workstation = CASE WHEN workstation IS NULL OR workstation = '' THEN 'WS-01' ELSE workstation END,
  workpiece_number = COALESCE(workpiece_number, ''),
  target_torque = CASE WHEN target_torque <= 0 THEN 30.0 ELSE target_torque END,
  torque_unit = CASE WHEN torque_unit IS NULL OR torque_unit = '' THEN 'Nm' ELSE torque_unit END,
  condition = CASE WHEN condition IS NULL OR condition = '' THEN 'plus_minus' ELSE condition END,
  precision_percent = CASE WHEN precision_percent < 0 THEN 5.0 ELSE precision_percent END,
  detection_mode = CASE WHEN detection_mode IS NULL OR detection_mode = '' THEN 'max' ELSE detection_mode END,
  batch_count = CASE WHEN batch_count <= 0 THEN 1 ELSE batch_count END,
  multiplier_ratio = CASE WHEN multiplier_ratio <= 0 THEN 1.0 ELSE multiplier_ratio END
WHERE id = 'default-dynamic-torque' AND NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 26);

UPDATE tool_inspection_profiles SET
  workstation = CASE WHEN workstation IS NULL OR workstation = '' THEN 'WS-01' ELSE workstation END,
  inspection_mode = CASE
    WHEN inspection_mode IN ('residual_torque', 'torque_sensor', 'residual_and_torque_sensor') THEN inspection_mode
    ELSE 'torque_sensor' END,
  torque_slope_source = CASE
    WHEN torque_slope_source IS NULL OR torque_slope_source = '' THEN 'none' ELSE torque_slope_source END,
  sample_count = CASE WHEN sample_count IN (30, 50, 100) THEN sample_count ELSE 30 END,
  tool_type = CASE WHEN tool_type = 'Clutch' THEN 'Pulse' ELSE tool_type END
WHERE id = 'default-tool-inspection' AND NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 26);

UPDATE batch_groups SET name = '預設批次群組'
WHERE id = 'default-batch-group' AND NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 26);
UPDATE batch_combinations SET name = '預設批次作業'
WHERE id = 'default-batch-combination' AND NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = 26);

UPDATE torque_angle_profiles SET angle_condition = 'greater_than'
WHERE control_mode = 'Angle' AND angle_condition = 'plus_minus';
UPDATE swing_torque_angle_profiles SET angle_condition = CASE angle_condition
    WHEN '+ -' THEN '>' WHEN 'plus_minus' THEN 'greater_than' ELSE angle_condition END
WHERE control_mode = 'Angle' AND angle_condition IN ('+ -', 'plus_minus');
UPDATE batch_steps SET angle_condition = CASE angle_condition
    WHEN '+ -' THEN '>' WHEN 'plus_minus' THEN 'greater_than' ELSE angle_condition END
WHERE control_mode = 'Angle' AND angle_condition IN ('+ -', 'plus_minus');

INSERT OR IGNORE INTO schema_migrations(version, applied_at_utc) VALUES (1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
INSERT OR IGNORE INTO schema_migrations(version, applied_at_utc) VALUES (2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
INSERT OR IGNORE INTO schema_migrations(version, applied_at_utc) VALUES (3, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
INSERT OR IGNORE INTO schema_migrations(version, applied_at_utc) VALUES (4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
INSERT OR IGNORE INTO schema_migrations(version, applied_at_utc) VALUES (5, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
INSERT OR IGNORE INTO schema_migrations(version, applied_at_utc) VALUES (6, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
INSERT OR IGNORE INTO schema_migrations(version, applied_at_utc) VALUES (7, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
INSERT OR IGNORE INTO schema_migrations(version, applied_at_utc) VALUES (8, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
INSERT OR IGNORE INTO schema_migrations(version, applied_at_utc) VALUES (9, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
INSERT OR IGNORE INTO schema_migrations(version, applied_at_utc) VALUES (10, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
)sql";

}  // namespace kestrane::db::schema_sql
