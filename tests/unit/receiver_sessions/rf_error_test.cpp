// The RF family's error mapping of the receiver texts and the open command's own mapping.

#include <gtest/gtest.h>

#include "commands/rf_pairing.h"

namespace kestrane::commands {
namespace {

// One row of the table: `text` goes in as an RfError, and `code` and `message` are what
// localize_rf_error must return for it, compared in full.
struct Case {
  std::string text;
  std::string code;
  std::string message;
};

TEST(RfErrorTest, TextsMapByWordingToTheirKinds) {
  // Several rows are near misses that pin how strict the match is. A trailing space after the Host
  // ID text or the retained-connection text drops it to device_unavailable, and so does "Failed to
  // write", although "port write failed: EIO" counts as a write failure. Timeout wording matches
  // in mixed case, as "TimeOut" shows.
  const std::vector<Case> cases{
      {"Host ID must contain four hexadecimal bytes.", "device_invalid", "主機 ID 必須包含四個十六進位位元組。"},
      {"No serial ports are available for RF dongle auto-detect.", "device_not_found",
       "找不到可用的 RF 接收器 COM 通訊埠。"},
      {"RF dongle was not found on any RF candidate serial port.", "device_not_found",
       "找不到 RF 接收器，請確認已連接並保持通電。"},
      {"RF 接收器 COM5 尚未偵測或已被占用。", "device_busy", "RF 接收器 COM5 尚未偵測或已被占用。"},
      {"RF 接收器 COM5 已經保留連線。", "device_already_retained", "RF 接收器 COM5 已經保留連線。"},
      {"RF 接收器 COM5 已經保留連線。 ", "device_unavailable", "裝置服務暫時無法使用。"},
      {"failed to write whole buffer", "device_write_failed", "寫入裝置失敗，請確認接收器連線是否穩定。"},
      {"port write failed: EIO", "device_write_failed", "寫入裝置失敗，請確認接收器連線是否穩定。"},
      {"Failed to write", "device_unavailable", "裝置服務暫時無法使用。"},
      {"RF LINK response timeout on COM5.", "device_timeout", "裝置回應逾時，請確認接收器連線是否穩定。"},
      {"Operation TIMED OUT", "device_timeout", "裝置回應逾時，請確認接收器連線是否穩定。"},
      {"TimeOut", "device_timeout", "裝置回應逾時，請確認接收器連線是否穩定。"},
      {"Serial connection lock was poisoned", "device_unavailable", "裝置服務暫時無法使用。"},
      {"Host ID must contain four hexadecimal bytes. ", "device_unavailable", "裝置服務暫時無法使用。"},
      {"", "device_unavailable", "裝置服務暫時無法使用。"},
  };
  for (const Case& c : cases) {
    const base::CommandError error = localize_rf_error(RfError(c.text));
    // The text is streamed because every row shares these two assertions, so a failure names its
    // row.
    EXPECT_EQ(error.code(), c.code) << c.text;
    EXPECT_EQ(error.message(), c.message) << c.text;
  }
}

// An RfError that carries a SessionError keeps the session's code through both mappings, even the
// open mapping, which gives the texts in the next test a single code.
TEST(RfErrorTest, SessionErrorsKeepTheirOwnKinds) {
  EXPECT_EQ(localize_rf_error(RfError(auth::SessionError::forbidden())).code(), "forbidden");
  EXPECT_EQ(localize_rf_error(RfError(auth::SessionError::required())).code(), "session_required");
  EXPECT_EQ(map_open_serial_port_error(RfError(auth::SessionError::expired())).code(), "session_expired");
}

TEST(RfErrorTest, EveryOpenFailureTextIsDeviceOpenFailed) {
  // The busy text and the empty text get device_busy and device_unavailable from
  // localize_rf_error; here both must become device_open_failed.
  for (const char* text : {"Serial session counter lock was poisoned", "RF 接收器 COM5 尚未偵測或已被占用。",
                           "write failed", "timed out", ""}) {
    const base::CommandError error = map_open_serial_port_error(RfError(std::string(text)));
    EXPECT_EQ(error.code(), "device_open_failed") << text;
    EXPECT_EQ(error.message(), "無法開啟序列通訊埠，請確認裝置已連接且未被其他程式占用。") << text;
    EXPECT_TRUE(error.retryable());
  }
}

}  // namespace
}  // namespace kestrane::commands
