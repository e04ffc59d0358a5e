// libmodbus, an independent Modbus TCP client, against the server started in process over a real controller state:
// the v2 input image, a command through the v2 block and its reply, the refusals, and a request for another unit.

#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plc/binary_images.h"
#include "plc/command_block.h"
#include "server_fixture.h"

namespace kestrane::plc::testing {
namespace {

// Sends requests through libmodbus and compares the answers with the controller state, the command
// written or the server's diagnostics. The fixture starts the server before each test body, and
// each client closes its connection when its owner goes out of scope. libmodbus reports a failure
// as -1 with the reason in errno, so errno is read before another call can change it. The counter
// checks are exact: a request added to a test changes the numbers it must expect.
struct ModbusFree {
  void operator()(modbus_t* context) const {
    // modbus_free releases the context but does not close its socket, so the close comes first.
    modbus_close(context);
    modbus_free(context);
  }
};
using ModbusClient = std::unique_ptr<modbus_t, ModbusFree>;

class LibmodbusClient : public ModbusTcpServerFixture {
 protected:
  void SetUp() override { start_or_fail(); }

  // A failed connection is recorded but the client is still returned, so the test goes on to its
  // first request. Only a missing context returns early, as the calls below need one.
  ModbusClient connect(int unit = 1) {
    ModbusClient client(modbus_new_tcp("127.0.0.1", static_cast<int>(settings.port)));
    EXPECT_NE(client, nullptr);
    if (!client) return client;
    modbus_set_slave(client.get(), unit);
    modbus_set_response_timeout(client.get(), static_cast<std::uint32_t>(kGenerousDeadline.count()), 0);
    EXPECT_EQ(modbus_connect(client.get()), 0) << modbus_strerror(errno);
    return client;
  }

