#pragma once

// The torque factor settings: named calibrations of the workstation's torque reading against a reference, and the
// factor in force that the work start, the captures and the work runtime read multiply measured torque by. None of
// these operations takes a lock: each runs on a connection the caller already holds ("SQLite connection").

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "db/connection.h"
#include "factors/factor_error.h"

namespace kestrane::factors {

// The largest torque a sensor can report, in N·m: its reading is an unsigned 32-bit count of hundredths of N·m. A
// factor or multiplier ratio whose product with it is not a finite number could turn a reading into an infinite
// torque, so the saves refuse it.
inline constexpr double kLargestSensorTorqueNm = 4294967295.0 / 100.0;

// The save input. `id` absent, null or blank after trimming asks for a new setting; every other member is required.
// Read from an object (unknown keys skipped, a repeated key refused) or an array of the twelve values in this order.
struct TorqueFactorSettingInput {
  std::optional<std::string> id;
  std::string name;
  std::string tool_type;
  std::string spec_system;
  std::string bolt_spec;
  std::string bolt_grade;
  std::string joint_type;
  double ignore_torque_seconds = 0.0;
  bool prompt_enabled = false;
  double measured_torque_nm = 0.0;
  double display_torque_nm = 0.0;
  double torque_factor = 0.0;
};

// One stored setting, as both commands answer it (no time stamps).
struct TorqueFactorSetting {
  std::string id;
  std::string name;
  std::string tool_type;
  std::string spec_system;
  std::string bolt_spec;
  std::string bolt_grade;
  std::string joint_type;
  double ignore_torque_seconds = 0.0;
  bool prompt_enabled = false;
  double measured_torque_nm = 0.0;
  double display_torque_nm = 0.0;
  double torque_factor = 0.0;
};

// The input's checks, in order, the first failing one answering: the six texts trimmed of white space (and `id`)
// must not be blank (FieldBlank, one kind for all six); the delay finite within [0.5, 5.0] (IgnoreTorqueSeconds);
// then measured torque, displayed torque and factor each finite and not below 0 (MeasuredTorque, DisplayTorque,
// TorqueFactor; 0 and -0 pass); then the factor times kLargestSensorTorqueNm finite (TorqueFactorTooLarge: about
// 4.19e300 is the largest factor). The texts of `input` are left trimmed. Touches no database.
std::expected<void, FactorErrorKind> check_torque_factor_setting_input(TorqueFactorSettingInput& input);

// Stores a checked input in one transaction: with a non-blank `id` the row of that id is rewritten in place (its
// `created_at_utc` kept; no such row gives NotFound), otherwise a new row with a new random id is inserted. The
// stored row is read back before the commit, so an answer always describes a stored setting and a failure means
// nothing was stored. Any database failure is answered as it came and rolls back.
std::expected<TorqueFactorSetting, FactorError> store_torque_factor_setting(db::Connection& connection,
                                                                            const TorqueFactorSettingInput& input);

// Every setting, newest first ("ORDER BY updated_at_utc DESC, rowid DESC"); all rows or the database's failure.
db::Result<std::vector<TorqueFactorSetting>> query_torque_factor_settings(db::Connection& connection);

// The factor of the most recently saved torque factor setting whose factor is above 0 (newest `updated_at_utc`,
// then the later inserted row). A setting with factor 0 or below never hides an older positive one. No such setting,
// or a newest factor that is not finite (a stored infinity), gives 1.0; a subnormal positive factor is answered as
// it is. Fails only with the database's failure as SQLite gave it, a stored value that is not a number among them.
db::Result<double> load_active_torque_factor(db::Connection& connection);

}  // namespace kestrane::factors

namespace kestrane::base {

template <>
struct RecordTable<factors::TorqueFactorSettingInput> {
  using T = factors::TorqueFactorSettingInput;
  static constexpr auto table = record<T>(
      "TorqueFactorSettingInput", field("id", &T::id), field("name", &T::name), field("tool_type", &T::tool_type),
      field("spec_system", &T::spec_system), field("bolt_spec", &T::bolt_spec), field("bolt_grade", &T::bolt_grade),
      field("joint_type", &T::joint_type), field("ignore_torque_seconds", &T::ignore_torque_seconds),
      field("prompt_enabled", &T::prompt_enabled), field("measured_torque_nm", &T::measured_torque_nm),
      field("display_torque_nm", &T::display_torque_nm), field("torque_factor", &T::torque_factor));
};

template <>
struct AnswerTable<factors::TorqueFactorSetting> {
  using T = factors::TorqueFactorSetting;
  static constexpr auto table =
      answer<T>(out("id", &T::id), out("name", &T::name), out("tool_type", &T::tool_type),
                out("spec_system", &T::spec_system), out("bolt_spec", &T::bolt_spec), out("bolt_grade", &T::bolt_grade),
                out("joint_type", &T::joint_type), out("ignore_torque_seconds", &T::ignore_torque_seconds),
                out("prompt_enabled", &T::prompt_enabled), out("measured_torque_nm", &T::measured_torque_nm),
                out("display_torque_nm", &T::display_torque_nm), out("torque_factor", &T::torque_factor));
};

}  // namespace kestrane::base
