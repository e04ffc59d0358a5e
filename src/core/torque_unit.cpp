/*
 * Holds the table of torque units and does every name lookup and conversion through it.
 * find_torque_unit is the one place where a name is matched; the functions after it take its
 * result and read the canonical name or the factor from the table. The two that can fail with an
 * error report the name exactly as the caller passed it, untrimmed.
 */
#include "core/torque_unit.h"

#include "core/white_space.h"

namespace kestrane::core {

// A row's position must equal the value of its enumerator, because torque_unit_info indexes by it.
// The last column is the number of newton metres in one unit.
const std::array<TorqueUnitInfo, kTorqueUnitCount> kTorqueUnits = {{
    {TorqueUnit::GfCm, "Gf-cm", 9.80665e-05},
    {TorqueUnit::KgfCm, "Kgf-cm", 0.0980665},
    {TorqueUnit::KgfM, "Kgf-m", 9.80665},
    {TorqueUnit::MilliNewtonMetre, "mNm", 0.001},
    {TorqueUnit::NewtonCentimetre, "Ncm", 0.01},
    {TorqueUnit::NewtonMetre, "Nm", 1.0},
    {TorqueUnit::OzfIn, "Ozf-in", 0.00706155181422604},
    {TorqueUnit::LbfIn, "Lbf-in", 0.112984829027617},
    {TorqueUnit::LbfFt, "Lbf-ft", 1.3558179483314},
}};

namespace {

char fold_ascii_capital(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal length and equal bytes after folding only the ASCII capitals: a name with non-ASCII letters never matches
// a canonical name through some wider case mapping.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii_capital(a[i]) != fold_ascii_capital(b[i])) return false;
  }
  return true;
}

}  // namespace

const TorqueUnitInfo& torque_unit_info(TorqueUnit unit) {
  return kTorqueUnits[static_cast<std::size_t>(unit)];
}

std::optional<TorqueUnit> find_torque_unit(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  // "N.m" is a second spelling without a row of its own, so it is matched before the scan.
  if (equals_ignoring_ascii_case(trimmed, "N.m")) return TorqueUnit::NewtonMetre;
  for (const TorqueUnitInfo& info : kTorqueUnits) {
    // The first match wins and case is ignored, so canonical names must differ by more than case.
    if (equals_ignoring_ascii_case(trimmed, info.canonical_name)) return info.unit;
  }
  return std::nullopt;
}

std::optional<std::string_view> canonical_torque_unit(std::string_view name) {
  const std::optional<TorqueUnit> unit = find_torque_unit(name);
  if (!unit) return std::nullopt;
  return torque_unit_info(*unit).canonical_name;
}

// Gives the factor to newton metres, not a yes or no; torque_to_newton_metres multiplies by it.
std::optional<double> is_supported_torque_unit(std::string_view name) {
  const std::optional<TorqueUnit> unit = find_torque_unit(name);
  if (!unit) return std::nullopt;
  return torque_unit_info(*unit).newton_metres;
}

std::expected<double, UnsupportedTorqueUnit> torque_to_newton_metres(double value, std::string_view unit) {
  const std::optional<double> factor = is_supported_torque_unit(unit);
  if (!factor) return std::unexpected(UnsupportedTorqueUnit{std::string(unit)});
  // For example, 50 "kgf-cm" gives 50 * 0.0980665 = 4.903325 newton metres.
  return value * *factor;
}

std::expected<std::string, UnsupportedTorqueUnit> normalize_torque_unit(std::string_view name) {
  const std::optional<std::string_view> canonical = canonical_torque_unit(name);
  if (!canonical) return std::unexpected(UnsupportedTorqueUnit{std::string(name)});
  return std::string(*canonical);
}

}  // namespace kestrane::core
