// A flood of samples from a simulated receiver while other threads arm and disarm the automatic session, start and
// stop static torque work with automatic capture, sign in and out, and confirm and give back queued cycles. The
// Debug build's lock-order checks abort on any violation; every call must be answered, and afterwards the session
// still cuts cycles from the stream.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../rf_sessions/simulated_receivers_fixture.h"
#include "work/automatic_session.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

class AutomaticSessionStress : public SimulatedReceiversFixture {
 protected:
  work::StaticTorqueAutomaticSession session() { return **state_->work.static_torque_automatic_session.lock(); }
};

TEST_F(AutomaticSessionStress, ASampleFloodWithConcurrentStartsStopsActivationsAndLogoutsNeitherHangsNorBreaksOrder) {
  // The simulator's sensor 0A1B2C3D on channel 16, and a static torque profile for it.
  exec(
      "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) "
      "VALUES ('sensor-sim', 16, 'RQLA', '169552957', 100.0, 1, '2026-01-01T00:00:00.000Z')");
  exec(
      "INSERT INTO measurement_profiles (id, name, workpiece_number, target_torque, torque_unit, sensor_id, "
      "created_at_utc) VALUES ('p', 'p', 'WP', 40.0, 'Nm', 'sensor-sim', '2026-01-01T00:00:00.000Z')");
  rfsim::Options options;
  // Half of each 20 ms period at zero: cycles open and close all the time.
  options.torque = rfsim::Profile{rfsim::Profile::Shape::Sine, 0, 1000, 0.02};
  options.samples_per_second = 2000;
  rfsim::Simulator& receiver = open_receiver(options);
  ASSERT_TRUE(receiver.apply(rfsim::cmd::Sampling{true}));
  const std::string other = sign_in_new_user(token_, "operator", "[C]", base::Json::object());
  ASSERT_FALSE(other.empty());

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  const auto until_stopped = [&](auto&& round) {
    return [&, round] {
      while (!stop.load()) {
        round();
        answered.fetch_add(1);
      }
    };
  };
  std::vector<std::thread> threads;
  threads.emplace_back(until_stopped([&] {
    (void)call("activate_static_torque_automatic_session", {{"sessionToken", token_}});
    (void)call("deactivate_static_torque_automatic_session", {{"sessionToken", token_}});
  }));
  threads.emplace_back(until_stopped([&] {
    (void)call("send_static_torque_start_work", {{"sessionToken", token_}, {"automaticCapture", true}});
    (void)call("send_static_torque_stop_work", {{"sessionToken", token_}});
  }));
  threads.emplace_back(until_stopped([&] {
    const std::string token = login("operator", "pw-secret");
    (void)call("activate_static_torque_automatic_session", {{"sessionToken", "  " + token + " "}});
    (void)call("logout_user", {{"sessionToken", token}});
  }));
  threads.emplace_back(until_stopped([&] {
    // A STOP ends the simulator's samples: they are switched on again at once.
    (void)receiver.apply(rfsim::cmd::Sampling{true});
    auto reserved = work::reserve_completed_cycle(state_->work, "W");
    if (reserved && reserved->has_value()) {
      if ((*reserved)->sequence % 2 == 0) {
        (void)work::complete_cycle_reservation(state_->work, (*reserved)->sequence);
      } else {
        (void)work::abandon_cycle_reservation(state_->work, (*reserved)->sequence,
                                              work::CaptureCommandError(std::string("given back")));
      }
    }
    std::this_thread::sleep_for(1ms);  // paces the confirmations a little against the stream
  }));
  // The flood runs for at least three seconds, and on a slow machine until it has done its share of rounds and
  // samples.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(wait_until([&] { return answered.load() > 8 && receiver.stats().samples_sent > 1000u; }))
      << answered.load() << " rounds, " << receiver.stats().samples_sent << " samples";
  stop = true;
  for (auto& thread : threads) thread.join();

  // The flood goes on: an armed session still cuts and queues cycles, and disarming it stops that.
  (void)call("send_static_torque_stop_work", {{"sessionToken", token_}});
  ASSERT_TRUE(receiver.apply(rfsim::cmd::Sampling{true}));
  ASSERT_TRUE(call("activate_static_torque_automatic_session", {{"sessionToken", token_}}));
  const std::uint64_t sequence = session().completed_sequence;
  ASSERT_TRUE(wait_until([&] { return session().completed_sequence >= sequence + 3; }));
  ASSERT_TRUE(call("deactivate_static_torque_automatic_session", {{"sessionToken", token_}}));
  EXPECT_FALSE(session().active);
  EXPECT_FALSE(session().cycle_in_progress.has_value());
}

}  // namespace
}  // namespace kestrane::app::testing
