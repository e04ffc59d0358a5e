// The record detail view's model: the fields of one opened row, their groups and summary cards, and the curve
// drawn from the record's stored chart samples.

import { translate, type LanguageCode } from "../../i18n";
import { parseTorqueUnit, toNewtonMetres } from "../../shell/units";
import type { ChartSeries } from "../../shell/realtime/realtimeTorqueRaw";
import {
  SENSOR_COLUMNS,
  angleRange,
  conditionSymbol,
  detectionMode,
  familyName,
  formatAngle,
  formatTolerance,
  formatTorque,
  gearRatio,
  isClutchTool,
  modeTitle,
  multiplierRatio,
  plainField,
  qcLabel,
  sensorDisplayNameOf,
  sensorSerial,
  toolTypeLabel,
  twoDecimals,
  workModeText,
  type FamilyKey,
  type FormatContext,
  type RecordRow,
} from "./recordVocabulary";

export interface DetailField {
  label: string;
  value: string;
}

export interface ChartReference {
  recordKind: "torque_wrench" | "power_tool" | "torque_angle" | "torque_inspection" | "batch_job";
  recordId: string;
  sampleCount: number;
  targetTorque?: number;
  torqueCondition?: string;
  torquePrecisionPercent?: number;
  targetAngle?: number;
  angleCondition?: string;
  anglePrecision?: number;
  controlMode?: string;
  // The row's display unit snapshot: its stored torques are newton metres already.
  displayUnitSnapshot?: string;
  storedUnit: string;
}

export interface DetailRecord {
  key: string;
  family: FamilyKey;
  modeLabel: string;
  fields: DetailField[];
  chart?: ChartReference;
}

export interface ChartSample {
  sample_index: number;
  time_seconds: number;
  torque: number;
  angle: number | null;
}

const num = (value: unknown): number | undefined =>
  typeof value === "number" && Number.isFinite(value) ? value : undefined;
const str = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const DASH = "--";

function unitOf(row: RecordRow, fallback: string): string {
  return str(row.torque_unit) ?? fallback;
}

function inspectionModeLabel(value: unknown): string {
  switch (value) {
    case "residual_torque":
      return "殘餘扭矩模式";
    case "torque_sensor":
      return "能力檢測";
    case "residual_and_torque_sensor":
      return "殘餘扭矩 + 能力檢測模式";
    default:
      return plainField(value);
  }
}

function sourceModeLabel(value: unknown): string {
  switch (value) {
    case "residual_torque":
      return "殘餘扭矩";
    case "torque_sensor":
      return "能力檢測";
    case "residual_and_torque_sensor":
      return "殘餘扭矩 + 能力檢測";
    case "manual_reference":
      return "手動參考";
    case "static_torque":
      return "扭矩扳手";
    default:
      return plainField(value);
  }
}

