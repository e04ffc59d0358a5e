// The work start commands through the dispatcher against simulated receivers: the acknowledged start and its
// context, the receiver that stays silent, refuses, is switched or is disconnected, the profile in force and its
// sensor, the START_WORK bytes of each mode and sensor serial, and the automatic capture flag.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "receivers/receiver_activation.h"
#include "rf/ack_tracker.h"
#include "rf/frame_codec.h"
#include "work_start_fixture.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

// Starts work by two routes: `call` goes through the command dispatcher and sees coded errors,
// while work::start_rf_work goes straight to the runtime and gives the fault text that the command
// answer hides. Database rows, the receiver in use and the simulator's settings decide the
// outcome, which is read back from the receiver's frame log, the current context, the controller's
// PLC state and its work record. The text below is what a command answers with device_unavailable,
// for a silent receiver and for an unreadable setting alike.
constexpr std::string_view kUnavailable = "裝置服務暫時無法使用。";

// Follows one start through the places it leaves a trace: the command's answer, the bytes at the
// receiver, the runtime's context, the PLC target, the receiver's Ack tracker and the work record.
// A change to how a start is published has to keep them in agreement.
TEST_F(WorkStartTest, AnAcknowledgedStartAnswersItsFrameAndContextAndMarksTheWorkStarted) {
  add_sensor("s1", "305419896", 5);
  add_static_profile("p1", "s1", 50.0);
  rfsim::Simulator& receiver = open_receiver();
  bind_work_record_sensor("305419896");

  auto started = call("send_static_torque_start_work", {{"sessionToken", token_}});
  ASSERT_TRUE(started.has_value()) << started.error().dump();
  // The whole JSON text is compared, so the key order and the context id being a string are both
  // pinned. In the frame, 305419896 is 0x12345678, channel 5 is 05 and the static mode byte is 01.
  // The last byte is the low byte of the sum of those before it: 0x21F gives 1F.
  EXPECT_EQ(started->dump(), R"({"frame_hex":"04 06 12 34 56 78 05 01 FB 1F","context_id":"1"})");
  // The answer alone only shows what the program meant to send; this reads the bytes the simulator
  // received. Repeats of the same frame are accepted, since a late Ack makes the program write it
  // again.
  EXPECT_EQ(start_frame_since(receiver, 0), "04 06 12 34 56 78 05 01 FB 1F");

  const std::optional<work::RfWorkContext> context = current_context();
  ASSERT_TRUE(context.has_value());
  EXPECT_TRUE(context->started);
  EXPECT_EQ(context->context_id, 1u);
  EXPECT_EQ(context->owner_session_token, token_);
  EXPECT_EQ(context->port_name, receiver.slave_path());
  EXPECT_EQ(context->target.sensor_serial_decimal, "305419896");
  EXPECT_EQ(context->target.torque_unit, "Nm");
  EXPECT_EQ(context->target.target_angle, std::nullopt);
  EXPECT_DOUBLE_EQ(context->target.target_torque_nm, 50.0);
  {
    // The guard lives only in this block, so the PLC state is unlocked before the tracker and the
    // work record are locked below.
    auto plc_state = state_->controller->plc_state.lock().value();
    const std::optional<plc::PlcWorkTarget>& target = plc_state->work_target;
    ASSERT_TRUE(target.has_value());
    // The PLC mode is a different number from the frame's mode byte: static torque is 0 here and
    // 01 in the frame.
    EXPECT_EQ(target->mode, 0);
    EXPECT_EQ(target->unit_code, 1);
    // No torque factor row was added and the profile sets no multiplier, so the torque passes
    // through unscaled.
    EXPECT_DOUBLE_EQ(target->torque_ratio, 1.0);
  }
  EXPECT_TRUE(is_work_active(receiver));
  const auto record = state_->controller->work_record.lock().value();
  // A reference into the guarded record, valid only while `record` holds the lock.
  const std::optional<plc::ReadApiWorkTarget>& published = record->work_target;
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->context_id, 1u);
  EXPECT_EQ(record->target_torque, 50.0);
}

