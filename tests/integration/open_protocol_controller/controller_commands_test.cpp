// The Open Protocol controller's commands called directly on a real application state: a migrated database file in
// a temporary folder, recipes saved through the batch commands, simulated receivers on pseudo-terminals, and every
// effect read back from the file by the sqlite3 program.

#include "open_protocol/controller.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "../rf_sessions/simulated_receivers_fixture.h"
#include "db_test_support.h"
#include "plc/runtime_state.h"
#include "receivers/connection_status.h"
#include "receivers/receiver_discovery.h"
#include "receivers/receiver_registry.h"
#include "receivers/sensor_link.h"
#include "serial/port_list.h"
#include "support/held_elsewhere.h"
#include "support/poison_lock.h"

namespace kestrane::open_protocol {
namespace {

using namespace std::chrono_literals;
using app::testing::SimulatedReceiversFixture;
using base::Json;
using Kind = OpenProtocolRequestKind;
using Messages = std::vector<OpenProtocolMessage>;

// The event name under which the tests read receiver status payloads from sink_. They compare the
// latest payload, or count payloads to show that a command published nothing.
constexpr std::string_view kRfStatusEvent = "kestrane://rf-connection-status";

// What a command answered, as the session sees it: the replies, or the code of MID 0004.
struct Answer {
  // The helpers below fill one of the two members and leave the other empty: replies for an
  // accepted command, code for a refused one.
  std::optional<Messages> replies;
  std::optional<std::uint16_t> code;
  // Compares both members, so an acceptance never equals a refusal and reply messages are compared
  // by content, not just by number.
  bool operator==(const Answer&) const = default;
};

// Used by the test framework to print a failed comparison. A success shows only its number of
// replies, so two different reply lists of equal length print alike.
std::ostream& operator<<(std::ostream& out, const Answer& a) {
  if (a.code) return out << "code " << *a.code;
  return out << (a.replies ? std::to_string(a.replies->size()) + " replies" : std::string("nothing"));
}

Answer replies(Messages messages) {
  return {std::move(messages), std::nullopt};
}
Answer code(std::uint16_t value) {
  return {std::nullopt, value};
}
// The single reply of a command that has no data to return. The number is that of the accepted
// request: 18 for a selection, 20 for a batch reset, 42 for disabling the tool and 43 for enabling
// it.
Answer accepted(std::uint16_t mid) {
  return replies({CommandAccepted{mid}});
}

// Drives one controller over the state the base fixture builds. Commands go in through start(),
// result(), run() or refusal_text(), and their effects are read from two places: the database file
// through sqlite(), and the in-memory state through state_tool_locked(), active_port() and
// published_batch(). Checking both shows when a command changed one without the other.
class OpenProtocolControllerTest : public SimulatedReceiversFixture {
 protected:
  void SetUp() override {
    SimulatedReceiversFixture::SetUp();
    // Starts with an empty port list, so a scan depends on what a test lists itself and not on the
    // serial ports of the machine running it.
    listed({});
    // The recipes' steps refer to this sensor by its id s1, and the tool data test expects its
    // model, serial and ability back in the reply.
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
        "('s1', 16, 'RQLA', '12345678', 50.0, 1, '2026-01-01T00:00:00.000Z')");
    // Built only now because it refers to parts of state_, which the base SetUp provides. The
    // lambda looks at hook_ on each call rather than copying it, so a test can install or clear a
    // hook after construction; an empty hook_ does nothing.
    controller_.emplace(OpenProtocolControllerOwners{state_->database, *state_->controller, state_->receivers, state_},
                        pool_.get_executor(), [this](std::uint16_t kind) {
                          if (hook_) hook_(kind);
                        });
  }
  void TearDown() override {
    // The order matters: joining lets the pool's outstanding work finish before the controller it
    // uses is destroyed, and the controller goes before the base fixture takes down the state it
    // refers to.
    pool_.join();
    controller_.reset();
    SimulatedReceiversFixture::TearDown();
  }

