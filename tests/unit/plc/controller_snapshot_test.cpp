// The controller snapshot as a PLC reads it: the boot id and counters, freshness and readiness, the encodability of
// live and result values, and the three bit words.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "plc/controller_state.h"
#include "plc/runtime_state.h"
#include "support/poison_lock.h"

namespace kestrane::plc {
namespace {

using namespace std::chrono_literals;
using S = ControllerSnapshot;
// A fixed instant instead of the real clock makes every age exact. Subtracting more than 24 hours
// from it is fine, since the time since the clock's epoch is signed.
const std::chrono::steady_clock::time_point kSnapshotNow = std::chrono::steady_clock::time_point{} + 24h;

// A connected receiver, a fresh bound sensor with a known battery, a static torque work in Nm and a live sample.
PlcState working_state(double live_torque = 0.0) {
  PlcState state;
  state.started_at = kSnapshotNow - 5s;
  state.receiver_connected = true;
  // 10 ms is far below the 3000 ms at which a sensor report or a live sample stops counting as
  // fresh, so a test has to age one of them on purpose.
  state.sensor_reported_at = kSnapshotNow - 10ms;
  state.sensor = PlcSensorState{.capacity_nm = 50.0,
                                .battery_percent = 80,
                                .serial_number = 0x12345678,
                                .model_code = 3,
                                .selected = true,
                                .paired = true};
  state.work_target = PlcWorkTarget{.tool_type = "Pulse", .unit_code = 1, .mode = 0};
  state.live_sample = PlcLiveSample{.torque_nm = live_torque, .angle_deg = 12.5, .received_at = kSnapshotNow - 10ms};
  return state;
}

// The OK verdict and a unit with a PLC code are both needed for kResultValid; the cases below take
// them away one at a time. Batch, pulse and tool type are left unset.
ControllerResultRecord result_record() {
  ControllerResultRecord record;
  record.sequence = 9;
  record.target_torque = 10.0;
  record.final_torque = 10.2;
  record.final_angle = 45.0;
  record.torque_unit = "Nm";
  record.measured_at = "2026-03-01T10:00:00.250Z";
  record.qc_status = ControllerResultRecord::kQcOk;
  return record;
}

// Sets the three fields that describe a stored result together: the record, the time its age is
// counted from, and its mode. It leaves cycle_complete alone, so a stored result by itself does
// not end the cycle in these tests.
void store_result(PlcState& state, ControllerResultRecord record, std::chrono::steady_clock::duration age = 2s) {
  state.register_result = std::move(record);
  state.result_stored_at = kSnapshotNow - age;
  state.result_mode = 2;
}

TEST(ControllerSnapshot, AFreshStateShowsOnlyItsIdentityAndNoValues) {
  PlcState state;
  state.boot_id = 0xCAFEF00D;
  // 60 days are 5,184,000,000 ms, more than the 4,294,967,295 that 32 bits hold, so the uptime
  // stays at the maximum instead of wrapping to a small number.
  state.started_at = kSnapshotNow - std::chrono::hours(24 * 60);  // beyond 32 bits of milliseconds
  const S s = build_controller_snapshot(state, kSnapshotNow);
  EXPECT_EQ(s.boot_id, 0xCAFEF00Du);
  EXPECT_EQ(s.settings_revision, 1u);
  EXPECT_EQ(s.uptime_ms, 0xFFFFFFFFu);
  // An age that is unknown reads as the same value as one that is too large, so a reader can't
  // tell the two apart from this field.
  EXPECT_EQ(s.sensor_age_ms, 0xFFFFFFFFu);
  EXPECT_EQ(s.result_age_ms, 0xFFFFFFFFu);
  // 255 stands for "none" in the mode and QC fields because 0 is a real value there: live mode 0
  // is used by working_state() and an OK result reads as QC 0.
  EXPECT_EQ(s.live_mode, 255u);
  EXPECT_EQ(s.result_mode, 255u);
  EXPECT_EQ(s.result_qc, 255u);
  EXPECT_EQ(s.data_validity, 0u);
  EXPECT_EQ(s.controller_status, 0u);
  EXPECT_EQ(s.result_detail_flags, 0u);
  // The operands are tested for presence and not for their value, so a field that was present with
  // 0 would also fail here.
  EXPECT_FALSE(s.live_unit || s.result_unit || s.live_torque_nm || s.final_torque_nm || s.result_time_ms ||
               s.batch_size || s.pulse_count || s.sensor_capacity_nm || s.batch_name || s.tool_type);
}

// Ready needs work, a fresh sensor and an unlocked tool. Active needs all of that plus a live
// sample above 0 that is younger than 3000 ms, and no completed cycle. Each row changes what
// decides one of these.
TEST(ControllerSnapshot, ReadinessAndCycleFollowTheLiveTorqueTheLockAndTheStoredResult) {
  struct Case {
    const char* name;
    double live_torque;
    bool locked;
    bool complete;
    std::chrono::milliseconds sample_age;
    bool ready;
    bool active;
    std::uint16_t status;  // without the receiver and fresh bits, which every case has
  };
  const Case cases[] = {
      {"idle at 0 N·m", 0.0, false, false, 10ms, true, false, S::kToolReady},
      {"turning at 0.5 N·m", 0.5, false, false, 10ms, true, true, S::kToolReady | S::kCycleActive},
      {"result stored, no sample above 0 since", 0.5, false, true, 10ms, true, false,
       S::kToolReady | S::kCycleComplete},
      {"locked tool", 0.5, true, false, 10ms, false, false, S::kToolLocked},
      {"sample 3000 ms old", 0.5, false, false, 3000ms, true, false, S::kToolReady},
  };
  for (const Case& c : cases) {
    PlcState state = working_state(c.live_torque);
    state.tool_locked = c.locked;
    state.cycle_complete = c.complete;
    // Only the sample is aged; the sensor report stays 10 ms old. That is why the 3000 ms row
    // loses kCycleActive and kLiveTorqueValid but keeps kSensorFresh and kToolReady.
    state.live_sample->received_at = kSnapshotNow - c.sample_age;
    const S s = build_controller_snapshot(state, kSnapshotNow);
    EXPECT_EQ(s.tool_ready, c.ready) << c.name;
    EXPECT_EQ(s.cycle_active, c.active) << c.name;
    EXPECT_EQ(s.controller_status, c.status | S::kReceiverConnected | S::kSensorFresh) << c.name;
    EXPECT_EQ((s.data_validity & S::kLiveTorqueValid) != 0, c.sample_age < 3000ms) << c.name;
  }

  // Without work, or without a fresh sensor, the tool is neither ready nor active.
  PlcState no_work = working_state(0.5);
  no_work.work_target.reset();
  EXPECT_FALSE(build_controller_snapshot(no_work, kSnapshotNow).tool_ready);
  PlcState stale = working_state(0.5);
  // Exactly 3 s is already too old. The live sample is still 10 ms old and above 0, so the sensor
  // report alone takes away both ready and active.
  stale.sensor_reported_at = kSnapshotNow - 3s;
  const S s = build_controller_snapshot(stale, kSnapshotNow);
  EXPECT_FALSE(s.tool_ready || s.cycle_active || s.sensor_fresh);
}

// A missing value only loses its valid bit. A value that can't be encoded also sets
// kEncodingError. Target torque, measured time, pulse count and batch size have no valid bit of
// their own, so for them kEncodingError is the only sign.
TEST(ControllerSnapshot, ValuesARegisterCannotHoldSetDataInvalidButAreStillCopied) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(PlcState&);
    std::uint16_t validity;
  };
  // The seven bits that a fully usable state sets. A row states its expectation as this value with
  // bits removed or kEncodingError added.
  constexpr std::uint16_t kBase = S::kLiveTorqueValid | S::kLiveAngleValid | S::kResultValid | S::kWorkDefined |
                                  S::kSensorDataFresh | S::kFinalAngleValid | S::kBatteryValid;
  // Torque is held in thousandths in a signed 32-bit value, whose maximum is 2147483647. 3,000,000
  // becomes 3,000,000,000 and does not fit, 2147483.647 is exactly the maximum, and 2147483.6475
  // rounds one above it. A count may go up to 4294967295, so 4294967296 is the first that fails.
  const Case cases[] = {
      {"everything representable", [](PlcState&) {}, kBase},
      {"live torque of 3,000,000 N·m", [](PlcState& s) { s.live_sample->torque_nm = 3e6; },
       (kBase & ~S::kLiveTorqueValid) | S::kEncodingError},
      {"live torque just inside 32 bits", [](PlcState& s) { s.live_sample->torque_nm = 2147483.647; }, kBase},
      {"live torque just outside 32 bits", [](PlcState& s) { s.live_sample->torque_nm = 2147483.6475; },
       (kBase & ~S::kLiveTorqueValid) | S::kEncodingError},
      {"negative live torque inside the range", [](PlcState& s) { s.live_sample->torque_nm = -2147483.648; }, kBase},
      {"NaN live angle", [](PlcState& s) { s.live_sample->angle_deg = std::nan(""); },
       (kBase & ~S::kLiveAngleValid) | S::kEncodingError},
      {"live sample without an angle", [](PlcState& s) { s.live_sample->angle_deg.reset(); },
       kBase & ~S::kLiveAngleValid},
      {"result unit without a PLC code", [](PlcState& s) { s.register_result->torque_unit = "mNm"; },
       (kBase & ~S::kResultValid) | S::kEncodingError},
      {"result without a QC verdict",
       [](PlcState& s) { s.register_result->qc_status = ControllerResultRecord::kQcNone; }, kBase & ~S::kResultValid},
      {"infinite final angle", [](PlcState& s) { s.register_result->final_angle = INFINITY; },
       (kBase & ~S::kFinalAngleValid) | S::kEncodingError},
      {"target torque beyond 32 bits", [](PlcState& s) { s.register_result->target_torque = 1e7; },
       kBase | S::kEncodingError},
      {"measured before 1970", [](PlcState& s) { s.register_result->measured_at = "1969-12-31T23:59:59Z"; },
       kBase | S::kEncodingError},
      {"measured time that is no RFC 3339", [](PlcState& s) { s.register_result->measured_at = "yesterday"; },
       kBase | S::kEncodingError},
      {"negative pulse count", [](PlcState& s) { s.register_result->pulse_count = -1; }, kBase | S::kEncodingError},
      {"batch size beyond 32 bits", [](PlcState& s) { s.register_result->batch_size = 4294967296; },
       kBase | S::kEncodingError},
      {"sensor with an unusable capacity", [](PlcState& s) { s.sensor_data_invalid = true; },
       kBase | S::kEncodingError},
      {"battery unknown", [](PlcState& s) { s.sensor->battery_percent.reset(); }, kBase & ~S::kBatteryValid},
  };
  for (const Case& c : cases) {
    PlcState state = working_state(0.5);
    store_result(state, result_record());
    // Has to come after store_result(), since many of the changes dereference register_result.
    c.change(state);
    const S s = build_controller_snapshot(state, kSnapshotNow);
    EXPECT_EQ(s.data_validity, c.validity) << c.name;
    // The detail word repeats the encoding error, so a PLC that reads only the result's flags
    // still learns of it, even when the bad value was a live one.
    EXPECT_EQ((s.result_detail_flags & S::kDetailDataInvalid) != 0, (c.validity & S::kEncodingError) != 0) << c.name;
    // The snapshot keeps the raw number, for example 3e6, although no register can hold it.
    // Whoever uses the value must look at the validity bits first.
    EXPECT_EQ(s.live_torque_nm, state.live_sample->torque_nm) << c.name;
    EXPECT_EQ(s.target_torque_nm, state.register_result->target_torque) << c.name;
  }
}

