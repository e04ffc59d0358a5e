/*
 * Checks, stores and lists the torque factor settings and picks the factor in force. Storing does
 * not repeat the checks, so a caller runs check_torque_factor_setting_input first and passes on
 * the input it trimmed. A non-empty id selects a rewrite of that row, anything else an insert
 * under a new UUID; either way the row is read back before the transaction commits. The list and
 * the active factor lookup both take the latest update first, so saving a setting with a positive
 * factor normally puts it in force.
 */
#include "factors/torque_factor.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "base/expected_macros.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"
#include "factors/multiplier.h"
#include "factors/row_list.h"

namespace kestrane::factors {

namespace {

// A row with factor 0 is passed over: if the newest holds 0 and the one before it 1.2, the answer
// is 1.2. The times are fixed-width text whose order is time order, and rowid settles rows updated
// in the same millisecond.
constexpr std::string_view kSelectActiveFactor =
    "SELECT torque_factor FROM torque_factor_settings WHERE torque_factor > 0 "
    "ORDER BY updated_at_utc DESC, rowid DESC LIMIT 1";

// read_factor_setting takes these by position, so the order here and there must stay the same.
constexpr std::string_view kSelectColumns =
    "SELECT id, name, tool_type, spec_system, bolt_spec, bolt_grade, joint_type, ignore_torque_seconds, "
    "prompt_enabled, measured_torque_nm, display_torque_nm, torque_factor FROM torque_factor_settings";

// The id comes last so that the values can start at ?1. created_at_utc is left out and keeps its
// first value.
constexpr std::string_view kUpdateSetting =
    "UPDATE torque_factor_settings SET name = ?1, tool_type = ?2, spec_system = ?3, bolt_spec = ?4, bolt_grade = ?5, "
    "joint_type = ?6, ignore_torque_seconds = ?7, prompt_enabled = ?8, measured_torque_nm = ?9, "
    "display_torque_nm = ?10, torque_factor = ?11, updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
    "WHERE id = ?12";

// Here the id is ?1 and the values start at ?2. SQLite holds 'now' steady within one step, so both
// times of a new row are equal.
constexpr std::string_view kInsertSetting =
    "INSERT INTO torque_factor_settings (id, name, tool_type, spec_system, bolt_spec, bolt_grade, joint_type, "
    "ignore_torque_seconds, prompt_enabled, measured_torque_nm, display_torque_nm, torque_factor, created_at_utc, "
    "updated_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";

constexpr double kNeutralFactor = 1.0;
constexpr double kShortestDelay = 0.5;
constexpr double kLongestDelay = 5.0;

// Unlike is_positive_finite, this lets 0 through, so a setting may be stored with a factor or a
// torque of 0.
bool is_non_negative_finite(double value) {
  return std::isfinite(value) && value >= 0.0;
}

void trim_in_place(std::string& text) {
  // The view points into the text itself, so a separate string is built before the assignment
  // replaces it.
  text = std::string(core::trim_white_space(text));
}

// One row of kSelectColumns. `prompt_enabled` must be a stored integer; the REAL columns also take an integer.
db::Result<TorqueFactorSetting> read_factor_setting(const db::Statement& row) {
  TorqueFactorSetting setting;
  // In column order, 0 to 6; the loop pairs each pointer with the column of the same index.
  std::string* const texts[] = {&setting.id,        &setting.name,       &setting.tool_type, &setting.spec_system,
                                &setting.bolt_spec, &setting.bolt_grade, &setting.joint_type};
  for (int i = 0; i < 7; ++i) {
    ASSIGN_OR_RETURN(*texts[i], row.column_text(i));
  }
  ASSIGN_OR_RETURN(setting.ignore_torque_seconds, row.column_double(7));
  ASSIGN_OR_RETURN(const std::int64_t prompt, row.column_int64(8));
  // Any non-zero integer counts as true, though bind_values writes only 1 or 0.
  setting.prompt_enabled = prompt != 0;
  ASSIGN_OR_RETURN(setting.measured_torque_nm, row.column_double(9));
  ASSIGN_OR_RETURN(setting.display_torque_nm, row.column_double(10));
  ASSIGN_OR_RETURN(setting.torque_factor, row.column_double(11));
  return setting;
}

// Binds the input's values from parameter `first` on, in the table's column order (name to torque_factor).
db::Result<void> bind_values(db::Statement& statement, int first, const TorqueFactorSettingInput& input) {
  const std::string* const texts[] = {&input.name,      &input.tool_type,  &input.spec_system,
                                      &input.bolt_spec, &input.bolt_grade, &input.joint_type};
  // Eleven values are bound in a row, so the index runs from 1 to 11 for the update and from 2 to
  // 12 for the insert. The update's id then takes the free number 12.
  int index = first;
  for (const std::string* text : texts) {
    RETURN_IF_ERROR(statement.bind(index++, *text));
  }
  RETURN_IF_ERROR(statement.bind(index++, input.ignore_torque_seconds));
  RETURN_IF_ERROR(statement.bind(index++, input.prompt_enabled ? 1 : 0));
  RETURN_IF_ERROR(statement.bind(index++, input.measured_torque_nm));
  RETURN_IF_ERROR(statement.bind(index++, input.display_torque_nm));
  RETURN_IF_ERROR(statement.bind(index, input.torque_factor));
  return {};
}

// Rewrites the row of `id`; false when no row has it.
db::Result<bool> update_setting(db::Connection& connection, const std::string& id,
                                const TorqueFactorSettingInput& input) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kUpdateSetting));
  RETURN_IF_ERROR(bind_values(statement, 1, input));
  RETURN_IF_ERROR(statement.bind(12, id));
  RETURN_IF_ERROR(statement.run());
  // SQLite counts matched rows even when the new values equal the old, so saving an unchanged
  // setting is still true. The count belongs to the latest write, so no other may come between.
  return connection.changes() > 0;
}

