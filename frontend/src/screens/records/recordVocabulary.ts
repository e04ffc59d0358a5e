// The records page's shared vocabulary: the column sets of every record family, the formats that turn a row's
// JSON fields into cell texts, the mode titles, and the rules that show the Chinese headers and cell values in the
// page's language. Cell texts are built language-neutral (Chinese words, plain "." numbers); `localizeValue`
// turns them into the shown text, so the exports and the tables share one set of values.

import { resolveBrandIdentity, sensorDisplayName, type BrandIdentity } from "../../branding/brands";
import { CLOSED_COMPOUND_LANGUAGES, translate, type LanguageCode } from "../../i18n";
import { formatNumber } from "../../shell/localeFormat";
import {
  fromNewtonMetres,
  parseTorqueUnit,
  roundTorqueForDisplay,
  toNewtonMetres,
  torqueUnitLabel,
} from "../../shell/units";

export type RecordRow = Readonly<Record<string, unknown>>;

export type FamilyKey =
  | "static"
  | "dynamic"
  | "torqueAngle"
  | "torqueTest"
  | "batch"
  | "toolInspection"
  | "residual"
  | "residualAndSensor";

export interface FormatContext {
  // The page's display torque unit; a name the unit table does not know reads as N·m.
  displayUnit: string;
  brand?: BrandIdentity;
}

export interface RecordColumn {
  header: string;
  // `position` is the row's 1-based place in the table's sorted, filtered list.
  value(row: RecordRow, context: FormatContext, position: number): string;
}

const DASH = "--";

function isNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function text(value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined;
  return String(value);
}

// Absent or empty gives "--"; the value as text otherwise.
export function plainField(value: unknown): string {
  const shown = text(value);
  return shown === undefined || shown === "" ? DASH : shown;
}

function workstationField(value: unknown): string {
  return text(value) ?? "";
}

export function twoDecimals(value: unknown): string {
  return isNumber(value) ? value.toFixed(2) : DASH;
}

function knownUnit(name: unknown): string {
  return parseTorqueUnit(name) ?? "Nm";
}

// `storedUnit` is the unit name the value was stored in (a field value or a fixed name). A row that names a known
// display unit stored its torques in newton metres already.
export function formatTorque(value: unknown, row: RecordRow, storedUnit: unknown, context: FormatContext): string {
  if (!isNumber(value)) return DASH;
  const newtonMetres =
    parseTorqueUnit(row.display_torque_unit) !== undefined ? value : toNewtonMetres(value, knownUnit(storedUnit));
  const unit = knownUnit(context.displayUnit);
  return `${roundTorqueForDisplay(fromNewtonMetres(newtonMetres, unit))} ${torqueUnitLabel(unit)}`;
}

export function formatTolerance(
  target: unknown,
  percent: unknown,
  row: RecordRow,
  storedUnit: unknown,
  context: FormatContext,
): string {
  if (!isNumber(target) || !isNumber(percent)) return DASH;
  return `± ${formatTorque((target * percent) / 100, row, storedUnit, context)}`;
}

export function conditionSymbol(value: unknown): string {
  const shown = text(value) ?? "";
  if (shown === "") return DASH;
  if (shown === "plus_minus" || shown === "+ -") return "±";
  if (shown === "greater_than" || shown === "+") return "≥";
  return shown;
}

export function formatAngle(value: unknown): string {
  return isNumber(value) ? `${value.toFixed(2)}°` : DASH;
}

export function angleRange(row: RecordRow): string {
  const mode = row.control_mode;
  const target = row.target_angle;
  if ((mode === "Angle" || mode === "Torque") && !isNumber(target)) return DASH;
  if (mode === "Angle" && isNumber(target)) {
    const sign = row.angle_condition === "less_than" || row.angle_condition === "<" ? "≤" : "≥";
    return `${sign} ${target.toFixed(2)}°`;
  }
  if (mode === "Torque" && isNumber(target)) {
    const precision = row.angle_precision;
    if (!isNumber(precision) || precision < 0) return DASH;
    const atLeast = row.angle_condition === "greater_than" || row.angle_condition === "+";
    const low = atLeast ? target : target - precision;
    return `${low.toFixed(2)}° ~ ${(target + precision).toFixed(2)}°`;
  }
  return plainField(row.angle_precision);
}

function ratioText(ratio: unknown, enabled: unknown): string {
  if (!isNumber(ratio)) return DASH;
  return enabled === false ? "1.00:1" : `${ratio.toFixed(2)}:1`;
}

export function multiplierRatio(row: RecordRow): string {
  const ratio = isNumber(row.multiplier_ratio) ? row.multiplier_ratio : row.multiplier;
  return ratioText(ratio, row.multiplier_enabled);
}

