// The PLC command blocks: what a write into either block checks, stores and queues, and the reply it shows.

#include "plc/command_block.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "plc/controller_state.h"
#include "support/poison_lock.h"

namespace kestrane::plc {
namespace {

// Checks both command blocks by writing registers into them and comparing the result, the stored
// registers and the queue with what is expected. V2Command and V1Command build the register
// values, the write helpers pass them to the function under test, and the observe overloads copy
// the block before and after so that a refused or repeated write can be shown to change nothing.
// The v2 block is tested directly or inside a NamedLock, the v1 block as part of a PlcState. No
// worker runs: where a test needs a command taken or finished, it edits the block by hand or calls
// set_plc_command_reply.
constexpr std::uint32_t kBootId = 0x1234ABCD;

// The v2 reply registers.
constexpr std::size_t kReplySequence = 21;
constexpr std::size_t kReplyStatus = 23;
constexpr std::size_t kReplyError = 24;
constexpr std::size_t kReplyRevision = 25;

// Joins two registers into one value, high word first: 0x0003 followed by 0x0004 reads as
// 0x00030004. The cast comes before the shift because a uint16_t would otherwise be promoted to a
// signed int. offset + 1 must lie inside the span, as the indexing is not checked.
std::uint32_t pair_at(std::span<const std::uint16_t> registers, std::size_t offset) {
  return (static_cast<std::uint32_t>(registers[offset]) << 16) | registers[offset + 1];
}

// The inverse of pair_at: 0x1234ABCD is stored as 0x1234, then 0xABCD, the second cast keeping
// just the low 16 bits. Both block layouts use this word order, so the two helpers must change
// together.
void put_pair(std::span<std::uint16_t> registers, std::size_t offset, std::uint32_t value) {
  registers[offset] = static_cast<std::uint16_t>(value >> 16);
  registers[offset + 1] = static_cast<std::uint16_t>(value);
}

// One v2 command as a PLC writes it: the registers 1 to 20, by their offsets in the block.
struct V2Command {
  // The defaults make a valid lock command, so a test needs to set just the fields it is about.
  // Mode and unit can stay 0 because those are checked for code 1 and not for code 3.
  std::uint16_t code = 3;
  std::uint32_t sequence = 7;
  // The meaning depends on the code: code 1 carries the settings revision it expects here, while
  // codes 2 to 5 must carry the boot id of the running block or be refused.
  std::uint32_t revision_or_boot_id = kBootId;
  std::uint16_t pset_id = 0;
  std::uint16_t mode = 0;
  std::uint16_t unit = 0;
  std::uint16_t condition = 0;
  // In thousandths and signed, so 12500 stands for 12.5 and -90000 for -90.0.
  std::array<std::int32_t, 5> scaled{};  // target torque, target angle, start torque, tolerance, angle tolerance
  std::uint16_t apply = kPlcApplyMarker;

  // Fills a whole block first so that the indices here equal the register numbers, then returns
  // registers 1 to 20. Register 0 is left out, so element 0 of the result is register 1.
  std::vector<std::uint16_t> registers() const {
    std::array<std::uint16_t, kPlcV2HoldingRegisterCount> block{};
    block[1] = code;
    put_pair(block, 2, sequence);
    put_pair(block, 4, revision_or_boot_id);
    block[6] = pset_id;
    block[7] = mode;
    block[8] = unit;
    block[9] = condition;
    // The five pairs start at 10, 12, 14, 16 and 18, so the last one ends at 19, just below the
    // marker. The cast keeps the two's complement bits: -90000 becomes 0xFFFEA070, written as
    // 0xFFFE and 0xA070.
    for (std::size_t i = 0; i < scaled.size(); ++i) put_pair(block, 10 + 2 * i, static_cast<std::uint32_t>(scaled[i]));
    block[20] = apply;
    return {block.begin() + 1, block.begin() + 21};
  }
};

// A code 1 command that passes the block's checks. Its revision is 5 and not the boot id, which
// the block accepts for this code. Calls with the same sequence give identical registers, which
// the repeat tests rely on.
V2Command apply_command(std::uint32_t sequence = 7) {
  return V2Command{.code = 1,
                   .sequence = sequence,
                   .revision_or_boot_id = 5,
                   .mode = 3,
                   .unit = 1,
                   .condition = 1,
                   .scaled = {12500, -90000, 2000, 5000, 15000}};
}

std::expected<void, CommandWriteError> write(PlcCommandBlock& block, const V2Command& command) {
  const auto values = command.registers();
  return accept_plc_v2_command(block, 1, values);
}

// Everything a write may change, to show that a refused or repeated write changed nothing.
struct V2Observed {
  // The queue is recorded by presence alone, not by which command waits. A different command put
  // in its place would show through last_command and the holding registers instead.
  bool in_flight;
  std::uint32_t in_flight_sequence;
  bool queued;
  std::optional<std::array<std::uint16_t, 20>> last_command;
  std::array<std::uint16_t, kPlcV2HoldingRegisterCount> holding;

