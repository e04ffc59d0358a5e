// A received sample applied to the work: the controller's live sample, the controller work record and the hybrid
// layout's live registers, for each work mode, tool type, active mode and subscriber source.

#include "work/sample_apply.h"

#include <chrono>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "support/poison_lock.h"

namespace kestrane::work {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The RF work context and the record's published target both carry this id, so by default they
// match. A test that needs a stale record puts one less, 8, into the record.
constexpr std::uint64_t kContextId = 9;
constexpr std::uint16_t kUntouched = 4242;  // what the live registers hold before a sample
// The two ratios work in opposite directions: torque is multiplied, angle is divided. Raw 1234 is
// 12.34 and becomes 24.68; 455 tenths is 45.5 degrees and becomes 11.375. The registers take the
// values before either ratio.
constexpr double kTorqueRatio = 2.0;
constexpr double kGearRatio = 4.0;

// An application state with a started work of `mode` (none: no work target) and its controller work record, the
// hybrid layout with its 27 holding registers, and `active_mode` set by the page.
class ApplyFixture {
 public:
  // With a mode, the state meets the conditions for a sample to reach both the controller and the
  // record: work target, started context, bound sensor and matching published target. Each later
  // test then breaks one of them.
  ApplyFixture(std::optional<std::uint8_t> mode, std::optional<std::string> tool_type, std::uint8_t active_mode) {
    // The lambda holds the fixture's address and reads `now` at each call, so the fixture must
    // stay where it was built; a copy would still share the original's clock.
    app->receivers.monotonic_now = [this] { return now; };
    // Without a mode the work target, the started context and the record's sensor and target all
    // stay unset, while the page, layout and registers are still prepared.
    if (mode.has_value()) {
      (*app->controller->plc_state.lock())->work_target = plc::PlcWorkTarget{.tool_type = std::move(tool_type),
                                                                             .torque_ratio = kTorqueRatio,
                                                                             .gear_ratio = kGearRatio,
                                                                             .unit_code = 1,
                                                                             .mode = *mode};
      **app->work.rf_work_context.lock() = RfWorkContext{.context_id = kContextId, .started = true};
      auto record = app->controller->work_record.lock();
      (*record)->sensor = plc::CurrentSensorIdentity{"sensor-1", "305419896", "RQL", 100.0};
      (*record)->work_target = plc::ReadApiWorkTarget{.context_id = kContextId};
    }
    **app->work.active_work_mode.lock() = active_mode;
    **app->controller->banks.layout.lock() = plc::ModbusRegisterLayout::HybridUnified;
    // 4242 differs from each register value the table expects, 0 included, so a skipped write can
    // be told from a written zero.
    auto holding = app->controller->banks.holding.lock();
    (**holding)[kLiveTorqueRegister] = kUntouched;
    (**holding)[kLiveAngleRegister] = kUntouched;
  }

  // The accessors return copies made under the lock, which is released when the call ends. They
  // dereference the lock result unchecked, so they must not be used on a lock that a test has
  // poisoned.
  plc::PlcState plc() { return **app->controller->plc_state.lock(); }
  plc::ControllerWorkRecord record() { return **app->controller->work_record.lock(); }
  std::uint16_t holding(std::size_t index) { return (**app->controller->banks.holding.lock()).at(index); }