// Runs a start that uses up its attempts, then one that succeeds, to show that the failure leaves
// no context or PLC target behind but does use up a context id.
TEST_F(WorkStartTest, ASilentReceiverGetsThreeFramesAndTheFailedStartStillSpendsItsId) {
  add_sensor("s1", "305419896", 5);
  add_static_profile("p1", "s1", 50.0);
  rfsim::Simulator& receiver = open_receiver();
  // The simulator still reads and logs START_WORK while silent but does not answer it, so the
  // frames can be counted although the start fails.
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", true}}).has_value());

  const auto before = std::chrono::steady_clock::now();
  auto silent = call("send_static_torque_start_work", {{"sessionToken", token_}});
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(error_code(silent), "device_unavailable");
  EXPECT_EQ(error_message(silent), kUnavailable);
  // Each of the three writes waited its whole 150 ms for the Ack, so the call cannot have ended sooner. The
  // simulator logs each frame when its own thread reads it: its times show the frames were not seconds apart, but
  // its delays on a loaded machine keep them from showing the lower bound.
  EXPECT_GE(took, 3 * rf::kStartWorkAckTimeout);
  // The call may return before the simulator's thread has logged the third frame, so the log is
  // polled first. The exact count of 3 is asserted afterwards, on a single copy of the log.
  ASSERT_TRUE(wait_until([&] { return start_frame_records(receiver).size() >= 3; }));
  const auto frames = start_frame_records(receiver);
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_LE(frames[i].time - frames[i - 1].time, 1000ms);
  EXPECT_EQ(current_context(), std::nullopt);
  EXPECT_FALSE(state_->controller->plc_state.lock().value()->work_target.has_value());

  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", false}}).has_value());
  auto started = call("send_static_torque_start_work", {{"sessionToken", token_}});
  ASSERT_TRUE(started.has_value()) << started.error().dump();
  // Id 1 went to the silent start, so the first successful one gets 2. Ids therefore show gaps and
  // must not be read as a count of started works.
  EXPECT_EQ((*started)["context_id"], "2");
  // Skips the three frames of the silent start, which are still in the simulator's log.
  EXPECT_EQ(start_frame_since(receiver, 3), (*started)["frame_hex"]);
}

// Contrasts a refusal with silence: the receiver does answer, but with an error. The command maps
// both to device_unavailable, so the direct calls at the end are what tell the causes apart.
TEST_F(WorkStartTest, ARejectedStartWorkEndsAtOnceWithoutAContext) {
  add_sensor("s1", "305419896", 5);
  add_static_profile("p1", "s1", 50.0);
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(
      receiver.apply(nlohmann::json{{"cmd", "ack_error"}, {"frame", "START_WORK"}, {"error", 0x1A}}).has_value());
  auto refused = call("send_static_torque_start_work", {{"sessionToken", token_}});
  EXPECT_EQ(error_code(refused), "device_unavailable");
  EXPECT_FALSE(start_frame_since(receiver, 0).empty());  // and none after the refusal
  EXPECT_EQ(current_context(), std::nullopt);

  // The refusal's own text, as the work runtime answers it.
  EXPECT_EQ(
      rf::rf_fault_text(work::start_rf_work(state_->work, token_, work::WorkModeKind::StaticTorque, false).error()),
      "RF command 0x04 was rejected with error 0x1A.");
  EXPECT_EQ(
      rf::rf_fault_text(work::start_rf_work(state_->work, token_, work::WorkModeKind::BatchOperation, false).error()),
      "Unsupported work profile.");
}

