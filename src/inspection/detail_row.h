#pragma once

// One tool inspection capture as the front end sees it (`ToolInspectionDetailRow`): the capture joined with the
// settings of its collection. The capture answer builds it in memory; the detail list and the record page read it
// through one SELECT list and one row reader, so both answer the same fields for the same capture.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "db/connection.h"

namespace kestrane::inspection {

// The 36 fields in the order of the JSON object.
struct ToolInspectionDetailRow {
  std::string id;
  std::string captured_at;
  double target_torque = 0.0;
  double actual_torque = 0.0;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::string condition;
  double precision_percent = 0.0;
  std::optional<double> lower_specification30;
  std::optional<double> upper_specification30;
  std::optional<double> reference_torque;
  std::optional<double> reference_angle;
  std::optional<std::int64_t> pulse;
  std::optional<double> maximum_torque_time;
  std::string qc_status;
  std::optional<std::string> operator_id;
  std::optional<std::string> operator_name;
  std::string inspection_mode;
  std::string source_mode;
  std::optional<double> torque_factor;
  std::optional<double> angle_factor;
  std::optional<std::string> combination_no;
  std::string workstation;
  std::string tool_code;
  std::string tool_type;
  std::optional<std::string> sensor_model;
  std::optional<std::int64_t> sensor_tool_type;
  std::optional<std::string> sensor_serial;
  std::optional<double> sensor_ability_nm;
  std::optional<std::int64_t> sensor_channel;
  std::optional<std::int64_t> sample_count;
  std::optional<std::int64_t> cpk_sample_window;
  std::optional<double> cp;
  std::optional<double> cpk;
  std::optional<double> cm;
  std::optional<double> cmk;
};

// "d" is the capture (`tool_inspection_details`), "r" its collection (`tool_inspection_results`), LEFT JOINed: a
// capture whose collection row is missing reads "torque_sensor", '' and '' for the three COALESCEd fields and null
// for the four other fields of "r".
inline constexpr std::string_view kDetailRowFrom =
    "tool_inspection_details d LEFT JOIN tool_inspection_results r ON r.id = d.result_id";

// The 36 select expressions, comma-separated, in select order (which is not the JSON order).
const std::string& detail_row_select_list();

// Maps the current row of a statement that selects `detail_row_select_list()`: text only from TEXT (valid UTF-8),
// integers only from INTEGER, floats from REAL or INTEGER, NULL only where the field is optional. The first column
// that breaks its rule fails the row with the database layer's error.
db::Result<ToolInspectionDetailRow> map_tool_inspection_detail_row(const db::Statement& row);

// Steps `statement` to its end mapping every row; the first failing step or row fails the whole list.
db::Result<std::vector<ToolInspectionDetailRow>> read_tool_inspection_detail_rows(db::Statement& statement);

// The JSON object of a row: the 36 keys in order, an absent value or a float that is not finite as null.
base::Json tool_inspection_detail_row_json(const ToolInspectionDetailRow& row);

}  // namespace kestrane::inspection
