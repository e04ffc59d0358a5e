/*
 * Produces the documentation rows of a register layout: bank, tag, display address, offset,
 * length, value type and a note for the integrator. Two layouts are stored as finished rows and
 * are copied out. The two binary ones are stored as shorter rows, one table per bank, and get
 * their bank and display address when the map is requested. Notes that quote the apply marker are
 * joined from constants during compilation. Consteval checks hold each table to its bank's size,
 * so a dropped, moved or miscounted row stops the build. The tables are constant, so calls share
 * no changing state.
 */
#include "plc/register_map.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <span>
#include <vector>

#include "plc/command_block.h"
#include "plc/register_fields.h"

namespace kestrane::plc {

namespace {

using K = RegisterKind;
using T = RegisterValueType;

// A row of a binary layout: its kind is its table's, and its display address follows from the offset.
struct BinaryRow {
  // Names the same field as the tag in the field tables. The checks below compare offsets and
  // lengths, not tags or types, so a renamed field has to be changed in both places.
  std::string_view tag;
  // A different enumeration from the `RegisterType` of the field tables. What is `Uint16Pair`
  // there is `Uint16x2` here, and the reserved block of six registers has a type of its own.
  RegisterValueType value_type = RegisterValueType::Uint16;
  // Zero-based within the bank, so the input and the holding table of a layout both start at 0.
  std::uint16_t offset = 0;
  std::uint16_t count = 0;
  // Only a view, so the text must outlive the table. The notes are literals, except those of the
  // two "Command.Apply" rows, which point into the static text of `Joined`.
  std::string_view notes;
};

// Display addresses count from 1 behind a digit for the bank, so offset 0 shows as 30001.
// "Protocol.BootId" at offset 6 with 2 registers is therefore 30007–30008, the pair quoted in the
// note of "Command.RevisionOrBootId".
constexpr std::uint16_t kInputDisplayBase = 30001;
constexpr std::uint16_t kHoldingDisplayBase = 40001;

// The one place where a bank is turned into its base. The table check and the row builder both
// call it, so typed and computed addresses follow the same rule.
constexpr std::uint16_t display_base(RegisterKind kind) {
  // A kind other than `Input` gets the holding base. A third kind would need its own branch here
  // and in `register_kind_text`.
  return kind == RegisterKind::Input ? kInputDisplayBase : kHoldingDisplayBase;
}

// The texts of `Parts` one after the other, as one constant text.
template <const std::string_view&... Parts>
struct Joined {
  // Has to be a constant, because it is the length of the array below. It counts `char` units
  // rather than visible characters, so the Chinese text is copied whole. At least one part is
  // required: a `+` fold over an empty pack does not compile.
  static constexpr std::size_t kSize = (Parts.size() + ...);
  // A view cannot own joined text, so the characters live in this static array, which exists once
  // for each combination of parts and lasts as long as the program.
  static constexpr std::array<char, kSize> kChars = [] {
    std::array<char, kSize> chars{};
    std::size_t at = 0;
    // The braced list keeps the order of the template arguments, which is therefore the order of
    // the text.
    for (const std::string_view part : {Parts...}) {
      // `at` runs on across the parts and is not reset: after the six characters of the marker,
      // the next part starts at index 6. It ends at `kSize`, since both sum the same lengths.
      for (const char c : part) chars[at++] = c;
    }
    return chars;
  }();
  // The length is passed explicitly because the array has no terminating NUL. For the same reason
  // `data()` must not be handed to code that expects a C string.
  static constexpr std::string_view kText{kChars.data(), kSize};
};

// The apply marker as the notes show it: "0x" and four upper-case hexadecimal digits. Made from the constant the
// command blocks check, so the page can never show another value than the one a PLC must write.
constexpr std::array<char, 6> kApplyMarkerChars = [] {
  // The position of a character is its value, so a digit from 0 to 15 can serve directly as the
  // index.
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  // The four places after the prefix start as NUL and are all filled by the loop.
  std::array<char, 6> text{'0', 'x'};
  // Takes four bits at a time from the top, with shifts of 12, 8, 4 and 0, so leading zeros are
  // kept. A value of 0x1A2B, as an illustration, would put 1, A, 2 and B into places 2 to 5. The
  // mask keeps the index within the sixteen digits.
  for (std::size_t i = 0; i < 4; ++i) text[2 + i] = kDigits[(kPlcApplyMarker >> (12 - 4 * i)) & 0xFU];
  return text;
}();
// Also without a NUL, hence the explicit length. It stands at namespace scope because `Joined`
// takes references to its parts, and such a reference needs an object with static storage.
constexpr std::string_view kApplyMarkerText{kApplyMarkerChars.data(), kApplyMarkerChars.size()};

// A named constant rather than a literal in place, since `Joined` cannot take a literal. The 18
// words from offset 1 run from "Command.Mode" to "Command.Apply" at 18 and leave out the read-only
// version at 0.
constexpr std::string_view kPlcV1ApplyTail = "；必須一次 FC16 寫入 offset 1 起 18 words；FC06 僅暫存，不套用";
// In v2 the marker stands in the middle of the sentence, so the text is cut in two around it; the
// v1 note begins with the marker and needs only a tail.
constexpr std::string_view kPlcV2ApplyHead = "命令提交識別碼固定為 ";
// 40002–40021 are offsets 1 to 20, from "Command.Code" to "Command.Apply". No check reads this
// text, so if a command row moves or the block grows, the addresses and the count of 20 must be
// edited by hand.
constexpr std::string_view kPlcV2ApplyTail = "；整筆命令必須一次 FC16 寫入 40002–40021，共 20 個暫存器";
using PlcV1ApplyNote = Joined<kApplyMarkerText, kPlcV1ApplyTail>;
using PlcV2ApplyNote = Joined<kPlcV2ApplyHead, kApplyMarkerText, kPlcV2ApplyTail>;

// The rows say what the integrator was told, and stay so where the registers do more: "Sensor.Serial" speaks of an
// 8-digit number although the register holds the first 8 bytes of any serial text.
constexpr RegisterMapRow kAsciiSplitRows[] = {
    {K::Input, "Sensor.Serial", 30001, 0, 4, T::Ascii, "8 位數字文字，例 26041601"},
    {K::Input, "Sensor.Model", 30005, 4, 1, T::Ascii, "2 位數字代碼（無資料來源，恆為 0）"},
    {K::Input, "Sensor.Spec", 30006, 5, 1, T::Ascii, "2 位數字代碼（無資料來源，恆為 0）"},
    {K::Input, "Recipe.MarginPolarity", 30007, 6, 1, T::Ascii, "00=正負, 01=正"},
    {K::Input, "Recipe.TolerancePercent", 30008, 7, 1, T::Ascii, "百分比，有效範圍 2~50"},
    {K::Input, "Recipe.AngleRange", 30009, 8, 2, T::Ascii, "4 位數字，原始值 /10 度"},
    {K::Input, "Station.WorkstationId", 30011, 10, 16, T::Ascii, "32 字元"},
    {K::Input, "Station.UserId", 30027, 26, 16, T::Ascii, "32 字元"},
    {K::Input, "Unit.Torque", 30043, 42, 1, T::Ascii, "00=Nm 01=lbf.in 02=lbf.ft 03=mN.m 04=kgf.m 05=kgf.cm"},
    {K::Input, "Unit.Force", 30044, 43, 1, T::Ascii, "00=kgf 01=kN 02=N（無資料來源，恆為 0）"},
    {K::Input, "Recipe.Mode", 30045, 44, 1, T::Ascii,
     "DEBUG:00 扭矩扳手:01 角度模式:02 扭矩量測:03 夾緊力:04 扭矩角度:05 脈衝:06 衝擊:07 "
     "離合器:08（扭矩扳手/扭矩角度/扭矩量測固定對應；動力工具依 tool_type 對應脈衝/衝擊/離合器；批次作業無對應代碼）"},
    {K::Input, "Timestamp.Year", 30046, 45, 2, T::Ascii, "4 位數字年份"},
    {K::Input, "Timestamp.Month", 30048, 47, 1, T::Ascii, "01~12"},
    {K::Input, "Timestamp.Day", 30049, 48, 1, T::Ascii, "01~31"},
    {K::Input, "Timestamp.Hour", 30050, 49, 1, T::Ascii, "00~23"},
    {K::Input, "Timestamp.Minute", 30051, 50, 1, T::Ascii, "00~59"},
    {K::Input, "Timestamp.Second", 30052, 51, 1, T::Ascii, "00~59"},
    {K::Input, "Torque.Target", 30053, 52, 3, T::Ascii, "6 位數字，原始值 /100"},
    {K::Input, "Torque.Final", 30056, 55, 3, T::Ascii, "6 位數字，原始值 /100"},
    {K::Input, "Angle.Target", 30059, 58, 2, T::Ascii, "4 位數字，原始值 /10 度"},
    {K::Input, "Angle.Final", 30061, 60, 2, T::Ascii, "4 位數字，原始值 /10 度"},
    {K::Input, "ClampLoad.Target", 30063, 62, 3, T::Ascii, "6 位數字（無資料來源，恆為 0）"},
    {K::Input, "ClampLoad.Final", 30066, 65, 3, T::Ascii, "6 位數字（無資料來源，恆為 0）"},
    {K::Input, "Batch.Count", 30069, 68, 1, T::Ascii, "目前已完成數量 (00-99)"},
    {K::Input, "Batch.Size", 30070, 69, 1, T::Ascii, "目標總數 (00-99)"},
    {K::Input, "Pulse.Count", 30071, 70, 2, T::Ascii, "4 位數字 (0000-9999)"},
    {K::Input, "Part.Number", 30073, 72, 16, T::Ascii, "工件編號，32 字元"},
    {K::Input, "Result.Code", 30089, 88, 1, T::Ascii, "00=OK 01=NOK 02=重複鎖緊"},
    {K::Holding, "Write.Mode", 40001, 0, 1, T::Ascii,
     "DEBUG 00, Torque wrench 01, Angle 02, Torque inspection 03, Clamp load 04, Torque angle 05, Hydraulic pulse 06, "
     "Impact 07, Clutch 08"},
    {K::Holding, "Write.TorqueUnit", 40002, 1, 1, T::Ascii,
     "00 Nm, 01 lbf.in, 02 lbf.ft, 03 mN.m, 04 kgf.m, 05 kgf.cm"},
    {K::Holding, "Write.ForceUnit", 40003, 2, 1, T::Ascii, "00 kgf, 01 kN, 02 N"},
    {K::Holding, "Write.MarginPolarity", 40004, 3, 1, T::Ascii, "00 plus/minus, 01 plus"},
    {K::Holding, "Write.TolerancePercent", 40005, 4, 1, T::Ascii, "Valid range 2-50"},
    {K::Holding, "Write.AngleRange", 40006, 5, 2, T::Ascii, "4 位數字，原始值 /10 度"},
    {K::Holding, "Write.TargetTorque", 40008, 7, 3, T::Ascii, "6 位數字，原始值 /100"},
    {K::Holding, "Write.TargetAngle", 40011, 10, 2, T::Ascii, "4 位數字，原始值 /10 度"},
    {K::Holding, "Write.TargetClampLoad", 40013, 12, 3, T::Ascii, "6 位數字，原始值 /100"},
};

// "Torque.Current" and "Angle.Current" are also rewritten by every torque sample, and "Result.Code" is 0 only until
// the first result after the banks are reset; the notes keep their older wording.
constexpr RegisterMapRow kHybridRows[] = {
    {K::Holding, "Timestamp.Year", 40001, 0, 1, T::Uint16, "西元年份，直讀"},
    {K::Holding, "Timestamp.Month", 40002, 1, 1, T::Uint16, "1-12"},
    {K::Holding, "Timestamp.Day", 40003, 2, 1, T::Uint16, "1-31"},
    {K::Holding, "Timestamp.Hour", 40004, 3, 1, T::Uint16, "0-23"},
    {K::Holding, "Timestamp.Minute", 40005, 4, 1, T::Uint16, "0-59"},
    {K::Holding, "Timestamp.Second", 40006, 5, 1, T::Uint16, "0-59"},
    {K::Holding, "Result.Code", 40007, 6, 1, T::Uint16, "0=Ready 1=OK 2=NOK 3=Rehit"},
    {K::Holding, "Result.Sign", 40008, 7, 1, T::Uint16, "0=CW 1=CCW（無資料來源，恆為 0）"},
    {K::Holding, "Unit.Torque", 40009, 8, 1, T::Uint16, "1=Nm 2=kgf.cm 3=lbf.in"},
    {K::Holding, "Unit.Force", 40010, 9, 1, T::Uint16, "1=N 2=kgf 3=lbf（固定寫入 1=N）"},
    {K::Holding, "Batch.Count", 40011, 10, 1, T::Uint16, "目前已完成數量 0-999"},
    {K::Holding, "Batch.Size", 40012, 11, 1, T::Uint16, "目標總數 0-999"},
    {K::Holding, "Pulse.Count", 40013, 12, 1, T::Uint16, "直讀"},
    {K::Holding, "Percent", 40014, 13, 1, T::Uint16, "百分比 x10（無資料來源，恆為 0）"},
    {K::Holding, "Tolerance.Percent", 40015, 14, 1, T::Uint16, "公差百分比，直讀 2-50"},
    {K::Holding, "Torque.Current", 40016, 15, 1, T::Uint16, "扭矩數值（即時），x100；與最終值同步寫入，非獨立即時流"},
    {K::Holding, "Torque.Start", 40017, 16, 1, T::Uint16, "初始扭矩數值，x100"},
    {K::Holding, "Torque.Target", 40018, 17, 1, T::Uint16, "目標扭矩數值，x100"},
    {K::Holding, "Torque.Final", 40019, 18, 1, T::Uint16, "最終扭矩數值，x100"},
    {K::Holding, "Angle.Current", 40020, 19, 1, T::Uint16, "角度數值（即時），x10；與最終值同步寫入，非獨立即時流"},
    {K::Holding, "Angle.Range", 40021, 20, 1, T::Uint16, "角度範圍數值，x10"},
    {K::Holding, "Angle.Target", 40022, 21, 1, T::Uint16, "目標角度數值，x10"},
    {K::Holding, "Angle.Final", 40023, 22, 1, T::Uint16, "最終角度數值，x10"},
    {K::Holding, "Station.WorkstationId", 40024, 23, 10, T::Ascii, "工作站名稱，20 字元"},
    {K::Holding, "Station.UserId", 40034, 33, 8, T::Ascii, "使用者 ID，16 字元"},
    {K::Holding, "Sensor.Model", 40042, 41, 10, T::Ascii, "型號，20 字元"},
    {K::Holding, "Sensor.Spec", 40052, 51, 10, T::Ascii, "規格，20 字元"},
    {K::Holding, "Sensor.Serial", 40062, 61, 15, T::Ascii, "序號，30 字元"},
    {K::Holding, "Part.Number", 40077, 76, 15, T::Ascii, "工件編號，30 字元"},
};

// The v1 image carries the v2 status words, so "Data.Validity" may also show bit 7 and "Controller.Status" bits 6
// and 7, which these notes do not list.
constexpr BinaryRow kPlcV1InputRows[] = {
    {"Protocol.Magic", T::Uint16, 0, 1, "固定 0x5A51；Input 全部唯讀"},
    {"Protocol.Version", T::Uint16x2, 1, 2, "主版號 1、次版號 0"},
    {"Protocol.WordOrder", T::Uint16, 3, 1, "0=高字在前；每字高位元組在前"},
    {"Protocol.Scale", T::Uint16x2, 4, 2, "扭矩、角度固定倍率均為 1000；解碼後除以倍率"},
    {"Protocol.BootId", T::Uint32, 6, 2, "啟動識別；重啟後序號重新起算"},
    {"Data.Sequence", T::Uint32, 8, 2, "資料發布序號；與完整快照同次讀取"},
    {"Result.Sequence", T::Uint32, 10, 2, "新完成結果才遞增；UINT32 循環"},
    {"Data.Validity", T::Bitfield, 12, 1,
     "bit0 即時扭矩有效；1 即時角度有效；2 結果有效；3 工作階段；4 感測器資料新鮮；5 編碼錯誤；6 最終角度有效"},
    {"Receiver.Connected", T::Uint16, 13, 1, "0=未連線；1=已連線，不代表感測器資料有效"},
    {"Sensor.AgeMs", T::Uint32, 14, 2, "最後感測器回報距今毫秒；未知=0xFFFFFFFF；3000ms 過期"},
    {"Result.AgeMs", T::Uint32, 16, 2, "結果距今毫秒；未知=0xFFFFFFFF；結果保持至下一筆完成"},
    {"Mode.LiveAndResult", T::Uint16x2, 18, 2,
     "依序即時／結果模式：0 未知、1 扭矩扳手、2 動力工具、3 扭矩 & 角度、4 扭矩量測、5 批次作業、6 工具能力檢測"},
    {"Unit.LiveAndResult", T::Uint16x2, 20, 2,
     "依序即時／結果單位：0 未知、1 Nm、2 kgf-cm、3 kgf-m、4 ozf-in、5 lbf-in、6 lbf-ft"},
    {"Result.QC", T::Uint16, 22, 1, "0 未知、1 OK、2 NOK、3 Rehit；需檢查結果有效旗標"},
    {"Reserved.23", T::Uint16, 23, 1, "保留，0"},
    {"Torque.Live", T::Int32, 24, 2, "即時單位，固定 x1000"},
    {"Angle.Live", T::Int32, 26, 2, "度，固定 x1000"},
    {"Torque.Final", T::Int32, 28, 2, "結果單位，固定 x1000"},
    {"Angle.Final", T::Int32, 30, 2, "度，固定 x1000"},
    {"Torque.Target", T::Int32, 32, 2, "結果的目標扭矩；結果單位，x1000"},
    {"Angle.Target", T::Int32, 34, 2, "結果的目標角度；度，x1000"},
    {"Torque.Start", T::Int32, 36, 2, "結果的角度啟算扭矩；結果單位，x1000"},
    {"Tolerance.Percent", T::Int32, 38, 2, "結果公差百分比，x1000"},
    {"Result.TimestampMs", T::Uint64, 40, 4, "UTC Unix 毫秒；未知=0"},
    {"Settings.Revision", T::Uint32, 44, 2, "設定版本，套用命令需帶入預期版本"},
    {"Server.UptimeMs", T::Uint32, 46, 2, "啟動至今毫秒；超出時飽和"},
    {"Sensor.Serial", T::Ascii, 48, 12,
     "結果的感測器序號，固定 24 bytes；每 register 2 bytes，高位元組在前，尾端補空白，無 NUL"},
    {"Sensor.Model", T::Ascii, 60, 10,
     "結果的感測器型號，固定 20 bytes；每 register 2 bytes，高位元組在前，尾端補空白，無 NUL"},
    {"Sensor.Spec", T::Ascii, 70, 10,
     "結果的感測器規格，固定 20 bytes；每 register 2 bytes，高位元組在前，尾端補空白，無 NUL"},
    {"Work.Station", T::Ascii, 80, 16,
     "結果的工作站，固定 32 bytes；每 register 2 bytes，高位元組在前，尾端補空白，無 NUL"},
    {"Work.Piece", T::Ascii, 96, 16,
     "結果的工件編號，固定 32 bytes；每 register 2 bytes，高位元組在前，尾端補空白，無 NUL"},
    {"Batch.Count", T::Uint32, 112, 2, "批次計次；無資料=0"},
    {"Batch.Size", T::Uint32, 114, 2, "批次數量；無資料=0"},
    {"Pulse.Count", T::Uint32, 116, 2, "脈衝數；無資料=0"},
    {"Controller.Status", T::Bitfield, 118, 1,
     "bit0 Tool Ready；1 Cycle Active；2 Cycle Complete；3 Tool Connected；4 Sensor Fresh；5 Tool Locked"},
    {"Result.DetailFlags", T::Bitfield, 119, 1,
     "bit0 Torque Low；1 Torque High；2 Angle Low；3 Angle High；4 Rehit；5 Sensor Fault；6 Data Invalid"},
};

// The command a PLC writes at offsets 1 to 18 and the reply it reads at 20 to 25, with the
// read-only version in front. Registers 19 and 26 to 31 carry nothing but are listed as reserved,
// because the coverage check accepts no holes.
constexpr BinaryRow kPlcV1HoldingRows[] = {
    {"Command.Version", T::Uint16, 0, 1, "唯讀，1"},
    {"Command.Mode", T::Uint16, 1, 1, "待套用模式；使用 Input 的模式代碼"},
    {"Command.Unit", T::Uint16, 2, 1, "待套用單位；使用 Input 的單位代碼"},
    {"Command.Condition", T::Uint16, 3, 1, "待套用扭矩公差條件：0=正負、1=正；其他值拒絕；角度條件沿用正式設定"},
    {"Command.TargetTorque", T::Int32, 4, 2, "指定單位，x1000；需感測器規格範圍驗證"},
    {"Command.TargetAngle", T::Int32, 6, 2, "度，x1000；有效範圍 1~360 度"},
    {"Command.StartTorque", T::Int32, 8, 2, "指定單位，x1000"},
    {"Command.Tolerance", T::Int32, 10, 2, "百分比，x1000"},
    {"Command.AngleTolerance", T::Int32, 12, 2, "度，x1000"},
    {"Command.ExpectedRevision", T::Uint32, 14, 2, "預期設定版本，不符則拒絕"},
    {"Command.Sequence", T::Uint32, 16, 2, "非零請求序號；重試使用相同序號與內容"},
    {"Command.Apply", T::Uint16, 18, 1, PlcV1ApplyNote::kText},
    {"Reserved.19", T::Uint16, 19, 1, "唯讀保留，0"},
    {"Reply.Sequence", T::Uint32, 20, 2, "唯讀；對應請求序號"},
    {"Reply.Status", T::Uint16, 22, 1, "唯讀：0 尚無、1 處理中、2 已套用、3 失敗；FC16 回覆不代表套用成功"},
    {"Reply.Error", T::Uint16, 23, 1,
     "唯讀：0 無、1 工作中、2 版本不符、3 參數錯誤、4 無設定、5 模式不支援、6 資料庫錯誤"},
    {"Reply.Revision", T::Uint32, 24, 2, "唯讀，設定版本"},
    {"Reserved.26", T::Uint16x6, 26, 6, "唯讀保留，0"},
};

// Several fields differ in form from v1, so notes cannot simply be carried over. Mode and unit
// have separate registers for live and result values instead of a pair, and the serial is a number
// in 2 registers instead of a text in 12. Live torque is read with "Unit.Live", while final,
// target and limit torques use "Unit.Result".
constexpr BinaryRow kPlcV2InputRows[] = {
    {"Protocol.Magic", T::Uint16, 0, 1, "固定為 0x5A51，用來辨識 QVX 資料；輸入暫存器全部只能讀取"},
    {"Protocol.VersionMajor", T::Uint16, 1, 1, "協定主版本號，固定為 2"},
    {"Protocol.VersionMinor", T::Uint16, 2, 1, "協定次版本號，固定為 0"},
    {"Protocol.Capabilities", T::Bitfield, 3, 1,
     "位元為 1 表示支援該功能，可同時成立：bit0=選擇 "
     "Pset；bit1=工具控制；bit2=批次重置；bit3=套用工作參數；bit4=電量；bit5=工具錯誤"},
    {"Protocol.TorqueScale", T::Uint16, 4, 1, "扭矩換算倍率，不是扭矩值；固定為 1000，扭矩讀取值須除以此倍率"},
    {"Protocol.AngleScale", T::Uint16, 5, 1, "角度換算倍率，不是角度值；固定為 1000，角度讀取值須除以此倍率"},
    {"Protocol.BootId", T::Uint32, 6, 2, "本次 QVX 啟動代號，重啟後改變；將兩個暫存器依高位在前、低位在後合併"},
    {"Data.Sequence", T::Uint32, 8, 2, "即時狀態每次變更時加 1，用來判斷資料是否更新"},
    {"Result.Sequence", T::Uint32, 10, 2, "每完成一筆新結果才加 1；重複讀取不會增加"},
    {"Data.Validity", T::Bitfield, 12, 1,
     "各位元為 1 "
     "的意義，可同時成立：bit0=即時扭矩有效；bit1=即時角度有效；bit2=完成結果有效；bit3=有工作階段；bit4="
     "感測器資料新鮮；bit5=編碼錯誤；bit6=最終角度有效；bit7=電量有效"},
    {"Controller.Status", T::Bitfield, 13, 1,
     "位元為 1 "
     "表示該狀態成立，可同時成立：bit0=已就緒；bit1=工作進行中；bit2=工作完成；bit3=接收器已連線；bit4="
     "感測器資料新鮮；bit5=工具已鎖定；bit6=電量不足；bit7=工具故障"},
    {"Mode.Live", T::Uint16, 14, 1,
     "目前工作模式：0=未知；1=扭矩扳手；2=動力工具；3=扭矩與角度；4=扭矩量測；5=批次；6=工具能力檢測"},
    {"Mode.Result", T::Uint16, 15, 1, "這筆完成結果使用的工作模式；代碼與即時模式 Mode.Live 相同"},
    {"Unit.Live", T::Uint16, 16, 1,
     "即時扭矩的單位代碼：0=未知；1=N·m；2=kgf-cm；3=kgf-m；4=ozf-in；5=lbf-in；6=lbf-ft"},
    {"Unit.Result", T::Uint16, 17, 1, "這筆完成結果使用的扭矩單位；代碼與即時單位 Unit.Live 相同"},
    {"Batch.PsetId", T::Uint16, 18, 1, "目前使用的批次／參數組 Pset 編號；0 表示沒有資料"},
    {"Batch.ActiveStep", T::Uint16, 19, 1, "目前執行到的批次步驟編號；0 表示沒有資料"},
    {"Result.QC", T::Uint16, 20, 1, "結果代碼：0=未知；1=合格（OK）；2=不合格（NOK）；3=重複鎖緊（Rehit）"},
    {"Result.DetailFlags", T::Bitfield, 21, 1,
     "位元為 1 "
     "表示該原因成立，可同時成立：bit0=扭矩過低；bit1=扭矩過高；bit2=角度過低；bit3=角度過高；bit4=重複鎖緊；bit5="
     "感測器故障；bit6=資料無效"},
    {"Tool.ErrorFlags", T::Bitfield, 22, 1,
     "工具 0x09 訊息回報的原始錯誤位元；每個位元代表不同錯誤，可同時回報多種錯誤"},
    {"Sensor.BatteryPercent", T::Uint16, 23, 1, "0–100 表示電量百分比；65535（0xFFFF）表示尚未取得電量"},
    {"Sensor.ModelCode", T::Uint16, 24, 1, "工具資訊 ToolInfo 回報的原始型號代碼（Type byte）；0 表示未知"},
    {"Sensor.State", T::Bitfield, 25, 1,
     "位元為 1 表示該狀態成立，可同時成立：bit0=已選用；bit1=已配對；bit2=資料新鮮（最近有回報）"},
    {"Sensor.Serial", T::Uint32, 26, 2, "以十進位數字表示的感測器序號；0 表示未知"},
    {"Sensor.CapacityNm", T::Int32, 28, 2, "讀取值除以 1000，即為感測器規格（N·m）；例如 10000 表示 10 N·m"},
    {"Torque.Live", T::Int32, 30, 2,
     "讀取值除以 1000，即為實際扭矩，使用即時單位 Unit.Live；例如 2000 表示 2 個該單位"},
    {"Angle.Live", T::Int32, 32, 2, "讀取值除以 1000，即為實際角度；例如 90500 表示 90.5 度"},
    {"Torque.Final", T::Int32, 34, 2,
     "讀取值除以 1000，即為最終扭矩，使用結果單位 Unit.Result；數值保留到下一筆結果完成"},
    {"Angle.Final", T::Int32, 36, 2, "讀取值除以 1000，即為最終角度（度）；數值保留到下一筆結果完成"},
    {"Torque.Target", T::Int32, 38, 2, "讀取值除以 1000，即為目標扭矩，使用結果單位 Unit.Result"},
    {"Angle.Target", T::Int32, 40, 2, "讀取值除以 1000，即為目標角度（度）"},
    {"Torque.Lower", T::Int32, 42, 2, "讀取值除以 1000，即為扭矩合格下限，使用結果單位 Unit.Result"},
    {"Torque.Upper", T::Int32, 44, 2, "讀取值除以 1000，即為扭矩合格上限，使用結果單位 Unit.Result"},
    {"Angle.Lower", T::Int32, 46, 2, "讀取值除以 1000，即為角度合格下限（度）"},
    {"Angle.Upper", T::Int32, 48, 2, "讀取值除以 1000，即為角度合格上限（度）"},
    {"Batch.CompletedOk", T::Uint32, 50, 2, "本批次已合格的數量，只計算 OK；不合格及重複鎖緊不計入"},
    {"Batch.Size", T::Uint32, 52, 2, "本批次預計完成的總數量，直接讀取，不需倍率換算"},
    {"Pulse.Count", T::Uint32, 54, 2, "脈衝總次數，直接讀取；0 表示沒有資料"},
    {"Result.TimestampMs", T::Uint64, 56, 4, "結果時間，以 UTC 1970-01-01 起算的毫秒數表示；0 表示未知"},
    {"Sensor.AgeMs", T::Uint32, 60, 2, "感測器資料距今幾毫秒；4294967295（0xFFFFFFFF）表示未知；3000 ms 後資料失效"},
    {"Result.AgeMs", T::Uint32, 62, 2, "完成結果距今幾毫秒；4294967295（0xFFFFFFFF）表示未知"},
};

// Offsets 1 to 20 are the command and 21 to 26 the reply, with no reserved registers between them.
// The reply therefore starts at an odd offset, and 32-bit values such as "Reply.Sequence" at 21–22
// are not aligned to even registers. One field at 4 carries either the settings revision or the
// boot id, depending on the command code.
constexpr BinaryRow kPlcV2HoldingRows[] = {
    {"Command.Version", T::Uint16, 0, 1, "命令協定版本，固定為 2；只能讀取"},
    {"Command.Code", T::Uint16, 1, 1,
     "命令代碼：1=套用工作參數；2=選擇 Pset；3=鎖定工具；4=解除工具鎖定；5=重置目前批次"},
    {"Command.Sequence", T::Uint32, 2, 2, "這筆命令的請求編號，不可為 0；用來對照回覆編號"},
    {"Command.RevisionOrBootId", T::Uint32, 4, 2,
     "命令 1 帶入設定版本；命令 2–5 必須帶入輸入暫存器 30007–30008 讀到的本次啟動代號（Boot ID）"},
    {"Command.PsetId", T::Uint16, 6, 1, "命令 2 要選擇的參數組 Pset 編號，範圍為 1–999"},
    {"Command.Mode", T::Uint16, 7, 1, "命令 1 要套用的工作模式；代碼與輸入暫存器的模式代碼相同"},
    {"Command.Unit", T::Uint16, 8, 1, "命令 1 要套用的扭矩單位；代碼與輸入暫存器的單位代碼相同"},
    {"Command.Condition", T::Uint16, 9, 1, "命令 1 的扭矩判定方式：0=正負公差；1=大於等於目標"},
    {"Command.TargetTorque", T::Int32, 10, 2, "命令 1 的目標扭矩，使用指定單位；寫入前先乘以 1000，例如 2 寫成 2000"},
    {"Command.TargetAngle", T::Int32, 12, 2, "命令 1 的目標角度；寫入前先乘以 1000，例如 90.5 度寫成 90500"},
    {"Command.StartTorque", T::Int32, 14, 2, "命令 1 的起始扭矩，使用指定單位；寫入前先乘以 1000"},
    {"Command.Tolerance", T::Int32, 16, 2, "命令 1 的扭矩公差百分比；寫入前先乘以 1000，例如 5% 寫成 5000"},
    {"Command.AngleTolerance", T::Int32, 18, 2, "命令 1 的角度公差；寫入前先乘以 1000，例如 1.5 度寫成 1500"},
    {"Command.Apply", T::Uint16, 20, 1, PlcV2ApplyNote::kText},
    {"Reply.Sequence", T::Uint32, 21, 2, "回覆所對應的請求編號，用來確認是哪筆命令；只能讀取"},
    {"Reply.Status", T::Uint16, 23, 1,
     "執行狀態：0=尚無命令；1=處理中；2=成功；3=失敗；收到命令回覆不代表執行成功，須查看此欄；只能讀取"},
    {"Reply.Error", T::Uint16, 24, 1,
     "錯誤代碼：0=無錯誤；1=忙碌；2=設定版本不符；3=參數錯誤；4=找不到資料；5=不支援；6=資料庫錯誤；7=工具不可用；8="
     "裝置輸入輸出錯誤；只能讀取"},
    {"Reply.Revision", T::Uint32, 25, 2, "回覆的設定版本號，用來核對目前套用的版本；只能讀取"},
};

// Whether the rows of `kind` in `rows` follow each other without a gap or an overlap from offset 0 up to `size`
// registers, each showing the display address of its offset.
consteval bool covers(std::span<const RegisterMapRow> rows, RegisterKind kind, std::size_t size) {
  // The next offset expected in the bank being checked, counted in registers of that bank alone.
  std::size_t next = 0;
  for (const RegisterMapRow& row : rows) {
    // Rows of the other bank are skipped before their offset is looked at, because offsets start
    // again at 0 there. This lets one mixed table be checked with two calls, one for each bank.
    if (row.kind != kind) continue;
    // A row must begin exactly where the previous one of its bank ended. An empty row is refused
    // on its own account, as it would not move `next` and so would not disturb the rows after it.
    if (row.zero_based_address != next || row.count == 0) return false;
    // The finished rows carry addresses typed by hand, so each is recomputed here:
    // "Write.AngleRange" at offset 5 must show 40001 + 5 = 40006.
    if (row.display_address != display_base(kind) + row.zero_based_address) return false;
    next += row.count;
  }
  // If the table has no rows of `kind`, `next` is still 0, so a size of 0 states that the bank is
  // absent from the layout.
  return next == size;
}

// The same walk for a binary table. It needs no kind, since the whole table belongs to one bank,
// and no address test, since those addresses are computed from the offset.
consteval bool covers(std::span<const BinaryRow> rows, std::size_t size) {
  std::size_t next = 0;
  for (const BinaryRow& row : rows) {
    // In the v1 holding table "Command.Apply" at 18 moves `next` to 19. Without the reserved row
    // there, "Reply.Sequence" at 20 would not match and the build would stop.
    if (row.offset != next || row.count == 0) return false;
    next += row.count;
  }
  // The v1 holding table passes because its last row starts at 26 and takes 6 registers, ending at
  // 32.
  return next == size;
}

// Whether every row of `kind` comes before every other row.
consteval bool leads(std::span<const RegisterMapRow> rows, RegisterKind kind) {
  // Turns true at the first row of another kind and stays so, which makes a later row of `kind` a
  // violation.
  bool other_seen = false;
  for (const RegisterMapRow& row : rows) {
    if (row.kind != kind) {
      other_seen = true;
    } else if (other_seen) {
      return false;
    }
  }
  // Also the answer for a table with no rows of `kind`, so this checks order, not presence.
  return true;
}

// Each table documents its whole image, register by register, in address order.
static_assert(std::size(kAsciiSplitRows) == 28 + 9 && leads(kAsciiSplitRows, K::Input));
// The same constant also bounds the field table of this bank, which keeps the documented image and
// the encoded one equally long.
static_assert(covers(kAsciiSplitRows, K::Input, kAsciiSplitInputRegisters));
// The holding rows are counted from 0 again: the last starts at 12 and takes 3 registers, giving
// 15.
static_assert(covers(kAsciiSplitRows, K::Holding, kAsciiSplitHoldingRegisters));
// The number of rows is pinned as well, because coverage alone would still hold if two
// neighbouring fields were merged or one were split. The size of 0 states that this layout has no
// input rows.
static_assert(std::size(kHybridRows) == 29 && covers(kHybridRows, K::Input, 0));
// The last row starts at 76 and takes 15 registers, which gives 91, and its typed address has to
// be 40001 + 76 = 40077.
static_assert(covers(kHybridRows, K::Holding, kHybridHoldingRegisters));
static_assert(std::size(kPlcV1InputRows) == 36 && covers(kPlcV1InputRows, kPlcV1InputRegisters));
// This size is the register count of the holding bank rather than one from the field tables, so a
// change to that count fails here until the rows are brought into line.
static_assert(std::size(kPlcV1HoldingRows) == 18 && covers(kPlcV1HoldingRows, kPlcV1HoldingRegisterCount));
static_assert(std::size(kPlcV2InputRows) == 41 && covers(kPlcV2InputRows, kPlcV2InputRegisters));
// "Reply.Revision" starts at 25 and takes 2 registers, so the count has to be 27.
static_assert(std::size(kPlcV2HoldingRows) == 18 && covers(kPlcV2HoldingRows, kPlcV2HoldingRegisterCount));

// Expands one bank's table into full rows behind what `rows` already holds, so the order of the
// calls sets the order of the banks.
void append_binary_rows(std::vector<RegisterMapRow>& rows, RegisterKind kind, std::span<const BinaryRow> table) {
  for (const BinaryRow& row : table) {
    // The sum of two 16-bit values is an `int`, so it is cast back. Holding offset 20 becomes
    // 40021; the result stays within 16 bits for holding offsets up to 25534, far beyond these
    // tables.
    rows.push_back({kind, row.tag, static_cast<std::uint16_t>(display_base(kind) + row.offset), row.offset, row.count,
                    row.value_type, row.notes});
  }
}

// Puts the input bank first and the holding bank second, the order that `leads` enforces for the
// hand-written `ascii_split` table, so both kinds of layout read alike.
std::vector<RegisterMapRow> binary_rows(std::span<const BinaryRow> input, std::span<const BinaryRow> holding) {
  std::vector<RegisterMapRow> rows;
  // The total is known beforehand, 41 + 18 = 59 rows for v2, so the vector allocates once instead
  // of growing.
  rows.reserve(input.size() + holding.size());
  append_binary_rows(rows, RegisterKind::Input, input);
  // Offsets begin again at 0 from here on, so an offset identifies a row only together with its
  // kind: in v1, offset 0 is both "Protocol.Magic" and "Command.Version".
  append_binary_rows(rows, RegisterKind::Holding, holding);
  return rows;
}

}  // namespace

// The returned view refers to a literal and stays valid for the whole run. A kind other than
// `Input` reads as "holding", matching the choice made in `display_base`.
std::string_view register_kind_text(RegisterKind kind) {
  return kind == RegisterKind::Input ? "input" : "holding";
}

// The switch has no default label, which lets the compiler warn when a new value type is added
// without a text.
std::string_view register_value_type_text(RegisterValueType type) {
  switch (type) {
    case RegisterValueType::Ascii:
      return "ASCII";
    case RegisterValueType::Uint16:
      return "UINT16";
    // The brackets tell the reader that the registers are separate 16-bit values, whereas "UINT32"
    // stands for one number made of two registers.
    case RegisterValueType::Uint16x2:
      return "UINT16[2]";
    case RegisterValueType::Uint16x6:
      return "UINT16[6]";
    case RegisterValueType::Uint32:
      return "UINT32";
    case RegisterValueType::Int32:
      return "INT32";
    case RegisterValueType::Uint64:
      return "UINT64";
    case RegisterValueType::Bitfield:
      return "BITFIELD";
  }
  // Reached only by a value that is none of the enumerators; the caller then gets an empty text.
  return {};
}

// Returns a vector of its own to each caller, who may sort or filter it without touching the
// tables. It also answers for `AsciiSplit`, although `register_bank_sizes` gives no sizes for that
// layout, so the layout can be documented even though it is not selectable.
std::vector<RegisterMapRow> register_map_rows(ModbusRegisterLayout layout) {
  switch (layout) {
    case ModbusRegisterLayout::AsciiSplit:
      // The rows are already complete and are copied unchanged. A pointer does not convert to a
      // row, so the braces choose the constructor that takes a range, not a list of two elements.
      return {std::begin(kAsciiSplitRows), std::end(kAsciiSplitRows)};
    case ModbusRegisterLayout::HybridUnified:
      return {std::begin(kHybridRows), std::end(kHybridRows)};
    case ModbusRegisterLayout::PlcBinaryV1:
      // The binary tables lack bank and address, so they are expanded here on each call; the input
      // table has to be passed first, because both parameters have the same type and a swap would
      // compile.
      return binary_rows(kPlcV1InputRows, kPlcV1HoldingRows);
    case ModbusRegisterLayout::PlcBinaryV2:
      return binary_rows(kPlcV2InputRows, kPlcV2HoldingRows);
  }
  // A value outside the enumeration yields an empty map rather than an error.
  return {};
}

}  // namespace kestrane::plc