  // Replaces the whole list rather than adding to it, so a test passes all the ports it wants seen
  // in one call.
  void listed(std::vector<serial::SerialPortInfo> ports) {
    state_->receivers.port_lister = std::make_shared<serial::FixedPortLister>(std::move(ports));
  }
  // Gives a simulated receiver's pseudo-terminal the USB vendor and product ids of a real receiver
  // dongle, so that the port list presents it as one.
  static serial::SerialPortInfo dongle(const std::string& name) {
    return {name, "usb", receivers::kRfReceiverVendorId, receivers::kRfReceiverProductId};
  }

  // Starts the command and waits for its answer, as a session does.
  std::future<OpenProtocolCommandResult> start(Kind kind, std::uint16_t pset_id = 0) {
    // The future lets the test thread go on while the command runs, which the busy test needs to
    // send further commands during a held one.
    return execute_open_protocol_command(open_protocol_controller_execute(*controller_, kind, pset_id),
                                         boost::asio::use_future);
  }
  OpenProtocolCommandResult result(Kind kind, std::uint16_t pset_id = 0) {
    auto answer = start(kind, pset_id);
    EXPECT_EQ(answer.wait_for(60s), std::future_status::ready);
    return answer.get();
  }
  // Reduces a refusal to its numeric code. Different refusals can share a code, so tests that must
  // tell them apart use refusal_text() instead.
  Answer run(Kind kind, std::uint16_t pset_id = 0) {
    auto done = result(kind, pset_id);
    if (!done) return code(plc::controller_error_code(done.error().kind));
    return replies(std::move(*done));
  }
  // The text of a refusal, or "accepted".
  std::string refusal_text(Kind kind, std::uint16_t pset_id = 0) {
    auto done = result(kind, pset_id);
    return done ? std::string("accepted") : plc::controller_error_text(done.error());
  }

  // A recipe saved through the batch command with `steps`; answers its parameter-set id.
  std::int64_t save_recipe(const std::string& name, Json steps) {
    // Each call asks for a new combination. Its id is then looked up by name, so names must be
    // unique within a test. The seeded combination holds pset 1, so the first recipe saved in a
    // test gets pset 2.
    auto saved = call("save_batch_operation_recipe", {{"sessionToken", token_},
                                                      {"input",
                                                       {{"create_new_combination", true},
                                                        {"group_name", ""},
                                                        {"work_serial", "W-" + name},
                                                        {"name", name},
                                                        {"completion_action", "stop"},
                                                        {"steps", std::move(steps)}}}});
    EXPECT_TRUE(saved.has_value()) << saved.error().dump();
    return std::stoll(sqlite("SELECT pset_id FROM batch_combinations WHERE name = '" + name + "'"));
  }
  // One step on sensor s1. The expected counts of a recipe's steps add up to its batch size: steps
  // of 2 and 3 give 5.
  static Json static_step(int expected) {
    return {{"category", "static_torque"}, {"expected_count", expected}, {"target_torque", 20.0}, {"sensor_id", "s1"}};
  }

