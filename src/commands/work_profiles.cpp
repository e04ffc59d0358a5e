#include "commands/work_profiles.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "auth/auth_errors.h"
#include "base/expected_macros.h"
#include "profiles/profile_inputs.h"
#include "profiles/profile_records.h"
#include "profiles/profile_saves.h"

namespace kestrane::commands {

namespace {

// The texts of the work-settings family that the operator is shown: its validation messages, known whole, byte for
// byte (no trimming, case-sensitive). The last four are the batch recipe commands' own.
constexpr std::array<std::string_view, 58> kKnownWholeTexts{{
    "請輸入工作站。",
    "倍率必須大於 0。",
    "請輸入批次名稱。",
    "請輸入工具編號。",
    "找不到批次群組。",
    "找不到批次類別。",
    "請輸入批次號碼。",
    "扭矩比必須大於 0。",
    "請選擇扭矩感測器。",
    "不支援的角度條件。",
    "目標扭矩必須大於 0。",
    "目標角度必須大於 0。",
    "秒必須大於或等於 0。",
    "請輸入批次類別名稱。",
    "請輸入批次群組名稱。",
    "請輸入批次群組代號。",
    "找不到批次作業群組。",
    "精度百分比必須大於 0。",
    "找不到指定的批次類別。",
    "批次數量必須是正整數。",
    "扭矩條件必須為 ± 或 +。",
    "公差範圍必須是 0 或以上。",
    "樣本數必須為 30、50 或 100。",
    "角度範圍必須大於或等於 0。",
    "倍力器參數組必須為 1 到 3。",
    "時間範圍必須大於或等於 0。",
    "起始扭矩必須大於或等於 0。",
    "角度條件與控制模式不相容。",
    "請填寫批次名稱或批次號碼。",
    "批次作業數量必須是正整數。",
    "至少需要一個批次工作步驟。",
    "Cpk 取樣視窗必須為 20 或 100。",
    "工作模式必須為 peak 或 follow。",
    "能力指數允收門檻必須大於 0。",
    "脈衝數閥值必須大於或等於 0。",
    "控制模式必須為 Angle 或 Torque。",
    "偵測模式必須為 max 或 realtime。",
    "公差範圍必須是 1 到 30 的整數。",
    "目標工作時間必須大於或等於 0。",
    "目標角度必須在 1 到 360 度之間。",
    "扭矩公差範圍必須大於或等於 0。",
    "扭矩角度步驟必須指定控制模式。",
    "扭矩角度步驟必須指定角度條件。",
    "完成工作動作固定為自動下一步。",
    "工作時間秒數必須為有限的非負數。",
    "工具型式必須為 Pulse、Impact 或 Clutch。",
    "倍力器扭矩比必須是大於 0 的有限數值",
    "倍力器齒輪比必須是大於 0 的有限數值",
    "目標扭矩必須介於規格下限與上限之間。",
    "工作時間條件必須為 Off、LessThan 或 GreaterThan。",
    "啟用工作時間提醒時，工作時間必須大於 0.5 秒。",
    "工具型式必須為 Hydraulic、Impact、Clutch、Pulse 或 Wrench。",
    "能力檢測規格上下限必須為有限數值，且下限必須小於上限。",
    "檢測模式必須為 residual_torque、torque_sensor 或 residual_and_torque_sensor。",
    "批次完成動作必須為重新開始或停止。",
    "角度步驟的初始扭矩必須是 0 或以上的有效數值。",
    "找不到批次作業組合。",
    "批次 ID 001–999 已全部使用。",
}};

// Texts known by how they begin; what follows is a sensor id, a unit, a sensor's description or a mode.
constexpr std::array<std::string_view, 4> kKnownBeginnings{{
    "找不到傳感器：",
    "不支援的扭矩單位：",
    "目標扭矩必須在傳感器 ",
    "不支援的批次工作模式：",
}};

// A sensor whose capacity is unusable: "傳感器 {model} ({serial}) 的規格無效。".
constexpr std::string_view kSpecBeginning = "傳感器 ";
constexpr std::string_view kSpecEnding = "的規格無效。";

// `sessionToken` is read before `profile`, so its failure is the one reported when both fail.
template <class Input>
struct SaveArgs {
  std::string session_token;
  Input profile;

