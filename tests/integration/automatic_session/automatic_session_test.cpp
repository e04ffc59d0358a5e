// The automatic static-torque session over a migrated database file: the profile snapshot a cycle is judged with,
// the per-sample cycle step with its state table, and the reservation a confirmation takes on the oldest cycle.

#include "work/automatic_session.h"

#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "db_test_support.h"
#include "factors/multiplier.h"
#include "rf/rf_errors.h"
#include "support/poison_lock.h"

namespace kestrane::work {
namespace {

using db::testing::migrated;
using db::testing::TempDir;

using kestrane::testing::poison;

// That `failure` is the capture family's `kind` (none: a text) carrying `value` (empty for a kind without one), said
// as `text` in the log and answered as measurement_unavailable with `text` as its detail.
void expect_capture_kind(const CaptureCommandError& failure, std::optional<CaptureErrorKind> kind,
                         const std::string& value, const std::string& text) {
  if (kind.has_value()) {
    const auto* held = std::get_if<CaptureFailure>(&failure.value());
    ASSERT_NE(held, nullptr) << text;
    EXPECT_EQ(held->kind, *kind) << text;
    EXPECT_EQ(held->values.empty() ? std::string() : held->values.front(), value) << text;
  } else {
    EXPECT_TRUE(std::holds_alternative<std::string>(failure.value())) << text;
  }
  EXPECT_EQ(capture_error_description(failure), text);
  const base::CommandError answer = capture_error_to_command_error(failure);
  EXPECT_EQ(answer.code(), "measurement_unavailable") << text;
  EXPECT_EQ(answer.detail(), text);
}

// That a step of the RF family failed on the poisoned lock `name`, answered as device_unavailable with its poison
// text as the detail.
void expect_rf_poisoned(const std::expected<void, rf::RfFault>& step, const std::string& name) {
  ASSERT_FALSE(step.has_value()) << name;
  const auto* failure = std::get_if<rf::RfFailure>(&step.error().error);
  ASSERT_NE(failure, nullptr) << name;
  EXPECT_EQ(failure->kind, rf::RfErrorKind::LockPoisoned) << name;
  EXPECT_EQ(failure->values, std::vector<std::string>{name});
  EXPECT_EQ(rf::rf_fault_text(step.error()), name + " lock was poisoned");
  const base::CommandError answer = rf::map_rf_fault(step.error());
  EXPECT_EQ(answer.code(), "device_unavailable") << name;
  EXPECT_EQ(answer.detail(), name + " lock was poisoned");
}

class AutomaticSession : public ::testing::Test {
 protected:
  void SetUp() override {
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) "
        "VALUES ('sensor-1', 8, 'RQLA', '169552957', 100.0, 1, '2026-01-01T00:00:00.000Z')");
  }