  // What the sqlite3 program reads from the file, without the final line break.
  std::string sqlite(const std::string& sql) {
    // A separate process opens the file, so it sees only committed changes. It also does not take
    // the application's database lock, which is why the tests can still read the file after
    // poisoning that lock.
    std::string out =
        db::testing::run_command("sqlite3 " + db::testing::shell_quote((directory_ / "kestrane.sqlite3").string()) +
                                 " " + db::testing::shell_quote(sql));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string tool_locked() { return sqlite("SELECT tool_locked FROM controller_runtime_state WHERE id = 1"); }
  // The in-memory counterpart of tool_locked(). It needs a plc_state lock that is not poisoned,
  // because value() has no guard to return otherwise.
  bool state_tool_locked() { return state_->controller->plc_state.lock().value()->tool_locked; }
  // Empty when no receiver is active. A failed lookup also gives empty, but marks the test as
  // failed first, so the two are not confused.
  std::optional<std::string> active_port() {
    auto current = receivers::current_serial_connection(state_->receivers);
    EXPECT_TRUE(current.has_value());
    if (!current || !*current) return std::nullopt;
    return (*current)->port_name;
  }
  std::optional<plc::PlcActiveBatch> published_batch() {
    return state_->controller->plc_state.lock().value()->active_batch;
  }

  // Two threads, so that a command held inside its hook still leaves one free for a second
  // command.
  boost::asio::thread_pool pool_{2};
  std::optional<OpenProtocolController> controller_;
  // Runs inside the command's body with the request kind as a number. Change it only while no
  // command is running, since the controller's lambda reads it without a lock.
  OpenProtocolCommandHook hook_;
};

// The active parameter set and the counters (detected/NOK/rehit) of the parameter sets `psets`, as the file holds
// them: "<active pset or 0> | <pset>=<d>/<n>/<r> ...".
std::string batch_state_sql(const std::string& psets) {
  // Counters are summed over a combination's steps, so a two-step recipe whose rows all hold 1/1/1
  // shows 2/2/2. With pset 3 active and just reset, psets "2, 3" read "3 | 2=1/1/1 3=0/0/0". The
  // inner ORDER BY keeps the psets in ascending order, and COALESCE turns a missing active
  // combination into 0.
  return "SELECT COALESCE((SELECT c.pset_id FROM controller_runtime_state s JOIN batch_combinations c ON c.id = "
         "s.active_batch_combination_id WHERE s.id = 1), 0) || ' |' || (SELECT group_concat(' ' || pset_id || '=' || "
         "counts, '') FROM (SELECT c.pset_id, SUM(sc.detected_count) || '/' || SUM(sc.nok_count) || '/' || "
         "SUM(sc.rehit_count) AS counts FROM batch_combinations c JOIN batch_step_schedules sc ON sc.combination_id = "
         "c.id WHERE c.pset_id IN (" +
         psets + ") GROUP BY c.pset_id ORDER BY c.pset_id))";
}

TEST_F(OpenProtocolControllerTest, TheParameterSetCommandsAnswerAsTheBatchTablesSay) {
  // Only the seeded combination (pset 1, never set up) exists: nothing to list.
  EXPECT_EQ(run(Kind::PsetIdUploadRequest), replies({PsetIdUploadReply{}}));

  const std::int64_t single = save_recipe("single", Json::array({static_step(2)}));
  const std::int64_t pair = save_recipe("pair", Json::array({static_step(2), static_step(3)}));
  // Saved as runnable, then broken the three ways a combination stops being selectable.
  const std::int64_t step_zero = save_recipe("step-zero", Json::array({static_step(1)}));
  const std::int64_t none_expected = save_recipe("none-expected", Json::array({static_step(1)}));
  const std::int64_t other_category = save_recipe("other-category", Json::array({static_step(1)}));
  // The three updates write to the tables directly, bypassing the batch commands, and each spoils
  // one condition in one recipe: the step number, the expected count or the category.
  exec(
      "UPDATE batch_steps SET step_number = 0 WHERE combination_id = (SELECT id FROM batch_combinations WHERE "
      "name = 'step-zero')");
  exec(
      "UPDATE batch_step_schedules SET expected_count = 0 WHERE combination_id = (SELECT id FROM "
      "batch_combinations WHERE name = 'none-expected')");
  exec(
      "UPDATE batch_steps SET category = 'tool_inspection' WHERE combination_id = (SELECT id FROM "
      "batch_combinations WHERE name = 'other-category')");
  // The spoiled recipes still count as set up, so their refusals below come from their steps and
  // not from this flag. Only the seeded pset 1 has the flag at 0.
  ASSERT_EQ(sqlite("SELECT group_concat(pset_id || ':' || setup_completed, ' ') FROM (SELECT * FROM "
                   "batch_combinations ORDER BY pset_id)"),
            "1:0 2:1 3:1 4:1 5:1 6:1");
  // The case table below uses these ids as literals, so the test stops here if the numbering
  // differs.
  ASSERT_EQ(std::vector<std::int64_t>({single, pair, step_zero, none_expected, other_category}),
            std::vector<std::int64_t>({2, 3, 4, 5, 6}));

  // Pset 1 is left out because it was never set up, and 4 to 6 because they have no runnable step.
  EXPECT_EQ(run(Kind::PsetIdUploadRequest), replies({PsetIdUploadReply{{2, 3}}}));

  // Has no WHERE clause, so all schedules get non-zero counters, and a command that wrongly
  // cleared another pset's counters would show.
  const std::string counted = "UPDATE batch_step_schedules SET detected_count = 1, nok_count = 1, rehit_count = 1";
  const std::string psets = "2, 3";
  struct Case {
    const char* what;
    Kind kind;
    std::uint16_t pset_id;
    Answer answer;
    std::string state;  // batch_state_sql afterwards, every counter having been 1/1/1 before
  };
  // The cases build on each other: the active pset stays 0 until the selection of pset 3 and is 3
  // from then on, so reordering them changes the expected states. Code 2 answers a pset that does
  // not exist or, for a reset, is not the active one; code 3 answers one that exists but cannot be
  // run.
  const Case cases[] = {
      {"reset without an active combination", Kind::ResetBatch, 2, code(2), "0 | 2=1/1/1 3=2/2/2"},
      {"selection of a pset no combination has", Kind::SelectPset, 999, code(2), "0 | 2=1/1/1 3=2/2/2"},
      {"selection of the seeded pset, never set up", Kind::SelectPset, 1, code(3), "0 | 2=1/1/1 3=2/2/2"},
      {"selection of a pset whose only step is number 0", Kind::SelectPset, 4, code(3), "0 | 2=1/1/1 3=2/2/2"},
      {"selection of a pset expecting nothing", Kind::SelectPset, 5, code(3), "0 | 2=1/1/1 3=2/2/2"},
      {"selection of a pset of another category", Kind::SelectPset, 6, code(3), "0 | 2=1/1/1 3=2/2/2"},
      {"selection of a runnable pset", Kind::SelectPset, 3, accepted(18), "3 | 2=1/1/1 3=0/0/0"},
      {"reset naming another pset than the active one", Kind::ResetBatch, 2, code(2), "3 | 2=1/1/1 3=2/2/2"},
      {"reset of the active pset", Kind::ResetBatch, 3, accepted(20), "3 | 2=1/1/1 3=0/0/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the counters before each case, but leaves the active combination as the previous
    // case left it.
    exec(counted);
    // Read after the counters are restored, so that a difference afterwards can only come from the
    // command.
    const std::string sequence_before = sqlite("SELECT data_sequence FROM controller_runtime_state");
    EXPECT_EQ(run(c.kind, c.pset_id), c.answer);
    EXPECT_EQ(sqlite(batch_state_sql(psets)), c.state);
    // Only an accepted command changes the runtime row.
    EXPECT_EQ(sqlite("SELECT data_sequence FROM controller_runtime_state") != sequence_before, !c.answer.code);
  }
  // Neither refusal replaced what the accepted commands published: pset 3, its two steps of 2 and 3.
  EXPECT_EQ(published_batch(),
            (plc::PlcActiveBatch{
                .combination_name = "pair", .completed_ok = 0, .batch_size = 5, .pset_id = 3, .active_step = 1}));
  // The refusals' kinds, as the runtime state's table words them.
  EXPECT_EQ(refusal_text(Kind::SelectPset, 999), "Pset 999 不存在");
  // Psets 1 and 6 both answered code 3 above; only the text tells an unfinished set-up from a lack
  // of valid steps. The id is padded to three digits, so 1 appears as 001.
  EXPECT_EQ(refusal_text(Kind::SelectPset, 1), "Pset 001 尚未完成設定");
  EXPECT_EQ(refusal_text(Kind::SelectPset, 6), "Pset 006 沒有有效步驟");
}

TEST_F(OpenProtocolControllerTest, ASelectionIsRefusedAsBusyWhileWorkChangesOrAnotherCommandRuns) {
  save_recipe("single", Json::array({static_step(2)}));
  const std::string before = sqlite(batch_state_sql("2"));

  {
    // While the transition is held the selection is refused with code 16 instead of waiting for
    // it. The scope ends the hold before the next check.
    kestrane::testing::HeldElsewhere transition(state_->controller->work_transition);
    EXPECT_EQ(run(Kind::SelectPset, 2), code(16));
  }
  // A work target that is merely present makes the selection busy, even with default contents. The
  // guard from lock() is a temporary released at the end of this statement, so the command can
  // take the lock itself.
  state_->controller->plc_state.lock().value()->work_target = plc::PlcWorkTarget{};
  EXPECT_EQ(run(Kind::SelectPset, 2), code(16));
  state_->controller->plc_state.lock().value()->work_target.reset();
  EXPECT_EQ(sqlite(batch_state_sql("2")), before);

  // A list request that waits inside the gate: every other command of this server is refused meanwhile.
  std::promise<void> entered;
  std::promise<void> leave;
  std::shared_future<void> left = leave.get_future().share();
  // Ignoring other kinds keeps the hook from holding them too, and from setting the promise a
  // second time, which would throw.
  hook_ = [&, left](std::uint16_t kind) {
    if (kind != static_cast<std::uint16_t>(Kind::PsetIdUploadRequest)) return;
    entered.set_value();
    left.wait();
  };
  auto listing = start(Kind::PsetIdUploadRequest);
  // Waits until the listing is inside its body and so holds the gate. Without this the selection
  // below could get there first and be accepted.
  entered.get_future().wait();
  EXPECT_EQ(run(Kind::SelectPset, 2), code(16));
  EXPECT_EQ(run(Kind::EnableTool), code(16));
  leave.set_value();
  ASSERT_EQ(listing.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(listing.get(), (OpenProtocolCommandResult(Messages{PsetIdUploadReply{{2}}})));
  EXPECT_EQ(sqlite(batch_state_sql("2")), before);

  // The gate is free again.
  hook_ = {};
  // The same selection that was refused with 16 three times above now succeeds, so nothing but the
  // passing conditions stood in its way.
  EXPECT_EQ(run(Kind::SelectPset, 2), accepted(18));
  EXPECT_EQ(sqlite(batch_state_sql("2")), "2 | 2=0/0/0");
}

TEST_F(OpenProtocolControllerTest, ABodyThatThrowsIsAJoinFailureAndLeavesTheGateUsable) {
  // The exception must not escape to the session: it comes back as an ordinary error that carries
  // the exception's text and code 79.
  hook_ = [](std::uint16_t) { throw std::runtime_error("worker exploded"); };
  auto failed = result(Kind::PsetIdUploadRequest);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(plc::controller_error_text(failed.error()), "SQLite: Open Protocol worker join failed: worker exploded");
  EXPECT_EQ(plc::controller_error_code(failed.error().kind), 79);

  hook_ = {};
  // An answer other than code 16 shows that the gate was released although the body ended by
  // throwing.
  EXPECT_EQ(run(Kind::PsetIdUploadRequest), replies({PsetIdUploadReply{}}));
  // A kind that is not one of the six forwarded commands.
  EXPECT_EQ(refusal_text(Kind::CommunicationStart), "SQLite: Open Protocol session forwarded an unsupported command");
  EXPECT_EQ(run(Kind::KeepAlive), code(79));
}

TEST_F(OpenProtocolControllerTest, TheWaitForACommandLeavesTheEventLoopRunning) {
  // The command waits inside its body until another task of the same loop lets it go (or, should that task never
  // run, for ten seconds).
  std::atomic<bool> entered = false;
  std::promise<void> leave;
  std::shared_future<void> left = leave.get_future().share();
  // Takes the shared future by value, and the flag by reference because the second coroutine polls
  // it. The bounded wait means that a blocked event loop makes the test fail instead of hang: the
  // command gives up by itself and other_ran_first stays false.
  hook_ = [&entered, left](std::uint16_t) {
    entered = true;
    left.wait_for(10s);
  };
  boost::asio::io_context loop;
  std::optional<OpenProtocolCommandResult> answered;
  bool other_ran_first = false;
  boost::asio::co_spawn(
      loop,
      [&]() -> boost::asio::awaitable<void> {
        answered = co_await execute_open_protocol_command(
            open_protocol_controller_execute(*controller_, Kind::PsetIdUploadRequest, 0), boost::asio::use_awaitable);
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      loop,
      [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        // Polls with a timer because awaiting it returns control to the loop; a plain spin or
        // sleep here would itself block the loop under test.
        while (!entered) {
          timer.expires_after(1ms);
          co_await timer.async_wait(boost::asio::use_awaitable);
        }
        // Recorded before the command is let go. Both coroutines run on this one loop, so answered
        // cannot change between this line and the next.
        other_ran_first = !answered.has_value();
        leave.set_value();
      },
      boost::asio::detached);
  // Returns once both coroutines have finished, or after 60 seconds, in which case the checks
  // below report what is missing.
  loop.run_for(60s);
  EXPECT_TRUE(other_ran_first);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, (OpenProtocolCommandResult(Messages{PsetIdUploadReply{}})));
}

TEST_F(OpenProtocolControllerTest, ToolDataComesFromTheSensorBoundToTheActiveReceiver) {
  // Code 27 stands for both a missing receiver and, two lines further down, a receiver without a
  // bound sensor.
  EXPECT_EQ(run(Kind::ToolDataUploadRequest), code(27));
  rfsim::Simulator& receiver = open_receiver();
  EXPECT_EQ(run(Kind::ToolDataUploadRequest), code(27));  // a receiver, but no sensor bound to it

  // An acknowledged LINK binds the saved sensor s1 (capacity 50) to the receiver.
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "ack_error"}, {"frame", "LINK"}, {"error", 1}}).has_value());
  auto linked = receivers::reconnect_saved_sensor(state_->receivers, receiver.slave_path(), "s1", "01:02:03:04");
  ASSERT_TRUE(linked.has_value()) << rf::rf_fault_text(linked.error());
  // The sensor's ability supplies both the maximum torque and the specification text, where 50.0
  // is written without decimals. The inserted row gives no calibration or service date, and both
  // fields carry the 1970 date.
  EXPECT_EQ(run(Kind::ToolDataUploadRequest), replies({ToolData{.tool_max_torque = 50.0,
                                                                .tool_serial = "12345678",
                                                                .tool_model = "RQLA",
                                                                .tool_specification = "50 Nm",
                                                                .last_calibration_date = "1970-01-01:00:00:00",
                                                                .last_service_date = "1970-01-01:00:00:00"}}));

