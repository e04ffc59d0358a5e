// Tool faults: the descriptors, the comparison of status bytes and battery levels with the active set (the stop
// rule and the battery recovery), the JSON of an update, the fault step of the drain loop on the application
// state, and the job queue's wait for room.

#include "receivers/tool_faults.h"

#include <atomic>
#include <regex>
#include <thread>
#include <variant>

#include "rf/work_link.h"
#include "session_fixture.h"
#include "support/poison_lock.h"
#include "support/wait_until.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using Codes = std::vector<std::uint8_t>;

// Turns faults back into their numeric codes by looking up each descriptor's `code` text, so the
// tables below can be written as short lists. The order of the faults is kept, which makes later
// comparisons order-sensitive. A fault whose text matches no descriptor adds nothing, and the
// shorter list then fails the comparison.
std::vector<std::uint8_t> codes_of(const std::vector<receivers::ToolFault>& faults) {
  std::vector<std::uint8_t> codes;
  for (const receivers::ToolFault& fault : faults) {
    for (std::uint8_t code = 0; code < receivers::kToolFaultCodeCount; ++code) {
      if (receivers::tool_fault_descriptor(code)->code == fault.code) codes.push_back(code);
    }
  }
  return codes;
}

// The index in `expected` is the fault code, which is also the bit number in the status byte.
// Whole JSON strings are compared, so a change in key order, wording or either flag fails here.
// Among these only codes 0 and 6 do not stop work, and only code 0 is kept out of the history.
TEST(ToolFaultDescriptors, EveryCodeHasItsFixedDescriptionAndNoOtherCodeHasOne) {
  const std::vector<std::string> expected{
      R"({"code":"low_battery","message":"低電量 - 請盡快充電","severity":"warning","stops_work":false,"persist_history":false})",
      R"({"code":"torque_overload","message":"扭矩過載 - 自動斷電保護","severity":"error","stops_work":true,"persist_history":true})",
      R"({"code":"zero_drift","message":"零點漂移 - 請重新校準","severity":"error","stops_work":true,"persist_history":true})",
      R"({"code":"strain_gauge_damage","message":"硬體毀損 - 請返廠檢修","severity":"error","stops_work":true,"persist_history":true})",
      R"({"code":"gyroscope_damage","message":"硬體毀損 - 請返廠檢修","severity":"error","stops_work":true,"persist_history":true})",
      R"({"code":"accelerometer_damage","message":"硬體毀損 - 請返廠檢修","severity":"error","stops_work":true,"persist_history":true})",
      R"({"code":"calibration_due_5000","message":"已使用5,000次循環 - 請校驗後再使用","severity":"warning","stops_work":false,"persist_history":true})",
  };
  for (std::uint8_t code = 0; code < 7; ++code) {
    auto fault = receivers::tool_fault_descriptor(code);
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(fault) << int(code);
    EXPECT_EQ(receivers::tool_fault_json(*fault).dump(), expected[code]);
  }
  // 7 is the first value past the table and 255 the largest a byte can hold; both must give an
  // empty optional.
  EXPECT_FALSE(receivers::tool_fault_descriptor(7));
  EXPECT_FALSE(receivers::tool_fault_descriptor(255));
}

// One step of a scenario: a status byte, or a battery level at a number of milliseconds after the start.
struct Frame {
  // Bit n stands for fault code n: 0x22 is 0010 0010 in binary, so codes 1 and 5.
  std::uint8_t status;
};
struct Battery {
  std::uint8_t percent;
  // Counted from the start of the scenario, not from the previous step, so two steps may share a
  // time.
  int at_ms;
};
// What the step gives: an update, no update (battery only), or the refusal of the byte.
struct Update {
  // Written in ascending code order, as the updates list them; `active` is the whole set after the
  // step, not just what changed.
  Codes activated, cleared, active;
  // Tells whether a stop fault is in the active set after the step, whether or not it is new.
  bool requires_stop = false;
  // In the table this is true just in the steps where `requires_stop` goes from false to true, so
  // a fault that persists does not ask for a second stop.
  bool should_stop_now = false;
};
// Fits battery steps alone: an accepted frame gives an update even when all three of its lists are
// empty.
struct NoChange {};
struct Refused {
  std::string text;
};
struct Step {
  std::variant<Frame, Battery> input;
  std::variant<Update, NoChange, Refused> expect;
};
struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

