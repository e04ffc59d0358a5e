#pragma once

// The torque multiplier lookups: the ratios in force for a profile save, a profile load, work start and the
// captures. None of them takes a lock: each runs on a connection the caller already holds ("SQLite connection").
//
// A ratio passes the positive finite test when it is finite and greater than 0: NaN, the infinities, 0, -0 and
// every negative value fail; every positive value, subnormal ones included, passes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/record.h"
#include "db/connection.h"
#include "factors/factor_error.h"

namespace kestrane::factors {

// The lookups and the saves refuse as kinds (factor_error.h); each family that runs them writes the texts its
// operator reads for them.

// A stored multiplier setting: one of the three stage rows of `double_force_settings` (ids
// "double-force-segment-1" to "-3") or the one row of `global_double_force_setting` (id "global-sensor"), columns in
// the tables' order. Its answer form has the same members in the same order.
struct DoubleForceSetting {
  std::string id;
  std::int64_t segment = 0;
  double subtraction_ratio1 = 1.0;
  double subtraction_ratio2 = 1.0;
  double subtraction_ratio3 = 1.0;
  double torque_ratio1 = 1.0;
  double torque_ratio2 = 1.0;
  double torque_ratio3 = 1.0;
  double effectiveness_ratio1 = 100.0;
  double effectiveness_ratio2 = 100.0;
  double effectiveness_ratio3 = 100.0;
  std::string status;
  std::string updated_at_utc;
};

// The ratios in force for one use: the torque is multiplied by `torque_ratio`, the angle divided by `gear_ratio`.
struct MultiplierRatios {
  double torque_ratio = 1.0;
  double gear_ratio = 1.0;

  friend bool operator==(const MultiplierRatios&, const MultiplierRatios&) = default;
};

// A profile's own multiplier (static torque, torque angle, torque test). Its values are not checked when read;
// `resolve_profile_multiplier` refuses a ratio that fails the positive finite test.
struct ProfileMultiplierOverride {
  double torque_ratio = 1.0;
  double gear_ratio = 1.0;

  friend bool operator==(const ProfileMultiplierOverride&, const ProfileMultiplierOverride&) = default;
};

bool is_positive_finite(double value);

// The save input of a stage row and of the global row: eleven members, all required, read from an object (unknown
// keys skipped, a repeated key refused) or an array of the eleven values in this order. `segment` takes only a JSON
// integer (2.0, 2e0 and "2" are refused); the ratios any JSON number; `status` any text.
struct TorqueMultiplierSettingInput {
  std::int64_t segment = 0;
  double subtraction_ratio1 = 1.0;
  double subtraction_ratio2 = 1.0;
  double subtraction_ratio3 = 1.0;
  double torque_ratio1 = 1.0;
  double torque_ratio2 = 1.0;
  double torque_ratio3 = 1.0;
  double effectiveness_ratio1 = 100.0;
  double effectiveness_ratio2 = 100.0;
  double effectiveness_ratio3 = 100.0;
  std::string status;
};

// The three stage rows, ascending by segment; all rows or the database's failure.
db::Result<std::vector<DoubleForceSetting>> query_double_force_settings(db::Connection& connection);

// Stores the stage row of the input's segment (1 to 3, else StageSegment and nothing written) in one upsert keyed by
// the segment: a new row takes the id "double-force-segment-<segment>", an existing one keeps its id. Ratios and
// status are stored as given, unchecked. Answers the row read back, or the database's failure. No transaction.
std::expected<DoubleForceSetting, FactorError> save_double_force_setting(db::Connection& connection,
                                                                         const TorqueMultiplierSettingInput& input);

// The global save's checks, in order: the status trimmed of white space with the segment must be ("On", 1 to 3) or
// ("Off", 0), compared exactly (StatusSegment); then the torque ratios: with "On" the product of the stacked ones,
// multiplied in stage order, and then each of the three, also those above the segment and with "Off", must pass the
// positive finite test and stay finite times the largest sensor reading (kLargestSensorTorqueNm) (TorqueRatio);
// then the subtraction (gear) ratios, by the positive finite test alone (GearRatio). The effectiveness ratios are
// not checked. Leaves `status` trimmed.
std::expected<void, FactorErrorKind> check_global_torque_multiplier_input(TorqueMultiplierSettingInput& input);

// Checks the input (above) and stores it as the global row in one upsert, then answers the row read back. A refused
// input writes nothing; a database failure is answered as it came.
std::expected<DoubleForceSetting, FactorError> save_global_double_force_setting(db::Connection& connection,
                                                                                TorqueMultiplierSettingInput input);

// The answer form of a stored setting: an object with the thirteen members in declared order.
base::Json double_force_setting_to_json(const DoubleForceSetting& setting);

// The global setting as the captures and the work start read it: the two totals and whether the multiplier is on.
// Off, both totals are 1.0.
struct GlobalTorqueMultiplier {
  double total_torque_ratio = 1.0;
  bool enabled = false;
  double total_gear_ratio = 1.0;

