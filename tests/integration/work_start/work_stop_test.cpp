// The stop command through the dispatcher against simulated receivers: the stop of one work by the session that
// started it (matched by its id byte for byte and the trimmed token) and the stop of whatever runs, with the bytes
// each receiver saw and the work context and controller state left behind.

#include <optional>
#include <string>
#include <vector>

#include "work_start_fixture.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

// The expected answers further down spell the same four bytes out inside their JSON text, so a
// change here has to be made there as well.
constexpr std::string_view kStop = "05 00 FA FF";

class WorkStopTest : public WorkStartTest {
 protected:
  void SetUp() override {
    // The base set-up runs first because the helpers after it work on what the fixture has
    // prepared; the profile names sensor s1, which is therefore added before it.
    WorkStartTest::SetUp();
    add_sensor("s1", "305419896", 5);
    add_static_profile("p1", "s1", 50.0);
  }
  // Starts static torque work as `token` and answers its context id.
  std::string start(const std::string& token) {
    auto started = call("send_static_torque_start_work", {{"sessionToken", token}});
    // A non-fatal check, since a fatal one may not be used in a function that returns a value. The
    // error is read only when the check fails. A failed start yields an empty id, which then stops
    // the calling test at its own comparison.
    EXPECT_TRUE(started.has_value()) << started.error().dump();
    return started.has_value() ? (*started)["context_id"].get<std::string>() : std::string();
  }
  CommandResult stop(const std::string& token, std::optional<std::string> context_id) {
    base::Json args{{"sessionToken", token}};
    // Without an id the key is left out of the arguments altogether. A key that is present but
    // null is sent by a direct call in a later test.
    if (context_id.has_value()) args["contextId"] = *context_id;
    return call("send_static_torque_stop_work", args);
  }
  bool controller_has_work() { return state_->controller->plc_state.lock().value()->work_target.has_value(); }
};

TEST_F(WorkStopTest, TheOwnerStopsItsWorkByIdWithItsTokenTrimmed) {
  rfsim::Simulator& receiver = open_receiver();
  bind_work_record_sensor("305419896");
  ASSERT_EQ(start(token_), "1");
  // The token carries a blank and a tab in front and two blanks behind, while the id is sent
  // exactly as the start answered it: only the token may be padded.
  auto stopped = stop(" \t" + token_ + "  ", "1");
  ASSERT_TRUE(stopped.has_value()) << stopped.error().dump();
  EXPECT_EQ(stopped->dump(), R"({"frame_hex":"05 00 FA FF","context_id":"1"})");
  EXPECT_EQ(stop_frames(receiver, 1), std::vector<std::string>{std::string(kStop)});
  EXPECT_EQ(current_context(), std::nullopt);
  EXPECT_FALSE(controller_has_work());
  EXPECT_FALSE(state_->controller->work_record.lock().value()->work_target.has_value());
}

TEST_F(WorkStopTest, AStopThatMatchesNothingAnswersAnEmptyFrameAndChangesNothing) {
  rfsim::Simulator& receiver = open_receiver();
  const std::string other = sign_in_new_user(token_, "operator", "[C]", base::Json::object());
  *state_->work.rf_work_context_counter.lock().value() = 6;
  // With the counter put at 6 this start takes 7, a known digit that the cases below can misspell
  // as "07" and " 7".
  ASSERT_EQ(start(token_), "7");
  struct Case {
    const char* what;
    std::string token;
    std::string context_id;
  };
  // The first two ids would equal 7 if they were read as numbers, so they prove a comparison of
  // text. The last has the right id and fails on the session alone.
  const Case cases[] = {
      {"a leading zero", token_, "07"},
      {"a blank before the id", token_, " 7"},
      {"another id", token_, "8"},
      {"another session", other, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto answered = stop(c.token, c.context_id);
    ASSERT_TRUE(answered.has_value()) << answered.error().dump();
    // Matching nothing is a success, not an error: the frame is empty and there is no context_id
    // member.
    EXPECT_EQ(answered->dump(), R"({"frame_hex":""})");
  }
  EXPECT_TRUE(stop_frames(receiver).empty());
  const std::optional<work::RfWorkContext> context = current_context();
  ASSERT_TRUE(context.has_value());
  EXPECT_TRUE(context->started);
  EXPECT_TRUE(controller_has_work());

  // A later start by the other session replaces the work: the first owner's stop matches nothing any more.
  ASSERT_EQ(start(other), "8");
  // Id 7 belonged to this session but is gone; id 8 runs but belongs to the other session. Either
  // mismatch is enough for the empty answer.
  EXPECT_EQ(stop(token_, "7")->dump(), R"({"frame_hex":""})");
  EXPECT_EQ(stop(token_, "8")->dump(), R"({"frame_hex":""})");
  EXPECT_TRUE(stop_frames(receiver).empty());
  EXPECT_EQ(current_context()->context_id, 8u);
}

TEST_F(WorkStopTest, ATargetedStopWithoutItsReceiverInUseFailsAndKeepsTheWork) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_EQ(start(token_), "1");
  // The logical disconnect leaves the work context in place, so the stop still finds its match and
  // fails only because the receiver is not in use.
  ASSERT_TRUE(call("logical_disconnect_rf_dongle", {{"sessionToken", token_}}).has_value());
  auto refused = stop(token_, "1");
  EXPECT_EQ(error_code(refused), "device_unavailable");
  // Calls the function beneath the command as well, to see the fault text itself and not just the
  // code that the command answers.
  EXPECT_EQ(rf::rf_fault_text(work::stop_rf_work_context(state_->work, token_, "1").error()),
            "原 RF 接收器連線已不存在，無法確認工作已停止。");
  EXPECT_TRUE(stop_frames(receiver).empty());
  ASSERT_TRUE(current_context().has_value());
  EXPECT_TRUE(controller_has_work());

  // The same receiver active again: the work is its own, and the stop goes through.
  ASSERT_TRUE(
      call("open_serial_port", {{"sessionToken", token_}, {"portName", receiver.slave_path()}, {"baudRate", 115200}})
          .has_value());
  // Id 1 still matches because the refused stop kept the context; a stop that cleared it before
  // writing could not be repeated here.
  auto stopped = stop(token_, "1");
  ASSERT_TRUE(stopped.has_value()) << stopped.error().dump();
  EXPECT_EQ((*stopped)["context_id"], "1");
  EXPECT_EQ(stop_frames(receiver, 1).size(), 1u);
}