class ToolFaultScenarios : public ::testing::TestWithParam<Scenario> {};

// Runs all steps of one scenario against a single state, so each expectation depends on the steps
// before it. Both kinds of input are brought to one result type, and the outcome is then checked
// as a refusal, as no change or as an update.
TEST_P(ToolFaultScenarios, EveryStepGivesItsChange) {
  receivers::ToolFaultState state;
  // An invented point in time that battery steps are offset from. The waits of several seconds are
  // thus computed, not slept through, and the result does not depend on the machine's speed.
  const auto start = std::chrono::steady_clock::time_point() + 1000h;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    std::expected<std::optional<receivers::ToolFaultUpdate>, std::string> got;
    // A copy taken before the call, so that a refused or changeless step can be compared with what
    // the state held earlier.
    const receivers::ToolFaultState before = state;
    if (const auto* frame = std::get_if<Frame>(&step.input)) {
      auto applied = receivers::apply_tool_error_frame(state, frame->status);
      if (applied) {
        // A frame yields a bare update where a battery level yields an optional one; wrapping it
        // lets the checks below treat both alike.
        got = std::optional(*applied);
      } else {
        got = std::unexpected(rf::rf_fault_text(applied.error()));
      }
    } else {
      const auto& battery = std::get<Battery>(step.input);
      got = receivers::apply_battery_level(state, battery.percent, start + std::chrono::milliseconds(battery.at_ms));
    }
    if (const auto* refused = std::get_if<Refused>(&step.expect)) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), refused->text);
      // A refused byte must leave the state as it was, including the start of a running battery
      // wait. A partly applied byte would show up in one of these five fields.
      EXPECT_EQ(state.reported_codes, before.reported_codes);
      EXPECT_EQ(state.active_codes, before.active_codes);
      EXPECT_EQ(state.low_battery_held, before.low_battery_held);
      EXPECT_EQ(state.battery_ok_since, before.battery_ok_since);
      EXPECT_EQ(state.requires_stop, before.requires_stop);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    if (std::holds_alternative<NoChange>(step.expect)) {
      EXPECT_FALSE(*got);
      // Only the visible outcome is compared here. `battery_ok_since` is left out because a
      // changeless step may move it: a sample of 25 percent starts the recovery wait without
      // giving an update.
      EXPECT_EQ(state.active_codes, before.active_codes);
      EXPECT_EQ(state.requires_stop, before.requires_stop);
      continue;
    }
    const auto& want = std::get<Update>(step.expect);
    // Checks the inner optional; `got` itself was checked above, and the double dereference below
    // needs both.
    ASSERT_TRUE(*got);
    const receivers::ToolFaultUpdate& update = **got;
    EXPECT_EQ(codes_of(update.activated), want.activated);
    EXPECT_EQ(codes_of(update.cleared), want.cleared);
    EXPECT_EQ(codes_of(update.active), want.active);
    EXPECT_EQ(update.requires_stop, want.requires_stop);
    EXPECT_EQ(update.should_stop_now, want.should_stop_now);
    // The stored state has to agree with the update just handed out, since the next step is
    // compared against it.
    EXPECT_EQ(state.active_codes, want.active);
    EXPECT_EQ(state.requires_stop, want.requires_stop);
  }
}

