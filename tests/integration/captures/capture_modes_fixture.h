#pragma once

// The dispatcher over a migrated file, signed in as the seeded administrator, with the rows the torque angle,
// torque test and dynamic torque captures read (sensor, newest profile of each mode, torque factor, global
// multiplier) and the stored rows read back through the sqlite3 command-line tool.

#include <sqlite3.h>

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../app/dispatcher_fixture.h"
#include "../db/db_test_support.h"

namespace kestrane::app::testing {

// A curve point with angle as the pages send it, its time 10 ms per index.
inline base::Json chart_point(std::int64_t index, double torque, double angle) {
  return {{"sample_index", index},
          {"time_seconds", 0.01 * static_cast<double>(index)},
          {"torque", torque},
          {"angle", angle}};
}

class CaptureModesTest : public DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kSeededAdminPassword);
  }

  void TearDown() override {
    clear_authorizer();
    DispatcherFixture::TearDown();
  }

  // What the sqlite3 tool prints for `sql` on the database file, fields separated by '|', rows by '\n', the last
  // line end removed.
  std::string sqlite(const std::string& sql) {
    std::string out = db::testing::run_command("sqlite3 -separator '|' " +
                                               db::testing::shell_quote((directory_ / "kestrane.sqlite3").string()) +
                                               " " + db::testing::shell_quote(sql));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  void add_sensor(std::string_view id, double ability = 100.0) {
    exec(
        fmt::format("INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
                    "('{}', 7, 'RQLA-100', '305419896', {}, 2, '2026-01-01T00:00:00.000Z')",
                    id, ability));
  }

  // A torque test profile, newer than every row before it. `override_ratios` is "NULL, NULL" or "2.0, 4.0".
  void add_torque_test_profile(std::string_view condition, double target, double precision, double start = 5.0,
                               bool multiplier = false, std::string_view override_ratios = "NULL, NULL",
                               std::string_view unit = "Nm", std::string_view sensor = "s1") {
    exec(fmt::format(
        "INSERT INTO torque_test_profiles (id, name, workstation, start_torque, target_torque, torque_unit, sensor_id, "
        "condition, precision_percent, target_angle, batch_count, multiplier_enabled, multiplier, created_at_utc, "
        "local_torque_ratio, local_gear_ratio) VALUES (lower(hex(randomblob(8))), 'tt', 'WS-7', {}, {}, '{}', '{}', "
        "'{}', {}, 90.0, 3, {}, 1.0, '2026-01-01T00:00:00.000Z', {})",
        start, target, unit, sensor, condition, precision, multiplier ? 1 : 0, override_ratios));
  }

  // A torque angle profile, newer than every row before it.
  void add_torque_angle_profile(std::string_view control_mode, std::string_view torque_condition, double target,
                                double precision, std::string_view angle_condition, double target_angle,
                                double start = 5.0, bool multiplier = false,
                                std::string_view override_ratios = "NULL, NULL", std::string_view unit = "Nm",
                                std::string_view workstation = "WS-2") {
    exec(fmt::format(
        "INSERT INTO torque_angle_profiles (id, name, workstation, combination_no, work_mode, start_torque, "
        "target_torque, torque_unit, sensor_id, torque_condition, torque_precision_percent, target_angle, "
        "angle_condition, angle_precision, control_mode, multiplier_enabled, created_at_utc, local_torque_ratio, "
        "local_gear_ratio) VALUES (lower(hex(randomblob(8))), 'ta', '{}', 'C-9', 'peak', {}, {}, '{}', 's1', '{}', "
        "{}, {}, '{}', 3.0, '{}', {}, '2026-01-01T00:00:00.000Z', {})",
        workstation, start, target, unit, torque_condition, precision, target_angle, angle_condition, control_mode,
        multiplier ? 1 : 0, override_ratios));
  }

  // A dynamic torque profile, newer than every row before it, whose pulse threshold (50) and pulse detection (on)
  // the capture never stores.
  void add_dynamic_profile(std::string_view condition, double target, double precision, bool multiplier = false,
                           std::string_view unit = "Nm") {
    exec(fmt::format(
        "INSERT INTO dynamic_torque_profiles (id, name, workstation, target_torque, torque_unit, sensor_id, condition, "
        "precision_percent, tool_type, detection_mode, target_work_time_ms, detect_work_time, time_condition, "
        "time_precision_seconds, pulse_threshold, pulse_detection_enabled, work_time_reminder_enabled, batch_enabled, "
        "batch_count, multiplier_enabled, multiplier_ratio, created_at_utc) VALUES (lower(hex(randomblob(8))), 'dt', "
        "'WS-3', {}, '{}', 's1', '{}', {}, 'Pulse', 'max', 1500, 1, '+ -', 0.25, 50, 1, 1, 1, 4, {}, 3.0, "
        "'2026-01-01T00:00:00.000Z')",
        target, unit, condition, precision, multiplier ? 1 : 0));
  }

  void set_torque_factor(double factor) {
    exec(fmt::format(
        "INSERT INTO torque_factor_settings (id, name, tool_type, spec_system, bolt_spec, bolt_grade, joint_type, "
        "ignore_torque_seconds, prompt_enabled, measured_torque_nm, display_torque_nm, torque_factor, created_at_utc, "
        "updated_at_utc) VALUES ('f1', 'f', 'Pulse', 'ISO', 'M8', '8.8', 'hard', 0.0, 0, 10.0, 11.0, {}, "
        "'2026-01-02T00:00:00.000Z', '2026-01-02T00:00:00.000Z')",
        factor));
  }

  // The global multiplier setting: `status` "On" or "Off", the first segment's torque and gear ratios.
  void set_global_multiplier(std::string_view status, int segment, double torque_ratio, double gear_ratio) {
    exec(fmt::format(
        "INSERT OR REPLACE INTO global_double_force_setting (id, segment, subtraction_ratio1, subtraction_ratio2, "
        "subtraction_ratio3, torque_ratio1, torque_ratio2, torque_ratio3, effectiveness_ratio1, effectiveness_ratio2, "
        "effectiveness_ratio3, status, updated_at_utc) VALUES ('global-sensor', {}, {}, 1.0, 1.0, {}, 1.0, 1.0, 100.0, "
        "100.0, 100.0, '{}', '2026-01-02T00:00:00.000Z')",
        segment, gear_ratio, torque_ratio, status));
  }

  CommandResult capture(std::string command, base::Json input) {
    return call(std::move(command), {{"sessionToken", token_}, {"input", std::move(input)}});
  }

  static std::string code_of(const CommandResult& result) {
    if (result.has_value()) return "<ok " + result->dump() + ">";
    if (!result.error().is_object()) return "<text " + result.error().dump() + ">";
    return result.error().at("code").get<std::string>();
  }
  static std::string message_of(const CommandResult& result) {
    if (result.has_value() || !result.error().is_object()) return "<no error object>";
    return result.error().at("message").get<std::string>();
  }

  // Makes every statement that reads `sync_outbox` outside a transaction fail to prepare on the program's
  // connection: the writes (inside their transaction) still count their outbox rows, the count after the commit
  // fails. Setting an authorizer expires the prepared statements, so cached ones are prepared again through it.
  void fail_outbox_reads_outside_transactions() {
    auto database = state_->lock_database();
    ASSERT_TRUE(database);
    sqlite3_set_authorizer((*database)->handle(), &deny_outbox_outside_transaction, (*database)->handle());
  }
  void clear_authorizer() {
    if (!state_) return;
    auto database = state_->lock_database();
    if (database) sqlite3_set_authorizer((*database)->handle(), nullptr, nullptr);
  }

  std::string token_;

 private:
  static int deny_outbox_outside_transaction(void* handle, int action, const char* table, const char*, const char*,
                                             const char*) {
    const bool outside = sqlite3_get_autocommit(static_cast<sqlite3*>(handle)) != 0;
    if (action == SQLITE_READ && table != nullptr && std::string_view(table) == "sync_outbox" && outside) {
      return SQLITE_DENY;
    }
    return SQLITE_OK;
  }
};

}  // namespace kestrane::app::testing
