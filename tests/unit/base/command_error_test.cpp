/*
 * Pins down the JSON text a caller gets for a command error, first as literal bytes for chosen
 * errors, then through checks over the whole table of kinds. A kind's detail class decides the
 * message: Shown puts the carried detail there, while Internal and None use the table's fixed
 * text. The table checks walk the kinds by number, and the last test builds its errors straight
 * from a kind, giving each the same detail.
 */
#include "base/command_error.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kestrane::base {
namespace {

std::string answer_of(CommandError error) {
  return serialize_command_error(std::move(error)).dump();
}

TEST(CommandErrorTest, AnswersAreByteExact) {
  struct Case {
    const char* name;
    CommandError error;
    const char* json;
  };
  // An empty shown detail stays an empty message, with no fallback text. The Internal cases carry
  // a detail that must be absent from the expected JSON.
  const Case cases[] = {
      {"shown detail", CommandError::system_settings_invalid("RTU 資料位元必須為 7 或 8。"),
       R"({"code":"system_settings_invalid","message":"RTU 資料位元必須為 7 或 8。","retryable":false})"},
      {"hidden detail", CommandError::system_settings_unavailable("database is locked"),
       R"({"code":"system_settings_unavailable","message":"系統設定服務暫時無法使用。","retryable":true})"},
      {"no detail", CommandError::password_changed_concurrently(),
       R"({"code":"password_changed_concurrently","message":"密碼已由其他操作更新，請重新登入後再試。","retryable":true})"},
      {"empty shown detail", CommandError::measurement_invalid(""),
       R"({"code":"measurement_invalid","message":"","retryable":false})"},
      {"text needing escapes", CommandError::record_invalid("a \"b\"\n\\"),
       R"({"code":"record_invalid","message":"a \"b\"\n\\","retryable":false})"},
      {"message without final stop", CommandError::permission_invalid(),
       R"({"code":"permission_invalid","message":"權限必須為 [A]、[B] 或 [C]","retryable":false})"},
      {"subscriber forbidden", CommandError::realtime_subscriber_forbidden(),
       R"({"code":"realtime_subscriber_forbidden","message":"即時資料訂閱不屬於目前工作階段。","retryable":false})"},
      {"channel closed", CommandError::realtime_channel_closed(),
       R"({"code":"realtime_channel_closed","message":"即時資料通道已關閉，請重新開啟工作畫面。","retryable":true})"},
      {"device start failure hides detail", CommandError::modbus_tcp_start_failed("bind: address in use"),
       R"({"code":"modbus_tcp_start_failed","message":"Modbus TCP 服務無法啟動，請檢查 IP、連接埠與防火牆設定。","retryable":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_of(c.error), c.json);
  }
}

TEST(CommandErrorTest, KindTableHasItsFixedShape) {
  std::set<std::string_view> codes;
  int shown = 0;
  int internal = 0;
  int none = 0;
  // Casting each number below the count relies on the enumerators running from 0 without gaps.
  for (std::size_t i = 0; i < kCommandErrorKindCount; ++i) {
    const auto& info = command_error_info(static_cast<CommandErrorKind>(i));
    SCOPED_TRACE(std::string(info.code));
    codes.insert(info.code);
    switch (info.detail) {
      case CommandErrorDetail::Shown:
        ++shown;
        // A Shown kind takes its message from the error itself, so the table holds no fixed text
        // for it.
        EXPECT_TRUE(info.message.empty());
        break;
      case CommandErrorDetail::Internal:
        ++internal;
        EXPECT_FALSE(info.message.empty());
        break;
      case CommandErrorDetail::None:
        ++none;
        EXPECT_FALSE(info.message.empty());
        break;
    }
    // Every "_unavailable" kind hides what it carries.
    if (info.code.ends_with("_unavailable")) {
      EXPECT_EQ(info.detail, CommandErrorDetail::Internal);
    }
  }
  // The set drops duplicates, so a code used by two kinds would leave it smaller than the count.
  EXPECT_EQ(codes.size(), kCommandErrorKindCount);
  // 13 + 17 + 20 = 50 kinds. Moving one kind from Internal to Shown changes two of these totals,
  // so such a change fails here.
  EXPECT_EQ(shown, 13);
  EXPECT_EQ(internal, 17);
  EXPECT_EQ(none, 20);
  EXPECT_EQ(command_error_info(CommandErrorKind::InvalidCredentials).code, "invalid_credentials");
  EXPECT_EQ(command_error_info(CommandErrorKind::RealtimeUnavailable).code, "realtime_unavailable");
  EXPECT_EQ(command_error_info(CommandErrorKind::ModbusUnavailable).code, "modbus_unavailable");
  // An enumerator inserted before 27 shifts both numbers, one between 27 and 46 only the second.
  EXPECT_EQ(static_cast<int>(CommandErrorKind::ModbusUnavailable), 27);
  EXPECT_EQ(static_cast<int>(CommandErrorKind::DeviceUnavailable), 46);
}

TEST(CommandErrorTest, InternalDetailNeverReachesTheAnswer) {
  // Nothing in this text needs a JSON escape, so a plain search finds it wherever the answer
  // carries it.
  const std::string secret = "SQLITE_BUSY: database is locked at /home/op/.local";
  for (std::size_t i = 0; i < kCommandErrorKindCount; ++i) {
    const auto kind = static_cast<CommandErrorKind>(i);
    const auto& info = command_error_info(kind);
    SCOPED_TRACE(std::string(info.code));
    const std::string answer = answer_of(CommandError(kind, secret));
    // Compares two booleans, so it fails when a hidden detail shows up and also when a Shown one
    // gets lost.
    EXPECT_EQ(answer.find(secret) != std::string::npos, info.detail == CommandErrorDetail::Shown);
    EXPECT_TRUE(answer.starts_with(R"({"code":")"));
  }
}

}  // namespace
}  // namespace kestrane::base