export function gearRatio(row: RecordRow): string {
  return ratioText(row.gear_ratio, row.multiplier_enabled);
}

export function workModeText(value: unknown): string {
  if (value === "peak") return "峰值追蹤";
  if (value === "follow") return "動態跟隨";
  return plainField(value);
}

export function isClutchTool(value: unknown): boolean {
  return typeof value === "string" && (value.toLowerCase() === "clutch" || value === "離合器");
}

export function detectionMode(row: RecordRow): string {
  if (isClutchTool(row.tool_type)) return DASH;
  if (row.torque_sampling_mode === "max") return "最大扭矩";
  if (row.torque_sampling_mode === "realtime") return "即時扭矩";
  return DASH;
}

const TOOL_TYPE_LABELS: Readonly<Record<string, string>> = {
  Hydraulic: "油壓工具",
  Impact: "衝擊工具",
  Clutch: "離合器",
  Pulse: "脈衝工具",
  Wrench: "扭矩扳手",
};

export function toolTypeLabel(value: unknown): string {
  const shown = text(value) ?? "";
  return Object.hasOwn(TOOL_TYPE_LABELS, shown) ? TOOL_TYPE_LABELS[shown] : plainField(shown);
}

export function qcLabel(value: unknown): string {
  const shown = text(value) ?? "";
  const upper = shown.toUpperCase();
  if (upper === "WAITING") return "等待中";
  if (upper === "OK" || upper === "NOK") return upper;
  if (upper === "REHIT") return "重複鎖緊";
  return plainField(shown);
}

export function familyName(category: unknown): string {
  switch (category) {
    case "static_torque":
    case "torque_wrench":
      return "扭矩扳手";
    case "dynamic_torque":
    case "power_tool":
      return "動力工具";
    case "torque_angle":
      return "扭矩 & 角度";
    case "torque_test":
    case "torque_inspection":
      return "扭矩量測";
    default:
      return plainField(category);
  }
}

function brandName(model: string, context: FormatContext): string {
  return sensorDisplayName(model, context.brand ?? resolveBrandIdentity());
}

export function sensorModelName(row: RecordRow, context: FormatContext): string {
  if (row.sensor_model === undefined || row.sensor_model === null) return DASH;
  let model: string;
  if (row.sensor_tool_type === 1) model = "RQLA";
  else if (row.sensor_tool_type === 11) model = "RQLB";
  else model = String(row.sensor_model).trim();
  return model === "" ? DASH : brandName(model, context);
}

export function sensorDisplayNameOf(value: unknown, context: FormatContext): string {
  const shown = text(value);
  return shown === undefined ? DASH : brandName(shown, context);
}

export function toolForm(row: RecordRow, context: FormatContext): string {
  const type = row.sensor_tool_type;
  if (!isNumber(type)) return DASH;
  const hex = `0x${type.toString(16).toUpperCase().padStart(2, "0")}`;
  const hasModel = row.sensor_model !== undefined && row.sensor_model !== null;
  return hasModel ? `${hex} ${sensorModelName(row, context)}` : hex;
}

// Sensors report serials either as decimal digits or as 8 hexadecimal digits; an 8-character serial with a leading
// zero is hexadecimal even when it holds only digits.
export function sensorSerial(value: unknown): string {
  const shown = text(value) ?? "";
  if (shown === "") return DASH;
  if (/^[0-9]+$/.test(shown) && !(shown.length === 8 && shown.startsWith("0"))) return shown;
  if (/^[0-9A-Fa-f]{8}$/.test(shown)) return String(Number.parseInt(shown, 16));
  return shown;
}

function sensorAbility(row: RecordRow): string {
  return isNumber(row.sensor_ability_nm) ? `${row.sensor_ability_nm} Nm` : DASH;
}

// Column builders.

function col(header: string, value: RecordColumn["value"]): RecordColumn {
  return { header, value };
}

function field(header: string, key: string): RecordColumn {
  return col(header, (row) => (key === "workstation" ? workstationField(row[key]) : plainField(row[key])));
}

function torque(header: string, key: string, storedUnit: { field: string } | string = "Nm"): RecordColumn {
  return col(header, (row, context) =>
    formatTorque(row[key], row, typeof storedUnit === "string" ? storedUnit : row[storedUnit.field], context),
  );
}

function tolerance(header: string, percentKey: string, storedUnit: { field: string } | string = "Nm"): RecordColumn {
  return col(header, (row, context) =>
    formatTolerance(
      row.target_torque,
      row[percentKey],
      row,
      typeof storedUnit === "string" ? storedUnit : row[storedUnit.field],
      context,
    ),
  );
}