  void exec(const std::string& sql) {
    auto database = state->lock_database();
    ASSERT_TRUE(database) << database.error();
    auto done = (*database)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // A new newest static torque profile; `local_torque_ratio` is an SQL literal.
  void add_profile(const std::string& id, const std::string& workpiece, const std::string& sensor_id = "sensor-1",
                   bool multiplier_enabled = false, const std::string& local_torque_ratio = "NULL") {
    exec(
        "INSERT INTO measurement_profiles (id, name, workstation, workpiece_number, work_mode, target_torque, "
        "torque_unit, condition, precision_percent, sensor_id, multiplier_enabled, local_torque_ratio, "
        "created_at_utc) VALUES ('" +
        id + "', 'n', 'WS-7', '" + workpiece + "', 'peak', 45.5, 'Kgf-cm', 'plus_minus', 2.5, '" + sensor_id + "', " +
        (multiplier_enabled ? "1" : "0") + ", " + local_torque_ratio + ", '2026-01-01T00:00:00.000Z')");
  }

  // The load, its failure as the text the capture family gives it.
  std::expected<StaticCaptureProfile, std::string> load(std::optional<std::string_view> workpiece = std::nullopt) {
    auto database = state->lock_database();
    if (!database) return std::unexpected(database.error());
    auto loaded = load_static_capture_profile(**database, workpiece);
    if (!loaded) return std::unexpected(capture_error_description(loaded.error()));
    return std::move(*loaded);
  }

  StaticTorqueAutomaticSession session() { return **state->work.static_torque_automatic_session.lock(); }

  // One sample's cycle step for the session's current generation.
  void step(std::uint32_t static_raw) { run_automatic_cycle_step(state->work, session().generation, static_raw); }

  TempDir dir;
  std::shared_ptr<app::AppState> state = app::AppState::create(migrated(dir.file()), dir.file());
};

TEST_F(AutomaticSession, TheSnapshotIsTheNewestProfileWithItsSensorMultiplierAndTorqueFactor) {
  add_profile("p-old", "WP-OLD");
  add_profile("p-new", "WP-NEW", "sensor-1", true, "2.5");
  exec(
      "INSERT INTO torque_factor_settings (id, name, tool_type, spec_system, bolt_spec, bolt_grade, joint_type, "
      "ignore_torque_seconds, prompt_enabled, measured_torque_nm, display_torque_nm, torque_factor, created_at_utc, "
      "updated_at_utc) VALUES ('f', 'f', 't', 's', 'b', 'g', 'j', 0, 0, 10, 12, 1.2, '2026-01-01T00:00:00.000Z', "
      "'2026-01-01T00:00:00.000Z')");
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, (StaticCaptureProfile{
                         .sensor = sensors::SensorBinding{"RQLA", 1, "169552957", 100.0, 8},
                         .workpiece_number = "WP-NEW",
                         .workstation = "WS-7",
                         .torque_unit = "Kgf-cm",
                         .condition = "plus_minus",
                         .work_mode = "peak",
                         .sensor_id = "sensor-1",
                         .target_torque = 45.5,
                         .precision_percent = 2.5,
                         .multiplier_ratio = 2.5,
                         .torque_factor = 1.2,
                         .multiplier_enabled = true,
                     }));
  // A given workpiece number replaces the profile's, even an empty one.
  EXPECT_EQ(load("WP-9")->workpiece_number, "WP-9");
  EXPECT_EQ(load("")->workpiece_number, "");
}

TEST_F(AutomaticSession, TheMultiplierIsResolvedEvenWhenTheProfileHasItOff) {
  exec(
      "INSERT OR REPLACE INTO global_double_force_setting VALUES ('global-sensor', 1, 1.0, 1.0, 1.0, 3.0, 1.0, 1.0, "
      "100, 100, 100, 'On', '2026-01-01T00:00:00.000Z')");
  add_profile("p1", "A", "sensor-1", false);
  EXPECT_EQ(load()->multiplier_ratio, 1.0);
  add_profile("p2", "B", "sensor-1", true);
  EXPECT_EQ(load()->multiplier_ratio, 3.0);  // no override: the global setting decides
  add_profile("p3", "C", "sensor-1", false, "0");
  EXPECT_EQ(load().error(), "倍力器扭矩比必須是大於 0 的有限數值");
  add_profile("p4", "D", "sensor-1", true, "4");
  EXPECT_EQ(load()->multiplier_ratio, 4.0);
}

TEST_F(AutomaticSession, LoadFailuresAreTheTextsOfTheStepThatFailed) {
  exec("DELETE FROM measurement_profiles");
  EXPECT_EQ(load().error(), "Query returned no rows");
  // A sensor id without a row loads with the sensor absent.
  add_profile("p1", "A", "no-such-sensor");
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->sensor.has_value());
  EXPECT_EQ(loaded->sensor_id, "no-such-sensor");
  // A text where a number belongs fails with the database layer's text.
  exec("UPDATE measurement_profiles SET precision_percent = 'five'");
  EXPECT_FALSE(load().has_value());
  EXPECT_NE(load().error(), "Query returned no rows");
}

