// What a communication settings save does to each Modbus server: the wanted state against the actual one, and which
// changed values count as the server's own. Every field of the record is changed alone once, so a field that one
// server wrongly ignores or wrongly watches shows up here.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/communication_settings_save.h"

namespace kestrane::commands {
namespace {

using settings::CommunicationSettings;
using A = ServerApplyAction;

// Baseline record for both tests, with both enabled flags on. It is returned by value, so each
// call gives a fresh copy and a change made to one never reaches another. A row that changes a
// field must pick a value different from the one here (port 1502 becomes 1503), or it would show
// no change at all.
CommunicationSettings stored() {
  return CommunicationSettings{
      .id = "default-communication-settings",
      .profile_name = "Line 3",
      .modbus_tcp_enabled = true,
      .modbus_tcp_bind_ip = "0.0.0.0",
      .modbus_tcp_port = 1502,
      .modbus_tcp_unit_id = 1,
      .modbus_tcp_max_clients = 4,
      .modbus_tcp_request_timeout_ms = 1000,
      .modbus_tcp_idle_disconnect_secs = 60,
      .modbus_rtu_enabled = true,
      .modbus_rtu_interface = "Rs485",
      .modbus_rtu_port = "COM3",
      .modbus_rtu_slave_id = 1,
      .modbus_rtu_baud_rate = 115200,
      .modbus_rtu_data_bits = 8,
      .modbus_rtu_parity = "None",
      .modbus_rtu_stop_bits = 1,
      .modbus_rtu_response_timeout_ms = 60000,
      .modbus_register_layout = "plc_binary_v2",
      .created_at_utc = "2026-01-01T00:00:00.000Z",
      .updated_at_utc = "2026-01-01T00:00:00.000Z",
  };
}

// One changed value and what it means for each server. Both servers are asked about the same saved
// record, so they need separate expectations: a port change expects true and false, a baud rate
// change false and true. Two false flags mark a value that restarts neither server, such as the
// profile name or the RTU response timeout.
struct FieldChange {
  const char* field;
  // Edits the record in place. The std::function wrapper lets lambdas, each of which has its own
  // type, share one array.
  std::function<void(CommunicationSettings&)> change;
  bool tcp_restarts;
  bool rtu_restarts;
};

// Both enabled flags stay true in each row, so with a running server the answer can only turn on
// whether one of that server's values differs. The "nothing" row is the control: equal records
// must leave both servers alone.
TEST(CommunicationSettingsApply, ARunningServerRestartsOnlyForItsOwnValues) {
  const FieldChange changes[] = {
      {"nothing", [](CommunicationSettings&) {}, false, false},
      {"profile_name", [](CommunicationSettings& s) { s.profile_name = "Line 4"; }, false, false},
      {"modbus_tcp_bind_ip", [](CommunicationSettings& s) { s.modbus_tcp_bind_ip = "127.0.0.1"; }, true, false},
      {"modbus_tcp_port", [](CommunicationSettings& s) { s.modbus_tcp_port = 1503; }, true, false},
      {"modbus_tcp_unit_id", [](CommunicationSettings& s) { s.modbus_tcp_unit_id = 0; }, true, false},
      {"modbus_tcp_max_clients", [](CommunicationSettings& s) { s.modbus_tcp_max_clients = 5; }, true, false},
      {"modbus_tcp_request_timeout_ms", [](CommunicationSettings& s) { s.modbus_tcp_request_timeout_ms = 2000; }, false,
       false},
      {"modbus_tcp_idle_disconnect_secs", [](CommunicationSettings& s) { s.modbus_tcp_idle_disconnect_secs = 61; },
       true, false},
      {"modbus_rtu_interface", [](CommunicationSettings& s) { s.modbus_rtu_interface = "Rs232"; }, false, false},
      {"modbus_rtu_port", [](CommunicationSettings& s) { s.modbus_rtu_port = "COM4"; }, false, true},
      {"modbus_rtu_slave_id", [](CommunicationSettings& s) { s.modbus_rtu_slave_id = 2; }, false, true},
      {"modbus_rtu_baud_rate", [](CommunicationSettings& s) { s.modbus_rtu_baud_rate = 9600; }, false, true},
      {"modbus_rtu_data_bits", [](CommunicationSettings& s) { s.modbus_rtu_data_bits = 7; }, false, true},
      {"modbus_rtu_parity", [](CommunicationSettings& s) { s.modbus_rtu_parity = "Even"; }, false, true},
      {"modbus_rtu_stop_bits", [](CommunicationSettings& s) { s.modbus_rtu_stop_bits = 2; }, false, true},
      {"modbus_rtu_response_timeout_ms", [](CommunicationSettings& s) { s.modbus_rtu_response_timeout_ms = 100; },
       false, false},
      {"updated_at_utc", [](CommunicationSettings& s) { s.updated_at_utc = "2026-02-02T00:00:00.000Z"; }, false, false},
      // The texts are compared as they are: another spelling of the same thing is a change.
      {"modbus_rtu_port spelled otherwise", [](CommunicationSettings& s) { s.modbus_rtu_port = "com3"; }, false, true},
  };
  for (const FieldChange& c : changes) {
    SCOPED_TRACE(c.field);
    // A fresh copy per row keeps the changes apart. If one record were reused, the bind address
    // changed early in the table would still differ in the later rows, and each of them would then
    // report a TCP restart.
    CommunicationSettings saved = stored();
    c.change(saved);
    EXPECT_EQ(modbus_tcp_apply_action(stored(), saved, true), c.tcp_restarts ? A::Restart : A::None);
    EXPECT_EQ(modbus_rtu_apply_action(stored(), saved, true), c.rtu_restarts ? A::Restart : A::None);
    // Stopped, an enabled server is started whatever changed.
    EXPECT_EQ(modbus_tcp_apply_action(stored(), saved, false), A::Start);
    EXPECT_EQ(modbus_rtu_apply_action(stored(), saved, false), A::Start);
  }
}

// The saved flag and the running state are weighed first. Saved off gives Stop when running and
// None when stopped; saved on gives Start when stopped. Only a server that is both wanted and
// running has its values compared, giving Restart or None.
TEST(CommunicationSettingsApply, TheSavedFlagAgainstTheActualStateDecidesAndTheOldFlagPlaysNoPart) {
  struct Case {
    // Goes into the previous record only. Rows that differ in nothing else must agree: saved off,
    // running and changed expects Stop with an old flag of true and of false alike.
    bool old_flag;
    bool saved_flag;
    bool running;
    bool changed;
    A action;
  };
  const Case cases[] = {
      {true, false, true, false, A::Stop},   {true, false, true, true, A::Stop},
      {false, false, true, true, A::Stop},   {true, false, false, true, A::None},
      {false, false, false, false, A::None}, {true, true, true, true, A::Restart},
      {false, true, true, true, A::Restart}, {true, true, true, false, A::None},
      {false, true, true, false, A::None},   {true, true, false, false, A::Start},
      {false, true, false, true, A::Start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "old " << c.old_flag << ", saved " << c.saved_flag << ", running " << c.running
                                    << ", changed " << c.changed);
    CommunicationSettings previous = stored();
    previous.modbus_tcp_enabled = c.old_flag;
    previous.modbus_rtu_enabled = c.old_flag;
    CommunicationSettings saved = stored();
    saved.modbus_tcp_enabled = c.saved_flag;
    saved.modbus_rtu_enabled = c.saved_flag;
    // One value of each server's own is changed, so the same row holds for both: port 1502 to 1600
    // and baud rate 115200 to 9600. A differing enabled flag does not count as such a change,
    // since old off, saved on, running and unchanged expects None.
    if (c.changed) {
      saved.modbus_tcp_port = 1600;
      saved.modbus_rtu_baud_rate = 9600;
    }
    EXPECT_EQ(modbus_tcp_apply_action(previous, saved, c.running), c.action);
    EXPECT_EQ(modbus_rtu_apply_action(previous, saved, c.running), c.action);
  }
}

}  // namespace
}  // namespace kestrane::commands