  // Changed in the file without linking again: the next answer must follow the stored value, so
  // the sensor's data is read for each request and not kept from the link.
  exec("UPDATE sensors SET ability = 12.5 WHERE id = 's1'");
  auto data = result(Kind::ToolDataUploadRequest);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(std::get<ToolData>(data->at(0)).tool_specification, "12.5 Nm");
}

TEST_F(OpenProtocolControllerTest, DisableThenEnableReconnectsTheRememberedReceiverFirst) {
  // Without a remembered port the re-probe takes the smallest registered name: the other one is made active, so
  // that only the remembered port can bring it back. Both are listed as receiver dongles too.
  const auto [smaller_sim, larger_sim] = open_two_receivers();
  rfsim::Simulator& smaller = *smaller_sim;
  rfsim::Simulator& larger = *larger_sim;
  listed({dongle(smaller.slave_path()), dongle(larger.slave_path())});
  // The scenario depends on the larger name being active; with the smaller one active, the
  // reconnection below would prove nothing about the remembered port.
  ASSERT_EQ(active_port(), std::optional<std::string>(larger.slave_path()));
  ASSERT_EQ(tool_locked(), "0");

  // Disabling has three effects, checked in turn: the receiver is disconnected, the lock is stored
  // in the file, and the in-memory state is locked. The last status event must name the port that
  // was dropped.
  EXPECT_EQ(run(Kind::DisableTool), accepted(42));
  EXPECT_EQ(active_port(), std::nullopt);
  EXPECT_EQ(tool_locked(), "1");
  EXPECT_TRUE(state_tool_locked());
  const auto statuses = sink_->payloads(kRfStatusEvent);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), receivers::rf_connection_status_json(
                                 receivers::disconnected_status(larger.slave_path(), "logical disconnect"))
                                 .dump());

  // Marks where the enable's own diagnostics begin, so that lines from opening the receivers and
  // from the disable are left out.
  const std::size_t diagnostics_before = sink_->payloads(base::kDiagnosticEvent).size();
  EXPECT_EQ(run(Kind::EnableTool), accepted(43));
  EXPECT_EQ(active_port(), std::optional<std::string>(larger.slave_path()));
  EXPECT_EQ(tool_locked(), "0");
  EXPECT_FALSE(state_tool_locked());
  // The scan's lines: the remembered port is the one probed, and the first the scan names.
  std::vector<std::string> scan_lines;
  const auto payloads = sink_->payloads(base::kDiagnosticEvent);
  for (std::size_t i = diagnostics_before; i < payloads.size(); ++i) {
    const auto entry = nlohmann::json::parse(payloads[i]);
    if (entry["event_kind"].get<std::string>().starts_with("auto_detect")) {
      scan_lines.push_back(entry["detail"].get<std::string>());
    }
  }
  ASSERT_FALSE(scan_lines.empty());
  EXPECT_EQ(scan_lines.front(), "AUTO_DETECT reused active RF session " + larger.slave_path());
  // The smaller port must not appear in any scan line, which shows that the remembered port was
  // used without trying the other.
  for (const std::string& line : scan_lines) EXPECT_EQ(line.find(smaller.slave_path()), std::string::npos) << line;
}

