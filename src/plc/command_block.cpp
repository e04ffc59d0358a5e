#include "plc/command_block.h"

#include <algorithm>
#include <cstddef>

#include "plc/controller_state.h"

namespace kestrane::plc {

namespace {

// The v2 block's registers by offset.
constexpr std::size_t kV2Code = 1;
constexpr std::size_t kV2Sequence = 2;
constexpr std::size_t kV2RevisionOrBootId = 4;
constexpr std::size_t kV2PsetId = 6;
constexpr std::size_t kV2Mode = 7;
constexpr std::size_t kV2Unit = 8;
constexpr std::size_t kV2Condition = 9;
constexpr std::size_t kV2TargetTorque = 10;
constexpr std::size_t kV2Apply = 20;
constexpr std::size_t kV2ReplySequence = 21;
constexpr std::size_t kV2ReplyStatus = 23;
constexpr std::size_t kV2ReplyError = 24;
constexpr std::size_t kV2ReplyRevision = 25;
// The command registers 1 to 20, the only ones a PLC writes, and only all at once.
constexpr std::size_t kV2CommandFirst = 1;
constexpr std::size_t kV2CommandCount = 20;

// The v1 block's registers by offset.
constexpr std::size_t kV1Mode = 1;
constexpr std::size_t kV1Unit = 2;
constexpr std::size_t kV1Condition = 3;
constexpr std::size_t kV1TargetTorque = 4;
constexpr std::size_t kV1ExpectedRevision = 14;
constexpr std::size_t kV1Sequence = 16;
constexpr std::size_t kV1Apply = 18;
constexpr std::size_t kV1ReplySequence = 20;
constexpr std::size_t kV1ReplyStatus = 22;
constexpr std::size_t kV1ReplyError = 23;
constexpr std::size_t kV1ReplyRevision = 24;
// Registers 1 to 18 are writable; a submission writes all of them in one request.
constexpr std::size_t kV1WritableFirst = 1;
constexpr std::size_t kV1WritableEnd = 19;
constexpr std::size_t kV1SubmissionCount = 18;

constexpr std::uint16_t kStatusProcessing = 1;
constexpr std::uint16_t kStatusSuccess = 2;
constexpr std::uint16_t kStatusFailure = 3;

// The half of the sequence space a newer sequence may lie ahead of the last one (serial number arithmetic).
constexpr std::uint32_t kNewestAhead = 0x7FFFFFFF;

// The 32-bit value of a register pair, high word in the lower register.
template <class Registers>
std::uint32_t u32_at(const Registers& registers, std::size_t offset) {
  return (static_cast<std::uint32_t>(registers[offset]) << 16) | registers[offset + 1];
}

template <class Registers>
void put_u32(Registers& registers, std::size_t offset, std::uint32_t value) {
  registers[offset] = static_cast<std::uint16_t>(value >> 16);
  registers[offset + 1] = static_cast<std::uint16_t>(value & 0xFFFF);
}

// A scaled register pair as the real it stands for: the pair read as a two's-complement 32-bit integer over 1000.
template <class Registers>
double scaled_at(const Registers& registers, std::size_t offset) {
  return static_cast<double>(static_cast<std::int32_t>(u32_at(registers, offset))) / 1000.0;
}

bool in_range(std::uint16_t value, std::uint16_t low, std::uint16_t high) {
  return value >= low && value <= high;
}

// The parameters of an "apply work parameters" command from the registers of either block, whose five scaled
// values lie in consecutive pairs from `first_scaled`.
template <class Registers>
PlcWorkParameters work_parameters_of(const Registers& registers, std::size_t mode, std::size_t unit,
                                     std::size_t condition, std::size_t first_scaled, std::uint32_t sequence,
                                     std::uint32_t expected_revision) {
  return PlcWorkParameters{
      .target_torque = scaled_at(registers, first_scaled),
      .target_angle = scaled_at(registers, first_scaled + 2),
      .start_torque = scaled_at(registers, first_scaled + 4),
      .tolerance = scaled_at(registers, first_scaled + 6),
      .angle_tolerance = scaled_at(registers, first_scaled + 8),
      .sequence = sequence,
      .expected_revision = expected_revision,
      .unit_code = registers[unit],
      .condition = registers[condition],
      // The caller has checked the mode register to be 1 to 6.
      .mode = static_cast<core::WorkModeKind>(registers[mode] - 1),
  };
}

std::unexpected<CommandWriteError> refused(CommandWriteError error) {
  return std::unexpected(error);
}

}  // namespace

std::string_view plc_command_error_name(PlcCommandError error) {
  switch (error) {
    case PlcCommandError::None:
      return "None";
    case PlcCommandError::Busy:
      return "Busy";
    case PlcCommandError::StaleRevision:
      return "StaleRevision";
    case PlcCommandError::InvalidParameter:
      return "InvalidParameter";
    case PlcCommandError::NoProfile:
      return "NoProfile";
    case PlcCommandError::UnsupportedMode:
      return "UnsupportedMode";
    case PlcCommandError::Database:
      return "Database";
    case PlcCommandError::ToolUnavailable:
      return "ToolUnavailable";
  }
  return {};
}

bool plc_v1_command_eq(const PlcWorkParameters& a, const PlcWorkParameters& b) {
  return a.target_torque == b.target_torque && a.target_angle == b.target_angle && a.start_torque == b.start_torque &&
         a.tolerance == b.tolerance && a.angle_tolerance == b.angle_tolerance && a.sequence == b.sequence &&
         a.expected_revision == b.expected_revision && a.unit_code == b.unit_code && a.condition == b.condition &&
         a.mode == b.mode;
}

std::expected<void, CommandWriteError> accept_plc_v2_command(PlcCommandBlock& block, std::uint16_t start,
                                                             std::span<const std::uint16_t> values) {
  if (start != kV2CommandFirst || values.size() != kV2CommandCount)
    return refused(CommandWriteError::IllegalDataAddress);

  // The written command as the block would hold it, so that every register is read at its own offset.
  std::array<std::uint16_t, kPlcV2HoldingRegisterCount> registers = block.holding;
  std::ranges::copy(values, registers.begin() + kV2CommandFirst);

  const std::uint16_t code = registers[kV2Code];
  const std::uint32_t sequence = u32_at(registers, kV2Sequence);
  if (!in_range(code, 1, 5) || sequence == 0 || registers[kV2Apply] != kPlcApplyMarker) {
    return refused(CommandWriteError::IllegalDataValue);
  }
  // A PLC that knew the boot id of an earlier run has to read it again before it locks, unlocks or switches.
  if (code >= 2 && u32_at(registers, kV2RevisionOrBootId) != block.boot_id) {
    return refused(CommandWriteError::IllegalDataValue);
  }

  if (block.last_command) {
    const auto& last = *block.last_command;
    // `last` holds registers 1 to 20 from its index 0.
    const std::uint32_t last_sequence = u32_at(last, kV2Sequence - kV2CommandFirst);
    if (last_sequence == sequence) {
      // A repeat of the accepted command (the PLC did not see the answer) is answered again, even while it runs.
      if (std::ranges::equal(last, values)) return {};
      return refused(CommandWriteError::IllegalDataValue);
    }
    if (sequence - last_sequence > kNewestAhead) return refused(CommandWriteError::IllegalDataValue);
  }

  if (block.in_flight) return refused(CommandWriteError::ServerDeviceBusy);

  PlcCommand command;
  switch (code) {
    case 1:
      if (!in_range(registers[kV2Mode], 1, 6) || !in_range(registers[kV2Unit], 1, 6) ||
          !in_range(registers[kV2Condition], 0, 1)) {
        return refused(CommandWriteError::IllegalDataValue);
      }
      command = ApplyWorkParameters{work_parameters_of(registers, kV2Mode, kV2Unit, kV2Condition, kV2TargetTorque,
                                                       sequence, u32_at(registers, kV2RevisionOrBootId))};
      break;
    case 2:
      if (!in_range(registers[kV2PsetId], 1, 999)) return refused(CommandWriteError::IllegalDataValue);
      command = SelectPset{registers[kV2PsetId]};
      break;
    case 3:
      command = LockTool{};
      break;
    case 4:
      command = UnlockTool{};
      break;
    default:
      command = ResetBatch{};
      break;
  }

  block.in_flight = true;
  block.in_flight_sequence = sequence;
  block.queued_command = command;
  std::array<std::uint16_t, kV2CommandCount> written{};
  std::ranges::copy(values, written.begin());
  block.last_command = written;
  std::ranges::copy(values, block.holding.begin() + kV2CommandFirst);
  put_u32(block.holding, kV2ReplySequence, sequence);
  block.holding[kV2ReplyStatus] = kStatusProcessing;
  block.holding[kV2ReplyError] = static_cast<std::uint16_t>(PlcCommandError::None);
  return {};
}

std::expected<void, CommandWriteError> write_plc_v1_command_registers(PlcState& state, std::uint16_t start,
                                                                      std::span<const std::uint16_t> values) {
  const std::size_t end = std::size_t{start} + values.size();
  if (values.empty() || start < kV1WritableFirst || end > kV1WritableEnd) {
    return refused(CommandWriteError::IllegalDataAddress);
  }
  PlcV1CommandBlock& block = state.v1_command;
  // The submitted command waits or runs: nothing of the block may change under it.
  if (block.holding[kV1ReplyStatus] == kStatusProcessing) return refused(CommandWriteError::ServerDeviceBusy);

  std::array<std::uint16_t, kPlcV1HoldingRegisterCount> registers = block.holding;
  std::ranges::copy(values, registers.begin() + start);

  // Only a write that ends on the marker register, with something in it, is a submission; the rest stage values.
  if (end != kV1WritableEnd || registers[kV1Apply] == 0) {
    block.holding = registers;
    return {};
  }
  if (values.size() != kV1SubmissionCount || registers[kV1Apply] != kPlcApplyMarker) {
    return refused(CommandWriteError::IllegalDataValue);
  }
  if (!in_range(registers[kV1Mode], 1, 6)) return refused(CommandWriteError::IllegalDataValue);
  const PlcWorkParameters parameters =
      work_parameters_of(registers, kV1Mode, kV1Unit, kV1Condition, kV1TargetTorque, u32_at(registers, kV1Sequence),
                         u32_at(registers, kV1ExpectedRevision));
  if (parameters.sequence == 0 || !in_range(parameters.unit_code, 1, 6)) {
    return refused(CommandWriteError::IllegalDataValue);
  }
  if (block.last_command && block.last_command->sequence == parameters.sequence) {
    if (plc_v1_command_eq(*block.last_command, parameters)) return {};
    return refused(CommandWriteError::IllegalDataValue);
  }

  block.holding = registers;
  put_u32(block.holding, kV1ReplySequence, parameters.sequence);
  block.holding[kV1ReplyStatus] = kStatusProcessing;
  block.holding[kV1ReplyError] = static_cast<std::uint16_t>(PlcCommandError::None);
  block.last_command = parameters;

  // A command that cannot run is failed here and now; the PLC still gets a success on the wire and reads the
  // reason in the reply registers.
  const auto fail_at_once = [&](PlcCommandError error) {
    block.holding[kV1ReplyStatus] = kStatusFailure;
    block.holding[kV1ReplyError] = static_cast<std::uint16_t>(error);
    block.holding[kV1Apply] = 0;
    put_u32(block.holding, kV1ReplyRevision, state.settings_revision);
  };
  if (state.work_target) {
    fail_at_once(PlcCommandError::Busy);
  } else if (parameters.expected_revision != state.settings_revision) {
    fail_at_once(PlcCommandError::StaleRevision);
  } else {
    block.queued_command = parameters;
  }
  return {};
}

void show_plc_settings_revision(PlcV1CommandBlock& block, std::uint32_t revision) {
  put_u32(block.holding, kV1ReplyRevision, revision);
}

void show_plc_settings_revision(PlcCommandBlock& block, std::uint32_t revision) {
  put_u32(block.holding, kV2ReplyRevision, revision);
}

void set_plc_v1_command_reply(PlcState& state, const PlcCommandOutcome& outcome) {
  PlcV1CommandBlock& block = state.v1_command;
  block.holding[kV1ReplyStatus] = outcome ? kStatusSuccess : kStatusFailure;
  block.holding[kV1ReplyError] = static_cast<std::uint16_t>(outcome ? PlcCommandError::None : outcome.error());
  block.holding[kV1Apply] = 0;
  put_u32(block.holding, kV1ReplyRevision, outcome ? *outcome : state.settings_revision);
}

std::expected<void, PlcCommandError> set_plc_command_reply(base::NamedLock<PlcCommandBlock>& block,
                                                           std::uint32_t sequence, const PlcCommandOutcome& outcome) {
  auto guard = block.take();
  if (!guard) return std::unexpected(PlcCommandError::Database);
  PlcCommandBlock& held = **guard;
  if (!held.in_flight || held.in_flight_sequence != sequence) return {};
  put_u32(held.holding, kV2ReplySequence, sequence);
  if (outcome) {
    put_u32(held.holding, kV2ReplyRevision, *outcome);
    held.holding[kV2ReplyStatus] = kStatusSuccess;
    held.holding[kV2ReplyError] = static_cast<std::uint16_t>(PlcCommandError::None);
  } else {
    held.holding[kV2ReplyStatus] = kStatusFailure;
    held.holding[kV2ReplyError] = static_cast<std::uint16_t>(outcome.error());
  }
  held.queued_command.reset();
  held.in_flight = false;
  return {};
}

}  // namespace kestrane::plc
