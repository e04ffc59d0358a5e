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

constexpr std::uint32_t kBootId = 0x1234ABCD;

// The v2 reply registers.
constexpr std::size_t kReplySequence = 21;
constexpr std::size_t kReplyStatus = 23;
constexpr std::size_t kReplyError = 24;
constexpr std::size_t kReplyRevision = 25;

std::uint32_t pair_at(std::span<const std::uint16_t> registers, std::size_t offset) {
  return (static_cast<std::uint32_t>(registers[offset]) << 16) | registers[offset + 1];
}

void put_pair(std::span<std::uint16_t> registers, std::size_t offset, std::uint32_t value) {
  registers[offset] = static_cast<std::uint16_t>(value >> 16);
  registers[offset + 1] = static_cast<std::uint16_t>(value);
}

// One v2 command as a PLC writes it: the registers 1 to 20, by their offsets in the block.
struct V2Command {
  std::uint16_t code = 3;
  std::uint32_t sequence = 7;
  std::uint32_t revision_or_boot_id = kBootId;
  std::uint16_t pset_id = 0;
  std::uint16_t mode = 0;
  std::uint16_t unit = 0;
  std::uint16_t condition = 0;
  std::array<std::int32_t, 5> scaled{};  // target torque, target angle, start torque, tolerance, angle tolerance
  std::uint16_t apply = kPlcApplyMarker;

  std::vector<std::uint16_t> registers() const {
    std::array<std::uint16_t, kPlcV2HoldingRegisterCount> block{};
    block[1] = code;
    put_pair(block, 2, sequence);
    put_pair(block, 4, revision_or_boot_id);
    block[6] = pset_id;
    block[7] = mode;
    block[8] = unit;
    block[9] = condition;
    for (std::size_t i = 0; i < scaled.size(); ++i) put_pair(block, 10 + 2 * i, static_cast<std::uint32_t>(scaled[i]));
    block[20] = apply;
    return {block.begin() + 1, block.begin() + 21};
  }
};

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
  bool in_flight;
  std::uint32_t in_flight_sequence;
  bool queued;
  std::optional<std::array<std::uint16_t, 20>> last_command;
  std::array<std::uint16_t, kPlcV2HoldingRegisterCount> holding;

  bool operator==(const V2Observed&) const = default;
};

V2Observed observe(const PlcCommandBlock& block) {
  return {block.in_flight, block.in_flight_sequence, block.queued_command.has_value(), block.last_command,
          block.holding};
}

TEST(PlcV2CommandTest, SequenceSevenWhileInFlightAndAfterItsReply) {
  base::NamedLock<PlcCommandBlock> lock("PLC v2 state", base::LockClass::PlcState, PlcCommandBlock{.boot_id = kBootId});
  auto held = lock.lock();
  ASSERT_TRUE(held.has_value());
  PlcCommandBlock& block = **held;

  // The first command of a run has no last command to be newer than.
  ASSERT_TRUE(write(block, apply_command(7)).has_value());
  EXPECT_TRUE(block.in_flight);
  EXPECT_EQ(block.in_flight_sequence, 7u);
  ASSERT_TRUE(block.queued_command.has_value());
  EXPECT_TRUE(std::holds_alternative<ApplyWorkParameters>(*block.queued_command));
  EXPECT_EQ(pair_at(block.holding, kReplySequence), 7u);
  EXPECT_EQ(block.holding[kReplyStatus], 1);
  EXPECT_EQ(block.holding[kReplyError], 0);

  // The worker takes it; an identical repeat while it runs is answered and not queued again.
  block.queued_command.reset();
  const V2Observed in_flight = observe(block);
  EXPECT_TRUE(write(block, apply_command(7)).has_value());
  EXPECT_EQ(observe(block), in_flight);

  V2Command changed = apply_command(7);
  changed.scaled[0] = 13000;
  EXPECT_EQ(write(block, changed), std::unexpected(CommandWriteError::IllegalDataValue));
  EXPECT_EQ(write(block, apply_command(8)), std::unexpected(CommandWriteError::ServerDeviceBusy));
  EXPECT_EQ(observe(block), in_flight);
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
  EXPECT_EQ(write(block, apply_command(0x80000007)), std::unexpected(CommandWriteError::IllegalDataValue));
  EXPECT_EQ(observe(block), replied);

  ASSERT_TRUE(write(block, apply_command(8)).has_value());
  EXPECT_TRUE(block.in_flight);
  EXPECT_TRUE(block.queued_command.has_value());
  EXPECT_EQ(pair_at(block.holding, kReplySequence), 8u);
  EXPECT_EQ(block.holding[kReplyStatus], 1);
  EXPECT_EQ(pair_at(block.holding, kReplyRevision), 0x00030004u);  // an accepted command leaves it as it was
}

}  // namespace
}  // namespace kestrane::plc
