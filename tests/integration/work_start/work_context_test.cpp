// The work context's own operations where the start and stop scenarios do not reach them: preparing without a
// usable serial, channel, receiver or counter; installing over another context; clearing with another id;
// publishing a target twice or one the record cannot take; releasing a work's target; and the result's JSON form.

#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/expected_macros.h"
#include "rf/rf_errors.h"
#include "support/poison_lock.h"
#include "work/automatic_session.h"
#include "work/batch_start.h"
#include "work/work_context.h"
#include "work_start_fixture.h"

namespace kestrane::app::testing {
namespace {

using kestrane::testing::poison;

// Contexts are built by hand so that a test can pick the id and skip the receiver. The record and
// session helpers return copies, which keep their values while later calls change the originals.
class WorkContextTest : public WorkStartTest {
 protected:
  // A context as a start would prepare it, not taken from the registry: id, tool type and a started target.
  static work::RfWorkContext context(std::uint64_t id, std::optional<std::string> tool_type = std::nullopt) {
    work::RfWorkContext made;
    made.context_id = id;
    made.port_name = "/dev/null-port";
    made.session_id = 9;
    made.owner_session_token = "owner";
    // The scale 2.0 and the gear ratio 3.0 differ from each other and from 1.0, so a swapped or
    // defaulted value shows up in the PLC target.
    made.parameters = work::RfWorkParameters{std::move(tool_type), 2.0, 3.0, 1, work::WorkModeKind::TorqueAngle};
    // The target repeats the context's id, because releasing a work's target matches on the id
    // stored in the target.
    made.target = plc::ReadApiWorkTarget{45.0, "305419896", "Nm", "2026-01-01T00:00:00.000Z", id, 20.0};
    return made;
  }
  plc::ControllerWorkRecord record() { return *state_->controller->work_record.lock().value(); }
  // A failed ASSERT leaves only this helper, so the test itself would run on with the failure
  // recorded.
  void arm_session(std::optional<std::uint64_t> bound) {
    ASSERT_TRUE(work::activate_automatic_session(state_->work, bound, std::nullopt).has_value());
  }
  work::StaticTorqueAutomaticSession session() { return *state_->work.static_torque_automatic_session.lock().value(); }
};

// That `fault` is the RF family's `kind` carrying `values`, said as `text` by the diagnostics and answered as `code`
// with `text` as the answer's detail.
void expect_failure(const rf::RfFault& fault, rf::RfErrorKind kind, const std::vector<std::string>& values,
                    const std::string& text, const std::string& code = "device_unavailable") {
  // The fault holds one of several error types, so the RF family has to be picked out before its
  // kind and values can be read.
  const auto* failure = std::get_if<rf::RfFailure>(&fault.error);
  ASSERT_NE(failure, nullptr) << rf::rf_fault_text(fault);
  EXPECT_EQ(failure->kind, kind) << text;
  EXPECT_EQ(failure->values, values) << text;
  EXPECT_EQ(rf::rf_fault_text(fault), text);
  // The same fault is also put through the mapping that commands use, so its diagnostic text and
  // its answer are checked together.
  const base::CommandError answer = rf::map_rf_fault(fault);
  EXPECT_EQ(answer.code(), code) << text;
  EXPECT_EQ(answer.detail(), text);
}

TEST_F(WorkContextTest, PreparationRefusesSerialAndChannelBeforeLookingForAReceiver) {
  // No receiver is active: only a usable serial and channel get as far as the registry. Each refusal is the RF
  // family's kind, answered by its table; the diagnostics say the serial check's own text for a serial.
  using enum rf::RfErrorKind;
  const work::RfWorkParameters parameters;
  struct Case {
    const char* serial;
    std::int64_t channel;
    std::optional<std::string> active_port;  // set without registering its entry
    rf::RfErrorKind kind;
    std::string text;
    std::string code;
  };
  // Channel 255 is the highest accepted; 256 and -1 are refused. The empty serial comes with the
  // bad channel 256 and still gives the serial's error, so the serial is checked first. The last
  // two rows separate having no active port from naming a port that has no registered entry.
  const Case cases[] = {
      {"305419896", 256, std::nullopt, SensorChannelInvalid, "目前感測器頻道無效。", "device_invalid"},
      {"305419896", -1, std::nullopt, SensorChannelInvalid, "目前感測器頻道無效。", "device_invalid"},
      {"", 256, std::nullopt, SensorSerialInvalid, "Current sensor serial is not a valid RQL ID.", "device_invalid"},
      {"305419896", 255, std::nullopt, ConnectReceiverBeforeStart, "請先連線 RF 接收器，再開始工作。",
       "device_not_connected"},
      {"305419896", 255, "/dev/null-port", ActiveReceiverGone, "作用中的 RF 接收器連線已不存在。",
       "device_not_connected"},
  };
  for (const Case& c : cases) {
    // Assigning the port in every round also clears the one set by an earlier case.
    state_->receivers.serial_connection.lock().value()->active_port = c.active_port;
    const auto prepared =
        work::prepare_rf_work_start(state_->work, c.serial, c.channel, 1, parameters, 20.0, std::nullopt, "t");
    ASSERT_FALSE(prepared.has_value()) << c.text;
    const auto* failure = std::get_if<rf::RfFailure>(&prepared.error().error);
    ASSERT_NE(failure, nullptr) << c.text;
    EXPECT_EQ(failure->kind, c.kind) << c.text;
    EXPECT_EQ(rf::rf_fault_text(prepared.error()), c.text);
    EXPECT_EQ(rf::map_rf_fault(prepared.error()).code(), c.code) << c.text;
  }
  // A refused preparation must not use up an id, so the counter still stands at its start.
  EXPECT_EQ(*state_->work.rf_work_context_counter.lock().value(), 0u);
}

TEST_F(WorkContextTest, PreparationBindsTheActiveReceiverAndDrawsTheNextIdUntilTheCounterIsSpent) {
  const work::RfWorkParameters parameters{std::nullopt, 1.0, 1.0, 0, work::WorkModeKind::StaticTorque};
  rfsim::Simulator& receiver = open_receiver();
  // The blanks around the token are trimmed, so the owner is stored as "t".
  auto prepared = work::prepare_rf_work_start(state_->work, "305419896", 5, 1, parameters, 20.0, 90.0,
                                              std::string_view(" t\u3000"));
  ASSERT_TRUE(prepared.has_value()) << rf::rf_fault_text(prepared.error());
  EXPECT_EQ(prepared->context_id, 1u);
  EXPECT_EQ(prepared->port_name, receiver.slave_path());
  EXPECT_EQ(prepared->owner_session_token, "t");
  EXPECT_EQ(prepared->target.torque_unit, "");  // unit code 0
  // The angle is kept although the mode is StaticTorque: preparation does not filter by mode, so a
  // caller that wants no angle must pass none.
  EXPECT_EQ(prepared->target.target_angle, 90.0);
  EXPECT_FALSE(prepared->started);
  EXPECT_EQ(current_context(), std::nullopt);  // nothing installed

  *state_->work.rf_work_context_counter.lock().value() = std::numeric_limits<std::uint64_t>::max();
  // No id is left after the largest one. Wrapping around would hand out ids that earlier works
  // already used, so the preparation fails instead.
  expect_failure(
      work::prepare_rf_work_start(state_->work, "305419896", 5, 1, parameters, 20.0, std::nullopt, "t").error(),
      rf::RfErrorKind::ContextCounterExhausted, {}, "RF work context counter is exhausted");
  EXPECT_EQ(*state_->work.rf_work_context_counter.lock().value(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(WorkContextTest, MarkingNeedsTheSameContextStillBoundToTheActiveReceiversSession) {
  open_receiver();
  bind_work_record_sensor("305419896");
  const work::RfWorkParameters parameters{std::nullopt, 1.0, 1.0, 1, work::WorkModeKind::StaticTorque};
  auto prepared = work::prepare_rf_work_start(state_->work, "305419896", 5, 1, parameters, 20.0, std::nullopt, "t");
  ASSERT_TRUE(prepared.has_value()) << rf::rf_fault_text(prepared.error());
  // Preparing does not install, so marking finds no context and answers as if the start had been
  // stopped.
  expect_failure(work::mark_rf_work_started(state_->work, prepared->context_id).error(),
                 rf::RfErrorKind::StartStoppedOrReplaced, {}, "RF 工作啟動已被停止或取代。");

  // The same port under another receiver session id: the receiver was switched.
  work::RfWorkContext other_session = *prepared;
  // The context id and port stay the same, so only the comparison of session ids can refuse the
  // next mark.
  other_session.session_id += 1;
  ASSERT_TRUE(work::install_rf_work_context(state_->work, other_session).has_value());
  expect_failure(work::mark_rf_work_started(state_->work, prepared->context_id).error(),
                 rf::RfErrorKind::ReceiverSwitched, {}, "RF 接收器已切換，已取消原工作啟動。");
  // A refused mark must leave both sides alone: the context is not started and the work record
  // gets no target.
  EXPECT_FALSE(current_context()->started);
  EXPECT_FALSE(record().work_target.has_value());

  ASSERT_TRUE(work::install_rf_work_context(state_->work, *prepared).has_value());
  // The context now matches the receiver again, and the id one higher is the only reason left to
  // refuse.
  expect_failure(work::mark_rf_work_started(state_->work, prepared->context_id + 1).error(),
                 rf::RfErrorKind::StartStoppedOrReplaced, {}, "RF 工作啟動已被停止或取代。");
  ASSERT_TRUE(work::mark_rf_work_started(state_->work, prepared->context_id).has_value());
  EXPECT_TRUE(current_context()->started);
  const plc::ControllerWorkRecord marked = record();
  // Installing had left the record without a target; the successful mark is the step that
  // publishes it.
  ASSERT_TRUE(marked.work_target.has_value());
  EXPECT_EQ(marked.work_target->context_id, prepared->context_id);
}

TEST_F(WorkContextTest, InstallingReplacesTheContextAndSwitchesOffASessionBoundToTheOldOne) {
  bind_work_record_sensor("305419896");
  ASSERT_TRUE(work::install_rf_work_context(state_->work, context(1, "Impact")).has_value());
  // Installing alone does not put the target in the work record, so it is published here to give
  // the second install something to release.
  work::publish_work_target(*state_->controller, context(1).target);
  arm_session(1);
  // The sequence is noted and a live sample planted so that the effect of the next install on the
  // PLC state can be seen.
  const std::uint32_t sequence = state_->controller->plc_state.lock().value()->data_sequence;
  state_->controller->plc_state.lock().value()->live_sample = plc::PlcLiveSample{5.0, 1.0, std::nullopt};

  ASSERT_TRUE(work::install_rf_work_context(state_->work, context(2)).has_value());
  EXPECT_EQ(current_context()->context_id, 2u);
  // The session was bound to context 1, which no longer exists after the install. Left active, it
  // would go on waiting for a work that has ended.
  EXPECT_FALSE(session().active);
  EXPECT_EQ(session().bound_context_id, std::nullopt);
  const plc::ControllerWorkRecord after = record();
  EXPECT_FALSE(after.work_target.has_value());
  EXPECT_EQ(after.target_torque, 20.0);  // released, not reset
  {
    // The block ends the lock before the next install, which takes the PLC state lock itself.
    auto plc_state = state_->controller->plc_state.lock().value();
    const std::optional<plc::PlcWorkTarget>& target = plc_state->work_target;
    ASSERT_TRUE(target.has_value());
    // The first context had "Impact", so an empty tool type shows that the PLC target was rebuilt
    // and not patched.
    EXPECT_EQ(target->tool_type, std::nullopt);
    // TorqueAngle is mode 2 in the PLC state but mode byte 3 in the START frame; the two
    // numberings are separate.
    EXPECT_EQ(target->mode, 2);
    EXPECT_DOUBLE_EQ(target->torque_ratio, 2.0);
    EXPECT_DOUBLE_EQ(target->gear_ratio, 3.0);
    EXPECT_FALSE(plc_state->live_sample.has_value());
    // Replacing the target and dropping the sample count as one change, so the sequence moves by a
    // single step.
    EXPECT_EQ(plc_state->data_sequence, sequence + 1);
  }

  // A session bound to the new id (armed after the install) or to none is left alone.
  arm_session(3);
  // The session already carries id 3 when context 3 is installed, so it belongs to the incoming
  // work and must stay active.
  ASSERT_TRUE(work::install_rf_work_context(state_->work, context(3)).has_value());
  EXPECT_TRUE(session().active);
  arm_session(std::nullopt);
  ASSERT_TRUE(work::install_rf_work_context(state_->work, context(4)).has_value());
  EXPECT_TRUE(session().active);
}

// A lock of the work start or stop found poisoned is the RF family's one kind carrying the lock's name; the answer is
// the one the lock's poison text always had. Each case poisons one lock of a fresh state.
TEST(WorkStartLockPoisonTest, APoisonedLockIsTheFamilysKindCarryingItsName) {
  using Run = std::function<std::expected<work::WorkStartResult, rf::RfFault>(AppState&)>;
  const auto start = [](AppState& app) {
    return work::start_rf_work(app.work, "owner", work::WorkModeKind::DynamicTorque, false);
  };
  const auto batch = [](AppState& app) { return work::start_batch_operation_work(app.work, "owner", "combo"); };
  const auto stop = [](AppState& app) { return work::stop_rf_work(app.work); };
  const auto stop_context = [](AppState& app) { return work::stop_rf_work_context(app.work, "owner", "1"); };
  struct Case {
    std::string lock_name;
    std::function<void(AppState&)> poison_lock;
    Run run;
  };
  const auto start_command = [](AppState& app) { poison(app.work.rf_start_command); };
  const auto transition = [](AppState& app) { poison(app.controller->work_transition); };
  const auto registry = [](AppState& app) { poison(app.receivers.serial_connection); };
  const auto context = [](AppState& app) { poison(app.work.rf_work_context); };
  // The state has no receiver and no "combo" recipe, so a start that got past the poisoned lock
  // would give some other refusal. Stopping any work reaches the receiver registry, while stopping
  // by id reaches the context lock.
  const std::vector<Case> cases{
      {"RF START command", start_command, start},        {"PLC work transition", transition, start},
      {"RF START command", start_command, batch},        {"PLC work transition", transition, batch},
      {"PLC work transition", transition, stop},         {"Serial connection", registry, stop},
      {"PLC work transition", transition, stop_context}, {"RF work context", context, stop_context},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock_name);
    // A poisoned lock stays poisoned for later users, so sharing one state between cases would let
    // an earlier failure hide the one under test.
    auto app = AppState::create(db::Connection::open_in_memory().value(), "/tmp/kestrane-work-poison.sqlite3");
    c.poison_lock(*app);
    const auto answer = c.run(*app);
    ASSERT_FALSE(answer.has_value());
    const auto* failure = std::get_if<rf::RfFailure>(&answer.error().error);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, rf::RfErrorKind::LockPoisoned);
    // The fault carries only the lock's name; the words " lock was poisoned" are added when the
    // text is made.
    EXPECT_EQ(failure->values, std::vector<std::string>{c.lock_name});
    const base::CommandError error = rf::map_rf_fault(answer.error());
    EXPECT_EQ(error.code(), "device_unavailable");
    EXPECT_EQ(error.detail(), c.lock_name + " lock was poisoned");
    EXPECT_EQ(rf::rf_fault_text(answer.error()), c.lock_name + " lock was poisoned");
  }
}

// Each lock the work context's own steps take, found poisoned, is the RF family's one kind carrying the lock's name,
// answered as the lock's poison text always was; nothing is changed. Each case poisons one lock of a fresh state
// that holds the installed context 1.
TEST(WorkContextLockPoisonTest, EachStepsPoisonedLockIsTheFamilysKindCarryingItsName) {
  using Run = std::function<std::expected<void, rf::RfFault>(AppState&)>;
  const auto install = [](AppState& app) { return work::install_rf_work_context(app.work, work::RfWorkContext{}); };
  const auto mark = [](AppState& app) { return work::mark_rf_work_started(app.work, 1); };
  // Clearing returns whether it removed something. The wrapper passes on its error and drops that
  // bool, so that all three steps fit the same Run type.
  const auto clear = [](AppState& app) -> std::expected<void, rf::RfFault> {
    RETURN_IF_ERROR(work::clear_rf_work_context(app.work, 1));
    return {};
  };
  struct Case {
    std::string lock_name;
    std::function<void(AppState&)> poison_lock;
    Run run;
  };
  const auto processing = [](AppState& app) { poison(app.work.rf_sample_processing); };
  const auto session = [](AppState& app) { poison(app.work.static_torque_automatic_session); };
  const auto context = [](AppState& app) { poison(app.work.rf_work_context); };
  const auto plc_state = [](AppState& app) { poison(app.controller->plc_state); };
  const auto registry = [](AppState& app) { poison(app.receivers.serial_connection); };
  // Installing and clearing take the same four locks, and marking takes the registry and the
  // context. A step that gains a lock needs a row here.
  const std::vector<Case> cases{
      {"RF sample processing", processing, install}, {"Static torque automatic session", session, install},
      {"RF work context", context, install},         {"PLC state", plc_state, install},
      {"Serial connection", registry, mark},         {"RF work context", context, mark},
      {"RF sample processing", processing, clear},   {"Static torque automatic session", session, clear},
      {"RF work context", context, clear},           {"PLC state", plc_state, clear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock_name);
    auto app = AppState::create(db::Connection::open_in_memory().value(), "/tmp/kestrane-context-poison.sqlite3");
    // The context is written straight through its lock, which sets up the case without running the
    // install that some of the rows test.
    work::RfWorkContext installed;
    installed.context_id = 1;
    *app->work.rf_work_context.lock().value() = installed;
    c.poison_lock(*app);
    const auto answer = c.run(*app);
    ASSERT_FALSE(answer.has_value());
    expect_failure(answer.error(), rf::RfErrorKind::LockPoisoned, {c.lock_name}, c.lock_name + " lock was poisoned");
    // When the context's own lock is the poisoned one, it cannot be read back normally, so the
    // check that nothing changed is left to the other rows.
    if (c.lock_name != "RF work context") {
      const std::optional<work::RfWorkContext> after = *app->work.rf_work_context.lock().value();
      ASSERT_TRUE(after.has_value());
      const work::RfWorkContext kept = after.value_or(work::RfWorkContext{});
      EXPECT_EQ(kept.context_id, 1u);
      EXPECT_FALSE(kept.started);
    }
  }
}

TEST_F(WorkContextTest, ClearingWithAnotherIdTakesNoControllerLockAndChangesNothing) {
  ASSERT_TRUE(work::install_rf_work_context(state_->work, context(1)).has_value());
  arm_session(1);
  // The poisoning has to follow the install, which needs this lock in working order.
  poison(state_->controller->plc_state);
  // A different id is not an error: the call succeeds with false. With the PLC state poisoned it
  // could not do so if it took that lock first.
  auto other = work::clear_rf_work_context(state_->work, 2);
  ASSERT_TRUE(other.has_value()) << rf::rf_fault_text(other.error());
  EXPECT_FALSE(*other);
  EXPECT_TRUE(session().active);
  expect_failure(work::clear_rf_work_context(state_->work, 1).error(), rf::RfErrorKind::LockPoisoned, {"PLC state"},
                 "PLC state lock was poisoned");
  // The context is still there after the failure, so the PLC state lock must be obtained before
  // the context is removed.
  EXPECT_EQ(current_context()->context_id, 1u);
}

TEST_F(WorkContextTest, ClearingItsIdEndsTheWorkItsSessionAndItsTarget) {
  bind_work_record_sensor("305419896");
  ASSERT_TRUE(work::install_rf_work_context(state_->work, context(1)).has_value());
  // Published by hand because no mark is run here; without it the last check on the record would
  // pass with nothing to clear.
  work::publish_work_target(*state_->controller, context(1).target);
  arm_session(1);
  auto cleared = work::clear_rf_work_context(state_->work, 1);
  ASSERT_TRUE(cleared.has_value()) << rf::rf_fault_text(cleared.error());
  EXPECT_TRUE(*cleared);
  EXPECT_EQ(current_context(), std::nullopt);
  EXPECT_FALSE(session().active);
  EXPECT_FALSE(state_->controller->plc_state.lock().value()->work_target.has_value());
  EXPECT_FALSE(record().work_target.has_value());
  // Clearing the same id again finds no context and answers false, so a repeated stop does no harm
  // and is not a failure.
  EXPECT_FALSE(work::clear_rf_work_context(state_->work, 1).value());
}

TEST_F(WorkContextTest, PublishingTheSameTargetTwiceChangesNothingAndANewWorkClearsTheLastResult) {
  bind_work_record_sensor("305419896");
  work::RfWorkContext first = context(1);
  // The unit is accepted in any letter case but stored in its standard spelling, so "NM" is read
  // back as "Nm".
  first.target.torque_unit = "NM";
  work::publish_work_target(*state_->controller, first.target);
  plc::ControllerWorkRecord published = record();
  ASSERT_TRUE(published.work_target.has_value());
  EXPECT_EQ(published.work_target->torque_unit, "Nm");
  EXPECT_EQ(published.display_unit, "Nm");
  EXPECT_EQ(published.target_angle, 45.0);
  {
    // A result is planted so that a wrongly repeated publication would be seen wiping it. The
    // block releases the record lock before the next publication needs it.
    auto held = state_->controller->work_record.lock().value();
    held->final_torque = 19.5;
    held->qc_result = "OK";
  }
  const plc::ControllerWorkRecord before = record();
  // The target still has the id of the one in the record, so this is treated as already published
  // and the result survives.
  work::publish_work_target(*state_->controller, first.target);
  EXPECT_EQ(record().change_counter, before.change_counter);
  EXPECT_EQ(record().final_torque, 19.5);

  // Targets the record cannot take change nothing either.
  work::RfWorkContext unusable = context(2);
  // Three separate reasons to refuse follow: an empty unit, a serial other than the one bound to
  // the record, and a start time that is not a timestamp. They have id 2, so they are not skipped
  // as repeats.
  unusable.target.torque_unit = "";
  work::publish_work_target(*state_->controller, unusable.target);
  unusable = context(2);
  unusable.target.sensor_serial_decimal = "1";
  work::publish_work_target(*state_->controller, unusable.target);
  unusable = context(2);
  unusable.target.started_at_utc = "yesterday";
  work::publish_work_target(*state_->controller, unusable.target);
  EXPECT_EQ(record().change_counter, before.change_counter);

  {
    // A display unit set through the API must outlive a new work. The target published next is in
    // Nm, so "Lbf-ft" can only remain if the flag is honoured.
    auto held = state_->controller->work_record.lock().value();
    held->display_unit = "Lbf-ft";
    held->display_unit_set_by_api = true;
  }
  work::RfWorkContext second = context(2);
  second.target.target_angle.reset();
  work::publish_work_target(*state_->controller, second.target);
  const plc::ControllerWorkRecord after = record();
  // One step in all: the repeat, the three refused targets and the direct edits under the lock did
  // not move the counter, only the second work did.
  EXPECT_EQ(after.change_counter, before.change_counter + 1);
  EXPECT_EQ(after.work_target->context_id, 2u);
  EXPECT_EQ(after.final_torque, std::nullopt);
  EXPECT_EQ(after.qc_result, std::nullopt);
  // The new target has no angle, so the 45.0 of the first work must go and not linger beside the
  // new values.
  EXPECT_EQ(after.target_angle, std::nullopt);
  EXPECT_EQ(after.display_unit, "Lbf-ft");
}

TEST_F(WorkContextTest, ReleasingRemovesOnlyThatWorksTargetAndKeepsItsValues) {
  bind_work_record_sensor("305419896");
  work::publish_work_target(*state_->controller, context(1).target);
  {
    auto held = state_->controller->work_record.lock().value();
    held->live_torque = 3.0;
    held->final_torque = 19.0;
    held->last_sample_at = std::chrono::steady_clock::now();
  }
  // Read after the direct edits, so the later differences come from the release calls alone.
  const std::uint64_t counter = record().change_counter;
  // Releasing with an id that is not the record's is ignored, so a late stop of an old work cannot
  // take away the target of a newer one.
  work::release_controller_work(*state_->controller, 2);
  EXPECT_EQ(record().change_counter, counter);
  EXPECT_TRUE(record().work_target.has_value());

  work::release_controller_work(*state_->controller, 1);
  const plc::ControllerWorkRecord released = record();
  EXPECT_EQ(released.change_counter, counter + 1);
  EXPECT_FALSE(released.work_target.has_value());
  // The live reading and its time end with the work, while the target torque and final torque stay
  // so that the last result can still be shown.
  EXPECT_EQ(released.live_torque, std::nullopt);
  EXPECT_EQ(released.last_sample_at, std::nullopt);
  EXPECT_EQ(released.target_torque, 20.0);
  EXPECT_EQ(released.final_torque, 19.0);
}

TEST_F(WorkContextTest, TheResultCarriesTheContextIdAsAStringAndLeavesItOutWhenThereIsNone) {
  // The id is a 64-bit number. As a JSON number it could lose digits above 2^53 in readers that
  // use doubles; as a string it stays exact.
  EXPECT_EQ(work::serialize_work_start_result({"04 06 12 34 56 78 05 01 FB 1F", "12"}),
            R"({"frame_hex":"04 06 12 34 56 78 05 01 FB 1F","context_id":"12"})");
  // Without a context the key is missing altogether, not null, so a reader has to test for its
  // presence.
  EXPECT_EQ(work::serialize_work_start_result({"", std::nullopt}), R"({"frame_hex":""})");
  const std::string now = work::now_utc_text();
  // The expected form is that of "2026-01-01T00:00:00.000Z": 24 characters, with the T at index
  // 10, the point before the milliseconds at 19 and the Z last.
  ASSERT_EQ(now.size(), 24u) << now;
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now[19], '.');
  EXPECT_EQ(now.back(), 'Z');
}

}  // namespace
}  // namespace kestrane::app::testing
