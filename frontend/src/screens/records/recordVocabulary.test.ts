import { describe, expect, it } from "vitest";
import { BRAND_IDENTITIES } from "../../branding/brands";
import { translate } from "../../i18n";
import {
  angleRange,
  cellText,
  conditionSymbol,
  detailLabel,
  detectionMode,
  displayColumns,
  familyName,
  formatTolerance,
  formatTorque,
  fullColumns,
  generalLabel,
  headerLabel,
  inspectionModeLabel,
  isClutchTool,
  localizeValue,
  modeTitle,
  multiplierRatio,
  qcLabel,
  resultAttribute,
  secondsText,
  sensorModelName,
  sensorSerial,
  sourceModeLabel,
  toolForm,
  toolTypeLabel,
  usesClutchColumns,
  workModeText,
  type Cell,
  type RecordRow,
} from "./recordVocabulary";

// A cell as the zh-TW tables write it (and a zh-TW export carries it).
const zh = (cell: Cell | undefined) => (cell === undefined ? undefined : cellText(cell, "zh-TW"));

const nm = { displayUnit: "Nm" };

describe("torque cells", () => {
  it.each([
    ["999.995 N·m decides its decimals again after rounding", 999.995, {}, "Nm", "Nm", "1000 N·m"],
    ["99.996 rounds to one decimal", 99.996, {}, "Nm", "Nm", "100.0 N·m"],
    ["small values keep two decimals", 12.5, {}, "Nm", "Nm", "12.50 N·m"],
    ["stored in kgf·cm, shown in N·m", 100, {}, "Kgf-cm", "Nm", "9.81 N·m"],
    ["stored lbf·ft without a display unit is converted first", 1, {}, "Lbf-ft", "Nm", "1.36 N·m"],
    ["a known display unit means the value is N·m already", 12.5, { display_torque_unit: "Kgf-cm" }, "Lbf-ft", "Nm", "12.50 N·m"],
    ["shown in the page's unit", 9.80665, { display_torque_unit: "Kgf-cm" }, "Nm", "Kgf-cm", "100.0 kgf·cm"],
    ["an unknown stored unit reads as N·m", 5, { torque_unit: "furlong" }, "furlong", "Nm", "5.00 N·m"],
    ["an unknown display unit reads as N·m", 5, {}, "Nm", "bogus", "5.00 N·m"],
    ["null is no number", null, {}, "Nm", "Nm", "--"],
    ["a text is no number", "12", {}, "Nm", "Nm", "--"],
  ])("%s", (_name, value, row, stored, display, expected) => {
    expect(formatTorque(value, row as RecordRow, stored, { displayUnit: display })).toBe(expected);
  });

  it("writes tolerances from the target and the percentage", () => {
    expect(formatTolerance(20, 5, {}, "Nm", nm)).toBe("± 1.00 N·m");
    expect(formatTolerance(20, null, {}, "Nm", nm)).toBe("--");
    expect(formatTolerance(null, 5, {}, "Nm", nm)).toBe("--");
  });
});

