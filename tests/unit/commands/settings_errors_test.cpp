// The settings family's mapping: every refusal is known by its kind (the eleven torque factor and multiplier
// refusals as the factor saves report them, the 21 of the communication, Open Protocol and indicator settings as the
// family's own kinds, the communication and Open Protocol saves' rules as their validation error names them) and
// answered with its exact text alone; a text, whatever it reads like, is the fallback that hides it; a database
// failure carries SQLite's message, and so does a failed load of the communication settings, whose poisoned lock
// is hidden with its text; the session refusals keep their kinds.

#include "commands/settings_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/command_error.h"

namespace kestrane::commands {
namespace {

using factors::FactorErrorKind;
using enum SettingsErrorKind;

// The torque factor and multiplier saves' refusals, each with its exact text.
const std::vector<std::pair<FactorErrorKind, std::string>> kFactorKinds = {
    {FactorErrorKind::FieldBlank, "扭矩係數設定欄位不可空白。"},
    {FactorErrorKind::DisplayTorque, "顯示扭矩必須大於或等於 0。"},
    {FactorErrorKind::TorqueFactor, "扭矩係數必須大於或等於 0。"},
    {FactorErrorKind::IgnoreTorqueSeconds, "忽略扭矩判斷秒數必須介於 0.5 到 5.0 秒。"},
    {FactorErrorKind::MeasuredTorque, "量測扭矩值必須大於或等於 0。"},
    {FactorErrorKind::NotFound, "找不到扭矩係數設定。"},
    {FactorErrorKind::TorqueFactorTooLarge, "扭矩係數過大：感測器的最大讀值乘上此係數後超出可計算的範圍。"},
    {FactorErrorKind::StageSegment, "倍力器階段必須為 1 到 3"},
    {FactorErrorKind::StatusSegment, "倍力器開啟時段數必須為 1 到 3，關閉時段數必須為 0"},
    {FactorErrorKind::TorqueRatio, "倍力器扭矩比必須是大於 0 的有限數值"},
    {FactorErrorKind::GearRatio, "倍力器齒輪比必須是大於 0 的有限數值"},
};
// The refusals of the communication, Open Protocol and indicator settings, in the table's order after the factor
// kinds.
const std::vector<std::pair<SettingsErrorKind, std::string>> kSettingKinds = {
    {CommunicationName, "請輸入通訊設定名稱。"},
    {TcpBindIp, "TCP 綁定 IP 必須是有效的 IPv4 位址。"},
    {TcpPort, "TCP 連接埠必須介於 1 到 65535。"},
    {TcpUnitId, "TCP Unit ID 必須介於 0 到 255。"},
    {TcpMaxConnections, "TCP 最大連線數必須介於 1 到 32。"},
    {TcpRequestTimeout, "TCP 請求逾時必須介於 100 到 60000 ms。"},
    {TcpIdleTimeout, "TCP 閒置中斷時間必須介於 1 到 3600 秒。"},
    {RtuInterface, "RTU 介面必須為 Rs232 或 Rs485。"},
    {RtuPort, "請選擇 RTU 連接埠。"},
    {RtuSlaveId, "RTU Slave ID 必須介於 1 到 247。"},
    {RtuBaudRate, "RTU 波特率必須為 9600、19200、38400、57600 或 115200。"},
    {RtuDataBits, "RTU 資料位元必須為 7 或 8。"},
    {RtuParity, "RTU 同位檢查必須為 None、Even 或 Odd。"},
    {RtuStopBits, "RTU 停止位元必須為 1 或 2。"},
    {RtuResponseTimeout, "RTU 回應逾時必須介於 100 到 60000 ms。"},
    {ModbusRegisterFormat, "Modbus 暫存器格式必須為 plc_binary_v2。"},
    {OpenProtocolBindIp, "Open Protocol 綁定 IP 必須是有效的 IPv4 位址。"},
    {OpenProtocolPort, "Open Protocol 連接埠必須介於 1 到 65535。"},
    {OpenProtocolMaxConnections, "Open Protocol 最大連線數必須介於 1 到 32。"},
    {OpenProtocolIdleTimeout, "Open Protocol 閒置中斷時間必須介於 5 到 3600 秒。"},
    {IndicatorPortRequired, "請先選擇指示燈 COM 通訊埠。"},
};

void expect_answer(const base::CommandError& mapped, std::string_view code, std::string_view detail) {
  EXPECT_EQ(mapped.code(), code);
  EXPECT_EQ(mapped.detail(), detail);
}

void expect_shown(const base::CommandError& mapped, const std::string& text) {
  expect_answer(mapped, "system_settings_invalid", text);
  EXPECT_EQ(mapped.message(), text);
  EXPECT_FALSE(mapped.retryable());
}

void expect_hidden(const base::CommandError& mapped, const std::string& text) {
  expect_answer(mapped, "system_settings_unavailable", text);
  EXPECT_EQ(mapped.message(), "系統設定服務暫時無法使用。");
  EXPECT_TRUE(mapped.retryable());
}

// The Open Protocol server's failures as the family shows them: its three range refusals of a stored value are the
// settings' own kinds, everything else is hidden behind the unavailable kind with its text as the detail.
TEST(SettingsErrorMapping, TheOpenProtocolServersFailuresAreTheFamilysKinds) {
  using open_protocol::OpenProtocolServiceError;
  using K = open_protocol::OpenProtocolServiceErrorKind;
  const struct {
    OpenProtocolServiceError failure;
    bool shown;
    const char* text;
  } cases[] = {
      {{K::AlreadyRunning}, false, "an Open Protocol server is already running; call stop_open_protocol_server first"},
      {{K::SettingsUnavailable, "SQLite connection lock was poisoned"}, false, "SQLite connection lock was poisoned"},
      {{K::BindIpInvalid}, false, "Open Protocol 綁定 IP 必須是有效的 IP 位址。"},
      {{K::PortOutOfRange}, true, "Open Protocol 連接埠必須介於 1 到 65535。"},
      {{K::MaxClientsNegative}, true, "Open Protocol 最大連線數必須介於 1 到 32。"},
      {{K::IdleTimeoutNegative}, true, "Open Protocol 閒置中斷時間必須介於 5 到 3600 秒。"},
      {{K::MaxClientsOutOfRange, "32"}, false, "Open Protocol max_clients must be between 1 and 32"},
      {{K::IdleTimeoutZero}, false, "Open Protocol idle_timeout must be greater than zero"},
      {{K::RuntimeFailed, {}, "Too many open files"},
       false,
       "failed to start Open Protocol runtime: Too many open files"},
      {{K::BindFailed, "[::]:4545", "Address already in use"},
       false,
       "failed to bind Open Protocol listener on [::]:4545: Address already in use"},
      {{K::ListenerAddressFailed, {}, "Bad file descriptor"},
       false,
       "failed to read Open Protocol listener address: Bad file descriptor"},
      {{K::ThreadFailed, {}, "Resource temporarily unavailable"},
       false,
       "failed to spawn Open Protocol server thread: Resource temporarily unavailable"},
      {{K::StartCancelled}, false, "Open Protocol server start was cancelled by a stop request"},
      {{K::LockPoisoned, "Open Protocol server"}, false, "Open Protocol server lock was poisoned"},
      {{std::string("worker gone")}, false, "worker gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(settings_failure_text(settings_failure_of(c.failure)), c.text);
    const base::CommandError mapped = map_settings_error(SystemSettingsError(c.failure));
    if (c.shown) {
      expect_shown(mapped, c.text);
    } else {
      expect_hidden(mapped, c.text);
    }
  }
}

// Every text of the family, factor kinds first.
std::vector<std::string> every_refusal_text() {
  std::vector<std::string> texts;
  texts.reserve(kFactorKinds.size() + kSettingKinds.size());
  for (const auto& [kind, text] : kFactorKinds) texts.push_back(text);
  for (const auto& [kind, text] : kSettingKinds) texts.push_back(text);
  return texts;
}

TEST(SettingsErrorMapping, EveryKindIsShownWithItsText) {
  ASSERT_EQ(kFactorKinds.size() + kSettingKinds.size(), 32U);
  ASSERT_EQ(kSettingsErrorKindCount, 43U);
  for (const auto& [kind, text] : kFactorKinds) {
    SCOPED_TRACE(text);
    expect_shown(map_settings_error(kind), text);
    // The same refusal as a save hands it over, among its database failures.
    expect_shown(map_settings_error(factors::FactorError(kind)), text);
    EXPECT_EQ(settings_error_text(settings_kind_of(kind)), text);
  }
  for (const auto& [kind, text] : kSettingKinds) {
    SCOPED_TRACE(text);
    expect_shown(map_settings_error(kind), text);
    EXPECT_EQ(settings_error_text(kind), text);
  }
  // The table writes the settings' texts in this order, after the factor kinds.
  for (std::size_t i = 0; i < kSettingKinds.size(); ++i) {
    EXPECT_EQ(settings_error_text(static_cast<SettingsErrorKind>(kFactorKinds.size() + i)), kSettingKinds[i].second);
  }
}

TEST(SettingsErrorMapping, ACommunicationSettingsRuleIsShownWithItsTextAlone) {
  using R = settings::CommunicationSettingsRule;
  const std::vector<std::pair<R, std::string>> rules = {
      {R::ProfileName, "請輸入通訊設定名稱。"},
      {R::TcpBindIp, "TCP 綁定 IP 必須是有效的 IPv4 位址。"},
      {R::TcpPort, "TCP 連接埠必須介於 1 到 65535。"},
      {R::TcpUnitId, "TCP Unit ID 必須介於 0 到 255。"},
      {R::TcpMaxClients, "TCP 最大連線數必須介於 1 到 32。"},
      {R::TcpRequestTimeout, "TCP 請求逾時必須介於 100 到 60000 ms。"},
      {R::TcpIdleDisconnect, "TCP 閒置中斷時間必須介於 1 到 3600 秒。"},
      {R::RtuInterface, "RTU 介面必須為 Rs232 或 Rs485。"},
      {R::RtuPort, "請選擇 RTU 連接埠。"},
      {R::RtuSlaveId, "RTU Slave ID 必須介於 1 到 247。"},
      {R::RtuBaudRate, "RTU 波特率必須為 9600、19200、38400、57600 或 115200。"},
      {R::RtuDataBits, "RTU 資料位元必須為 7 或 8。"},
      {R::RtuParity, "RTU 同位檢查必須為 None、Even 或 Odd。"},
      {R::RtuStopBits, "RTU 停止位元必須為 1 或 2。"},
      {R::RtuResponseTimeout, "RTU 回應逾時必須介於 100 到 60000 ms。"},
      {R::RegisterLayout, "Modbus 暫存器格式必須為 plc_binary_v2。"},
      {R::OpenProtocolBindIp, "Open Protocol 綁定 IP 必須是有效的 IPv4 位址。"},
      {R::OpenProtocolPort, "Open Protocol 連接埠必須介於 1 到 65535。"},
      {R::OpenProtocolMaxClients, "Open Protocol 最大連線數必須介於 1 到 32。"},
      {R::OpenProtocolIdleTimeout, "Open Protocol 閒置中斷時間必須介於 5 到 3600 秒。"},
  };
  ASSERT_EQ(rules.size(), static_cast<std::size_t>(R::OpenProtocolIdleTimeout) + 1);
  for (const auto& [rule, text] : rules) {
    SCOPED_TRACE(text);
    expect_shown(map_settings_error(settings::CommunicationSettingsValidationError{rule}), text);
    EXPECT_EQ(settings_error_text(settings_kind_of(rule)), text);
  }
}

TEST(SettingsErrorMapping, AFailedLoadOfTheCommunicationSettingsIsUnavailableAndHidden) {
  struct Case {
    settings::CommunicationSettingsLoadError failure;
    std::string detail;
  };
  const Case cases[] = {
      {base::PoisonedLock{"SQLite connection"}, "SQLite connection lock was poisoned"},
      {db::Error{101, "Query returned no rows"}, "Query returned no rows"},
      // SQLite's message, whatever it reads like.
      {db::Error{1, "TCP 連接埠必須介於 1 到 65535。"}, "TCP 連接埠必須介於 1 到 65535。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(settings::load_failure_text(c.failure), c.detail);
    expect_hidden(map_settings_error(c.failure), c.detail);
  }
}

TEST(SettingsErrorMapping, NoTextIsRecognisedByItsWording) {
  // A refusal is known by its kind only: its text, whole, near or inside another (a worker failure, another
  // module's message), is unavailable and carried as it came.
  for (const std::string& text : every_refusal_text()) {
    SCOPED_TRACE(text);
    for (const std::string& near :
         {text, text + "x", "x" + text, " " + text, text + " ", text.substr(0, text.size() - 3),
          text.substr(0, text.size() - 1), "欄位：" + text + "。", "欄位：" + text + " (detail)"}) {
      expect_hidden(map_settings_error(near), near);
    }
  }
  for (const std::string text : {
           "倍力器階段必須為 1 到 3。",
           "Modbus: TCP 連接埠必須介於 1 到 65535。",
           // Two texts in one, in either order.
           "Open Protocol 綁定 IP 必須是有效的 IPv4 位址。 / TCP 綁定 IP 必須是有效的 IPv4 位址。",
           "找不到扭矩係數設定。倍力器齒輪比必須是大於 0 的有限數值",
           "找不到扭矩係數設定。倍力器齒輪比必須是大於 0 的有限數值 請選擇 RTU 連接埠。",
       }) {
    SCOPED_TRACE(text);
    expect_hidden(map_settings_error(text), text);
  }
}

TEST(SettingsErrorMapping, OtherFailuresAreUnavailableAndHidden) {
  for (const std::string text :
       {"", "SQLite connection lock was poisoned", "Background worker join failed: command body failed",
        "Query returned no rows", "全域倍力器總扭矩比必須大於 0。", "倍力器參數組必須為 1 到 3。"}) {
    SCOPED_TRACE(text);
    expect_hidden(map_settings_error(text), text);
    // A factor save's own text (the system's random source) is carried the same way.
    expect_hidden(map_settings_error(factors::FactorError(text)), text);
  }
  // SQLite's failure stays typed up to the mapping, which carries its message whatever it reads like.
  for (const std::string text : {"database is locked", "扭矩係數設定欄位不可空白。", "請選擇 RTU 連接埠。"}) {
    SCOPED_TRACE(text);
    for (const SystemSettingsError& error :
         {SystemSettingsError(db::Error{5, text}), SystemSettingsError(factors::FactorError(db::Error{5, text}))}) {
      expect_hidden(map_settings_error(error), text);
    }
  }
  // The fallback kind reported with nothing to carry.
  expect_hidden(map_settings_error(Unavailable), "");
  // A poisoned lock is its own kind, hidden with the lock's poison text as the text of it always was.
  for (const char* name : {"SQLite connection", "Latest torque sample"}) {
    expect_hidden(map_settings_error(base::PoisonedLock{name}), std::string(name) + " lock was poisoned");
    expect_hidden(map_settings_error(std::string(name) + " lock was poisoned"),
                  std::string(name) + " lock was poisoned");
  }
}

TEST(SettingsErrorMapping, SessionRefusalsKeepTheirKinds) {
  expect_answer(map_settings_error(auth::SessionError::required()), "session_required", "");
  expect_answer(map_settings_error(auth::SessionError::expired()), "session_expired", "");
  expect_answer(map_settings_error(auth::SessionError::forbidden()), "forbidden", "");
  EXPECT_EQ(map_settings_error(auth::SessionError::lock_failed()).code(), "authentication_unavailable");
  EXPECT_EQ(map_settings_error(auth::SessionError::other("disk I/O error")).code(), "authentication_unavailable");
  // A text that reads like a session refusal is still a text.
  EXPECT_EQ(map_settings_error(std::string("session_required")).code(), "system_settings_unavailable");
}

}  // namespace
}  // namespace kestrane::commands
