/*
 * Stores the stage and global multiplier settings and turns them, or a profile's own override,
 * into the two ratios a measurement uses. Both tables share one column layout, so a single row
 * reader and a single binder serve them. A save runs its checks, writes one upsert and reads the
 * row back; the global save checks every torque and gear ratio, the stage save only its segment. A
 * lookup stacks the global row's ratios into two totals, while an override bypasses the database.
 * Nothing is kept between calls: all state lies in the tables behind the caller's connection.
 */
#include "factors/multiplier.h"

#include <cmath>
#include <utility>
#include <variant>

#include "base/expected_macros.h"
#include "core/white_space.h"
#include "factors/row_list.h"
#include "factors/torque_factor.h"

namespace kestrane::factors {

namespace {

// Columns are read by position in read_double_force_setting, so this list, the one in
// kSelectStages and the reader must change together. The id literal must equal the one
// save_global_double_force_setting binds.
constexpr std::string_view kSelectGlobal =
    "SELECT id, segment, subtraction_ratio1, subtraction_ratio2, subtraction_ratio3, torque_ratio1, torque_ratio2, "
    "torque_ratio3, effectiveness_ratio1, effectiveness_ratio2, effectiveness_ratio3, status, updated_at_utc "
    "FROM global_double_force_setting WHERE id = 'global-sensor'";

// Ends without a WHERE or ORDER BY because each user appends its own: the list adds an order, the
// stage save a segment filter.
constexpr std::string_view kSelectStages =
    "SELECT id, segment, subtraction_ratio1, subtraction_ratio2, subtraction_ratio3, torque_ratio1, torque_ratio2, "
    "torque_ratio3, effectiveness_ratio1, effectiveness_ratio2, effectiveness_ratio3, status, updated_at_utc "
    "FROM double_force_settings";

// The numbers ?1 to ?12 follow bind_input; the time is made by SQLite and takes no parameter.
// SQLite accepts ON CONFLICT(segment) only when a unique constraint or index covers that column.
// The id is absent from the SET list, which is why a rewritten row keeps the one it had.
constexpr std::string_view kUpsertStage =
    "INSERT INTO double_force_settings (id, segment, subtraction_ratio1, subtraction_ratio2, subtraction_ratio3, "
    "torque_ratio1, torque_ratio2, torque_ratio3, effectiveness_ratio1, effectiveness_ratio2, effectiveness_ratio3, "
    "status, updated_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) ON CONFLICT(segment) DO UPDATE SET "
    "subtraction_ratio1 = excluded.subtraction_ratio1, subtraction_ratio2 = excluded.subtraction_ratio2, "
    "subtraction_ratio3 = excluded.subtraction_ratio3, torque_ratio1 = excluded.torque_ratio1, "
    "torque_ratio2 = excluded.torque_ratio2, torque_ratio3 = excluded.torque_ratio3, "
    "effectiveness_ratio1 = excluded.effectiveness_ratio1, effectiveness_ratio2 = excluded.effectiveness_ratio2, "
    "effectiveness_ratio3 = excluded.effectiveness_ratio3, status = excluded.status, "
    "updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// Conflicts are keyed by id here, so segment moves into the SET list: one row changes its segment
// from save to save, where a stage row is found by it.
constexpr std::string_view kUpsertGlobal =
    "INSERT INTO global_double_force_setting (id, segment, subtraction_ratio1, subtraction_ratio2, "
    "subtraction_ratio3, torque_ratio1, torque_ratio2, torque_ratio3, effectiveness_ratio1, effectiveness_ratio2, "
    "effectiveness_ratio3, status, updated_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) ON CONFLICT(id) DO UPDATE SET segment = excluded.segment, "
    "subtraction_ratio1 = excluded.subtraction_ratio1, subtraction_ratio2 = excluded.subtraction_ratio2, "
    "subtraction_ratio3 = excluded.subtraction_ratio3, torque_ratio1 = excluded.torque_ratio1, "
    "torque_ratio2 = excluded.torque_ratio2, torque_ratio3 = excluded.torque_ratio3, "
    "effectiveness_ratio1 = excluded.effectiveness_ratio1, effectiveness_ratio2 = excluded.effectiveness_ratio2, "
    "effectiveness_ratio3 = excluded.effectiveness_ratio3, status = excluded.status, "
    "updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// The product of the first `segment` stage ratios, multiplied in stage order from 1.0.
double stacked_product(std::int64_t segment, double first, double second, double third) {
  // The segment must be at most 3, or the loop reads past this array; callers test the range
  // first. A segment of 2 with 4, 5 and 6 gives 1.0 * 4 * 5 = 20 and ignores the 6.
  const double stages[] = {first, second, third};
  double product = 1.0;
  // The order matters at the extremes: 1e200, 1e200, 1e-200 reaches infinity at the second step
  // and stays there, though the exact product would fit.
  for (std::int64_t stage = 0; stage < segment; ++stage) product *= stages[stage];
  return product;
}

// One row of either table, columns in the tables' order; a NULL or a value of another type fails the read.
db::Result<DoubleForceSetting> read_double_force_setting(const db::Statement& statement) {
  DoubleForceSetting setting;
  // Listed in column order, so index i belongs to column 2 + i: torque_ratio1 has index 3 and is
  // column 5. Swapping two entries would swap their values without any error.
  double* const ratios[] = {
      &setting.subtraction_ratio1,   &setting.subtraction_ratio2,   &setting.subtraction_ratio3,
      &setting.torque_ratio1,        &setting.torque_ratio2,        &setting.torque_ratio3,
      &setting.effectiveness_ratio1, &setting.effectiveness_ratio2, &setting.effectiveness_ratio3};
  ASSIGN_OR_RETURN(setting.id, statement.column_text(0));
  ASSIGN_OR_RETURN(setting.segment, statement.column_int64(1));
  for (int i = 0; i < 9; ++i) {
    ASSIGN_OR_RETURN(*ratios[i], statement.column_double(2 + i));
  }
  ASSIGN_OR_RETURN(setting.status, statement.column_text(11));
  ASSIGN_OR_RETURN(setting.updated_at_utc, statement.column_text(12));
  return setting;
}

// Fills the twelve parameters both upserts share; the id comes separately because the input has
// none. Parameters count from 1 and result columns from 0, so ratio i is bound at 3 + i but read
// back from 2 + i.
db::Result<void> bind_input(db::Statement& statement, std::string_view id, const TorqueMultiplierSettingInput& input) {
  RETURN_IF_ERROR(statement.bind(1, id));
  RETURN_IF_ERROR(statement.bind(2, input.segment));
  const double ratios[] = {input.subtraction_ratio1,   input.subtraction_ratio2,   input.subtraction_ratio3,
                           input.torque_ratio1,        input.torque_ratio2,        input.torque_ratio3,
                           input.effectiveness_ratio1, input.effectiveness_ratio2, input.effectiveness_ratio3};
  for (int i = 0; i < 9; ++i) {
    RETURN_IF_ERROR(statement.bind(3 + i, ratios[i]));
  }
  return statement.bind(12, input.status);
}

// The stacked product (when on) and then each of the three stage ratios must pass the positive finite test.
bool stage_ratios_pass(bool on, std::int64_t segment, double first, double second, double third) {
  // Neither test covers the other. Ratios of 1e-200 and 1e-200 pass singly but their product
  // underflows to 0, while -2 and -3 give a passing product of 6 and are caught only singly.
  if (on && !is_positive_finite(stacked_product(segment, first, second, third))) return false;
  return is_positive_finite(first) && is_positive_finite(second) && is_positive_finite(third);
}

// A torque ratio multiplies the sensor's torque: beside the positive finite test, its product (and the stacked
// product when on) with the largest reading must stay finite.
bool torque_ratios_pass(bool on, std::int64_t segment, double first, double second, double third) {
  // Runs first so that the values scaled below are already positive and finite; only overflow is
  // left to look for.
  if (!stage_ratios_pass(on, segment, first, second, third)) return false;
  const auto scales_finitely = [](double ratio) { return std::isfinite(ratio * kLargestSensorTorqueNm); };
  // The product can be smaller than one of its factors, as with 1e308 and 1e-300, so passing here
  // does not spare the single ratios their own test.
  if (on && !scales_finitely(stacked_product(segment, first, second, third))) return false;
  return scales_finitely(first) && scales_finitely(second) && scales_finitely(third);
}

}  // namespace

// The finite test is needed for positive infinity, which is greater than 0. The active torque
// factor lookup uses this test as well.
bool is_positive_finite(double value) {
  return std::isfinite(value) && value > 0.0;
}

db::Result<DoubleForceSetting> query_global_double_force_setting(db::Connection& connection) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kSelectGlobal));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  // A step without a row is not a failure to SQLite, so it is made one here; a missing global row
  // therefore fails a lookup instead of counting as off.
  if (!has_row) return std::unexpected(db::Error{101 /* SQLITE_DONE */, "Query returned no rows"});
  return read_double_force_setting(statement);
}

