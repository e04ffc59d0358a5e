// A capture reaches the binary register image through the dispatcher, with a simulated receiver connected: one
// stored capture is one register result, although the capture publishes its record twice.

#include <string>

#include "plc/binary_images.h"
#include "plc/controller_publication.h"
#include "plc/register_fields.h"
#include "work_start_fixture.h"

namespace kestrane::app::testing {
namespace {

using plc::detail::field_of;

TEST_F(WorkStartTest, AStaticCaptureInTheSecondBinaryLayoutIsOneRegisterResultAndOneViewChange) {
  add_sensor("s1", "305419896", 5);
  // The target is 10.0 and the peak below comes to 10.5, which the last checks expect as a passed
  // result.
  add_static_profile("p1", "s1", 10.0);
  // A connected receiver without a started work: no sample moves the state while the capture runs.
  open_receiver();
  bind_work_record_sensor("305419896");
  // Both values are copied out from under their locks before the capture, so the checks below
  // compare differences and do not depend on where the counters started.
  const plc::PlcState before = **state_->controller->plc_state.lock();
  const std::uint64_t view_changes = (**state_->controller->work_record.lock()).change_counter;
  // The field table used at the end belongs to this layout, so another current layout would make
  // those register checks meaningless.
  ASSERT_EQ(plc::current_register_layout(*state_->controller), plc::ModbusRegisterLayout::PlcBinaryV2);

  // The raw peak counts hundredths: 1050 becomes a final torque of 10.5.
  auto captured = call("confirm_static_torque_capture", {{"sessionToken", token_},
                                                         {"input",
                                                          {{"workpiece_number", "WP-1"},
                                                           {"start_torque_raw", 1},
                                                           {"peak_torque_raw", 1050},
                                                           {"chart_samples", base::Json::array()}}}});
  ASSERT_TRUE(captured.has_value()) << captured.error().dump();

  const plc::PlcState after = **state_->controller->plc_state.lock();
  // The two sequences advance by one, not two, because the second publication of the same record
  // must not count as a new result.
  EXPECT_EQ(after.result_sequence, before.result_sequence + 1);
  EXPECT_EQ(after.data_sequence, before.data_sequence + 1);
  EXPECT_TRUE(after.cycle_complete);
  ASSERT_TRUE(after.register_result.has_value());
  EXPECT_EQ(after.register_result->sequence, 1);
  EXPECT_EQ(after.register_result->final_torque, 10.5);
  // The state holds mode 0 while the Mode.Result register below reads 1, so the two must not be
  // compared directly.
  EXPECT_EQ(after.result_mode, 0u);
  const plc::ControllerWorkRecord view = **state_->controller->work_record.lock();
  EXPECT_EQ(view.change_counter, view_changes + 1);  // the record reached the view twice

  // The image is built from the copy taken above, so nothing that changes the live state
  // afterwards can reach these checks.
  const plc::PlcV2InputImage image =
      plc::encode_plc_v2_input_registers(plc::build_controller_snapshot(after, state_->receivers.monotonic_now()));
  const auto& f = plc::kPlcV2InputFields;
  // The sequence is read from the second register of its field, and so is the torque below, which
  // is written in thousandths: 10.5 becomes 10500 and still fits one 16-bit register.
  EXPECT_EQ(image[field_of(f, "Result.Sequence").offset + 1], after.result_sequence);
  EXPECT_EQ(image[field_of(f, "Mode.Result").offset], 1u);
  EXPECT_EQ(image[field_of(f, "Unit.Result").offset], 1u);
  EXPECT_EQ(image[field_of(f, "Torque.Final").offset + 1], 10500u);
  EXPECT_EQ(image[field_of(f, "Result.QC").offset], 1u);
  // The status and validity words carry several flags, so single bits are tested and the others
  // are left open.
  EXPECT_NE(image[field_of(f, "Controller.Status").offset] & plc::ControllerSnapshot::kCycleComplete, 0);
  EXPECT_NE(image[field_of(f, "Controller.Status").offset] & plc::ControllerSnapshot::kReceiverConnected, 0);
  EXPECT_NE(image[field_of(f, "Data.Validity").offset] & plc::ControllerSnapshot::kResultValid, 0);
}

}  // namespace
}  // namespace kestrane::app::testing
