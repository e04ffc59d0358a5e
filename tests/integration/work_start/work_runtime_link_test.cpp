// The work runtime as the receiver sessions call it, against simulated receivers: a tool fault that stops work
// stops the started work, and an idle receiver gets the started work's START_WORK again.

#include <chrono>
#include <string>

#include "work_start_fixture.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

class WorkRuntimeLinkTest : public WorkStartTest {
 protected:
  void SetUp() override {
    WorkStartTest::SetUp();
    add_sensor("s1", "305419896", 5);
    add_static_profile("p1", "s1", 50.0);
  }
};

TEST_F(WorkRuntimeLinkTest, AToolFaultThatStopsWorkStopsTheStartedWork) {
  rfsim::Simulator& receiver = open_receiver();
  auto started = call("send_static_torque_start_work", {{"sessionToken", token_}});
  ASSERT_TRUE(started.has_value()) << started.error().dump();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "tool_error"}, {"status", 2}}).has_value());  // torque overload
  EXPECT_EQ(stop_frames(receiver, 1), std::vector<std::string>{"05 00 FA FF"});
  EXPECT_TRUE(wait_until([&] { return !current_context().has_value(); }));
  EXPECT_FALSE(state_->controller->plc_state.lock().value()->work_target.has_value());
}

TEST_F(WorkRuntimeLinkTest, AnIdleReceiverGetsTheStartedWorksFrameAgain) {
  rfsim::Simulator& receiver = open_receiver();
  auto started = call("send_static_torque_start_work", {{"sessionToken", token_}});
  ASSERT_TRUE(started.has_value()) << started.error().dump();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "sampling"}, {"on", false}}).has_value());
  ASSERT_TRUE(wait_until([&] { return start_frames(receiver).size() >= 2; }));
  const std::vector<std::string> frames = start_frames(receiver);
  EXPECT_EQ(frames[1], frames[0]);
  ASSERT_TRUE(current_context().has_value());
  EXPECT_TRUE(current_context()->started);
}

}  // namespace
}  // namespace kestrane::app::testing