  static constexpr auto record_table() {
    return base::record<SaveArgs>("SaveArgs", base::field("sessionToken", &SaveArgs::session_token),
                                  base::field("profile", &SaveArgs::profile));
  }
};

// A load (behind the session with `view_work_settings`): the mode's read; the answer is the result form.
template <class Read>
auto load_command(Read read) {
  return [read](app::AppState& app, const auth::LoginSession& /*session*/,
                const app::SessionTokenArgs& /*args*/) -> std::expected<base::Json, profiles::WorkSettingsError> {
    ASSIGN_OR_RETURN(const auto profile, read(app.database));
    return profiles::profile_result_json(profile);
  };
}

// A save (behind the session with `edit_live_targets`): the mode's save; the answer is the saved profile's result
// form.
template <class Input, class Save>
auto save_command(Save save) {
  return [save](app::AppState& app, const auth::LoginSession& /*session*/,
                SaveArgs<Input> args) -> std::expected<base::Json, profiles::WorkSettingsError> {
    ASSIGN_OR_RETURN(const auto profile, save(app.database, std::move(args.profile)));
    return profiles::profile_result_json(profile);
  };
}

}  // namespace

bool is_known_work_settings_text(std::string_view text) {
  if (std::ranges::find(kKnownWholeTexts, text) != kKnownWholeTexts.end()) return true;
  if (std::ranges::any_of(kKnownBeginnings, [&](std::string_view begin) { return text.starts_with(begin); })) {
    return true;
  }
  return text.starts_with(kSpecBeginning) && text.ends_with(kSpecEnding);
}

base::CommandError map_work_settings_error(profiles::WorkSettingsError error) {
  if (auto* session = std::get_if<auth::SessionError>(&error.error)) {
    return auth::session_error_to_command_error(*session);
  }
  std::string text = std::move(std::get<std::string>(error.error));
  if (is_known_work_settings_text(text)) return base::CommandError::work_settings_invalid(std::move(text));
  return base::CommandError::work_settings_unavailable(std::move(text));
}

void register_work_profile_commands(app::CommandRegistry& registry,
                                    const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto mapped = [](profiles::WorkSettingsError error) { return map_work_settings_error(std::move(error)); };
  const app::SessionGate viewing = app::session_with(clock, auth::Capability::ViewWorkSettings);
  const app::SessionGate editing = app::session_with(clock, auth::Capability::EditLiveTargets);
  const auto load = [&](std::string_view name, auto read) {
    registry.set_handler(name, app::make_command<app::SessionTokenArgs>(viewing, load_command(read), mapped));
  };
  const auto save = [&]<class Input>(std::type_identity<Input> /*input*/, std::string_view name, auto save_profile) {
    registry.set_handler(name, app::make_command<SaveArgs<Input>>(editing, save_command<Input>(save_profile), mapped));
  };
  load("load_static_torque_profile", profiles::read_latest_static_torque_profile);
  save(std::type_identity<profiles::StaticTorqueProfileInput>{}, "save_static_torque_profile",
       profiles::save_static_torque_profile);
  load("load_dynamic_torque_profile", profiles::read_latest_dynamic_torque_profile);
  save(std::type_identity<profiles::DynamicTorqueProfileInput>{}, "save_dynamic_torque_profile",
       profiles::save_dynamic_torque_profile);
  load("load_torque_angle_profile", profiles::read_latest_torque_angle_profile);
  save(std::type_identity<profiles::TorqueAngleProfileInput>{}, "save_torque_angle_profile",
       profiles::save_torque_angle_profile);
  load("load_torque_test_profile", profiles::read_latest_torque_test_profile);
  save(std::type_identity<profiles::TorqueTestProfileInput>{}, "save_torque_test_profile",
       profiles::save_torque_test_profile);
}

}  // namespace kestrane::commands
