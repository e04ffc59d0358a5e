// The work-settings family's shared pieces: which texts the operator is shown, the session refusals kept apart,
// the target angle check, and the reading of a row's multiplier override on a real SQLite connection.

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/work_profiles.h"
#include "profiles/work_settings.h"

namespace kestrane::commands {
namespace {

using base::CommandErrorKind;

// Every whole text of the family, one per line.
constexpr std::string_view kWholeTexts = R"(
請輸入工作站。
倍率必須大於 0。
請輸入批次名稱。
請輸入工具編號。
找不到批次群組。
找不到批次類別。
請輸入批次號碼。
扭矩比必須大於 0。
請選擇扭矩感測器。
不支援的角度條件。
目標扭矩必須大於 0。
目標角度必須大於 0。
秒必須大於或等於 0。
請輸入批次類別名稱。
請輸入批次群組名稱。
請輸入批次群組代號。
找不到批次作業群組。
精度百分比必須大於 0。
找不到指定的批次類別。
批次數量必須是正整數。
扭矩條件必須為 ± 或 +。
公差範圍必須是 0 或以上。
樣本數必須為 30、50 或 100。
角度範圍必須大於或等於 0。
倍力器參數組必須為 1 到 3。
時間範圍必須大於或等於 0。
起始扭矩必須大於或等於 0。
角度條件與控制模式不相容。
請填寫批次名稱或批次號碼。
批次作業數量必須是正整數。
至少需要一個批次工作步驟。
Cpk 取樣視窗必須為 20 或 100。
工作模式必須為 peak 或 follow。
能力指數允收門檻必須大於 0。
脈衝數閥值必須大於或等於 0。
控制模式必須為 Angle 或 Torque。
偵測模式必須為 max 或 realtime。
公差範圍必須是 1 到 30 的整數。
目標工作時間必須大於或等於 0。
目標角度必須在 1 到 360 度之間。
扭矩公差範圍必須大於或等於 0。
扭矩角度步驟必須指定控制模式。
扭矩角度步驟必須指定角度條件。
完成工作動作固定為自動下一步。
工作時間秒數必須為有限的非負數。
工具型式必須為 Pulse、Impact 或 Clutch。
倍力器扭矩比必須是大於 0 的有限數值
倍力器齒輪比必須是大於 0 的有限數值
目標扭矩必須介於規格下限與上限之間。
工作時間條件必須為 Off、LessThan 或 GreaterThan。
啟用工作時間提醒時，工作時間必須大於 0.5 秒。
工具型式必須為 Hydraulic、Impact、Clutch、Pulse 或 Wrench。
能力檢測規格上下限必須為有限數值，且下限必須小於上限。
檢測模式必須為 residual_torque、torque_sensor 或 residual_and_torque_sensor。
批次完成動作必須為重新開始或停止。
角度步驟的初始扭矩必須是 0 或以上的有效數值。
找不到批次作業組合。
批次 ID 001–999 已全部使用。
)";

std::vector<std::string> whole_texts() {
  std::vector<std::string> texts;
  std::istringstream lines{std::string(kWholeTexts)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) texts.push_back(line);
  }
  return texts;
}

void expect_invalid(const std::string& text) {
  const base::CommandError error = map_work_settings_error(profiles::WorkSettingsError(text));
  EXPECT_EQ(error.kind(), CommandErrorKind::WorkSettingsInvalid) << text;
  EXPECT_EQ(error.message(), text);
  EXPECT_FALSE(error.retryable());
}

void expect_unavailable(const std::string& text) {
  const base::CommandError error = map_work_settings_error(profiles::WorkSettingsError(text));
  EXPECT_EQ(error.kind(), CommandErrorKind::WorkSettingsUnavailable) << text;
  EXPECT_EQ(error.message(), "工作設定服務暫時無法使用。");
  EXPECT_EQ(error.detail(), text);
  EXPECT_TRUE(error.retryable());
}

TEST(WorkSettingsErrorMapping, EveryWholeTextIsShownAndItsNearMissesAreNot) {
  const std::vector<std::string> texts = whole_texts();
  ASSERT_EQ(texts.size(), 58U);
  for (const std::string& text : texts) {
    expect_invalid(text);
    expect_unavailable(text + " ");
    expect_unavailable(" " + text);
    expect_unavailable(text.substr(0, text.size() - 1));
  }
}