TEST_F(OpenProtocolControllerTest, WithoutAReceiverDisableOnlyLocksAndEnableFindsNone) {
  const std::size_t statuses_before = sink_->payloads(kRfStatusEvent).size();
  EXPECT_EQ(run(Kind::DisableTool), accepted(42));
  // With no receiver to disconnect, no status event is published, yet the tool is still locked.
  EXPECT_EQ(sink_->payloads(kRfStatusEvent).size(), statuses_before);
  EXPECT_EQ(tool_locked(), "1");

  // Enabling unlocks only after a receiver is found, so code 27 leaves the lock set in both the
  // file and the state.
  EXPECT_EQ(run(Kind::EnableTool), code(27));
  EXPECT_EQ(tool_locked(), "1");
  EXPECT_TRUE(state_tool_locked());
}

TEST_F(OpenProtocolControllerTest, EnableWithASilentReceiverAnswersNoReceiverAndTheToolStaysLocked) {
  rfsim::Simulator& receiver = open_receiver();
  // The port is listed as a dongle, so the failure below comes from the receiver's silence and not
  // from a port the scan cannot see.
  listed({dongle(receiver.slave_path())});
  EXPECT_EQ(run(Kind::DisableTool), accepted(42));
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", true}}).has_value());

  EXPECT_EQ(run(Kind::EnableTool), code(27));
  EXPECT_EQ(active_port(), std::nullopt);
  EXPECT_EQ(tool_locked(), "1");
  EXPECT_TRUE(state_tool_locked());

  // Once it answers again, the remembered port is found.
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", false}}).has_value());
  EXPECT_EQ(run(Kind::EnableTool), accepted(43));
  EXPECT_EQ(active_port(), std::optional<std::string>(receiver.slave_path()));
  EXPECT_EQ(tool_locked(), "0");
}

