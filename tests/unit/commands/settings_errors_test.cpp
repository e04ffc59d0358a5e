// The settings family's mapping: the seven torque factor messages known only whole, the 25 others found anywhere and
// answered without what surrounds them (the first in their order deciding), the fallback that hides its text, and
// the session refusals.

#include "commands/settings_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_error.h"

namespace kestrane::commands {
namespace {

// Each known message, in the mapping's order.
const std::vector<std::string> kWholeTexts = {
    "扭矩係數設定欄位不可空白。",
    "顯示扭矩必須大於或等於 0。",
    "扭矩係數必須大於或等於 0。",
    "忽略扭矩判斷秒數必須介於 0.5 到 5.0 秒。",
    "量測扭矩值必須大於或等於 0。",
    "找不到扭矩係數設定。",
    "扭矩係數過大：感測器的最大讀值乘上此係數後超出可計算的範圍。",
};
const std::vector<std::string> kContainedTexts = {
    "倍力器階段必須為 1 到 3",
    "倍力器開啟時段數必須為 1 到 3，關閉時段數必須為 0",
    "倍力器扭矩比必須是大於 0 的有限數值",
    "倍力器齒輪比必須是大於 0 的有限數值",
    "請輸入通訊設定名稱。",
    "TCP 綁定 IP 必須是有效的 IPv4 位址。",
    "TCP 連接埠必須介於 1 到 65535。",
    "TCP Unit ID 必須介於 0 到 255。",
    "TCP 最大連線數必須介於 1 到 32。",
    "TCP 請求逾時必須介於 100 到 60000 ms。",
    "TCP 閒置中斷時間必須介於 1 到 3600 秒。",
    "RTU 介面必須為 Rs232 或 Rs485。",
    "請選擇 RTU 連接埠。",
    "RTU Slave ID 必須介於 1 到 247。",
    "RTU 波特率必須為 9600、19200、38400、57600 或 115200。",
    "RTU 資料位元必須為 7 或 8。",
    "RTU 同位檢查必須為 None、Even 或 Odd。",
    "RTU 停止位元必須為 1 或 2。",
    "RTU 回應逾時必須介於 100 到 60000 ms。",
    "Modbus 暫存器格式必須為 plc_binary_v2。",
    "Open Protocol 綁定 IP 必須是有效的 IPv4 位址。",
    "Open Protocol 連接埠必須介於 1 到 65535。",
    "Open Protocol 最大連線數必須介於 1 到 32。",
    "Open Protocol 閒置中斷時間必須介於 5 到 3600 秒。",
    "請先選擇指示燈 COM 通訊埠。",
};

void expect_answer(const base::CommandError& mapped, std::string_view code, std::string_view detail) {
  EXPECT_EQ(mapped.code(), code);
  EXPECT_EQ(mapped.detail(), detail);
}

TEST(SettingsErrorMapping, EveryKnownMessageAloneIsShown) {
  ASSERT_EQ(kWholeTexts.size() + kContainedTexts.size(), 32U);
  for (const auto* list : {&kWholeTexts, &kContainedTexts}) {
    for (const std::string& text : *list) {
      SCOPED_TRACE(text);
      const base::CommandError mapped = map_settings_error(text);
      expect_answer(mapped, "system_settings_invalid", text);
      EXPECT_EQ(mapped.message(), text);
      EXPECT_FALSE(mapped.retryable());
    }
  }
}

TEST(SettingsErrorMapping, WholeTextsDoNotMatchInsideOthers) {
  for (const std::string& text : kWholeTexts) {
    SCOPED_TRACE(text);
    for (const std::string& near : {text + "x", "x" + text, " " + text, text + " ", text.substr(0, text.size() - 3)}) {
      expect_answer(map_settings_error(near), "system_settings_unavailable", near);
    }
  }
}

TEST(SettingsErrorMapping, ContainedTextsCarryOnlyTheListText) {
  for (const std::string& text : kContainedTexts) {
    SCOPED_TRACE(text);
    expect_answer(map_settings_error("欄位：" + text + " (detail)"), "system_settings_invalid", text);
    // A message cut short is not the list text.
    const std::string cut = text.substr(0, text.size() - 1);
    expect_answer(map_settings_error(cut), "system_settings_unavailable", cut);
  }
  expect_answer(map_settings_error(std::string("倍力器階段必須為 1 到 3。")), "system_settings_invalid",
                "倍力器階段必須為 1 到 3");
  expect_answer(map_settings_error(std::string("Modbus: TCP 連接埠必須介於 1 到 65535。")), "system_settings_invalid",
                "TCP 連接埠必須介於 1 到 65535。");
}

TEST(SettingsErrorMapping, TheEarlierListTextWinsWhateverItsPlace) {
  // Text 21 written before text 6 in the message: text 6 is earlier in the list.
  const std::string both = "Open Protocol 綁定 IP 必須是有效的 IPv4 位址。 / TCP 綁定 IP 必須是有效的 IPv4 位址。";
  expect_answer(map_settings_error(both), "system_settings_invalid", "TCP 綁定 IP 必須是有效的 IPv4 位址。");
  // A whole torque factor message inside a text that also holds a contained one: the contained one is answered.
  expect_answer(map_settings_error(std::string("找不到扭矩係數設定。倍力器齒輪比必須是大於 0 的有限數值")),
                "system_settings_invalid", "倍力器齒輪比必須是大於 0 的有限數值");
}

TEST(SettingsErrorMapping, OtherTextsAreUnavailableAndHidden) {
  for (const std::string text :
       {"", "SQLite connection lock was poisoned", "Background worker join failed: command body failed",
        "Query returned no rows", "全域倍力器總扭矩比必須大於 0。", "倍力器參數組必須為 1 到 3。"}) {
    SCOPED_TRACE(text);
    const base::CommandError mapped = map_settings_error(text);
    expect_answer(mapped, "system_settings_unavailable", text);
    EXPECT_EQ(mapped.message(), "系統設定服務暫時無法使用。");
    EXPECT_TRUE(mapped.retryable());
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