  bool operator==(const V2Observed&) const = default;
};

// Returns copies, so a snapshot keeps its values while the block goes on changing.
V2Observed observe(const PlcCommandBlock& block) {
  return {block.in_flight, block.in_flight_sequence, block.queued_command.has_value(), block.last_command,
          block.holding};
}

TEST(PlcV2CommandTest, SequenceSevenWhileInFlightAndAfterItsReply) {
  // The block sits inside a lock because set_plc_command_reply takes the lock and not the block.
  base::NamedLock<PlcCommandBlock> lock("PLC v2 state", base::LockClass::PlcState, PlcCommandBlock{.boot_id = kBootId});
  auto held = lock.lock();
  ASSERT_TRUE(held.has_value());
  // The reference outlives the guard, so it may be used just while held owns the lock: not between
  // the unlock below and the second lock() call.
  PlcCommandBlock& block = **held;

  // The first command of a run has no last command to be newer than.
  ASSERT_TRUE(write(block, apply_command(7)).has_value());
  EXPECT_TRUE(block.in_flight);
  EXPECT_EQ(block.in_flight_sequence, 7u);
  ASSERT_TRUE(block.queued_command.has_value());
  EXPECT_TRUE(std::holds_alternative<ApplyWorkParameters>(block.queued_command.value()));
  EXPECT_EQ(pair_at(block.holding, kReplySequence), 7u);
  EXPECT_EQ(block.holding[kReplyStatus], 1);
  EXPECT_EQ(block.holding[kReplyError], 0);

  // The worker takes it; an identical repeat while it runs is answered and not queued again.
  block.queued_command.reset();
  // Taken after the queue is emptied, so a repeat that wrongly queued the command again would turn
  // queued to true and fail the comparison.
  const V2Observed in_flight = observe(block);
  EXPECT_TRUE(write(block, apply_command(7)).has_value());
  EXPECT_EQ(observe(block), in_flight);

  // The two refusals differ. Sequence 7 with other contents (13000 for 12500) is an illegal value,
  // as the number is already used by another command; sequence 8 is a new command that merely
  // comes too early, so it is answered as busy.
  V2Command changed = apply_command(7);
  changed.scaled[0] = 13000;
  EXPECT_EQ(write(block, changed), std::unexpected(CommandWriteError::IllegalDataValue));
  EXPECT_EQ(write(block, apply_command(8)), std::unexpected(CommandWriteError::ServerDeviceBusy));
  EXPECT_EQ(observe(block), in_flight);
  // Released first because the reply call below locks the block itself.
  held->unlock();

  ASSERT_TRUE(set_plc_command_reply(lock, 7, PlcCommandOutcome(0x00030004)).has_value());
  held = lock.lock();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(block.in_flight);
  EXPECT_EQ(block.holding[kReplyStatus], 2);
  EXPECT_EQ(pair_at(block.holding, kReplyRevision), 0x00030004u);
  const V2Observed replied = observe(block);

  EXPECT_EQ(write(block, apply_command(6)), std::unexpected(CommandWriteError::IllegalDataValue));
  EXPECT_TRUE(write(block, apply_command(7)).has_value());  // no new execution: nothing queued, the reply stays
  // 0x80000007 is exactly 2^31 ahead of 7, which counts as not newer, so it is refused just as the
  // older sequence 6 is.
  EXPECT_EQ(write(block, apply_command(0x80000007)), std::unexpected(CommandWriteError::IllegalDataValue));
  EXPECT_EQ(observe(block), replied);

  ASSERT_TRUE(write(block, apply_command(8)).has_value());
  EXPECT_TRUE(block.in_flight);
  EXPECT_TRUE(block.queued_command.has_value());
  EXPECT_EQ(pair_at(block.holding, kReplySequence), 8u);
  EXPECT_EQ(block.holding[kReplyStatus], 1);
  EXPECT_EQ(pair_at(block.holding, kReplyRevision), 0x00030004u);  // an accepted command leaves it as it was
}

// A block that has finished sequence 7 (a lock command) with a reply, so that a refusal can be seen to leave a
// status other than the initial one.
PlcCommandBlock replied_block() {
  PlcCommandBlock block{.boot_id = kBootId};
  // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
  EXPECT_TRUE(write(block, V2Command{.code = 3, .sequence = 7}).has_value());
  // Finishes the command by hand, as there is no lock here to pass to set_plc_command_reply.
  // last_command stays set, so later writes are still judged against sequence 7. The revision 41
  // is non-zero so that a cleared reply would show.
  block.in_flight = false;
  block.queued_command.reset();
  block.holding[kReplyStatus] = 2;
  put_pair(block.holding, kReplyRevision, 41);
  return block;
}

TEST(PlcV2CommandTest, ANewSequenceMustBeAheadOfTheLastInSerialArithmetic) {
  struct Row {
    std::uint32_t last;
    std::uint32_t next;
    bool accepted;
  };
  // A new sequence is accepted when next - last, taken modulo 2^32, lies from 1 to 2^31 - 1. From
  // 0xFFFFFFFF to 1 the difference is 2, so it passes; from 1 to 0xFFFFFFFF it is 0xFFFFFFFE, so
  // it counts as behind. Sequence 0 is not in the table because it is refused as a value of its
  // own.
  const Row rows[] = {
      {7, 8, true},
      {7, 6, false},
      {7, 0x80000006, true},   // 2^31 - 1 ahead
      {7, 0x80000007, false},  // 2^31 ahead: as far behind as ahead
      {7, 0x80000008, false},
      {0xFFFFFFFF, 1, true},  // ahead across the wrap
      {0xFFFFFFFE, 0xFFFFFFFF, true},
      {1, 0xFFFFFFFF, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.last << " then " << row.next);
    PlcCommandBlock block{.boot_id = kBootId};
    ASSERT_TRUE(write(block, V2Command{.code = 4, .sequence = row.last}).has_value());
    // Without this the second write would be answered as busy before its sequence could decide.
    // The first command is left in the queue: in the accepted rows that does not stop the next
    // one.
    block.in_flight = false;
    const V2Observed before = observe(block);
    const auto answer = write(block, V2Command{.code = 4, .sequence = row.next});
    if (row.accepted) {
      EXPECT_TRUE(answer.has_value());
      EXPECT_EQ(block.in_flight_sequence, row.next);
      EXPECT_EQ(pair_at(block.holding, kReplySequence), row.next);
    } else {
      EXPECT_EQ(answer, std::unexpected(CommandWriteError::IllegalDataValue));
      EXPECT_EQ(observe(block), before);
    }
  }
}

TEST(PlcV2CommandTest, ARefusedCommandLeavesTheBlockAndItsReplyAsTheyWere) {
  struct Row {
    const char* what;
    // Edits a valid lock command in place. The mode, unit and condition rows first replace it with
    // apply_command, since those fields are checked for code 1, and pass c.sequence on so that the
    // new command keeps its number.
    std::function<void(V2Command&)> change;
  };
  // The boot id rows cover codes 2 to 5 and differ from kBootId in either half: - 1 and + 1 change
  // the low register, ^ 0x00010000 the high one. A check that compared one register alone would
  // let some of them through.
  const Row rows[] = {
      {"code 0", [](V2Command& c) { c.code = 0; }},
      {"code 6", [](V2Command& c) { c.code = 6; }},
      {"sequence 0", [](V2Command& c) { c.sequence = 0; }},
      {"no marker", [](V2Command& c) { c.apply = 0; }},
      {"a wrong marker", [](V2Command& c) { c.apply = kPlcApplyMarker ^ 0x0100; }},
      {"the boot id of another run (lock)", [](V2Command& c) { c.revision_or_boot_id = kBootId - 1; }},
      {"the boot id of another run (select)",
       [](V2Command& c) {
         c.code = 2;
         // A Pset in range, so that the boot id is the one thing wrong with this row.
         c.pset_id = 5;
         c.revision_or_boot_id = 0;
       }},
      {"the boot id of another run (unlock)",
       [](V2Command& c) {
         c.code = 4;
         c.revision_or_boot_id = kBootId ^ 0x00010000;
       }},
      {"the boot id of another run (reset)",
       [](V2Command& c) {
         c.code = 5;
         c.revision_or_boot_id = kBootId + 1;
       }},
      {"Pset 0",
       [](V2Command& c) {
         c.code = 2;
         c.pset_id = 0;
       }},
      {"Pset 1000",
       [](V2Command& c) {
         c.code = 2;
         c.pset_id = 1000;
       }},
      {"mode 0", [](V2Command& c) { c = apply_command(c.sequence), c.mode = 0; }},
      {"mode 7", [](V2Command& c) { c = apply_command(c.sequence), c.mode = 7; }},
      {"unit 0", [](V2Command& c) { c = apply_command(c.sequence), c.unit = 0; }},
      {"unit 7", [](V2Command& c) { c = apply_command(c.sequence), c.unit = 7; }},
      {"condition 2", [](V2Command& c) { c = apply_command(c.sequence), c.condition = 2; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PlcCommandBlock block = replied_block();
    const V2Observed before = observe(block);
    // Sequence 100 is ahead of the block's 7 and nothing is in flight, so unless a row changes the
    // sequence itself, the refusal must come from the field it spoils.
    V2Command command{.code = 3, .sequence = 100};
    row.change(command);
    EXPECT_EQ(write(block, command), std::unexpected(CommandWriteError::IllegalDataValue));
    EXPECT_EQ(observe(block), before);
    EXPECT_EQ(block.holding[kReplyStatus], 2);
  }
}

TEST(PlcV2CommandTest, OnlyTheTwentyCommandRegistersInOneWriteAreAnAddress) {
  struct Row {
    std::uint16_t start;
    std::size_t count;
  };
  // Start 1 with count 20 is the one accepted shape. {0, 20} and {2, 20} have the right length at
  // the wrong place, and {2, 19} ends on register 20 but leaves out the code. A partial v2 write
  // is refused outright, whereas the v1 block stages it.
  const Row rows[] = {{1, 19}, {0, 20}, {1, 21}, {2, 19}, {2, 20}, {1, 1}, {21, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.count << " values from " << row.start);
    PlcCommandBlock block = replied_block();
    const V2Observed before = observe(block);
    // A valid command's registers, cut or padded to the count.
    std::vector<std::uint16_t> values = V2Command{.code = 3, .sequence = 100}.registers();
    values.resize(row.count, kPlcApplyMarker);
    EXPECT_EQ(accept_plc_v2_command(block, row.start, values), std::unexpected(CommandWriteError::IllegalDataAddress));
    EXPECT_EQ(observe(block), before);
  }
}

TEST(PlcV2CommandTest, EachCodeQueuesItsCommandWithTheRegistersAsWritten) {
  PlcCommandBlock block{.boot_id = kBootId};

  // Code 1 names the settings revision, not the boot id; mode 5 is taken here and refused by the worker.
  V2Command apply = apply_command(0x00010002);
  apply.mode = 5;
  // Far from both the boot id and any revision the test uses, and it must come back unchanged: the
  // block does not compare it, it passes it on as expected_revision.
  apply.revision_or_boot_id = 0xFFFFFFFE;
  apply.pset_id = 77;  // not a field of code 1, stored all the same
  ASSERT_TRUE(write(block, apply).has_value());
  ASSERT_TRUE(block.queued_command.has_value());
  // get_if gives null for another alternative, hence the assertion before it is used. The pointer
  // refers into block.queued_command, so the parameters must be read before the loop below writes
  // the next command over it.
  const auto* queued = std::get_if<ApplyWorkParameters>(&block.queued_command.value());
  ASSERT_NE(queued, nullptr);
  const PlcWorkParameters& p = queued->parameters;
  // Exact comparison works because these five values, such as 12500 / 1000 = 12.5, are represented
  // exactly in a double.
  EXPECT_EQ(p.target_torque, 12.5);
  EXPECT_EQ(p.target_angle, -90.0);  // two's complement
  EXPECT_EQ(p.start_torque, 2.0);
  EXPECT_EQ(p.tolerance, 5.0);
  EXPECT_EQ(p.angle_tolerance, 15.0);
  EXPECT_EQ(p.sequence, 0x00010002u);
  EXPECT_EQ(p.expected_revision, 0xFFFFFFFEu);
  EXPECT_EQ(p.unit_code, 1);
  EXPECT_EQ(p.condition, 1);
  EXPECT_EQ(p.mode, core::WorkModeKind::BatchOperation);
  const auto written = apply.registers();
  EXPECT_TRUE(std::equal(written.begin(), written.end(), block.holding.begin() + 1));
  ASSERT_TRUE(block.last_command.has_value());
  EXPECT_TRUE(std::ranges::equal(block.last_command.value(), written));
  EXPECT_EQ(block.holding[0], 2);
  EXPECT_EQ(pair_at(block.holding, kReplyRevision), 0u);

  struct Row {
    V2Command command;
    std::function<bool(const PlcCommand&)> queued;
  };
  // 1 and 999 are the two ends of the Pset range, next to the refused 0 and 1000. Mode 9 and unit
  // 0xFFFF would be refused for code 1 and are ignored for codes 4 and 5. Fields not named keep
  // their defaults, so the boot id is right.
  const Row rows[] = {
      {{.code = 2, .pset_id = 1},
       [](const PlcCommand& c) { return std::get_if<SelectPset>(&c) && std::get<SelectPset>(c).pset_id == 1; }},
      {{.code = 2, .pset_id = 999},
       [](const PlcCommand& c) { return std::get_if<SelectPset>(&c) && std::get<SelectPset>(c).pset_id == 999; }},
      {{.code = 3}, [](const PlcCommand& c) { return std::holds_alternative<LockTool>(c); }},
      {{.code = 4, .mode = 9}, [](const PlcCommand& c) { return std::holds_alternative<UnlockTool>(c); }},
      {{.code = 5, .unit = 0xFFFF}, [](const PlcCommand& c) { return std::holds_alternative<ResetBatch>(c); }},
  };
  // Starts at the sequence accepted above. Each row adds one before writing, so the first uses
  // 0x00010003 and each command is newer than the last; the sequence in the row itself is not
  // used.
  std::uint32_t sequence = 0x00010002;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command.code);
    block.in_flight = false;
    V2Command command = row.command;
    command.sequence = ++sequence;
    ASSERT_TRUE(write(block, command).has_value());
    ASSERT_TRUE(block.queued_command.has_value());
    EXPECT_TRUE(row.queued(block.queued_command.value()));
    EXPECT_EQ(block.holding[kReplyStatus], 1);
  }
}

TEST(PlcV2CommandTest, TheReplyIsWrittenOnlyForTheCommandInFlight) {
  base::NamedLock<PlcCommandBlock> lock("PLC v2 state", base::LockClass::PlcState, PlcCommandBlock{.boot_id = kBootId});
  // Locks, writes a lock command and puts 10 in the revision registers, so that a reply which
  // leaves them alone can be told from one that clears them. The guard ends with the lambda, which
  // leaves the lock free for set_plc_command_reply. A failed ASSERT leaves just the lambda, not
  // the test.
  const auto accept = [&](std::uint32_t sequence) {
    auto block = lock.lock();
    ASSERT_TRUE(block.has_value());
    ASSERT_TRUE(write(**block, V2Command{.code = 3, .sequence = sequence}).has_value());
    put_pair((*block)->holding, kReplyRevision, 10);
  };
  // Copies the block under the lock and returns the copy, so the comparisons run with the lock
  // free. EXPECT is used because the lambda returns a value.
  const auto seen = [&] {
    auto block = lock.lock();
    EXPECT_TRUE(block.has_value());
    return observe(**block);
  };

  accept(7);
  const V2Observed in_flight = seen();
  // A reply for an older, a newer or a zero sequence is dropped without an error: the call
  // succeeds and command 7 stays in flight.
  for (const std::uint32_t other : {6u, 8u, 0u}) {
    EXPECT_TRUE(set_plc_command_reply(lock, other, PlcCommandOutcome(99)).has_value());
    EXPECT_EQ(seen(), in_flight);
  }

  struct Row {
    PlcCommandOutcome outcome;
    std::uint16_t status;
    std::uint16_t error;
    std::uint32_t revision;
  };
  const Row rows[] = {
      {PlcCommandOutcome(0x00050006), 2, 0, 0x00050006},
      {std::unexpected(PlcCommandError::NoProfile), 3, 4, 10},  // a failure leaves the revision shown
      {std::unexpected(PlcCommandError::ToolUnavailable), 3, 7, 10},
  };
  std::uint32_t sequence = 7;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status * 10 + row.error);
    // Sequence 7 was accepted before the loop and is still in flight, so the first row answers
    // that command. The later rows need a command of their own.
    if (sequence != 7) accept(sequence);
    ASSERT_TRUE(set_plc_command_reply(lock, sequence, row.outcome).has_value());
    const V2Observed replied = seen();
    EXPECT_FALSE(replied.in_flight);
    // Nothing here takes the command from the queue, so the reply itself must have emptied it.
    EXPECT_FALSE(replied.queued);
    EXPECT_EQ(pair_at(replied.holding, kReplySequence), sequence);
    EXPECT_EQ(replied.holding[kReplyStatus], row.status);
    EXPECT_EQ(replied.holding[kReplyError], row.error);
    EXPECT_EQ(pair_at(replied.holding, kReplyRevision), row.revision);
    // A second reply for the same sequence finds nothing in flight.
    EXPECT_TRUE(set_plc_command_reply(lock, sequence, std::unexpected(PlcCommandError::Busy)).has_value());
    EXPECT_EQ(seen(), replied);
    ++sequence;
  }

