#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::core {

// The nine torque units a profile, step, sensor or inspection may be set in, in their fixed table order.
enum class TorqueUnit {
  GfCm,
  KgfCm,
  KgfM,
  MilliNewtonMetre,
  NewtonCentimetre,
  NewtonMetre,
  OzfIn,
  LbfIn,
  LbfFt,
};

inline constexpr std::size_t kTorqueUnitCount = 9;

// One row of the unit table: the unit, the name it is stored and shown under, and how many newton metres one of
// it is.
struct TorqueUnitInfo {
  TorqueUnit unit;
  std::string_view canonical_name;
  double newton_metres;
};

// The unit table in its fixed order ("Gf-cm" first, "Lbf-ft" last).
extern const std::array<TorqueUnitInfo, kTorqueUnitCount> kTorqueUnits;

// The table row of `unit`.
const TorqueUnitInfo& torque_unit_info(TorqueUnit unit);

// A unit name that is not one of the nine units. `unit` is the text exactly as the caller gave it, untrimmed, so
// that callers can quote it back to the user ("不支援的扭矩單位：" + unit + "。").
struct UnsupportedTorqueUnit {
  std::string unit;

  bool operator==(const UnsupportedTorqueUnit&) const = default;
};

// Finds the unit a name stands for. The name is trimmed of Unicode white space; then "N.m" (in any ASCII case)
// means `NewtonMetre`, and otherwise the first canonical name equal to it after folding ASCII A-Z to lower case is
// the unit. No other spelling is accepted: "N·m" and "N-m" are not units. Gives none for an unknown name.
std::optional<TorqueUnit> find_torque_unit(std::string_view name);

// The canonical name of the unit `name` stands for (see `find_torque_unit`), or none.
std::optional<std::string_view> canonical_torque_unit(std::string_view name);

// The factor to newton metres of the unit `name` stands for, or none when it is not a unit; this is also the
// support test of a unit name.
std::optional<double> is_supported_torque_unit(std::string_view name);

// `value` expressed in newton metres: value times the unit's factor, one multiplication. Fails with the unit name
// exactly as given when it is not a unit.
std::expected<double, UnsupportedTorqueUnit> torque_to_newton_metres(double value, std::string_view unit);

// The canonical spelling of a unit name (" kgf-CM " gives "Kgf-cm"). Fails with the name exactly as given when it
// is not a unit.
std::expected<std::string, UnsupportedTorqueUnit> normalize_torque_unit(std::string_view name);

}  // namespace kestrane::core
