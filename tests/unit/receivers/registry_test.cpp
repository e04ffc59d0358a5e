// The receiver registry and the logical RF connection over scripted ports: session ids, lookups, the logical
// disconnect and the activation.

#include <expected>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "receivers/receiver_activation.h"
#include "receivers/receiver_discovery.h"
#include "receivers/receiver_registry.h"
#include "rf/rf_errors.h"
#include "session_fixture.h"

namespace kestrane::testing {
namespace {

using ReceiverRegistryTest = SessionFixture;

// The text of an activation's failure (empty when it succeeded).
std::string refusal(const std::expected<receivers::ReceiverActivation, rf::RfFault>& activated) {
  return activated ? std::string() : rf::rf_fault_text(activated.error());
}

// Leaves `lock` poisoned, as a holder that fails half-way does.
template <class T>
void poison(base::NamedLock<T>& lock) {
  // The guard lives inside the try block, so the throw unwinds through it while the exception is
  // still in flight. The catch then swallows the exception, and the caller carries on with a lock
  // that is poisoned but no longer held.
  try {
    auto guard = lock.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
}

// The registry's "RF scan" lock, read under "Serial connection" and released before the caller takes it.
std::shared_ptr<base::NamedLock<>> scan_lock(app::AppState& app) {
  // The shared pointer is copied while the temporary registry guard is still alive, and that guard
  // goes at the end of the statement. The copy keeps the scan lock usable without holding the
  // registry.
  return (*app.receivers.serial_connection.lock())->rf_scan_lock;
}

// A poisoned lock is the family's one kind carrying the lock's name, and its text is the lock's own poison text
// byte for byte. Each case poisons one lock of a fresh state (a poisoned registry also defeats the shutdown).
TEST(ReceiverLockPoisonTest, APoisonedLockIsTheFamilysKindCarryingItsName) {
  using Poisoned = std::expected<void, rf::RfFault>;
  // One row of the table. Both functions get the same state, poison_lock first, so run meets a
  // lock that has already failed. Three rows share one lock name, because three different calls go
  // through the registry.
  struct PoisonCase {
    std::string lock_name;
    std::function<std::string(app::AppState&)> poison_lock;  // poisons the lock, answers its poison text
    std::function<Poisoned(app::AppState&)> run;
  };
  // Drops the success value and keeps only the error, so that calls with different result types
  // fit the one signature of run. The answer is taken by value so that its error can be moved out.
  const auto discard = [](auto answer) -> Poisoned {
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
  };
  // No case registers COM5, so a healthy state would refuse this activation as a receiver not
  // detected. The poisoned lock therefore has to be reported ahead of the missing port.
  const auto activate = [&](app::AppState& app) {
    return discard(receivers::activate_receiver_session(app.receivers, "COM5", std::nullopt));
  };
  const auto poison_registry = [](app::AppState& app) {
    poison(app.receivers.serial_connection);
    return app.receivers.serial_connection.poison_text();
  };
  const auto poison_scan = [](app::AppState& app) {
    // The scan lock is reached through the registry, which must still be healthy here. Only the
    // scan lock is poisoned, so the run under test gets past the registry and fails at the scan
    // lock itself.
    const std::shared_ptr<base::NamedLock<>> scan = scan_lock(app);
    poison(*scan);
    return scan->poison_text();
  };
  const std::vector<PoisonCase> cases{
      {"Serial session counter",
       [](app::AppState& app) {
         poison(app.receivers.serial_session_counter);
         return app.receivers.serial_session_counter.poison_text();
       },
       [&](app::AppState& app) { return discard(receivers::next_serial_session_id(app.receivers)); }},
      {"Serial connection", poison_registry,
       [&](app::AppState& app) { return discard(receivers::current_serial_connection(app.receivers)); }},
      {"Serial connection", poison_registry,
       [](app::AppState& app) { return receivers::check_rf_scan_generation(app.receivers, 0); }},
      {"Serial connection", poison_registry, activate},
      {"PLC work transition",
       [](app::AppState& app) {
         poison(app.controller->work_transition);
         return app.controller->work_transition.poison_text();
       },
       activate},
      // A scan that failed half-way is no scan in progress: its lock's kind, not the busy text.
      {"RF scan", poison_scan,
       [&](app::AppState& app) {
         return discard(receivers::auto_detect_rf_receiver(app.receivers, rf::IdBytes{}, std::nullopt));
       }},
      {"RF scan", poison_scan,
       [&](app::AppState& app) {
         return discard(receivers::list_connectable_rf_receivers(app.receivers, rf::IdBytes{}, std::nullopt));
       }},
      {"RF scan", poison_scan,
       [&](app::AppState& app) {
         return discard(receivers::activate_rf_receiver(app.receivers, "COM5", rf::IdBytes{}));
       }},
  };
  for (const PoisonCase& c : cases) {
    auto app = app::AppState::create(db::Connection::open_in_memory().value(), "/tmp/kestrane-poison.sqlite3");
    // The expected text comes from the lock itself, so the comparison at the end of the loop does
    // not repeat the wording in the test.
    const std::string text = c.poison_lock(*app);
    const Poisoned answer = c.run(*app);
    ASSERT_FALSE(answer.has_value()) << c.lock_name;
    // The fault can also hold other errors, such as a database error, and get_if answers null for
    // those. The assertion after it stops the test before a null pointer is read.
    const auto* failure = std::get_if<rf::RfFailure>(&answer.error().error);
    ASSERT_NE(failure, nullptr) << c.lock_name;
    EXPECT_EQ(failure->kind, rf::RfErrorKind::LockPoisoned) << c.lock_name;
    // The values hold the bare lock name, for example "Serial connection"; the words " lock was
    // poisoned" are added only when the text is built.
    EXPECT_EQ(failure->values, std::vector<std::string>{c.lock_name});
    EXPECT_EQ(rf::rf_fault_text(answer.error()), text) << c.lock_name;
  }
}

// While another run holds "RF scan", the scan, the listing and the activation are refused with the busy text at once.
TEST(ReceiverScanLockTest, ARunHeldElsewhereIsRefusedAsBusy) {
  auto app = app::AppState::create(db::Connection::open_in_memory().value(), "/tmp/kestrane-scan-busy.sqlite3");
  const std::shared_ptr<base::NamedLock<>> scan = scan_lock(*app);
  // Two promises fix the order between the threads: held tells this thread that the lock is taken,
  // and release tells the holder to let it go. Without the first, a run could find the lock still
  // free and go ahead.
  std::promise<void> held;
  std::promise<void> release;
  // The lock is held on a second thread, so the runs on this thread meet it as one that belongs to
  // somebody else.
  std::thread holder([&] {
    auto guard = scan->lock();
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  const std::vector<std::function<std::expected<void, rf::RfFault>()>> runs{
      [&]() -> std::expected<void, rf::RfFault> {
        auto answer = receivers::auto_detect_rf_receiver(app->receivers, rf::IdBytes{}, std::nullopt);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return {};
      },
      [&]() -> std::expected<void, rf::RfFault> {
        auto answer = receivers::list_connectable_rf_receivers(app->receivers, rf::IdBytes{}, std::nullopt);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return {};
      },
      [&]() -> std::expected<void, rf::RfFault> {
        auto answer = receivers::activate_rf_receiver(app->receivers, "COM5", rf::IdBytes{});
        if (!answer) return std::unexpected(std::move(answer.error()));
        return {};
      },
  };
  for (const auto& run : runs) {
    const auto answer = run();
    ASSERT_FALSE(answer.has_value());
    const auto* failure = std::get_if<rf::RfFailure>(&answer.error().error);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, rf::RfErrorKind::ScanBusy);
    EXPECT_EQ(rf::rf_fault_text(answer.error()), "RF scan is already in progress or unavailable.");
    // The mapped answer carries only the general code for an unavailable device; the exact busy
    // text survives in its detail.
    EXPECT_EQ(rf::map_rf_fault(answer.error()).code(), "device_unavailable");
    EXPECT_EQ(rf::map_rf_fault(answer.error()).detail(), "RF scan is already in progress or unavailable.");
  }
  // The release must come before the join, because the holder waits for it and the join would
  // otherwise never return.
  release.set_value();
  holder.join();
  // The holder left its scope normally, so the lock is not poisoned, and the three refused runs
  // did not poison it either.
  EXPECT_FALSE(scan->poisoned());
}

TEST_F(ReceiverRegistryTest, SessionIdsStartAtOneAndStayAtTheLargestValue) {
  EXPECT_EQ(receivers::next_serial_session_id(app_->receivers).value(), 1u);
  EXPECT_EQ(receivers::next_serial_session_id(app_->receivers).value(), 2u);
  **app_->receivers.serial_session_counter.lock() = std::numeric_limits<std::uint64_t>::max() - 1;
  // The counter stands one below the largest value, so this call reaches the largest value and the
  // next one stays there. Ids never wrap round to 0, but from that point on they repeat.
  EXPECT_EQ(receivers::next_serial_session_id(app_->receivers).value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(receivers::next_serial_session_id(app_->receivers).value(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(ReceiverRegistryTest, CurrentConnectionIsTheActiveRegisteredPortOnly) {
  register_port("/dev/ttyA", 9600);
  register_port("/dev/ttyB", 115200);
  // Registering a port does not make it the active one. The outer value() unwraps a lookup that
  // succeeded, so the empty optional means "no connection" and not a failure.
  EXPECT_EQ(receivers::current_serial_connection(app_->receivers).value(), std::nullopt);

  (*app_->receivers.serial_connection.lock())->active_port = "/dev/ttyB";
  // The two ports were registered with different baud rates, so 115200 shows that the rate comes
  // from the active port's own entry.
  EXPECT_EQ(receivers::current_serial_connection(app_->receivers).value(),
            (receivers::SerialConnectionInfo{"/dev/ttyB", 115200}));

  (*app_->receivers.serial_connection.lock())->active_port = "/dev/ttyGone";
  // An active name without a registered entry counts as no connection; it is not an error.
  EXPECT_EQ(receivers::current_serial_connection(app_->receivers).value(), std::nullopt);
}

TEST_F(ReceiverRegistryTest, ARegisteredAgainPortGetsALargerSessionId) {
  const auto first = register_port("/dev/ttyA").second;
  // The entry is taken out of the map, its session thread joined and the key erased, so the second
  // registration starts from a name that the registry no longer holds.
  receivers::join_session_thread(
      std::exchange((*app_->receivers.serial_connection.lock())->entries["/dev/ttyA"], nullptr));
  (*app_->receivers.serial_connection.lock())->entries.erase("/dev/ttyA");
  const auto second = register_port("/dev/ttyA").second;
  // The larger id tells two sessions on the same port name apart. An activation that expects a
  // certain session depends on this.
  EXPECT_GT(second, first);
}

TEST_F(ReceiverRegistryTest, LogicalDisconnectWithoutPortsStillResetsTheLinkState) {
  **app_->receivers.rf_connection_state.lock() = true;
  (*app_->receivers.serial_connection.lock())->active_port = "/dev/ttyA";
  **app_->work.latest_torque_sample.lock() = work::LatestTorqueSample{};
  **app_->controller->work_record.lock() =
      plc::ControllerWorkRecord{.sensor = plc::CurrentSensorIdentity{"169552957", "169552957", "RQLA", 100.0},
                                .work_target = plc::ReadApiWorkTarget{.context_id = 3}};
  {
    // The braces end this guard before the disconnect runs, since the disconnect has to change the
    // same PLC state.
    auto plc = app_->controller->plc_state.lock().value();
    plc->receiver_connected = true;
    plc->live_sample = plc::PlcLiveSample{};
    plc->sensor_reported_at = std::chrono::steady_clock::now();
  }
  // The generation is read here and compared afterwards as a difference, so the test does not
  // depend on its starting value.
  const auto generation = (*app_->receivers.serial_connection.lock())->scan_generation;

  // The active name has no registered entry at this point. The disconnect must still succeed and
  // clear what was filled in above.
  ASSERT_TRUE(receivers::logical_disconnect_rf_session(app_->receivers).has_value());

  EXPECT_EQ((*app_->receivers.serial_connection.lock())->scan_generation, generation + 1);
  EXPECT_EQ((*app_->receivers.serial_connection.lock())->active_port, std::nullopt);
  EXPECT_FALSE(app_->is_rf_connected());
  // value() unwraps the answer of the lock, and has_value() then asks the stored optional whether
  // a sample is left.
  EXPECT_FALSE(app_->work.latest_torque_sample.lock().value()->has_value());
  EXPECT_TRUE(app_->controller->work_record.lock().value()->empty());
  EXPECT_EQ((*app_->work.static_torque_automatic_session.lock())->generation, 1u);
  auto plc = app_->controller->plc_state.lock().value();
  EXPECT_FALSE(plc->receiver_connected);
  EXPECT_FALSE(plc->live_sample.has_value());
  EXPECT_FALSE(plc->sensor_reported_at.has_value());
  EXPECT_EQ(plc->data_sequence, 0u);     // a disconnect is not a change a PLC counts
  EXPECT_TRUE(sink_->events().empty());  // the callers report the status
}

TEST_F(ReceiverRegistryTest, LogicalDisconnectKeepsEveryPortOpenAndCancelsItsWaits) {
  register_port("/dev/ttyA");
  register_port("/dev/ttyB");
  const auto before = (*app_->receivers.serial_connection.lock())->scan_generation;
  ASSERT_TRUE(receivers::activate_receiver_session(app_->receivers, "/dev/ttyB", std::nullopt).has_value());
  (*app_->receivers.serial_connection.lock())->current_sensor_id = "sensor-1";

  ASSERT_TRUE(receivers::logical_disconnect_rf_session(app_->receivers).has_value());

  // This is the check of a scan that began before the disconnect: it holds the old generation,
  // while the registry has moved on by one, so it learns that it was cancelled.
  const auto cancelled = receivers::check_rf_scan_generation(app_->receivers, before);
  ASSERT_FALSE(cancelled.has_value());
  const auto* failure = std::get_if<rf::RfFailure>(&cancelled.error().error);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, rf::RfErrorKind::ScanCancelled);
  EXPECT_EQ(rf::rf_fault_text(cancelled.error()), "RF scan was cancelled.");
  // A scan that starts with the new generation is accepted. As the old value was read ahead of the
  // activation, this also shows that activating a port does not move the scan generation.
  EXPECT_TRUE(receivers::check_rf_scan_generation(app_->receivers, before + 1).has_value());
  EXPECT_EQ(receivers::current_serial_connection(app_->receivers).value(), std::nullopt);
  // Both ports are checked, including the one that was never active: each reader keeps running,
  // and each tracker's cancel generation has moved to 1, which ends the waits for an ACK.
  for (const char* name : {"/dev/ttyA", "/dev/ttyB"}) {
    auto registered = entry(name);
    ASSERT_NE(registered, nullptr) << name;
    EXPECT_TRUE(registered->port.reader_running()) << name;
    EXPECT_EQ(registered->ack_tracker->cancel_generation().value(), 1u) << name;
  }
  // The sensor id outlives a logical disconnect. It is dropped when a different port is activated,
  // as a later test shows.
  EXPECT_EQ((*app_->receivers.serial_connection.lock())->current_sensor_id, "sensor-1");
}

TEST_F(ReceiverRegistryTest, ActivationNeedsARegisteredPortAndConnects) {
  EXPECT_EQ(refusal(receivers::activate_receiver_session(app_->receivers, "COM7", std::nullopt)),
            "RF 接收器 COM7 尚未偵測或已被占用。");
  const auto [script, id] = register_port("COM7", 57600);
  auto activated = receivers::activate_receiver_session(app_->receivers, "COM7", std::nullopt);
  ASSERT_TRUE(activated.has_value()) << refusal(activated);
  // The answer repeats the session id given at registration and the baud rate the port was
  // registered with, here 57600.
  EXPECT_EQ(*activated, (receivers::ReceiverActivation{id, 57600}));
  EXPECT_TRUE(app_->is_rf_connected());
  EXPECT_TRUE((*app_->controller->plc_state.lock())->receiver_connected);
  EXPECT_TRUE(sink_->events().empty());  // the callers report the status
}

TEST_F(ReceiverRegistryTest, ActivationWithAnExpectationRefusesAnotherSessionOrMovedGenerations) {
  const auto id = register_port("COM7").second;
  // The expectation holds the session id and two generations, all matching the newly registered
  // port. The second number is compared with the ACK tracker's cancel generation, as the end of
  // this test shows.
  const receivers::ActivationExpectation fresh{id, 0, 0};
  // No session of COM7 has the id one higher, so the refusal reads the same as for a port that was
  // never detected.
  EXPECT_EQ(refusal(receivers::activate_receiver_session(app_->receivers, "COM7",
                                                         receivers::ActivationExpectation{id + 1, 0, 0})),
            "RF 接收器 COM7 尚未偵測或已被占用。");
  // A pairing that still awaits its answer also blocks the activation, although the session id and
  // both generations match.
  entry("COM7")->pairing.awaiting = true;
  EXPECT_EQ(refusal(receivers::activate_receiver_session(app_->receivers, "COM7", fresh)),
            "RF 接收器 COM7 尚未偵測或已被占用。");
  // The flag is cleared again so that the refusals that follow can come only from the generations.
  entry("COM7")->pairing.awaiting = false;
  EXPECT_EQ(refusal(receivers::activate_receiver_session(app_->receivers, "COM7",
                                                         receivers::ActivationExpectation{id, 0, 1})),
            "RF LINK probe was cancelled.");
  // The same stale expectation is tried again to look at the kind behind the text. A refused
  // activation changes nothing that would alter the second answer.
  const auto moved =
      receivers::activate_receiver_session(app_->receivers, "COM7", receivers::ActivationExpectation{id, 0, 1});
  ASSERT_FALSE(moved.has_value());
  const auto* failure = std::get_if<rf::RfFailure>(&moved.error().error);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, rf::RfErrorKind::ProbeCancelled);
  // Cancelling the ACK waits moves the tracker's generation from 0 to 1, so the expectation that
  // matched until now is stale.
  ASSERT_TRUE(entry("COM7")->ack_tracker->cancel_ack_waits().has_value());
  EXPECT_EQ(refusal(receivers::activate_receiver_session(app_->receivers, "COM7", fresh)),
            "RF LINK probe was cancelled.");
  // With the cancel generation given as 1 the activation succeeds, so none of the refusals above
  // left the port unusable.
  EXPECT_TRUE(receivers::activate_receiver_session(app_->receivers, "COM7", receivers::ActivationExpectation{id, 1, 0})
                  .has_value());
}

TEST_F(ReceiverRegistryTest, ActivatingAnotherPortDropsTheSensorAndWorkOfTheFormerReceiver) {
  const auto id_a = register_port("COM3").second;
  const auto id_b = register_port("COM4").second;
  ASSERT_TRUE(receivers::activate_receiver_session(app_->receivers, "COM3", std::nullopt).has_value());
  (*app_->receivers.serial_connection.lock())->current_sensor_id = "sensor-1";
  plc::update_plc_sensor_state(**app_->controller->plc_state.lock(),
                               plc::PlcSensorState{.capacity_nm = 50, .serial_number = 7, .selected = true});
  **app_->work.rf_work_context.lock() = work::RfWorkContext{.port_name = "COM3", .session_id = id_a, .context_id = 4};

  // The same port again keeps both.
  ASSERT_TRUE(receivers::activate_receiver_session(app_->receivers, "COM3", std::nullopt).has_value());
  EXPECT_EQ((*app_->receivers.serial_connection.lock())->current_sensor_id, "sensor-1");
  EXPECT_TRUE((*app_->controller->plc_state.lock())->sensor.has_value());
  EXPECT_TRUE(app_->work.rf_work_context.lock().value()->has_value());

  // COM4 is not the active port, so this activation is a change of receiver. The sensor id, the
  // PLC's sensor and the work context, which names COM3 and its session, belong to the former one
  // and must go.
  ASSERT_TRUE(receivers::activate_receiver_session(app_->receivers, "COM4", std::nullopt).has_value());
  EXPECT_EQ((*app_->receivers.serial_connection.lock())->active_port, "COM4");
  EXPECT_EQ((*app_->receivers.serial_connection.lock())->current_sensor_id, std::nullopt);
  EXPECT_FALSE((*app_->controller->plc_state.lock())->sensor.has_value());
  EXPECT_FALSE(app_->work.rf_work_context.lock().value()->has_value());

  // Work bound to the receiver being activated stays.
  **app_->work.rf_work_context.lock() = work::RfWorkContext{.port_name = "COM4", .session_id = id_b, .context_id = 5};
  ASSERT_TRUE(receivers::activate_receiver_session(app_->receivers, "COM4", std::nullopt).has_value());
  // Context 5 names COM4 and the session id of COM4, so it survives, whereas context 4 above did
  // not.
  EXPECT_EQ((*app_->work.rf_work_context.lock())->value().context_id, 5u);
}

TEST(ConnectionStatusTest, StatusJsonAndRealtimeMessages) {
  // Fields without a value are written as null and their keys stay, so a reader of the event finds
  // the same four keys in either state.
  EXPECT_EQ(receivers::rf_connection_status_json(receivers::connected_status("COM5", 115200)).dump(),
            R"({"status":"connected","port_name":"COM5","baud_rate":115200,"reason":null})");
  EXPECT_EQ(
      receivers::rf_connection_status_json(receivers::disconnected_status(std::nullopt, "logical disconnect")).dump(),
      R"({"status":"disconnected","port_name":null,"baud_rate":null,"reason":"logical disconnect"})");
  using Messages = std::vector<realtime::RealtimeStatusMessage>;
  // One connected status becomes two messages in a fixed order, connected and then streaming, each
  // with the port name.
  EXPECT_EQ(receivers::realtime_status_messages(receivers::connected_status("COM5", 9600)),
            (Messages{realtime::RealtimeConnected{"COM5"}, realtime::RealtimeStreaming{"COM5"}}));
  EXPECT_EQ(receivers::realtime_status_messages(receivers::disconnected_status("COM5", "reader disconnected")),
            (Messages{realtime::RealtimeDisconnected{"reader disconnected"}}));
  // A disconnected status without a reason gets a default text, so the message is never left
  // empty.
  EXPECT_EQ(receivers::realtime_status_messages(receivers::RfConnectionStatus{"disconnected", {}, {}, {}}),
            (Messages{realtime::RealtimeDisconnected{"RF receiver disconnected"}}));
  // Both messages for a connected status need the port name; without one, nothing is sent.
  EXPECT_EQ(receivers::realtime_status_messages(receivers::RfConnectionStatus{"connected", {}, {}, {}}), Messages{});
}

// Two subscribers, the first of which has closed its channel: it is removed after its first failed send.
class TwoSubscribers final : public realtime::RealtimeStatusSubscribers {
 public:
  // Each subscriber is an id with a send function whose result says whether the channel is still
  // open. The comma expressions first count or store the message and then give that result. The
  // functions capture this object, so it must outlive them.
  std::vector<Subscriber> snapshot() override {
    return {{1, [this](const realtime::RealtimeStatusMessage&) { return ++sent_to_closed, false; }},
            {2, [this](const realtime::RealtimeStatusMessage& m) { return received.push_back(m), true; }}};
  }
  // The list is replaced and not extended, so it shows the ids of the latest removal only.
  void remove(const std::vector<std::uint64_t>& ids) override { removed = ids; }
  int sent_to_closed = 0;
  std::vector<realtime::RealtimeStatusMessage> received;
  std::vector<std::uint64_t> removed;
};

TEST_F(ReceiverRegistryTest, EmittedStatusReachesPagesAndRealtimeSubscribers) {
  auto subscribers = std::make_shared<TwoSubscribers>();
  // The test keeps its own shared pointer, so it can read the counters after the registry has used
  // the subscribers.
  app_->receivers.realtime_status_subscribers = subscribers;
  receivers::emit_rf_connection_status(app_->receivers, receivers::connected_status("COM5", 115200));
  EXPECT_EQ(sink_->payloads("kestrane://rf-connection-status"),
            std::vector<std::string>{R"({"status":"connected","port_name":"COM5","baud_rate":115200,"reason":null})"});
  // The status makes two messages. The closed subscriber fails on the first and is not tried
  // again, so it counts 1, while the open one receives both.
  EXPECT_EQ(subscribers->sent_to_closed, 1);
  EXPECT_EQ(subscribers->received.size(), 2u);
  // Only the id whose send failed is removed; subscriber 2 stays.
  EXPECT_EQ(subscribers->removed, std::vector<std::uint64_t>{1});
}

}  // namespace
}  // namespace kestrane::testing