// Changes the active receiver while a start is waiting for its Ack. The start must fail, leave no
// context or PLC target, and not send its frame to the newly active receiver.
TEST_F(WorkStartTest, AReceiverActivatedDuringTheAcknowledgementWaitCancelsTheStart) {
  add_sensor("s1", "305419896", 5);
  add_static_profile("p1", "s1", 50.0);
  // Opened first, so that the receiver opened after it is the active one when the start begins.
  // This one is then the target of the switch.
  rfsim::Simulator& other = open_receiver();
  // The bound receiver holds its Ack back; its first START_WORK lets the other receiver be activated meanwhile.
  auto first_start_work = std::make_shared<std::promise<void>>();
  // START_WORK may be written up to three times, and setting a promise twice throws. The exchange
  // lets only the first frame through.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  rfsim::Options options;
  // The 100 ms delay leaves time for the switch while staying under the 150 ms Ack wait, so on an
  // unloaded machine the Ack would still count if nothing had been switched.
  options.script.push_back(rfsim::cmd::Delay{rf::kStartWorkCommand, 100ms});
  options.on_host_frame = [first_start_work, fired](const rfsim::HostFrameRecord& frame) {
    if (frame.kind == rfsim::HostFrameKind::StartWork && !fired->exchange(true)) first_start_work->set_value();
  };
  rfsim::Simulator& bound = open_receiver(std::move(options));
  // `call` blocks this thread until the start ends, so the switch has to run on another one. It
  // waits for the first START_WORK, because an activation before that would just make the start
  // use the other receiver.
  auto switcher =
      std::async(std::launch::async, [this, port = other.slave_path(), seen = first_start_work->get_future()] {
        // The deadline makes the test fail, not hang, when no START_WORK arrives.
        if (seen.wait_for(kEventDeadline) != std::future_status::ready) return false;
        return receivers::activate_receiver_session(state_->receivers, port, std::nullopt).has_value();
      });

  auto cancelled = call("send_static_torque_start_work", {{"sessionToken", token_}});
  // Joins the switching thread before any state is inspected, and proves that the activation
  // itself succeeded; otherwise the failed start could have another cause.
  EXPECT_TRUE(switcher.get());
  EXPECT_EQ(error_code(cancelled), "device_unavailable");
  EXPECT_EQ(current_context(), std::nullopt);
  EXPECT_FALSE(start_frames(bound).empty());
  EXPECT_TRUE(start_frames(other).empty());
  EXPECT_FALSE(state_->controller->plc_state.lock().value()->work_target.has_value());
}

// Covers both ways to have no link: no receiver opened yet, and one opened and then logically
// disconnected. Both give the same code and message.
TEST_F(WorkStartTest, ADisconnectedLinkRefusesTheStartBeforeAnythingIsRead) {
  add_sensor("s1", "305419896", 5);
  add_static_profile("p1", "s1", 50.0);
  auto no_receiver = call("send_static_torque_start_work", {{"sessionToken", token_}});
  EXPECT_EQ(error_code(no_receiver), "device_not_connected");
  EXPECT_EQ(error_message(no_receiver), "RF 接收器已中斷，請重新偵測後再開始工作。");

  rfsim::Simulator& receiver = open_receiver();
  auto disconnected = call("logical_disconnect_rf_dongle", {{"sessionToken", token_}});
  ASSERT_TRUE(disconnected.has_value()) << disconnected.error().dump();
  // No torque-angle profile was added for an existing sensor, so reading the profile first would
  // answer device_not_found. Getting device_not_connected shows that the link is checked earlier.
  auto refused = call("send_torque_angle_start_work", {{"sessionToken", token_}});
  EXPECT_EQ(error_code(refused), "device_not_connected");
  EXPECT_EQ(error_message(refused), "RF 接收器已中斷，請重新偵測後再開始工作。");
  EXPECT_TRUE(start_frames(receiver).empty());
  // The counter is still 0, so a start refused for its link spends no context id, unlike one that
  // fails after its frame was written.
  EXPECT_EQ(*state_->work.rf_work_context_counter.lock().value(), 0u);
}