TEST_F(WorkStopTest, AnotherReceiverMadeActiveEndsTheWorkItWasNotBoundTo) {
  rfsim::Simulator& bound = open_receiver();
  ASSERT_EQ(start(token_), "1");
  rfsim::Simulator& replacement = open_receiver();
  // The work is already gone before any stop is sent. That is why the stop below gets the empty
  // success, whereas a mere disconnect led to device_unavailable in the test before.
  EXPECT_EQ(current_context(), std::nullopt);
  auto answered = stop(token_, "1");
  ASSERT_TRUE(answered.has_value()) << answered.error().dump();
  EXPECT_EQ(answered->dump(), R"({"frame_hex":""})");
  EXPECT_TRUE(stop_frames(bound).empty());
  EXPECT_TRUE(stop_frames(replacement).empty());
}

TEST_F(WorkStopTest, AStopWithoutIdStopsWhateverRunsOnTheActiveReceiver) {
  auto no_receiver = stop(token_, std::nullopt);
  EXPECT_EQ(error_code(no_receiver), "device_not_connected");
  EXPECT_EQ(error_message(no_receiver), "請先連線 RF 接收器，再停止工作。");

  rfsim::Simulator& receiver = open_receiver();
  const std::string other = sign_in_new_user(token_, "operator", "[C]", base::Json::object());
  ASSERT_EQ(start(other), "1");
  ASSERT_TRUE(call("logical_disconnect_rf_dongle", {{"sessionToken", token_}}).has_value());
  // An explicit null counts as no id. The code is device_not_connected, where a stop that names
  // its work gets device_unavailable.
  auto disconnected = call("send_static_torque_stop_work", {{"sessionToken", token_}, {"contextId", nullptr}});
  EXPECT_EQ(error_code(disconnected), "device_not_connected");
  EXPECT_TRUE(current_context().has_value());
  EXPECT_TRUE(stop_frames(receiver).empty());

  ASSERT_TRUE(
      call("open_serial_port", {{"sessionToken", token_}, {"portName", receiver.slave_path()}, {"baudRate", 115200}})
          .has_value());
  auto stopped = stop(token_, std::nullopt);  // another session's work, stopped all the same
  ASSERT_TRUE(stopped.has_value()) << stopped.error().dump();
  // The answer has no context_id, although work 1 was running: that member belongs to stops made
  // by id.
  EXPECT_EQ(stopped->dump(), R"({"frame_hex":"05 00 FA FF"})");
  EXPECT_EQ(stop_frames(receiver, 1).size(), 1u);
  EXPECT_EQ(current_context(), std::nullopt);
  EXPECT_FALSE(controller_has_work());

  // With no work at all STOP is still written, and the controller's work state is reset again.
  const std::uint32_t sequence = state_->controller->plc_state.lock().value()->data_sequence;
  stopped = stop(token_, std::nullopt);
  ASSERT_TRUE(stopped.has_value()) << stopped.error().dump();
  EXPECT_EQ(stopped->dump(), R"({"frame_hex":"05 00 FA FF"})");
  // Two frames in total, one from the stop that ended the work and one from the stop with nothing
  // to end.
  EXPECT_EQ(stop_frames(receiver, 2).size(), 2u);
  EXPECT_EQ(state_->controller->plc_state.lock().value()->data_sequence, sequence + 1);
}

TEST_F(WorkStopTest, TheStopChecksTheSessionAndTheContextIdsType) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_EQ(start(token_), "1");
  const std::string planner = sign_in_new_user(token_, "planner", "[B]", base::Json{{"run_work", false}});
  // Sent without an id, so the refusal can only come from the withdrawn run_work permission and
  // not from an id or owner that fails to match.
  EXPECT_EQ(error_code(stop(planner, std::nullopt)), "forbidden");
  auto number = call("send_static_torque_stop_work", {{"sessionToken", token_}, {"contextId", 1}});
  ASSERT_FALSE(number.has_value());
  // A number fails while the arguments are read, which answers a plain text and not an error
  // object with a code. The running work is not touched.
  EXPECT_TRUE(number.error().is_string()) << number.error().dump();
  EXPECT_TRUE(stop_frames(receiver).empty());
  EXPECT_TRUE(current_context().has_value());
}

}  // namespace
}  // namespace kestrane::app::testing
