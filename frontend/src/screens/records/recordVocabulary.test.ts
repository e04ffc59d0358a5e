import { describe, expect, it } from "vitest";
import { BRAND_IDENTITIES } from "../../branding/brands";
import { translate } from "../../i18n";
import {
  angleRange,
  conditionSymbol,
  detailLabel,
  displayColumns,
  formatTolerance,
  formatTorque,
  fullColumns,
  generalLabel,
  headerLabel,
  localizeValue,
  modeTitle,
  multiplierRatio,
  qcLabel,
  sensorModelName,
  sensorSerial,
  toolForm,
  usesClutchColumns,
  type RecordRow,
} from "./recordVocabulary";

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
    expect(["waiting", "ok", "Nok", "rehit", "", "odd"].map(qcLabel)).toEqual([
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
    const cells = fullColumns("static").map((column) => [column.header, column.value(staticRow, nm, 1)]);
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
      fullColumns("dynamic", rows)
        .find((column) => column.header === header)
        ?.value(row, nm, 1);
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
    ["結果", "重複鎖緊", "en", translate("status.rehit", "en")],
    ["結果", "重複鎖緊", "zh-TW", "重複鎖緊"],
    ["結果", "waiting", "de", translate("page6.pending", "de")],
    ["工作模式", "峰值追蹤", "en", translate("page3.maxTorque", "en")],
    ["工作模式", "扭矩 & 角度", "ar", modeTitle("torque_angle", "ar")],
    ["工具形式", "衝擊工具", "en", translate("page3.impact", "en")],
    ["工作時間", "1.50 秒", "en", "1.50 sec"],
    ["工作站", "A 1.5", "de", "A 1.5"],
    ["工作步驟結果", "3 / 扭矩扳手 / REHIT", "en", `3 / ${translate("page1.title", "en")} / ${translate("status.rehit", "en")}`],
  ] as const)("value under %s: %s in %s", (header, value, language, expected) => {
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
