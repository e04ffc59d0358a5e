// The publication of a completed result to the read API's work record: which records it takes, the key that keeps
// a second publication of one capture out, the time order, and the display unit.

#include "plc/controller_publication.h"

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/poison_lock.h"

namespace kestrane::plc {
namespace {

using core::WorkModeKind;

// The bound sensor carries the same serial that result() writes, so an unchanged record is taken,
// and a test needs to alter only the one thing it is about. gtest builds the fixture anew for each
// test, so every change_counter below starts from 0.
class ControllerPublication : public ::testing::Test {
 protected:
  void SetUp() override { view()->sensor = CurrentSensorIdentity{"s1", "305419896", "RQLA", 100.0}; }

  // The returned guard keeps the work record locked for as long as it lives. A one-line use such
  // as view()->sensor.reset() releases it at the end of the statement. Where a test names the
  // guard, an inner block ends it before the next publication, which writes the same record.
  base::NamedLock<ControllerWorkRecord>::Guard view() { return controller->work_record.lock().value(); }
  // Returns by value, so the guard is gone before the caller looks at the record and an
  // expectation can be followed directly by another publication.
  ControllerWorkRecord copy() { return *view(); }

  // Sequence and time are parameters because, together with the mode, they form the key.
  // display_torque_unit is not set here, so torque_unit decides the display unit unless a test
  // sets both.
  static ControllerResultRecord result(std::int64_t sequence, std::string measured_at) {
    ControllerResultRecord record;
    record.sequence = sequence;
    record.sensor_serial = "305419896";
    record.measured_at = std::move(measured_at);
    record.torque_unit = "Nm";
    record.target_torque = 10.0;
    record.final_torque = 10.5;
    record.part_number = "WP";
    record.qc_status = ControllerResultRecord::kQcOk;
    return record;
  }

