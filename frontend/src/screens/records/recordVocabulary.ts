// The records page's shared vocabulary: the column sets of every record family, the formats that turn a row's
// JSON fields into cells, the mode titles, and the rules that show the column names and cells in the page's
// language. Cells are built language-neutral (plain "." numbers, stored values, and terms that name a text table
// key or a mode); `localizeValue` turns them into the shown text, so the exports and the tables share one set of
// values.

import { resolveBrandIdentity, sensorDisplayName, type BrandIdentity } from "../../branding/brands";
import { CLOSED_COMPOUND_LANGUAGES, translate, type LanguageCode } from "../../i18n";
import { formatNumber } from "../../shell/localeFormat";
import {
  COLUMN,
  OLDER_SENSOR_WORD,
  SENSOR_WORD,
  STORED_INSPECTION_MODE_WORDS,
  STORED_QC_WORDS,
  STORED_SOURCE_MODE_WORDS,
  STORED_TOOL_TYPE_WORDS,
  STORED_WORK_MODE_WORDS,
} from "./recordTerms";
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
  value(row: RecordRow, context: FormatContext, position: number): Cell;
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

// A cell is plain text (numbers, stored values as they stand) or a term that each language names through the text
// tables, so the exports and the tables share one set of values and no shown word is fixed here.
export type CellTerm =
  | { readonly key: string }
  | { readonly mode: ModeKey }
  | { readonly seconds: string }
  | { readonly parts: readonly Cell[] }
  // A stored code that the column names' language shows as it stands and every other language names as `as`.
  | { readonly stored: string; readonly as: CellTerm };
export type Cell = string | CellTerm;

function term(key: string): CellTerm {
  return { key };
}

function storedCode(words: Readonly<Record<string, string>>, value: string): string | undefined {
  return Object.hasOwn(words, value) ? words[value] : undefined;
}

const FAMILY_MODES: Readonly<Record<string, ModeKey>> = {
  torque_wrench: "torque_wrench",
  power_tool: "power_tool",
  torque_angle: "torque_angle",
  torque_inspection: "torque_inspection",
  batch_job: "batch_job",
  tool_inspection: "tool_inspection",
};

// The category codes of the families, kept as stored where the column names are shown as they stand.
const FAMILY_CODES: Readonly<Record<string, ModeKey>> = {
  static_torque: "torque_wrench",
  dynamic_torque: "power_tool",
  torque_test: "torque_inspection",
  batch_operation: "batch_job",
};

function familyCode(value: string): Cell | undefined {
  return Object.hasOwn(FAMILY_CODES, value) ? { stored: value, as: { mode: FAMILY_CODES[value] } } : undefined;
}

export function workModeText(value: unknown): Cell {
  if (typeof value !== "string") return plainField(value);
  const code = storedCode(STORED_WORK_MODE_WORDS, value) ?? value;
  if (code === "peak") return term("records.cellPeakTracking");
  if (code === "follow") return term("records.cellDynamicFollow");
  if (Object.hasOwn(STORED_WORK_MODE_WORDS, value)) return { mode: FAMILY_MODES[code] };
  return familyCode(value) ?? plainField(value);
}

export function isClutchTool(value: unknown): boolean {
  if (typeof value !== "string") return false;
  return value.toLowerCase() === "clutch" || storedCode(STORED_TOOL_TYPE_WORDS, value) === "Clutch";
}

export function detectionMode(row: RecordRow): Cell {
  if (isClutchTool(row.tool_type)) return DASH;
  if (row.torque_sampling_mode === "max") return term("page3.maxTorque");
  if (row.torque_sampling_mode === "realtime") return term("page3.realTimeTorque");
  return DASH;
}

const TOOL_TYPE_KEYS: Readonly<Record<string, string>> = {
  Hydraulic: "records.cellHydraulicTool",
  Impact: "records.cellImpactTool",
  Clutch: "page3.clutch",
  Pulse: "records.cellPulseTool",
  Wrench: "page1.title",
};

export function toolTypeLabel(value: unknown): Cell {
  const shown = text(value) ?? "";
  const code = storedCode(STORED_TOOL_TYPE_WORDS, shown) ?? shown;
  return Object.hasOwn(TOOL_TYPE_KEYS, code) ? term(TOOL_TYPE_KEYS[code]) : plainField(shown);
}

