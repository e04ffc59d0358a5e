// The Modbus request handling on a real controller state: one table of requests per layout, the poisoned locks,
// the request of another unit, the diagnostic texts and what each exchange counts.

#include "plc/modbus_request.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plc/binary_images.h"
#include "plc/command_block.h"
#include "plc/register_layout.h"
#include "support/poison_lock.h"

namespace kestrane::plc {

// Like the overload for echoes below, this stands outside the unnamed namespace so that GoogleTest
// finds it by argument-dependent lookup and a mismatched answer shows its register values.
void PrintTo(const ModbusRegistersRead& read, std::ostream* out) {
  *out << read.registers.size() << " registers [";
  for (std::size_t i = 0; i < read.registers.size(); ++i) *out << (i == 0 ? "" : ", ") << read.registers[i];
  *out << "]";
}
void PrintTo(const ModbusWriteEcho& echo, std::ostream* out) {
  *out << "echo " << echo.address << " " << echo.value;
}

namespace {

using namespace std::chrono_literals;

// The two 16-bit halves, 0x1234 and 0x5678, differ, so a command that carried them in the wrong
// order would not match.
constexpr std::uint32_t kRequestBootId = 0x12345678;

// Unit 1 is the unit the fixture's context serves; a request built with another one would get no
// answer at all.
ModbusRequest read(std::uint8_t function, std::uint16_t start, std::uint16_t quantity) {
  return ModbusRequest{.unit_id = 1, .function = function, .start = start, .quantity = quantity};
}
ModbusRequest read_input(std::uint16_t start, std::uint16_t quantity) {
  return read(kModbusReadInputRegisters, start, quantity);
}
ModbusRequest read_holding(std::uint16_t start, std::uint16_t quantity) {
  return read(kModbusReadHoldingRegisters, start, quantity);
}
ModbusRequest write_single(std::uint16_t address, std::uint16_t value) {
  return ModbusRequest{.unit_id = 1, .function = kModbusWriteSingleRegister, .start = address, .value = value};
}
// Initializers in braces are evaluated in order, so the size is read for quantity before values is
// moved away. An empty vector gives quantity 0, which the tables use as a write of no value.
ModbusRequest write_multiple(std::uint16_t start, std::vector<std::uint16_t> values) {
  return ModbusRequest{.unit_id = 1,
                       .function = kModbusWriteMultipleRegisters,
                       .start = start,
                       .quantity = static_cast<std::uint16_t>(values.size()),
                       .values = std::move(values)};
}
// A function that is not served, with the fields a codec decodes of a read.
ModbusRequest other_function(std::uint8_t function) {
  // One register at 0 exists in the holding registers of every layout tested here, so a refusal of
  // this request comes from its function and not from its range.
  return ModbusRequest{.unit_id = 1, .function = function, .start = 0, .quantity = 1};
}

// Wraps the values in the answer variant, so that table rows and comparisons can name registers,
// echoes and exceptions alike.
ModbusAnswer registers(std::vector<std::uint16_t> values) {
  return ModbusRegistersRead{std::move(values)};
}
// The second argument is the written value for FC06 but the quantity for FC16: a write of 20
// registers from 1 is answered with echo(1, 20).
ModbusAnswer echo(std::uint16_t address, std::uint16_t value) {
  return ModbusWriteEcho{address, value};
}

// The functions of the Modbus standard that are not served, and one with the exception bit set.
constexpr std::uint8_t kUnservedFunctions[] = {1, 5, 15, 17, 23, 0x84};

// A controller state started long enough ago that its uptime register is saturated: with no sensor report and no
// stored result, both images are then the same at every instant, and a read can be compared with the encoder's.
class ModbusRequestHandling : public ::testing::Test {
 protected:
  // Fills the state directly and leaves the layout as a new controller has it, which is PLC binary
  // v2. The lock is released when the constructor ends, before a test sends a request that needs
  // it.
  ModbusRequestHandling() {
    auto state = controller->plc_state.lock();
    PlcState& plc = **state;
    plc.receiver_connected = true;
    plc.sensor = PlcSensorState{.capacity_nm = 50.0,
                                .battery_percent = 77,
                                .serial_number = 0xCAFEF00D,
                                .model_code = 9,
                                .selected = true,
                                .paired = true};
    plc.work_target = PlcWorkTarget{.unit_code = 1, .mode = 2};
    plc.active_batch = PlcActiveBatch{.combination_name = "B", .completed_ok = 3, .batch_size = 8, .pset_id = 12};
    plc.data_sequence = 0x00020003;
    // The v1 command test relies on this number: its submissions name it as their revision, and
    // the reply shows it as the two registers 0x0005 and 0x0006.
    plc.settings_revision = 0x00050006;
  }

