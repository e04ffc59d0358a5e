// The register map listing as a page of the real headless program receives it over the loopback bridge: the rows of
// the layout in force (binary v2 at every start), each field with its keys in order and every note as written, for
// any session that may view the system settings.

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge_page.h"
#include "plc/command_block.h"
#include "program_process.h"
#include "support/wait_until.h"

namespace kestrane::testing {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Handed to the program through its environment at the first start and then used to sign in as
// "admin", so both uses must name the same constant.
constexpr char kRegisterMapAdminPassword[] = "Initial-Admin-Pw-5d2e";
// Shared by the users that save_and_sign_in creates: it is saved with the user and used for the
// sign-in right after.
constexpr char kRegisterMapUserPassword[] = "Line-User-Pw-93ab";

// One expected row of the listing. In the table below, an input row's display address is its
// zero-based address plus 30001, and a holding row's is that plus 40001: Torque.Live at 30 shows
// as 30031, Command.Apply at 20 as 40021. `count` is the number of 16-bit registers, so 32-bit
// types take 2 and UINT64 takes 4. `notes` owns its text because the note of Command.Apply is put
// together at run time.
struct DocumentedRow {
  const char* kind;
  const char* tag;
  std::uint16_t display_address;
  std::uint16_t zero_based_address;
  std::uint16_t count;
  const char* value_type;
  std::string notes;

