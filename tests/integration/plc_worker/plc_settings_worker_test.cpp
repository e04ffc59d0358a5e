// The PLC settings worker driven one cycle at a time over a real database file and a controller state, the way a
// PLC drives it: a command written into a block, a cycle, the reply registers and the stored rows read back.

#include "app/plc_settings_worker.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_rows.h"
#include "db_test_support.h"
#include "plc/command_block.h"
#include "plc/controller_state.h"
#include "support/poison_lock.h"
#include "support/wait_until.h"

namespace kestrane::app {
namespace {

using batch::testing::combination_sql;
using batch::testing::step_sql;
using batch::testing::StepRow;
using plc::PlcCommandError;

// Drives the settings worker against a migrated database file and an in-memory controller state. A
// test arranges rows, submits a command into a register block, runs a cycle and then reads the
// reply registers, the PlcState copies and the stored rows. The submit has to come before the
// cycle that is to answer it, and command 1 has to carry the revision stored at that moment.
// WorkerFile holds the database, the state and the worker together, so a test can use its
// fixture's own or build a fresh one. The last test runs the worker's own loop instead of single
// cycles.
constexpr std::uint32_t kBootId = 0x0BADCAFE;

// The v2 block's reply as a PLC reads it.
struct Reply {
  std::uint32_t sequence = 0;
  std::uint16_t status = 0;
  std::uint16_t error = 0;
  std::uint32_t revision = 0;
  // Lets a test compare the whole reply at once, so a right status with a wrong revision still
  // fails.
  bool operator==(const Reply&) const = default;
};

// GoogleTest prints a failed comparison through this operator; without it the reply would appear
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const Reply& r) {
  return out << "seq " << r.sequence << " status " << r.status << " error " << r.error << " revision " << r.revision;
}

// Splits a 32-bit value over two registers, high word first: 0x0BADCAFE becomes 0x0BAD at index
// and 0xCAFE at index + 1. The index may be 18 at most, since the second word must still fit in
// the 20 registers.
void put_pair(std::array<std::uint16_t, 20>& registers, std::size_t index, std::uint32_t value) {
  registers[index] = static_cast<std::uint16_t>(value >> 16);
  registers[index + 1] = static_cast<std::uint16_t>(value & 0xFFFF);
}

// Registers 1 to 20 of a v2 command: code, sequence, revision or boot id, pset, mode, unit, condition, then the
// scaled target torque and tolerance (the pairs between them left at 0), and the apply marker.
struct V2Command {
  std::uint16_t code = 1;
  std::uint32_t sequence = 1;
  // One register pair with two uses: the command 1 tests put the expected revision here, while the
  // tests of commands 2 and 5 keep the boot id the controller state was built with.
  std::uint32_t revision_or_boot = kBootId;
  std::uint16_t pset = 0;
  std::uint16_t mode = 1;  // static torque
  std::uint16_t unit = 1;
  std::uint16_t condition = 0;
  // Scaled by 1000: 10000 is stored as 10.0, and the tolerance of 5000 below as 5.0.
  std::int32_t target_torque = 10000;
  std::int32_t tolerance = 5000;

  // The array counts from 0 and the registers from 1, so r[0] is register 1 and r[19] is register
  // 20. Indexes not assigned here stay 0 through the value initialization.
  std::array<std::uint16_t, 20> registers() const {
    std::array<std::uint16_t, 20> r{};
    r[0] = code;
    put_pair(r, 1, sequence);
    put_pair(r, 3, revision_or_boot);
    r[5] = pset;
    r[6] = mode;
    r[7] = unit;
    r[8] = condition;
    // The cast keeps the bit pattern of a negative number, so -1 would go out as 0xFFFF 0xFFFF.
    put_pair(r, 9, static_cast<std::uint32_t>(target_torque));
    put_pair(r, 15, static_cast<std::uint32_t>(tolerance));
    r[19] = plc::kPlcApplyMarker;
    return r;
  }
};

// A migrated file with a static torque profile set up on a 20 N·m sensor and a small recipe, a controller state and
// the worker over them; its lines are collected, and `hook` runs as each v2 command starts.
struct WorkerFile {
  // The body runs after the member initializers below, so the file is migrated and the worker
  // built before the first row is written.
  WorkerFile() { arrange(); }