describe("cell formats", () => {
  it.each([
    ["0000ABCD", "43981"],
    ["12345678", "12345678"],
    ["00000100", "256"],
    ["1234", "1234"],
    ["ZX-1", "ZX-1"],
    ["", "--"],
    [null, "--"],
  ])("serial %s reads %s", (serial, expected) => {
    expect(sensorSerial(serial)).toBe(expected);
  });

  it.each([
    ["Angle at least", { control_mode: "Angle", target_angle: 90, angle_condition: "greater_than" }, "≥ 90.00°"],
    ["Angle at most", { control_mode: "Angle", target_angle: 90, angle_condition: "<" }, "≤ 90.00°"],
    ["Angle without target", { control_mode: "Angle", target_angle: null }, "--"],
    ["Torque around the target", { control_mode: "Torque", target_angle: 90, angle_precision: 5 }, "85.00° ~ 95.00°"],
    [
      "Torque above the target",
      { control_mode: "Torque", target_angle: 90, angle_precision: 5, angle_condition: "+" },
      "90.00° ~ 95.00°",
    ],
    ["Torque with a negative precision", { control_mode: "Torque", target_angle: 90, angle_precision: -1 }, "--"],
    ["Torque without precision", { control_mode: "Torque", target_angle: 90 }, "--"],
    ["Torque without target", { control_mode: "Torque", angle_precision: 5 }, "--"],
    ["another mode shows the precision", { control_mode: "Other", angle_precision: 7.5 }, "7.5"],
    ["another mode without precision", { control_mode: null }, "--"],
  ])("angle range: %s", (_name, row, expected) => {
    expect(angleRange(row)).toBe(expected);
  });

  it.each([
    [{ multiplier_enabled: false, multiplier_ratio: 3.5 }, "1.00:1"],
    [{ multiplier_enabled: true, multiplier_ratio: 3.5 }, "3.50:1"],
    [{ multiplier: 2 }, "2.00:1"],
    [{ multiplier_enabled: false }, "--"],
  ])("multiplier %j", (row, expected) => {
    expect(multiplierRatio(row)).toBe(expected);
  });

  it("reads conditions and results", () => {
    expect(["plus_minus", "+ -", "greater_than", "+", "", "less"].map(conditionSymbol)).toEqual([
      "±",
      "±",
      "≥",
      "≥",
      "--",
      "less",
    ]);
    expect(["waiting", "ok", "Nok", "rehit", "", "odd"].map((status) => zh(qcLabel(status)))).toEqual([
      "等待中",
      "OK",
      "NOK",
      "重複鎖緊",
      "--",
      "odd",
    ]);
  });

  it("names sensors by tool type, trimmed model and edition", () => {
    const base = { displayUnit: "Nm", brand: BRAND_IDENTITIES.halvane };
    const branded = { displayUnit: "Nm", brand: BRAND_IDENTITIES.ostrel };
    expect(sensorModelName({ sensor_model: " X9 ", sensor_tool_type: 1 }, base)).toBe("RQLA");
    expect(sensorModelName({ sensor_model: " X9 ", sensor_tool_type: 11 }, base)).toBe("RQLB");
    expect(sensorModelName({ sensor_model: " X9 ", sensor_tool_type: 3 }, base)).toBe("X9");
    expect(sensorModelName({ sensor_model: "  " }, base)).toBe("--");
    expect(sensorModelName({ sensor_tool_type: 1 }, base)).toBe("--");
    expect(sensorModelName({ sensor_model: "RQLA" }, branded)).toBe("RQPB");
    expect(toolForm({ sensor_tool_type: 11, sensor_model: "x" }, base)).toBe("0x0B RQLB");
    expect(toolForm({ sensor_tool_type: 171 }, base)).toBe("0xAB");
    expect(toolForm({}, base)).toBe("--");
  });
});

const staticRow: RecordRow = {
  id: 7,
  local_sequence: 3,
  measured_at_utc: "2026-12-17T01:02:03Z",
  qc_status: "ok",
  work_mode: "peak",
  start_torque: 1,
  target_torque: 20,
  actual_torque: 19.5,
  torque_unit: "Nm",
  condition: "plus_minus",
  precision_percent: 5,
  multiplier_enabled: false,
  multiplier_ratio: 1,
  workstation: null,
  workpiece_number: "",
  operator_name: "amy",
  sensor_model: "RQL",
  sensor_tool_type: 3,
  sensor_serial: "0000ABCD",
  sensor_ability_nm: 20,
  sensor_channel: 4,
};