db::Result<std::vector<DoubleForceSetting>> query_double_force_settings(db::Connection& connection) {
  return read_all_rows<DoubleForceSetting>(connection, std::string(kSelectStages) + " ORDER BY segment ASC",
                                           read_double_force_setting);
}

std::expected<DoubleForceSetting, FactorError> save_double_force_setting(db::Connection& connection,
                                                                         const TorqueMultiplierSettingInput& input) {
  if (input.segment < 1 || input.segment > 3) return std::unexpected(FactorErrorKind::StageSegment);
  // Used only when the segment has no row yet: segment 2 inserts "double-force-segment-2".
  const std::string id = "double-force-segment-" + std::to_string(input.segment);
  {
    // The inner block ends the upsert handle's life before the row is read back.
    ASSIGN_OR_RETURN(auto upsert, connection.prepare_cached(kUpsertStage));
    RETURN_IF_ERROR(bind_input(upsert, id, input));
    RETURN_IF_ERROR(upsert.run());
  }
  // Looks the row up by segment, not by the id built above, because an existing row may carry a
  // different id.
  ASSIGN_OR_RETURN(auto select, connection.prepare_cached(std::string(kSelectStages) + " WHERE segment = ?1"));
  RETURN_IF_ERROR(select.bind(1, input.segment));
  ASSIGN_OR_RETURN(const bool has_row, select.step());
  if (!has_row) return std::unexpected(db::Error{101 /* SQLITE_DONE */, "Query returned no rows"});
  return read_double_force_setting(select);
}

