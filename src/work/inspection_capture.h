#pragma once

// One tool capability inspection capture: the cycle the tool inspection page detected, judged against the newest
// profile's 30-point limits, stored as a capture of a collection (continued or new), with the collection's
// statistics recomputed, its sync rows queued and the result published to the controller.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/record.h"
#include "inspection/detail_row.h"
#include "work/capture_result.h"

namespace kestrane::work {

class WorkRuntime;

// The command's `input`: an object (keys not listed are skipped, a key given twice is refused, null is none for
// the optional members) or an array of the values in this order with 12 or 13 elements.
struct ToolInspectionCaptureInput {
  double actual_torque = 0.0;  // the cycle's peak in N·m before correction
  std::optional<std::int64_t> pulse;
  std::optional<double> maximum_torque_time;  // seconds from the cycle's start to its peak
  std::string source_mode;
  std::optional<double> swing_torque;
  std::optional<double> swing_angle;
  std::optional<double> reference_torque;
  std::optional<double> reference_angle;
  std::optional<std::string> combination_no;
  std::optional<std::string> combination_name;
  std::optional<std::string> head_group_no;
  std::optional<std::string> torque_wrench_no;
  bool start_new_collection = false;  // may be left out, never null
};

// What a capture answers: the stored capture as listed, the collection that holds it, the number of captures the
// statistics read and the outbox rows waiting for sync.
struct ToolInspectionCaptureResult {
  inspection::ToolInspectionDetailRow detail;
  std::string collection_result_id;
  std::uint64_t recent_sample_count = 0;
  std::int64_t pending_outbox_count = 0;
};

// Checks the torque (finite and above 0) and the source mode (not blank), then holds "SQLite connection" to the
// end: the newest profile row (16 columns, no defaults), the sensor check, the target and the four limits in N·m,
// the 30-point limits check, the global multiplier ratio and the torque factor, the judgement of the corrected
// torque c = (ratio × factor) × `actual_torque` (OK within lower30 − eps .. upper30 + eps, eps = max(|target N·m|,
// 1) × 1e-9), the capture time and the sensor identity; the profile, sensor, limits and factors are those of the
// previous capture when nothing was written to the file since it committed (db/change_mark.h), which gives the
// same rows and so the same answer. Then one transaction: the collection `collection_id` when
// it still matches the profile, the sensor identity, the factor and ratio (compared exactly), the units, limits,
// counts and the operator, else a new collection row; the capture row, the statistics and the four indices written
// onto the capture, the capture's and the collection's sync rows, the capture's sequence and the outbox backlog,
// counted before the commit so that a committed capture is never answered as a failure. After the commit the result
// is published with work mode 5 while the connection is still held. Any failure after the BEGIN rolls everything
// back. A corrected torque that is no finite number is refused as InspectionTorque before the judgement. The
// caller holds "Capability inspection collection".
std::expected<ToolInspectionCaptureResult, CaptureCommandError> record_tool_inspection_capture(
    WorkRuntime& runtime, const ToolInspectionCaptureInput& input, const CaptureOperator& capture_operator,
    const std::optional<std::string>& collection_id);

// The answer object: `detail`, `collection_result_id`, `recent_sample_count`, `pending_outbox_count` in that order.
base::Json tool_inspection_capture_result_json(const ToolInspectionCaptureResult& result);

}  // namespace kestrane::work

template <>
struct kestrane::base::RecordTable<kestrane::work::ToolInspectionCaptureInput> {
  using T = kestrane::work::ToolInspectionCaptureInput;
  static constexpr auto table =
      record<T>("ToolInspectionCaptureInput", field("actual_torque", &T::actual_torque), field("pulse", &T::pulse),
                field("maximum_torque_time", &T::maximum_torque_time), field("source_mode", &T::source_mode),
                field("swing_torque", &T::swing_torque), field("swing_angle", &T::swing_angle),
                field("reference_torque", &T::reference_torque), field("reference_angle", &T::reference_angle),
                field("combination_no", &T::combination_no), field("combination_name", &T::combination_name),
                field("head_group_no", &T::head_group_no), field("torque_wrench_no", &T::torque_wrench_no),
                field("start_new_collection", &T::start_new_collection).defaulted());
};
