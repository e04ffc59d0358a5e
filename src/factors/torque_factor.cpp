#include "factors/torque_factor.h"

#include <string_view>
#include <utility>

#include "factors/multiplier.h"

namespace kestrane::factors {

namespace {

constexpr std::string_view kSelectActiveFactor =
    "SELECT torque_factor FROM torque_factor_settings WHERE torque_factor > 0 "
    "ORDER BY updated_at_utc DESC, rowid DESC LIMIT 1";

constexpr double kNeutralFactor = 1.0;

}  // namespace

std::expected<double, std::string> load_active_torque_factor(db::Connection& connection) {
  auto statement = connection.prepare_cached(kSelectActiveFactor);
  if (!statement) return std::unexpected(std::move(statement.error().message));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error().message));
  if (!*row) return kNeutralFactor;
  auto factor = statement->column_double(0);
  if (!factor) return std::unexpected(std::move(factor.error().message));
  return is_positive_finite(*factor) ? *factor : kNeutralFactor;
}

}  // namespace kestrane::factors