// The QC code of a stored status: upper case for the known codes, the stored words read as their codes.
function qcCode(value: unknown): string {
  const shown = text(value) ?? "";
  const upper = shown.toUpperCase();
  if (upper === "WAITING" || shown === STORED_QC_WORDS.WAITING) return "WAITING";
  if (upper === "REHIT" || shown === STORED_QC_WORDS.REHIT) return "REHIT";
  if (upper === "OK" || upper === "NOK") return upper;
  return shown;
}

export function qcLabel(value: unknown): Cell {
  const code = qcCode(value);
  if (code === "WAITING") return term("page6.pending");
  if (code === "REHIT") return term("status.rehit");
  return plainField(code);
}

// A table row's `data-result`: the QC code, with the stored words for waiting and rehit.
export function resultAttribute(value: unknown): string {
  const code = qcCode(value);
  if (code === "WAITING" || code === "REHIT") return STORED_QC_WORDS[code];
  return plainField(code);
}

export function familyName(category: unknown): Cell {
  switch (category) {
    case "static_torque":
    case "torque_wrench":
      return { mode: "torque_wrench" };
    case "dynamic_torque":
    case "power_tool":
      return { mode: "power_tool" };
    case "torque_angle":
      return { mode: "torque_angle" };
    case "torque_test":
    case "torque_inspection":
      return { mode: "torque_inspection" };
    default: {
      if (typeof category !== "string") return plainField(category);
      const code = storedCode(STORED_WORK_MODE_WORDS, category);
      if (code !== undefined && Object.hasOwn(FAMILY_MODES, code)) return { mode: FAMILY_MODES[code] };
      return familyCode(category) ?? plainField(category);
    }
  }
}

const INSPECTION_MODE_KEYS: Readonly<Record<string, string>> = {
  residual_torque: "records.cellResidualInspectionMode",
  torque_sensor: "records.cellCapabilityInspection",
  residual_and_torque_sensor: "records.cellBothInspectionMode",
};

export function inspectionModeLabel(value: unknown): Cell {
  const code = typeof value === "string" ? (storedCode(STORED_INSPECTION_MODE_WORDS, value) ?? value) : "";
  return Object.hasOwn(INSPECTION_MODE_KEYS, code) ? term(INSPECTION_MODE_KEYS[code]) : plainField(value);
}

const SOURCE_MODE_KEYS: Readonly<Record<string, string>> = {
  residual_torque: "cpk.modeResidualTorque",
  torque_sensor: "records.cellCapabilityInspection",
  residual_and_torque_sensor: "records.cellBothSource",
  manual_reference: "capabilityWork.manualReference",
  static_torque: "page1.title",
};

