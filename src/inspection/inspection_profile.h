#pragma once

// The tool inspection profile: the settings of a tool capability inspection, one row of
// `tool_inspection_profiles` per save (the newest row, highest rowid, is in force). The load completes a row that no
// operator saved (`setup_completed` 0) with defaults in memory; the save checks an operator's settings and appends
// them as a new row.
//
// The capture and the work start read the newest row themselves and rely on none of these defaults.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "base/named_lock.h"
#include "base/record.h"
#include "db/connection.h"
#include "profiles/work_settings_error.h"

namespace kestrane::inspection {

using DatabaseLock = base::NamedLock<db::Connection>;

// The profile's load and save answer through the work-settings family: their refusals are its kinds.
using WorkSettingsError = profiles::WorkSettingsError;

// The profile as answered: one member per column read, in column, JSON text and JSON value order.
struct ToolInspectionProfile {
  std::string id;
  std::string workstation;
  std::string tool_code;
  std::string inspection_mode;
  std::int64_t sample_count = 0;
  std::int64_t cpk_sample_window = 0;
  double target_torque = 0.0;
  std::string torque_unit;
  std::string sensor_id;
  std::string condition;
  double precision_percent = 0.0;
  std::string tool_type;
  double target5 = 0.0;
  std::string condition5;
  double precision5 = 0.0;
  double target30 = 0.0;
  std::string condition30;
  double precision30 = 0.0;
  double cpk_value5 = 0.0;
  double cpk_value30 = 0.0;
  double cmk_value5 = 0.0;
  double cmk_value30 = 0.0;
  double lower_specification5 = 0.0;
  double upper_specification5 = 0.0;
  double specification_center5 = 0.0;
  double lower_specification30 = 0.0;
  double upper_specification30 = 0.0;
  double specification_center30 = 0.0;
  bool setup_completed = false;
  bool work_time_reminder_enabled = false;
  double work_time_seconds = 0.0;
};

// A member that may be left out of its object but, when given, must hold a value of its type: null is refused
// with the reader's own "invalid type: null, expected ..." text.
template <class T>
struct Omittable {
  std::optional<T> value;

  static std::expected<Omittable, std::string> from_json(const base::Json& json) {
    auto read = base::JsonRead<T>::read(json);
    if (!read) return std::unexpected(std::move(read.error()));
    return Omittable{std::move(*read)};
  }
};

// The save's argument: 27 required keys and the two reminder keys, which may be left out (a left-out key keeps the
// newest stored row's setting). Unknown keys and null values are refused; the two counts take JSON integers only.
struct ToolInspectionProfileInput {
  std::string workstation;
  std::string tool_code;
  std::string inspection_mode;
  std::int64_t sample_count = 0;
  std::int64_t cpk_sample_window = 0;
  double target_torque = 0.0;
  std::string torque_unit;
  std::string sensor_id;
  std::string condition;
  double precision_percent = 0.0;
  std::string tool_type;
  double target5 = 0.0;
  std::string condition5;
  double precision5 = 0.0;
  double target30 = 0.0;
  std::string condition30;
  double precision30 = 0.0;
  double cpk_value5 = 0.0;
  double cpk_value30 = 0.0;
  double cmk_value5 = 0.0;
  double cmk_value30 = 0.0;
  double lower_specification5 = 0.0;
  double upper_specification5 = 0.0;
  double specification_center5 = 0.0;
  double lower_specification30 = 0.0;
  double upper_specification30 = 0.0;
  double specification_center30 = 0.0;
  Omittable<bool> work_time_reminder_enabled;
  Omittable<double> work_time_seconds;
};

// The reminder settings of the newest row.
struct WorkTimeReminder {
  bool enabled = false;
  double seconds = 0.0;
};

// The seeded row's id: only that row gets the Cmk threshold default when it is not set up.
inline constexpr std::string_view kDefaultProfileId = "default-tool-inspection";

// Reads the newest row (31 columns, strict per column: text only from TEXT, integers only from INTEGER, floats from
// REAL or INTEGER, the two flags from INTEGER) and, when it is not set up, completes it in memory: blank
// workstation and tool code, both tolerances 10.0, `cmk_value30` 1.67 for the seeded row only, and, when its sensor
// has a finite capacity above 0 and its unit is known, target, 30-point target and centre at 0.4 × capacity in the
// profile's unit with the limits at 0.9 and 1.1 times that. The caller holds "SQLite connection". An empty table
// fails with "Query returned no rows"; any database failure (the sensor lookup's included) with its error.
db::Result<ToolInspectionProfile> query_tool_inspection_profile(db::Connection& connection);

// `query_tool_inspection_profile` under "SQLite connection", taken and released here; a poisoned lock gives its
// text (Unavailable). Never call it while holding the lock.
std::expected<ToolInspectionProfile, WorkSettingsError> read_tool_inspection_profile(DatabaseLock& database);

// The newest row's reminder flag and work time, none for an empty table. The caller holds "SQLite connection".
db::Result<std::optional<WorkTimeReminder>> query_work_time_reminder(db::Connection& connection);

// Checks `input` (the save's rules in their order, each failing with its kind), then under "SQLite connection"
// in one transaction: the sensor check, the reminder rule against the newest row, the insert of a new row (fresh
// UUID id, `setup_completed` 1) and the read-back, then the commit. Any failure after the BEGIN rolls back, so a
// failed save leaves no row.
std::expected<ToolInspectionProfile, WorkSettingsError> save_tool_inspection_profile(
    DatabaseLock& database, const ToolInspectionProfileInput& input);

// The JSON form of the answers and of the work-runtime recipe: the 31 members in order, a float that is not finite
// as null.
base::Json tool_inspection_profile_json(const ToolInspectionProfile& profile);

}  // namespace kestrane::inspection