std::expected<void, FactorErrorKind> check_global_torque_multiplier_input(TorqueMultiplierSettingInput& input) {
  // Trimming changes the caller's input so that the text compared is the text stored.
  // resolve_global_multiplier compares without trimming, so a stored " On " would count as off.
  input.status = std::string(core::trim_white_space(input.status));
  const bool on = input.status == "On";
  // Besides pairing the two values, this keeps the segment within 1 to 3 before stacked_product
  // indexes with it. ("Off", 2) and ("on", 1) are both refused.
  const bool paired = on ? (input.segment >= 1 && input.segment <= 3) : (input.status == "Off" && input.segment == 0);
  if (!paired) return std::unexpected(FactorErrorKind::StatusSegment);
  if (!torque_ratios_pass(on, input.segment, input.torque_ratio1, input.torque_ratio2, input.torque_ratio3)) {
    return std::unexpected(FactorErrorKind::TorqueRatio);
  }
  // Gear ratios divide the angle and never scale a torque reading, so the largest reading plays no
  // part here.
  if (!stage_ratios_pass(on, input.segment, input.subtraction_ratio1, input.subtraction_ratio2,
                         input.subtraction_ratio3)) {
    return std::unexpected(FactorErrorKind::GearRatio);
  }
  return {};
}

std::expected<DoubleForceSetting, FactorError> save_global_double_force_setting(db::Connection& connection,
                                                                                TorqueMultiplierSettingInput input) {
  // The input is a by-value copy, so the trimmed status reaches the upsert while the caller's own
  // object stays as it was.
  RETURN_IF_ERROR(check_global_torque_multiplier_input(input));
  {
    ASSIGN_OR_RETURN(auto upsert, connection.prepare_cached(kUpsertGlobal));
    // The fixed id makes every later save conflict with the first row and rewrite it, so saves do
    // not add rows.
    RETURN_IF_ERROR(bind_input(upsert, "global-sensor", input));
    RETURN_IF_ERROR(upsert.run());
  }
  // Read back because updated_at_utc is set inside the statement and is not known here.
  return query_global_double_force_setting(connection);
}

