/*
 * Exercises how ending a login session, or clearing one piece of RF work, tears down the shared
 * application state, and what that state looks like when freshly created. The release tests build
 * an in-memory state, arm it through one helper, then call the release functions and read each
 * piece back through its own lock. Ownership is matched by session token, while clearing work is
 * matched by context id. A guard that is alive while an exception unwinds poisons its lock, and
 * several tests use this to check that one failed lock leaves the others working.
 */
#include "app/session_release.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "rf/rf_errors.h"
#include "work/work_context.h"

namespace kestrane::app {
namespace {

constexpr std::string_view kTokenA = "6f9f4c1e-2b7a-4d8e-9c3f-1a2b3c4d5e6f";
constexpr std::string_view kTokenB = "0b1c2d3e-4f50-4a61-8b72-9c8d7e6f5a4b";

// The database lives in memory, yet a path is still passed because the state derives the settings
// path from its directory, which the initial values test checks. If opening fails, value() throws
// and the test fails here.
std::shared_ptr<AppState> make_state() {
  return AppState::create(db::Connection::open_in_memory().value(), "/tmp/kestrane.sqlite3");
}

// Work started by `token` with the automatic session armed and bound to it, as a running page leaves the state.
void start_work(AppState& app, std::uint64_t id, std::string_view token) {
  **app.work.rf_work_context.lock() = work::RfWorkContext{.owner_session_token = std::string(token), .context_id = id};
  // The guard is a temporary that ends with this statement, so the reference points at the live
  // state without holding the lock.
  auto& automatic = **app.work.static_torque_automatic_session.lock();
  automatic.active = true;
  automatic.bound_context_id = id;
  automatic.owner_token = std::string(token);
  // Matches the sequence of the completed cycle pushed below, so the tests can tell whether the
  // pair survives a release.
  automatic.reservation = 7;
  automatic.cycle_in_progress = work::StaticCaptureProfile{};
  automatic.completed_cycles.push_back(work::CompletedCycle{.snapshot = {}, .sequence = 7});
  // This guard is named and held until the function returns, so both writes happen under one lock
  // and the caller can lock the record again afterwards.
  auto record = app.controller->work_record.lock();
  (*record)->sensor = plc::CurrentSensorIdentity{"sensor-1", "305419896", "RQL", 100.0};
  (*record)->work_target = plc::ReadApiWorkTarget{.context_id = id};
}

using work::clear_rf_work_context;

TEST(SessionReleaseTest, ClearingTheWorkContextTakesItsAutomaticSessionAndControllerWorkAlong) {
  auto app = make_state();
  start_work(*app, 5, kTokenA);
  // The running work has id 5, so asking for 4 returns false and leaves the context in place.
  EXPECT_EQ(clear_rf_work_context(app->work, 4).value(), false);
  EXPECT_TRUE(app->work.rf_work_context.lock().value()->has_value());

  EXPECT_EQ(clear_rf_work_context(app->work, 5).value(), true);
  EXPECT_FALSE(app->work.rf_work_context.lock().value()->has_value());
  EXPECT_FALSE(app->controller->work_record.lock().value()->work_target.has_value());
  const auto& automatic = **app->work.static_torque_automatic_session.lock();
  EXPECT_FALSE(automatic.active);
  EXPECT_FALSE(automatic.bound_context_id.has_value());
  // The owner, the queue and the reservation outlive the work; only the cycle in progress goes.
  EXPECT_TRUE(automatic.owner_token.has_value());
  EXPECT_EQ(automatic.reservation, 7u);
  EXPECT_EQ(automatic.completed_cycles.size(), 1u);
  EXPECT_FALSE(automatic.cycle_in_progress.has_value());
  // start_work sets neither counter. The values are read after one refused and one successful
  // clear.
  EXPECT_EQ(automatic.generation, 1u);
  EXPECT_EQ(automatic.cycle_counter, 1u);
  // The context is already gone, so repeating the matching id reports that nothing was cleared.
  EXPECT_EQ(clear_rf_work_context(app->work, 5).value(), false);
}

TEST(SessionReleaseTest, EndingASessionReleasesOnlyWhatThatTokenOwns) {
  auto app = make_state();
  start_work(*app, 9, kTokenA);
  (*app->capability_inspection_collection.lock())->emplace(std::string(kTokenA), "result-a");
  (*app->capability_inspection_collection.lock())->emplace(std::string(kTokenB), "result-b");
  std::vector<std::string> realtime_released;
  // The callback copies each token into a string, so the record does not depend on the view's
  // lifetime. It captures the vector by reference, which therefore has to be declared before the
  // resources.
  AppSessionResources resources(*app, [&](std::string_view token) { realtime_released.emplace_back(token); });

  // B owns no work here, just an inspection result, so A's context and armed session must come
  // through untouched.
  auth::release_session_resources(resources, kTokenB);
  EXPECT_TRUE(app->work.rf_work_context.lock().value()->has_value());
  EXPECT_TRUE((*app->work.static_torque_automatic_session.lock())->active);
  EXPECT_EQ((*app->capability_inspection_collection.lock())->count(std::string(kTokenB)), 0u);
  EXPECT_EQ((*app->capability_inspection_collection.lock())->count(std::string(kTokenA)), 1u);

  auth::release_session_resources(resources, kTokenA);
  EXPECT_FALSE(app->work.rf_work_context.lock().value()->has_value());
  // Unlike clearing the work alone, which keeps the owner and the queue, ending the owner's
  // session drops them too.
  const auto& automatic = **app->work.static_torque_automatic_session.lock();
  EXPECT_FALSE(automatic.active);
  EXPECT_FALSE(automatic.owner_token.has_value());
  // Nobody runs the session any more: the leftover cycle and its reservation went with the login session.
  EXPECT_TRUE(automatic.completed_cycles.empty());
  EXPECT_FALSE(automatic.reservation.has_value());
  EXPECT_TRUE((*app->capability_inspection_collection.lock())->empty());
  // The callback ran for B as well, although B had no running work, and the order follows the two
  // release calls.
  EXPECT_EQ(realtime_released, (std::vector<std::string>{std::string(kTokenB), std::string(kTokenA)}));
}

// No work context exists here, so the release has to be decided by the owner token alone.
TEST(SessionReleaseTest, AutomaticSessionArmedWithoutWorkIsDisarmedAndOthersKept) {
  auto app = make_state();
  {
    auto& automatic = **app->work.static_torque_automatic_session.lock();
    automatic.active = true;
    automatic.owner_token = std::string(kTokenB);
  }
  (*app->work.static_torque_automatic_session.lock())->completed_cycles.push_back(work::CompletedCycle{});
  // The realtime callback is left out, as this test calls a single release step directly.
  AppSessionResources resources(*app);
  // Another login session ends while the session runs: its cycles stay for its owner.
  resources.release_automatic_session(kTokenA);
  EXPECT_TRUE((*app->work.static_torque_automatic_session.lock())->active);
  EXPECT_EQ((*app->work.static_torque_automatic_session.lock())->completed_cycles.size(), 1u);
  resources.release_automatic_session(kTokenB);
  EXPECT_FALSE((*app->work.static_torque_automatic_session.lock())->active);
  EXPECT_TRUE((*app->work.static_torque_automatic_session.lock())->completed_cycles.empty());
}

TEST(SessionReleaseTest, PoisonedLocksSkipTheirStepWithoutFailingTheOthers) {
  auto app = make_state();
  start_work(*app, 3, kTokenA);
  (*app->capability_inspection_collection.lock())->emplace(std::string(kTokenA), "result-a");
  try {
    // The guard needs a name to stay alive until the throw; a temporary would already have
    // released the lock, and nothing would be poisoned.
    auto context = app->work.rf_work_context.lock();
    throw std::runtime_error("fail while holding the work context");
  } catch (const std::runtime_error&) {
  }
  AppSessionResources resources(*app);
  auth::release_session_resources(resources, kTokenA);
  // The work context step was skipped (its lock is poisoned); the others ran.
  EXPECT_TRUE((*app->capability_inspection_collection.lock())->empty());
  // Clearing the work was skipped, so the disarming must come from the separate step that matches
  // the owner token.
  EXPECT_FALSE((*app->work.static_torque_automatic_session.lock())->active);
  // Called directly, the same function returns the poisoning as an error, whereas the session
  // release carries on past it.
  EXPECT_EQ(rf::rf_fault_text(clear_rf_work_context(app->work, 3).error()), "RF work context lock was poisoned");
  // The locks taken before the poisoned one were released again.
  EXPECT_TRUE(app->work.rf_sample_processing.lock().has_value());
  EXPECT_FALSE(app->is_rf_connected());
}

TEST(AppStateTest, InitialValuesAndTheRfConnectionFlag) {
  auto app = make_state();
  EXPECT_EQ(**app->receivers.serial_session_counter.lock(), 0u);
  EXPECT_EQ(**app->work.rf_work_context_counter.lock(), 0u);
  EXPECT_FALSE(app->work.latest_torque_sample.lock().value()->has_value());
  EXPECT_EQ(**app->work.active_work_mode.lock(), core::kNoWorkModeCode);
  EXPECT_FALSE((*app->receivers.serial_connection.lock())->active_port.has_value());
  EXPECT_EQ((*app->controller->banks.input.lock())->size(), 64u);
  EXPECT_EQ((*app->controller->banks.holding.lock())->size(), 27u);
  EXPECT_EQ(**app->controller->banks.layout.lock(), plc::ModbusRegisterLayout::PlcBinaryV2);
  // The settings file sits beside the database: /tmp/kestrane.sqlite3 gives /tmp/read-api.json.
  EXPECT_EQ(app->read_api.settings_path, std::filesystem::path("/tmp/read-api.json"));
  EXPECT_FALSE((*app->read_api.state.lock())->initialized);
  EXPECT_FALSE((*app->read_api.state.lock())->loaded);
  EXPECT_EQ((*app->read_api.state.lock())->settings.port, 8080);
  // The read API points at the controller's own record, so both sides share one object and one
  // lock.
  EXPECT_EQ(app->read_api.read_api_state.get(), &app->controller->work_record);
  EXPECT_FALSE(app->lock_database().value()->in_transaction());

  EXPECT_FALSE(app->is_rf_connected());
  **app->receivers.rf_connection_state.lock() = true;
  EXPECT_TRUE(app->is_rf_connected());
  // A poisoned connection flag reads as a disconnected receiver, without an error.
  try {
    // The stored flag is true at this point, so the false result below comes from the poisoning
    // and not from the value.
    auto flag = app->receivers.rf_connection_state.lock();
    throw std::runtime_error("fail");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(app->is_rf_connected());
  // Locking the flag directly still reports the error that is_rf_connected() turns into false.
  EXPECT_EQ(app->receivers.rf_connection_state.lock().error(), "RF connection state lock was poisoned");
}

TEST(AppStateTest, PoisonedDatabaseLockReportsItsTextsAndOtherMembersStayUsable) {
  auto app = make_state();
  try {
    auto database = app->lock_database();
    throw std::runtime_error("fail inside a transaction");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(app->lock_database().error(), "SQLite connection lock was poisoned");
  // Both calls meet the same poisoned lock; lock_reporting returns the text its caller supplies,
  // so the wording differs from that of lock_database().
  EXPECT_EQ(app->database.lock_reporting(kSqliteLockPoisonedText).error(), "SQLite lock was poisoned");
  // Poisoning belongs to a single lock, so the work context and the login sessions can still be
  // locked.
  EXPECT_TRUE(app->work.rf_work_context.lock().has_value());
  EXPECT_TRUE(app->login_sessions.map().lock().has_value());
}

}  // namespace
}  // namespace kestrane::app