  std::shared_ptr<app::AppState> app =
      app::AppState::create(db::Connection::open_in_memory().value(), "/tmp/kestrane-apply.sqlite3");
  // A fixed instant lets the tests compare sample times for equality and place an earlier sample
  // exactly 1 ms ahead of it.
  Clock::time_point now = Clock::time_point(5h);
};

using kestrane::testing::poison;

// One row: the work's own settings (mode, tool type) decide the live sample and the record, while
// the page mode and subscriber decide the two registers. Either half can come out empty without
// the other.
struct Case {
  const char* name;
  std::optional<std::uint8_t> mode;  // of the work target; none: no work runs
  std::optional<std::string> tool_type;
  // The mode of the open page, which may differ from the work's; 255 in the rows means that no
  // page is open.
  std::uint8_t active_mode;
  // On a matching page, the rows show 1 and 6 picking the hydraulic channel, 2 and 7 the impact
  // channel, and 8 the static one with the instant torque as its fallback.
  std::uint8_t subscriber;
  rf::TorqueSample sample;
  std::optional<double> live_torque;  // the scaled live torque; none: no live sample
  // It can be none while the torque is present: for an invalid angle, and for the tool inspection
  // mode.
  std::optional<double> live_angle;
  // The raw torque without the ratio, capped at 65535; kUntouched means that the step must not
  // write.
  std::uint16_t hr15;
  // The angle in tenths of a degree without the ratio; a negative or invalid angle is expected as
  // 0.
  std::uint16_t hr19;
};

// Each channel has its own value, so the result shows which one was picked: at ratio 2, static
// gives 24.68, hydraulic 10, impact 14 and instant 18.
const rf::TorqueSample kAllChannels{
    .static_raw = 1234, .hydraulic_raw = 500, .impact_raw = 700, .angle_tenths = 455, .instant_raw = 900};

// The expected live torque is raw / 100 * 2. Raw 70000, for example, gives a live 1400.0 while its
// register stops at 65535, since the limit belongs to the register and not to the live sample.
const Case kCases[] = {
    {"static work, static page", 0, std::nullopt, 0, 255, kAllChannels, 24.68, 45.5 / kGearRatio, 1234, 455},
    {"pulse tool, hydraulic subscriber", 1, "Pulse", 1, 1, kAllChannels, 10.0, 45.5 / kGearRatio, 500, 455},
    {"clutch tool, impact subscriber", 1, "Clutch", 1, 2, kAllChannels, 10.0, 45.5 / kGearRatio, 700, 455},
    {"impact tool", 1, "Impact", 1, 2, kAllChannels, 14.0, 45.5 / kGearRatio, 700, 455},
    // No source for the work: neither the live sample nor the record; the registers still follow the subscriber.
    {"hydraulic tool has no work source", 1, "Hydraulic", 1, 1, kAllChannels, std::nullopt, std::nullopt, 500, 455},
    {"dynamic work without a tool type", 1, std::nullopt, 1, 2, kAllChannels, std::nullopt, std::nullopt, 700, 455},
    {"dynamic page without a dynamic subscriber", 1, "Pulse", 1, 255, kAllChannels, 10.0, 45.5 / kGearRatio, kUntouched,
     kUntouched},
    {"dynamic page with a static subscriber", 1, "Pulse", 1, 0, kAllChannels, 10.0, 45.5 / kGearRatio, kUntouched,
     kUntouched},
    {"torque angle takes the first non-zero",
     2,
     std::nullopt,
     2,
     255,
     {.hydraulic_raw = 300, .instant_raw = 200},
     4.0,
     0.0,
     200,
     0},
    {"torque test takes the larger of static and instant",
     3,
     std::nullopt,
     3,
     255,
     {.static_raw = 300, .angle_tenths = 455, .instant_raw = 900},
     18.0,
     45.5 / kGearRatio,
     900,
     455},
    {"batch with a hydraulic tool type uses the static torque", 4, "Hydraulic", 4, 8, kAllChannels, 24.68,
     45.5 / kGearRatio, 1234, 455},
    {"batch static falls back to the instant torque",
     4,
     "Hydraulic",
     4,
     8,
     {.impact_raw = 50, .instant_raw = 80},
     1.6,
     0.0,
     80,
     0},
    {"batch pulse tool, batch hydraulic subscriber", 4, "Pulse", 4, 6, kAllChannels, 10.0, 45.5 / kGearRatio, 500, 455},
    {"batch impact tool, batch impact subscriber", 4, "Impact", 4, 7, kAllChannels, 14.0, 45.5 / kGearRatio, 700, 455},
    {"batch page with a non-batch subscriber", 4, "Impact", 4, 3, kAllChannels, 14.0, 45.5 / kGearRatio, kUntouched,
     kUntouched},
    {"tool inspection has no live angle and no registers", 5, std::nullopt, 5, 0, kAllChannels, 24.68, std::nullopt,
     kUntouched, kUntouched},
    {"no page open", 0, std::nullopt, 255, 0, kAllChannels, 24.68, 45.5 / kGearRatio, kUntouched, kUntouched},
    {"no work: the registers still follow the page", std::nullopt, std::nullopt, 3, 255, kAllChannels, std::nullopt,
     std::nullopt, 1234, 455},
    {"-3000.0 degrees is no angle",
     0,
     std::nullopt,
     0,
     255,
     {.static_raw = 100, .angle_tenths = -30000},
     2.0,
     std::nullopt,
     100,
     0},
    {"-2999.9 degrees is an angle, its register 0",
     0,
     std::nullopt,
     0,
     255,
     {.static_raw = 100, .angle_tenths = -29999},
     2.0,
     -2999.9 / kGearRatio,
     100,
     0},
    {"700.00 N m caps the register",
     0,
     std::nullopt,
     0,
     255,
     {.static_raw = 70000, .angle_tenths = 32767},
     1400.0,
     3276.7 / kGearRatio,
     65535,
     32767},
};

class ApplyTable : public ::testing::TestWithParam<Case> {};

TEST_P(ApplyTable, LiveSampleWorkRecordAndLiveRegisters) {
  const Case& c = GetParam();
  ApplyFixture fixture(c.mode, c.tool_type, c.active_mode);
  // Taken before the sample, so that the test checks the step of the sequence and does not depend
  // on its starting value.
  const std::uint32_t sequence_before = fixture.plc().data_sequence;

  apply_sample_to_work_context(fixture.app->work, c.sample, c.subscriber);

  const plc::PlcState plc = fixture.plc();
  // Checked outside the branches below: the sensor counts as having reported even when the work
  // has no source for the torque.
  EXPECT_EQ(plc.sensor_reported_at, fixture.now);
  const plc::ControllerWorkRecord record = fixture.record();
  const std::optional<plc::PlcLiveSample>& live = plc.live_sample;
  // The expected live torque stands for the record too: in these rows the controller and the
  // record either both take the sample or both leave it.
  if (c.live_torque.has_value()) {
    ASSERT_TRUE(live.has_value());
    EXPECT_DOUBLE_EQ(live->torque_nm, *c.live_torque);
    EXPECT_EQ(live->received_at, fixture.now);
    if (c.live_angle.has_value()) {
      // An ASSERT leaves the test here, which keeps the next line from dereferencing an empty
      // optional.
      ASSERT_TRUE(live->angle_deg.has_value());
      EXPECT_DOUBLE_EQ(*live->angle_deg, *c.live_angle);
    } else {
      EXPECT_FALSE(live->angle_deg.has_value());
    }
    // One applied sample moves the sequence by exactly one, however many fields it changes.
    EXPECT_EQ(plc.data_sequence, sequence_before + 1);
    ASSERT_TRUE(record.live_torque.has_value());
    EXPECT_DOUBLE_EQ(*record.live_torque, *c.live_torque);
    // The fixture fills the record's fields directly, which does not count as a change, so the
    // first sample brings the counter to 1.
    EXPECT_EQ(record.change_counter, 1u);
    EXPECT_EQ(record.last_sample_at, fixture.now);
    ASSERT_TRUE(record.captured_at.has_value());
    // Only the form of the time is checked, not its value. regex_match needs the whole text to
    // fit, so three millisecond digits and the closing Z are required.
    EXPECT_TRUE(std::regex_match(*record.captured_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << *record.captured_at;
  } else {
    EXPECT_FALSE(live.has_value());
    // A sample without a source must not look like new data, so neither the sequence nor the
    // record's counter may move.
    EXPECT_EQ(plc.data_sequence, sequence_before);
    EXPECT_FALSE(record.live_torque.has_value());
    EXPECT_EQ(record.change_counter, 0u);
  }
  // Also outside the branches: the registers follow the page and the subscriber, so they are
  // written even when no work runs.
  EXPECT_EQ(fixture.holding(kLiveTorqueRegister), c.hr15);
  EXPECT_EQ(fixture.holding(kLiveAngleRegister), c.hr19);
}

// Test names may not hold the spaces and commas of the case names, so the row's index is used. A
// row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Modes, ApplyTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

TEST(SampleApply, RegistersAreWrittenOnlyWithTheHybridLayoutAndAsFarAsTheBankReaches) {
  for (const plc::ModbusRegisterLayout layout :
       {plc::ModbusRegisterLayout::PlcBinaryV1, plc::ModbusRegisterLayout::PlcBinaryV2}) {
    // The fixture has already chosen the hybrid layout, so the next line has to replace it before
    // the sample is applied.
    ApplyFixture fixture(0, std::nullopt, 0);
    **fixture.app->controller->banks.layout.lock() = layout;
    apply_sample_to_work_context(fixture.app->work, kAllChannels, kNoSubscriberSource);
    EXPECT_EQ(fixture.holding(kLiveTorqueRegister), kUntouched);
    EXPECT_EQ(fixture.holding(kLiveAngleRegister), kUntouched);
    EXPECT_TRUE(fixture.plc().live_sample.has_value());  // the other steps still run
  }
  // The sizes lie on both sides of registers 15 and 19: 15 holds neither, 16 and 19 hold the
  // torque register alone, and 20 holds both.
  for (const std::size_t size : {15u, 16u, 19u, 20u}) {
    SCOPED_TRACE(size);
    ApplyFixture fixture(0, std::nullopt, 0);
    (*fixture.app->controller->banks.holding.lock())->assign(size, kUntouched);
    apply_sample_to_work_context(fixture.app->work, kAllChannels, kNoSubscriberSource);
    const std::vector<std::uint16_t> bank = **fixture.app->controller->banks.holding.lock();
    // A short bank must keep its size; growing it to make room for a register would fail here. It
    // also guards the indexing below.
    ASSERT_EQ(bank.size(), size);
    if (size > kLiveTorqueRegister) {
      EXPECT_EQ(bank[kLiveTorqueRegister], 1234);
    }
    if (size > kLiveAngleRegister) {
      EXPECT_EQ(bank[kLiveAngleRegister], 455);
    }
    // Counts the registers left alone, so a write to a wrong index fails as well. For size 20 that
    // is 20 - 2 = 18, for 19 and 16 one less than the size, and for 15 all 15.
    EXPECT_EQ(std::count(bank.begin(), bank.end(), kUntouched), static_cast<long>(size) - (size > 19 ? 2 : size > 15));
  }
}

TEST(SampleApply, TheWorkRecordTakesOnlyItsOwnStartedWorkAndNoOlderSample) {
  {
    // The record still holds the target of an earlier context: the controller's live sample moves regardless.
    ApplyFixture fixture(0, std::nullopt, 0);
    (*fixture.app->controller->work_record.lock())->work_target->context_id = kContextId - 1;
    apply_sample_to_work_context(fixture.app->work, kAllChannels, kNoSubscriberSource);
    EXPECT_FALSE(fixture.record().live_torque.has_value());
    EXPECT_TRUE(fixture.plc().live_sample.has_value());
  }
  {
    // The ids match here, and only the started flag is missing; a matching id alone does not let
    // the sample in.
    ApplyFixture fixture(0, std::nullopt, 0);
    (**fixture.app->work.rf_work_context.lock())->started = false;
    apply_sample_to_work_context(fixture.app->work, kAllChannels, kNoSubscriberSource);
    EXPECT_FALSE(fixture.record().live_torque.has_value());
  }
  {
    // No sensor bound: the record is not present.
    ApplyFixture fixture(0, std::nullopt, 0);
    (*fixture.app->controller->work_record.lock())->sensor.reset();
    apply_sample_to_work_context(fixture.app->work, kAllChannels, kNoSubscriberSource);
    EXPECT_FALSE(fixture.record().live_torque.has_value());
  }
  {
    // The record claims a sample 1 ms after the fixture's clock, so the sample being applied is
    // the older one and is refused.
    ApplyFixture fixture(0, std::nullopt, 0);
    (*fixture.app->controller->work_record.lock())->last_sample_at = fixture.now + 1ms;
    apply_sample_to_work_context(fixture.app->work, kAllChannels, kNoSubscriberSource);
    EXPECT_FALSE(fixture.record().live_torque.has_value());
    (*fixture.app->controller->work_record.lock())->last_sample_at = fixture.now;  // the same instant counts
    apply_sample_to_work_context(fixture.app->work, kAllChannels, kNoSubscriberSource);
    // An empty value becomes 0.0 and fails the comparison, so no separate presence check is
    // needed.
    EXPECT_DOUBLE_EQ(fixture.record().live_torque.value_or(0.0), 24.68);
  }
  {
    // A torque ratio that overflows the scaled torque: the controller keeps it, the record does not.
    ApplyFixture fixture(0, std::nullopt, 0);
    (*fixture.app->controller->plc_state.lock())->work_target->torque_ratio = 1e308;
    // 12.34 * 1e308 is beyond the largest double, about 1.8e308, so the product is infinite.
    apply_sample_to_work_context(fixture.app->work, kAllChannels, kNoSubscriberSource);
    EXPECT_FALSE(std::isfinite(fixture.plc().live_sample->torque_nm));
    EXPECT_FALSE(fixture.record().live_torque.has_value());
  }
}

TEST(SampleApply, OnlyAPositiveTorqueClearsTheResultHold) {
  ApplyFixture fixture(0, std::nullopt, 0);
  (*fixture.app->controller->plc_state.lock())->cycle_complete = true;
  // Static work reads the static channel and does not fall back on another, so a sample with
  // hydraulic torque alone counts as 0.0. It is still stored as the live sample, but the hold
  // stays.
  apply_sample_to_work_context(fixture.app->work, {.hydraulic_raw = 900}, kNoSubscriberSource);
  EXPECT_TRUE(fixture.plc().cycle_complete);
  EXPECT_EQ(fixture.plc().live_sample->torque_nm, 0.0);
  // The smallest raw step, 0.01 * 2 = 0.02, is already enough; there is no threshold above zero.
  apply_sample_to_work_context(fixture.app->work, {.static_raw = 1}, kNoSubscriberSource);
  EXPECT_FALSE(fixture.plc().cycle_complete);
}

TEST(SampleApply, APoisonedLockSkipsOnlyItsOwnStep) {
  ApplyFixture fixture(0, std::nullopt, 0);
  // From here the step that needs the PLC state cannot take its lock, and the fixture's plc() must
  // not be called either.
  poison(fixture.app->controller->plc_state);
  apply_sample_to_work_context(fixture.app->work, kAllChannels, kNoSubscriberSource);
  // Without step A there is no scaled torque for the record; the registers are written all the same.
  EXPECT_FALSE(fixture.record().live_torque.has_value());
  EXPECT_EQ(fixture.holding(kLiveTorqueRegister), 1234);

  // A second fixture, because the first one's PLC state remains poisoned and would hide the effect
  // of the next lock.
  ApplyFixture other(0, std::nullopt, 0);
  poison(other.app->work.active_work_mode);
  apply_sample_to_work_context(other.app->work, kAllChannels, kNoSubscriberSource);
  // Without the active mode no page can be matched to a source, so the registers keep their old
  // value while the live sample and the record still move.
  EXPECT_EQ(other.holding(kLiveTorqueRegister), kUntouched);
  EXPECT_TRUE(other.plc().live_sample.has_value());
  EXPECT_TRUE(other.record().live_torque.has_value());
}

TEST(SampleApply, RegisterValuesGoThroughSinglePrecisionRoundHalfAwayFromZeroAndClamp) {
  struct Torque {
    std::uint32_t raw;
    std::uint16_t value;
  };
  // Raw 65535 is the last value that fits the register; 65536 must give 65535 and not wrap round
  // to 0.
  for (const Torque& t : {Torque{0, 0}, Torque{1, 1}, Torque{12345, 12345}, Torque{65535, 65535}, Torque{65536, 65535},
                          Torque{70000, 65535}, Torque{0xFFFFFF, 65535}}) {
    EXPECT_EQ(live_torque_register_value(t.raw), t.value) << t.raw;
  }
  struct Angle {
    double degrees;
    std::uint16_t value;
  };
  // The register holds tenths: 12.25 degrees is 122.5 and rounds away from zero to 123, where
  // rounding to even would give 122. -0.04 rounds to 0, lower angles clamp to 0, and 6553.5 is the
  // last that fits exactly.
  for (const Angle& a : {Angle{0.0, 0}, Angle{12.25, 123}, Angle{12.24, 122}, Angle{0.05, 1}, Angle{-0.04, 0},
                         Angle{-2999.9, 0}, Angle{6553.5, 65535}, Angle{9000.0, 65535}}) {
    EXPECT_EQ(live_angle_register_value(a.degrees), a.value) << a.degrees;
  }
  // The limit itself is excluded: -3000.0, which is -30000 tenths, is no angle, but one tenth
  // above it is.
  EXPECT_FALSE(is_valid_sample_angle(-3000.0));
  EXPECT_TRUE(is_valid_sample_angle(-2999.9));
  EXPECT_FALSE(is_valid_sample_angle(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(is_valid_sample_angle(std::numeric_limits<double>::infinity()));
}

}  // namespace
}  // namespace kestrane::work
