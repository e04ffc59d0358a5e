// The automatic session's two commands through the dispatcher, with samples streamed by a simulated receiver on a
// pseudo-terminal through the real serial code and drain loop.

#include <chrono>
#include <string>

#include "../rf_sessions/simulated_receivers_fixture.h"
#include "work/automatic_session.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

// Gives each test one sensor and two profiles, then helpers that send commands, stream torque
// samples and read the session back. Samples are handled asynchronously after they are sent, so
// the tests poll with wait_until before they judge their effect.
class AutomaticSessionCommands : public SimulatedReceiversFixture {
 protected:
  void SetUp() override {
    SimulatedReceiversFixture::SetUp();
    // The sensor goes in before the profiles because both name sensor-1 as their sensor_id.
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) "
        "VALUES ('sensor-1', 8, 'RQLA', '169552957', 100.0, 1, '2026-01-01T00:00:00.000Z')");
    add_profile("p-old", "WP-OLD");
    // Both profiles carry the same created_at_utc, so the timestamp cannot tell them apart. The
    // tests expect the one inserted last, WP-NEW, to count as the newest.
    add_profile("p-new", "WP-NEW");
  }

  void add_profile(const std::string& id, const std::string& workpiece) {
    exec(
        "INSERT INTO measurement_profiles (id, name, workpiece_number, target_torque, torque_unit, sensor_id, "
        "created_at_utc) VALUES ('" +
        id + "', 'n', '" + workpiece + "', 40.0, 'Nm', 'sensor-1', '2026-01-01T00:00:00.000Z')");
  }

  // Returns a copy, and the lock is released when the statement ends. Two calls in a row may
  // therefore see different states while samples are still arriving.
  work::StaticTorqueAutomaticSession session() { return **state_->work.static_torque_automatic_session.lock(); }

  // Returns once the samples are sent, not once they are processed. A failed ASSERT leaves only
  // this helper, not the calling test.
  void stream(rfsim::Simulator& receiver, std::initializer_list<std::uint32_t> static_raws) {
    for (const std::uint32_t raw : static_raws) {
      auto sent = receiver.apply(rfsim::cmd::SendRaw{rfsim::torque_sample_frame({.static_raw = raw, .battery = 80})});
      ASSERT_TRUE(sent) << sent.error();
    }
  }

  CommandResult activate(const std::string& token) {
    return call("activate_static_torque_automatic_session", {{"sessionToken", token}});
  }
  CommandResult deactivate(const std::string& token) {
    return call("deactivate_static_torque_automatic_session", {{"sessionToken", token}});
  }
};

TEST_F(AutomaticSessionCommands, StreamedStaticTorqueQueuesOneCycleWithTheNewestProfile) {
  rfsim::Simulator& receiver = open_receiver();
  const auto armed = activate(token_);
  ASSERT_TRUE(armed) << armed.error().dump();
  EXPECT_EQ(*armed, base::Json(nullptr));
  const work::StaticTorqueAutomaticSession on = session();
  EXPECT_TRUE(on.active);
  EXPECT_EQ(on.owner_token, token_);
  // Activation by command ties the session to the owner's token and leaves the context id unset.
  EXPECT_FALSE(on.bound_context_id.has_value());

  // The first 0 opens nothing, 120 opens the cycle and takes its snapshot, 340 continues it, and
  // the last 0 closes it and queues it as sequence 1.
  stream(receiver, {0, 120, 340, 0});
  // The pass of the last sample has stored it as the latest torque sample once the cycle is queued.
  ASSERT_TRUE(wait_until([&] {
    // The sample is copied out so that its lock is released before session() takes the other one.
    // Without the check for raw 0, the wait could end while the latest sample is still 340.
    const std::optional<work::LatestTorqueSample> latest = **state_->work.latest_torque_sample.lock();
    return !session().completed_cycles.empty() && latest.has_value() && latest->sample.static_raw == 0;
  }));
  const work::StaticTorqueAutomaticSession after = session();
  ASSERT_EQ(after.completed_cycles.size(), 1u);
  EXPECT_EQ(after.completed_cycles[0].sequence, 1u);
  EXPECT_EQ(after.completed_cycles[0].snapshot.workpiece_number, "WP-NEW");
  EXPECT_EQ(after.completed_cycles[0].snapshot.sensor_id, "sensor-1");
  EXPECT_FALSE(after.cycle_in_progress.has_value());
  // The latest torque sample carries the cycle's snapshot past its end.
  const std::optional<work::LatestTorqueSample> latest = **state_->work.latest_torque_sample.lock();
  ASSERT_TRUE(latest.has_value());
  ASSERT_TRUE(latest->snapshot.has_value());
  EXPECT_EQ(latest->snapshot->workpiece_number, "WP-NEW");
  EXPECT_EQ(latest->sample.static_raw, 0u);

  // Deactivation keeps the queued cycle; the next samples open none.
  const auto off = deactivate(token_);
  ASSERT_TRUE(off) << off.error().dump();
  EXPECT_EQ(*off, base::Json(nullptr));
  stream(receiver, {200});
  // Waiting for 200 to be stored shows that the sample went through, so the missing cycle below is
  // not just a sample still on its way.
  ASSERT_TRUE(wait_until([&] { return (**state_->work.latest_torque_sample.lock())->sample.static_raw == 200u; }));
  EXPECT_FALSE(session().cycle_in_progress.has_value());
  EXPECT_FALSE(session().open_marker.has_value());
  EXPECT_FALSE(session().active);
  EXPECT_EQ(session().completed_cycles.size(), 1u);
}