  accept(sequence);
  // The lock is poisoned while a command is in flight, so the reply cannot reach the block and the
  // caller gets Database back in place of a silent success.
  testing::poison(lock);
  EXPECT_EQ(set_plc_command_reply(lock, sequence, PlcCommandOutcome(1)), std::unexpected(PlcCommandError::Database));
}

// The v1 registers.
constexpr std::size_t kV1Apply = 18;
// The sequence and the revision each take two registers, 20 to 21 and 24 to 25. Register 19 lies
// between the command and the reply, and writes to it are refused as an address.
constexpr std::size_t kV1ReplySequence = 20;
constexpr std::size_t kV1ReplyStatus = 22;
constexpr std::size_t kV1ReplyError = 23;
constexpr std::size_t kV1ReplyRevision = 24;

// One v1 submission: the registers 1 to 18, by their offsets in the block.
struct V1Command {
  std::uint16_t mode = 3;
  std::uint16_t unit = 2;
  std::uint16_t condition = 0;
  std::array<std::int32_t, 5> scaled{20000, 45000, -1500, 8000, 10000};
  // Equal to the revision in v1_state, so a default command is current and gets queued. Tests that
  // want a stale one override it.
  std::uint32_t expected_revision = 0x00020003;
  std::uint32_t sequence = 9;
  std::uint16_t apply = kPlcApplyMarker;