  // Call this before filling a bank by hand, because a layout change also clears and resizes the
  // banks.
  void set_layout(ModbusRegisterLayout layout) { set_register_layout(controller->banks, layout); }

  // Encodes the expected registers from the same state the handling reads, but at another instant;
  // the comparison holds only while nothing in the image depends on the time. The state lock is
  // given back on return, so a request can follow.
  std::vector<std::uint16_t> v2_image() {
    auto state = controller->plc_state.lock();
    const PlcV2InputImage image =
        encode_plc_v2_input_registers(build_controller_snapshot(**state, std::chrono::steady_clock::now()));
    return {image.begin(), image.end()};
  }
  // The v1 encoder reads the state itself, without the snapshot the v2 encoder works from. The
  // same condition on time applies.
  std::vector<std::uint16_t> v1_image() {
    auto state = controller->plc_state.lock();
    const PlcV1InputImage image = encode_plc_v1_input_registers(**state, std::chrono::steady_clock::now());
    return {image.begin(), image.end()};
  }
  // Returns a copy. The lock lives only for this expression, so a test can look at the bank
  // between requests without blocking the next one.
  std::vector<std::uint16_t> holding_bank() { return **controller->banks.holding.lock(); }
  ModbusTcpDiagnostics diagnostics() { return **context.diagnostics->lock(); }

  // The result is empty only for a request to another unit, so the tables compare with an engaged
  // optional.
  std::optional<ModbusAnswer> handle(const ModbusRequest& request) { return handle_modbus_request(context, request); }

  struct Case {
    std::string name;
    ModbusRequest request;
    ModbusAnswer answer;
  };

  // Sends each case's request, in the table's order, and checks its answer and what the exchange counted: every
  // request in the totals, as a success or a failure, and FC03 and FC04 in their own counters as well.
  void expect_answers(const std::vector<Case>& cases) {
    // The cases share one controller, so a write in one row is visible to the rows after it.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Counters are compared as differences from this copy, which lets a test call expect_answers
      // several times on the same record.
      const ModbusTcpDiagnostics before = diagnostics();
      EXPECT_EQ(handle(c.request), std::optional<ModbusAnswer>(c.answer));
      const ModbusTcpDiagnostics after = diagnostics();
      // Whether a failure is expected follows from the kind of answer in the row, so the table
      // needs no column for it.
      const bool failed = std::holds_alternative<ModbusException>(c.answer);
      const bool fc03 = c.request.function == kModbusReadHoldingRegisters;
      const bool fc04 = c.request.function == kModbusReadInputRegisters;
      EXPECT_EQ(after.request_count, before.request_count + 1);
      EXPECT_EQ(after.success_count, before.success_count + (failed ? 0 : 1));
      EXPECT_EQ(after.failure_count, before.failure_count + (failed ? 1 : 0));
      EXPECT_EQ(after.fc03_request_count, before.fc03_request_count + (fc03 ? 1 : 0));
      // Needs both conditions: a refused FC03 moves this counter, while a refused write moves only
      // the totals.
      EXPECT_EQ(after.fc03_failure_count, before.fc03_failure_count + (fc03 && failed ? 1 : 0));
      EXPECT_EQ(after.fc04_request_count, before.fc04_request_count + (fc04 ? 1 : 0));
      EXPECT_EQ(after.fc04_failure_count, before.fc04_failure_count + (fc04 && failed ? 1 : 0));
      ASSERT_TRUE(after.last_response.has_value());
      // Compares two bools, so the text has to begin with "Failure" for a refusal and must not do
      // so for a success.
      EXPECT_EQ(after.last_response.value().starts_with("Failure"), failed) << after.last_response.value();
    }
  }