db::Result<void> insert_setting(db::Connection& connection, const std::string& id,
                                const TorqueFactorSettingInput& input) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kInsertSetting));
  RETURN_IF_ERROR(statement.bind(1, id));
  RETURN_IF_ERROR(bind_values(statement, 2, input));
  return statement.run();
}

// An absent row is an empty optional, which keeps it apart from a failed read.
db::Result<std::optional<TorqueFactorSetting>> read_setting_by_id(db::Connection& connection, const std::string& id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(std::string(kSelectColumns) + " WHERE id = ?1"));
  RETURN_IF_ERROR(statement.bind(1, id));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::optional<TorqueFactorSetting>();
  ASSIGN_OR_RETURN(auto setting, read_factor_setting(statement));
  return std::optional<TorqueFactorSetting>(std::move(setting));
}

}  // namespace

std::expected<void, FactorErrorKind> check_torque_factor_setting_input(TorqueFactorSettingInput& input) {
  // An id of white space alone becomes empty and is not refused; store_torque_factor_setting then
  // treats the input as a new setting.
  if (input.id) trim_in_place(*input.id);
  bool blank = false;
  for (std::string* text :
       {&input.name, &input.tool_type, &input.spec_system, &input.bolt_spec, &input.bolt_grade, &input.joint_type}) {
    // Trimming stands before the blank test so that all six texts are trimmed even after one was
    // found blank.
    trim_in_place(*text);
    blank = blank || text->empty();
  }
  if (blank) return std::unexpected(FactorErrorKind::FieldBlank);
  const double delay = input.ignore_torque_seconds;
  // Both limits are allowed: 0.5 and 5.0 pass. NaN compares false with either limit, so only the
  // finite test stops it.
  if (!std::isfinite(delay) || delay < kShortestDelay || delay > kLongestDelay) {
    return std::unexpected(FactorErrorKind::IgnoreTorqueSeconds);
  }
  if (!is_non_negative_finite(input.measured_torque_nm)) return std::unexpected(FactorErrorKind::MeasuredTorque);
  if (!is_non_negative_finite(input.display_torque_nm)) return std::unexpected(FactorErrorKind::DisplayTorque);
  if (!is_non_negative_finite(input.torque_factor)) return std::unexpected(FactorErrorKind::TorqueFactor);
  // A factor can be finite and still overflow once it multiplies a reading, so the largest reading
  // is tried here.
  if (!std::isfinite(input.torque_factor * kLargestSensorTorqueNm)) {
    return std::unexpected(FactorErrorKind::TorqueFactorTooLarge);
  }
  return {};
}

std::expected<TorqueFactorSetting, FactorError> store_torque_factor_setting(db::Connection& connection,
                                                                            const TorqueFactorSettingInput& input) {
  std::string id;
  if (input.id && !input.id->empty()) {
    id = *input.id;
  } else {
    // Made before the transaction begins, so a failing random source ends the save without opening
    // one.
    ASSIGN_OR_RETURN(id, core::new_uuid_v4());
  }
  ASSIGN_OR_RETURN(auto transaction, connection.begin());
  if (input.id && !input.id->empty()) {
    ASSIGN_OR_RETURN(const bool updated, update_setting(connection, id, input));
    // Returns before the commit, as does each failure below, so a save that is refused is never
    // committed.
    if (!updated) return std::unexpected(FactorErrorKind::NotFound);
  } else {
    RETURN_IF_ERROR(insert_setting(connection, id, input));
  }
  // Reading before the commit makes a failed read fail the save too, and the answer carries the
  // values as the table holds them.
  ASSIGN_OR_RETURN(auto stored, read_setting_by_id(connection, id));
  if (!stored) return std::unexpected(FactorErrorKind::NotFound);
  RETURN_IF_ERROR(transaction.commit());
  return std::move(*stored);
}

db::Result<std::vector<TorqueFactorSetting>> query_torque_factor_settings(db::Connection& connection) {
  // The same order as kSelectActiveFactor, so the first listed row with a factor above 0 is the
  // one that lookup takes.
  return read_all_rows<TorqueFactorSetting>(
      connection, std::string(kSelectColumns) + " ORDER BY updated_at_utc DESC, rowid DESC", read_factor_setting);
}

db::Result<double> load_active_torque_factor(db::Connection& connection) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kSelectActiveFactor));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return kNeutralFactor;
  ASSIGN_OR_RETURN(const double factor, statement.column_double(0));
  // An infinite factor satisfies the SQL's > 0 and is caught here. The answer is then 1.0, not the
  // next older row's factor.
  return is_positive_finite(factor) ? factor : kNeutralFactor;
}

}  // namespace kestrane::factors