const STORED_UNIT = { field: "torque_unit" } as const;

function secondsText(value: unknown): string {
  return isNumber(value) ? `${value.toFixed(2)} 秒` : DASH;
}

export const SENSOR_COLUMNS: readonly RecordColumn[] = [
  col("扭矩感測器型號", sensorModelName),
  col("扭矩感測器工具形式", toolForm),
  col("扭矩感測器序號", (row) => sensorSerial(row.sensor_serial)),
  col("扭矩感測器規格", sensorAbility),
  col("扭矩感測器頻道", (row) => plainField(row.sensor_channel)),
];

const SENSOR_HEADERS = new Set(SENSOR_COLUMNS.map((column) => column.header));

const time = (key = "measured_at_utc"): RecordColumn => field("時間", key);
const result = col("結果", (row) => qcLabel(row.qc_status));
const multiplier = col("倍力器扭矩比", multiplierRatio);
const gear = col("倍力器齒輪比", gearRatio);

const STATIC_COLUMNS: readonly RecordColumn[] = [
  time(),
  result,
  col("工作模式", (row) => workModeText(row.work_mode)),
  torque("初始扭矩", "start_torque"),
  torque("目標扭矩", "target_torque", STORED_UNIT),
  torque("最終扭矩", "actual_torque", STORED_UNIT),
  col("公差標準", (row) => conditionSymbol(row.condition)),
  tolerance("公差範圍", "precision_percent", STORED_UNIT),
  multiplier,
  field("工作站", "workstation"),
  field("工件編號", "workpiece_number"),
  field("操作員", "operator_name"),
  ...SENSOR_COLUMNS,
];

const dynamicHead: readonly RecordColumn[] = [
  time(),
  result,
  torque("最終扭矩", "actual_torque", STORED_UNIT),
  torque("目標扭矩", "target_torque", STORED_UNIT),
  col("公差標準", (row) => conditionSymbol(row.condition)),
  tolerance("公差範圍", "precision_percent", STORED_UNIT),
];

const DYNAMIC_STANDARD_COLUMNS: readonly RecordColumn[] = [
  ...dynamicHead,
  col("工作時間", (row) => secondsText(row.maximum_torque_time_seconds)),
  field("脈衝數", "pulse"),
  multiplier,
  col("工具形式", (row) => toolTypeLabel(row.tool_type)),
  col("偵測模式", detectionMode),
  field("工作站", "workstation"),
  field("工件編號", "workpiece_number"),
  field("操作員", "operator_name"),
  ...SENSOR_COLUMNS,
];

const DYNAMIC_CLUTCH_COLUMNS: readonly RecordColumn[] = [
  ...dynamicHead,
  col("目標工作時間", (row) =>
    isNumber(row.target_work_time_ms) ? secondsText(row.target_work_time_ms / 1000) : DASH,
  ),
  col("偵測工作時間", (row) => secondsText(row.maximum_torque_time_seconds)),
  col("工具形式", (row) => toolTypeLabel(row.tool_type)),
  col("偵測模式", detectionMode),
  field("工作站", "workstation"),
  field("工件編號", "workpiece_number"),
  field("批次作業數量", "batch_count"),
  field("操作員", "operator_name"),
  ...SENSOR_COLUMNS,
];

const TORQUE_ANGLE_COLUMNS: readonly RecordColumn[] = [
  time(),
  result,
  col("工作模式", (row) => workModeText(row.work_mode)),
  torque("初始扭矩", "start_torque"),
  torque("目標扭矩", "target_torque"),
  torque("最終扭矩", "actual_torque"),
  col("公差標準", (row) => conditionSymbol(row.torque_condition)),
  tolerance("公差範圍", "torque_precision_percent"),
  col("目標角度", (row) => formatAngle(row.target_angle)),
  col("角度範圍", angleRange),
  col("最終角度", (row) => formatAngle(row.actual_angle)),
  multiplier,
  gear,
  field("工作站", "workstation"),
  field("工件編號", "workpiece_number"),
  field("組合編號", "combination_no"),
  ...SENSOR_COLUMNS,
];

const TORQUE_TEST_COLUMNS: readonly RecordColumn[] = [
  time(),
  result,
  torque("初始扭矩", "start_torque"),
  torque("目標扭矩", "target_torque"),
  col("公差標準", (row) => conditionSymbol(row.condition)),
  tolerance("公差範圍", "precision_percent"),
  torque("目標角度扭矩", "angle_torque"),
  col("目標角度", (row) => formatAngle(row.target_angle)),
  col("最終角度", (row) => formatAngle(row.let_go_angle)),
  col("傳感器型號", sensorModelName),
  col("傳感器序號", (row) => sensorSerial(row.sensor_serial)),
  multiplier,
  gear,
  field("工作站", "workstation"),
  field("工件編號", "workpiece_number"),
  field("批次作業數量", "batch_count"),
  ...SENSOR_COLUMNS,
];