function detailFields(family: FamilyKey, row: RecordRow, context: FormatContext): DetailField[] {
  const f = (label: string, value: string): DetailField => ({ label, value });
  const torque = (key: string, stored: unknown = "Nm") => formatTorque(row[key], row, stored, context);
  const id = f("紀錄 ID", plainField(row.id));
  const sequence = f("本機序號", plainField(row.local_sequence));
  const time = f("時間", plainField(row.measured_at_utc));
  const result = qcLabel(row.qc_status);
  const storedUnit = row.torque_unit;
  switch (family) {
    case "static":
      return [
        id,
        sequence,
        time,
        f("結果", result),
        f("工作模式", workModeText(row.work_mode)),
        f("初始扭矩", torque("start_torque")),
        f("目標扭矩", torque("target_torque", storedUnit)),
        f("最終扭矩", torque("actual_torque", storedUnit)),
        f("公差標準", conditionSymbol(row.condition)),
        f("公差範圍", formatTolerance(row.target_torque, row.precision_percent, row, storedUnit, context)),
        f("倍力器扭矩比", multiplierRatio(row)),
        f("工作站", plainField(row.workstation)),
        f("工件編號", plainField(row.workpiece_number)),
        f("操作員", plainField(row.operator_name)),
      ];
    case "dynamic": {
      const clutch = isClutchTool(row.tool_type);
      const seconds = (value: unknown) => (num(value) === undefined ? DASH : `${(value as number).toFixed(2)} 秒`);
      const target = num(row.target_work_time_ms);
      return [
        id,
        sequence,
        f("工件編號", plainField(row.workpiece_number)),
        f("目標扭矩", torque("target_torque", storedUnit)),
        f("最終扭矩", torque("actual_torque", storedUnit)),
        f("工具形式", toolTypeLabel(row.tool_type)),
        ...(clutch
          ? [
              f("目標工作時間", target === undefined ? DASH : seconds(target / 1000)),
              f("偵測工作時間", seconds(row.maximum_torque_time_seconds)),
              f("偵測模式", detectionMode(row)),
              f("批次作業數量", plainField(row.batch_count)),
            ]
          : [
              f("偵測模式", detectionMode(row)),
              f("工作時間", seconds(row.maximum_torque_time_seconds)),
              f("脈衝數", plainField(row.pulse)),
            ]),
        f("QC 狀態", result),
        f("操作員", plainField(row.operator_name)),
        time,
      ];
    }
    case "torqueAngle":
      return [
        id,
        sequence,
        f("組合編號", plainField(row.combination_no)),
        f("工件編號", plainField(row.workpiece_number)),
        f("工作模式", workModeText(row.work_mode)),
        f("初始扭矩", torque("start_torque")),
        f("目標扭矩", torque("target_torque")),
        f("最終扭矩", torque("actual_torque")),
        f("公差標準", conditionSymbol(row.torque_condition)),
        f("公差範圍", formatTolerance(row.target_torque, row.torque_precision_percent, row, "Nm", context)),
        f("目標角度", formatAngle(row.target_angle)),
        f("角度範圍", angleRange(row)),
        f("最終角度", formatAngle(row.actual_angle)),
        f("倍力器扭矩比", multiplierRatio(row)),
        f("倍力器齒輪比", gearRatio(row)),
        f("結果", result),
        time,
      ];
    case "torqueTest":
      return [
        id,
        sequence,
        f("工件編號", plainField(row.workpiece_number)),
        f("初始扭矩", torque("start_torque")),
        f("目標扭矩", torque("target_torque")),
        f("目標角度扭矩", torque("angle_torque")),
        f("目標角度", twoDecimals(row.target_angle)),
        f("鬆開角度", twoDecimals(row.let_go_angle)),
        f("鬆開扭矩", torque("let_go_torque")),
        f("倍力器扭矩比", multiplierRatio(row)),
        f("倍力器齒輪比", gearRatio(row)),
        f("QC 狀態", result),
        time,
      ];
    case "batch": {
      const station = plainField(row.workstation);
      const family = familyName(row.category);
      return [
        id,
        sequence,
        f("批次名稱", plainField(row.batch_combination_name)),
        f("工作站 / 工件編號", `${station} / ${plainField(row.workpiece_number)}`),
        f("工作步驟", plainField(row.step_number)),
        f("工作模式", family),
        f("工作步驟結果", `${plainField(row.step_number)} / ${family} / ${result}`),
        f("操作員", plainField(row.operator_name)),
        f("最終扭矩", torque("actual_torque", str(row.torque_unit) ?? "Nm")),
        f("最終角度", twoDecimals(row.actual_angle)),
        f("完成動作", plainField(row.completion_action)),
        f("完成步驟", plainField(row.completed_steps)),
        f("循環次數", plainField(row.cycle_count)),
        f("來源紀錄", `${plainField(row.source_record_kind)} / ${plainField(row.source_record_id)}`),
        f("QC 狀態", result),
        time,
      ];
    }
    case "toolInspection":
      return [
        id,
        f("檢測模式", inspectionModeLabel(row.inspection_mode)),
        f("來源模式", sourceModeLabel(row.source_mode)),
        f("目標扭矩", torque("target_torque")),
        f("最終扭矩", torque("actual_torque")),
        f("脈衝數", plainField(row.pulse)),
        f("工作時間", twoDecimals(row.maximum_torque_time)),
        f("組合編號", plainField(row.combination_no)),
        f("CPK", twoDecimals(row.cpk)),
        f("CMK", twoDecimals(row.cmk)),
        f("QC 狀態", result),
        f("時間", plainField(row.captured_at)),
      ];
    case "residual":
      return [
        id,
        f("檢測模式", inspectionModeLabel(row.inspection_mode)),
        f("來源模式", sourceModeLabel(row.source_mode)),
        f("目標扭矩", torque("target_torque")),
        f("殘餘扭矩", torque("actual_torque")),
        f("扭矩係數", plainField(row.torque_factor)),
        f("工作提示時間 (秒)", twoDecimals(row.maximum_torque_time)),
        f("扭矩張力計型號", sensorDisplayNameOf(row.sensor_model, context)),
        f("扭矩張力計序號", sensorSerial(row.sensor_serial)),
        f("工作站", plainField(row.workstation)),
        f("工具型號", plainField(row.tool_code)),
        f("QC 狀態", result),
        f("時間", plainField(row.captured_at)),
      ];
    case "residualAndSensor":
      return [
        id,
        f("檢測模式", inspectionModeLabel(row.inspection_mode)),
        f("來源模式", sourceModeLabel(row.source_mode)),
        f("扭矩傳感器", torque("actual_torque")),
        f("殘餘扭矩", torque("reference_torque")),
        f("扭矩張力計係數", plainField(row.torque_factor)),
        f("扭矩傳感器型號", sensorDisplayNameOf(row.sensor_model, context)),
        f("扭矩傳感器序號", sensorSerial(row.sensor_serial)),
        f("扭矩傳感器係數", plainField(row.torque_sensor_factor)),
        f("工作站", plainField(row.workstation)),
        f("工具型號", plainField(row.tool_code)),
        f("QC 狀態", result),
        f("時間", plainField(row.captured_at)),
      ];
  }
}