TEST(WorkSettingsErrorMapping, BeginningsAndTheSensorSpecificationForm) {
  for (const std::string text :
       {"找不到傳感器：", "找不到傳感器：sensor-1。", "不支援的扭矩單位：", "不支援的扭矩單位：kg。",
        "目標扭矩必須在傳感器 RQLA (0A1B2C3D) 規格的 10% 到 100% 範圍內（10.00 到 100.00 Nm）。",
        "不支援的批次工作模式：x", "傳感器 RQLA (0A1B2C3D) 的規格無效。", "傳感器 的規格無效。"}) {
    expect_invalid(text);
  }
  for (const std::string text :
       {"傳感器RQLA (0A1B2C3D) 的規格無效。", "傳感器 RQLA (0A1B2C3D) 的規格無效", "目標扭矩必須在傳感器",
        " 找不到傳感器：x", "找不到傳感器", "SQLite connection lock was poisoned",
        "Background worker join failed: boom", "Query returned no rows", "全域倍力器開啟時段數必須為 1 到 3。",
        "全域倍力器總扭矩比必須大於 0。", "全域倍力器總齒輪比必須大於 0。", ""}) {
    expect_unavailable(text);
  }
}

TEST(WorkSettingsErrorMapping, SessionRefusalsKeepTheirOwnKinds) {
  struct Case {
    auth::SessionError session;
    CommandErrorKind kind;
  };
  const Case cases[] = {
      {auth::SessionError::required(), CommandErrorKind::SessionRequired},
      {auth::SessionError::expired(), CommandErrorKind::SessionExpired},
      {auth::SessionError::forbidden(), CommandErrorKind::Forbidden},
      {auth::SessionError::lock_failed(), CommandErrorKind::AuthenticationUnavailable},
      // Even a session error carrying a known work-settings text stays a session error.
      {auth::SessionError::other("批次數量必須是正整數。"), CommandErrorKind::AuthenticationUnavailable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_work_settings_error(profiles::WorkSettingsError(c.session)).kind(), c.kind);
  }
}

TEST(TargetAngle, BoundsAreInclusiveAndOnlyFiniteValuesPass) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double angle : {1.0, 360.0, 90.5}) EXPECT_TRUE(profiles::validate_target_angle(angle)) << angle;
  for (double angle : {0.999, 360.001, 0.0, -90.0, std::numeric_limits<double>::quiet_NaN(), kInf, -kInf}) {
    auto refused = profiles::validate_target_angle(angle);
    ASSERT_FALSE(refused) << angle;
    EXPECT_EQ(refused.error(), "目標角度必須在 1 到 360 度之間。");
  }
}

TEST(MultiplierOverrideColumns, NullTorqueMeansNoneAndTheGearColumnOnlyWhenAsked) {
  auto connection = db::Connection::open_in_memory();
  ASSERT_TRUE(connection) << connection.error().message;
  struct Case {
    const char* select;
    bool with_gear;
    int torque_column;
    std::optional<factors::ProfileMultiplierOverride> read;
    bool fails;
  };
  const Case cases[] = {
      {"SELECT NULL, 3.0", true, 0, std::nullopt, false},
      {"SELECT NULL, 'x'", true, 0, std::nullopt, false},
      {"SELECT 2, 4", true, 0, factors::ProfileMultiplierOverride{2.0, 4.0}, false},
      {"SELECT 2.5, 0.5", true, 0, factors::ProfileMultiplierOverride{2.5, 0.5}, false},
      {"SELECT 2.5, NULL", false, 0, factors::ProfileMultiplierOverride{2.5, 1.0}, false},
      {"SELECT 0, -1", true, 0, factors::ProfileMultiplierOverride{0.0, -1.0}, false},
      {"SELECT 2.5, NULL", true, 0, std::nullopt, true},
      {"SELECT 2.5, 'x'", true, 0, std::nullopt, true},
      {"SELECT '2.5', 1", true, 0, std::nullopt, true},
      {"SELECT X'01', 1", true, 0, std::nullopt, true},
      {"SELECT 2.5, 1", true, 2, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    auto statement = connection->prepare(c.select);
    ASSERT_TRUE(statement) << statement.error().message;
    ASSERT_TRUE(statement->step().value_or(false));
    auto read = profiles::read_multiplier_override_columns(*statement, c.torque_column, c.with_gear, 1);
    if (c.fails) {
      EXPECT_FALSE(read);
    } else {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, c.read);
    }
  }
}

}  // namespace
}  // namespace kestrane::commands