// A lock found poisoned: the command's answer and text, with what it had already done kept.
class OpenProtocolPoisonedLockTest : public OpenProtocolControllerTest {};

TEST_F(OpenProtocolPoisonedLockTest, TheDatabaseLockIsNamedAsTheControllerWordsIt) {
  kestrane::testing::poison(state_->database);
  EXPECT_EQ(refusal_text(Kind::PsetIdUploadRequest), "SQLite: SQLite lock was poisoned");
  EXPECT_EQ(refusal_text(Kind::SelectPset, 1), "SQLite: SQLite lock was poisoned");
  // The code is 79 here as for other internal failures; only the text names the lock.
  EXPECT_EQ(run(Kind::ResetBatch, 1), code(79));
}

TEST_F(OpenProtocolPoisonedLockTest, AToolLockThatCannotBeStoredKeepsTheRfLinkAsTheCommandLeftIt) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_EQ(run(Kind::DisableTool), accepted(42));  // remembers the receiver's port
  ASSERT_EQ(run(Kind::EnableTool), accepted(43));
  // Poisoned only after a full disable and enable, so the test starts with a remembered port, a
  // connected receiver and an unlocked tool.
  kestrane::testing::poison(state_->database);

  // The disable has disconnected the receiver before its store failed; the enable has connected it again.
  EXPECT_EQ(refusal_text(Kind::DisableTool), "SQLite: SQLite lock was poisoned");
  // The missing connection shows that the disconnect comes before the store and is not undone when
  // the store fails.
  EXPECT_EQ(active_port(), std::nullopt);
  EXPECT_EQ(refusal_text(Kind::EnableTool), "SQLite: SQLite lock was poisoned");
  EXPECT_EQ(active_port(), std::optional<std::string>(receiver.slave_path()));
  // Neither changed the stored lock nor the controller's.
  EXPECT_EQ(tool_locked(), "0");
  EXPECT_FALSE(state_tool_locked());
}