TEST_F(AutomaticSession, AnUnreadableProfileSensorOrTorqueFactorIsUnavailableWithSQLitesMessage) {
  add_profile("p1", "A");
  struct Case {
    const char* breaks;
    const char* message;
  };
  // A text compares above every number, so the text factor is the one in force and then fails the typed read.
  const Case cases[] = {
      {"UPDATE sensors SET ability = X'00' WHERE id = 'sensor-1'", "column 3 (ability) holds BLOB, expected REAL"},
      {"UPDATE sensors SET ability = 100.0 WHERE id = 'sensor-1'; "
       "INSERT INTO torque_factor_settings (id, name, tool_type, spec_system, bolt_spec, bolt_grade, joint_type, "
       "ignore_torque_seconds, prompt_enabled, measured_torque_nm, display_torque_nm, torque_factor, created_at_utc, "
       "updated_at_utc) VALUES ('f', 'f', 't', 's', 'b', 'g', 'j', 0, 0, 10, 12, 'abc', '2026-01-01T00:00:00.000Z', "
       "'2026-01-01T00:00:00.000Z')",
       "column 0 (torque_factor) holds TEXT, expected REAL"},
      // The profile read: its table without rows, then a text where a number belongs.
      {"DELETE FROM measurement_profiles", "Query returned no rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    exec(c.breaks);
    auto database = state->lock_database();
    ASSERT_TRUE(database) << database.error();
    auto loaded = load_static_capture_profile(**database, std::nullopt);
    database->unlock();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(capture_error_description(loaded.error()), c.message);
    const base::CommandError answer = capture_error_to_command_error(loaded.error());
    EXPECT_EQ(answer.code(), "measurement_unavailable");
    EXPECT_EQ(answer.detail(), c.message);
  }
}

TEST_F(AutomaticSession, SamplesZeroThenNonZeroThenZeroQueueOneCycleWithTheProfileOfItsStart) {
  add_profile("p1", "WP-1");
  ASSERT_TRUE(activate_automatic_session(state->work, std::nullopt, "  owner-token \t"));
  const StaticTorqueAutomaticSession armed = session();
  EXPECT_EQ(armed.owner_token, "owner-token");
  EXPECT_EQ(armed.generation, 1u);

  step(0);
  EXPECT_FALSE(session().cycle_in_progress.has_value());
  step(120);
  ASSERT_TRUE(session().cycle_in_progress.has_value());
  EXPECT_EQ(session().cycle_in_progress->workpiece_number, "WP-1");
  EXPECT_FALSE(session().open_marker.has_value());
  add_profile("p2", "WP-2");  // a profile saved mid-cycle belongs to the next cycle
  step(340);
  step(0);
  const StaticTorqueAutomaticSession after = session();
  ASSERT_EQ(after.completed_cycles.size(), 1u);
  EXPECT_EQ(after.completed_cycles[0].sequence, 1u);
  EXPECT_EQ(after.completed_cycles[0].snapshot.workpiece_number, "WP-1");
  EXPECT_EQ(after.generation, armed.generation);  // closing a cycle is no reset
  EXPECT_EQ(after.cycle_counter, armed.cycle_counter + 1);
  EXPECT_FALSE(after.cycle_in_progress.has_value());

  step(5);
  step(0);
  ASSERT_EQ(session().completed_cycles.size(), 2u);
  EXPECT_EQ(session().completed_cycles[1].sequence, 2u);
  EXPECT_EQ(session().completed_cycles[1].snapshot.workpiece_number, "WP-2");
}

TEST_F(AutomaticSession, OnlyTheStaticChannelDecidesAndOnlyTheCurrentGenerationOfAnActiveSessionCounts) {
  add_profile("p1", "WP-1");
  step(500);  // inactive: nothing
  EXPECT_FALSE(session().cycle_in_progress.has_value());
  EXPECT_EQ(session().cycle_counter, 0u);

  ASSERT_TRUE(activate_automatic_session(state->work, 7, std::nullopt));
  const std::uint64_t generation = session().generation;
  run_automatic_cycle_step(state->work, generation + 1, 500);  // a sample of another generation
  EXPECT_FALSE(session().cycle_in_progress.has_value());
  run_automatic_cycle_step(state->work, generation, 500);
  ASSERT_TRUE(session().cycle_in_progress.has_value());
  run_automatic_cycle_step(state->work, generation - 1, 0);
  EXPECT_TRUE(session().cycle_in_progress.has_value());
  // The sample's hydraulic or impact channel plays no part: its static channel is 0, so it closes the cycle.
  run_automatic_cycle_step(state->work, generation, 0);
  EXPECT_EQ(session().completed_cycles.size(), 1u);
}

TEST_F(AutomaticSession, AFailedLoadKeepsTheCycleOpeningUntilAZeroSampleResetsIt) {
  exec("DELETE FROM measurement_profiles");
  ASSERT_TRUE(activate_automatic_session(state->work, std::nullopt, "t"));
  const StaticTorqueAutomaticSession armed = session();
  step(120);
  EXPECT_EQ(session().open_marker, armed.cycle_counter + 1);
  add_profile("p1", "WP-1");
  step(340);  // still opening: no second load
  EXPECT_FALSE(session().cycle_in_progress.has_value());
  EXPECT_EQ(session().cycle_counter, armed.cycle_counter + 1);
  step(0);
  const StaticTorqueAutomaticSession reset = session();
  EXPECT_FALSE(reset.open_marker.has_value());
  EXPECT_EQ(reset.generation, armed.generation + 1);
  EXPECT_EQ(reset.cycle_counter, armed.cycle_counter + 2);
  EXPECT_TRUE(reset.completed_cycles.empty());
  step(120);
  EXPECT_TRUE(session().cycle_in_progress.has_value());
}

TEST_F(AutomaticSession, AnInstalledSnapshotLinksItsSensorOnlyWhenTheReceiverHasNone) {
  add_profile("p1", "WP-1", "sensor-1");
  ASSERT_TRUE(activate_automatic_session(state->work, std::nullopt, "t"));
  step(120);
  EXPECT_EQ((*state->receivers.serial_connection.lock())->current_sensor_id, "sensor-1");
  step(0);
  (*state->receivers.serial_connection.lock())->current_sensor_id = "sensor-2";
  step(120);
  EXPECT_EQ((*state->receivers.serial_connection.lock())->current_sensor_id, "sensor-2");
}

TEST_F(AutomaticSession, DeactivatingDuringACycleDropsItAndKeepsTheQueue) {
  add_profile("p1", "WP-1");
  ASSERT_TRUE(activate_automatic_session(state->work, std::nullopt, "t"));
  step(10);
  step(0);
  step(20);
  ASSERT_TRUE(disarm_automatic_session(state->work));
  const StaticTorqueAutomaticSession off = session();
  EXPECT_FALSE(off.active);
  EXPECT_FALSE(off.owner_token.has_value());
  EXPECT_FALSE(off.cycle_in_progress.has_value());
  EXPECT_EQ(off.completed_cycles.size(), 1u);
  step(0);
  EXPECT_EQ(session().completed_cycles.size(), 1u);
  // Deactivating an inactive session still resets its cycle.
  ASSERT_TRUE(disarm_automatic_session(state->work));
  EXPECT_EQ(session().generation, off.generation + 1);
}

TEST_F(AutomaticSession, ReservationsTakeTheOldestCycleOneConfirmationAtATime) {
  add_profile("p1", "  ");
  ASSERT_TRUE(activate_automatic_session(state->work, std::nullopt, "t"));
  expect_capture_kind(reserve_completed_cycle(state->work, "W").error(), CaptureErrorKind::NoCompletedCycle, "",
                      "No completed automatic cycle is waiting for confirmation");
  for (int i = 0; i < 3; ++i) {
    step(100);
    step(0);
  }
  // Re-activation keeps the queue.
  ASSERT_TRUE(activate_automatic_session(state->work, std::nullopt, "u"));
  ASSERT_EQ(session().completed_cycles.size(), 3u);

  auto first = reserve_completed_cycle(state->work, "  WP-CMD ");
  ASSERT_TRUE(first) << capture_error_description(first.error());
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->sequence, 1u);
  EXPECT_EQ((*first)->snapshot.workpiece_number, "WP-CMD");  // a blank snapshot takes the command's, trimmed
  expect_capture_kind(reserve_completed_cycle(state->work, "W").error(), CaptureErrorKind::ConfirmationInProgress, "",
                      "A static torque confirmation already holds the oldest completed cycle");
  ASSERT_TRUE(complete_cycle_reservation(state->work, 1));
  EXPECT_FALSE(session().reservation.has_value());

  // A failed confirmation gives its cycle back to the next one.
  auto second = reserve_completed_cycle(state->work, "W");
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ((*second)->sequence, 2u);
  expect_capture_kind(abandon_cycle_reservation(state->work, 2, CaptureCommandError(std::string("insert failed"))),
                      std::nullopt, "", "insert failed");
  auto retried = reserve_completed_cycle(state->work, "W");
  ASSERT_TRUE(retried && retried->has_value());
  EXPECT_EQ((*retried)->sequence, 2u);

  // A reservation that changed meanwhile completes nothing.
  (*state->work.static_torque_automatic_session.lock())->reservation = 3;
  expect_capture_kind(complete_cycle_reservation(state->work, 2).error(), CaptureErrorKind::ReservationChanged, "",
                      "The reserved automatic cycle changed before its confirmation completed");
  EXPECT_EQ(session().completed_cycles.size(), 2u);
  EXPECT_EQ(session().reservation, 3u);
  // Not its reservation: left alone.
  expect_capture_kind(abandon_cycle_reservation(state->work, 2, CaptureCommandError(std::string("x"))), std::nullopt,
                      "", "x");
  EXPECT_EQ(session().reservation, 3u);
  (*state->work.static_torque_automatic_session.lock())->reservation = 2;
  ASSERT_TRUE(complete_cycle_reservation(state->work, 2));
  (*state->work.static_torque_automatic_session.lock())->reservation.reset();

  // Inactive with an empty queue: a manual confirmation.
  ASSERT_TRUE(disarm_automatic_session(state->work));
  auto last = reserve_completed_cycle(state->work, "W");
  ASSERT_TRUE(last && last->has_value());
  ASSERT_TRUE(complete_cycle_reservation(state->work, (*last)->sequence));
  auto manual = reserve_completed_cycle(state->work, "W");
  ASSERT_TRUE(manual);
  EXPECT_FALSE(manual->has_value());
}