// Two traces help in reading the table. Frame 0x4C sets bits 2, 3 and 6; code 6 is already active
// from 0x40, so only 2 and 3 are activated. In the battery scenario 25 percent at 1000 ms starts
// the wait, 5999 ms is 4999 ms later and changes nothing, and 6000 ms completes the 5 s and clears
// code 0. The byte 0xA2 is 0x80 plus 0x22, yet its refusal names only the unknown bit, 128.
// Scenario names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolFaultScenarios,
    ::testing::Values(
        Scenario{"StopFaultsStopOnceAndAgainAfterClearing",
                 {
                     {Frame{0x22}, Update{{1, 5}, {}, {1, 5}, true, true}},
                     {Frame{0x22}, Update{{}, {}, {1, 5}, true, false}},
                     {Frame{0x02}, Update{{}, {5}, {1}, true, false}},
                     {Frame{0x40}, Update{{6}, {1}, {6}, false, false}},  // calibration due never stops work
                     {Frame{0x4C}, Update{{2, 3}, {}, {2, 3, 6}, true, true}},
                     {Frame{0x00}, Update{{}, {2, 3, 6}, {}, false, false}},
                     {Frame{0x00}, Update{{}, {}, {}, false, false}},  // every frame gives an update
                 }},
        Scenario{"BitSevenIsRefusedAndChangesNothing",
                 {
                     {Frame{0x01}, Update{{0}, {}, {0}, false, false}},
                     {Battery{100, 0}, NoChange{}},
                     {Frame{0x80}, Refused{"UnknownToolErrorBits { bits: 128 }"}},
                     {Frame{0xA2}, Refused{"UnknownToolErrorBits { bits: 128 }"}},
                 }},
        Scenario{"LowBatteryHoldsUntilFiveSecondsWithinTwentyToHundred",
                 {
                     {Battery{10, 0}, Update{{0}, {}, {0}, false, false}},
                     {Battery{15, 100}, NoChange{}},
                     {Battery{25, 1000}, NoChange{}},
                     {Battery{25, 5000}, NoChange{}},  // 4 s within range
                     {Battery{25, 5999}, NoChange{}},  // 4.999 s: not yet 5 whole seconds
                     {Battery{25, 6000}, Update{{}, {0}, {}, false, false}},
                     {Battery{25, 20000}, NoChange{}},
                 }},
        Scenario{"AFifteenPercentSampleRestartsTheWait",
                 {
                     {Battery{3, 0}, Update{{0}, {}, {0}, false, false}},
                     {Battery{25, 0}, NoChange{}},
                     {Battery{25, 4000}, NoChange{}},
                     {Battery{15, 4500}, NoChange{}},
                     {Battery{25, 5000}, NoChange{}},  // the wait starts again here
                     {Battery{25, 9999}, NoChange{}},
                     {Battery{101, 9999}, NoChange{}},  // above 100 restarts it too
                     {Battery{20, 10000}, NoChange{}},
                     {Battery{100, 14999}, NoChange{}},
                     {Battery{100, 15000}, Update{{}, {0}, {}, false, false}},
                 }},
        Scenario{"WhileTheToolReportsBitZeroAFullBatteryNeverClearsIt",
                 {
                     {Frame{0x03}, Update{{0, 1}, {}, {0, 1}, true, true}},
                     {Battery{100, 0}, NoChange{}},
                     {Battery{100, 60000}, NoChange{}},
                     // The tool drops its bit: the fault stays held, and the recovery starts with the next sample.
                     {Frame{0x02}, Update{{}, {}, {0, 1}, true, false}},
                     {Battery{100, 60000}, NoChange{}},
                     {Battery{100, 64999}, NoChange{}},
                     {Battery{100, 65000}, Update{{}, {0}, {1}, true, false}},
                 }},
        Scenario{"HeldLowBatteryComesFirstAndBitZeroRestartsTheWait",
                 {
                     {Battery{9, 0}, Update{{0}, {}, {0}, false, false}},
                     {Frame{0x44}, Update{{2, 6}, {}, {0, 2, 6}, true, true}},
                     {Battery{50, 1000}, NoChange{}},
                     {Frame{0x45}, Update{{}, {}, {0, 2, 6}, true, false}},  // bit 0 clears the wait
                     {Frame{0x04}, Update{{}, {6}, {0, 2}, true, false}},
                     {Battery{50, 5000}, NoChange{}},
                     {Battery{50, 9999}, NoChange{}},
                     {Battery{50, 10000}, Update{{}, {0}, {2}, true, false}},
                 }}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// The first frame, 0x41, activates codes 0 and 6. The second, 0x02, activates 1 and clears 6, but
// code 0 stays active although its bit is gone: a frame does not clear a held low battery, only
// the battery recovery does.
TEST(ToolFaultUpdateJson, KeysInOrderWithTheFaultsAsObjects) {
  receivers::ToolFaultState state;
  auto update = receivers::apply_tool_error_frame(state, 0x41);
  ASSERT_TRUE(update);
  update = receivers::apply_tool_error_frame(state, 0x02);
  ASSERT_TRUE(update);
  const std::string zero = receivers::tool_fault_json(*receivers::tool_fault_descriptor(0)).dump();
  const std::string one = receivers::tool_fault_json(*receivers::tool_fault_descriptor(1)).dump();
  const std::string six = receivers::tool_fault_json(*receivers::tool_fault_descriptor(6)).dump();
  EXPECT_EQ(receivers::tool_fault_update_json(*update).dump(), R"({"activated":[)" + one + R"(],"cleared":[)" + six +
                                                                   R"(],"active":[)" + zero + "," + one +
                                                                   R"(],"requires_stop":true,"should_stop_now":true})");
  // A default update must still write its three lists as empty arrays, not as null or missing
  // keys.
  EXPECT_EQ(receivers::tool_fault_update_json(receivers::ToolFaultUpdate{}).dump(),
            R"({"activated":[],"cleared":[],"active":[],"requires_stop":false,"should_stop_now":false})");
}

// The work runtime's safety stop, counted; fails with `error` when one is set.
class StopRecorder final : public ForwardingWorkRuntimeLink {
 public:
  std::expected<void, rf::RfFault> stop_rf_work() override {
    // Counted before the error check, so a stop that fails is seen as attempted.
    ++stops;
    if (!error.empty()) return std::unexpected(error);
    return {};
  }
  std::expected<std::shared_ptr<receivers::RfReceiverEntry>, rf::RfFault> resolve_work_receiver(
      const work::RfWorkContext&) override {
    return std::unexpected(std::string("not used"));
  }
  std::expected<std::string, rf::RfFault> write_to_work_receiver(const work::RfWorkContext&) override {
    return std::unexpected(std::string("not used"));
  }
  std::expected<std::optional<std::string>, rf::RfFault> send_rf_start_command(const std::string&,
                                                                               const std::string&) override {
    return std::optional<std::string>();
  }
  int stops = 0;
  // Empty means that the stop succeeds; tests may change it between steps.
  std::string error;
};

// Runs the fault step on a whole application state, with the stop recorder in place of the work
// runtime and a job queue that no worker drains. Tests read the effects from four places: the
// controller state, the recorder's count, the sink's events and the queue.
class ToolFaultStepTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The link made by the base SetUp has to be handed over before the next line replaces it; in
    // the other order the recorder would be told to forward to itself.
    runtime_->forward_to(app_->receivers.work_runtime);
    app_->receivers.work_runtime = runtime_;
    // Jobs carry the current sensor's id, and without one the step queues none.
    set_current_sensor("sensor-0A1B2C3D");
  }
  void TearDown() override {
    // The base version expects the session shutdown to succeed, so it is left out once a test has
    // poisoned the registry.
    if (!app_->receivers.serial_connection.poisoned()) SessionFixture::TearDown();  // no session was started
  }
  void set_current_sensor(std::optional<std::string> id) {
    // The guard lives only until this helper returns, so the registry is free again when a step
    // needs it.
    auto registry = app_->receivers.serial_connection.lock();
    ASSERT_TRUE(registry) << registry.error();
    (*registry)->current_sensor_id = std::move(id);
  }
  // Returns a copy and releases the lock at once, so values taken before and after a step can be
  // compared.
  plc::PlcState plc() { return **app_->controller->plc_state.lock(); }
  std::vector<std::string> diagnostics() { return sink_->payloads(base::kDiagnosticEvent); }
  std::vector<std::string> updates() { return sink_->payloads(receivers::kToolFaultEvent); }
  // Does not block: with an empty queue the optional stays empty, which is how tests assert that
  // no job was queued.
  std::optional<receivers::ToolFaultJob> next_job() {
    std::optional<receivers::ToolFaultJob> job;
    jobs_.second.try_receive(job);
    return job;
  }
  template <class Lock>
  static void poison(Lock& lock) {
    // The full qualification is needed because this member hides the free function of the same
    // name; an unqualified call would find the member again.
    kestrane::testing::poison(lock);
  }

  std::shared_ptr<StopRecorder> runtime_ = std::make_shared<StopRecorder>();
  // `first` is the sending end given to the step, `second` the receiving end the tests read or
  // destroy.
  std::pair<base::ChannelSender<receivers::ToolFaultJob>, base::ChannelReceiver<receivers::ToolFaultJob>> jobs_ =
      base::make_bounded_channel<receivers::ToolFaultJob>(receivers::kToolFaultJobCapacity);
};