// The batch table's name: the combination's name, else the batch number, else nothing.
export function batchDisplayName(row: RecordRow): string {
  for (const value of [row.batch_combination_name, row.batch_no]) {
    const trimmed = typeof value === "string" ? value.trim() : "";
    if (trimmed !== "") return trimmed;
  }
  return "";
}

const BATCH_COLUMNS: readonly RecordColumn[] = [
  time(),
  result,
  col("工作模式", (row) => familyName(row.category)),
  torque("目標扭矩", "target_torque"),
  torque("最終扭矩", "actual_torque"),
  col("目標角度", (row) => formatAngle(row.target_angle)),
  col("最終角度", (row) => formatAngle(row.actual_angle)),
  field("類別", "category_name"),
  field("群組", "group_name"),
  field("批次號碼", "batch_no"),
  field("批次名稱", "batch_combination_name"),
  field("工作站", "workstation"),
  field("工件編號", "workpiece_number"),
  field("操作員", "operator_name"),
  field("完成動作", "completion_action"),
  field("完成步驟", "completed_steps"),
  field("循環次數", "cycle_count"),
  ...SENSOR_COLUMNS,
];

const inspectionTime = time("captured_at");

const TOOL_INSPECTION_COLUMNS: readonly RecordColumn[] = [
  inspectionTime,
  result,
  torque("最終扭矩", "actual_torque"),
  torque("上限", "upper_specification30"),
  torque("目標扭矩", "target_torque"),
  torque("下限", "lower_specification30"),
  field("工作站", "workstation"),
  field("工具型號", "tool_code"),
  col("工具型式", (row) => toolTypeLabel(row.tool_type)),
  col("傳感器型號", (row, context) => sensorDisplayNameOf(row.sensor_model, context)),
  col("傳感器序號", (row) => plainField(row.sensor_serial)),
  field("目標樣本數", "sample_count"),
  col("樣本序號", (_row, _context, position) => String(position)),
  field("CP", "cp"),
  col("CPK", (row) => twoDecimals(row.cpk)),
  field("CM", "cm"),
  col("CMK", (row) => twoDecimals(row.cmk)),
  ...SENSOR_COLUMNS,
];

const RESIDUAL_COLUMNS: readonly RecordColumn[] = [
  inspectionTime,
  result,
  torque("目標扭矩", "target_torque"),
  col("公差標準", (row) => conditionSymbol(row.condition)),
  tolerance("公差範圍", "precision_percent"),
  field("扭矩係數", "torque_factor"),
  torque("殘餘扭矩", "actual_torque"),
  col("工作提示時間 (秒)", (row) => twoDecimals(row.maximum_torque_time)),
  col("扭矩張力計型號", (row, context) => sensorDisplayNameOf(row.sensor_model, context)),
  col("扭矩張力計序號", (row) => plainField(row.sensor_serial)),
  field("工作站", "workstation"),
  field("工具型號", "tool_code"),
  field("OK數", "ok_count"),
  field("NOK數", "nok_count"),
  ...SENSOR_COLUMNS,
];

const RESIDUAL_AND_SENSOR_COLUMNS: readonly RecordColumn[] = [
  inspectionTime,
  result,
  torque("扭矩傳感器", "actual_torque"),
  torque("殘餘扭矩", "reference_torque"),
  field("工作站", "workstation"),
  field("工具型號", "tool_code"),
  col("扭矩張力計型號", (row, context) => sensorDisplayNameOf(row.residual_sensor_model, context)),
  col("扭矩張力計序號", (row) =>
    typeof row.residual_sensor_serial === "string"
      ? sensorSerial(row.residual_sensor_serial)
      : plainField(row.residual_sensor_serial),
  ),
  field("扭矩張力計係數", "torque_factor"),
  col("扭矩傳感器型號", (row, context) => sensorDisplayNameOf(row.sensor_model, context)),
  field("扭矩傳感器序號", "sensor_serial"),
  field("扭矩傳感器係數", "torque_sensor_factor"),
  field("OK數", "ok_count"),
  field("NOK數", "nok_count"),
  ...SENSOR_COLUMNS,
];

// The dynamic table uses the clutch set only when it shows rows and every one of them is a clutch tool.
export function usesClutchColumns(rows: readonly RecordRow[]): boolean {
  return rows.length > 0 && rows.every((row) => isClutchTool(row.tool_type));
}

