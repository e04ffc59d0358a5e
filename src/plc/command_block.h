#pragma once

// The PLC command blocks in the holding registers of the binary layouts: what a PLC writes into them, what a write
// checks, stores and queues, and the reply the block shows.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "base/named_lock.h"
#include "core/work_mode_kind.h"

namespace kestrane::plc {

// The value the last command register of either block must hold for a command to be taken. Shown in the register
// map listing and on the register map page (generated into the front end's tables from here).
inline constexpr std::uint16_t kPlcApplyMarker = 0xA55A;

// The register counts of the two blocks.
inline constexpr std::size_t kPlcV2HoldingRegisterCount = 27;
inline constexpr std::size_t kPlcV1HoldingRegisterCount = 32;

// Why a write into a command block is refused; the value is the Modbus exception code it is answered with.
enum class CommandWriteError : std::uint8_t {
  IllegalDataAddress = 2,  // outside the writable registers, or not the one complete command write
  IllegalDataValue = 3,    // a content the block does not take
  ServerDeviceBusy = 6,    // the block's command is being processed
};

// The error a finished or refused command shows in `Reply.Error`; `name` gives the worker's text for it.
enum class PlcCommandError : std::uint16_t {
  None = 0,
  Busy = 1,
  StaleRevision = 2,
  InvalidParameter = 3,
  NoProfile = 4,
  UnsupportedMode = 5,
  Database = 6,
  ToolUnavailable = 7,
};
std::string_view plc_command_error_name(PlcCommandError error);

// The parameters of an "apply work parameters" command, the same for both blocks; the reals are the registers'
// scaled integers divided by 1000.
struct PlcWorkParameters {
  double target_torque = 0;
  double target_angle = 0;
  double start_torque = 0;
  double tolerance = 0;
  double angle_tolerance = 0;
  std::uint32_t sequence = 0;
  std::uint32_t expected_revision = 0;
  std::uint16_t unit_code = 0;
  std::uint16_t condition = 0;
  core::WorkModeKind mode = core::WorkModeKind::StaticTorque;
};

// Whether every field of `a` and `b` is equal, the reals compared as numbers.
bool plc_v1_command_eq(const PlcWorkParameters& a, const PlcWorkParameters& b);

// A queued command of the v2 block.
struct ApplyWorkParameters {
  PlcWorkParameters parameters;
};
struct SelectPset {
  std::uint16_t pset_id = 0;
};
struct LockTool {};
struct UnlockTool {};
struct ResetBatch {};
using PlcCommand = std::variant<ApplyWorkParameters, SelectPset, LockTool, UnlockTool, ResetBatch>;

// What an executed command ended with: the settings revision read after it, or the error.
using PlcCommandOutcome = std::expected<std::uint32_t, PlcCommandError>;

// The v2 block, under "PLC v2 state". `holding[0]` is `Command.Version` (2).
struct PlcCommandBlock {
  bool in_flight = false;
  std::uint32_t in_flight_sequence = 0;
  std::optional<PlcCommand> queued_command;
  // The boot id of this run, the one the controller state shows; commands 2 to 5 must name it.
  std::uint32_t boot_id = 0;
  // Registers 1 to 20 of the last accepted command, exactly as written.
  std::optional<std::array<std::uint16_t, 20>> last_command;
  std::array<std::uint16_t, kPlcV2HoldingRegisterCount> holding{2};
};

// The v1 block, inside the controller state under "PLC state". `holding[0]` is `Command.Version` (1) and
// `Reply.Revision` starts at 1.
struct PlcV1CommandBlock {
  // Offset 0: `Command.Version`; offsets 24-25: `Reply.Revision`, high word first.
  std::array<std::uint16_t, kPlcV1HoldingRegisterCount> holding = [] {
    std::array<std::uint16_t, kPlcV1HoldingRegisterCount> registers{};
    registers[0] = 1;
    registers[25] = 1;
    return registers;
  }();
  std::optional<PlcWorkParameters> queued_command;
  std::optional<PlcWorkParameters> last_command;
};

struct PlcState;

// A function-16 write of `values` from `start` into the v2 block, whose lock the caller holds.
std::expected<void, CommandWriteError> accept_plc_v2_command(PlcCommandBlock& block, std::uint16_t start,
                                                             std::span<const std::uint16_t> values);

// A function-06 (one value) or function-16 write into the v1 block of `state`, whose lock the caller holds.
std::expected<void, CommandWriteError> write_plc_v1_command_registers(PlcState& state, std::uint16_t start,
                                                                      std::span<const std::uint16_t> values);

// Shows `revision` in the block's `Reply.Revision` pair (high word first), whose lock the caller holds: the v1 block
// inside `PlcState`, the v2 block under "PLC v2 state". A PLC reads the revision there before it sends command 1.
void show_plc_settings_revision(PlcV1CommandBlock& block, std::uint32_t revision);
void show_plc_settings_revision(PlcCommandBlock& block, std::uint32_t revision);

// Writes the reply of the v1 command the worker took out of `state`'s block (whose lock the caller holds): status 2
// and error 0 for a success, status 3 and its code for a failure; `Command.Apply` back to 0, and `Reply.Revision` the
// success's revision or, after a failure, the state's `settings_revision`.
void set_plc_v1_command_reply(PlcState& state, const PlcCommandOutcome& outcome);

// Writes the reply of the executed command `sequence` into the v2 block under its lock; a reply for another sequence
// than the one in flight changes nothing. A poisoned lock answers `Database` and writes nothing.
std::expected<void, PlcCommandError> set_plc_command_reply(base::NamedLock<PlcCommandBlock>& block,
                                                           std::uint32_t sequence, const PlcCommandOutcome& outcome);

}  // namespace kestrane::plc