TEST_F(ToolFaultStepTest, AFrameUpdatesTheControllerStopsOnceEmitsAndQueuesAJob) {
  // Taken as a baseline, so the test relies on how far the sequence moves and not on its starting
  // value.
  const std::uint32_t sequence = plc().data_sequence;
  receivers::run_tool_fault_step(app_->receivers, 0x22, jobs_.first);
  EXPECT_EQ(plc().tool_error_flags, 0x22);
  EXPECT_EQ(plc().data_sequence, sequence + 1);
  EXPECT_EQ(runtime_->stops, 1);

  ASSERT_EQ(updates().size(), 1u);
  // A fresh state gives the expected update independently, which works because the application's
  // own state has seen no frame yet either.
  receivers::ToolFaultState expected_state;
  const receivers::ToolFaultUpdate expected = *receivers::apply_tool_error_frame(expected_state, 0x22);
  EXPECT_EQ(updates()[0], receivers::tool_fault_update_json(expected).dump());

  auto job = next_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->sensor_id, "sensor-0A1B2C3D");
  EXPECT_EQ(job->update, expected);
  // The time comes from the real clock, so only its shape is checked: UTC with milliseconds and a
  // closing Z.
  EXPECT_TRUE(std::regex_match(job->occurred_at_utc, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << job->occurred_at_utc;

  // The same byte again: the word does not change, no second stop, but the event and a job all the same.
  receivers::run_tool_fault_step(app_->receivers, 0x22, jobs_.first);
  EXPECT_EQ(plc().data_sequence, sequence + 1);
  EXPECT_EQ(runtime_->stops, 1);
  EXPECT_EQ(updates().size(), 2u);
  ASSERT_TRUE(next_job());
  EXPECT_TRUE(diagnostics().empty());

  receivers::run_tool_fault_step(app_->receivers, 0x00, jobs_.first);
  EXPECT_EQ(plc().tool_error_flags, 0);
  // Two changes of the word in three frames: 0 to 0x22 and 0x22 to 0. The repeated byte in between
  // did not count.
  EXPECT_EQ(plc().data_sequence, sequence + 2);
}

TEST_F(ToolFaultStepTest, FailuresBecomeDiagnosticsAndTheEventStillGoesOut) {
  runtime_->error = "STOP write failed";
  // 0x04 is code 2, a stop fault. The stop is attempted and fails, and the step still goes on to
  // emit the event and queue the job.
  receivers::run_tool_fault_step(app_->receivers, 0x04, jobs_.first);
  EXPECT_EQ(runtime_->stops, 1);
  EXPECT_EQ(
      diagnostics(),
      std::vector<std::string>{
          R"({"level":"warn","event_kind":"tool_fault_safety_stop_error","detail":"Tool fault safety STOP failed: STOP write failed"})"});

  // No current sensor: no job, no error.
  set_current_sensor(std::nullopt);
  receivers::run_tool_fault_step(app_->receivers, 0x00, jobs_.first);
  EXPECT_EQ(updates().size(), 2u);
  ASSERT_TRUE(next_job());  // the first frame's job only
  EXPECT_FALSE(next_job());

  // A poisoned registry drops the job; the update still goes out.
  runtime_->error.clear();
  poison(app_->receivers.serial_connection);
  // 0x10 is code 4, a stop fault that comes after the previous frame cleared code 2, so a second
  // stop is due even with the registry unusable.
  receivers::run_tool_fault_step(app_->receivers, 0x10, jobs_.first);
  EXPECT_EQ(updates().size(), 3u);
  EXPECT_FALSE(next_job());
  // Still just the diagnostic of the failed stop: a job dropped for want of the registry is not
  // reported.
  EXPECT_EQ(diagnostics().size(), 1u);
  EXPECT_EQ(runtime_->stops, 2);
}

TEST_F(ToolFaultStepTest, AGoneWorkerIsReportedAndNoRuntimeMeansNoStop) {
  app_->receivers.work_runtime.reset();
  { auto gone = std::move(jobs_.second); }
  // 0x08 is code 3 and would call for a stop, but the runtime link is gone, and that alone gives
  // no diagnostic. The receiving end was destroyed by the block above, so the sender finds the
  // channel disconnected.
  receivers::run_tool_fault_step(app_->receivers, 0x08, jobs_.first);
  EXPECT_EQ(runtime_->stops, 0);
  EXPECT_EQ(updates().size(), 1u);
  EXPECT_EQ(
      diagnostics(),
      std::vector<std::string>{
          R"({"level":"warn","event_kind":"tool_fault_persistence_error","detail":"Tool fault persistence worker is disconnected"})"});
}

TEST_F(ToolFaultStepTest, APoisonedStateOrARefusedByteEndsTheStep) {
  // Bit 7 is refused before anything else happens: no event, no controller write, no job.
  receivers::run_tool_fault_step(app_->receivers, 0x80, jobs_.first);
  poison(app_->receivers.tool_fault_state);
  // A valid stop byte this time, so it is the poisoned state alone that ends the step. The checks
  // below hold for both calls and show that neither left even a diagnostic.
  receivers::run_tool_fault_step(app_->receivers, 0x02, jobs_.first);
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_FALSE(next_job());
  EXPECT_EQ(plc().tool_error_flags, 0);
  EXPECT_EQ(runtime_->stops, 0);
  // Unlike the step, the battery functions hand the poisoned lock back to their caller as an
  // error.
  EXPECT_EQ(rf::rf_fault_text(receivers::apply_battery_level(app_->receivers, 5).error()),
            "Tool fault state lock was poisoned");
  EXPECT_EQ(rf::rf_fault_text(receivers::restart_battery_ok_wait(app_->receivers).error()),
            "Tool fault state lock was poisoned");
}

TEST_F(ToolFaultStepTest, TheBatteryRuleReadsTheApplicationClock) {
  auto now = std::chrono::steady_clock::time_point() + 5000h;
  // Captures `now` by reference, so each `now +=` below moves the application's clock.
  app_->receivers.monotonic_now = [&now] { return now; };
  auto low = receivers::apply_battery_level(app_->receivers, 10);
  ASSERT_TRUE(low && *low);
  EXPECT_EQ(codes_of((*low)->activated), Codes{0});
  EXPECT_FALSE(receivers::apply_battery_level(app_->receivers, 80).value());
  now += 4s;
  EXPECT_FALSE(receivers::apply_battery_level(app_->receivers, 80).value());
  // A new binding restarts the wait: 5 s from the next sample in range.
  ASSERT_TRUE(receivers::restart_battery_ok_wait(app_->receivers));
  now += 1s;
  // 5 s after the first sample in range, the old wait would have ended here. Because of the
  // restart this sample begins a new one, which is 4 s old at the next sample and complete at the
  // one after.
  EXPECT_FALSE(receivers::apply_battery_level(app_->receivers, 80).value());
  now += 4s;
  EXPECT_FALSE(receivers::apply_battery_level(app_->receivers, 80).value());
  now += 1s;
  auto cleared = receivers::apply_battery_level(app_->receivers, 80);
  ASSERT_TRUE(cleared && *cleared);
  EXPECT_EQ(codes_of((*cleared)->cleared), Codes{0});
  EXPECT_TRUE(sink_->events().empty());  // the sample pass emits, not the rule
  receivers::emit_tool_fault_update(app_->receivers, **cleared);
  EXPECT_EQ(updates(), std::vector<std::string>{receivers::tool_fault_update_json(**cleared).dump()});
}

// Fills the queue, lets one more sender block on it, then takes a single job and checks that the
// blocked one gets in at the end of the line.
TEST(ToolFaultQueue, AFullQueueHoldsTheSenderUntilAJobIsTaken) {
  auto [sender, receiver] = base::make_bounded_channel<receivers::ToolFaultJob>(receivers::kToolFaultJobCapacity);
  // The literal 64 pins the capacity: with a smaller one this loop would block, with a larger one
  // the extra job below would not have to wait.
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(receivers::enqueue_tool_fault_persistence(sender, receivers::ToolFaultJob{std::to_string(i), {}, ""}));
  }
  // Called while the queue is full, so this also shows that an empty optional returns without
  // waiting for room.
  ASSERT_TRUE(receivers::enqueue_tool_fault_persistence(sender, std::nullopt));  // nothing to queue
  // Atomic because both threads use it while running; `outcome` can be a plain value since it is
  // read only after the join.
  std::atomic<bool> returned = false;
  std::expected<void, rf::RfFault> outcome;
  std::thread drain([&] {
    outcome = receivers::enqueue_tool_fault_persistence(sender, receivers::ToolFaultJob{"64", {}, ""});
    returned = true;
  });
  // The sender must still be waiting: a return in these 100 ms fails the test (a slower machine only lets fewer
  // in).
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned);
  // 64 and not 65: the waiting job is held by its sender, not by the queue.
  EXPECT_EQ(receiver.queued(), 64u);
  // Takes the oldest job, which frees the one slot that the sender is waiting for.
  EXPECT_EQ(receiver.receive()->sensor_id, "0");
  drain.join();
  EXPECT_TRUE(outcome);
  // 64 less the job taken plus the one that waited.
  EXPECT_EQ(receiver.queued(), 64u);
  std::optional<receivers::ToolFaultJob> last;
  // Ends at job 64 or when the queue runs empty; the check after the loop tells the two apart.
  while (receiver.try_receive(last) == base::TryReceive::Item && last->sensor_id != "64") {
  }
  EXPECT_EQ(last->sensor_id, "64");  // queued behind the others
}