  friend bool operator==(const GlobalTorqueMultiplier&, const GlobalTorqueMultiplier&) = default;
};

// Reads the row "global-sensor" on the held connection; a missing row is the database's no-row error.
db::Result<DoubleForceSetting> query_global_double_force_setting(db::Connection& connection);

// The global setting in force with the on flag. A status other than exactly "On" (no trimming) gives 1.0, off and
// 1.0 whatever the stored ratios hold. With "On": the segment must be 1 to 3 (GlobalSegment); the product of the
// first `segment` torque ratios must pass the positive finite test (GlobalTorqueRatio), then that of the first
// `segment` subtraction (gear) ratios (GlobalGearRatio); only the products are tested. A failed read is the
// database's failure.
std::expected<GlobalTorqueMultiplier, MultiplierError> resolve_global_multiplier(db::Connection& connection);

// With an override: its torque ratio must pass the positive finite test (OverrideTorqueRatio), then its gear ratio
// (OverrideGearRatio), and the result is the override unchanged; the global setting is not read. Without one: the
// totals of `resolve_global_multiplier`, its failure included.
std::expected<MultiplierRatios, MultiplierError> resolve_profile_multiplier(
    db::Connection& connection, const std::optional<ProfileMultiplierOverride>& override_ratios);

// An override's check: its torque ratio must pass the positive finite test (TorqueRatio), then its gear ratio
// (GearRatio); the result is the override unchanged.
std::expected<MultiplierRatios, FactorErrorKind> check_profile_multiplier_override(
    const ProfileMultiplierOverride& override_ratios);

// Reads the member `multiplier_override` of a profile input: null is none; an object with `torque_ratio` and
// `gear_ratio` (both required, other keys skipped) or an array of exactly these two numbers is an override. Any
// JSON number is taken as a float. The texts are the record reader's.
std::expected<std::optional<ProfileMultiplierOverride>, std::string> deserialize_profile_multiplier_override(
    const base::Json& value);

// Adds `multiplier_override` {torque_ratio, gear_ratio} to a JSON object value (keys in byte order); the profile
// value builders call it only when an override is present.
void multiplier_override_to_value(nlohmann::json& object, const ProfileMultiplierOverride& override_ratios);

// Appends `multiplier_override` {torque_ratio, gear_ratio}, in that order, to an object being written in declared
// order; the profile result writers call it only when an override is present.
void write_multiplier_override_field(base::Json& object, const ProfileMultiplierOverride& override_ratios);

}  // namespace kestrane::factors

namespace kestrane::base {

template <>
struct RecordTable<factors::ProfileMultiplierOverride> {
  static constexpr auto table = record<factors::ProfileMultiplierOverride>(
      "ProfileMultiplierOverride", field("torque_ratio", &factors::ProfileMultiplierOverride::torque_ratio),
      field("gear_ratio", &factors::ProfileMultiplierOverride::gear_ratio));
};

template <>
struct RecordTable<factors::TorqueMultiplierSettingInput> {
  using T = factors::TorqueMultiplierSettingInput;
  static constexpr auto table = record<T>(
      "TorqueMultiplierSettingInput", field("segment", &T::segment),
      field("subtraction_ratio1", &T::subtraction_ratio1), field("subtraction_ratio2", &T::subtraction_ratio2),
      field("subtraction_ratio3", &T::subtraction_ratio3), field("torque_ratio1", &T::torque_ratio1),
      field("torque_ratio2", &T::torque_ratio2), field("torque_ratio3", &T::torque_ratio3),
      field("effectiveness_ratio1", &T::effectiveness_ratio1), field("effectiveness_ratio2", &T::effectiveness_ratio2),
      field("effectiveness_ratio3", &T::effectiveness_ratio3), field("status", &T::status));
};

template <>
struct AnswerTable<factors::DoubleForceSetting> {
  using T = factors::DoubleForceSetting;
  static constexpr auto table = answer<T>(
      out("id", &T::id), out("segment", &T::segment), out("subtraction_ratio1", &T::subtraction_ratio1),
      out("subtraction_ratio2", &T::subtraction_ratio2), out("subtraction_ratio3", &T::subtraction_ratio3),
      out("torque_ratio1", &T::torque_ratio1), out("torque_ratio2", &T::torque_ratio2),
      out("torque_ratio3", &T::torque_ratio3), out("effectiveness_ratio1", &T::effectiveness_ratio1),
      out("effectiveness_ratio2", &T::effectiveness_ratio2), out("effectiveness_ratio3", &T::effectiveness_ratio3),
      out("status", &T::status), out("updated_at_utc", &T::updated_at_utc));
};

}  // namespace kestrane::base