TEST(ScaledByThousand, HalvesRoundAwayFromZeroAndNothingOutsideThirtyTwoBitsIsShown) {
  // 0.0025 is the row that tells the rounding rule apart: 2.5 gives 3 here, where rounding halves
  // to even would give 2. The smallest 32-bit number is written as -2147483647 - 1 to keep the
  // literals within 32 bits.
  const std::pair<double, std::optional<std::int32_t>> cases[] = {
      {0.0005, 1},
      {-0.0005, -1},
      {0.0004999, 0},
      {0.0025, 3},
      {1.0005, 1001},
      {2147483.6474, 2147483647},
      {2147483.6475, std::nullopt},  // rounds to 2^31
      {-2147483.648, -2147483647 - 1},
      {-2147483.6484, -2147483647 - 1},
      {-2147483.6485, std::nullopt},
      {1e300, std::nullopt},
      {-INFINITY, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(scaled_by_thousand(value), expected) << value;
}

TEST(ControllerSnapshot, ResultFieldsTimeAndCounts) {
  struct Case {
    std::optional<std::string> measured_at;
    std::optional<std::uint64_t> time_ms;
  };
  // 12:00 at +02:00 is 10:00Z, so the first two rows differ only in their milliseconds, and .9999
  // gives 999 instead of rounding up into the next second. The epoch itself is a present 0, while
  // one millisecond earlier gives no time at all.
  const Case times[] = {
      {"2026-03-01T10:00:00.250Z", 1772359200250},
      {"2026-03-01T12:00:00.9999+02:00", 1772359200999},  // the offset counts; the fraction is cut to milliseconds
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.999Z", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : times) {
    // Neither a sensor nor work is set, so the result's time depends on the record alone.
    PlcState state;
    ControllerResultRecord record = result_record();
    record.measured_at = c.measured_at;
    store_result(state, record);
    EXPECT_EQ(build_controller_snapshot(state, kSnapshotNow).result_time_ms, c.time_ms)
        << c.measured_at.value_or("absent");
  }

  PlcState state;
  ControllerResultRecord record = result_record();
  // Counts outside the unsigned 32-bit range are clamped to its nearest end: -3 becomes 0 and
  // 5,000,000,000 becomes 4,294,967,295. The clamping does not go unnoticed, as it sets
  // kDetailDataInvalid in the detail flags checked below.
  record.batch_count = -3;
  record.batch_size = 5000000000;
  record.pulse_count = 7;
  record.tool_type = "Impact";
  record.pset_id = 12;
  record.sensor_serial = "12345678";
  store_result(state, record, 1500ms);
  // Only the torque limits are given, so the angle limit must come out absent and not as 0.
  state.result_limits = JudgementLimits{.torque_lower = 9.5, .torque_upper = 10.5};
  state.result_detail_flags = 0x0081;  // bit 7 is no detail bit: dropped
  state.work_target = PlcWorkTarget{.tool_type = "Clutch"};
  S s = build_controller_snapshot(state, kSnapshotNow);
  EXPECT_EQ(s.result_age_ms, 1500u);
  EXPECT_EQ(s.result_mode, 2u);
  EXPECT_EQ(s.result_qc, 0u);
  EXPECT_EQ(s.result_unit, 1u);
  EXPECT_EQ(s.batch_completed_ok, 0u);
  EXPECT_EQ(s.batch_size, 4294967295u);
  EXPECT_EQ(s.pulse_count, 7u);
  EXPECT_EQ(s.result_sequence_number, 9);
  EXPECT_EQ(s.result_pset_id, 12u);
  EXPECT_EQ(s.result_sensor_serial, "12345678");
  EXPECT_EQ(s.torque_lower_nm, 9.5);
  EXPECT_EQ(s.torque_upper_nm, 10.5);
  EXPECT_EQ(s.angle_lower_deg, std::nullopt);
  EXPECT_EQ(s.tool_type, "Impact");  // the result's before the work's
  // 0x0081 loses bit 7 and keeps bit 0; the data invalid bit is added by the snapshot because of
  // the clamped batch values.
  EXPECT_EQ(s.result_detail_flags, 0x0001 | S::kDetailDataInvalid);

  // An active batch gives the batch fields, whatever the result carries; the work's tool type without the result's.
  state.register_result->tool_type.reset();
  // In order: name, completed OK, size, pset and active step. The record still holds -3 and
  // 5,000,000,000, which now no longer show.
  state.active_batch = PlcActiveBatch{"Door", 4, 10, 7, 2};
  s = build_controller_snapshot(state, kSnapshotNow);
  EXPECT_EQ(s.batch_completed_ok, 4u);
  EXPECT_EQ(s.batch_size, 10u);
  EXPECT_EQ(s.batch_pset_id, 7u);
  EXPECT_EQ(s.batch_active_step, 2u);
  EXPECT_EQ(s.batch_name, "Door");
  EXPECT_EQ(s.tool_type, "Clutch");
  EXPECT_EQ(s.live_unit, 0u);  // present with the work, even without a unit code
}

TEST(ControllerSnapshot, BatteryFaultAndRehitBits) {
  struct Case {
    std::optional<std::uint16_t> battery;
    std::uint16_t tool_errors;
    std::uint8_t qc;
    std::uint16_t status_bits;  // battery low and tool fault
    std::uint16_t detail;
  };
  // Battery low starts at 10 percent and includes 0, but an unknown battery is not reported as
  // low. A non-zero tool error word sets a bit in both the status and the detail word, while a
  // rehit shows only in the detail word.
  const Case cases[] = {
      {11, 0, ControllerResultRecord::kQcOk, 0, 0},
      {10, 0, ControllerResultRecord::kQcOk, S::kBatteryLow, 0},
      {0, 0, ControllerResultRecord::kQcOk, S::kBatteryLow, 0},
      {std::nullopt, 0, ControllerResultRecord::kQcOk, 0, 0},
      {80, 0x0040, ControllerResultRecord::kQcOk, S::kToolFault, S::kDetailSensorFault},
      {80, 0, ControllerResultRecord::kQcRehit, 0, S::kDetailRehit},
  };
  for (const Case& c : cases) {
    PlcState state = working_state();
    state.sensor->battery_percent = c.battery;
    state.tool_error_flags = c.tool_errors;
    ControllerResultRecord record = result_record();
    record.qc_status = c.qc;
    store_result(state, record);
    const S s = build_controller_snapshot(state, kSnapshotNow);
    // The mask is needed because working_state() also sets the receiver, fresh and ready bits.
    EXPECT_EQ(s.controller_status & (S::kBatteryLow | S::kToolFault), c.status_bits) << c.battery.value_or(999);
    // Converting to int makes a failure print the QC as a number; a std::uint8_t would be printed
    // as a character.
    EXPECT_EQ(s.result_detail_flags, c.detail) << int{c.qc};
  }
}

TEST(ControllerStateSetup, BothBlocksCarryOneRandomBootIdAndTheStateStartsNow) {
  // Taken before create(), so a start time below it can't have come from this call.
  const auto before = std::chrono::steady_clock::now();
  const std::shared_ptr<ControllerState> first = ControllerState::create();
  const std::shared_ptr<ControllerState> second = ControllerState::create();
  // One star opens the lock's result and the other the guard, and the state is copied out. The
  // temporary guard ends with the statement, before the command block is locked on the next line.
  const PlcState state = **first->plc_state.lock();
  EXPECT_EQ(state.boot_id, (*first->command_block.lock())->boot_id);
  EXPECT_GE(state.started_at, before);
  EXPECT_EQ(state.settings_revision, 1u);
  EXPECT_EQ(state.data_sequence, 0u);
  EXPECT_EQ(state.result_sequence, 0u);
  // 32 random bits: two runs that draw the same id are a one in four billion event.
  EXPECT_NE(state.boot_id, (**second->plc_state.lock()).boot_id);
}

TEST(ActiveBatch, PublishingStoresTheProgressWithItsSizeOnceAndOnlyThePsetInForceProgresses) {
  // The stored batch takes its name from combination_name and its size from the separate argument.
  // The combination id and the NOK and rehit counts are not part of it.
  ControllerState controller(1u);
  const ActiveBatchProgress progress{.combination_id = "c12",
                                     .combination_name = "Door",
                                     .completed_ok = 3,
                                     .nok_count = 1,
                                     .rehit_count = 2,
                                     .pset_id = 12,
                                     .active_step = 2};
  ASSERT_TRUE(publish_plc_active_batch(controller, progress, 10).has_value());
  ASSERT_TRUE(publish_plc_active_batch(controller, progress, 10).has_value());  // the same batch: no change
  // A copy: the progress updates below change only this local state and not the controller's.
  PlcState state = **controller.plc_state.lock();
  EXPECT_EQ(state.active_batch, (PlcActiveBatch{"Door", 3, 10, 12, 2}));
  EXPECT_EQ(state.data_sequence, 1u);

  // Pset 7 is not the 12 in force, so neither the batch nor the counter moves. The next update
  // matches, which is why data_sequence is 2 at the end and not 3.
  update_plc_active_batch_progress(state, PlcActiveBatch{"Other", 9, 9, 7, 1});  // another pset: dropped
  EXPECT_EQ(state.active_batch->pset_id, 12u);
  update_plc_active_batch_progress(state, PlcActiveBatch{"Door", 4, 10, 12, 3});
  EXPECT_EQ(state.active_batch->completed_ok, 4u);
  EXPECT_EQ(state.data_sequence, 2u);

  kestrane::testing::poison(controller.plc_state);
  // The size of 11 differs from the stored 10, so this would be a real change. The poisoned lock
  // is reported as an error value and not thrown.
  const auto refused = publish_plc_active_batch(controller, progress, 11);
  // Stops the test here if the call succeeded, since there would then be no error to read.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "PLC state lock was poisoned");
}

}  // namespace
}  // namespace kestrane::plc