function modeLabelOf(family: FamilyKey, language: LanguageCode): string {
  switch (family) {
    case "static":
      return translate("records.staticDetailMode", language);
    case "dynamic":
      return modeTitle("power_tool", language);
    case "torqueAngle":
      return modeTitle("torque_angle", language);
    case "torqueTest":
      return modeTitle("torque_inspection", language);
    case "batch":
      return translate("records.batchDetailMode", language);
    case "toolInspection":
      return modeTitle("tool_inspection", language);
    case "residual":
      return translate("records.residualDetailMode", language);
    case "residualAndSensor":
      return translate("records.residualAndSensorDetailMode", language);
  }
}

function chartReference(family: FamilyKey, row: RecordRow): ChartReference | undefined {
  const base = {
    recordId: String(row.id ?? ""),
    sampleCount: num(row.chart_sample_count) ?? 0,
    targetTorque: num(row.target_torque),
    displayUnitSnapshot: parseTorqueUnit(row.display_torque_unit),
  };
  switch (family) {
    case "static":
    case "dynamic":
      return {
        ...base,
        recordKind: family === "static" ? "torque_wrench" : "power_tool",
        torqueCondition: str(row.condition),
        torquePrecisionPercent: num(row.precision_percent),
        storedUnit: unitOf(row, "Nm"),
      };
    case "torqueAngle":
      return {
        ...base,
        recordKind: "torque_angle",
        torqueCondition: str(row.torque_condition),
        torquePrecisionPercent: num(row.torque_precision_percent),
        targetAngle: num(row.target_angle),
        angleCondition: str(row.angle_condition),
        anglePrecision: num(row.angle_precision),
        controlMode: str(row.control_mode),
        storedUnit: "Nm",
      };
    case "torqueTest":
      return {
        ...base,
        recordKind: "torque_inspection",
        torqueCondition: str(row.condition),
        torquePrecisionPercent: num(row.precision_percent),
        targetAngle: num(row.target_angle),
        storedUnit: "Nm",
      };
    case "batch": {
      const control = str(row.control_mode);
      return {
        ...base,
        recordKind: "batch_job",
        torqueCondition: str(row.torque_condition),
        torquePrecisionPercent: num(row.torque_precision),
        targetAngle: num(row.target_angle),
        angleCondition: str(row.angle_condition),
        anglePrecision: num(row.angle_precision),
        controlMode: control === "Torque" || control === "Angle" ? control : undefined,
        storedUnit: unitOf(row, "Nm"),
      };
    }
    default:
      return undefined;
  }
}