  // The ordered JSON type keeps keys as inserted, where the plain one would sort them by name. The
  // sequence written here is therefore part of what the test checks, and moving a pair makes every
  // row comparison fail.
  OrderedJson json() const {
    return OrderedJson{{"kind", kind},
                       {"tag", tag},
                       {"display_address", display_address},
                       {"zero_based_address", zero_based_address},
                       {"count", count},
                       {"value_type", value_type},
                       {"notes", notes}};
  }
};

// Saves a user at `permission` with `overrides` through the administrator's session and signs it in.
std::string save_and_sign_in(const BridgePage& page, const std::string& admin_token, const std::string& username,
                             const std::string& permission, const Json& overrides) {
  // The home starts out fresh, so there is no existing id to give and it goes out as null. The
  // overrides travel beside `input`, not inside it.
  const Json saved = page.invoke("save_user", {{"sessionToken", admin_token},
                                               {"input",
                                                {{"id", nullptr},
                                                 {"username", username},
                                                 {"display_name", username},
                                                 {"permission", permission},
                                                 {"password", kRegisterMapUserPassword}}},
                                               {"capabilityOverrides", overrides}});
  // ASSERT_TRUE cannot be used in a function that returns a value. A refused save is recorded as a
  // failure, the sign-in is still tried, and the caller checks the token it gets.
  EXPECT_TRUE(saved.contains("ok")) << saved.dump();
  return page.sign_in(username, kRegisterMapUserPassword);
}

// Starts the program on a fresh home, signs in the administrator and, through that session, two
// more users. The administrator's answer is compared with the table row by row; that same text
// then serves as the expected answer for the operator, while the planner and an unknown token must
// get exact error texts. No layout is written to the database beforehand, so the rows are those of
// an untouched start.
TEST(RegisterMapDoorTest, ASessionThatMayViewSystemSettingsGetsTheBinaryV2RowsVerbatim) {
  // The marker is taken from the constant of the program's own command block, so the expected note
  // follows a change of its value. The format gives upper-case hex padded to four digits: 171
  // would read 0x00AB.
  const std::string marker = fmt::format("0x{:04X}", plc::kPlcApplyMarker);
  // Rows stand in the order of the listing, input registers before holding registers, and the
  // comparison goes by index. Within each kind the rows leave no gap: address plus count gives the
  // next address. Protocol.BootId at 6 takes 2 registers, so Data.Sequence follows at 8, and
  // Result.TimestampMs at 56 takes 4, so Sensor.AgeMs follows at 60. A row inserted in the middle
  // shifts all later addresses of its kind.
  const DocumentedRow expected[] = {
      {"input", "Protocol.Magic", 30001, 0, 1, "UINT16", "固定為 0x5A51，用來辨識 QVX 資料；輸入暫存器全部只能讀取"},
      {"input", "Protocol.VersionMajor", 30002, 1, 1, "UINT16", "協定主版本號，固定為 2"},
      {"input", "Protocol.VersionMinor", 30003, 2, 1, "UINT16", "協定次版本號，固定為 0"},
      {"input", "Protocol.Capabilities", 30004, 3, 1, "BITFIELD",
       "位元為 1 表示支援該功能，可同時成立：bit0=選擇 "
       "Pset；bit1=工具控制；bit2=批次重置；bit3=套用工作參數；bit4=電量；bit5=工具錯誤"},
      {"input", "Protocol.TorqueScale", 30005, 4, 1, "UINT16",
       "扭矩換算倍率，不是扭矩值；固定為 1000，扭矩讀取值須除以此倍率"},
      {"input", "Protocol.AngleScale", 30006, 5, 1, "UINT16",
       "角度換算倍率，不是角度值；固定為 1000，角度讀取值須除以此倍率"},
      {"input", "Protocol.BootId", 30007, 6, 2, "UINT32",
       "本次 QVX 啟動代號，重啟後改變；將兩個暫存器依高位在前、低位在後合併"},
      {"input", "Data.Sequence", 30009, 8, 2, "UINT32", "即時狀態每次變更時加 1，用來判斷資料是否更新"},
      {"input", "Result.Sequence", 30011, 10, 2, "UINT32", "每完成一筆新結果才加 1；重複讀取不會增加"},
      {"input", "Data.Validity", 30013, 12, 1, "BITFIELD",
       "各位元為 1 "
       "的意義，可同時成立：bit0=即時扭矩有效；bit1=即時角度有效；bit2=完成結果有效；bit3=有工作階段；bit4="
       "感測器資料新鮮；bit5=編碼錯誤；bit6=最終角度有效；bit7=電量有效"},
      {"input", "Controller.Status", 30014, 13, 1, "BITFIELD",
       "位元為 1 "
       "表示該狀態成立，可同時成立：bit0=已就緒；bit1=工作進行中；bit2=工作完成；bit3=接收器已連線；bit4="
       "感測器資料新鮮；bit5=工具已鎖定；bit6=電量不足；bit7=工具故障"},
      {"input", "Mode.Live", 30015, 14, 1, "UINT16",
       "目前工作模式：0=未知；1=扭矩扳手；2=動力工具；3=扭矩與角度；4=扭矩量測；5=批次；6=工具能力檢測"},
      {"input", "Mode.Result", 30016, 15, 1, "UINT16", "這筆完成結果使用的工作模式；代碼與即時模式 Mode.Live 相同"},
      {"input", "Unit.Live", 30017, 16, 1, "UINT16",
       "即時扭矩的單位代碼：0=未知；1=N·m；2=kgf-cm；3=kgf-m；4=ozf-in；5=lbf-in；6=lbf-ft"},
      {"input", "Unit.Result", 30018, 17, 1, "UINT16", "這筆完成結果使用的扭矩單位；代碼與即時單位 Unit.Live 相同"},
      {"input", "Batch.PsetId", 30019, 18, 1, "UINT16", "目前使用的批次／參數組 Pset 編號；0 表示沒有資料"},
      {"input", "Batch.ActiveStep", 30020, 19, 1, "UINT16", "目前執行到的批次步驟編號；0 表示沒有資料"},
      {"input", "Result.QC", 30021, 20, 1, "UINT16",
       "結果代碼：0=未知；1=合格（OK）；2=不合格（NOK）；3=重複鎖緊（Rehit）"},
      {"input", "Result.DetailFlags", 30022, 21, 1, "BITFIELD",
       "位元為 1 "
       "表示該原因成立，可同時成立：bit0=扭矩過低；bit1=扭矩過高；bit2=角度過低；bit3=角度過高；bit4=重複鎖緊；bit5="
       "感測器故障；bit6=資料無效"},
      {"input", "Tool.ErrorFlags", 30023, 22, 1, "BITFIELD",
       "工具 0x09 訊息回報的原始錯誤位元；每個位元代表不同錯誤，可同時回報多種錯誤"},
      {"input", "Sensor.BatteryPercent", 30024, 23, 1, "UINT16",
       "0–100 表示電量百分比；65535（0xFFFF）表示尚未取得電量"},
      {"input", "Sensor.ModelCode", 30025, 24, 1, "UINT16",
       "工具資訊 ToolInfo 回報的原始型號代碼（Type byte）；0 表示未知"},
      {"input", "Sensor.State", 30026, 25, 1, "BITFIELD",
       "位元為 1 表示該狀態成立，可同時成立：bit0=已選用；bit1=已配對；bit2=資料新鮮（最近有回報）"},
      {"input", "Sensor.Serial", 30027, 26, 2, "UINT32", "以十進位數字表示的感測器序號；0 表示未知"},
      {"input", "Sensor.CapacityNm", 30029, 28, 2, "INT32",
       "讀取值除以 1000，即為感測器規格（N·m）；例如 10000 表示 10 N·m"},
      {"input", "Torque.Live", 30031, 30, 2, "INT32",
       "讀取值除以 1000，即為實際扭矩，使用即時單位 Unit.Live；例如 2000 表示 2 個該單位"},
      {"input", "Angle.Live", 30033, 32, 2, "INT32", "讀取值除以 1000，即為實際角度；例如 90500 表示 90.5 度"},
      {"input", "Torque.Final", 30035, 34, 2, "INT32",
       "讀取值除以 1000，即為最終扭矩，使用結果單位 Unit.Result；數值保留到下一筆結果完成"},
      {"input", "Angle.Final", 30037, 36, 2, "INT32", "讀取值除以 1000，即為最終角度（度）；數值保留到下一筆結果完成"},
      {"input", "Torque.Target", 30039, 38, 2, "INT32", "讀取值除以 1000，即為目標扭矩，使用結果單位 Unit.Result"},
      {"input", "Angle.Target", 30041, 40, 2, "INT32", "讀取值除以 1000，即為目標角度（度）"},
      {"input", "Torque.Lower", 30043, 42, 2, "INT32", "讀取值除以 1000，即為扭矩合格下限，使用結果單位 Unit.Result"},
      {"input", "Torque.Upper", 30045, 44, 2, "INT32", "讀取值除以 1000，即為扭矩合格上限，使用結果單位 Unit.Result"},
      {"input", "Angle.Lower", 30047, 46, 2, "INT32", "讀取值除以 1000，即為角度合格下限（度）"},
      {"input", "Angle.Upper", 30049, 48, 2, "INT32", "讀取值除以 1000，即為角度合格上限（度）"},
      {"input", "Batch.CompletedOk", 30051, 50, 2, "UINT32", "本批次已合格的數量，只計算 OK；不合格及重複鎖緊不計入"},
      {"input", "Batch.Size", 30053, 52, 2, "UINT32", "本批次預計完成的總數量，直接讀取，不需倍率換算"},
      {"input", "Pulse.Count", 30055, 54, 2, "UINT32", "脈衝總次數，直接讀取；0 表示沒有資料"},
      {"input", "Result.TimestampMs", 30057, 56, 4, "UINT64",
       "結果時間，以 UTC 1970-01-01 起算的毫秒數表示；0 表示未知"},
      {"input", "Sensor.AgeMs", 30061, 60, 2, "UINT32",
       "感測器資料距今幾毫秒；4294967295（0xFFFFFFFF）表示未知；3000 ms 後資料失效"},
      {"input", "Result.AgeMs", 30063, 62, 2, "UINT32", "完成結果距今幾毫秒；4294967295（0xFFFFFFFF）表示未知"},
      {"holding", "Command.Version", 40001, 0, 1, "UINT16", "命令協定版本，固定為 2；只能讀取"},
      {"holding", "Command.Code", 40002, 1, 1, "UINT16",
       "命令代碼：1=套用工作參數；2=選擇 Pset；3=鎖定工具；4=解除工具鎖定；5=重置目前批次"},
      {"holding", "Command.Sequence", 40003, 2, 2, "UINT32", "這筆命令的請求編號，不可為 0；用來對照回覆編號"},
      {"holding", "Command.RevisionOrBootId", 40005, 4, 2, "UINT32",
       "命令 1 帶入設定版本；命令 2–5 必須帶入輸入暫存器 30007–30008 讀到的本次啟動代號（Boot ID）"},
      {"holding", "Command.PsetId", 40007, 6, 1, "UINT16", "命令 2 要選擇的參數組 Pset 編號，範圍為 1–999"},
      {"holding", "Command.Mode", 40008, 7, 1, "UINT16", "命令 1 要套用的工作模式；代碼與輸入暫存器的模式代碼相同"},
      {"holding", "Command.Unit", 40009, 8, 1, "UINT16", "命令 1 要套用的扭矩單位；代碼與輸入暫存器的單位代碼相同"},
      {"holding", "Command.Condition", 40010, 9, 1, "UINT16", "命令 1 的扭矩判定方式：0=正負公差；1=大於等於目標"},
      {"holding", "Command.TargetTorque", 40011, 10, 2, "INT32",
       "命令 1 的目標扭矩，使用指定單位；寫入前先乘以 1000，例如 2 寫成 2000"},
      {"holding", "Command.TargetAngle", 40013, 12, 2, "INT32",
       "命令 1 的目標角度；寫入前先乘以 1000，例如 90.5 度寫成 90500"},
      {"holding", "Command.StartTorque", 40015, 14, 2, "INT32", "命令 1 的起始扭矩，使用指定單位；寫入前先乘以 1000"},
      {"holding", "Command.Tolerance", 40017, 16, 2, "INT32",
       "命令 1 的扭矩公差百分比；寫入前先乘以 1000，例如 5% 寫成 5000"},
      {"holding", "Command.AngleTolerance", 40019, 18, 2, "INT32",
       "命令 1 的角度公差；寫入前先乘以 1000，例如 1.5 度寫成 1500"},
      {"holding", "Command.Apply", 40021, 20, 1, "UINT16",
       "命令提交識別碼固定為 " + marker + "；整筆命令必須一次 FC16 寫入 40002–40021，共 20 個暫存器"},
      {"holding", "Reply.Sequence", 40022, 21, 2, "UINT32", "回覆所對應的請求編號，用來確認是哪筆命令；只能讀取"},
      {"holding", "Reply.Status", 40024, 23, 1, "UINT16",
       "執行狀態：0=尚無命令；1=處理中；2=成功；3=失敗；收到命令回覆不代表執行成功，須查看此欄；只能讀取"},
      {"holding", "Reply.Error", 40025, 24, 1, "UINT16",
       "錯誤代碼：0=無錯誤；1=忙碌；2=設定版本不符；3=參數錯誤；4=找不到資料；5=不支援；6=資料庫錯誤；7=工具不可用；8="
       "裝置輸入輸出錯誤；只能讀取"},
      {"holding", "Reply.Revision", 40026, 25, 2, "UINT32", "回覆的設定版本號，用來核對目前套用的版本；只能讀取"},
  };

  // mkdtemp replaces the X characters inside this string, so it has to be writable, and `root` may
  // be taken from it only after the call.
  std::string folder = (std::filesystem::temp_directory_path() / "kestrane-register-map-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::filesystem::path root = folder;
  // The environment is an argument, so the home and the settings file that turns the read API off
  // are in place before the child is spawned.
  ProgramProcess program(kestrane_program(), {"--headless"},
                         isolated_program_environment(root, kRegisterMapAdminPassword));
  // A timeout and an output that ends before a full line both become an empty string here; the
  // next check then prints what the child wrote on standard error.
  const std::string url = program.read_stdout_line(kEventDeadline).value_or("");
  ASSERT_FALSE(url.empty()) << program.all_stderr();
  const Launch launch = open_launch_url(url);
  ASSERT_FALSE(launch.cookie.empty());
  {
    BridgePage page(launch);
    const std::string admin = page.sign_in("admin", kRegisterMapAdminPassword);
    // An explicit empty object means no overrides; a default-constructed Json would be sent as
    // null.
    const std::string operator_token = save_and_sign_in(page, admin, "operator", "[C]", Json::object());
    // This user differs from the operator in its permission as well as in the one capability that
    // is withheld.
    const std::string planner = save_and_sign_in(page, admin, "planner", "[B]", Json{{"view_system_settings", false}});
    // Without a real session, the cases below would no longer test what the permissions allow.
    ASSERT_FALSE(operator_token.empty());
    ASSERT_FALSE(planner.empty());

    // Kept as raw text because it is compared again below, character by character, with the
    // operator's answer.
    const std::string answer = page.invoke_text("list_modbus_register_map", {{"sessionToken", admin}});
    // An error answer has no "ok" key and yields null here, which the array check turns into a
    // failure showing the whole answer.
    const OrderedJson rows = OrderedJson::parse(answer).value("ok", OrderedJson());
    ASSERT_TRUE(rows.is_array()) << answer;
    // Must stop the test on a mismatch, since the loop uses the index of `rows` for `expected`
    // too.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      // Compared as text, so the keys' order counts too.
      EXPECT_EQ(rows[i].dump(), expected[i].json().dump());
    }

    struct Case {
      const char* who;
      std::string token;
      std::string answer;
    };
    // Whole answers are compared, so key order, message and the retryable flag count as well. A
    // known session without the capability gets "forbidden", whereas a token that belongs to no
    // session gets "session_required".
    const Case cases[] = {
        {"an operator ([C]) holds view_system_settings", operator_token, answer},
        {"a user whose overrides withhold it", planner,
         R"({"error":{"code":"forbidden","message":"目前使用者權限不足。","retryable":false}})"},
        {"an unknown token", "no-such-session",
         R"({"error":{"code":"session_required","message":"請先登入。","retryable":false}})"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.who);
      EXPECT_EQ(page.invoke_text("list_modbus_register_map", {{"sessionToken", c.token}}), c.answer);
    }
    // The page is closed and leaves its scope while the program still runs; only then is the
    // program told to stop.
    page.close();
  }

  program.send_signal(SIGTERM);
  // Status 0 means that the program handled SIGTERM and ended by itself; had the signal killed it,
  // wait_exit would give 143. Waiting here also ensures that the program has ended before its
  // folder is removed.
  EXPECT_EQ(program.wait_exit(kEventDeadline), std::optional<int>(0)) << program.all_stderr();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kestrane::testing
