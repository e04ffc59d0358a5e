#include "db/schema_sql.h"

namespace kestrane::db::schema_sql {

// The definitions script. It creates every table that the file format has had from the start, and the partial
// index that keeps one active fault per sensor and fault code. Everything is CREATE ... IF NOT EXISTS: an older
// file keeps its tables (and their older column sets, which the column checks complete afterwards). The three
// tables that later versions introduced, with their triggers and constraints, are created by those versions.
const std::string_view kDefinitions = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  applied_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS static_torque_records (
  id TEXT PRIMARY KEY,
  local_sequence INTEGER NOT NULL,
  source_node_id TEXT NOT NULL,
  workstation_id TEXT NOT NULL,
  workstation_slot INTEGER NOT NULL,
  operator_id TEXT NOT NULL,
  operator_name TEXT NOT NULL,
  device_id TEXT,
  device_model TEXT,
  sensor_tool_type INTEGER,
  device_serial TEXT,
  sensor_ability_nm REAL,
  sensor_channel INTEGER,
  combination_no TEXT,
  workpiece_number TEXT NOT NULL,
  start_torque REAL NULL,
  work_mode TEXT NOT NULL DEFAULT 'peak',
  target_torque REAL NOT NULL,
  actual_torque REAL NOT NULL,
  torque_unit TEXT NOT NULL,
  display_torque_unit TEXT,
  condition TEXT NOT NULL,
  precision_percent REAL NOT NULL,
  multiplier_enabled INTEGER NOT NULL DEFAULT 0,
  multiplier_ratio REAL NOT NULL DEFAULT 1.0,
  qc_status TEXT NOT NULL,
  measured_at_utc TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  deleted_at_utc TEXT,
  schema_version INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS swing_torque_wrench_records (
  id TEXT PRIMARY KEY,
  local_sequence INTEGER NOT NULL,
  source_node_id TEXT NOT NULL,
  workstation TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  operator_name TEXT NOT NULL,
  device_model TEXT,
  sensor_tool_type INTEGER,
  device_serial TEXT,
  sensor_ability_nm REAL,
  sensor_channel INTEGER,
  workpiece_number TEXT NOT NULL,
  start_torque REAL,
  work_mode TEXT NOT NULL DEFAULT 'peak',
  target_torque REAL NOT NULL,
  actual_torque REAL NOT NULL,
  torque_unit TEXT NOT NULL,
  display_torque_unit TEXT,
  condition TEXT NOT NULL,
  precision_percent REAL NOT NULL,
  multiplier_enabled INTEGER NOT NULL DEFAULT 0,
  multiplier_ratio REAL NOT NULL DEFAULT 1.0,
  qc_status TEXT NOT NULL,
  measured_at_utc TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  deleted_at_utc TEXT,
  schema_version INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS dynamic_torque_records (
  id TEXT PRIMARY KEY,
  local_sequence INTEGER NOT NULL,
  source_node_id TEXT NOT NULL,
  workstation_id TEXT NOT NULL,
  workstation_slot INTEGER NOT NULL,
  operator_id TEXT NOT NULL,
  operator_name TEXT NOT NULL,
  device_id TEXT,
  device_model TEXT,
  sensor_tool_type INTEGER,
  device_serial TEXT,
  sensor_ability_nm REAL,
  sensor_channel INTEGER,
  workpiece_number TEXT NOT NULL,
  work_mode TEXT NOT NULL DEFAULT 'peak',
  start_torque REAL NOT NULL DEFAULT 0.0,
  target_torque REAL NOT NULL,
  actual_torque REAL NOT NULL,
  torque_unit TEXT NOT NULL,
  display_torque_unit TEXT,
  condition TEXT NOT NULL,
  precision_percent REAL NOT NULL,
  tool_type TEXT NOT NULL,
  torque_sampling_mode TEXT,
  target_work_time_ms INTEGER,
  detect_work_time INTEGER,
  pulse_detection_enabled INTEGER,
  work_time_reminder_enabled INTEGER,
  batch_enabled INTEGER,
  batch_count INTEGER,
  multiplier_enabled INTEGER,
  multiplier_ratio REAL,
  time_condition TEXT NOT NULL,
  time_precision_seconds REAL NOT NULL,
  pulse INTEGER NOT NULL,
  pulse_threshold INTEGER NOT NULL,
  maximum_torque_time_seconds REAL NOT NULL,
  qc_status TEXT NOT NULL,
  measured_at_utc TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  deleted_at_utc TEXT,
  schema_version INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS torque_angle_records (
  id TEXT PRIMARY KEY,
  local_sequence INTEGER NOT NULL,
  source_node_id TEXT NOT NULL,
  workstation_id TEXT NOT NULL,
  workstation_slot INTEGER NOT NULL,
  operator_id TEXT NOT NULL,
  operator_name TEXT NOT NULL,
  device_id TEXT,
  device_model TEXT,
  sensor_tool_type INTEGER,
  device_serial TEXT,
  sensor_ability_nm REAL,
  sensor_channel INTEGER,
  combination_no TEXT,
  workpiece_number TEXT NOT NULL,
  target_torque REAL NOT NULL,
  target_angle REAL NOT NULL,
  actual_torque REAL NOT NULL,
  actual_angle REAL NOT NULL,
  torque_unit TEXT NOT NULL,
  display_torque_unit TEXT,
  torque_condition TEXT NOT NULL,
  torque_precision_percent REAL NOT NULL,
  angle_condition TEXT NOT NULL,
  angle_precision REAL NOT NULL,
  control_mode TEXT NOT NULL,
  multiplier_enabled INTEGER NOT NULL DEFAULT 0,
  multiplier_ratio REAL NOT NULL DEFAULT 1.0,
  gear_ratio REAL NOT NULL DEFAULT 1.0,
  qc_status TEXT NOT NULL,
  measured_at_utc TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  deleted_at_utc TEXT,
  schema_version INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS swing_torque_angle_records (
  id TEXT PRIMARY KEY,
  local_sequence INTEGER NOT NULL,
  source_node_id TEXT NOT NULL,
  workstation TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  operator_name TEXT NOT NULL,
  device_model TEXT,
  sensor_tool_type INTEGER,
  device_serial TEXT,
  sensor_ability_nm REAL,
  sensor_channel INTEGER,
  workpiece_number TEXT NOT NULL,
  start_torque REAL,
  target_torque REAL NOT NULL,
  target_angle REAL NOT NULL,
  actual_torque REAL NOT NULL,
  final_angle REAL NOT NULL,
  torque_unit TEXT NOT NULL,
  display_torque_unit TEXT,
  torque_condition TEXT NOT NULL,
  torque_precision_percent REAL NOT NULL,
  angle_condition TEXT NOT NULL,
  angle_precision REAL NOT NULL,
  control_mode TEXT NOT NULL,
  multiplier_enabled INTEGER NOT NULL DEFAULT 0,
  multiplier_ratio REAL NOT NULL DEFAULT 1.0,
  qc_status TEXT NOT NULL,
  measured_at_utc TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  deleted_at_utc TEXT,
  schema_version INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS torque_test_records (
  id TEXT PRIMARY KEY,
  local_sequence INTEGER NOT NULL,
  source_node_id TEXT NOT NULL,
  workstation_id TEXT NOT NULL,
  workstation_slot INTEGER NOT NULL,
  operator_id TEXT NOT NULL,
  operator_name TEXT NOT NULL,
  device_id TEXT,
  device_model TEXT,
  sensor_tool_type INTEGER,
  device_serial TEXT,
  sensor_ability_nm REAL,
  sensor_channel INTEGER,
  workpiece_number TEXT NOT NULL,
  start_torque REAL,
  target_torque REAL NOT NULL,
  target_angle REAL NOT NULL,
  angle_torque REAL NOT NULL,
  let_go_angle REAL NOT NULL,
  let_go_torque REAL NOT NULL,
  torque_unit TEXT NOT NULL,
  display_torque_unit TEXT,
  condition TEXT NOT NULL,
  precision_percent REAL NOT NULL,
  multiplier REAL NOT NULL,
  multiplier_enabled INTEGER NOT NULL DEFAULT 0,
  multiplier_ratio REAL NOT NULL DEFAULT 1.0,
  gear_ratio REAL NOT NULL DEFAULT 1.0,
  batch_count INTEGER NOT NULL DEFAULT 1,
  qc_status TEXT NOT NULL,
  measured_at_utc TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  deleted_at_utc TEXT,
  schema_version INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS swing_torque_test_records (
  id TEXT PRIMARY KEY,
  local_sequence INTEGER NOT NULL,
  source_node_id TEXT NOT NULL,
  workstation TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  operator_name TEXT NOT NULL,
  device_model TEXT,
  sensor_tool_type INTEGER,
  device_serial TEXT,
  sensor_ability_nm REAL,
  sensor_channel INTEGER,
  workpiece_number TEXT NOT NULL,
  target_torque REAL NOT NULL,
  actual_torque REAL NOT NULL,
  target_angle REAL NOT NULL,
  actual_angle REAL NOT NULL,
  torque_unit TEXT NOT NULL,
  display_torque_unit TEXT,
  condition TEXT NOT NULL,
  precision_percent REAL NOT NULL,
  multiplier_enabled INTEGER NOT NULL DEFAULT 0,
  multiplier_ratio REAL NOT NULL DEFAULT 1.0,
  batch_count INTEGER NOT NULL DEFAULT 1,
  qc_status TEXT NOT NULL,
  measured_at_utc TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  deleted_at_utc TEXT,
  schema_version INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS tool_inspection_profiles (
  id TEXT PRIMARY KEY,
  workstation TEXT NOT NULL DEFAULT 'WS-01',
  tool_code TEXT NOT NULL,
  inspection_mode TEXT NOT NULL DEFAULT 'torque_sensor',
  torque_slope_source TEXT NOT NULL DEFAULT 'none',
  sample_count INTEGER NOT NULL DEFAULT 30,
  cpk_sample_window INTEGER NOT NULL DEFAULT 20,
  target_torque REAL NOT NULL,
  torque_unit TEXT NOT NULL,
  sensor_id TEXT NOT NULL,
  condition TEXT NOT NULL,
  precision_percent REAL NOT NULL,
  tool_type TEXT NOT NULL,
  target5 REAL NOT NULL,
  condition5 TEXT NOT NULL,
  precision5 REAL NOT NULL,
  target30 REAL NOT NULL,
  condition30 TEXT NOT NULL,
  precision30 REAL NOT NULL,
  cpk_value5 REAL NOT NULL,
  cpk_value30 REAL NOT NULL,
  cmk_value5 REAL NOT NULL,
  cmk_value30 REAL NOT NULL,
  lower_specification5 REAL NOT NULL,
  upper_specification5 REAL NOT NULL,
  specification_center5 REAL NOT NULL,
  lower_specification30 REAL NOT NULL,
  upper_specification30 REAL NOT NULL,
  specification_center30 REAL NOT NULL,
  revise_enabled INTEGER NOT NULL,
  revise_rql REAL,
  revise_measured REAL,
  revise_slope REAL NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  setup_completed INTEGER NOT NULL DEFAULT 0,
  work_time_reminder_enabled INTEGER NOT NULL DEFAULT 0,
  work_time_seconds REAL NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS tool_inspection_results (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL,
  workstation TEXT NOT NULL,
  tool_code TEXT NOT NULL,
  sensor_model TEXT,
  sensor_tool_type INTEGER,
  sensor_serial TEXT,
  sensor_ability_nm REAL,
  sensor_channel INTEGER,
  torque_unit TEXT NOT NULL DEFAULT 'Nm',
  display_torque_unit TEXT,
  inspection_mode TEXT,
  sample_count INTEGER,
  cpk_sample_window INTEGER,
  lower_specification5 REAL,
  upper_specification5 REAL,
  lower_specification30 REAL,
  upper_specification30 REAL,
  average5 REAL,
  sigma5 REAL,
  cpk5 REAL,
  cmk5 REAL,
  average30 REAL,
  sigma30 REAL,
  cpk30 REAL,
  cmk30 REAL,
  operator_id TEXT NOT NULL,
  operator_name TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  schema_version INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS tool_inspection_details (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL,
  result_id TEXT NOT NULL,
  captured_at TEXT NOT NULL,
  target_torque REAL NOT NULL,
  actual_torque REAL NOT NULL,
  torque_unit TEXT NOT NULL DEFAULT 'Nm',
  display_torque_unit TEXT,
  pulse INTEGER,
  maximum_torque_time REAL,
  qc_status TEXT NOT NULL,
  model TEXT,
  sensor_tool_type INTEGER,
  serial TEXT,
  sensor_ability_nm REAL,
  sensor_channel INTEGER,
  cp REAL,
  cpk REAL,
  cm REAL,
  cmk REAL,
  condition TEXT NOT NULL,
  precision_percent REAL NOT NULL,
  tool_type TEXT NOT NULL,
  source_mode TEXT NOT NULL,
  swing_torque REAL,
  swing_angle REAL,
  reference_torque REAL,
  reference_angle REAL,
  torque_factor REAL,
  angle_factor REAL,
  combination_no TEXT,
  combination_name TEXT,
  head_group_no TEXT,
  torque_wrench_no TEXT,
  operator_id TEXT NOT NULL,
  operator_name TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  deleted_at_utc TEXT,
  schema_version INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS app_nodes (
  id TEXT PRIMARY KEY,
  node_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  password_hash TEXT,
  permission TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  deleted_at_utc TEXT
);

CREATE TABLE IF NOT EXISTS workstations (
  id TEXT PRIMARY KEY,
  workstation_id TEXT NOT NULL UNIQUE,
  slot INTEGER NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS devices (
  id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL UNIQUE,
  model TEXT,
  serial TEXT,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS serial_port_assignments (
  id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL,
  port_name TEXT NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sensors (
  id TEXT PRIMARY KEY,
  channel INTEGER NOT NULL,
  model TEXT NOT NULL,
  serial TEXT NOT NULL,
  ability REAL NOT NULL,
  tool_type INTEGER NOT NULL DEFAULT 0,
  last_battery_percent INTEGER,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sensor_fault_events (
  id TEXT PRIMARY KEY,
  sensor_id TEXT NOT NULL,
  sensor_serial TEXT NOT NULL,
  sensor_model TEXT NOT NULL,
  sensor_channel INTEGER NOT NULL,
  fault_code TEXT NOT NULL,
  message TEXT NOT NULL,
  stops_work INTEGER NOT NULL,
  occurred_at_utc TEXT NOT NULL,
  cleared_at_utc TEXT
);

CREATE UNIQUE INDEX IF NOT EXISTS ux_sensor_fault_events_active
  ON sensor_fault_events(sensor_id, fault_code) WHERE cleared_at_utc IS NULL;

CREATE TABLE IF NOT EXISTS measurement_profiles (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  workstation TEXT NOT NULL DEFAULT '',
  workpiece_number TEXT NOT NULL DEFAULT '',
  work_mode TEXT NOT NULL DEFAULT 'peak',
  target_torque REAL NOT NULL,
  torque_unit TEXT NOT NULL,
  condition TEXT NOT NULL DEFAULT 'plus_minus',
  precision_percent REAL NOT NULL DEFAULT 5.0,
  sensor_id TEXT NOT NULL DEFAULT 'default-sensor-1',
  batch_enabled INTEGER NOT NULL DEFAULT 0,
  batch_count INTEGER NOT NULL DEFAULT 1,
  multiplier_enabled INTEGER NOT NULL DEFAULT 0,
  multiplier_ratio REAL NOT NULL DEFAULT 1.0,
  created_at_utc TEXT NOT NULL,
  setup_completed INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS swing_torque_wrench_profiles (
  id TEXT PRIMARY KEY,
  workstation TEXT NOT NULL DEFAULT 'WS-01',
  combination_no TEXT,
  workpiece_number TEXT NOT NULL DEFAULT '',
  work_mode TEXT NOT NULL DEFAULT 'follow',
  target_torque REAL NOT NULL DEFAULT 30.0,
  torque_unit TEXT NOT NULL DEFAULT 'Nm',
  sensor_id TEXT NOT NULL DEFAULT 'default-sensor-1',
  condition TEXT NOT NULL DEFAULT 'plus_minus',
  precision_percent REAL NOT NULL DEFAULT 5.0,
  batch_enabled INTEGER NOT NULL DEFAULT 0,
  batch_count INTEGER NOT NULL DEFAULT 1,
  multiplier_enabled INTEGER NOT NULL DEFAULT 0,
  multiplier_ratio REAL NOT NULL DEFAULT 1.0,
  reset_ok_nok_on_save INTEGER NOT NULL DEFAULT 0,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  setup_completed INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS dynamic_torque_profiles (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  workstation TEXT NOT NULL DEFAULT '',
  workpiece_number TEXT NOT NULL DEFAULT '',
  target_torque REAL NOT NULL DEFAULT 30.0,
  torque_unit TEXT NOT NULL DEFAULT 'Nm',
  sensor_id TEXT NOT NULL DEFAULT 'default-sensor-1',
  condition TEXT NOT NULL DEFAULT 'plus_minus',
  precision_percent REAL NOT NULL DEFAULT 5.0,
  tool_type TEXT NOT NULL,
  detection_mode TEXT NOT NULL DEFAULT 'max',
  target_work_time_ms INTEGER NOT NULL DEFAULT 0,
  detect_work_time INTEGER NOT NULL DEFAULT 0,
  time_condition TEXT NOT NULL,
  time_precision_seconds REAL NOT NULL,
  pulse_threshold INTEGER NOT NULL,
  pulse_detection_enabled INTEGER NOT NULL DEFAULT 0,
  work_time_reminder_enabled INTEGER NOT NULL DEFAULT 0,
  batch_enabled INTEGER NOT NULL DEFAULT 0,
  batch_count INTEGER NOT NULL DEFAULT 1,
  multiplier_enabled INTEGER NOT NULL DEFAULT 0,
  multiplier_ratio REAL NOT NULL DEFAULT 1.0,
  created_at_utc TEXT NOT NULL,
  setup_completed INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS torque_angle_profiles (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  workstation TEXT NOT NULL DEFAULT '',
  combination_no TEXT,
  workpiece_number TEXT NOT NULL DEFAULT '',
  work_mode TEXT NOT NULL DEFAULT 'peak',
  start_torque REAL NOT NULL DEFAULT 5.0,
  target_torque REAL NOT NULL DEFAULT 30.0,
  torque_unit TEXT NOT NULL DEFAULT 'Nm',
  sensor_id TEXT NOT NULL DEFAULT 'default-sensor-1',
  torque_condition TEXT NOT NULL DEFAULT 'plus_minus',
  torque_precision_percent REAL NOT NULL DEFAULT 5.0,
  target_angle REAL NOT NULL,
  angle_condition TEXT NOT NULL,
  angle_precision REAL NOT NULL,
  control_mode TEXT NOT NULL,
  batch_enabled INTEGER NOT NULL DEFAULT 0,
  batch_count INTEGER NOT NULL DEFAULT 1,
  multiplier_enabled INTEGER NOT NULL DEFAULT 0,
  multiplier_ratio REAL NOT NULL DEFAULT 1.0,
  created_at_utc TEXT NOT NULL,
  setup_completed INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS swing_torque_angle_profiles (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  workstation TEXT NOT NULL,
  target_torque REAL NOT NULL,
  torque_unit TEXT NOT NULL,
  sensor_id TEXT NOT NULL DEFAULT 'default-sensor-1',
  start_torque REAL NOT NULL,
  torque_condition TEXT NOT NULL,
  torque_precision_percent REAL NOT NULL,
  target_angle REAL NOT NULL,
  angle_condition TEXT NOT NULL,
  angle_precision REAL NOT NULL,
  control_mode TEXT NOT NULL,
  batch_count INTEGER NOT NULL,
  multiplier_enabled INTEGER NOT NULL DEFAULT 0,
  multiplier_ratio REAL NOT NULL DEFAULT 1.0,
  reset_ok_nok_on_save INTEGER NOT NULL,
  created_at_utc TEXT NOT NULL,
  setup_completed INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS torque_test_profiles (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  workstation TEXT NOT NULL DEFAULT '',
  workpiece_number TEXT NOT NULL DEFAULT '',
  start_torque REAL NOT NULL DEFAULT 5.0,
  target_torque REAL NOT NULL DEFAULT 30.0,
  torque_unit TEXT NOT NULL DEFAULT 'Nm',
  sensor_id TEXT NOT NULL DEFAULT 'default-sensor-1',
  condition TEXT NOT NULL DEFAULT 'plus_minus',
  precision_percent REAL NOT NULL DEFAULT 5.0,
  target_angle REAL NOT NULL,
  batch_enabled INTEGER NOT NULL DEFAULT 0,
  batch_count INTEGER NOT NULL DEFAULT 1,
  multiplier_enabled INTEGER NOT NULL DEFAULT 0,
  multiplier_ratio REAL NOT NULL DEFAULT 1.0,
  multiplier REAL NOT NULL,
  created_at_utc TEXT NOT NULL,
  setup_completed INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS swing_torque_test_profiles (
  id TEXT PRIMARY KEY,
  workstation TEXT NOT NULL DEFAULT 'WS-01',
  workpiece_number TEXT NOT NULL DEFAULT '',
  target_torque REAL NOT NULL DEFAULT 30.0,
  torque_unit TEXT NOT NULL DEFAULT 'Nm',
  sensor_id TEXT NOT NULL DEFAULT 'default-sensor-1',
  condition TEXT NOT NULL DEFAULT 'plus_minus',
  precision_percent REAL NOT NULL DEFAULT 5.0,
  target_angle REAL NOT NULL DEFAULT 90.0,
  combination_no TEXT,
  batch_enabled INTEGER NOT NULL DEFAULT 0,
  batch_count INTEGER NOT NULL DEFAULT 1,
  multiplier_enabled INTEGER NOT NULL DEFAULT 0,
  multiplier_ratio REAL NOT NULL DEFAULT 1.0,
  reset_ok_nok_on_save INTEGER NOT NULL DEFAULT 0,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  setup_completed INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS double_force_settings (
  id TEXT PRIMARY KEY,
  segment INTEGER NOT NULL UNIQUE,
  subtraction_ratio1 REAL NOT NULL,
  subtraction_ratio2 REAL NOT NULL,
  subtraction_ratio3 REAL NOT NULL,
  torque_ratio1 REAL NOT NULL,
  torque_ratio2 REAL NOT NULL,
  torque_ratio3 REAL NOT NULL,
  effectiveness_ratio1 REAL NOT NULL,
  effectiveness_ratio2 REAL NOT NULL,
  effectiveness_ratio3 REAL NOT NULL,
  status TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS global_double_force_setting (
  id TEXT PRIMARY KEY CHECK (id = 'global-sensor'),
  segment INTEGER NOT NULL CHECK (segment BETWEEN 0 AND 3),
  subtraction_ratio1 REAL NOT NULL,
  subtraction_ratio2 REAL NOT NULL,
  subtraction_ratio3 REAL NOT NULL,
  torque_ratio1 REAL NOT NULL,
  torque_ratio2 REAL NOT NULL,
  torque_ratio3 REAL NOT NULL,
  effectiveness_ratio1 REAL NOT NULL,
  effectiveness_ratio2 REAL NOT NULL,
  effectiveness_ratio3 REAL NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('On', 'Off')),
  updated_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS batch_groups (
  id TEXT PRIMARY KEY,
  work_serial TEXT NOT NULL,
  group_no INTEGER NOT NULL,
  name TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS batch_categories (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS torque_factor_settings (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  tool_type TEXT NOT NULL,
  spec_system TEXT NOT NULL,
  bolt_spec TEXT NOT NULL,
  bolt_grade TEXT NOT NULL,
  joint_type TEXT NOT NULL,
  ignore_torque_seconds REAL NOT NULL,
  prompt_enabled INTEGER NOT NULL,
  measured_torque_nm REAL NOT NULL,
  display_torque_nm REAL NOT NULL,
  torque_factor REAL NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS batch_combinations (
  id TEXT PRIMARY KEY,
  group_id TEXT NOT NULL,
  work_serial TEXT NOT NULL,
  combination_no INTEGER NOT NULL,
  name TEXT NOT NULL,
  category_id TEXT,
  category_name TEXT,
  completion_action TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  setup_completed INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS batch_steps (
  id TEXT PRIMARY KEY,
  combination_id TEXT NOT NULL,
  step_number INTEGER NOT NULL,
  category TEXT NOT NULL,
  start_torque REAL,
  target_torque REAL,
  target_angle REAL,
  torque_unit TEXT,
  sensor_id TEXT,
  torque_condition TEXT,
  torque_precision REAL,
  angle_condition TEXT,
  angle_precision REAL,
  time_condition TEXT,
  time_precision REAL,
  pulse_threshold INTEGER,
  control_mode TEXT,
  tool_type TEXT,
  double_force_enabled INTEGER NOT NULL DEFAULT 0,
  double_force_ratio REAL NOT NULL DEFAULT 1.0,
  double_force_stage INTEGER,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS batch_step_schedules (
  id TEXT PRIMARY KEY,
  combination_id TEXT NOT NULL,
  step_id TEXT NOT NULL,
  expected_count INTEGER NOT NULL,
  detected_count INTEGER NOT NULL DEFAULT 0,
  nok_count INTEGER NOT NULL DEFAULT 0,
  rehit_count INTEGER NOT NULL DEFAULT 0,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS batch_operation_records (
  id TEXT PRIMARY KEY,
  local_sequence INTEGER NOT NULL,
  source_node_id TEXT NOT NULL,
  operator_id TEXT,
  operator_name TEXT,
  batch_group_id TEXT NOT NULL,
  batch_group_name TEXT NOT NULL,
  batch_combination_id TEXT NOT NULL,
  batch_combination_name TEXT NOT NULL,
  batch_step_id TEXT NOT NULL,
  step_number INTEGER NOT NULL,
  category TEXT NOT NULL,
  workstation TEXT NOT NULL,
  work_target TEXT NOT NULL,
  target_torque REAL,
  target_angle REAL,
  actual_torque REAL,
  actual_angle REAL,
  angle_torque REAL,
  let_go_angle REAL,
  let_go_torque REAL,
  pulse INTEGER,
  maximum_torque_time REAL,
  torque_unit TEXT NOT NULL DEFAULT 'Nm',
  display_torque_unit TEXT,
  qc_status TEXT NOT NULL,
  sensor_model TEXT,
  sensor_tool_type INTEGER,
  sensor_serial TEXT,
  sensor_ability_nm REAL,
  sensor_channel INTEGER,
  torque_condition TEXT,
  torque_precision REAL,
  angle_condition TEXT,
  angle_precision REAL,
  time_condition TEXT,
  time_precision REAL,
  control_mode TEXT,
  tool_type TEXT,
  source_record_kind TEXT NOT NULL,
  source_record_id TEXT NOT NULL,
  measured_at_utc TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  deleted_at_utc TEXT,
  schema_version INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS swing_batch_combinations (
  id TEXT PRIMARY KEY,
  group_id TEXT NOT NULL,
  work_serial TEXT NOT NULL,
  combination_no INTEGER NOT NULL,
  name TEXT NOT NULL,
  category_id TEXT,
  category_name TEXT,
  completion_action TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  setup_completed INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS swing_batch_steps (
  id TEXT PRIMARY KEY,
  combination_id TEXT NOT NULL,
  step_number INTEGER NOT NULL,
  category TEXT NOT NULL,
  target_torque REAL,
  target_angle REAL,
  torque_unit TEXT,
  sensor_id TEXT,
  torque_condition TEXT,
  torque_precision REAL,
  angle_condition TEXT,
  angle_precision REAL,
  time_condition TEXT,
  time_precision REAL,
  pulse_threshold INTEGER,
  control_mode TEXT,
  tool_type TEXT,
  double_force_enabled INTEGER NOT NULL DEFAULT 0,
  double_force_ratio REAL NOT NULL DEFAULT 1.0,
  double_force_stage INTEGER,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS swing_batch_step_schedules (
  id TEXT PRIMARY KEY,
  combination_id TEXT NOT NULL,
  step_id TEXT NOT NULL,
  expected_count INTEGER NOT NULL,
  detected_count INTEGER NOT NULL DEFAULT 0,
  nok_count INTEGER NOT NULL DEFAULT 0,
  rehit_count INTEGER NOT NULL DEFAULT 0,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS swing_batch_operation_records (
  id TEXT PRIMARY KEY,
  local_sequence INTEGER NOT NULL,
  source_node_id TEXT NOT NULL,
  operator_id TEXT,
  operator_name TEXT,
  batch_group_id TEXT NOT NULL,
  batch_group_name TEXT NOT NULL,
  batch_combination_id TEXT NOT NULL,
  batch_combination_name TEXT NOT NULL,
  batch_step_id TEXT NOT NULL,
  step_number INTEGER NOT NULL,
  category TEXT NOT NULL,
  workstation TEXT NOT NULL,
  work_target TEXT NOT NULL,
  target_torque REAL,
  target_angle REAL,
  actual_torque REAL,
  actual_angle REAL,
  angle_torque REAL,
  let_go_angle REAL,
  let_go_torque REAL,
  pulse INTEGER,
  maximum_torque_time REAL,
  torque_unit TEXT NOT NULL DEFAULT 'Nm',
  display_torque_unit TEXT,
  qc_status TEXT NOT NULL,
  sensor_model TEXT,
  sensor_tool_type INTEGER,
  sensor_serial TEXT,
  sensor_ability_nm REAL,
  sensor_channel INTEGER,
  torque_condition TEXT,
  torque_precision REAL,
  angle_condition TEXT,
  angle_precision REAL,
  time_condition TEXT,
  time_precision REAL,
  control_mode TEXT,
  tool_type TEXT,
  source_record_kind TEXT NOT NULL,
  source_record_id TEXT NOT NULL,
  measured_at_utc TEXT NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL,
  deleted_at_utc TEXT,
  schema_version INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS static_torque_statistics_snapshots (
  id TEXT PRIMARY KEY,
  static_torque_record_id TEXT NOT NULL,
  sample_count INTEGER NOT NULL,
  minimum_torque REAL NOT NULL,
  maximum_torque REAL NOT NULL,
  average_torque REAL NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS static_torque_chart_samples (
  id TEXT PRIMARY KEY,
  static_torque_record_id TEXT NOT NULL,
  sample_index INTEGER NOT NULL,
  time_seconds REAL NOT NULL,
  torque REAL NOT NULL,
  angle REAL NOT NULL DEFAULT 0.0,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS dynamic_torque_chart_samples (
  id TEXT PRIMARY KEY,
  dynamic_torque_record_id TEXT NOT NULL,
  sample_index INTEGER NOT NULL,
  time_seconds REAL NOT NULL,
  torque REAL NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS swing_torque_wrench_chart_samples (
  id TEXT PRIMARY KEY,
  swing_torque_wrench_record_id TEXT NOT NULL,
  sample_index INTEGER NOT NULL,
  time_seconds REAL NOT NULL,
  torque REAL NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS dynamic_torque_statistics_snapshots (
  id TEXT PRIMARY KEY,
  dynamic_torque_record_id TEXT NOT NULL,
  sample_count INTEGER NOT NULL,
  minimum_torque REAL NOT NULL,
  maximum_torque REAL NOT NULL,
  average_torque REAL NOT NULL,
  maximum_torque_time_seconds REAL NOT NULL,
  pulse INTEGER NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS torque_angle_chart_samples (
  id TEXT PRIMARY KEY,
  torque_angle_record_id TEXT NOT NULL,
  sample_index INTEGER NOT NULL,
  time_seconds REAL NOT NULL,
  torque REAL NOT NULL,
  angle REAL NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS torque_angle_statistics_snapshots (
  id TEXT PRIMARY KEY,
  torque_angle_record_id TEXT NOT NULL,
  sample_count INTEGER NOT NULL,
  maximum_torque REAL NOT NULL,
  final_angle REAL NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS swing_torque_angle_chart_samples (
  id TEXT PRIMARY KEY,
  swing_torque_angle_record_id TEXT NOT NULL,
  sample_index INTEGER NOT NULL,
  time_seconds REAL NOT NULL,
  torque REAL NOT NULL,
  angle REAL NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS swing_torque_angle_statistics_snapshots (
  id TEXT PRIMARY KEY,
  swing_torque_angle_record_id TEXT NOT NULL,
  sample_count INTEGER NOT NULL,
  maximum_torque REAL NOT NULL,
  final_angle REAL NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS torque_test_chart_samples (
  id TEXT PRIMARY KEY,
  torque_test_record_id TEXT NOT NULL,
  sample_index INTEGER NOT NULL,
  time_seconds REAL NOT NULL,
  torque REAL NOT NULL,
  angle REAL NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS batch_operation_chart_samples (
  id TEXT PRIMARY KEY,
  batch_operation_record_id TEXT NOT NULL,
  sample_index INTEGER NOT NULL,
  time_seconds REAL NOT NULL,
  torque REAL NOT NULL,
  angle REAL NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS swing_torque_test_chart_samples (
  id TEXT PRIMARY KEY,
  swing_torque_test_record_id TEXT NOT NULL,
  sample_index INTEGER NOT NULL,
  time_seconds REAL NOT NULL,
  torque REAL NOT NULL,
  angle REAL NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS torque_test_statistics_snapshots (
  id TEXT PRIMARY KEY,
  torque_test_record_id TEXT NOT NULL,
  sample_count INTEGER NOT NULL,
  maximum_torque REAL NOT NULL,
  final_angle REAL NOT NULL,
  angle_torque REAL NOT NULL,
  let_go_torque REAL NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sync_targets (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  adapter_type TEXT NOT NULL,
  endpoint TEXT NOT NULL,
  enabled INTEGER NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS communication_settings (
  id TEXT PRIMARY KEY,
  profile_name TEXT NOT NULL,
  modbus_tcp_enabled INTEGER NOT NULL,
  modbus_tcp_bind_ip TEXT NOT NULL,
  modbus_tcp_port INTEGER NOT NULL,
  modbus_tcp_unit_id INTEGER NOT NULL,
  modbus_tcp_max_clients INTEGER NOT NULL,
  modbus_tcp_request_timeout_ms INTEGER NOT NULL,
  modbus_tcp_idle_disconnect_secs INTEGER NOT NULL,
  modbus_rtu_enabled INTEGER NOT NULL,
  modbus_rtu_interface TEXT NOT NULL,
  modbus_rtu_port TEXT NOT NULL,
  modbus_rtu_slave_id INTEGER NOT NULL,
  modbus_rtu_baud_rate INTEGER NOT NULL,
  modbus_rtu_data_bits INTEGER NOT NULL,
  modbus_rtu_parity TEXT NOT NULL,
  modbus_rtu_stop_bits INTEGER NOT NULL,
  modbus_rtu_response_timeout_ms INTEGER NOT NULL,
  modbus_register_layout TEXT NOT NULL DEFAULT 'ascii_split',
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS indicator_settings (
  id TEXT PRIMARY KEY,
  port_name TEXT NOT NULL,
  baud_rate INTEGER NOT NULL,
  data_bits INTEGER NOT NULL,
  parity TEXT NOT NULL,
  stop_bits INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  created_at_utc TEXT NOT NULL,
  updated_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sync_outbox (
  id TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  operation TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at_utc TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sync_runs (
  id TEXT PRIMARY KEY,
  sync_target_id TEXT NOT NULL,
  status TEXT NOT NULL,
  started_at_utc TEXT NOT NULL,
  finished_at_utc TEXT
);

CREATE TABLE IF NOT EXISTS system_logs (
  id TEXT PRIMARY KEY,
  level TEXT NOT NULL,
  message TEXT NOT NULL,
  entity_id TEXT,
  created_at_utc TEXT NOT NULL
);
)sql";

}  // namespace kestrane::db::schema_sql