// The arming steps are the RF family's (the work start and the automatic session commands run them), the
// reservation's the capture family's (the static torque confirmation runs them): a poisoned lock is each family's
// one kind carrying the lock's name, answered as the lock's poison text always was.
TEST_F(AutomaticSession, APoisonedLockIsTheStepsFamilysKindCarryingItsName) {
  const std::string session_lock = "Static torque automatic session";
  poison(state->work.static_torque_automatic_session);
  expect_rf_poisoned(reset_automatic_session(state->work), session_lock);
  expect_rf_poisoned(activate_automatic_session(state->work, std::nullopt, "t"), session_lock);
  const std::string poisoned_text = session_lock + " lock was poisoned";
  expect_capture_kind(reserve_completed_cycle(state->work, "W").error(), CaptureErrorKind::LockPoisoned, session_lock,
                      poisoned_text);
  expect_capture_kind(complete_cycle_reservation(state->work, 1).error(), CaptureErrorKind::LockPoisoned, session_lock,
                      poisoned_text);
  expect_capture_kind(abandon_cycle_reservation(state->work, 1, CaptureCommandError(std::string("first"))),
                      CaptureErrorKind::LockPoisoned, session_lock, poisoned_text);
  run_automatic_cycle_step(state->work, 0, 120);  // passed over
  poison(state->work.rf_sample_processing);
  expect_rf_poisoned(disarm_automatic_session(state->work), "RF sample processing");
}

}  // namespace
}  // namespace kestrane::work
