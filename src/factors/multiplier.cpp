#include "factors/multiplier.h"

#include <cmath>
#include <utility>

#include "base/expected_macros.h"
namespace kestrane::factors {

namespace {

constexpr std::string_view kSelectGlobal =
    "SELECT id, segment, subtraction_ratio1, subtraction_ratio2, subtraction_ratio3, torque_ratio1, torque_ratio2, "
    "torque_ratio3, effectiveness_ratio1, effectiveness_ratio2, effectiveness_ratio3, status, updated_at_utc "
    "FROM global_double_force_setting WHERE id = 'global-sensor'";

// The product of the first `segment` stage ratios, multiplied in stage order from 1.0.
double stacked_product(std::int64_t segment, double first, double second, double third) {
  const double stages[] = {first, second, third};
  double product = 1.0;
  for (std::int64_t stage = 0; stage < segment; ++stage) product *= stages[stage];
  return product;
}

}  // namespace

bool is_positive_finite(double value) {
  return std::isfinite(value) && value > 0.0;
}

db::Result<DoubleForceSetting> query_global_double_force_setting(db::Connection& connection) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kSelectGlobal));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(db::Error{101 /* SQLITE_DONE */, "Query returned no rows"});
  DoubleForceSetting setting;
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

std::expected<GlobalTorqueMultiplier, std::string> global_torque_multiplier(db::Connection& connection) {
  auto setting = query_global_double_force_setting(connection);
  if (!setting) return std::unexpected(std::move(setting.error().message));
  if (setting->status != "On") return GlobalTorqueMultiplier{1.0, false, 1.0};
  if (setting->segment < 1 || setting->segment > 3) return std::unexpected(std::string(kGlobalSegmentText));
  const double torque =
      stacked_product(setting->segment, setting->torque_ratio1, setting->torque_ratio2, setting->torque_ratio3);
  if (!is_positive_finite(torque)) return std::unexpected(std::string(kGlobalTorqueRatioText));
  const double gear = stacked_product(setting->segment, setting->subtraction_ratio1, setting->subtraction_ratio2,
                                      setting->subtraction_ratio3);
  if (!is_positive_finite(gear)) return std::unexpected(std::string(kGlobalGearRatioText));
  return GlobalTorqueMultiplier{torque, true, gear};
}

std::expected<MultiplierRatios, std::string> resolve_global_torque_multiplier(db::Connection& connection) {
  ASSIGN_OR_RETURN(const GlobalTorqueMultiplier global, global_torque_multiplier(connection));
  return MultiplierRatios{global.total_torque_ratio, global.total_gear_ratio};
}

std::expected<double, std::string> check_global_torque_multiplier(db::Connection& connection) {
  ASSIGN_OR_RETURN(const MultiplierRatios ratios, resolve_global_torque_multiplier(connection));
  return ratios.torque_ratio;
}

std::expected<MultiplierRatios, std::string> resolve_profile_torque_multiplier(
    db::Connection& connection, const std::optional<ProfileMultiplierOverride>& override_ratios) {
  if (!override_ratios) return resolve_global_torque_multiplier(connection);
  if (!is_positive_finite(override_ratios->torque_ratio)) return std::unexpected(std::string(kOverrideTorqueRatioText));
  if (!is_positive_finite(override_ratios->gear_ratio)) return std::unexpected(std::string(kOverrideGearRatioText));
  return MultiplierRatios{override_ratios->torque_ratio, override_ratios->gear_ratio};
}

std::expected<std::optional<ProfileMultiplierOverride>, std::string> deserialize_profile_multiplier_override(
    const base::Json& value) {
  return base::JsonRead<std::optional<ProfileMultiplierOverride>>::read(value);
}

void multiplier_override_to_value(nlohmann::json& object, const ProfileMultiplierOverride& override_ratios) {
  object["multiplier_override"] = {{"torque_ratio", override_ratios.torque_ratio},
                                   {"gear_ratio", override_ratios.gear_ratio}};
}

void write_multiplier_override_field(base::Json& object, const ProfileMultiplierOverride& override_ratios) {
  base::Json member = base::Json::object();
  member["torque_ratio"] = override_ratios.torque_ratio;
  member["gear_ratio"] = override_ratios.gear_ratio;
  object["multiplier_override"] = std::move(member);
}

}  // namespace kestrane::factors