export function sourceModeLabel(value: unknown): Cell {
  const code = typeof value === "string" ? (storedCode(STORED_SOURCE_MODE_WORDS, value) ?? value) : "";
  if (Object.hasOwn(SOURCE_MODE_KEYS, code)) return term(SOURCE_MODE_KEYS[code]);
  if (value === "torque_wrench") return { stored: value, as: term("page1.title") };
  return plainField(value);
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

export function secondsText(value: unknown): Cell {
  return isNumber(value) ? { seconds: value.toFixed(2) } : DASH;
}

export const SENSOR_COLUMNS: readonly RecordColumn[] = [
  col(COLUMN.sensorModel, sensorModelName),
  col(COLUMN.sensorToolForm, toolForm),
  col(COLUMN.sensorSerial, (row) => sensorSerial(row.sensor_serial)),
  col(COLUMN.sensorSpec, sensorAbility),
  col(COLUMN.sensorChannel, (row) => plainField(row.sensor_channel)),
];

const SENSOR_HEADERS = new Set(SENSOR_COLUMNS.map((column) => column.header));

const time = (key = "measured_at_utc"): RecordColumn => field(COLUMN.time, key);
const result = col(COLUMN.result, (row) => qcLabel(row.qc_status));
const multiplier = col(COLUMN.multiplierRatio, multiplierRatio);
const gear = col(COLUMN.gearRatio, gearRatio);

const STATIC_COLUMNS: readonly RecordColumn[] = [
  time(),
  result,
  col(COLUMN.workMode, (row) => workModeText(row.work_mode)),
  torque(COLUMN.initialTorque, "start_torque"),
  torque(COLUMN.targetTorque, "target_torque", STORED_UNIT),
  torque(COLUMN.finalTorque, "actual_torque", STORED_UNIT),
  col(COLUMN.condition, (row) => conditionSymbol(row.condition)),
  tolerance(COLUMN.precision, "precision_percent", STORED_UNIT),
  multiplier,
  field(COLUMN.workstation, "workstation"),
  field(COLUMN.workpiece, "workpiece_number"),
  field(COLUMN.operator, "operator_name"),
  ...SENSOR_COLUMNS,
];

const dynamicHead: readonly RecordColumn[] = [
  time(),
  result,
  torque(COLUMN.finalTorque, "actual_torque", STORED_UNIT),
  torque(COLUMN.targetTorque, "target_torque", STORED_UNIT),
  col(COLUMN.condition, (row) => conditionSymbol(row.condition)),
  tolerance(COLUMN.precision, "precision_percent", STORED_UNIT),
];

const DYNAMIC_STANDARD_COLUMNS: readonly RecordColumn[] = [
  ...dynamicHead,
  col(COLUMN.workTime, (row) => secondsText(row.maximum_torque_time_seconds)),
  field(COLUMN.pulse, "pulse"),
  multiplier,
  col(COLUMN.toolForm, (row) => toolTypeLabel(row.tool_type)),
  col(COLUMN.detectionMode, detectionMode),
  field(COLUMN.workstation, "workstation"),
  field(COLUMN.workpiece, "workpiece_number"),
  field(COLUMN.operator, "operator_name"),
  ...SENSOR_COLUMNS,
];

const DYNAMIC_CLUTCH_COLUMNS: readonly RecordColumn[] = [
  ...dynamicHead,
  col(COLUMN.targetWorkTime, (row) =>
    isNumber(row.target_work_time_ms) ? secondsText(row.target_work_time_ms / 1000) : DASH,
  ),
  col(COLUMN.detectedWorkTime, (row) => secondsText(row.maximum_torque_time_seconds)),
  col(COLUMN.toolForm, (row) => toolTypeLabel(row.tool_type)),
  col(COLUMN.detectionMode, detectionMode),
  field(COLUMN.workstation, "workstation"),
  field(COLUMN.workpiece, "workpiece_number"),
  field(COLUMN.batchCount, "batch_count"),
  field(COLUMN.operator, "operator_name"),
  ...SENSOR_COLUMNS,
];

const TORQUE_ANGLE_COLUMNS: readonly RecordColumn[] = [
  time(),
  result,
  col(COLUMN.workMode, (row) => workModeText(row.work_mode)),
  torque(COLUMN.initialTorque, "start_torque"),
  torque(COLUMN.targetTorque, "target_torque"),
  torque(COLUMN.finalTorque, "actual_torque"),
  col(COLUMN.condition, (row) => conditionSymbol(row.torque_condition)),
  tolerance(COLUMN.precision, "torque_precision_percent"),
  col(COLUMN.targetAngle, (row) => formatAngle(row.target_angle)),
  col(COLUMN.angleRange, angleRange),
  col(COLUMN.finalAngle, (row) => formatAngle(row.actual_angle)),
  multiplier,
  gear,
  field(COLUMN.workstation, "workstation"),
  field(COLUMN.workpiece, "workpiece_number"),
  field(COLUMN.combinationNo, "combination_no"),
  ...SENSOR_COLUMNS,
];

const TORQUE_TEST_COLUMNS: readonly RecordColumn[] = [
  time(),
  result,
  torque(COLUMN.initialTorque, "start_torque"),
  torque(COLUMN.targetTorque, "target_torque"),
  col(COLUMN.condition, (row) => conditionSymbol(row.condition)),
  tolerance(COLUMN.precision, "precision_percent"),
  torque(COLUMN.targetAngleTorque, "angle_torque"),
  col(COLUMN.targetAngle, (row) => formatAngle(row.target_angle)),
  col(COLUMN.finalAngle, (row) => formatAngle(row.let_go_angle)),
  col(COLUMN.testSensorModel, sensorModelName),
  col(COLUMN.testSensorSerial, (row) => sensorSerial(row.sensor_serial)),
  multiplier,
  gear,
  field(COLUMN.workstation, "workstation"),
  field(COLUMN.workpiece, "workpiece_number"),
  field(COLUMN.batchCount, "batch_count"),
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
  col(COLUMN.workMode, (row) => familyName(row.category)),
  torque(COLUMN.targetTorque, "target_torque"),
  torque(COLUMN.finalTorque, "actual_torque"),
  col(COLUMN.targetAngle, (row) => formatAngle(row.target_angle)),
  col(COLUMN.finalAngle, (row) => formatAngle(row.actual_angle)),
  field(COLUMN.category, "category_name"),
  field(COLUMN.group, "group_name"),
  field(COLUMN.batchNumber, "batch_no"),
  field(COLUMN.batchName, "batch_combination_name"),
  field(COLUMN.workstation, "workstation"),
  field(COLUMN.workpiece, "workpiece_number"),
  field(COLUMN.operator, "operator_name"),
  field(COLUMN.completionAction, "completion_action"),
  field(COLUMN.completedSteps, "completed_steps"),
  field(COLUMN.cycleCount, "cycle_count"),
  ...SENSOR_COLUMNS,
];

const inspectionTime = time("captured_at");

const TOOL_INSPECTION_COLUMNS: readonly RecordColumn[] = [
  inspectionTime,
  result,
  torque(COLUMN.finalTorque, "actual_torque"),
  torque(COLUMN.upperLimit, "upper_specification30"),
  torque(COLUMN.targetTorque, "target_torque"),
  torque(COLUMN.lowerLimit, "lower_specification30"),
  field(COLUMN.workstation, "workstation"),
  field(COLUMN.toolModel, "tool_code"),
  col(COLUMN.toolType, (row) => toolTypeLabel(row.tool_type)),
  col(COLUMN.testSensorModel, (row, context) => sensorDisplayNameOf(row.sensor_model, context)),
  col(COLUMN.testSensorSerial, (row) => plainField(row.sensor_serial)),
  field(COLUMN.targetSamples, "sample_count"),
  col(COLUMN.sampleSequence, (_row, _context, position) => String(position)),
  field(COLUMN.cp, "cp"),
  col(COLUMN.cpk, (row) => twoDecimals(row.cpk)),
  field(COLUMN.cm, "cm"),
  col(COLUMN.cmk, (row) => twoDecimals(row.cmk)),
  ...SENSOR_COLUMNS,
];

const RESIDUAL_COLUMNS: readonly RecordColumn[] = [
  inspectionTime,
  result,
  torque(COLUMN.targetTorque, "target_torque"),
  col(COLUMN.condition, (row) => conditionSymbol(row.condition)),
  tolerance(COLUMN.precision, "precision_percent"),
  field(COLUMN.torqueFactor, "torque_factor"),
  torque(COLUMN.residualTorque, "actual_torque"),
  col(COLUMN.promptSeconds, (row) => twoDecimals(row.maximum_torque_time)),
  col(COLUMN.tensionMeterModel, (row, context) => sensorDisplayNameOf(row.sensor_model, context)),
  col(COLUMN.tensionMeterSerial, (row) => plainField(row.sensor_serial)),
  field(COLUMN.workstation, "workstation"),
  field(COLUMN.toolModel, "tool_code"),
  field(COLUMN.okCount, "ok_count"),
  field(COLUMN.nokCount, "nok_count"),
  ...SENSOR_COLUMNS,
];

const RESIDUAL_AND_SENSOR_COLUMNS: readonly RecordColumn[] = [
  inspectionTime,
  result,
  torque(COLUMN.torqueSensor, "actual_torque"),
  torque(COLUMN.residualTorque, "reference_torque"),
  field(COLUMN.workstation, "workstation"),
  field(COLUMN.toolModel, "tool_code"),
  col(COLUMN.tensionMeterModel, (row, context) => sensorDisplayNameOf(row.residual_sensor_model, context)),
  col(COLUMN.tensionMeterSerial, (row) =>
    typeof row.residual_sensor_serial === "string"
      ? sensorSerial(row.residual_sensor_serial)
      : plainField(row.residual_sensor_serial),
  ),
  field(COLUMN.tensionMeterFactor, "torque_factor"),
  col(COLUMN.torqueSensorModel, (row, context) => sensorDisplayNameOf(row.sensor_model, context)),
  field(COLUMN.torqueSensorSerial, "sensor_serial"),
  field(COLUMN.torqueSensorFactor, "torque_sensor_factor"),
  field(COLUMN.okCount, "ok_count"),
  field(COLUMN.nokCount, "nok_count"),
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
  static: [COLUMN.initialTorque, COLUMN.operator],
  dynamic: [COLUMN.operator],
  torqueAngle: [COLUMN.combinationNo],
  torqueTest: [COLUMN.initialTorque],
  batch: [COLUMN.operator],
  toolInspection: [COLUMN.cp, COLUMN.cm],
  residual: [],
  residualAndSensor: [],
};

const batchNameColumn = col(COLUMN.batchName, batchDisplayName);

// The columns a table on the page shows: the full set without the sensor columns and the family's dropped ones.
export function displayColumns(family: FamilyKey, rows: readonly RecordRow[] = []): readonly RecordColumn[] {
  const drops = new Set(DISPLAY_DROPS[family]);
  return fullColumns(family, rows)
    .filter((column) => !SENSOR_HEADERS.has(column.header) && !drops.has(column.header))
    .map((column) => (family === "batch" && column.header === COLUMN.batchName ? batchNameColumn : column));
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
  [COLUMN.time]: "records.colTime",
  [COLUMN.result]: "records.colResult",
  [COLUMN.workMode]: "records.detailWorkMode",
  [COLUMN.initialTorque]: "records.colInitialTorque",
  [COLUMN.targetTorque]: "records.colTargetTorque",
  [COLUMN.finalTorque]: "records.colFinalTorque",
  [COLUMN.condition]: "records.colCondition",
  [COLUMN.precision]: "records.colPrecision",
  [COLUMN.multiplierRatio]: "records.colMultiplier",
  [COLUMN.gearRatio]: "multiplier.gearRatio",
  [COLUMN.workstation]: "records.colWorkStation",
  [COLUMN.workpiece]: "records.colWorkpiece",
  [COLUMN.targetAngle]: "records.colTargetAngle",
  [COLUMN.finalAngle]: "records.colAngle",
  [COLUMN.toolForm]: "records.colToolType",
  [COLUMN.toolType]: "records.colToolType",
  [COLUMN.pulse]: "records.colPulse",
  [COLUMN.workTime]: "records.colWorkTime",
  [COLUMN.detectedWorkTime]: "records.colDetectWorkTime",
  [COLUMN.cycleCount]: "batchDash.cycleCount",
};

const DETAIL_MAP: Readonly<Record<string, string>> = {
  [COLUMN.time]: "records.colTime",
  [COLUMN.workMode]: "records.detailWorkMode",
  [COLUMN.initialTorque]: "records.colInitialTorque",
  [COLUMN.targetTorque]: "records.detailTargetTorque",
  [COLUMN.finalTorque]: "records.detailFinalTorque",
  [COLUMN.targetAngle]: "records.colTargetAngle",
  [COLUMN.finalAngle]: "records.detailFinalAngle",
  [COLUMN.condition]: "records.colCondition",
  [COLUMN.precision]: "records.colPrecision",
  [COLUMN.multiplierRatio]: "records.colMultiplier",
  [COLUMN.gearRatio]: "multiplier.gearRatio",
  [COLUMN.result]: "records.detailResult",
  [COLUMN.workstation]: "records.detailWorkStation",
  [COLUMN.workpiece]: "records.detailWorkpiece",
  [COLUMN.combinationNo]: "sta.combinationNo",
  [COLUMN.stepResults]: "batchDash.stepResults",
  [COLUMN.cycleCount]: "batchDash.cycleCount",
};

const COMBINED_MAP: Readonly<Record<string, string>> = {
  ...LIST_MAP,
  ...DETAIL_MAP,
  [COLUMN.workStep]: "page6.workStepsLabel",
  [COLUMN.stepResults]: "batchDash.stepResults",
  [COLUMN.targetWorkTime]: "page3.targetWorkTime",
  [COLUMN.targetSamples]: "cpk.targetSamples",
  [COLUMN.completedSteps]: "batchDash.completedSteps",
  [COLUMN.completionAction]: "page6.completionLabel",
  [COLUMN.torqueFactor]: "replace.torquefactor",
  [COLUMN.batchName]: "batchDash.batchName",
  [COLUMN.batchCount]: "label.batchQuantity",
  [COLUMN.batchNumber]: "batchDash.batchNumber",
  [COLUMN.angleRange]: "page2.angleRangeLabel",
  [COLUMN.detectionMode]: "page3.torqueDisplayLabel",
  [COLUMN.combinationNo]: "sta.combinationNo",
  [COLUMN.residualTorque]: "cpk.vavFinalTorque",
  [COLUMN.testSensorModel]: "header.model",
  [COLUMN.group]: "page6.group",
  [COLUMN.sampleSequence]: "cpk.sampleSeq",
  [COLUMN.toolModel]: "cpk.toolModel",
  [COLUMN.category]: "page6.category",
  [COLUMN.status]: "records.colStatus",
};

// Labels built from several texts; each entry lists its parts as keys, or as literal texts in brackets.
const COMPOSED: Readonly<Record<string, readonly string[]>> = {
  [COLUMN.field]: ["records.detail"],
  [COLUMN.value]: ["cpk.colValue"],
  [COLUMN.curveSamples]: ["cpk.sampleData"],
  [COLUMN.sample]: ["cpk.sampleSeq"],
  [COLUMN.torque]: ["records.colTorque"],
  [COLUMN.angle]: ["records.colAngleShort"],
  [COLUMN.upperLimit]: ["cpk.usl"],
  [COLUMN.lowerLimit]: ["cpk.lsl"],
  [COLUMN.localSequence]: ["cpk.colIndex"],
  [COLUMN.sequence]: ["cpk.colIndex"],
  [COLUMN.targetAngleTorque]: ["records.colTargetAngle", "records.colTorque"],
  [COLUMN.multiplierRatio]: ["records.colMultiplier", "multiplier.torqueRatio"],
  [COLUMN.gearRatio]: ["records.colMultiplier", "multiplier.gearRatio"],
  [COLUMN.sourceRecord]: ["cpk.dataSource", "records.detail"],
  [COLUMN.sourceMode]: ["cpk.dataSource", "cpk.modeLabel"],
  [COLUMN.inspectionMode]: ["cpk.modeLabel"],
  [COLUMN.releaseTorque]: ["records.detailFinalTorque"],
  [COLUMN.releaseAngle]: ["records.detailFinalAngle"],
  [COLUMN.actualTorque]: ["records.colFinalTorque"],
  [COLUMN.tensionMeterModel]: ["cpk.vavSensorDevice", "header.model"],
  [COLUMN.tensionMeterSerial]: ["cpk.vavSensorDevice", "header.serial"],
  [COLUMN.tensionMeterFactor]: ["cpk.vavSensorDevice", "replace.torquefactor"],
  [COLUMN.torqueSensor]: ["cpk.rqlSensorDevice"],
  [COLUMN.torqueSensorModel]: ["cpk.rqlSensorDevice", "header.model"],
  [COLUMN.torqueSensorSerial]: ["cpk.rqlSensorDevice", "header.serial"],
  [COLUMN.torqueSensorFactor]: ["cpk.rqlSensorRatio"],
  [COLUMN.testSensorModel]: ["records.colSensor", "header.model"],
  [COLUMN.sensorModel]: ["records.colSensor", "header.model"],
  [COLUMN.testSensorSerial]: ["records.colSensor", "header.serial"],
  [COLUMN.sensorSerial]: ["records.colSensor", "header.serial"],
  [COLUMN.sensorToolForm]: ["records.colSensor", "records.colToolType"],
  [COLUMN.sensorSpec]: ["records.colSensor", "header.spec"],
  [COLUMN.sensorChannel]: ["records.colSensor", "pending.rf.pairing.037"],
  [COLUMN.okCount]: ["cpk.okCount"],
  [COLUMN.nokCount]: ["cpk.nokCount"],
};

// The chart's time axis label with seconds as its unit.
export function secondsAxisLabel(language: LanguageCode): string {
  return `${withoutTrailingBracket(translate("staBatch.axisTime", language))} (${secondsWord(language)})`;
}

// The rule every label falls back to, and the one the exports use alone.
export function generalLabel(label: string, language: LanguageCode): string {
  if (label === COLUMN.operator) return translate("users.username", language);
  if (label === COLUMN.measuredAtUtc) return translate("records.colTime", language);
  if (label === COLUMN.category) return withoutTrailingBracket(translate("page6.category", language));
  if (language === COLUMN_NAME_LANGUAGE) return label.replaceAll(OLDER_SENSOR_WORD, SENSOR_WORD);
  if (label === COLUMN.qc) return label;
  if (label === COLUMN.qcStatus) return `QC ${translate("records.colStatus", language)}`;
  if (label === COLUMN.timeSeconds) return secondsAxisLabel(language);
  if (label === COLUMN.promptSeconds) return translate("cpk.promptSeconds", language);
  if (label === COLUMN.workstationAndWorkpiece) {
    return `${translate("records.colWorkStation", language)} / ${translate("records.colWorkpiece", language)}`;
  }
  if (label === COLUMN.recordId) return `${translate("records.detail", language)} ID`;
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
  if (label === COLUMN.targetAngleTorque) return targetAngleTorque(language);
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

// A cell's text in `language`, before its numbers are written in the language's format.
export function cellText(cell: Cell, language: LanguageCode): string {
  if (typeof cell === "string") return cell;
  if ("key" in cell) return translate(cell.key, language);
  if ("mode" in cell) return modeTitle(cell.mode, language);
  if ("seconds" in cell) return `${cell.seconds} ${secondsWord(language)}`;
  if ("stored" in cell) return language === COLUMN_NAME_LANGUAGE ? cell.stored : cellText(cell.as, language);
  return cell.parts.map((part) => cellText(part, language)).join(" / ");
}

const NUMERIC_HEADERS = new Set<string>([
  COLUMN.localSequence, COLUMN.sequence, COLUMN.sample, COLUMN.sampleSequence, COLUMN.targetSamples, COLUMN.timeSeconds,
  COLUMN.angle, COLUMN.torqueFactor, COLUMN.tensionMeterFactor, COLUMN.torqueSensorFactor, COLUMN.sensorSpec,
  COLUMN.sensorChannel, COLUMN.pulse, COLUMN.batchCount, COLUMN.completedSteps, COLUMN.cycleCount, COLUMN.okCount,
  COLUMN.nokCount, COLUMN.initialTorque, COLUMN.targetTorque, COLUMN.finalTorque, COLUMN.actualTorque,
  COLUMN.releaseTorque, COLUMN.targetAngleTorque, COLUMN.residualTorque, COLUMN.torqueSensor, COLUMN.precision,
  COLUMN.upperLimit, COLUMN.lowerLimit, COLUMN.targetAngle, COLUMN.finalAngle, COLUMN.releaseAngle, COLUMN.angleRange,
  COLUMN.workTime, COLUMN.targetWorkTime, COLUMN.detectedWorkTime, COLUMN.promptSeconds, COLUMN.multiplierRatio,
  COLUMN.gearRatio, COLUMN.cp, COLUMN.cm, COLUMN.cpk, COLUMN.cmk,
]);

function isNumericHeader(header: string, language: LanguageCode): boolean {
  if (NUMERIC_HEADERS.has(header)) return true;
  return header.startsWith(`${translate("records.colTorque", language)} (`) || header.startsWith(`${COLUMN.torque} (`);
}

// Every number in `value` rewritten in the language's number format, keeping its count of decimals.
export function localizeNumbers(value: string, language: LanguageCode): string {
  return value.replace(/-?\d+(?:\.\d+)?/g, (number) => {
    const point = number.indexOf(".");
    const decimals = point < 0 ? 0 : number.length - point - 1;
    return formatNumber(Number(number), language, { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
  });
}

const TIME_HEADERS = new Set<string>([COLUMN.time, COLUMN.measuredAtUtc]);

// A cell as shown under `header` (the column name of its column) in the context's language.
export function localizeValue(header: string, value: Cell, context: ValueContext): string {
  const { language } = context;
  const shown = cellText(value, language);
  if (TIME_HEADERS.has(header)) return context.formatDateTime?.(shown) ?? DASH;
  return isNumericHeader(header, language) ? localizeNumbers(shown, language) : shown;
}