TEST_F(OpenProtocolPoisonedLockTest, TheWorkTransitionAndTheControllerStateRefuseTheSelection) {
  save_recipe("single", Json::array({static_step(2)}));
  kestrane::testing::poison(state_->controller->work_transition);
  // A poisoned transition is reported as an error, unlike one that is merely held, which answers
  // busy with code 16.
  EXPECT_EQ(refusal_text(Kind::SelectPset, 2), "SQLite: PLC work transition lock was poisoned");
  // A new recipe's counters are zero anyway; the leading 0 is what shows that the selection did
  // not take effect.
  EXPECT_EQ(sqlite(batch_state_sql("2")), "0 | 2=0/0/0");
}

TEST_F(OpenProtocolPoisonedLockTest, TheControllerStateRefusesTheResetAndTheSnapshot) {
  auto snapshot = open_protocol_controller_snapshot(*controller_);
  ASSERT_TRUE(snapshot.has_value());
  kestrane::testing::poison(state_->controller->plc_state);
  // No pset 2 exists in this test, yet the answer is the lock failure and not code 2, so the
  // state's lock is checked before the pset.
  EXPECT_EQ(refusal_text(Kind::ResetBatch, 2), "SQLite: PLC state lock was poisoned");
  auto refused = open_protocol_controller_snapshot(*controller_);
  ASSERT_FALSE(refused.has_value());
  // The snapshot words the same poisoned lock differently from the commands: "PLC controller state
  // lock" here, "PLC state lock" above.
  EXPECT_EQ(plc::controller_error_text(refused.error()), "SQLite: PLC controller state lock was poisoned");
  EXPECT_EQ(plc::controller_error_code(refused.error().kind), 79);
}

