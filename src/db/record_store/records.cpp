/*
 * Builds the JSON form of stored curve points, turning reals that JSON cannot hold into null in
 * place.
 */
#include "db/record_store/records.h"

#include <cmath>

namespace kestrane::record_store {

void detail::null_non_finite(JsonObject& value) {
  if (value.is_number_float()) {
    // Infinity or NaN becomes null; integers, texts and booleans match neither test and stay as
    // they are.
    if (!std::isfinite(value.get<double>())) value = nullptr;
    return;
  }
  if (value.is_object() || value.is_array()) {
    for (auto& element : value) null_non_finite(element);
  }
}

void serialize_chart_samples_field(JsonObject& object, const std::vector<ChartSample>& samples) {
  JsonObject array = JsonObject::array();
  for (const ChartSample& sample : samples) {
    JsonObject point(base::write_answer(base::AnswerTable<ChartSample>::table, sample));
    detail::null_non_finite(point);
    array.push_back(std::move(point));
  }
  object["chart_samples"] = std::move(array);
}

}  // namespace kestrane::record_store
