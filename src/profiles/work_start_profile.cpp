#include "profiles/work_start_profile.h"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/expected_macros.h"
#include "db/indicator_settings.h"
#include "profiles/work_settings.h"

namespace kestrane::profiles {

namespace {

constexpr int kSqliteDone = 101;  // SQLITE_DONE: the statement found no row

// Where a work mode's profile lives and which of its columns the start reads. Every text here is filled into the
// profile query as it stands; nothing of it comes from input.
struct ProfileSource {
  core::WorkModeKind kind;
  std::string_view table;
  bool with_angle;               // target angle, and the local gear ratio with the override
  std::string_view flag;         // the multiplier flag's expression
  std::string_view tool_type;    // the tool type's expression
  std::string_view local_ratio;  // the local torque ratio's expression
};

constexpr std::array<ProfileSource, 5> kProfileSources{{
    {core::WorkModeKind::StaticTorque, "measurement_profiles", false, "measurement_profiles.multiplier_enabled", "NULL",
     "measurement_profiles.local_torque_ratio"},
    {core::WorkModeKind::DynamicTorque, "dynamic_torque_profiles", false, "dynamic_torque_profiles.multiplier_enabled",
     "dynamic_torque_profiles.tool_type", "NULL"},
    {core::WorkModeKind::TorqueAngle, "torque_angle_profiles", true, "torque_angle_profiles.multiplier_enabled", "NULL",
     "torque_angle_profiles.local_torque_ratio"},
    {core::WorkModeKind::TorqueTest, "torque_test_profiles", true, "torque_test_profiles.multiplier_enabled", "NULL",
     "torque_test_profiles.local_torque_ratio"},
    {core::WorkModeKind::ToolInspection, "tool_inspection_profiles", false, "1", "NULL", "NULL"},
}};

// The one statement template of the profile read: the newest profile row whose sensor row exists.
constexpr std::string_view kProfileQuery =
    "SELECT\n"
    "  {table}.sensor_id,\n"
    "  {table}.target_torque,\n"
    "  {table}.torque_unit,\n"
    "  {angle},\n"
    "  sensors.serial,\n"
    "  sensors.channel,\n"
    "  {flag},\n"
    "  {tool_type},\n"
    "  {local_ratio},\n"
    "  {local_gear}\n"
    "FROM {table}\n"
    "JOIN sensors ON sensors.id = {table}.sensor_id\n"
    "ORDER BY {table}.rowid DESC\n"
    "LIMIT 1";

const ProfileSource* profile_source(core::WorkModeKind kind) {
  for (const ProfileSource& source : kProfileSources) {
    if (source.kind == kind) return &source;
  }
  return nullptr;
}

std::string profile_query(const ProfileSource& source) {
  const std::string angle = source.with_angle ? fmt::format("{}.target_angle", source.table) : "NULL";
  const std::string gear = source.with_angle ? fmt::format("{}.local_gear_ratio", source.table) : "NULL";
  return fmt::format(fmt::runtime(kProfileQuery), fmt::arg("table", source.table), fmt::arg("angle", angle),
                     fmt::arg("flag", source.flag), fmt::arg("tool_type", source.tool_type),
                     fmt::arg("local_ratio", source.local_ratio), fmt::arg("local_gear", gear));
}

// The statement found no profile row with a sensor row.
db::Error no_profile_row() {
  return db::Error{kSqliteDone, std::string(db::kNoRowsText)};
}

}  // namespace

bool has_work_start_profile(core::WorkModeKind kind) {
  return profile_source(kind) != nullptr;
}

db::Result<WorkStartProfile> read_work_start_profile(db::Connection& connection, core::WorkModeKind kind) {
  const ProfileSource* source = profile_source(kind);
  if (source == nullptr) return std::unexpected(no_profile_row());
  ASSIGN_OR_RETURN(db::Statement statement, connection.prepare(profile_query(*source)));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::unexpected(no_profile_row());
  WorkStartProfile row;
  row.with_angle = source->with_angle;
  ASSIGN_OR_RETURN(row.sensor_id, statement.column_text(0));
  ASSIGN_OR_RETURN(row.target_torque, statement.column_double(1));
  ASSIGN_OR_RETURN(row.torque_unit, statement.column_text(2));
  ASSIGN_OR_RETURN(row.target_angle, statement.column_optional_double(3));
  ASSIGN_OR_RETURN(row.serial, statement.column_text(4));
  ASSIGN_OR_RETURN(row.channel, statement.column_int64(5));
  ASSIGN_OR_RETURN(const std::int64_t flag, statement.column_int64(6));
  row.multiplier_enabled = flag != 0;
  ASSIGN_OR_RETURN(row.tool_type, statement.column_optional_text(7));
  ASSIGN_OR_RETURN(row.override_ratios, read_multiplier_override_columns(statement, 8, source->with_angle, 9));
  return row;
}

}  // namespace kestrane::profiles