// The fixture gives each added profile the same created_at_utc, so the order of insertion decides
// which is newest. A row whose sensor is missing is skipped, not treated as an error, unless no
// usable row remains.
TEST_F(WorkStartTest, TheNewestProfileRowWithAnExistingSensorIsTheOneInForce) {
  rfsim::Simulator& receiver = open_receiver();
  // Only the seeded profiles, whose sensor has no row.
  auto none = call("send_static_torque_start_work", {{"sessionToken", token_}});
  EXPECT_EQ(error_code(none), "device_not_found");
  EXPECT_EQ(error_message(none), "找不到目前工作設定使用的感測器。");

  // Serials with letters are read as hexadecimal: 0A1B2C3D goes into the frame as 0A 1B 2C 3D.
  // Channel 16 becomes the byte 10.
  add_sensor("old", "0A1B2C3D", 16);
  add_sensor("new", "1A2B3C4D", 7);
  add_static_profile("p-old", "old", 50.0);
  add_static_profile("p-new", "new", 60.0);
  add_static_profile("p-ghost", "ghost", 70.0);  // the newest row names no sensor row and is passed over
  auto started = call("send_static_torque_start_work", {{"sessionToken", token_}});
  ASSERT_TRUE(started.has_value()) << started.error().dump();
  EXPECT_EQ((*started)["frame_hex"], "04 06 1A 2B 3C 4D 07 01 FB DB");
  EXPECT_DOUBLE_EQ(current_context()->target.target_torque_nm, 60.0);
  EXPECT_EQ(start_frame_since(receiver, 0), "04 06 1A 2B 3C 4D 07 01 FB DB");
  // Taken after settling, so a late repeat of the first start's frame is counted here and not
  // mistaken for the second start's.
  const std::size_t first = settled_start_frame_count(receiver);

  // With p-new gone, p-old is next in line, as p-ghost still has no sensor. The next start picks
  // it up at once, so the profile is read anew for each start.
  exec("DELETE FROM measurement_profiles WHERE id = 'p-new'");
  started = call("send_static_torque_start_work", {{"sessionToken", token_}});
  ASSERT_TRUE(started.has_value()) << started.error().dump();
  EXPECT_EQ((*started)["frame_hex"], "04 06 0A 1B 2C 3D 10 01 FB A4");
  EXPECT_EQ(start_frame_since(receiver, first), "04 06 0A 1B 2C 3D 10 01 FB A4");
}

