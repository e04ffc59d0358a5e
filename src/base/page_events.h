#pragma once

// The names of the events the back end sends to the pages: one table, from which every module takes the names it
// emits and from which tools/frontend_tables writes the front-end's copy (BACKEND_EVENTS), so that the two sides
// cannot name an event differently.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrane::base {

enum class PageEvent : std::uint8_t {
  RfConnectionStatus,
  Diagnostic,
  SensorsUpdated,
  ToolFault,
  Sample,
  SampleBatch,
  CalibrationSample,
  SampleBinaryBatch,
  SampleBinaryBatchDynamicHydraulic,
  SampleBinaryBatchDynamicImpact,
  SampleBinaryBatchTorqueAngle,
  SampleBinaryBatchTorqueTest,
  SampleBinaryBatchBatchOperationDynamicHydraulic,
  SampleBinaryBatchBatchOperationDynamicImpact,
  SampleBinaryBatchBatchOperationStatic,
};

struct PageEventInfo {
  PageEvent event;
  std::string_view key;   // the front-end's name for the event (a key of BACKEND_EVENTS)
  std::string_view name;  // the event's name as the pages listen for it
};

// In the order of `PageEvent`.
inline constexpr std::array<PageEventInfo, 15> kPageEvents{{
    {PageEvent::RfConnectionStatus, "rfConnectionStatus", "kestrane://rf-connection-status"},
    {PageEvent::Diagnostic, "diagnostic", "kestrane://diagnostic"},
    {PageEvent::SensorsUpdated, "sensorsUpdated", "kestrane://sensors-updated"},
    {PageEvent::ToolFault, "toolFault", "kestrane://tool-fault"},
    {PageEvent::Sample, "sample", "kestrane://sample"},
    {PageEvent::SampleBatch, "sampleBatch", "kestrane://sample-batch"},
    {PageEvent::CalibrationSample, "calibrationSample", "kestrane://calibration-sample"},
    {PageEvent::SampleBinaryBatch, "sampleBinaryBatch", "kestrane://sample-binary-batch"},
    {PageEvent::SampleBinaryBatchDynamicHydraulic, "sampleBinaryBatchDynamicHydraulic",
     "kestrane://sample-binary-batch-dynamic-hydraulic"},
    {PageEvent::SampleBinaryBatchDynamicImpact, "sampleBinaryBatchDynamicImpact",
     "kestrane://sample-binary-batch-dynamic-impact"},
    {PageEvent::SampleBinaryBatchTorqueAngle, "sampleBinaryBatchTorqueAngle",
     "kestrane://sample-binary-batch-torque-angle"},
    {PageEvent::SampleBinaryBatchTorqueTest, "sampleBinaryBatchTorqueTest",
     "kestrane://sample-binary-batch-torque-test"},
    {PageEvent::SampleBinaryBatchBatchOperationDynamicHydraulic, "sampleBinaryBatchBatchOperationDynamicHydraulic",
     "kestrane://sample-binary-batch-batch-operation-dynamic-hydraulic"},
    {PageEvent::SampleBinaryBatchBatchOperationDynamicImpact, "sampleBinaryBatchBatchOperationDynamicImpact",
     "kestrane://sample-binary-batch-batch-operation-dynamic-impact"},
    {PageEvent::SampleBinaryBatchBatchOperationStatic, "sampleBinaryBatchBatchOperationStatic",
     "kestrane://sample-binary-batch-batch-operation-static"},
}};

constexpr std::string_view page_event_name(PageEvent event) {
  return kPageEvents[static_cast<std::size_t>(event)].name;
}

static_assert([] {
  for (std::size_t i = 0; i < kPageEvents.size(); ++i) {
    if (static_cast<std::size_t>(kPageEvents[i].event) != i) return false;
  }
  return true;
}());

}  // namespace kestrane::base