describe("column sets", () => {
  it("writes a static row through the full set, sensors last", () => {
    const cells = fullColumns("static").map((column) => [column.header, zh(column.value(staticRow, nm, 1))]);
    expect(cells).toEqual([
      ["時間", "2026-12-17T01:02:03Z"],
      ["結果", "OK"],
      ["工作模式", "峰值追蹤"],
      ["初始扭矩", "1.00 N·m"],
      ["目標扭矩", "20.00 N·m"],
      ["最終扭矩", "19.50 N·m"],
      ["公差標準", "±"],
      ["公差範圍", "± 1.00 N·m"],
      ["倍力器扭矩比", "1.00:1"],
      ["工作站", ""],
      ["工件編號", "--"],
      ["操作員", "amy"],
      ["扭矩感測器型號", "RQL"],
      ["扭矩感測器工具形式", "0x03 RQL"],
      ["扭矩感測器序號", "43981"],
      ["扭矩感測器規格", "20 Nm"],
      ["扭矩感測器頻道", "4"],
    ]);
    expect(displayColumns("static").map((column) => column.header)).toEqual([
      "時間", "結果", "工作模式", "目標扭矩", "最終扭矩", "公差標準", "公差範圍", "倍力器扭矩比", "工作站", "工件編號",
    ]);
  });

  it("switches the dynamic table to the clutch set only when every shown row is a clutch tool", () => {
    const clutch = { tool_type: "CLUTCH", target_work_time_ms: 1500, maximum_torque_time_seconds: 1.234 };
    const impact = { tool_type: "Impact", torque_sampling_mode: "max", maximum_torque_time_seconds: 0.5 };
    expect(usesClutchColumns([])).toBe(false);
    expect(usesClutchColumns([clutch, { tool_type: "離合器" }])).toBe(true);
    const clutchHeaders = displayColumns("dynamic", [clutch]).map((column) => column.header);
    expect(clutchHeaders).toContain("目標工作時間");
    expect(clutchHeaders).not.toContain("操作員");
    const cell = (rows: RecordRow[], header: string, row: RecordRow) =>
      zh(
        fullColumns("dynamic", rows)
          .find((column) => column.header === header)
          ?.value(row, nm, 1),
      );
    expect(cell([clutch], "目標工作時間", clutch)).toBe("1.50 秒");
    expect(cell([clutch], "偵測模式", clutch)).toBe("--");
    expect(cell([clutch, impact], "目標工作時間", clutch)).toBeUndefined();
    expect(cell([clutch, impact], "工作時間", impact)).toBe("0.50 秒");
    expect(cell([clutch, impact], "偵測模式", impact)).toBe("最大扭矩");
    expect(cell([clutch, impact], "工具形式", impact)).toBe("衝擊工具");
  });

  it("keeps each family's display subset", () => {
    const headers = (family: Parameters<typeof displayColumns>[0]) =>
      displayColumns(family).map((column) => column.header);
    expect(headers("torqueAngle")).toHaveLength(15);
    expect(headers("torqueTest")).not.toContain("初始扭矩");
    expect(headers("toolInspection")).not.toContain("CP");
    expect(headers("residual")).toContain("OK數");
    const batchName = displayColumns("batch").find((column) => column.header === "批次名稱");
    expect(batchName?.value({ batch_combination_name: "  ", batch_no: " B-7 " }, nm, 1)).toBe("B-7");
    const position = displayColumns("toolInspection").find((column) => column.header === "樣本序號");
    expect(position?.value({}, nm, 51)).toBe("51");
  });
});