// Writes one usable profile per mode and starts them in turn on one sensor. Only the mode byte and
// the checksum differ between the frames; torque scale, gear ratio, unit and angle reach the
// controller and the context instead.
TEST_F(WorkStartTest, EachModeWritesItsModeByteAndHandsItsValuesToTheController) {
  // The 40 Kgf-m of the dynamic profile is about 392 Nm, beyond the fixture's default ability of
  // 100, and targets are checked against the sensor's range. The sensor here has 500.
  add_sensor("s1", "305419896", 5, 500.0);
  exec(
      "INSERT INTO dynamic_torque_profiles (id, name, sensor_id, target_torque, torque_unit, tool_type, "
      "time_condition, time_precision_seconds, pulse_threshold, created_at_utc) VALUES ('d1', 'd', 's1', 40.0, "
      "'Kgf-m', 'Pulse', '+ -', 0.5, 0, '2026-01-01T00:00:00.000Z')");
  exec(
      "INSERT INTO torque_angle_profiles (id, name, sensor_id, target_torque, torque_unit, target_angle, "
      "angle_condition, angle_precision, control_mode, multiplier_enabled, local_torque_ratio, local_gear_ratio, "
      "created_at_utc) VALUES ('a1', 'a', 's1', 100.0, 'Nm', 90.0, '+', 5.0, 'Angle', 1, 2.0, 4.0, "
      "'2026-01-01T00:00:00.000Z')");
  exec(
      "INSERT INTO torque_test_profiles (id, name, sensor_id, target_torque, torque_unit, target_angle, multiplier, "
      "local_torque_ratio, local_gear_ratio, created_at_utc) VALUES ('t1', 't', 's1', 60000.0, 'mNm', 45.0, 1.0, "
      "3.0, 5.0, '2026-01-01T00:00:00.000Z')");
  exec(
      "INSERT INTO torque_factor_settings (id, name, tool_type, spec_system, bolt_spec, bolt_grade, joint_type, "
      "ignore_torque_seconds, prompt_enabled, measured_torque_nm, display_torque_nm, torque_factor, created_at_utc, "
      "updated_at_utc) VALUES ('f1', 'f', 'Pulse', 'ISO', 'M8', '8.8', 'hard', 0.0, 0, 10.0, 15.0, 1.5, "
      "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
  exec("UPDATE tool_inspection_profiles SET sensor_id = 's1', target_torque = 100.0");
  rfsim::Simulator& receiver = open_receiver();

  struct Case {
    const char* command;
    const char* frame;
    std::uint8_t mode;
    std::optional<std::string> tool_type;
    double torque_scale;
    double gear_ratio;
    std::uint16_t unit_code;
    std::optional<double> target_angle;
  };
  // The torque scale is the factor 1.5 times the multiplier's ratio when that is on: the angle
  // profile gives 1.5 * 2.0 = 3.0 with gear 4.0, the others stay at 1.5 and 1.0. The factor row is
  // for Pulse, yet it applies to modes without a tool type too. Units map as Kgf-m to 3, Nm to 1
  // and mNm to 0.
  const Case cases[] = {
      {"send_dynamic_torque_start_work", "04 06 12 34 56 78 05 02 FB 20", 1, "Pulse", 1.5, 1.0, 3, std::nullopt},
      {"send_torque_angle_start_work", "04 06 12 34 56 78 05 03 FB 21", 2, std::nullopt, 3.0, 4.0, 1, 90.0},
      // The multiplier is off: its local ratios are checked but not used; mN·m has no PLC unit.
      {"send_torque_test_start_work", "04 06 12 34 56 78 05 05 FB 23", 3, std::nullopt, 1.5, 1.0, 0, 45.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto started = call(c.command, {{"sessionToken", token_}});
    ASSERT_TRUE(started.has_value()) << started.error().dump();
    EXPECT_EQ((*started)["frame_hex"], c.frame);
    settle(receiver);
    // Uses the last frame, because the log still holds those of the earlier cases and any repeats.
    EXPECT_EQ(start_frames(receiver).back(), c.frame);
    auto plc_state = state_->controller->plc_state.lock().value();
    const std::optional<plc::PlcWorkTarget>& target = plc_state->work_target;
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->mode, c.mode);
    EXPECT_EQ(target->tool_type, c.tool_type);
    EXPECT_DOUBLE_EQ(target->torque_ratio, c.torque_scale);
    EXPECT_DOUBLE_EQ(target->gear_ratio, c.gear_ratio);
    EXPECT_EQ(target->unit_code, c.unit_code);
    // Releases the controller state before current_context takes the context's lock, so this
    // thread does not hold both. `target` refers into that state and must not be used after this.
    plc_state.unlock();
    EXPECT_EQ(current_context()->target.target_angle, c.target_angle);
  }
  // The loop ended with the torque test, whose mNm has no PLC unit and so leaves the unit text
  // empty. Its torque is still converted: 60000 mNm is 60 Nm.
  EXPECT_EQ(current_context()->target.torque_unit, "");
  EXPECT_DOUBLE_EQ(current_context()->target.target_torque_nm, 60.0);

  // The tool inspection start of the work runtime: mode byte 1, the multiplier always on.
  auto inspection = work::start_rf_work(state_->work, token_, work::WorkModeKind::ToolInspection, false);
  ASSERT_TRUE(inspection.has_value()) << rf::rf_fault_text(inspection.error());
  EXPECT_EQ(inspection->frame_hex, "04 06 12 34 56 78 05 01 FB 1F");
  auto plc_state = state_->controller->plc_state.lock().value();
  const std::optional<plc::PlcWorkTarget>& target = plc_state->work_target;
  ASSERT_TRUE(target.has_value());
  // Tool inspection and static torque write identical frames for the same sensor, so the PLC mode,
  // 5 against 0, is what tells them apart.
  EXPECT_EQ(target->mode, 5);
}

// Breaks one value at a time and repairs it before the next, so that each failure has a single
// cause. The order matters: a value left broken could hide the one under test.
TEST_F(WorkStartTest, AProfileWhoseValuesCannotBeUsedFailsBeforeAnyFrame) {
  add_sensor("s1", "305419896", 5);
  rfsim::Simulator& receiver = open_receiver();
  exec(
      "INSERT INTO torque_angle_profiles (id, name, sensor_id, target_torque, torque_unit, target_angle, "
      "angle_condition, angle_precision, control_mode, created_at_utc) VALUES ('a1', 'a', 's1', 30.0, 'Nm', 400.0, "
      "'+', 5.0, 'Angle', '2026-01-01T00:00:00.000Z')");
  auto angle = call("send_torque_angle_start_work", {{"sessionToken", token_}});
  EXPECT_EQ(error_code(angle), "work_settings_invalid");
  EXPECT_EQ(error_message(angle), "目標角度必須在 1 到 360 度之間。");

  // Repairs the angle and lowers the torque to 5 Nm, which is under what a sensor with an ability
  // of 100 accepts.
  exec("UPDATE torque_angle_profiles SET target_angle = 90.0, target_torque = 5.0 WHERE id = 'a1'");
  auto torque = call("send_torque_angle_start_work", {{"sessionToken", token_}});
  EXPECT_EQ(error_code(torque), "work_settings_invalid");
  // Only the start of the message is compared, because the text goes on after the quoted part.
  EXPECT_TRUE(error_message(torque).starts_with("目標扭矩必須在傳感器 ")) << error_message(torque);

  // A local torque ratio without its gear ratio cannot be read; an invalid ratio fails with the multiplier off.
  exec("UPDATE torque_angle_profiles SET target_torque = 30.0, local_torque_ratio = 2.0 WHERE id = 'a1'");
  EXPECT_EQ(error_code(call("send_torque_angle_start_work", {{"sessionToken", token_}})), "device_unavailable");
  exec("UPDATE torque_angle_profiles SET local_torque_ratio = -1.0, local_gear_ratio = 1.0 WHERE id = 'a1'");
  EXPECT_EQ(
      rf::rf_fault_text(work::start_rf_work(state_->work, token_, work::WorkModeKind::TorqueAngle, false).error()),
      "倍力器扭矩比必須是大於 0 的有限數值");

  // 256 is the first value that does not fit in the frame's single channel byte.
  exec("UPDATE sensors SET channel = 256 WHERE id = 's1'");
  // Clearing the torque ratio alone is enough to drop the override; the gear ratio of 1.0 stays in
  // the row. The channel is then the only fault left.
  exec("UPDATE torque_angle_profiles SET local_torque_ratio = NULL WHERE id = 'a1'");
  auto channel = call("send_torque_angle_start_work", {{"sessionToken", token_}});
  EXPECT_EQ(error_code(channel), "device_invalid");
  EXPECT_EQ(error_message(channel), "目前感測器頻道無效。");

  // Without an override the global multiplier is read: its missing row is the database's no-row failure, answered
  // as the missing sensor always was.
  exec("UPDATE sensors SET channel = 5 WHERE id = 's1'");
  exec("DELETE FROM global_double_force_setting");
  auto multiplier = call("send_torque_angle_start_work", {{"sessionToken", token_}});
  EXPECT_EQ(error_code(multiplier), "device_not_found");
  EXPECT_EQ(error_message(multiplier), "找不到目前工作設定使用的感測器。");
  EXPECT_EQ(
      rf::rf_fault_text(work::start_rf_work(state_->work, token_, work::WorkModeKind::TorqueAngle, false).error()),
      "Query returned no rows");

  EXPECT_TRUE(start_frames(receiver).empty());
  // Every failure above came before an id was taken, so the counter is still 0 after all these
  // attempts.
  EXPECT_EQ(*state_->work.rf_work_context_counter.lock().value(), 0u);
}

// SQLite stores text that does not look like a number as TEXT even in a numeric column, so a bad
// factor shows up only when it is read. The start must then fail and not go on with a default
// factor.
TEST_F(WorkStartTest, AnUnreadableTorqueFactorFailsTheStartWithSQLitesMessage) {
  add_sensor("s1", "305419896", 5);
  add_static_profile("p1", "s1", 50.0);
  rfsim::Simulator& receiver = open_receiver();
  // A text compares above every number, so it is the factor in force and then fails the typed read.
  exec(
      "INSERT INTO torque_factor_settings (id, name, tool_type, spec_system, bolt_spec, bolt_grade, joint_type, "
      "ignore_torque_seconds, prompt_enabled, measured_torque_nm, display_torque_nm, torque_factor, created_at_utc, "
      "updated_at_utc) VALUES ('f', 'f', 't', 's', 'b', 'g', 'j', 0, 0, 10, 12, 'abc', '2026-01-01T00:00:00.000Z', "
      "'2026-01-01T00:00:00.000Z')");
  auto answer = call("send_static_torque_start_work", {{"sessionToken", token_}});
  EXPECT_EQ(error_code(answer), "device_unavailable");
  EXPECT_EQ(error_message(answer), kUnavailable);
  auto started = work::start_rf_work(state_->work, token_, work::WorkModeKind::StaticTorque, false);
  ASSERT_FALSE(started.has_value());
  const std::string message = "column 0 (torque_factor) holds TEXT, expected REAL";
  EXPECT_EQ(rf::rf_fault_text(started.error()), message);
  // The mapping keeps the original text in the detail, although the message given to the caller is
  // the generic one.
  const base::CommandError mapped = rf::map_rf_fault(started.error());
  EXPECT_EQ(mapped.code(), "device_unavailable");
  EXPECT_EQ(mapped.detail(), message);
  EXPECT_TRUE(start_frames(receiver).empty());
}

// Shows both outcomes for a serial: a decimal one is converted to four bytes, and one that is no
// number is refused without disturbing the work already started.
TEST_F(WorkStartTest, TheSensorSerialGivesTheFramesIdentityOrRefusesTheStart) {
  rfsim::Simulator& receiver = open_receiver();
  add_sensor("decimal", "12345678", 5);
  add_static_profile("p1", "decimal", 50.0);
  bind_work_record_sensor("12345678");
  auto started = call("send_static_torque_start_work", {{"sessionToken", token_}});
  ASSERT_TRUE(started.has_value()) << started.error().dump();
  // The serial is read as decimal although its eight digits would also be valid hexadecimal:
  // 12345678 is 0x00BC614E, hence 00 BC 61 4E and not 12 34 56 78.
  EXPECT_EQ((*started)["frame_hex"], "04 06 00 BC 61 4E 05 01 FB 76");
  const std::size_t written = settled_start_frame_count(receiver);
  EXPECT_EQ(current_context()->target.sensor_serial_decimal, "12345678");
  EXPECT_EQ(state_->controller->work_record.lock().value()->work_target->sensor_serial_decimal, "12345678");

  add_sensor("placeholder", "DEFAULT-0001", 5);
  // Added after p1, so it is now the profile in force and its unusable serial is the one the next
  // start meets.
  add_static_profile("p2", "placeholder", 50.0);
  auto refused = call("send_static_torque_start_work", {{"sessionToken", token_}});
  EXPECT_EQ(error_code(refused), "device_invalid");
  EXPECT_EQ(error_message(refused), "目前感測器序號無效，請重新配對後再開始工作。");
  EXPECT_EQ(settled_start_frame_count(receiver), written);  // nothing for the refused start
  // The refused start installed nothing: the earlier work is still the current one.
  EXPECT_EQ(current_context()->context_id, 1u);
}

// Follows the automatic session through starts without the flag, one with it, a failed start and a
// successful replacement. Only a start that succeeds changes the session.
TEST_F(WorkStartTest, OnlyAStartWithAutomaticCaptureArmsTheSessionForItsContext) {
  add_sensor("s1", "305419896", 5);
  add_static_profile("p1", "s1", 50.0);
  open_receiver();
  // Absent, null and false leave the session off.
  const std::optional<base::Json> flags[] = {std::nullopt, base::Json(nullptr), base::Json(false)};
  for (const std::optional<base::Json>& flag : flags) {
    base::Json args{{"sessionToken", token_}};
    // The key is left out altogether for nullopt, which makes it a different case from the
    // explicit null.
    if (flag.has_value()) args["automaticCapture"] = *flag;
    SCOPED_TRACE(args.dump());
    auto started = call("send_static_torque_start_work", args);
    ASSERT_TRUE(started.has_value()) << started.error().dump();
    EXPECT_FALSE(state_->work.static_torque_automatic_session.lock().value()->active);
  }
  auto armed = call("send_static_torque_start_work", {{"sessionToken", token_}, {"automaticCapture", true}});
  ASSERT_TRUE(armed.has_value()) << armed.error().dump();
  {
    auto session = state_->work.static_torque_automatic_session.lock().value();
    EXPECT_TRUE(session->active);
    // The three starts in the loop took ids 1 to 3, so the arming start has 4.
    EXPECT_EQ(session->bound_context_id, 4u);
    EXPECT_EQ(session->owner_token, std::nullopt);
  }
  // A later start of another work switches the session bound to the replaced context off.
  auto replaced = call("send_dynamic_torque_start_work", {{"sessionToken", token_}});
  // No dynamic profile names an existing sensor, so this start fails before it replaces the
  // context, and the armed session has to survive it.
  EXPECT_EQ(error_code(replaced), "device_not_found");
  EXPECT_TRUE(state_->work.static_torque_automatic_session.lock().value()->active);
  auto next = call("send_static_torque_start_work", {{"sessionToken", token_}});
  ASSERT_TRUE(next.has_value()) << next.error().dump();
  auto session = state_->work.static_torque_automatic_session.lock().value();
  // The successful start without the flag replaced context 4, so the session is off and its
  // binding is cleared too.
  EXPECT_FALSE(session->active);
  EXPECT_EQ(session->bound_context_id, std::nullopt);
}

// Checks what is refused before a receiver is involved: a user without the run_work right, an
// unknown session and an argument of the wrong type. The mode codes are then checked directly,
// without a start.
TEST_F(WorkStartTest, TheStartsCheckTheSessionAndTheArgumentTypes) {
  add_sensor("s1", "305419896", 5);
  add_static_profile("p1", "s1", 50.0);
  rfsim::Simulator& receiver = open_receiver();
  const std::string planner = sign_in_new_user(token_, "planner", "[B]", base::Json{{"run_work", false}});
  for (const char* command : {"send_static_torque_start_work", "send_dynamic_torque_start_work",
                              "send_torque_angle_start_work", "send_torque_test_start_work"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(error_code(call(command, {{"sessionToken", planner}})), "forbidden");
    EXPECT_EQ(error_code(call(command, {{"sessionToken", "no-such-session"}})), "session_required");
  }
  auto wrong_type = call("send_static_torque_start_work", {{"sessionToken", token_}, {"automaticCapture", "yes"}});
  ASSERT_FALSE(wrong_type.has_value());
  // A wrong argument type is answered with a plain string, not with the object holding a code and
  // a message, so error_code cannot be compared here.
  EXPECT_TRUE(wrong_type.error().is_string()) << wrong_type.error().dump();
  EXPECT_TRUE(start_frames(receiver).empty());
  // A mode code that names no start mode is the family's hidden refusal, its code in two upper-case digits.
  for (const auto& [code, text] :
       std::vector<std::pair<std::uint8_t, std::string>>{{4, "Unsupported work mode code: 0x04."},
                                                         {0, "Unsupported work mode code: 0x00."},
                                                         {0xAB, "Unsupported work mode code: 0xAB."}}) {
    const auto refused = work::work_mode_for_start_code(code);
    ASSERT_FALSE(refused.has_value()) << text;
    const base::CommandError mapped = rf::map_rf_fault(refused.error());
    EXPECT_EQ(mapped.code(), "device_unavailable");
    EXPECT_EQ(mapped.detail(), text);
    EXPECT_EQ(rf::rf_fault_text(refused.error()), text);
  }
  // These are the mode bytes the dynamic, angle and test starts write. Byte 1 is written by both
  // static torque and tool inspection.
  EXPECT_EQ(work::work_mode_for_start_code(2).value(), work::WorkModeKind::DynamicTorque);
  EXPECT_EQ(work::work_mode_for_start_code(3).value(), work::WorkModeKind::TorqueAngle);
  EXPECT_EQ(work::work_mode_for_start_code(5).value(), work::WorkModeKind::TorqueTest);
}

}  // namespace
}  // namespace kestrane::app::testing