TEST_F(OpenProtocolPoisonedLockTest, TheRememberedPortFailsTheDisableAfterItsDisconnectAndRefusesTheEnable) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_EQ(active_port(), std::optional<std::string>(receiver.slave_path()));
  kestrane::testing::poison(controller_->locks()->remembered_rf_port);
  EXPECT_EQ(refusal_text(Kind::DisableTool), "SQLite: Open Protocol RF port lock was poisoned");
  // The disconnect was done, the lock was not stored.
  EXPECT_EQ(active_port(), std::nullopt);
  EXPECT_EQ(tool_locked(), "0");

  // Unlike the disable, which reports the poisoned lock as an error, the enable answers 27, the
  // code for finding no receiver.
  EXPECT_EQ(run(Kind::EnableTool), code(27));
  EXPECT_EQ(active_port(), std::nullopt);
}

TEST_F(OpenProtocolControllerTest, TheSnapshotCarriesTheActiveBatchAndTheToolLock) {
  save_recipe("pair", Json::array({static_step(2), static_step(3)}));
  ASSERT_EQ(run(Kind::SelectPset, 2), accepted(18));
  ASSERT_EQ(run(Kind::DisableTool), accepted(42));
  auto snapshot = open_protocol_controller_snapshot(*controller_);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->batch_pset_id, std::optional<std::uint16_t>(2));
  // The size is the sum of the two steps' expected counts, 2 + 3 = 5, and a fresh selection has
  // none of them completed.
  EXPECT_EQ(snapshot->batch_size, std::optional<std::uint32_t>(5));
  EXPECT_EQ(snapshot->batch_completed_ok, std::optional<std::uint32_t>(0));
  EXPECT_TRUE(snapshot->tool_locked);
  EXPECT_FALSE(snapshot->receiver_connected);
  EXPECT_FALSE(snapshot->tool_ready);
  // Selecting a parameter set starts no work, so the result fields hold their "none" values
  // although a batch is active.
  EXPECT_EQ(snapshot->result_mode, plc::ControllerSnapshot::kNoWorkMode);
  EXPECT_EQ(snapshot->result_qc, plc::ControllerSnapshot::kNoQc);
}

}  // namespace
}  // namespace kestrane::open_protocol
