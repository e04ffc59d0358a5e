// The record detail view's model: the fields of one opened row, their groups and summary cards, and the curve
// drawn from the record's stored chart samples.

import { translate, type LanguageCode } from "../../i18n";
import { parseTorqueUnit, toNewtonMetres } from "../../shell/units";
import type { ChartSeries } from "../../shell/realtime/realtimeTorqueRaw";
import { COLUMN, SENSOR_COLUMN_PREFIX } from "./recordTerms";
import {
  SENSOR_COLUMNS,
  angleRange,
  conditionSymbol,
  detectionMode,
  familyName,
  formatAngle,
  inspectionModeLabel,
  formatTolerance,
  formatTorque,
  gearRatio,
  isClutchTool,
  modeTitle,
  multiplierRatio,
  plainField,
  qcLabel,
  secondsText,
  sensorDisplayNameOf,
  sensorSerial,
  sourceModeLabel,
  toolTypeLabel,
  twoDecimals,
  workModeText,
  type Cell,
  type FamilyKey,
  type FormatContext,
  type RecordRow,
} from "./recordVocabulary";

export interface DetailField {
  // The field's column name.
  label: string;
  value: Cell;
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

function detailFields(family: FamilyKey, row: RecordRow, context: FormatContext): DetailField[] {
  const f = (label: string, value: Cell): DetailField => ({ label, value });
  const torque = (key: string, stored: unknown = "Nm") => formatTorque(row[key], row, stored, context);
  const id = f(COLUMN.recordId, plainField(row.id));
  const sequence = f(COLUMN.localSequence, plainField(row.local_sequence));
  const time = f(COLUMN.time, plainField(row.measured_at_utc));
  const result = qcLabel(row.qc_status);
  const storedUnit = row.torque_unit;
  switch (family) {
    case "static":
      return [
        id,
        sequence,
        time,
        f(COLUMN.result, result),
        f(COLUMN.workMode, workModeText(row.work_mode)),
        f(COLUMN.initialTorque, torque("start_torque")),
        f(COLUMN.targetTorque, torque("target_torque", storedUnit)),
        f(COLUMN.finalTorque, torque("actual_torque", storedUnit)),
        f(COLUMN.condition, conditionSymbol(row.condition)),
        f(COLUMN.precision, formatTolerance(row.target_torque, row.precision_percent, row, storedUnit, context)),
        f(COLUMN.multiplierRatio, multiplierRatio(row)),
        f(COLUMN.workstation, plainField(row.workstation)),
        f(COLUMN.workpiece, plainField(row.workpiece_number)),
        f(COLUMN.operator, plainField(row.operator_name)),
      ];
    case "dynamic": {
      const clutch = isClutchTool(row.tool_type);
      const target = num(row.target_work_time_ms);
      return [
        id,
        sequence,
        f(COLUMN.workpiece, plainField(row.workpiece_number)),
        f(COLUMN.targetTorque, torque("target_torque", storedUnit)),
        f(COLUMN.finalTorque, torque("actual_torque", storedUnit)),
        f(COLUMN.toolForm, toolTypeLabel(row.tool_type)),
        ...(clutch
          ? [
              f(COLUMN.targetWorkTime, target === undefined ? DASH : secondsText(target / 1000)),
              f(COLUMN.detectedWorkTime, secondsText(row.maximum_torque_time_seconds)),
              f(COLUMN.detectionMode, detectionMode(row)),
              f(COLUMN.batchCount, plainField(row.batch_count)),
            ]
          : [
              f(COLUMN.detectionMode, detectionMode(row)),
              f(COLUMN.workTime, secondsText(row.maximum_torque_time_seconds)),
              f(COLUMN.pulse, plainField(row.pulse)),
            ]),
        f(COLUMN.qcStatus, result),
        f(COLUMN.operator, plainField(row.operator_name)),
        time,
      ];
    }
    case "torqueAngle":
      return [
        id,
        sequence,
        f(COLUMN.combinationNo, plainField(row.combination_no)),
        f(COLUMN.workpiece, plainField(row.workpiece_number)),
        f(COLUMN.workMode, workModeText(row.work_mode)),
        f(COLUMN.initialTorque, torque("start_torque")),
        f(COLUMN.targetTorque, torque("target_torque")),
        f(COLUMN.finalTorque, torque("actual_torque")),
        f(COLUMN.condition, conditionSymbol(row.torque_condition)),
        f(COLUMN.precision, formatTolerance(row.target_torque, row.torque_precision_percent, row, "Nm", context)),
        f(COLUMN.targetAngle, formatAngle(row.target_angle)),
        f(COLUMN.angleRange, angleRange(row)),
        f(COLUMN.finalAngle, formatAngle(row.actual_angle)),
        f(COLUMN.multiplierRatio, multiplierRatio(row)),
        f(COLUMN.gearRatio, gearRatio(row)),
        f(COLUMN.result, result),
        time,
      ];
    case "torqueTest":
      return [
        id,
        sequence,
        f(COLUMN.workpiece, plainField(row.workpiece_number)),
        f(COLUMN.initialTorque, torque("start_torque")),
        f(COLUMN.targetTorque, torque("target_torque")),
        f(COLUMN.targetAngleTorque, torque("angle_torque")),
        f(COLUMN.targetAngle, twoDecimals(row.target_angle)),
        f(COLUMN.releaseAngle, twoDecimals(row.let_go_angle)),
        f(COLUMN.releaseTorque, torque("let_go_torque")),
        f(COLUMN.multiplierRatio, multiplierRatio(row)),
        f(COLUMN.gearRatio, gearRatio(row)),
        f(COLUMN.qcStatus, result),
        time,
      ];
    case "batch": {
      const station = plainField(row.workstation);
      const family = familyName(row.category);
      return [
        id,
        sequence,
        f(COLUMN.batchName, plainField(row.batch_combination_name)),
        f(COLUMN.workstationAndWorkpiece, `${station} / ${plainField(row.workpiece_number)}`),
        f(COLUMN.workStep, plainField(row.step_number)),
        f(COLUMN.workMode, family),
        f(COLUMN.stepResults, { parts: [plainField(row.step_number), family, result] }),
        f(COLUMN.operator, plainField(row.operator_name)),
        f(COLUMN.finalTorque, torque("actual_torque", str(row.torque_unit) ?? "Nm")),
        f(COLUMN.finalAngle, twoDecimals(row.actual_angle)),
        f(COLUMN.completionAction, plainField(row.completion_action)),
        f(COLUMN.completedSteps, plainField(row.completed_steps)),
        f(COLUMN.cycleCount, plainField(row.cycle_count)),
        f(COLUMN.sourceRecord, `${plainField(row.source_record_kind)} / ${plainField(row.source_record_id)}`),
        f(COLUMN.qcStatus, result),
        time,
      ];
    }
    case "toolInspection":
      return [
        id,
        f(COLUMN.inspectionMode, inspectionModeLabel(row.inspection_mode)),
        f(COLUMN.sourceMode, sourceModeLabel(row.source_mode)),
        f(COLUMN.targetTorque, torque("target_torque")),
        f(COLUMN.finalTorque, torque("actual_torque")),
        f(COLUMN.pulse, plainField(row.pulse)),
        f(COLUMN.workTime, twoDecimals(row.maximum_torque_time)),
        f(COLUMN.combinationNo, plainField(row.combination_no)),
        f(COLUMN.cpk, twoDecimals(row.cpk)),
        f(COLUMN.cmk, twoDecimals(row.cmk)),
        f(COLUMN.qcStatus, result),
        f(COLUMN.time, plainField(row.captured_at)),
      ];
    case "residual":
      return [
        id,
        f(COLUMN.inspectionMode, inspectionModeLabel(row.inspection_mode)),
        f(COLUMN.sourceMode, sourceModeLabel(row.source_mode)),
        f(COLUMN.targetTorque, torque("target_torque")),
        f(COLUMN.residualTorque, torque("actual_torque")),
        f(COLUMN.torqueFactor, plainField(row.torque_factor)),
        f(COLUMN.promptSeconds, twoDecimals(row.maximum_torque_time)),
        f(COLUMN.tensionMeterModel, sensorDisplayNameOf(row.sensor_model, context)),
        f(COLUMN.tensionMeterSerial, sensorSerial(row.sensor_serial)),
        f(COLUMN.workstation, plainField(row.workstation)),
        f(COLUMN.toolModel, plainField(row.tool_code)),
        f(COLUMN.qcStatus, result),
        f(COLUMN.time, plainField(row.captured_at)),
      ];
    case "residualAndSensor":
      return [
        id,
        f(COLUMN.inspectionMode, inspectionModeLabel(row.inspection_mode)),
        f(COLUMN.sourceMode, sourceModeLabel(row.source_mode)),
        f(COLUMN.torqueSensor, torque("actual_torque")),
        f(COLUMN.residualTorque, torque("reference_torque")),
        f(COLUMN.tensionMeterFactor, plainField(row.torque_factor)),
        f(COLUMN.torqueSensorModel, sensorDisplayNameOf(row.sensor_model, context)),
        f(COLUMN.torqueSensorSerial, sensorSerial(row.sensor_serial)),
        f(COLUMN.torqueSensorFactor, plainField(row.torque_sensor_factor)),
        f(COLUMN.workstation, plainField(row.workstation)),
        f(COLUMN.toolModel, plainField(row.tool_code)),
        f(COLUMN.qcStatus, result),
        f(COLUMN.time, plainField(row.captured_at)),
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

const JUDGEMENT = new Set<string>([
  COLUMN.result, COLUMN.qcStatus, COLUMN.targetTorque, COLUMN.condition, COLUMN.precision, COLUMN.targetAngle,
  COLUMN.angleRange,
]);

export function fieldGroups(fields: readonly DetailField[]): {
  judgement: DetailField[];
  parameters: DetailField[];
  sensor: DetailField[];
} {
  const shown = fields.filter((field) => field.label !== COLUMN.sensorToolForm);
  return {
    judgement: shown.filter((field) => JUDGEMENT.has(field.label)),
    parameters: shown.filter((field) => !field.label.startsWith(SENSOR_COLUMN_PREFIX)),
    sensor: shown.filter((field) => field.label.startsWith(SENSOR_COLUMN_PREFIX)),
  };
}

const CARD_CANDIDATES: readonly string[] = [
  COLUMN.result, COLUMN.qcStatus, COLUMN.finalTorque, COLUMN.targetAngleTorque, COLUMN.residualTorque,
  COLUMN.targetTorque, COLUMN.finalAngle, COLUMN.workTime,
];

export function summaryCards(record: DetailRecord): DetailField[] {
  const value = (label: string) => record.fields.find((field) => field.label === label)?.value;
  if (record.family === "static" || record.family === "torqueAngle") {
    const labels =
      record.family === "static"
        ? [COLUMN.result, COLUMN.finalTorque, COLUMN.targetTorque, COLUMN.precision]
        : [COLUMN.result, COLUMN.finalTorque, COLUMN.finalAngle, COLUMN.angleRange];
    return labels.map((label) => ({ label, value: value(label) ?? DASH }));
  }
  return CARD_CANDIDATES.filter((label) => value(label) !== undefined)
    .slice(0, 4)
    .map((label) => ({ label, value: value(label) as Cell }));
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
