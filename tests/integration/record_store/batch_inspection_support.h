#pragma once

// Fixtures of the batch and tool inspection store tests: a migrated database file, sync targets, a batch
// combination, an inspection result row, full inputs, and a table loosened so that a test can store values that the
// schema's NOT NULL constraints would refuse.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "db/connection.h"
#include "db/record_store/batch_records.h"
#include "db/record_store/inspection_records.h"
#include "db_test_support.h"

namespace kestrane::record_store::testing {

using db::testing::int_of;
using db::testing::text_of;

class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override { db_.emplace(db::testing::migrated(dir_.file())); }

  db::Connection& db() { return *db_; }

  void exec(const std::string& sql) {
    auto done = db().exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // A sync target row; `enabled` 1 or 0.
  void add_target(const std::string& id, const std::string& adapter, int enabled) {
    exec("INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) VALUES ('" + id +
         "', 'target " + id + "', '" + adapter + "', 'db://x', " + std::to_string(enabled) + ", '2026-01-01')");
  }

  // A batch combination with its parameter-set id and work serial.
  void add_combination(const std::string& id, int pset_id, const std::string& work_serial) {
    exec(
        "INSERT INTO batch_combinations (id, group_id, work_serial, combination_no, name, completion_action, "
        "created_at_utc, updated_at_utc, pset_id) VALUES ('" +
        id + "', 'group-1', '" + work_serial + "', 7, 'Combination', 'cycle', '2026-01-01', '2026-01-01', " +
        std::to_string(pset_id) + ")");
  }

  // One inspection result with statistics; `display_unit` is a SQL literal ("NULL" or "'Kgf-cm'").
  void add_result(const std::string& id, const std::string& display_unit) {
    exec(
        "INSERT INTO tool_inspection_results (id, profile_id, workstation, tool_code, sensor_model, "
        "sensor_tool_type, sensor_serial, sensor_ability_nm, sensor_channel, torque_unit, display_torque_unit, "
        "inspection_mode, sample_count, cpk_sample_window, lower_specification5, upper_specification5, "
        "lower_specification30, upper_specification30, average5, sigma5, cpk5, cmk5, average30, sigma30, cpk30, "
        "cmk30, operator_id, operator_name, created_at_utc, updated_at_utc, schema_version) VALUES ('" +
        id + "', 'profile-1', 'WS-1', 'TOOL-7', 'RVN-K400', 2, '0A1B2C3D', 100, 5, 'Kgf-cm', " + display_unit +
        ", 'daily', 5, 30, 9, 11, 8.5, 11.5, 10, 0.00001, 1.5, 2, NULL, NULL, NULL, NULL, 'user-1', '王小明', "
        "'2026-01-02T03:04:05.006Z', '2026-01-02T03:04:05.007Z', 3)");
  }

  // Replaces `table` by a copy of its columns without types or constraints, keeping its rows, so that a test can
  // store NULL where the schema says NOT NULL and an INTEGER where it declares REAL.
  void loosen(const std::string& table) {
    const std::string columns =
        text_of(db(), "SELECT group_concat(name, ', ') FROM (SELECT name FROM pragma_table_info('" + table +
                          "') ORDER BY cid)");
    exec("CREATE TABLE loose_copy (" + columns + "); INSERT INTO loose_copy SELECT * FROM " + table + "; DROP TABLE " +
         table + "; ALTER TABLE loose_copy RENAME TO " + table);
  }

  db::testing::TempDir dir_;
  std::optional<db::Connection> db_;
};

inline BatchOperation full_batch_record() {
  BatchOperation r;
  r.local_sequence = 42;
  r.source_node_id = "node-a";
  r.operator_id = "user-1";
  r.operator_name = "王小明";
  r.batch_group_id = "group-1";
  r.batch_group_name = "Group \"A\"";
  r.batch_combination_id = "combination-1";
  r.batch_combination_name = "Combination";
  r.batch_step_id = "step-3";
  r.step_number = 3;
  r.category = "torque_angle";
  r.workstation = "WS-1";
  r.work_target = "bolt-4";
  r.target_torque = 12.0;
  r.target_angle = 90.0;
  r.actual_torque = 12.5;
  r.actual_angle = std::numeric_limits<double>::quiet_NaN();
  r.angle_torque = 0.00001;
  r.let_go_angle = 1e-6;
  r.let_go_torque = std::nullopt;
  r.pulse = 7;
  r.maximum_torque_time = std::nullopt;
  r.torque_unit = "Kgf-cm";
  r.display_torque_unit = "Kgf-cm";
  r.qc_status = "OK";
  r.sensor_model = "RVN-K400";
  r.sensor_tool_type = 2;
  r.sensor_serial = "0A1B2C3D";
  r.sensor_ability_nm = 100.0;
  r.sensor_channel = 5;
  r.torque_condition = "+ -";
  r.torque_precision = 10.0;
  r.angle_condition = ">";
  r.angle_precision = 5.0;
  r.time_condition = std::nullopt;
  r.time_precision = std::nullopt;
  r.control_mode = "Angle";
  r.tool_type = std::nullopt;
  r.source_record_kind = "torque_angle_record";
  r.source_record_id = "record-9";
  r.measured_at_utc = "2026-01-02T03:04:05.678Z";
  return r;
}

inline NewToolInspectionDetail full_detail(const std::string& result_id) {
  NewToolInspectionDetail d;
  d.profile_id = "profile-1";
  d.result_id = result_id;
  d.captured_at = "2026-01-02T03:04:05.678Z";
  d.target_torque = 12.0;
  d.actual_torque = 11.75;
  d.torque_unit = "Lbf-ft";
  d.display_torque_unit = "Lbf-ft";
  d.pulse = std::nullopt;
  d.maximum_torque_time = 0.25;
  d.qc_status = "OK";
  d.sensor_model = "RVN-K400";
  d.sensor_tool_type = 2;
  d.sensor_serial = "0A1B2C3D";
  d.sensor_ability_nm = 100.0;
  d.sensor_channel = 5;
  d.cp = 1.5;
  d.cpk = std::numeric_limits<double>::infinity();
  d.cm = std::nullopt;
  d.cmk = 0.00001;
  d.condition = "+ -";
  d.precision_percent = 10.0;
  d.tool_type = "Wrench";
  d.source_mode = "static";
  d.swing_torque = std::nullopt;
  d.swing_angle = std::nullopt;
  d.reference_torque = 12.0;
  d.reference_angle = std::nullopt;
  d.torque_factor = 1.0;
  d.angle_factor = std::nullopt;
  d.combination_no = "C-1";
  d.combination_name = std::nullopt;
  d.head_group_no = std::nullopt;
  d.torque_wrench_no = "TW-9";
  d.operator_id = "user-1";
  d.operator_name = "王小明";
  return d;
}

// Fails the test unless jq reads `text` as one JSON value.
inline void expect_jq_parses(const db::testing::TempDir& dir, const std::string& text) {
  const auto file = dir.file("payload.json");
  std::ofstream(file, std::ios::binary) << text;
  const std::string out =
      db::testing::run_command("jq -e 'type' " + db::testing::shell_quote(file.string()) + " 2>&1; echo rc=$?");
  EXPECT_EQ(out, "\"object\"\nrc=0\n") << text;
}

// The error text of a failed call, or "<succeeded>".
template <class T>
std::string error_text(const db::Result<T>& result) {
  return result ? std::string("<succeeded>") : result.error().message;
}

// Replaces every "{name}" in `pattern` by `value`.
inline std::string fill(std::string pattern, const std::string& name, const std::string& value) {
  const std::string key = "{" + name + "}";
  for (std::size_t at = pattern.find(key); at != std::string::npos; at = pattern.find(key, at + value.size())) {
    pattern.replace(at, key.size(), value);
  }
  return pattern;
}

}  // namespace kestrane::record_store::testing