  // Works like the v2 builder, with other offsets: the scaled pairs start at 4, 6, 8, 10 and 12,
  // the revision is at 14, the sequence at 16 and the marker at 18. Element 0 of the result is
  // again register 1.
  std::vector<std::uint16_t> registers() const {
    std::array<std::uint16_t, kPlcV1HoldingRegisterCount> block{};
    block[1] = mode;
    block[2] = unit;
    block[3] = condition;
    for (std::size_t i = 0; i < scaled.size(); ++i) put_pair(block, 4 + 2 * i, static_cast<std::uint32_t>(scaled[i]));
    put_pair(block, 14, expected_revision);
    put_pair(block, 16, sequence);
    block[18] = apply;
    return {block.begin() + 1, block.begin() + 19};
  }
  // What the block should decode from registers(), worked out separately as the expected value.
  // The scaled values are divided by 1000.0, so -1500 gives -1.5, and register modes count from 1
  // while the enum counts from 0, so mode 3 becomes the enum value 2.
  PlcWorkParameters parameters() const {
    return {.target_torque = scaled[0] / 1000.0,
            .target_angle = scaled[1] / 1000.0,
            .start_torque = scaled[2] / 1000.0,
            .tolerance = scaled[3] / 1000.0,
            .angle_tolerance = scaled[4] / 1000.0,
            .sequence = sequence,
            .expected_revision = expected_revision,
            .unit_code = unit,
            .condition = condition,
            .mode = static_cast<core::WorkModeKind>(mode - 1)};
  }
};

