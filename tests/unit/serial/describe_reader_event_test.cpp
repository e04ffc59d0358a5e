// The diagnostic entry of every reader event.

#include <gtest/gtest.h>

#include "rf/frame_codec.h"
#include "serial/serial_reader.h"

namespace kestrane::serial {
namespace {

// Checks the level, the kind and the exact text of each entry, so a change of wording, number
// format or field order in the description fails here.
TEST(DescribeReaderEvent, EveryVariant) {
  rf::ToolInfo info;
  // The fields are filled by hand and not decoded from these bytes. The expected entry shows both,
  // with the payload as spaced hexadecimal in its original order.
  info.payload = {0x11, 0x22, 0x0A, 0x1B, 0x2C, 0x3D, 0, 0, 0, 0, 0, 0xE8, 0x03, 0x05};
  info.model = "RQLA";
  info.rql_id = {0x0A, 0x1B, 0x2C, 0x3D};
  info.ability = 1000;
  info.type = 0x01;
  info.rf_channel = 5;

  rf::TorqueSample sample;
  // 16777215 and 65535 are the largest 24-bit and 16-bit values, and the angle below is negative,
  // so a narrowed or unsigned conversion would change the text. Raw values are printed without
  // scaling.
  sample.static_raw = 16777215;
  sample.hydraulic_raw = 2;
  sample.impact_raw = 3;
  sample.angle_tenths = -125;
  sample.instant_raw = 65535;
  sample.angular_velocity = 7;
  sample.pulse = 8;
  sample.battery = 100;

  // Builds a fault report that differs only in its first payload byte, where each set bit stands
  // for a fault. 0x41 and 0x06 have two bits set and give two names; 0x00 gives "cleared" but
  // keeps the level "warn".
  auto tool_error = [](std::uint8_t status) {
    rf::ToolError error;
    error.payload[0] = status;
    return error;
  };

  struct Case {
    ReaderEvent event;
    base::DiagnosticEntry expected;
  };
  // An acknowledgement's level follows its error byte: 0x00 is "info", 0x01 is "warn". Rates are
  // counts scaled to one second: 1001 bytes in 2002 ms are 500 bytes/s, and 3 frames are 1.4985,
  // shown as 1.5. With a 0 ms window the division uses 1 ms, so 3 bytes become 3000 bytes/s, while
  // the text still shows the window as 0ms.
  const std::vector<Case> cases = {
      {RawBytes{{0x02, 0x02, 0x07, 0x00, 0xFD, 0x08}}, {"info", "rx_raw", "RX RAW 02 02 07 00 FD 08"}},
      {ProtocolErrorEvent{rf::InvalidChecksum{18, 17}},
       {"warn", "protocol_error", "InvalidChecksum { expected: 18, actual: 17 }"}},
      {ProtocolErrorEvent{rf::UnsupportedCommand{2}}, {"warn", "protocol_error", "UnsupportedCommand(2)"}},
      {FrameEvent{rf::Ack{0x04, 0x00}}, {"info", "ack", "ACK command=0x04 error=0x00"}},
      {FrameEvent{rf::Ack{0x04, 0x01}}, {"warn", "ack", "ACK command=0x04 error=0x01"}},
      {FrameEvent{info},
       {"info", "tool_info",
        "ToolInfo type=0x01 model=RQLA rql_id=0A1B2C3D ability=1000 rf_channel=5 "
        "payload=11 22 0A 1B 2C 3D 00 00 00 00 00 E8 03 05"}},
      {FrameEvent{sample},
       {"info", "torque_sample",
        "TorqueSample static_raw=16777215 hydraulic_raw=2 impact_raw=3 angle_tenths=-125 instant_raw=65535 "
        "angular_velocity=7 pulse=8 battery=100"}},
      {FrameEvent{tool_error(0x41)}, {"warn", "tool_error", "ToolError faults=low_battery,calibration_due_5000"}},
      {FrameEvent{tool_error(0x06)}, {"warn", "tool_error", "ToolError faults=torque_overload,zero_drift"}},
      {FrameEvent{tool_error(0x00)}, {"warn", "tool_error", "ToolError cleared"}},
      {FrameEvent{rf::Signal{87}}, {"info", "signal", "Signal percent=87"}},
      {FrameEvent{rf::DongleInfo{{0x01, 0x0A, 0xB0, 0xFF}}},
       {"info", "dongle_info", "DongleInfo firmware=01 0A B0 FF"}},
      {ControlLineRefresh{}, {"info", "control_line_refresh", "DTR/RTS 重新斷言（連結閒置已達 1 秒）"}},
      {RxRate{2200, 100, 1, 1000},
       {"info", "rx_rate",
        "RX_RATE bytes/s=2200 frames_ok/s=100.0 frames_err/s=1.0（視窗 1000ms，bytes=2200 frames_ok=100 "
        "frames_err=1）"}},
      {RxRate{1001, 3, 0, 2002},
       {"info", "rx_rate",
        "RX_RATE bytes/s=500 frames_ok/s=1.5 frames_err/s=0.0（視窗 2002ms，bytes=1001 frames_ok=3 frames_err=0）"}},
      // A window of 0 ms counts as 1 ms.
      {RxRate{3, 1, 0, 0},
       {"info", "rx_rate",
        "RX_RATE bytes/s=3000 frames_ok/s=1000.0 frames_err/s=0.0（視窗 0ms，bytes=3 frames_ok=1 frames_err=0）"}},
      {SerialIoError{"failed to keep RF control lines active: RTS: Broken pipe"},
       {"warn", "serial_io_error", "failed to keep RF control lines active: RTS: Broken pipe"}},
      {SerialClosed{}, {"warn", "serial_closed", "Serial reader reached end of stream."}},
  };
  for (const Case& test : cases) {
    // All cases share one loop, so the expected text is added to a failure message to show which
    // event went wrong.
    SCOPED_TRACE(test.expected.detail);
    EXPECT_EQ(describe_reader_event(test.event), test.expected);
  }
}

}  // namespace
}  // namespace kestrane::serial