// The full column set of a family (what the exports write). `rows` are the table's filtered rows; only the dynamic
// family looks at them.
export function fullColumns(family: FamilyKey, rows: readonly RecordRow[] = []): readonly RecordColumn[] {
  switch (family) {
    case "static":
      return STATIC_COLUMNS;
    case "dynamic":
      return usesClutchColumns(rows) ? DYNAMIC_CLUTCH_COLUMNS : DYNAMIC_STANDARD_COLUMNS;
    case "torqueAngle":
      return TORQUE_ANGLE_COLUMNS;
    case "torqueTest":
      return TORQUE_TEST_COLUMNS;
    case "batch":
      return BATCH_COLUMNS;
    case "toolInspection":
      return TOOL_INSPECTION_COLUMNS;
    case "residual":
      return RESIDUAL_COLUMNS;
    case "residualAndSensor":
      return RESIDUAL_AND_SENSOR_COLUMNS;
  }
}

const DISPLAY_DROPS: Readonly<Record<FamilyKey, readonly string[]>> = {
  static: ["初始扭矩", "操作員"],
  dynamic: ["操作員"],
  torqueAngle: ["組合編號"],
  torqueTest: ["初始扭矩"],
  batch: ["操作員"],
  toolInspection: ["CP", "CM"],
  residual: [],
  residualAndSensor: [],
};

const batchNameColumn = col("批次名稱", batchDisplayName);

// The columns a table on the page shows: the full set without the sensor columns and the family's dropped ones.
export function displayColumns(family: FamilyKey, rows: readonly RecordRow[] = []): readonly RecordColumn[] {
  const drops = new Set(DISPLAY_DROPS[family]);
  return fullColumns(family, rows)
    .filter((column) => !SENSOR_HEADERS.has(column.header) && !drops.has(column.header))
    .map((column) => (family === "batch" && column.header === "批次名稱" ? batchNameColumn : column));
}

// Mode titles.

export type ModeKey =
  | "all"
  | "torque_wrench"
  | "power_tool"
  | "torque_angle"
  | "torque_inspection"
  | "batch_job"
  | "tool_inspection"
  | "tool_inspection_residual_torque"
  | "tool_inspection_residual_and_torque_sensor";

const ENGLISH_INSPECTION_TITLES: Readonly<Record<string, string>> = {
  tool_inspection: "Tool Inspection / Torque Sensor",
  tool_inspection_residual_torque: "Tool Inspection / Residual Torque",
  tool_inspection_residual_and_torque_sensor: "Tool Inspection / Residual Torque + Torque Sensor",
};

export function modeTitle(mode: string, language: LanguageCode): string {
  if (language === "en" && Object.hasOwn(ENGLISH_INSPECTION_TITLES, mode)) return ENGLISH_INSPECTION_TITLES[mode];
  switch (mode) {
    case "torque_wrench":
      return translate("page1.title", language);
    case "power_tool":
      return translate("page3.title", language);
    case "torque_angle":
      return translate("page2.title", language);
    case "torque_inspection":
      return translate("page4.title", language);
    case "batch_job":
      return translate("page6.title", language);
    case "tool_inspection":
      return translate("menu.toolCapability", language);
    case "tool_inspection_residual_torque":
      return `${translate("menu.toolCapability", language)}-${translate("cpk.modeResidualTorque", language)}`;
    case "tool_inspection_residual_and_torque_sensor":
      return `${translate("menu.toolCapability", language)}-${translate("cpk.modeBoth", language)}`;
    default:
      return translate("records.all", language);
  }
}

// Label localisation.

// The language the column names and the built cells are written in: shown as they stand in it, looked up for
// every other language.
const COLUMN_NAME_LANGUAGE: LanguageCode = "zh-TW";

// Two texts joined as the language writes compounds: no blank in Chinese and Japanese, one blank elsewhere.
export function joinWords(language: LanguageCode, ...parts: string[]): string {
  return parts.join(CLOSED_COMPOUND_LANGUAGES.has(language) ? "" : " ");
}

function withoutTrailingBracket(value: string): string {
  return value.replace(/\s*[(（][^()（）]*[)）]\s*$/u, "").trim();
}