// "PLC state" at the revision the submissions expect, with no work defined.
PlcState v1_state() {
  PlcState state;
  state.settings_revision = 0x00020003;
  return state;
}

// Sends registers 1 to 18 in one write, the one shape in which a set marker is taken as a
// submission.
std::expected<void, CommandWriteError> submit(PlcState& state, const V1Command& command) {
  const auto values = command.registers();
  return write_plc_v1_command_registers(state, 1, values);
}

std::expected<void, CommandWriteError> write_one(PlcState& state, std::uint16_t address, std::uint16_t value) {
  const std::array<std::uint16_t, 1> values{value};
  return write_plc_v1_command_registers(state, address, values);
}

// Needs its own comparison because the parameters are compared through plc_v1_command_eq. The rest
// of PlcState, such as settings_revision, is not part of the snapshot.
struct V1Observed {
  std::array<std::uint16_t, kPlcV1HoldingRegisterCount> holding;
  std::optional<PlcWorkParameters> queued;
  std::optional<PlcWorkParameters> last;

  bool operator==(const V1Observed& other) const {
    const auto same = [](const std::optional<PlcWorkParameters>& a, const std::optional<PlcWorkParameters>& b) {
      // Two empty optionals are equal, and one empty beside one filled is not. The !a test keeps
      // the empty pair from being dereferenced.
      return a.has_value() == b.has_value() && (!a || plc_v1_command_eq(*a, *b));
    };
    return holding == other.holding && same(queued, other.queued) && same(last, other.last);
  }
};