base::Json double_force_setting_to_json(const DoubleForceSetting& setting) {
  return base::write_answer(base::AnswerTable<DoubleForceSetting>::table, setting);
}

std::expected<GlobalTorqueMultiplier, MultiplierError> resolve_global_multiplier(db::Connection& connection) {
  ASSIGN_OR_RETURN(const DoubleForceSetting setting, query_global_double_force_setting(connection));
  // Must come before the segment test: a row saved as "Off" has segment 0, which that test would
  // refuse.
  if (setting.status != "On") return GlobalTorqueMultiplier{1.0, false, 1.0};
  // Tested again on the stored value, since stacked_product would index out of bounds for a larger
  // one.
  if (setting.segment < 1 || setting.segment > 3) return std::unexpected(MultiplierErrorKind::GlobalSegment);
  const double torque =
      stacked_product(setting.segment, setting.torque_ratio1, setting.torque_ratio2, setting.torque_ratio3);
  if (!is_positive_finite(torque)) return std::unexpected(MultiplierErrorKind::GlobalTorqueRatio);
  const double gear = stacked_product(setting.segment, setting.subtraction_ratio1, setting.subtraction_ratio2,
                                      setting.subtraction_ratio3);
  if (!is_positive_finite(gear)) return std::unexpected(MultiplierErrorKind::GlobalGearRatio);
  // With segment 2, torque ratios 4 and 5 and gear ratios 4.5 and 6, the result is 20, on, 27.
  return GlobalTorqueMultiplier{torque, true, gear};
}

std::expected<MultiplierRatios, FactorErrorKind> check_profile_multiplier_override(
    const ProfileMultiplierOverride& override_ratios) {
  if (!is_positive_finite(override_ratios.torque_ratio)) return std::unexpected(FactorErrorKind::TorqueRatio);
  if (!is_positive_finite(override_ratios.gear_ratio)) return std::unexpected(FactorErrorKind::GearRatio);
  return MultiplierRatios{override_ratios.torque_ratio, override_ratios.gear_ratio};
}

std::expected<MultiplierRatios, MultiplierError> resolve_profile_multiplier(
    db::Connection& connection, const std::optional<ProfileMultiplierOverride>& override_ratios) {
  if (!override_ratios) {
    ASSIGN_OR_RETURN(const GlobalTorqueMultiplier global, resolve_global_multiplier(connection));
    // The on flag can be dropped because both totals are 1.0 when the multiplier is off.
    return MultiplierRatios{global.total_torque_ratio, global.total_gear_ratio};
  }
  auto checked = check_profile_multiplier_override(*override_ratios);
  if (!checked) {
    // The check returns just two kinds, so whatever is not TorqueRatio is the gear ratio. A
    // further kind added there would be reported as OverrideGearRatio until it is mapped here.
    return std::unexpected(checked.error() == FactorErrorKind::TorqueRatio ? MultiplierErrorKind::OverrideTorqueRatio
                                                                           : MultiplierErrorKind::OverrideGearRatio);
  }
  return *checked;
}

std::expected<std::optional<ProfileMultiplierOverride>, std::string> deserialize_profile_multiplier_override(
    const base::Json& value) {
  return base::JsonRead<std::optional<ProfileMultiplierOverride>>::read(value);
}

void multiplier_override_to_value(nlohmann::json& object, const ProfileMultiplierOverride& override_ratios) {
  // nlohmann reads a list of pairs that each start with a string as an object, not an array. A
  // member already present under this name is replaced.
  object["multiplier_override"] = {{"torque_ratio", override_ratios.torque_ratio},
                                   {"gear_ratio", override_ratios.gear_ratio}};
}

void write_multiplier_override_field(base::Json& object, const ProfileMultiplierOverride& override_ratios) {
  // The order of these assignments is the order written out, so torque_ratio has to be set first.
  base::Json member = base::Json::object();
  member["torque_ratio"] = override_ratios.torque_ratio;
  member["gear_ratio"] = override_ratios.gear_ratio;
  object["multiplier_override"] = std::move(member);
}

}  // namespace kestrane::factors