// Every sample of a cycle keeps that cycle's snapshot as the latest torque sample's, whatever the latest sample held
// before: the snapshot of the previous cycle (a profile was added in between), or nothing (it was taken mid-cycle).
TEST_F(AutomaticSessionCommands, TheLatestTorqueSampleFollowsTheSnapshotOfEachCycle) {
  rfsim::Simulator& receiver = open_receiver();
  const auto armed = activate(token_);
  ASSERT_TRUE(armed) << armed.error().dump();
  const auto latest = [&] { return **state_->work.latest_torque_sample.lock(); };
  // Raw value and workpiece are compared on one copy, so a match cannot mix two different samples.
  const auto holds = [&](std::uint32_t raw, const std::string& workpiece) {
    return wait_until([&] {
      const std::optional<work::LatestTorqueSample> now = latest();
      return now.has_value() && now->sample.static_raw == raw && now->snapshot.has_value() &&
             now->snapshot->workpiece_number == workpiece;
    });
  };

  // No closing zero yet: the cycle stays open, so 340 is checked as a sample in mid-cycle.
  stream(receiver, {0, 120, 340});
  ASSERT_TRUE(holds(340, "WP-NEW"));
  stream(receiver, {0});
  ASSERT_TRUE(wait_until([&] { return session().completed_cycles.size() == 1; }));

  add_profile("p-newer", "WP-NEWER");
  // 150 opens the second cycle, which loads the profile just added, while the latest sample still
  // holds the WP-NEW snapshot that has to be replaced.
  stream(receiver, {150, 260});
  EXPECT_TRUE(holds(260, "WP-NEWER"));
  const auto taken_at = latest()->captured_at;

  **state_->work.latest_torque_sample.lock() = std::nullopt;
  // With the latest sample cleared, 270 can get its snapshot only from the cycle still in
  // progress.
  stream(receiver, {270});
  EXPECT_TRUE(holds(270, "WP-NEWER"));
  // Equal times are accepted because two samples may be captured at the same instant.
  EXPECT_GE(latest()->captured_at, taken_at);
  stream(receiver, {0});
  ASSERT_TRUE(wait_until([&] { return session().completed_cycles.size() == 2; }));
  EXPECT_EQ(session().completed_cycles[1].snapshot.workpiece_number, "WP-NEWER");
}