V1Observed observe(const PlcState& state) {
  return {state.v1_command.holding, state.v1_command.queued_command, state.v1_command.last_command};
}

TEST(PlcV1CommandTest, AWriteThatDoesNotEndOnASetMarkerOnlyStagesValues) {
  struct Row {
    const char* what;
    std::uint16_t start;
    std::vector<std::uint16_t> values;
    bool marker_left = false;  // register 18 still holds the marker of a finished command
  };
  // Element 17, the last, is register 18, so this is a whole command without its marker.
  std::vector<std::uint16_t> unmarked = V1Command{}.registers();
  unmarked.back() = 0;
  const Row rows[] = {
      {"one register", 5, {0x1234}},
      {"the marker register cleared", 18, {0}},
      {"the first register", 1, {6}},
      {"registers 1 to 17", 1, std::vector<std::uint16_t>(unmarked.begin(), unmarked.end() - 1)},
      {"registers 10 to 17", 10, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"all 18 with the marker register 0", 1, unmarked},
      {"a marker in the middle", 17, {kPlcApplyMarker}},
      {"one register beside a marker left set", 5, {0x1234}, true},
      {"registers 1 to 17 beside a marker left set", 1,
       std::vector<std::uint16_t>(unmarked.begin(), unmarked.end() - 1), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PlcState state = v1_state();
    state.v1_command.holding[7] = 0x7777;  // staged before: kept unless written over
    if (row.marker_left) {
      state.v1_command.holding[kV1Apply] = kPlcApplyMarker;
      state.v1_command.holding[kV1ReplyStatus] = 2;
    }
    V1Observed expected = observe(state);
    // Builds the expected block from the snapshot: the values land from register start onwards, so
    // the first row changes register 5 alone, and the queue, the last command and the reply must
    // stay as they were.
    std::ranges::copy(row.values, expected.holding.begin() + row.start);
    EXPECT_TRUE(write_plc_v1_command_registers(state, row.start, row.values).has_value());
    EXPECT_EQ(observe(state), expected);
    // Status 2 surviving shows that a marker left from an earlier command does not submit the
    // block again. The marker has to arrive in register 18 of the write itself.
    EXPECT_EQ(state.v1_command.holding[kV1ReplyStatus], row.marker_left ? 2 : 0);
  }
}

TEST(PlcV1CommandTest, WritesBeyondTheCommandRegistersAreAnAddressAndStoreNothing) {
  struct Row {
    std::uint16_t start;
    std::size_t count;
  };
  // {1, 19} and {18, 2} start inside the command registers and run one past them, and must store
  // none of their values, not even the part that fits. An empty write, {5, 0}, is refused as an
  // address too, although its start is in range.
  const Row rows[] = {{0, 1}, {19, 1}, {20, 1}, {31, 1}, {1, 19}, {18, 2}, {0, 18}, {5, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.count << " values from " << row.start);
    PlcState state = v1_state();
    const V1Observed before = observe(state);
    const std::vector<std::uint16_t> values(row.count, 0);
    EXPECT_EQ(write_plc_v1_command_registers(state, row.start, values),
              std::unexpected(CommandWriteError::IllegalDataAddress));
    EXPECT_EQ(observe(state), before);
  }
}

TEST(PlcV1CommandTest, ASubmissionIsQueuedOrFailedAtOnceAndAnsweredWithSuccess) {
  struct Row {
    const char* what;
    bool work_defined;
    V1Command command;
    std::uint16_t status;
    std::uint16_t error;
  };
  // Errors 1 and 2 are Busy and StaleRevision. When work is defined and the revision is stale as
  // well, Busy is the one reported. A condition of 2 is queued here, while the v2 block refuses
  // it.
  const Row rows[] = {
      {"current revision", false, V1Command{}, 1, 0},
      {"a condition the worker refuses", false, V1Command{.condition = 2}, 1, 0},
      {"a stale revision", false, V1Command{.expected_revision = 0x00020002}, 3, 2},
      {"work defined", true, V1Command{}, 3, 1},
      {"work defined and a stale revision", true, V1Command{.expected_revision = 1}, 3, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PlcState state = v1_state();
    if (row.work_defined) state.work_target = PlcWorkTarget{};
    ASSERT_TRUE(submit(state, row.command).has_value());
    const auto& holding = state.v1_command.holding;
    const auto written = row.command.registers();
    // Stops before the marker, which is checked below because it depends on the outcome: kept
    // while the command waits, cleared when it fails at once.
    EXPECT_TRUE(std::equal(written.begin(), written.end() - 1, holding.begin() + 1));
    EXPECT_EQ(pair_at(holding, kV1ReplySequence), 9u);
    EXPECT_EQ(holding[kV1ReplyStatus], row.status);
    EXPECT_EQ(holding[kV1ReplyError], row.error);
    // Stored for failed submissions too, which is what lets a later repeat of a failed command be
    // recognised.
    ASSERT_TRUE(state.v1_command.last_command.has_value());
    EXPECT_TRUE(plc_v1_command_eq(state.v1_command.last_command.value(), row.command.parameters()));
    if (row.status == 1) {
      ASSERT_TRUE(state.v1_command.queued_command.has_value());
      EXPECT_TRUE(plc_v1_command_eq(state.v1_command.queued_command.value(), row.command.parameters()));
      EXPECT_EQ(holding[kV1Apply], kPlcApplyMarker);
      EXPECT_EQ(pair_at(holding, kV1ReplyRevision), 1u);  // the worker's to refresh
    } else {
      // A command that fails at once never reaches the queue, and its reply shows the current
      // settings revision, 0x00020003, and not the one the command expected. The write still
      // returns success, so the PLC learns of the failure from the status and error registers.
      EXPECT_FALSE(state.v1_command.queued_command.has_value());
      EXPECT_EQ(holding[kV1Apply], 0);
      EXPECT_EQ(pair_at(holding, kV1ReplyRevision), 0x00020003u);
    }
    EXPECT_EQ(holding[0], 1);
  }
}

TEST(PlcV1CommandTest, ASubmissionTheBlockCannotTakeIsRefusedAndStoresNothing) {
  struct Row {
    const char* what;
    std::uint16_t start;
    std::vector<std::uint16_t> values;
  };
  const std::vector<std::uint16_t> whole = V1Command{}.registers();
  // Any non-zero value in register 18 counts as an attempt to submit, so 1 is refused and not
  // staged. A correct marker is refused as well unless registers 1 to 18 come in the same write.
  const Row rows[] = {
      {"a marker by itself", 18, {kPlcApplyMarker}},
      {"any other non-zero marker register", 18, {1}},
      {"registers 2 to 18", 2, std::vector<std::uint16_t>(whole.begin() + 1, whole.end())},
      {"a wrong marker", 1, V1Command{.apply = kPlcApplyMarker ^ 0x8000}.registers()},
      {"mode 0", 1, V1Command{.mode = 0}.registers()},
      {"mode 7", 1, V1Command{.mode = 7}.registers()},
      {"unit 0", 1, V1Command{.unit = 0}.registers()},
      {"unit 7", 1, V1Command{.unit = 7}.registers()},
      {"sequence 0", 1, V1Command{.sequence = 0}.registers()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PlcState state = v1_state();
    state.v1_command.holding[1] = 3;  // a staged mode: registers 2 to 18 then make a whole command
    const V1Observed before = observe(state);
    EXPECT_EQ(write_plc_v1_command_registers(state, row.start, row.values),
              std::unexpected(CommandWriteError::IllegalDataValue));
    EXPECT_EQ(observe(state), before);
  }
}

TEST(PlcV1CommandTest, WhileACommandIsProcessingTheBlockIsReadOnly) {
  PlcState state = v1_state();
  ASSERT_TRUE(submit(state, V1Command{}).has_value());
  ASSERT_EQ(state.v1_command.holding[kV1ReplyStatus], 1);
  const V1Observed processing = observe(state);

  // Even writes that would merely stage a value, or clear the marker, are refused while the status
  // is 1. This keeps the registers equal to the queued command.
  EXPECT_EQ(write_one(state, 1, 2), std::unexpected(CommandWriteError::ServerDeviceBusy));
  EXPECT_EQ(write_one(state, 18, 0), std::unexpected(CommandWriteError::ServerDeviceBusy));
  EXPECT_EQ(submit(state, V1Command{}), std::unexpected(CommandWriteError::ServerDeviceBusy));  // even a repeat
  EXPECT_EQ(submit(state, V1Command{.sequence = 10}), std::unexpected(CommandWriteError::ServerDeviceBusy));
  // The address is judged before the busy state, so a register outside the command range gets the
  // same answer at any time.
  EXPECT_EQ(write_one(state, 19, 0), std::unexpected(CommandWriteError::IllegalDataAddress));
  EXPECT_EQ(observe(state), processing);

  // The worker finishes it: the block takes writes again.
  state.v1_command.queued_command.reset();
  state.v1_command.holding[kV1ReplyStatus] = 2;
  state.v1_command.holding[kV1Apply] = 0;
  EXPECT_TRUE(write_one(state, 1, 2).has_value());
  EXPECT_EQ(state.v1_command.holding[1], 2);
}

TEST(PlcV1CommandTest, ARepeatedSequenceIsAnsweredOnlyForTheSameCommand) {
  PlcState state = v1_state();
  // The stale revision makes the command fail at once, which gives a finished command to repeat
  // without a worker. A queued one would answer the repeat as busy.
  const V1Command stale{.expected_revision = 0x00020002};
  ASSERT_TRUE(submit(state, stale).has_value());
  ASSERT_EQ(state.v1_command.holding[kV1ReplyStatus], 3);
  const V1Observed failed = observe(state);

  // The same command again: answered, and neither queued nor given a new reply (the marker stays cleared).
  EXPECT_TRUE(submit(state, stale).has_value());
  EXPECT_EQ(observe(state), failed);
  // The same sequence with the revision put right is another command under a used number.
  EXPECT_EQ(submit(state, V1Command{}), std::unexpected(CommandWriteError::IllegalDataValue));
  EXPECT_EQ(observe(state), failed);

  // The corrected command goes through once it has a new sequence, so a PLC must raise the number
  // whenever it changes the contents.
  ASSERT_TRUE(submit(state, V1Command{.sequence = 10}).has_value());
  EXPECT_EQ(state.v1_command.holding[kV1ReplyStatus], 1);
  EXPECT_TRUE(state.v1_command.queued_command.has_value());
}

TEST(PlcV1CommandTest, CommandsAreEqualOnlyWhenEveryFieldIs) {
  const PlcWorkParameters base = V1Command{}.parameters();
  EXPECT_TRUE(plc_v1_command_eq(base, base));
  PlcWorkParameters zero = base;
  zero.start_torque = 0.0;
  PlcWorkParameters negative_zero = base;
  negative_zero.start_torque = -0.0;
  EXPECT_TRUE(plc_v1_command_eq(zero, negative_zero));  // numbers, not bit patterns

  struct Row {
    const char* field;
    std::function<void(PlcWorkParameters&)> change;
  };
  // One row for each field that parameters() fills in; a field added to PlcWorkParameters needs a
  // row here and a place in plc_v1_command_eq, or two different commands under one sequence would
  // pass as a repeat. The changes depend on the base values: negating target_angle or zeroing
  // start_torque alters them because they are 45.0 and -1.5.
  const Row rows[] = {
      {"target_torque", [](PlcWorkParameters& p) { p.target_torque += 0.001; }},
      {"target_angle", [](PlcWorkParameters& p) { p.target_angle = -p.target_angle; }},
      {"start_torque", [](PlcWorkParameters& p) { p.start_torque = 0; }},
      {"tolerance", [](PlcWorkParameters& p) { p.tolerance += 1; }},
      {"angle_tolerance", [](PlcWorkParameters& p) { p.angle_tolerance += 1; }},
      {"sequence", [](PlcWorkParameters& p) { ++p.sequence; }},
      {"expected_revision", [](PlcWorkParameters& p) { ++p.expected_revision; }},
      {"unit_code", [](PlcWorkParameters& p) { ++p.unit_code; }},
      {"condition", [](PlcWorkParameters& p) { ++p.condition; }},
      {"mode", [](PlcWorkParameters& p) { p.mode = core::WorkModeKind::ToolInspection; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    PlcWorkParameters changed = base;
    row.change(changed);
    EXPECT_FALSE(plc_v1_command_eq(base, changed));
    // Checked in both directions so that the result cannot depend on the order of the arguments.
    EXPECT_FALSE(plc_v1_command_eq(changed, base));
  }
}

TEST(PlcCommandErrorTest, EveryCodeHasTheNameTheWorkerPrints) {
  // The numbers are the ones written to the error registers, as with 4 for NoProfile and 7 for
  // ToolUnavailable in the v2 reply test. Reordering the enum would therefore change what a PLC
  // reads, not just the printed names.
  const std::pair<std::uint16_t, std::string_view> rows[] = {
      {0, "None"},          {1, "Busy"},
      {2, "StaleRevision"}, {3, "InvalidParameter"},
      {4, "NoProfile"},     {5, "UnsupportedMode"},
      {6, "Database"},      {7, "ToolUnavailable"},
  };
  for (const auto& [code, name] : rows) {
    EXPECT_EQ(plc_command_error_name(static_cast<PlcCommandError>(code)), name) << code;
  }
  // The documented device input/output error, which nothing writes, has no name of its own.
  EXPECT_EQ(plc_command_error_name(static_cast<PlcCommandError>(8)), "");
}

}  // namespace
}  // namespace kestrane::plc