  std::shared_ptr<ControllerState> controller = std::make_shared<ControllerState>(7u);
};

TEST_F(ControllerPublication, StoresAResultOnceAndKeysItByModeSequenceAndTime) {
  const ControllerResultRecord record = result(4, "2026-03-01T10:00:00.000Z");
  publish_result_to_plc_state(*controller, WorkModeKind::TorqueAngle, record);
  // Goes through the other entry point with the same mode, sequence and time. The counter stays at
  // 1, so both functions check one shared key.
  publish_result_to_register_banks(*controller, WorkModeKind::TorqueAngle, record);
  const ControllerWorkRecord stored = copy();
  EXPECT_EQ(stored.change_counter, 1u);
  EXPECT_EQ(stored.last_record_id, "3:4:2026-03-01T10:00:00.000Z");
  EXPECT_EQ(stored.final_torque, 10.5);
  EXPECT_EQ(stored.target_torque, 10.0);
  EXPECT_EQ(stored.qc_result, "OK");
  EXPECT_EQ(stored.workpiece_number, "WP");
  EXPECT_EQ(stored.display_unit, "Nm");

  // The same time under another key is stored; an earlier one is not.
  publish_result_to_plc_state(*controller, WorkModeKind::StaticTorque, result(4, "2026-03-01T10:00:00.000Z"));
  EXPECT_EQ(copy().change_counter, 2u);
  // One millisecond before the stored 10:00:00.000Z is enough to be refused, even though sequence
  // 5 is new.
  publish_result_to_plc_state(*controller, WorkModeKind::StaticTorque, result(5, "2026-03-01T09:59:59.999Z"));
  EXPECT_EQ(copy().change_counter, 2u);
  // An offset is compared as the instant it stands for: 11:30+01:00 is 10:30Z.
  publish_result_to_plc_state(*controller, WorkModeKind::StaticTorque, result(6, "2026-03-01T11:30:00+01:00"));
  EXPECT_EQ(copy().change_counter, 3u);
  // 11:00+01:00 is 10:00Z, which lies before the 10:30Z stored just above.
  publish_result_to_plc_state(*controller, WorkModeKind::StaticTorque, result(7, "2026-03-01T11:00:00+01:00"));
  EXPECT_EQ(copy().change_counter, 3u);
}

TEST_F(ControllerPublication, RecordsTheControllerDoesNotTakeLeaveTheViewAlone) {
  struct Case {
    std::string name;
    std::function<void(ControllerResultRecord&)> change;
  };
  // Each change spoils one property of a record that would otherwise be stored. 30 February has
  // the right shape but is no day, and "bogus" is refused although torque_unit still holds a valid
  // "Nm", because the display unit is looked at first.
  const std::vector<Case> cases = {
      {"no serial", [](ControllerResultRecord& r) { r.sensor_serial.reset(); }},
      {"another sensor", [](ControllerResultRecord& r) { r.sensor_serial = "305419897"; }},
      {"not an RQL ID", [](ControllerResultRecord& r) { r.sensor_serial = "sensor"; }},
      {"no time", [](ControllerResultRecord& r) { r.measured_at.reset(); }},
      {"not RFC 3339", [](ControllerResultRecord& r) { r.measured_at = "2026-03-01 10:00"; }},
      {"impossible date", [](ControllerResultRecord& r) { r.measured_at = "2026-02-30T10:00:00Z"; }},
      {"no unit", [](ControllerResultRecord& r) { r.torque_unit.reset(); }},
      {"not a torque unit", [](ControllerResultRecord& r) { r.torque_unit = "N-m"; }},
      {"display unit wins", [](ControllerResultRecord& r) { r.display_torque_unit = "bogus"; }},
      {"infinite torque", [](ControllerResultRecord& r) { r.final_torque = std::numeric_limits<double>::infinity(); }},
      {"NaN angle", [](ControllerResultRecord& r) { r.final_angle = std::numeric_limits<double>::quiet_NaN(); }},
  };
  // All cases share one controller, so the counter must still be 0 after the last one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerResultRecord record = result(1, "2026-03-01T10:00:00.000Z");
    c.change(record);
    publish_result_to_plc_state(*controller, WorkModeKind::StaticTorque, record);
    EXPECT_EQ(copy().change_counter, 0u);
  }
  // A serial with blanks names the same sensor; a "N.m" unit is Nm; REHIT shows as NOK.
  ControllerResultRecord record = result(1, "2026-03-01T10:00:00.000Z");
  // This record has the mode, sequence and time of most refused ones. That it is stored shows that
  // a refusal leaves no key behind to block a later valid record.
  record.sensor_serial = " 305419896 ";
  record.torque_unit = "n.M";
  record.qc_status = ControllerResultRecord::kQcRehit;
  publish_result_to_plc_state(*controller, WorkModeKind::StaticTorque, record);
  EXPECT_EQ(copy().change_counter, 1u);
  EXPECT_EQ(copy().qc_result, "NOK");
}

TEST_F(ControllerPublication, WithoutABoundSensorOrBeforeTheWorkStartedNothingIsStored) {
  view()->sensor.reset();
  publish_result_to_plc_state(*controller, WorkModeKind::StaticTorque, result(1, "2026-03-01T10:00:00.000Z"));
  EXPECT_EQ(copy().change_counter, 0u);

  {
    auto held = view();
    held->sensor = CurrentSensorIdentity{"s1", "305419896", "RQLA", 100.0};
    // The work starts at 10:00:00.500Z. The first result below is 500 ms too early and is refused;
    // the second has exactly the start time and is stored, so the limit is inclusive.
    held->work_target = ReadApiWorkTarget{std::nullopt, "305419896", "Nm", "2026-03-01T10:00:00.500Z", 9, 10.0};
  }
  publish_result_to_plc_state(*controller, WorkModeKind::StaticTorque, result(1, "2026-03-01T10:00:00.000Z"));
  EXPECT_EQ(copy().change_counter, 0u);
  publish_result_to_plc_state(*controller, WorkModeKind::StaticTorque, result(2, "2026-03-01T10:00:00.500Z"));
  EXPECT_EQ(copy().change_counter, 1u);
}

TEST_F(ControllerPublication, TheReadApisDisplayUnitStaysAndAPoisonedLayoutReadsAsBinaryV2) {
  {
    auto held = view();
    held->display_unit = "Lbf-ft";
    // This flag is what protects the unit: the result's own "kgf-cm" is accepted and the result is
    // counted, but display_unit keeps the value set here.
    held->display_unit_set_by_api = true;
  }
  ControllerResultRecord record = result(1, "2026-03-01T10:00:00.000Z");
  record.display_torque_unit = "kgf-cm";
  publish_result_to_plc_state(*controller, WorkModeKind::StaticTorque, record);
  EXPECT_EQ(copy().change_counter, 1u);
  EXPECT_EQ(copy().display_unit, "Lbf-ft");

  **controller->banks.layout.lock() = ModbusRegisterLayout::HybridUnified;
  EXPECT_EQ(current_register_layout(*controller), ModbusRegisterLayout::HybridUnified);
  // HybridUnified was the last layout written, yet it is not used once the lock is poisoned; the
  // reader falls back to a fixed layout instead.
  kestrane::testing::poison(controller->banks.layout);
  EXPECT_EQ(current_register_layout(*controller), ModbusRegisterLayout::PlcBinaryV2);
}

}  // namespace
}  // namespace kestrane::plc