  // The image is encoded at the time of this call, after the read it is compared with, so the
  // state must not change its image in between.
  std::vector<std::uint16_t> v2_image() {
    auto state = controller->plc_state.lock();
    const PlcV2InputImage image =
        encode_plc_v2_input_registers(build_controller_snapshot(**state, std::chrono::steady_clock::now()));
    return {image.begin(), image.end()};
  }
};

TEST_F(LibmodbusClient, ReadsTheV2ImageWithThisRunsBootId) {
  const ModbusClient client = connect();
  std::vector<std::uint16_t> registers(64);
  ASSERT_EQ(modbus_read_input_registers(client.get(), 0, 64, registers.data()), 64) << modbus_strerror(errno);
  EXPECT_EQ(registers, v2_image());
  // The boot id fills two registers, high word first: 0x12345678 would read as 0x1234 and 0x5678.
  EXPECT_EQ(registers[6], boot_id >> 16);
  EXPECT_EQ(registers[7], boot_id & 0xffff);
}

TEST_F(LibmodbusClient, WritesACommandIntoTheV2BlockAndReadsItsReply) {
  const ModbusClient client = connect();
  // The write starts at address 1, so command[i] lands at address i + 1 and the marker in
  // command[19] at address 20.
  std::vector<std::uint16_t> command(20, 0);
  command[0] = 5;  // reset the batch
  command[1] = 0;
  command[2] = 41;  // sequence
  command[3] = static_cast<std::uint16_t>(boot_id >> 16);
  command[4] = static_cast<std::uint16_t>(boot_id);
  command[19] = kPlcApplyMarker;
  ASSERT_EQ(modbus_write_registers(client.get(), 1, 20, command.data()), 20) << modbus_strerror(errno);

  std::vector<std::uint16_t> block(27);
  ASSERT_EQ(modbus_read_registers(client.get(), 0, 27, block.data()), 27) << modbus_strerror(errno);
  EXPECT_EQ(block[0], 2) << "Command.Version";
  // The read starts at address 0, so block indexes are addresses; the end iterator is exclusive
  // and the range covers 1 to 20.
  EXPECT_EQ(std::vector<std::uint16_t>(block.begin() + 1, block.begin() + 21), command);
  EXPECT_EQ(block[21], 0);
  EXPECT_EQ(block[22], 41) << "Reply.Sequence";
  EXPECT_NE(block[23], 0) << "Reply.Status";

  const ModbusTcpDiagnostics diagnostics = status().diagnostics;
  // The two requests are the write and the read back; only the read counts under function 3.
  EXPECT_EQ(diagnostics.request_count, 2U);
  EXPECT_EQ(diagnostics.success_count, 2U);
  EXPECT_EQ(diagnostics.fc03_request_count, 1U);
  EXPECT_EQ(diagnostics.fc04_request_count, 0U);
}

TEST_F(LibmodbusClient, RefusalsArriveAsTheirExceptions) {
  const ModbusClient client = connect();
  // Report server id (0x11) and a single write into the v2 block: illegal function.
  std::uint8_t report[64];
  EXPECT_EQ(modbus_report_slave_id(client.get(), sizeof report, report), -1);
  EXPECT_EQ(errno, EMBXILFUN);
  EXPECT_EQ(modbus_write_register(client.get(), 23, 0), -1);
  EXPECT_EQ(errno, EMBXILFUN);

  // A read of 126 registers, which libmodbus itself would not send: illegal data value.
  const std::uint8_t read_126[] = {1, 0x03, 0, 0, 0, 126};
  // The raw request begins at the unit id, and libmodbus adds the TCP header. The protocol allows
  // at most 125 registers, so 126 is the first count refused.
  ASSERT_GT(modbus_send_raw_request(client.get(), read_126, sizeof read_126), 0) << modbus_strerror(errno);
  std::uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
  // Nine bytes are the 7-byte header, the function with its high bit set (0x03 | 0x80 = 0x83) and
  // the exception code.
  ASSERT_EQ(modbus_receive_confirmation(client.get(), answer), 9) << modbus_strerror(errno);
  EXPECT_EQ(answer[7], 0x83);
  EXPECT_EQ(answer[8], 3);

  // The connection still serves.
  std::vector<std::uint16_t> registers(64);
  EXPECT_EQ(modbus_read_input_registers(client.get(), 0, 64, registers.data()), 64);
  const ModbusTcpDiagnostics diagnostics = status().diagnostics;
  // Three refusals and the last read make four requests; of the refused ones only the raw read
  // used function 3.
  EXPECT_EQ(diagnostics.request_count, 4U);
  EXPECT_EQ(diagnostics.failure_count, 3U);
  EXPECT_EQ(diagnostics.fc03_failure_count, 1U);
}

TEST_F(LibmodbusClient, ARequestForAnotherUnitGetsNoAnswerAndMovesNoCounter) {
  {
    // This answered read gives the counters and the last request a baseline to compare with.
    const ModbusClient first = connect();
    std::vector<std::uint16_t> registers(8);
    ASSERT_EQ(modbus_read_input_registers(first.get(), 0, 8, registers.data()), 8);
  }
  const ModbusTcpDiagnostics before = status().diagnostics;

  const ModbusClient other_unit = connect(2);
  // No answer is the behaviour under test: the client gives up after a short time.
  modbus_set_response_timeout(other_unit.get(), 0, 300000);
  std::vector<std::uint16_t> registers(8);
  EXPECT_EQ(modbus_read_input_registers(other_unit.get(), 0, 8, registers.data()), -1);
  EXPECT_EQ(errno, ETIMEDOUT);

  const std::string mismatch = "IgnoredUnitId(expected=1, actual=2)";
  ModbusTcpDiagnostics after = status().diagnostics;
  // With no answer to wait for, the test polls the diagnostics until the server has recorded the
  // ignored request, up to a deadline.
  const auto deadline = std::chrono::steady_clock::now() + kGenerousDeadline;
  while (after.last_response != mismatch && std::chrono::steady_clock::now() < deadline) after = status().diagnostics;
  EXPECT_EQ(after.last_response, mismatch);
  // An empty last request would also differ from the earlier one, so its presence is checked
  // first.
  ASSERT_TRUE(after.last_request.has_value());
  EXPECT_NE(after.last_request, before.last_request);
  EXPECT_NE(after.last_activity_utc, std::nullopt);
  EXPECT_EQ(after.request_count, before.request_count);
  EXPECT_EQ(after.success_count, before.success_count);
  EXPECT_EQ(after.failure_count, before.failure_count);
  EXPECT_EQ(after.fc04_request_count, before.fc04_request_count);
}

}  // namespace
}  // namespace kestrane::plc::testing