describe("localisation", () => {
  it.each([
    ["傳感器型號", "zh-TW", "感測器型號"],
    ["傳感器型號", "en", `${translate("records.colSensor", "en")} ${translate("header.model", "en")}`],
    ["目標角度扭矩", "zh-TW", `${translate("page4.targetAngleLabel", "zh-TW")}${translate("page6.torqueProgressLabel", "zh-TW")}`],
    ["目標角度扭矩", "de", `${translate("page4.targetAngleLabel", "de")} ${translate("page6.torqueProgressLabel", "de")}`],
    ["操作員", "zh-TW", translate("users.username", "zh-TW")],
    ["時間", "en", translate("records.colTime", "en")],
    ["工作站 / 工件編號", "en", `${translate("records.colWorkStation", "en")} / ${translate("records.colWorkpiece", "en")}`],
    ["QC 狀態", "en", `QC ${translate("records.colStatus", "en")}`],
    ["紀錄 ID", "ar", `${translate("records.detail", "ar")} ID`],
    ["無此欄", "en", "無此欄"],
  ] as const)("header %s in %s", (header, language, expected) => {
    expect(headerLabel(header, language)).toBe(expected);
  });

  it("uses the detail map for detail labels and the general rule for exports", () => {
    expect(detailLabel("目標扭矩", "en")).toBe(translate("records.detailTargetTorque", "en"));
    expect(headerLabel("目標扭矩", "en")).toBe(translate("records.colTargetTorque", "en"));
    expect(generalLabel("時間秒", "en")).toBe("Time (sec)");
    expect(generalLabel("類別", "zh-TW")).toBe("類別");
  });

  it.each([
    ["最終扭矩", "12.50 N·m", "de", "12,50 N·m"],
    ["最終扭矩", "1000 N·m", "en", "1,000 N·m"],
    ["公差範圍", "± 1.00 N·m", "fr", "± 1,00 N·m"],
    ["倍力器扭矩比", "3.50:1", "de", "3,50:1"],
    ["結果", qcLabel("重複鎖緊"), "en", translate("status.rehit", "en")],
    ["結果", qcLabel("重複鎖緊"), "zh-TW", "重複鎖緊"],
    ["結果", qcLabel("waiting"), "de", translate("page6.pending", "de")],
    ["工作模式", workModeText("peak"), "en", translate("page3.maxTorque", "en")],
    ["工作模式", familyName("torque_angle"), "ar", modeTitle("torque_angle", "ar")],
    ["工具形式", toolTypeLabel("Impact"), "en", translate("page3.impact", "en")],
    ["工作時間", secondsText(1.5), "en", "1.50 sec"],
    ["工作站", "A 1.5", "de", "A 1.5"],
    [
      "工作步驟結果",
      { parts: ["3", familyName("static_torque"), qcLabel("REHIT")] },
      "en",
      `3 / ${translate("page1.title", "en")} / ${translate("status.rehit", "en")}`,
    ],
  ] as const)("value under %s: %j in %s", (header, value, language, expected) => {
    expect(localizeValue(header, value, { language })).toBe(expected);
  });

  it("shows times through the system format, -- until it has loaded", () => {
    expect(localizeValue("時間", "2026-12-17T01:02:03Z", { language: "en" })).toBe("--");
    expect(localizeValue("時間", "x", { language: "en", formatDateTime: (value) => `<${value}>` })).toBe("<x>");
  });

  it("writes Arabic numbers in Latin digits with the locale's symbols", () => {
    const shown = localizeValue("最終扭矩", "12.50 N·m", { language: "ar" });
    expect(shown).toMatch(/^12\D50 N·m$/u);
  });

  it.each([
    ["tool_inspection", "en", "Tool Inspection / Torque Sensor"],
    ["tool_inspection_residual_torque", "zh-TW", "工具能力檢測-殘餘扭矩"],
    ["torque_wrench", "zh-TW", "扭矩扳手"],
    ["nonsense", "en", translate("records.all", "en")],
  ] as const)("mode title %s in %s", (mode, language, expected) => {
    expect(modeTitle(mode, language)).toBe(expected);
  });
});

