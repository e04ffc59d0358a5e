#pragma once

// The record types of the measurement record store and their JSON forms.
//
// Each record type is the store's view of one stored row. Its JSON form is an object with exactly one member per
// field, named as the field: texts as strings, integers as integers, reals as numbers (NaN and the infinities as
// null), booleans as booleans, an absent optional as null (the member is always present), and a list of chart
// samples as an array of objects. The fields are declared once, in the record's AnswerTable, in field order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record.h"

namespace kestrane::record_store {

// One point of a stored curve.
struct ChartSample {
  std::int64_t sample_index = 0;
  double time_seconds = 0.0;
  double torque = 0.0;
  double angle = 0.0;  // degrees
};

// The sensor a capture was taken with, as every captured record stores it; all absent without a sensor row.
struct SensorFields {
  std::optional<std::string> sensor_model;
  std::optional<std::int64_t> sensor_tool_type;
  std::optional<std::string> sensor_serial;
  std::optional<double> sensor_ability_nm;
  std::optional<std::int64_t> sensor_channel;
};

// A JSON form with its members held in ascending byte order of their keys (nlohmann::json's map compares the keys
// as unsigned bytes), the order in which the sync payload text lists them.
using JsonObject = nlohmann::json;

namespace detail {
// Replaces every non-finite real in `value` (recursively) by null.
void null_non_finite(JsonObject& value);
}  // namespace detail

// The JSON form of a tabled record, or the JSON library's failure as its text. Never throws.
template <base::TabledAnswer T>
std::expected<JsonObject, std::string> record_json_form(const T& record) {
  try {
    JsonObject object(base::write_answer(base::AnswerTable<T>::table, record));
    detail::null_non_finite(object);
    return object;
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// Adds the member "chart_samples" to `object`: one object per sample, in list order.
void serialize_chart_samples_field(JsonObject& object, const std::vector<ChartSample>& samples);

}  // namespace kestrane::record_store

template <>
struct kestrane::base::AnswerTable<kestrane::record_store::ChartSample> {
  using T = kestrane::record_store::ChartSample;
  static constexpr auto table = answer<T>(out("sample_index", &T::sample_index), out("time_seconds", &T::time_seconds),
                                          out("torque", &T::torque), out("angle", &T::angle));
};