TEST(ToolFaultQueue, AWorkerGoneWhileTheSenderWaitsIsReported) {
  // With a capacity of 1 a single job fills the queue, so the second sender has to wait.
  auto [sender, receiver] = base::make_bounded_channel<receivers::ToolFaultJob>(1);
  ASSERT_TRUE(receivers::enqueue_tool_fault_persistence(sender, receivers::ToolFaultJob{"a", {}, ""}));
  std::expected<void, rf::RfFault> outcome;
  // Zero means that the thread has not yet published its id.
  std::atomic<pid_t> sending_thread{0};
  std::thread drain([&] {
    sending_thread = thread_id();
    outcome = receivers::enqueue_tool_fault_persistence(sender, receivers::ToolFaultJob{"b", {}, ""});
  });
  // The sender finds the queue full at once and then sleeps between tries: the worker goes once it has slept.
  ASSERT_TRUE(wait_until([&] { return sending_thread != 0; }));
  // A baseline for the next line: a higher count shows that the sender has given up the processor
  // by waiting since this reading.
  const std::uint64_t switches = voluntary_switches(sending_thread);
  ASSERT_TRUE(wait_until([&] { return voluntary_switches(sending_thread) > switches; }));
  { auto gone = std::move(receiver); }
  drain.join();
  // A different text from the one for a worker already gone at the first try, so the two cases can
  // be told apart in the diagnostics.
  EXPECT_EQ(rf::rf_fault_text(outcome.error()),
            "Tool fault persistence worker disconnected while waiting for capacity");
}

}  // namespace
}  // namespace kestrane::testing