describe("cells built from codes", () => {
  const wrench = { tool_type: "Impact" };
  // Each cell as a zh-TW export writes it (byte for byte as before the cells were terms) and as English shows it;
  // a stored word reads as the code it stands for.
  it.each([
    ["work mode peak", workModeText("peak"), "峰值追蹤", "Peak torque"],
    ["work mode stored as its word", workModeText("峰值追蹤"), "峰值追蹤", "Peak torque"],
    ["work mode follow", workModeText("follow"), "動態跟隨", "Real-time torque"],
    ["work mode stored as a family word", workModeText("扭矩 & 角度"), "扭矩 & 角度", modeTitle("torque_angle", "en")],
    ["an unknown work mode stays", workModeText("custom"), "custom", "custom"],
    ["a category code zh-TW keeps as stored", workModeText("static_torque"), "static_torque", modeTitle("torque_wrench", "en")],
    ["a batch code zh-TW keeps as stored", familyName("batch_operation"), "batch_operation", modeTitle("batch_job", "en")],
    ["an empty work mode", workModeText(""), "--", "--"],
    ["tool type Impact", toolTypeLabel("Impact"), "衝擊工具", translate("page3.impact", "en")],
    ["tool type Pulse", toolTypeLabel("Pulse"), "脈衝工具", translate("page3.hydraulicPulse", "en")],
    ["tool type Hydraulic", toolTypeLabel("Hydraulic"), "油壓工具", translate("replace.hydraulic", "en")],
    ["tool type Clutch", toolTypeLabel("Clutch"), "離合器", translate("page3.clutch", "en")],
    ["tool type Wrench", toolTypeLabel("Wrench"), "扭矩扳手", translate("page1.title", "en")],
    ["tool type stored as its word", toolTypeLabel("脈衝工具"), "脈衝工具", translate("page3.hydraulicPulse", "en")],
    ["a tool type in another case stays", toolTypeLabel("pulse"), "pulse", "pulse"],
    ["detection max", detectionMode({ ...wrench, torque_sampling_mode: "max" }), "最大扭矩", "Peak torque"],
    ["detection realtime", detectionMode({ ...wrench, torque_sampling_mode: "realtime" }), "即時扭矩", "Real-time torque"],
    ["no detection for a stored clutch word", detectionMode({ tool_type: "離合器", torque_sampling_mode: "max" }), "--", "--"],
    ["QC rehit stored as its word", qcLabel("重複鎖緊"), "重複鎖緊", translate("status.rehit", "en")],
    ["QC waiting stored as its word", qcLabel("等待中"), "等待中", translate("page6.pending", "en")],
    ["family of a dynamic step", familyName("dynamic_torque"), "動力工具", modeTitle("power_tool", "en")],
    ["family of a test step", familyName("torque_test"), "扭矩量測", modeTitle("torque_inspection", "en")],
    ["family stored as a word", familyName("批次作業"), "批次作業", modeTitle("batch_job", "en")],
    ["inspection residual", inspectionModeLabel("residual_torque"), "殘餘扭矩模式", "Residual torque Inspection mode"],
    ["inspection sensor", inspectionModeLabel("torque_sensor"), "能力檢測", translate("menu.toolCapability", "en")],
    ["inspection both", inspectionModeLabel("residual_and_torque_sensor"), "殘餘扭矩 + 能力檢測模式", translate("cpk.modeBoth", "en")],
    ["inspection stored as its word", inspectionModeLabel("能力檢測"), "能力檢測", translate("menu.toolCapability", "en")],
    ["source residual", sourceModeLabel("residual_torque"), "殘餘扭矩", translate("cpk.modeResidualTorque", "en")],
    ["source sensor", sourceModeLabel("torque_sensor"), "能力檢測", translate("menu.toolCapability", "en")],
    ["source both", sourceModeLabel("residual_and_torque_sensor"), "殘餘扭矩 + 能力檢測", translate("cpk.modeBoth", "en")],
    ["source manual", sourceModeLabel("manual_reference"), "手動參考", translate("capabilityWork.manualReference", "en")],
    ["source wrench", sourceModeLabel("static_torque"), "扭矩扳手", translate("page1.title", "en")],
    ["source stored as its word", sourceModeLabel("扭矩扳手"), "扭矩扳手", translate("page1.title", "en")],
    ["a source code zh-TW keeps as stored", sourceModeLabel("torque_wrench"), "torque_wrench", translate("page1.title", "en")],
    ["an unknown source stays", sourceModeLabel("wrench"), "wrench", "wrench"],
    ["seconds", secondsText(2), "2.00 秒", "2.00 sec"],
    ["no seconds without a number", secondsText("2"), "--", "--"],
  ] as const)("%s", (_name, cell, zhText, enText) => {
    expect(cellText(cell, "zh-TW")).toBe(zhText);
    expect(cellText(cell, "en")).toBe(enText);
  });

  it("marks a row's result with the QC code or its stored word", () => {
    expect(["waiting", "REHIT", "ok", "等待中", "", "odd"].map(resultAttribute)).toEqual([
      "等待中",
      "重複鎖緊",
      "OK",
      "等待中",
      "--",
      "odd",
    ]);
    expect(["clutch", "離合器", "Impact", undefined].map(isClutchTool)).toEqual([true, true, false, false]);
  });
});