TEST_F(AutomaticSessionCommands, LogoutEndsASessionActivatedWithABlankPaddedTokenAndDropsItsLeftoverCycles) {
  rfsim::Simulator& receiver = open_receiver();
  // The padding is trimmed before the token is stored. Otherwise the logout below, which sends the
  // plain token, would not match the owner.
  ASSERT_TRUE(activate("  " + token_ + " \t"));
  EXPECT_EQ(session().owner_token, token_);
  stream(receiver, {0, 120, 340, 0, 90});
  // One cycle queued and a second one running.
  ASSERT_TRUE(wait_until([&] {
    const work::StaticTorqueAutomaticSession now = session();
    // Both conditions are needed: the first cycle is queued at the second 0, before 90 has opened
    // the next one.
    return now.completed_cycles.size() == 1 && now.cycle_in_progress.has_value();
  }));

  const auto out = call("logout_user", {{"sessionToken", token_}});
  ASSERT_TRUE(out) << out.error().dump();
  const work::StaticTorqueAutomaticSession ended = session();
  EXPECT_FALSE(ended.active);
  EXPECT_FALSE(ended.owner_token.has_value());
  EXPECT_FALSE(ended.cycle_in_progress.has_value());
  // Unlike a deactivation, which keeps the queue, the owner's logout empties it.
  EXPECT_TRUE(ended.completed_cycles.empty());
  EXPECT_FALSE(ended.reservation.has_value());
}

TEST_F(AutomaticSessionCommands, AnotherLoginTakesTheSessionOverAndAnyRunWorkUserSwitchesItOff) {
  ASSERT_TRUE(activate(token_));
  const std::string other = sign_in_new_user(token_, "operator", "[C]", base::Json::object());
  // Read after the first activation, so the later checks count only the resets that follow.
  const std::uint64_t generation = session().generation;
  ASSERT_TRUE(activate(other));
  EXPECT_EQ(session().owner_token, other);
  EXPECT_EQ(session().generation, generation + 1);
  // Logging out the first owner no longer ends it.
  ASSERT_TRUE(call("logout_user", {{"sessionToken", token_}}));
  EXPECT_TRUE(session().active);
  ASSERT_TRUE(deactivate(other));
  EXPECT_FALSE(session().active);
  ASSERT_TRUE(deactivate(other));  // already off: still answered null, the cycle reset again
  // The takeover and the two deactivations each add one, the first owner's logout none: from 1 the
  // generation goes to 2, 3 and 4.
  EXPECT_EQ(session().generation, generation + 3);
}

// Without receivers: the poisoned session lock would fail the shutdown's RF step in the receivers' tear-down.
class AutomaticSessionCommandErrors : public DispatcherFixture {
 protected:
  // Usable only while the lock is healthy, as the lock result is dereferenced unchecked. The test
  // calls it only before it poisons the lock.
  work::StaticTorqueAutomaticSession session() { return **state_->work.static_torque_automatic_session.lock(); }
  CommandResult activate(const std::string& token) {
    return call("activate_static_torque_automatic_session", {{"sessionToken", token}});
  }
  CommandResult deactivate(const std::string& token) {
    return call("deactivate_static_torque_automatic_session", {{"sessionToken", token}});
  }
};

TEST_F(AutomaticSessionCommandErrors, TheSessionCheckAndPoisonedLocksAreAnsweredAsTheRfFamilyMapsThem) {
  const std::string token_ = login("admin", kAdminPassword);
  // The viewer has a valid login but no run_work, which separates the forbidden answer from
  // session_required.
  const std::string viewer = sign_in_new_user(token_, "viewer", "[C]", {{"run_work", false}});
  for (const char* command :
       {"activate_static_torque_automatic_session", "deactivate_static_torque_automatic_session"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, {{"sessionToken", "no-such-token"}}).error().at("code"), "session_required");
    EXPECT_EQ(call(command, {{"sessionToken", viewer}}).error().at("code"), "forbidden");
    EXPECT_FALSE(session().active);
  }
  try {
    // The exception unwinds while the guard is alive, and that poisons the lock. The guard must
    // therefore be declared inside the try block, ahead of the throw.
    auto guard = state_->work.static_torque_automatic_session.lock();
    throw std::runtime_error("failing while holding the session");
  } catch (const std::runtime_error&) {
  }
  // This token passes the session and permission checks, so the failure comes from the lock.
  const auto failed = activate(token_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().at("code"), "device_unavailable");
  // The lock stays poisoned after the first failed command, so deactivation gets the same answer.
  EXPECT_EQ(deactivate(token_).error().at("code"), "device_unavailable");
}

}  // namespace
}  // namespace kestrane::app::testing