// The word for seconds: the unit text before its first bracket.
export function secondsWord(language: LanguageCode): string {
  const unit = translate("replace.secondsUnit", language);
  const cut = unit.search(/[(（]/u);
  return (cut < 0 ? unit : unit.slice(0, cut)).trim();
}

const LIST_MAP: Readonly<Record<string, string>> = {
  時間: "records.colTime",
  結果: "records.colResult",
  工作模式: "records.detailWorkMode",
  初始扭矩: "records.colInitialTorque",
  目標扭矩: "records.colTargetTorque",
  最終扭矩: "records.colFinalTorque",
  公差標準: "records.colCondition",
  公差範圍: "records.colPrecision",
  倍力器扭矩比: "records.colMultiplier",
  倍力器齒輪比: "multiplier.gearRatio",
  工作站: "records.colWorkStation",
  工件編號: "records.colWorkpiece",
  目標角度: "records.colTargetAngle",
  最終角度: "records.colAngle",
  工具形式: "records.colToolType",
  工具型式: "records.colToolType",
  脈衝數: "records.colPulse",
  工作時間: "records.colWorkTime",
  偵測工作時間: "records.colDetectWorkTime",
  循環次數: "batchDash.cycleCount",
};

const DETAIL_MAP: Readonly<Record<string, string>> = {
  時間: "records.colTime",
  工作模式: "records.detailWorkMode",
  初始扭矩: "records.colInitialTorque",
  目標扭矩: "records.detailTargetTorque",
  最終扭矩: "records.detailFinalTorque",
  目標角度: "records.colTargetAngle",
  最終角度: "records.detailFinalAngle",
  公差標準: "records.colCondition",
  公差範圍: "records.colPrecision",
  倍力器扭矩比: "records.colMultiplier",
  倍力器齒輪比: "multiplier.gearRatio",
  結果: "records.detailResult",
  工作站: "records.detailWorkStation",
  工件編號: "records.detailWorkpiece",
  組合編號: "sta.combinationNo",
  工作步驟結果: "batchDash.stepResults",
  循環次數: "batchDash.cycleCount",
};

const COMBINED_MAP: Readonly<Record<string, string>> = {
  ...LIST_MAP,
  ...DETAIL_MAP,
  工作步驟: "page6.workStepsLabel",
  工作步驟結果: "batchDash.stepResults",
  目標工作時間: "page3.targetWorkTime",
  目標樣本數: "cpk.targetSamples",
  完成步驟: "batchDash.completedSteps",
  完成動作: "page6.completionLabel",
  扭矩係數: "replace.torquefactor",
  批次名稱: "batchDash.batchName",
  批次作業數量: "label.batchQuantity",
  批次號碼: "batchDash.batchNumber",
  角度範圍: "page2.angleRangeLabel",
  偵測模式: "page3.torqueDisplayLabel",
  組合編號: "sta.combinationNo",
  殘餘扭矩: "cpk.vavFinalTorque",
  傳感器型號: "header.model",
  群組: "page6.group",
  樣本序號: "cpk.sampleSeq",
  工具型號: "cpk.toolModel",
  類別: "page6.category",
  狀態: "records.colStatus",
};

// Labels built from several texts; each entry lists its parts as keys, or as literal texts in brackets.
const COMPOSED: Readonly<Record<string, readonly string[]>> = {
  欄位: ["records.detail"],
  值: ["cpk.colValue"],
  曲線樣本: ["cpk.sampleData"],
  樣本: ["cpk.sampleSeq"],
  扭矩: ["records.colTorque"],
  角度: ["records.colAngleShort"],
  上限: ["cpk.usl"],
  下限: ["cpk.lsl"],
  本機序號: ["cpk.colIndex"],
  序號: ["cpk.colIndex"],
  目標角度扭矩: ["records.colTargetAngle", "records.colTorque"],
  倍力器扭矩比: ["records.colMultiplier", "multiplier.torqueRatio"],
  倍力器齒輪比: ["records.colMultiplier", "multiplier.gearRatio"],
  來源紀錄: ["cpk.dataSource", "records.detail"],
  來源模式: ["cpk.dataSource", "cpk.modeLabel"],
  檢測模式: ["cpk.modeLabel"],
  鬆開扭矩: ["records.detailFinalTorque"],
  鬆開角度: ["records.detailFinalAngle"],
  實際扭矩: ["records.colFinalTorque"],
  扭矩張力計型號: ["cpk.vavSensorDevice", "header.model"],
  扭矩張力計序號: ["cpk.vavSensorDevice", "header.serial"],
  扭矩張力計係數: ["cpk.vavSensorDevice", "replace.torquefactor"],
  扭矩傳感器: ["cpk.rqlSensorDevice"],
  扭矩傳感器型號: ["cpk.rqlSensorDevice", "header.model"],
  扭矩傳感器序號: ["cpk.rqlSensorDevice", "header.serial"],
  扭矩傳感器係數: ["cpk.rqlSensorRatio"],
  傳感器型號: ["records.colSensor", "header.model"],
  扭矩感測器型號: ["records.colSensor", "header.model"],
  傳感器序號: ["records.colSensor", "header.serial"],
  扭矩感測器序號: ["records.colSensor", "header.serial"],
  扭矩感測器工具形式: ["records.colSensor", "records.colToolType"],
  扭矩感測器規格: ["records.colSensor", "header.spec"],
  扭矩感測器頻道: ["records.colSensor", "pending.rf.pairing.037"],
  OK數: ["cpk.okCount"],
  NOK數: ["cpk.nokCount"],
};

// The chart's time axis label with seconds as its unit.
export function secondsAxisLabel(language: LanguageCode): string {
  return `${withoutTrailingBracket(translate("staBatch.axisTime", language))} (${secondsWord(language)})`;
}

// The rule every label falls back to, and the one the exports use alone.
export function generalLabel(label: string, language: LanguageCode): string {
  if (label === "操作員") return translate("users.username", language);
  if (label === "量測時間 UTC") return translate("records.colTime", language);
  if (label === "類別") return withoutTrailingBracket(translate("page6.category", language));
  if (language === COLUMN_NAME_LANGUAGE) return label.replaceAll("傳感器", "感測器");
  if (label === "QC") return label;
  if (label === "QC 狀態") return `QC ${translate("records.colStatus", language)}`;
  if (label === "時間秒") return secondsAxisLabel(language);
  if (label === "工作提示時間 (秒)") return translate("cpk.promptSeconds", language);
  if (label === "工作站 / 工件編號") {
    return `${translate("records.colWorkStation", language)} / ${translate("records.colWorkpiece", language)}`;
  }
  if (label === "紀錄 ID") return `${translate("records.detail", language)} ID`;
  const parts = Object.hasOwn(COMPOSED, label) ? COMPOSED[label] : undefined;
  if (parts && parts.length > 0) return joinWords(language, ...parts.map((key) => translate(key, language)));
  if (Object.hasOwn(COMBINED_MAP, label)) return translate(COMBINED_MAP[label], language);
  return label;
}

function targetAngleTorque(language: LanguageCode): string {
  const angle = translate("page4.targetAngleLabel", language);
  return joinWords(language, angle, translate("page6.torqueProgressLabel", language));
}

function mappedLabel(label: string, language: LanguageCode, map: Readonly<Record<string, string>>): string {
  if (label === "目標角度扭矩") return targetAngleTorque(language);
  if (language !== COLUMN_NAME_LANGUAGE && Object.hasOwn(map, label)) return translate(map[label], language);
  return generalLabel(label, language);
}

// A table header as shown in `language`.
export function headerLabel(header: string, language: LanguageCode): string {
  return mappedLabel(header, language, LIST_MAP);
}

// A field label of the detail view as shown in `language`.
export function detailLabel(label: string, language: LanguageCode): string {
  return mappedLabel(label, language, DETAIL_MAP);
}

// Value localisation.

export interface ValueContext {
  language: LanguageCode;
  // The system date and time of a time value; undefined until the formats are loaded.
  formatDateTime?: (value: string) => string | undefined;
}

function resultValue(value: string, language: LanguageCode): string {
  const upper = value.toUpperCase();
  if (upper === "REHIT" || value === "重複鎖緊") return translate("status.rehit", language);
  if (upper === "WAITING" || value === "等待中") return translate("page6.pending", language);
  if (upper === "OK" || upper === "NOK") return upper;
  return value;
}

function lookup(value: string, table: Readonly<Record<string, () => string>>): string {
  return Object.hasOwn(table, value) ? table[value]() : value;
}

function workModeValue(value: string, language: LanguageCode): string {
  const title = (mode: string) => () => modeTitle(mode, language);
  const key = (name: string) => () => translate(name, language);
  return lookup(value, {
    扭矩扳手: title("torque_wrench"),
    static_torque: title("torque_wrench"),
    動力工具: title("power_tool"),
    dynamic_torque: title("power_tool"),
    "扭矩 & 角度": title("torque_angle"),
    扭矩量測: title("torque_inspection"),
    torque_test: title("torque_inspection"),
    批次作業: title("batch_job"),
    batch_operation: title("batch_job"),
    工具能力檢測: title("tool_inspection"),
    峰值追蹤: key("page3.maxTorque"),
    peak: key("page3.maxTorque"),
    動態跟隨: key("page3.realTimeTorque"),
    follow: key("page3.realTimeTorque"),
  });
}

function keyed(language: LanguageCode, entries: Record<string, string>): Record<string, () => string> {
  return Object.fromEntries(Object.entries(entries).map(([value, key]) => [value, () => translate(key, language)]));
}

function valueTables(language: LanguageCode): Readonly<Record<string, Readonly<Record<string, () => string>>>> {
  const toolTypes = keyed(language, {
    衝擊工具: "page3.impact",
    Impact: "page3.impact",
    脈衝工具: "page3.hydraulicPulse",
    Pulse: "page3.hydraulicPulse",
    離合器: "page3.clutch",
    Clutch: "page3.clutch",
    扭矩扳手: "page1.title",
    Wrench: "page1.title",
    油壓工具: "replace.hydraulic",
    Hydraulic: "replace.hydraulic",
  });
  const residualMode = () =>
    joinWords(language, translate("cpk.modeResidualTorque", language), translate("cpk.modeLabel", language));
  return {
    工具形式: toolTypes,
    工具型式: toolTypes,
    偵測模式: keyed(language, {
      最大扭矩: "page3.maxTorque",
      max: "page3.maxTorque",
      即時扭矩: "page3.realTimeTorque",
      realtime: "page3.realTimeTorque",
    }),
    檢測模式: {
      殘餘扭矩模式: residualMode,
      residual_torque: residualMode,
      ...keyed(language, {
        能力檢測: "menu.toolCapability",
        torque_sensor: "menu.toolCapability",
        "殘餘扭矩 + 能力檢測模式": "cpk.modeBoth",
        residual_and_torque_sensor: "cpk.modeBoth",
      }),
    },
    來源模式: keyed(language, {
      殘餘扭矩: "cpk.modeResidualTorque",
      residual_torque: "cpk.modeResidualTorque",
      能力檢測: "menu.toolCapability",
      torque_sensor: "menu.toolCapability",
      "殘餘扭矩 + 能力檢測": "cpk.modeBoth",
      residual_and_torque_sensor: "cpk.modeBoth",
      扭矩扳手: "page1.title",
      torque_wrench: "page1.title",
      static_torque: "page1.title",
      手動參考: "capabilityWork.manualReference",
      manual_reference: "capabilityWork.manualReference",
    }),
  };
}

const NUMERIC_HEADERS = new Set([
  "本機序號", "序號", "樣本", "樣本序號", "目標樣本數", "時間秒", "角度", "扭矩係數", "扭矩張力計係數", "扭矩傳感器係數",
  "扭矩感測器規格", "扭矩感測器頻道", "脈衝數", "批次作業數量", "完成步驟", "循環次數", "OK數", "NOK數", "初始扭矩",
  "目標扭矩", "最終扭矩", "實際扭矩", "鬆開扭矩", "目標角度扭矩", "殘餘扭矩", "扭矩傳感器", "公差範圍", "上限", "下限",
  "目標角度", "最終角度", "鬆開角度", "角度範圍", "工作時間", "目標工作時間", "偵測工作時間", "工作提示時間 (秒)",
  "倍力器扭矩比", "倍力器齒輪比", "CP", "CM", "CPK", "CMK",
]);

function isNumericHeader(header: string, language: LanguageCode): boolean {
  if (NUMERIC_HEADERS.has(header)) return true;
  return header.startsWith(`${translate("records.colTorque", language)} (`) || header.startsWith("扭矩 (");
}

// Every number in `value` rewritten in the language's number format, keeping its count of decimals.
export function localizeNumbers(value: string, language: LanguageCode): string {
  return value.replace(/-?\d+(?:\.\d+)?/g, (number) => {
    const point = number.indexOf(".");
    const decimals = point < 0 ? 0 : number.length - point - 1;
    return formatNumber(Number(number), language, { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
  });
}

const TIME_HEADERS = new Set(["時間", "量測時間 UTC"]);

// A cell text as shown under `header` (the Chinese header of its column) in the context's language.
export function localizeValue(header: string, value: string, context: ValueContext): string {
  const { language } = context;
  if (TIME_HEADERS.has(header)) return context.formatDateTime?.(value) ?? DASH;
  let shown = value;
  if (language !== COLUMN_NAME_LANGUAGE) shown = translateValue(header, value, language);
  return isNumericHeader(header, language) ? localizeNumbers(shown, language) : shown;
}

function translateValue(header: string, value: string, language: LanguageCode): string {
  switch (header) {
    case "結果":
    case "QC":
    case "QC 狀態":
      return resultValue(value, language);
    case "工作模式":
      return workModeValue(value, language);
    case "工作步驟結果":
      return value
        .split(" / ")
        .map((part) => resultValue(workModeValue(part, language), language))
        .join(" / ");
    case "工作時間":
    case "目標工作時間":
    case "偵測工作時間":
      return value.replace(/\s*秒$/u, ` ${secondsWord(language)}`);
    default: {
      const table = valueTables(language)[header];
      return table ? lookup(value, table) : value;
    }
  }
}