// The detail record of an opened row: the family's fields, then the five sensor fields.
export function buildDetail(
  key: string,
  family: FamilyKey,
  row: RecordRow,
  context: FormatContext,
  language: LanguageCode,
): DetailRecord {
  const sensors = SENSOR_COLUMNS.map((column) => ({ label: column.header, value: column.value(row, context, 0) }));
  return {
    key,
    family,
    modeLabel: modeLabelOf(family, language),
    fields: [...detailFields(family, row, context), ...sensors],
    chart: chartReference(family, row),
  };
}

const JUDGEMENT = new Set(["結果", "QC 狀態", "目標扭矩", "公差標準", "公差範圍", "目標角度", "角度範圍"]);
const SENSOR_PREFIX = "扭矩感測器";

export function fieldGroups(fields: readonly DetailField[]): {
  judgement: DetailField[];
  parameters: DetailField[];
  sensor: DetailField[];
} {
  const shown = fields.filter((field) => field.label !== "扭矩感測器工具形式");
  return {
    judgement: shown.filter((field) => JUDGEMENT.has(field.label)),
    parameters: shown.filter((field) => !field.label.startsWith(SENSOR_PREFIX)),
    sensor: shown.filter((field) => field.label.startsWith(SENSOR_PREFIX)),
  };
}

const CARD_CANDIDATES = ["結果", "QC 狀態", "最終扭矩", "目標角度扭矩", "殘餘扭矩", "目標扭矩", "最終角度", "工作時間"];

export function summaryCards(record: DetailRecord): DetailField[] {
  const value = (label: string) => record.fields.find((field) => field.label === label)?.value;
  if (record.family === "static" || record.family === "torqueAngle") {
    const labels =
      record.family === "static" ? ["結果", "最終扭矩", "目標扭矩", "公差範圍"] : ["結果", "最終扭矩", "最終角度", "角度範圍"];
    return labels.map((label) => ({ label, value: value(label) ?? DASH }));
  }
  return CARD_CANDIDATES.filter((label) => value(label) !== undefined)
    .slice(0, 4)
    .map((label) => ({ label, value: value(label) as string }));
}

// Torque only for wrench and power tool curves, and for batch curves without a numeric target angle.
export function torqueOnly(reference: ChartReference): boolean {
  if (reference.recordKind === "torque_wrench" || reference.recordKind === "power_tool") return true;
  return reference.recordKind === "batch_job" && reference.targetAngle === undefined;
}

export function curveSeries(samples: readonly ChartSample[], reference: ChartReference): ChartSeries {
  const t0 = samples.length > 0 ? samples[0].time_seconds : 0;
  const toNm = (value: number) =>
    reference.displayUnitSnapshot !== undefined
      ? value
      : toNewtonMetres(value, parseTorqueUnit(reference.storedUnit) ?? "Nm");
  const series: ChartSeries = {
    timeMs: samples.map((sample) => Math.round((sample.time_seconds - t0) * 1000 * 1000) / 1000),
    torqueNm: samples.map((sample) => toNm(sample.torque)),
  };
  if (!torqueOnly(reference)) series.angleDeg = samples.map((sample) => sample.angle ?? Number.NaN);
  return series;
}

export function targetTorqueNm(reference: ChartReference): number | undefined {
  if (reference.targetTorque === undefined) return undefined;
  if (reference.displayUnitSnapshot !== undefined) return reference.targetTorque;
  return toNewtonMetres(reference.targetTorque, parseTorqueUnit(reference.storedUnit) ?? "Nm");
}