  void arrange() {
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES ('s-20', 3, "
        "'RQLA', '12345678', 20.0, 1, '2020-01-01T00:00:00.000Z')");
    // Without a WHERE clause this reaches whatever profile rows the migration left, so the row
    // that command 1 changes has its sensor whichever one is newest.
    exec("UPDATE measurement_profiles SET setup_completed = 1, sensor_id = 's-20'");
    // A recipe: "combo-a" (Pset 5, one step of 4) is active and has counted; "combo" (Pset 12) has 5 + 6 to do.
    exec(combination_sql("combo-a", 5, "B-5", "stop", "Recipe 5"));
    add_step("combo-a", "a1", 1, 4);
    exec(combination_sql("combo", 12, "B-12", "stop", "Recipe 12"));
    add_step("combo", "s1", 1, 5);
    add_step("combo", "s2", 2, 6);
    // a1, s1 and s2 all start at 2/1/1, so a later 0/0/0 can only come from a reset, and an
    // unchanged 2/1/1 shows that a step was left alone.
    exec("UPDATE batch_step_schedules SET detected_count = 2, nok_count = 1, rehit_count = 1");
    exec("UPDATE controller_runtime_state SET active_batch_combination_id = 'combo-a', data_sequence = 7");
  }

  // ASSERT returns from this function alone: the calling test is marked failed but goes on. The
  // lock is given back on return, so a following cycle can take the database.
  void exec(const std::string& sql) {
    auto held = database.lock();
    ASSERT_TRUE(held.has_value());
    auto done = (*held)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
  // Uses EXPECT because ASSERT needs a function returning void; without the lock the answer is an
  // empty string.
  std::string text(const std::string& sql) {
    auto held = database.lock();
    EXPECT_TRUE(held.has_value());
    return held ? db::testing::text_of(**held, sql) : std::string();
  }
  void add_step(const std::string& combination, const std::string& id, int number, int expected) {
    StepRow step;
    step.id = id;
    step.combination_id = combination;
    step.step_number = number;
    step.sensor_id = std::nullopt;
    step.expected_count = expected;
    exec(step_sql(step));
  }
  // Reads the database itself and not one of the worker's copies, so comparing a reply with it
  // shows whether the copy is current.
  std::uint32_t stored_revision() {
    auto held = database.lock();
    EXPECT_TRUE(held.has_value());
    return held ? static_cast<std::uint32_t>(db::testing::int_of(**held, "SELECT revision FROM plc_settings_revision"))
                : 0;
  }
  // The static profile's watched columns, the active combination with its change counter, and every count.
  std::string profile() {
    // quote() keeps the stored type visible: a real shows as 10.0 and text in quotes. It also
    // turns NULL into a word, where a bare NULL would make the whole concatenation NULL.
    return text(
        "SELECT quote(target_torque) || '|' || quote(torque_unit) || '|' || quote(condition) || '|' || "
        "quote(precision_percent) FROM measurement_profiles ORDER BY created_at_utc DESC, rowid DESC LIMIT 1");
  }
  std::string batch_rows() {
    // As arranged this reads "combo-a #7 | a1=2/1/1 s1=2/1/1 s2=2/1/1", each step showing
    // detected/nok/rehit. The inner ORDER BY gives group_concat its rows by step, and COALESCE
    // shows '-' when no combination is active.
    return text(
        "SELECT (SELECT COALESCE(active_batch_combination_id, '-') || ' #' || data_sequence FROM "
        "controller_runtime_state) || ' | ' || (SELECT group_concat(step_id || '=' || detected_count || '/' || "
        "nok_count || '/' || rehit_count, ' ') FROM (SELECT * FROM batch_step_schedules WHERE combination_id IN "
        "('combo-a', 'combo') ORDER BY step_id))");
  }

  // Writes the command as a PLC's function 16 does; false when the block refuses it.
  bool submit(const V2Command& command) {
    // The block's lock ends with this function, so it is free again when the cycle needs it.
    auto block = controller->command_block.lock();
    EXPECT_TRUE(block.has_value());
    const auto registers = command.registers();
    return block && plc::accept_plc_v2_command(**block, 1, registers).has_value();
  }
  Reply reply() {
    auto block = controller->command_block.lock();
    EXPECT_TRUE(block.has_value());
    if (!block) return {};
    const auto& h = (*block)->holding;
    // holding is indexed by register number, and the reply starts at 21, right after the 20
    // command registers. Words 0 and 7 in 21 and 22 give sequence 7. Widening to 32 bits before
    // the shift keeps a high word of 0x8000 or more out of the sign bit of an int.
    return Reply{(std::uint32_t{h[21]} << 16) | h[22], h[23], h[24], (std::uint32_t{h[25]} << 16) | h[26]};
  }
  template <class F>
  auto with_state(F&& read) {
    // Runs `read` with the state locked and returns its result by value, so what a test compares
    // later is a copy taken under the lock.
    auto state = controller->plc_state.lock();
    EXPECT_TRUE(state.has_value());
    return read(**state);
  }
  // One cycle on a thread of its own, as the worker's thread runs it, so that the test may hold locks meanwhile.
  void cycle() {
    // The join means the reply is final when cycle() returns. An exception leaving the thread's
    // function would end the process, so the tests whose hook throws also rely on run_cycle
    // catching it.
    std::thread([this] { worker.run_cycle(); }).join();
  }

  // Declaration order matters from here on: the database needs the directory's file, and the
  // worker at the end refers to the database, controller, receivers, port, lines and hook.
  // Destruction runs backwards, so the worker goes first and the directory last, after the
  // connection.
  db::testing::TempDir dir;
  base::NamedLock<db::Connection> database{"SQLite connection", base::LockClass::SqliteConnection,
                                           db::testing::migrated(dir.file())};
  std::shared_ptr<plc::ControllerState> controller = std::make_shared<plc::ControllerState>(kBootId);
  std::shared_ptr<base::EventSink> events;
  receivers::ReceiverRuntime receivers{database, events, controller};
  LockedRfPort locked_rf_port{"PLC RF port", base::LockClass::PlcRfPort};
  std::vector<std::string> lines;
  std::function<void(const plc::PlcCommand&)> hook;
  PlcSettingsWorker worker{{database, *controller, receivers, locked_rf_port},
                           [this](std::string_view line) { lines.emplace_back(line); },
                           [this](const plc::PlcCommand& command) {
                             // The check is needed because calling an empty std::function throws,
                             // which the worker would answer like a failed command.
                             if (hook) hook(command);
                           }};
};

// WorkerFile is a base of its own and not part of the fixture, so that the case functions can take
// a WorkerFile& and a test can create a separate one for each case.
class PlcSettingsWorkerTest : public ::testing::Test, public WorkerFile {};

TEST_F(PlcSettingsWorkerTest, Command1WritesTheProfileAndEveryRevisionCopyFollowsTheDatabase) {
  // Changes the revision behind the worker's back; 41 fits in one register, so comparing the low
  // word of the v1 copy is enough.
  exec("UPDATE plc_settings_revision SET revision = 41");
  // This is the counter in PlcState, not the data_sequence column of controller_runtime_state that
  // batch_rows() shows.
  const std::uint32_t sequence_before = with_state([](plc::PlcState& s) { return s.data_sequence; });
  cycle();
  EXPECT_EQ(reply().revision, 41u);
  EXPECT_EQ(with_state([](plc::PlcState& s) { return s.settings_revision; }), 41u);
  EXPECT_EQ(with_state([](plc::PlcState& s) { return s.v1_command.holding[25]; }), 41u);
  EXPECT_EQ(with_state([](plc::PlcState& s) { return s.data_sequence; }), sequence_before + 1);

  ASSERT_TRUE(submit({.code = 1, .sequence = 7, .revision_or_boot = 41}));
  // The status is already 1 before a cycle runs, so taking the command sets it. A cycle then turns
  // it into 2 when carried out or 3 when refused or failed.
  EXPECT_EQ(reply().status, 1);
  cycle();
  // Read after the cycle because saving the profile moves the revision on; the reply must carry
  // the new number, not the 41 that was sent.
  const std::uint32_t revision = stored_revision();
  EXPECT_NE(revision, 41u);
  EXPECT_EQ(reply(), (Reply{7, 2, 0, revision}));
  // Target 10000 / 1000 is 10.0 and tolerance 5000 / 1000 is 5.0; unit 1 is stored as 'Nm' and
  // condition 0 as 'plus_minus'.
  EXPECT_EQ(profile(), "10.0|'Nm'|'plus_minus'|5.0");
  EXPECT_EQ(with_state([](plc::PlcState& s) { return s.settings_revision; }), revision);
  cycle();
  cycle();
  // The command's own revision change counts once, however many refreshes see it afterwards.
  EXPECT_EQ(with_state([](plc::PlcState& s) { return s.data_sequence; }), sequence_before + 2);

  // The revision the PLC read before its first command is no longer current: refused, the row as it was.
  ASSERT_TRUE(submit({.code = 1, .sequence = 8, .revision_or_boot = 41, .tolerance = 30000}));
  cycle();
  // Error 2 is the stale revision. The submitted tolerance would have been stored as 30.0, so a
  // write that slipped through would show in the next check.
  EXPECT_EQ(reply(), (Reply{8, 3, 2, revision}));
  EXPECT_EQ(profile(), "10.0|'Nm'|'plus_minus'|5.0");
  // Neither a success nor a refusal counts as a worker failure, so no line is written.
  EXPECT_TRUE(lines.empty());
}

// The taken thing is released only after cycle() has joined its thread, so a worker that waited
// for it would hang the test instead of answering error 1.
TEST_F(PlcSettingsWorkerTest, Command1WaitsForNothingItFindsTaken) {
  struct Case {
    const char* name;
    std::function<std::function<void()>(WorkerFile&)> take;  // takes something, answers its release
    bool refreshes;                                          // whether the cycle still copies the revision
  };
  const Case cases[] = {
      {"the operator's work starts or stops",
       [](WorkerFile& t) {
         // std::function accepts only copyable callables; holding the lock through a shared_ptr
         // makes the release copyable whatever the lock itself allows.
         auto held =
             std::make_shared<decltype(t.controller->work_transition.lock())>(t.controller->work_transition.lock());
         return [held] { held->value().unlock(); };
       },
       true},
      {"work is defined",
       [](WorkerFile& t) {
         // No lock stays held here: a value in work_target is itself the obstacle, so there is
         // nothing to release and the loop clears it at its end.
         t.with_state([](plc::PlcState& s) { s.work_target = plc::PlcWorkTarget{}; });
         return std::function<void()>([] {});
       },
       true},
      {"another task holds the database",
       [](WorkerFile& t) {
         // With the database held by the test's thread the cycle cannot read the revision either,
         // which is why this case expects the old number in the reply.
         auto held = std::make_shared<decltype(t.database.lock())>(t.database.lock());
         return [held] { held->value().unlock(); };
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("UPDATE plc_settings_revision SET revision = 3");
    // Brings the copies to 3 before the stored value becomes 4, so the reply tells whether the
    // next cycle refreshed: 4 if it did, 3 if not.
    cycle();
    const std::string before = profile();
    exec("UPDATE plc_settings_revision SET revision = 4");
    // The position in the table gives the cases sequences 100, 101 and 102, so no command repeats
    // the one before it.
    ASSERT_TRUE(submit({.code = 1, .sequence = 100 + static_cast<std::uint32_t>(&c - cases), .revision_or_boot = 4}));
    auto release = c.take(*this);
    cycle();
    // Must come before profile(), which takes the database lock that the last case still holds.
    release();
    const Reply got = reply();
    EXPECT_EQ(got.status, 3);
    EXPECT_EQ(got.error, 1);
    EXPECT_EQ(got.revision, c.refreshes ? 4u : 3u);
    EXPECT_EQ(profile(), before);
    with_state([](plc::PlcState& s) { s.work_target.reset(); });
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(PlcSettingsWorkerTest, SelectionAndResetAnswerByTheirRefusalAndChangeNothingThen) {
  const std::optional<plc::PlcActiveBatch> former = plc::PlcActiveBatch{"Recipe 5", 2, 4, 5, 1};
  // Put there by hand, so that a refused command that replaced or cleared the batch in memory
  // would show.
  with_state([&](plc::PlcState& s) { s.active_batch = former; });
  struct Case {
    const char* name;
    std::function<void(WorkerFile&)> arrange;
    std::uint16_t code;
    std::uint16_t pset;
    std::uint16_t error;
  };
  // Command 2 selects by Pset and command 5 resets the active batch. Error 4 means there is
  // nothing to act on, 3 a recipe that cannot run, 6 a total that does not fit and 1 work already
  // defined.
  const Case cases[] = {
      {"no combination has the pset", [](WorkerFile&) {}, 2, 7, 4},
      {"not set up", [](WorkerFile& t) { t.exec("UPDATE batch_combinations SET setup_completed = 0"); }, 2, 12, 3},
      {"no runnable step", [](WorkerFile& t) { t.exec("UPDATE batch_step_schedules SET expected_count = 0"); }, 2, 12,
       3},
      {"a reset while none is active",
       [](WorkerFile& t) { t.exec("UPDATE controller_runtime_state SET active_batch_combination_id = NULL"); }, 5, 0,
       4},
      {"expected counts summing to 2^32",
       [](WorkerFile& t) {
         // Both counts fit in 32 bits alone, but 4294967295 + 1 is 4294967296, one more than an
         // unsigned 32-bit total can hold.
         t.exec("UPDATE batch_step_schedules SET expected_count = 4294967295 WHERE step_id = 's1'");
         t.exec("UPDATE batch_step_schedules SET expected_count = 1 WHERE step_id = 's2'");
       },
       2, 12, 6},
      {"work is defined",
       [](WorkerFile& t) { t.with_state([](plc::PlcState& s) { s.work_target = plc::PlcWorkTarget{}; }); }, 5, 0, 1},
  };
  std::uint32_t sequence = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    // Taken after the case's own changes, so only what the command does can make a difference.
    const std::string before = batch_rows();
    // revision_or_boot keeps its default, the boot id, so the expected error comes from the case
    // and not from a wrong boot id.
    ASSERT_TRUE(submit({.code = c.code, .sequence = sequence, .pset = c.pset}));
    cycle();
    EXPECT_EQ(reply(), (Reply{sequence, 3, c.error, stored_revision()}));
    EXPECT_EQ(batch_rows(), before);
    EXPECT_EQ(with_state([](plc::PlcState& s) { return s.active_batch; }), former);
    ++sequence;
    // Each case starts from the recipe as set up.
    exec("UPDATE batch_combinations SET setup_completed = 1");
    exec("UPDATE batch_step_schedules SET expected_count = 4 WHERE step_id = 'a1'");
    exec("UPDATE batch_step_schedules SET expected_count = 5 WHERE step_id = 's1'");
    exec("UPDATE batch_step_schedules SET expected_count = 6 WHERE step_id = 's2'");
    exec("UPDATE controller_runtime_state SET active_batch_combination_id = 'combo-a'");
    // work_target lives in memory, so the SQL above does not restore it.
    with_state([](plc::PlcState& s) { s.work_target.reset(); });
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(PlcSettingsWorkerTest, ASelectionMakesTheBatchActiveWithItsCountersResetAndAResetStartsItAgain) {
  // The largest 32-bit value: the next change has to wrap, and the expected "#1" below shows that
  // it goes to 1 and skips 0.
  exec("UPDATE controller_runtime_state SET data_sequence = 4294967295");
  ASSERT_TRUE(submit({.code = 2, .sequence = 1, .pset = 12}));
  cycle();
  EXPECT_EQ(reply(), (Reply{1, 2, 0, stored_revision()}));
  // Only the steps of the selected combination are cleared; a1 belongs to combo-a and keeps 2/1/1.
  EXPECT_EQ(batch_rows(), "combo #1 | a1=2/1/1 s1=0/0/0 s2=0/0/0");
  // The batch in memory changes with the rows: nothing done yet of 5 + 6 = 11, under Pset 12.
  EXPECT_EQ(with_state([](plc::PlcState& s) { return s.active_batch; }),
            std::optional<plc::PlcActiveBatch>(plc::PlcActiveBatch{"Recipe 12", 0, 11, 12, 1}));

  // Gives the reset something to clear. Command 5 sends Pset 0, so the batch it restarts is the
  // active one.
  exec("UPDATE batch_step_schedules SET detected_count = 5 WHERE step_id = 's1'");
  ASSERT_TRUE(submit({.code = 5, .sequence = 2}));
  cycle();
  EXPECT_EQ(reply(), (Reply{2, 2, 0, stored_revision()}));
  EXPECT_EQ(batch_rows(), "combo #2 | a1=2/1/1 s1=0/0/0 s2=0/0/0");
  EXPECT_TRUE(lines.empty());
}

TEST_F(PlcSettingsWorkerTest, EveryTakenCommandIsRepliedEvenWhenItsExecutionFails) {
  struct Case {
    const char* name;
    V2Command command;
    std::function<void(WorkerFile&)> during;  // runs as the command starts
  };
  // Not const, because the revision of 1 written for command 1 is replaced in the loop once the
  // case's own file exists.
  Case cases[] = {
      {"the controller state poisoned during command 1",
       {.code = 1, .sequence = 1, .revision_or_boot = 1},
       [](WorkerFile& t) { testing::poison(t.controller->plc_state); }},
      {"command 1 throws",
       {.code = 1, .sequence = 1, .revision_or_boot = 1},
       [](WorkerFile&) { throw std::runtime_error("profile table unreadable"); }},
      {"command 2 throws",
       {.code = 2, .sequence = 1, .pset = 12},
       [](WorkerFile&) { throw std::runtime_error("recipe unreadable"); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file, state and worker for each case: a poisoned state would otherwise spoil the cases
    // after it, and the collected lines start empty.
    WorkerFile t;
    if (c.command.code == 1) c.command.revision_or_boot = t.stored_revision();
    const std::string before = t.profile() + " " + t.batch_rows();
    t.hook = [&c, &t](const plc::PlcCommand&) { c.during(t); };
    ASSERT_TRUE(t.submit(c.command));
    t.cycle();
    // Without clearing the hook the next command would fail in the same way. It also ends the
    // hook's references to the case and to t.
    t.hook = {};
    const Reply got = t.reply();
    EXPECT_EQ(got.status, 3);
    // A poisoned lock and a thrown exception get the same answer, error 6, and the row comparison
    // shows that neither left a partial write.
    EXPECT_EQ(got.error, 6);
    EXPECT_EQ(t.profile() + " " + t.batch_rows(), before);
    // The block is free again: the next command is taken, and the worker goes on.
    V2Command next = c.command;
    next.sequence = 2;
    if (next.code == 1) next.revision_or_boot = t.stored_revision();
    ASSERT_TRUE(t.submit(next));
    t.cycle();
    // No command is waiting in this second cycle; it gives a lasting failure, such as the poisoned
    // state, another chance to repeat its line.
    t.cycle();
    // A failure that repeats is written once.
    EXPECT_EQ(t.lines, std::vector<std::string>{"PLC settings worker: Database"});
  }
}

// Where the previous test looks at the failed command's answer, this one follows the same worker
// on to a command that succeeds and is stored.
TEST_F(PlcSettingsWorkerTest, ACommandThatThrewLeavesTheWorkerCarryingOutTheNext) {
  hook = [](const plc::PlcCommand&) { throw std::runtime_error("profile table unreadable"); };
  ASSERT_TRUE(submit({.code = 1, .sequence = 1, .revision_or_boot = stored_revision()}));
  cycle();
  hook = {};
  EXPECT_EQ(reply().status, 3);
  ASSERT_TRUE(submit({.code = 1, .sequence = 2, .revision_or_boot = stored_revision()}));
  cycle();
  EXPECT_EQ(reply(), (Reply{2, 2, 0, stored_revision()}));
  EXPECT_EQ(profile(), "10.0|'Nm'|'plus_minus'|5.0");
  // The one line comes from the command that threw; the success after it adds none.
  EXPECT_EQ(lines, std::vector<std::string>{"PLC settings worker: Database"});
}

TEST_F(PlcSettingsWorkerTest, AV1SubmissionIsCarriedOutAndItsMarkerCleared) {
  cycle();
  const std::uint32_t revision = stored_revision();
  std::array<std::uint16_t, 18> registers{};                   // registers 1 to 18
  registers[0] = 1;                                            // mode: static torque
  registers[1] = 1;                                            // unit
  // 10000 fits in 16 bits, so the high word before it stays 0; the same holds for the tolerance of
  // 5000.
  registers[4] = 10000 & 0xFFFF;                               // target torque low word (10.000)
  registers[10] = 5000 & 0xFFFF;                               // tolerance low word (5.000)
  registers[13] = static_cast<std::uint16_t>(revision >> 16);  // expected revision
  registers[14] = static_cast<std::uint16_t>(revision & 0xFFFF);
  registers[16] = 9;  // sequence, low word
  registers[17] = plc::kPlcApplyMarker;
  // The v1 registers are part of PlcState, so they are written under the state's lock and not
  // under the command block's. Starting at register 1, registers[17] lands in holding[18].
  with_state([&](plc::PlcState& s) {
    auto written = plc::write_plc_v1_command_registers(s, 1, registers);
    EXPECT_TRUE(written.has_value());
  });
  cycle();
  const auto holding = with_state([](plc::PlcState& s) { return s.v1_command.holding; });
  EXPECT_EQ(holding[22], 2);  // Reply.Status
  EXPECT_EQ(holding[23], 0);  // Reply.Error
  EXPECT_EQ(holding[18], 0);  // Command.Apply
  EXPECT_NE(stored_revision(), revision);
  // The save moved the revision, so the v1 reply has to show the new one, and the v2 block's copy
  // checked next has to agree with it.
  EXPECT_EQ((std::uint32_t{holding[24]} << 16) | holding[25], stored_revision());
  EXPECT_EQ(reply().revision, stored_revision());
  EXPECT_EQ(profile(), "10.0|'Nm'|'plus_minus'|5.0");
}

TEST_F(PlcSettingsWorkerTest, TheRunningWorkerFollowsTheRevisionAndEndsWhenStopped) {
  // The jthread hands run() its stop token. Being local, the thread is also joined before the
  // fixture's members go away if the test ends early.
  std::jthread thread([this](std::stop_token stop) { worker.run(stop); });
  // May land before or after the loop's first cycle; either way a later refresh has to bring 77 to
  // the reply, which is why the test polls for it.
  exec("UPDATE plc_settings_revision SET revision = 77");
  EXPECT_TRUE(testing::wait_until([this] { return reply().revision == 77; }));
  thread.request_stop();
  // Returns only once run() has seen the stop request, so a loop that ignored it would hang here.
  thread.join();
}

}  // namespace
}  // namespace kestrane::app