template <>
struct kestrane::base::RecordTable<kestrane::inspection::ToolInspectionProfileInput> {
  using T = kestrane::inspection::ToolInspectionProfileInput;
  static constexpr auto table =
      record<T>("ToolInspectionProfileInput", field("workstation", &T::workstation), field("tool_code", &T::tool_code),
                field("inspection_mode", &T::inspection_mode), field("sample_count", &T::sample_count),
                field("cpk_sample_window", &T::cpk_sample_window), field("target_torque", &T::target_torque),
                field("torque_unit", &T::torque_unit), field("sensor_id", &T::sensor_id),
                field("condition", &T::condition), field("precision_percent", &T::precision_percent),
                field("tool_type", &T::tool_type), field("target5", &T::target5), field("condition5", &T::condition5),
                field("precision5", &T::precision5), field("target30", &T::target30),
                field("condition30", &T::condition30), field("precision30", &T::precision30),
                field("cpk_value5", &T::cpk_value5), field("cpk_value30", &T::cpk_value30),
                field("cmk_value5", &T::cmk_value5), field("cmk_value30", &T::cmk_value30),
                field("lower_specification5", &T::lower_specification5),
                field("upper_specification5", &T::upper_specification5),
                field("specification_center5", &T::specification_center5),
                field("lower_specification30", &T::lower_specification30),
                field("upper_specification30", &T::upper_specification30),
                field("specification_center30", &T::specification_center30),
                field("work_time_reminder_enabled", &T::work_time_reminder_enabled).defaulted(),
                field("work_time_seconds", &T::work_time_seconds).defaulted())
          .with_unknown_keys(UnknownKeys::Refuse);
};

template <>
struct kestrane::base::AnswerTable<kestrane::inspection::ToolInspectionProfile> {
  using T = kestrane::inspection::ToolInspectionProfile;
  static constexpr auto table = answer<T>(
      out("id", &T::id), out("workstation", &T::workstation), out("tool_code", &T::tool_code),
      out("inspection_mode", &T::inspection_mode), out("sample_count", &T::sample_count),
      out("cpk_sample_window", &T::cpk_sample_window), out("target_torque", &T::target_torque),
      out("torque_unit", &T::torque_unit), out("sensor_id", &T::sensor_id), out("condition", &T::condition),
      out("precision_percent", &T::precision_percent), out("tool_type", &T::tool_type), out("target5", &T::target5),
      out("condition5", &T::condition5), out("precision5", &T::precision5), out("target30", &T::target30),
      out("condition30", &T::condition30), out("precision30", &T::precision30), out("cpk_value5", &T::cpk_value5),
      out("cpk_value30", &T::cpk_value30), out("cmk_value5", &T::cmk_value5), out("cmk_value30", &T::cmk_value30),
      out("lower_specification5", &T::lower_specification5), out("upper_specification5", &T::upper_specification5),
      out("specification_center5", &T::specification_center5), out("lower_specification30", &T::lower_specification30),
      out("upper_specification30", &T::upper_specification30),
      out("specification_center30", &T::specification_center30), out("setup_completed", &T::setup_completed),
      out("work_time_reminder_enabled", &T::work_time_reminder_enabled),
      out("work_time_seconds", &T::work_time_seconds));
};