  // 60 * 24h is 60 days, or 86,400 minutes. That is more than the 65,535 one register can hold,
  // even if it counted minutes. The member is declared before context because members are
  // initialized in order of declaration and context takes a copy of this pointer.
  std::shared_ptr<ControllerState> controller =
      std::make_shared<ControllerState>(kRequestBootId, std::chrono::steady_clock::now() - 60 * 24h);
  ModbusServiceContext context{controller, new_modbus_tcp_diagnostics(), 1};
};

// start + count must not exceed the image's size, as the iterators are not checked.
std::vector<std::uint16_t> slice(const std::vector<std::uint16_t>& image, std::size_t start, std::size_t count) {
  return {image.begin() + static_cast<std::ptrdiff_t>(start),
          image.begin() + static_cast<std::ptrdiff_t>(start + count)};
}

// Sets no layout, so this also shows that a new controller starts with v2.
TEST_F(ModbusRequestHandling, PlcBinaryV2) {
  using E = ModbusException;
  const std::vector<std::uint16_t> image = v2_image();
  // Makes sure the expected image is a real one; comparing an answer with an unencoded image of
  // zeros would prove little.
  ASSERT_EQ(image[0], 0x5A51);
  // Before any command the block of 27 registers holds only its version, 2, in register 0.
  std::vector<std::uint16_t> block(27, 0);
  block[0] = 2;
  // The rows fix the order of the checks: start 65535 with quantity 126 breaks both rules and is
  // answered as a bad quantity. A range is judged by its end, so 60 + 4 = 64 still fits the image
  // and 60 + 5 = 65 does not. FC06 is refused as a function, whatever its address.
  std::vector<Case> cases = {
      {"FC04 the whole image", read_input(0, 64), registers(image)},
      {"FC04 the last four", read_input(60, 4), registers(slice(image, 60, 4))},
      {"FC04 past the image", read_input(60, 5), E::IllegalDataAddress},
      {"FC04 quantity 0", read_input(0, 0), E::IllegalDataValue},
      {"FC04 quantity 126", read_input(0, 126), E::IllegalDataValue},
      {"FC04 quantity 126 past the image too", read_input(65535, 126), E::IllegalDataValue},
      {"FC03 the whole block", read_holding(0, 27), registers(block)},
      {"FC03 past the block", read_holding(0, 28), E::IllegalDataAddress},
      {"FC03 quantity 0", read_holding(5, 0), E::IllegalDataValue},
      {"FC06 into the block", write_single(1, 1), E::IllegalFunction},
      {"FC16 of 124 values", write_multiple(1, std::vector<std::uint16_t>(124, 1)), E::IllegalDataValue},
      {"FC16 of no value", write_multiple(1, {}), E::IllegalDataValue},
      {"FC16 of 20 values at 0", write_multiple(0, std::vector<std::uint16_t>(20, 1)), E::IllegalDataAddress},
  };
  for (const std::uint8_t function : kUnservedFunctions)
    cases.push_back({"function " + std::to_string(function), other_function(function), E::IllegalFunction});
  expect_answers(cases);
  // No refused write reached the block.
  EXPECT_EQ(handle(read_holding(0, 27)), std::optional<ModbusAnswer>(registers(block)));
}

TEST_F(ModbusRequestHandling, PlcBinaryV1) {
  using E = ModbusException;
  set_layout(ModbusRegisterLayout::PlcBinaryV1);
  const std::vector<std::uint16_t> image = v1_image();
  ASSERT_EQ(image[0], 0x5A51);
  // Register 1 tells the layouts apart here: the signature in register 0 is the same in both
  // images.
  ASSERT_EQ(image[1], 1);
  std::vector<std::uint16_t> block(32, 0);
  block[0] = 1;
  // Register 25 is the low word of the reply's revision. It reads 1 until a submission has been
  // answered, although the fixture has set the state's own revision to 0x00050006: writing that
  // field does not touch the reply.
  block[25] = 1;
  // Here 100 + 21 = 121 passes the 120 registers of the image. Unlike in v2, FC06 is a served
  // function, so writing the version register is refused for its address.
  std::vector<Case> cases = {
      {"FC04 the whole image", read_input(0, 120), registers(image)},
      {"FC04 the last register", read_input(119, 1), registers(slice(image, 119, 1))},
      {"FC04 past the image", read_input(100, 21), E::IllegalDataAddress},
      {"FC04 quantity 126", read_input(0, 126), E::IllegalDataValue},
      {"FC03 the whole block", read_holding(0, 32), registers(block)},
      {"FC03 past the block", read_holding(0, 33), E::IllegalDataAddress},
      {"FC03 quantity 0", read_holding(0, 0), E::IllegalDataValue},
      {"FC06 of the version", write_single(0, 1), E::IllegalDataAddress},
      {"FC16 of 124 values", write_multiple(1, std::vector<std::uint16_t>(124, 0)), E::IllegalDataValue},
  };
  for (const std::uint8_t function : kUnservedFunctions)
    cases.push_back({"function " + std::to_string(function), other_function(function), E::IllegalFunction});
  expect_answers(cases);
}

// The v2 block through the request handling: a valid command is echoed and shows in the block, which then refuses
// another while it is in flight.
TEST_F(ModbusRequestHandling, PlcBinaryV2CommandsGoIntoTheBlock) {
  using E = ModbusException;
  // Builds the 20 registers written from register 1, so values[i] lands in register i + 1 and the
  // marker in register 20. The sequence and the boot id are each split into two registers, high
  // word first.
  const auto command = [](std::uint32_t sequence) {
    std::vector<std::uint16_t> values(20, 0);
    values[0] = 3;  // lock the tool
    values[1] = static_cast<std::uint16_t>(sequence >> 16);
    values[2] = static_cast<std::uint16_t>(sequence);
    values[3] = static_cast<std::uint16_t>(kRequestBootId >> 16);
    values[4] = static_cast<std::uint16_t>(kRequestBootId);
    values[19] = kPlcApplyMarker;
    return values;
  };
  std::vector<std::uint16_t> block(27, 0);
  block[0] = 2;
  const std::vector<std::uint16_t> seven = command(7);
  // The command is expected to stay readable as it was written, marker included, in registers 1 to
  // 20.
  std::copy(seven.begin(), seven.end(), block.begin() + 1);
  block[22] = 7;  // Reply.Sequence
  block[23] = 1;  // Reply.Status: processing
  std::vector<std::uint16_t> wrong_boot_id = command(9);
  // Changes the low word from 0x5678 to 0x5679, so that the boot id is the only thing wrong with
  // this command.
  wrong_boot_id[4] ^= 1;
  // The order of the rows matters. Sequence 7 has to be in flight before its retry and sequence 8
  // are sent: the identical command is echoed again, while a different one is answered as busy.
  // The last row checks that neither of them, nor the FC06, altered the block.
  expect_answers({
      {"a command of 19 registers", write_multiple(1, std::vector<std::uint16_t>(seven.begin(), seven.end() - 1)),
       E::IllegalDataAddress},
      {"an old boot id", write_multiple(1, wrong_boot_id), E::IllegalDataValue},
      {"lock the tool, sequence 7", write_multiple(1, seven), echo(1, 20)},
      {"FC03 shows the command and its reply", read_holding(0, 27), registers(block)},
      {"the identical retry", write_multiple(1, seven), echo(1, 20)},
      {"sequence 8 while 7 is in flight", write_multiple(1, command(8)), E::ServerDeviceBusy},
      {"FC06 into the block", write_single(23, 0), E::IllegalFunction},
      {"FC03 shows the block unchanged", read_holding(0, 27), registers(block)},
  });
  // This lock is held to the end of the test, so no request may be sent after it.
  auto queued = controller->command_block.lock();
  ASSERT_TRUE(queued.has_value());
  ASSERT_TRUE((*queued)->queued_command.has_value());
  // The code 3 in the command's first register has been decoded into its own type by the time the
  // command is queued.
  EXPECT_TRUE(std::holds_alternative<LockTool>((*queued)->queued_command.value()));
}

// The v1 block through the request handling: staging by single writes, the marker register, a stale submission that
// is accepted on the wire and failed in the reply, and the block read-only while a command waits.
TEST_F(ModbusRequestHandling, PlcBinaryV1CommandRegistersAreStagedAndSubmitted) {
  using E = ModbusException;
  set_layout(ModbusRegisterLayout::PlcBinaryV1);
  (*controller->plc_state.lock())->work_target.reset();
  // Fills registers 1 to 18. The revision goes into 14 and 15 and the sequence into 16 and 17,
  // both high word first, and the marker into 18, the register the single writes below try on its
  // own.
  const auto submission = [](std::uint32_t revision, std::uint32_t sequence) {
    std::vector<std::uint16_t> values(18, 0);
    values[0] = 1;     // mode: static torque
    values[1] = 1;     // unit: Nm
    values[4] = 5000;  // target torque 5 N·m, low word
    values[13] = static_cast<std::uint16_t>(revision >> 16);
    values[14] = static_cast<std::uint16_t>(revision);
    values[15] = static_cast<std::uint16_t>(sequence >> 16);
    values[16] = static_cast<std::uint16_t>(sequence);
    values[17] = kPlcApplyMarker;
    return values;
  };
  // A submission has to name this revision to be accepted; revision + 1 is what makes the first
  // one stale.
  const std::uint32_t revision = 0x00050006;  // the fixture's settings revision
  // Each row builds on the ones before it. The stale submission is echoed like a good one, and
  // only registers 20 to 25 tell that it failed: sequence 0, 1, then status 3, reason 2 and the
  // current revision. It leaves the block writable. The next submission stays waiting, since
  // nothing in this test takes it from the queue, and every later write is therefore busy.
  expect_answers({
      {"FC06 stages register 5", write_single(5, 7), echo(5, 7)},
      {"FC03 reads it back", read_holding(5, 1), registers({7})},
      {"FC06 of a marker alone", write_single(18, 1), E::IllegalDataValue},
      {"FC06 of 0 into the marker register stages it", write_single(18, 0), echo(18, 0)},
      {"FC06 of the reply", write_single(22, 0), E::IllegalDataAddress},
      {"a stale submission is taken on the wire", write_multiple(1, submission(revision + 1, 1)), echo(1, 18)},
      {"its reply: sequence 1, failed, stale revision, the current revision", read_holding(20, 6),
       registers({0, 1, 3, 2, 0x0005, 0x0006})},
      {"its marker is cleared", read_holding(18, 1), registers({0})},
      {"a current submission", write_multiple(1, submission(revision, 2)), echo(1, 18)},
      {"processing", read_holding(22, 2), registers({1, 0})},
      {"FC06 while it waits", write_single(1, 1), E::ServerDeviceBusy},
      {"FC16 while it waits", write_multiple(1, submission(revision, 3)), E::ServerDeviceBusy},
  });
  auto state = controller->plc_state.lock();
  ASSERT_TRUE(state.has_value());
  ASSERT_TRUE((*state)->v1_command.queued_command.has_value());
  // Sequence 2 shows both that the stale submission 1 was not left in the queue and that the
  // refused 3 did not replace the waiting command.
  EXPECT_EQ((*state)->v1_command.queued_command.value().sequence, 2u);
}

TEST_F(ModbusRequestHandling, HybridUnifiedBanksArePlainStorage) {
  using E = ModbusException;
  set_layout(ModbusRegisterLayout::HybridUnified);
  std::vector<std::uint16_t> bank(91, 0);
  // Gives each register its own value, from 0x100 up to 0x15A in register 90, so a read that is
  // shifted by one or cut short cannot match.
  for (std::size_t i = 0; i < bank.size(); ++i) bank[i] = static_cast<std::uint16_t>(0x100 + i);
  **controller->banks.holding.lock() = bank;
  // The input bank is empty here, so 125 registers fail on the address while 126 fail on the
  // quantity, which is checked first. The write of two at 90 would end at 92, past the 91
  // registers, and must not store its first value either.
  std::vector<Case> cases = {
      {"FC04 of the empty input bank", read_input(0, 1), E::IllegalDataAddress},
      {"FC04 of 125", read_input(0, 125), E::IllegalDataAddress},
      {"FC04 quantity 0", read_input(0, 0), E::IllegalDataValue},
      {"FC04 quantity 126", read_input(0, 126), E::IllegalDataValue},
      {"FC03 the whole bank", read_holding(0, 91), registers(bank)},
      {"FC03 past the bank", read_holding(0, 92), E::IllegalDataAddress},
      {"FC16 of 2 at 90", write_multiple(90, {7, 8}), E::IllegalDataAddress},
      {"FC06 past the bank", write_single(91, 7), E::IllegalDataAddress},
      {"FC16 of 124 values", write_multiple(0, std::vector<std::uint16_t>(124, 0)), E::IllegalDataValue},
  };
  for (const std::uint8_t function : kUnservedFunctions)
    cases.push_back({"function " + std::to_string(function), other_function(function), E::IllegalFunction});
  expect_answers(cases);
  // Nothing refused was written.
  EXPECT_EQ(holding_bank(), bank);

  // From here bank is what the holding registers should contain after the writes below. Those
  // touch separate registers, so their order does not affect the result.
  bank[90] = 0xBEEF;
  bank[88] = 5;
  bank[89] = 6;
  bank[0] = 0xFFFF;
  expect_answers({
      {"FC06 of the last register", write_single(90, 0xBEEF), echo(90, 0xBEEF)},
      {"FC16 of 2 at 88", write_multiple(88, {5, 6}), echo(88, 2)},
      {"FC16 of 1 at 0", write_multiple(0, {0xFFFF}), echo(0, 1)},
      {"FC03 reads them back", read_holding(0, 91), registers(bank)},
  });
  // Looks at the stored bank itself, so the writes are confirmed without relying on the FC03 read.
  EXPECT_EQ(holding_bank(), bank);
}

// Not selectable, but served as the other character layout is, from its banks.
TEST_F(ModbusRequestHandling, AsciiSplitIsServedFromItsBanks) {
  {
    // The layout lock is held while both banks are filled, so layout and banks change together.
    // The surrounding block ends it before the first request, because the handling takes the same
    // lock.
    auto layout = controller->banks.layout.lock();
    (*controller->banks.input.lock())->assign(89, 0x3030);
    (*controller->banks.holding.lock())->assign(15, 0);
    **layout = ModbusRegisterLayout::AsciiSplit;
  }
  // Register 0 can be written here, whereas the v1 block refuses a write to it.
  expect_answers({
      {"FC04 the whole input bank", read_input(0, 89), registers(std::vector<std::uint16_t>(89, 0x3030))},
      {"FC06 into the holding bank", write_single(14, 3), echo(14, 3)},
      {"FC03 reads it back", read_holding(13, 2), registers({0, 3})},
      {"FC06 at 0 is storage too", write_single(0, 1), echo(0, 1)},
  });
}

TEST_F(ModbusRequestHandling, APoisonedLockIsAServerDeviceFailure) {
  using E = ModbusException;
  using L = ModbusRegisterLayout;
  // The locks a request may meet, by the part of the controller they guard. PlcV2State is the lock
  // of the command block.
  enum class Lock { Layout, PlcState, PlcV2State, InputBank, HoldingBank };
  // Hides the fixture's Case inside this test, because a row here also needs the layout and the
  // lock to poison.
  struct Case {
    std::string name;
    L layout;
    Lock poisoned;
    ModbusRequest request;
    ModbusAnswer answer;
  };
  const std::vector<std::uint16_t> v2_block = [] {
    std::vector<std::uint16_t> block(27, 0);
    block[0] = 2;
    return block;
  }();
  // Has the length of a v2 command but no valid content. The rows that use it expect the lock's
  // failure, which therefore has to come before the content is judged.
  const std::vector<std::uint16_t> twenty(20, 1);
  // The rows record which checks come before a lock. In v2 a quantity of 0 is refused without the
  // PLC state, but v1 takes that state first, so the same request, and even an unserved function,
  // ends in a device failure. The rows that expect registers show that a poisoned lock affects
  // only the requests that need it.
  const std::vector<Case> cases = {
      {"v2 layout lock, FC04", L::PlcBinaryV2, Lock::Layout, read_input(0, 1), E::ServerDeviceFailure},
      {"v2 layout lock, FC16", L::PlcBinaryV2, Lock::Layout, write_multiple(1, twenty), E::ServerDeviceFailure},
      {"v2 layout lock, an unserved function", L::PlcBinaryV2, Lock::Layout, other_function(1), E::ServerDeviceFailure},
      {"v1 layout lock, FC03", L::PlcBinaryV1, Lock::Layout, read_holding(0, 1), E::ServerDeviceFailure},
      {"hybrid layout lock, FC06", L::HybridUnified, Lock::Layout, write_single(0, 1), E::ServerDeviceFailure},
      {"v2 PLC state, FC04", L::PlcBinaryV2, Lock::PlcState, read_input(0, 64), E::ServerDeviceFailure},
      {"v2 PLC state, FC04 of quantity 0 is refused first", L::PlcBinaryV2, Lock::PlcState, read_input(0, 0),
       E::IllegalDataValue},
      {"v2 PLC state does not guard the block", L::PlcBinaryV2, Lock::PlcState, read_holding(0, 27),
       registers(v2_block)},
      {"v2 PLC v2 state, FC03", L::PlcBinaryV2, Lock::PlcV2State, read_holding(0, 27), E::ServerDeviceFailure},
      {"v2 PLC v2 state, FC16", L::PlcBinaryV2, Lock::PlcV2State, write_multiple(1, twenty), E::ServerDeviceFailure},
      {"v2 PLC v2 state, FC16 of 124 values is refused before the lock", L::PlcBinaryV2, Lock::PlcV2State,
       write_multiple(1, std::vector<std::uint16_t>(124, 1)), E::IllegalDataValue},
      {"v2 PLC v2 state, FC06 is refused as a function", L::PlcBinaryV2, Lock::PlcV2State, write_single(1, 1),
       E::IllegalFunction},
      {"v1 PLC state, FC04", L::PlcBinaryV1, Lock::PlcState, read_input(0, 1), E::ServerDeviceFailure},
      {"v1 PLC state, FC04 of quantity 0", L::PlcBinaryV1, Lock::PlcState, read_input(0, 0), E::ServerDeviceFailure},
      {"v1 PLC state, FC03", L::PlcBinaryV1, Lock::PlcState, read_holding(0, 1), E::ServerDeviceFailure},
      {"v1 PLC state, FC06", L::PlcBinaryV1, Lock::PlcState, write_single(5, 1), E::ServerDeviceFailure},
      {"v1 PLC state, FC16 of 124 values", L::PlcBinaryV1, Lock::PlcState,
       write_multiple(1, std::vector<std::uint16_t>(124, 1)), E::ServerDeviceFailure},
      {"v1 PLC state, an unserved function", L::PlcBinaryV1, Lock::PlcState, other_function(17),
       E::ServerDeviceFailure},
      {"hybrid input bank, FC04", L::HybridUnified, Lock::InputBank, read_input(0, 1), E::ServerDeviceFailure},
      {"hybrid input bank does not guard the holding bank", L::HybridUnified, Lock::InputBank, read_holding(0, 1),
       registers({0})},
      {"hybrid holding bank, FC03", L::HybridUnified, Lock::HoldingBank, read_holding(0, 1), E::ServerDeviceFailure},
      {"hybrid holding bank, FC06", L::HybridUnified, Lock::HoldingBank, write_single(0, 1), E::ServerDeviceFailure},
      {"hybrid holding bank, FC16", L::HybridUnified, Lock::HoldingBank, write_multiple(0, {1}),
       E::ServerDeviceFailure},
      {"hybrid holding bank, FC16 of 124 values is refused before the lock", L::HybridUnified, Lock::HoldingBank,
       write_multiple(0, std::vector<std::uint16_t>(124, 1)), E::IllegalDataValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own controller, so a lock poisoned in one row cannot change the answer of
    // the next.
    auto fresh = std::make_shared<ControllerState>(kRequestBootId);
    // Has to come before the poisoning, since changing the layout needs the locks in working
    // order.
    set_register_layout(fresh->banks, c.layout);
    switch (c.poisoned) {
      case Lock::Layout:
        testing::poison(fresh->banks.layout);
        break;
      case Lock::PlcState:
        testing::poison(fresh->plc_state);
        break;
      case Lock::PlcV2State:
        testing::poison(fresh->command_block);
        break;
      case Lock::InputBank:
        testing::poison(fresh->banks.input);
        break;
      case Lock::HoldingBank:
        testing::poison(fresh->banks.holding);
        break;
    }
    // The new record starts from zero, which is why the counts below can be compared with 1 and 0
    // directly.
    const ModbusServiceContext poisoned{fresh, new_modbus_tcp_diagnostics(), 1};
    EXPECT_EQ(handle_modbus_request(poisoned, c.request), std::optional<ModbusAnswer>(c.answer));
    // A refusal is counted as a failure like any other.
    const ModbusTcpDiagnostics recorded = **poisoned.diagnostics->lock();
    EXPECT_EQ(recorded.request_count, 1u);
    // A few rows expect registers although a lock is poisoned; those must not be counted as
    // failures.
    EXPECT_EQ(recorded.failure_count, std::holds_alternative<ModbusException>(c.answer) ? 1u : 0u);
  }
}

// The diagnostics are secondary to the answer: when their lock is poisoned the exchange goes
// unrecorded, and both a read and a refusal still reach the client unchanged.
TEST_F(ModbusRequestHandling, APoisonedDiagnosticsRecordStillGetsTheAnswer) {
  testing::poison(*context.diagnostics);
  EXPECT_EQ(handle(read_input(0, 64)), std::optional<ModbusAnswer>(registers(v2_image())));
  EXPECT_EQ(handle(read_input(60, 5)), std::optional<ModbusAnswer>(ModbusException::IllegalDataAddress));
}

TEST_F(ModbusRequestHandling, ARequestForAnotherUnitIsRecordedAndNotAnswered) {
  // Were any lock taken, the poisoned layout lock would answer a server device failure.
  testing::poison(controller->banks.layout);
  testing::poison(controller->plc_state);
  struct Case {
    std::uint8_t expected;
    ModbusRequest request;
    const char* response;
  };
  // Takes the request by value and replaces the unit 1 that the helpers put in, leaving the rest
  // as it was.
  const auto of_unit = [](std::uint8_t unit, ModbusRequest request) {
    request.unit_id = unit;
    return request;
  };
  // Unit 0 gets no special treatment: with unit 1 expected, a write to it is ignored like a
  // request for any other unit. The last row expects 247, so the text has to take its number from
  // the context.
  const Case cases[] = {
      {1, of_unit(2, read_input(0, 64)), "IgnoredUnitId(expected=1, actual=2)"},
      {1, of_unit(0, write_multiple(1, {1, 2})), "IgnoredUnitId(expected=1, actual=0)"},
      {247, of_unit(255, other_function(17)), "IgnoredUnitId(expected=247, actual=255)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    // Shares the controller with its poisoned locks but has a record of its own, so the comparison
    // below sees this one request alone.
    const ModbusServiceContext other{controller, new_modbus_tcp_diagnostics(), c.expected};
    EXPECT_EQ(handle_modbus_request(other, c.request), std::nullopt);
    const ModbusTcpDiagnostics recorded = **other.diagnostics->lock();
    EXPECT_EQ(recorded.last_response, c.response);
    ASSERT_TRUE(recorded.last_request.has_value());
    // The space after the number matters: without it the prefix for unit 2 would also match a text
    // about unit 25.
    EXPECT_TRUE(recorded.last_request.value().starts_with("unit " + std::to_string(c.request.unit_id) + " "))
        << recorded.last_request.value();
    EXPECT_TRUE(recorded.last_activity_utc.has_value());
    // No counter moved.
    EXPECT_EQ(recorded, (ModbusTcpDiagnostics{.last_request = recorded.last_request,
                                              .last_response = recorded.last_response,
                                              .last_activity_utc = recorded.last_activity_utc}));
  }
}

TEST_F(ModbusRequestHandling, TheTextsNameTheRequestAndItsResult) {
  set_layout(ModbusRegisterLayout::HybridUnified);
  (*controller->banks.holding.lock())->assign(91, 0);
  (**controller->banks.holding.lock())[2] = 65535;
  struct Case {
    ModbusRequest request;
    const char* request_text;
    const char* response_text;
  };
  // Function 0x84 is named in decimal, as FC132. The three fields get different numbers because
  // the text of an unserved function lists them all, and a mixed-up pair would show.
  ModbusRequest unserved = other_function(0x84);
  unserved.start = 3;
  unserved.quantity = 4;
  unserved.value = 5;
  // Registers 1 to 3 read as 0, 65535, 0, which shows that values are written as unsigned
  // decimals. Single writes speak of address and value, multiple writes of start and quantity, in
  // the request's text and in the echo's.
  const Case cases[] = {
      {read_holding(1, 3), "unit 1 FC03 read holding registers start 1 quantity 3",
       "Success: FC03 3 registers [0, 65535, 0]"},
      {read_input(7, 2), "unit 1 FC04 read input registers start 7 quantity 2",
       "Failure: FC04 exception 2 (illegal data address)"},
      {write_single(90, 1234), "unit 1 FC06 write single register address 90 value 1234",
       "Success: FC06 echo address 90 value 1234"},
      {write_multiple(10, {1, 22, 333}), "unit 1 FC16 write multiple registers start 10 quantity 3 values [1, 22, 333]",
       "Success: FC16 echo start 10 quantity 3"},
      {read_input(0, 0), "unit 1 FC04 read input registers start 0 quantity 0",
       "Failure: FC04 exception 3 (illegal data value)"},
      {unserved, "unit 1 FC132 unsupported function start 3 quantity 4 value 5",
       "Failure: FC132 exception 1 (illegal function)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_text);
    // The answer is dropped on purpose; this loop checks only the two texts that the exchange
    // leaves in the record.
    handle(c.request);
    const ModbusTcpDiagnostics recorded = diagnostics();
    EXPECT_EQ(recorded.last_request, c.request_text);
    EXPECT_EQ(recorded.last_response, c.response_text);
  }
}

}  // namespace
}  // namespace kestrane::plc
