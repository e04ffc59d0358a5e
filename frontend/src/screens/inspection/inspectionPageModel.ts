// The tool inspection page's own numbers and texts, free of React: the profile values the page holds, the live
// correction, the samples of the realtime stream, the recent list and its statistics, the capture input and the
// report data handed to the capability report.

import { fillText, translate, type LanguageCode } from "../../i18n";
import { parseLocaleNumber } from "../../shell/localeFormat";
import { formatTorqueValue } from "../../shell/localeFormat";
import { parseTorqueUnit, toNewtonMetres, fromNewtonMetres, torqueUnitLabel } from "../../shell/units";
import type { StreamPoint } from "../../shell/realtime/realtimeTorqueRaw";
import type { TelemetrySample } from "../work/useWorkPage";
import type { CapabilityReportData } from "./capabilityReport";
import type { ClosedCycle } from "./cycleDetector";

export interface InspectionProfileView {
  loaded: boolean;
  target: number;
  // The canonical name, or the stored text when no one knows it.
  unit: string;
  unitKnown: boolean;
  tolerancePercent: number;
  lsl: number;
  usl: number;
  cpkWindow: number | null;
  collectionSize: number;
  cpkThreshold: number;
  cmkThreshold: number;
  workstation: string;
  toolNumber: string;
  mode: string;
  sensorId: string | null;
  reminderSeconds: number;
  setupCompleted: boolean;
}

// What the page shows until the profile has loaded.
export const PRELOAD_PROFILE: InspectionProfileView = {
  loaded: false,
  target: 10,
  unit: "Nm",
  unitKnown: true,
  tolerancePercent: 5,
  lsl: 9.5,
  usl: 10.5,
  cpkWindow: null,
  collectionSize: 30,
  cpkThreshold: 1.33,
  cmkThreshold: 1.67,
  workstation: "",
  toolNumber: "DEFAULT-DI",
  mode: "torque_sensor",
  sensorId: null,
  reminderSeconds: 0,
  setupCompleted: false,
};

function numberOf(value: unknown, fallback: number): number {
  return typeof value === "number" ? value : fallback;
}

function textOf(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

// The profile values of a loaded recipe (a `ToolInspectionProfile` as JSON).
export function profileView(recipe: Record<string, unknown>): InspectionProfileView {
  const storedUnit = textOf(recipe.torque_unit, "");
  const unit = parseTorqueUnit(storedUnit);
  const sampleCount = numberOf(recipe.sample_count, 30);
  const toolCode = textOf(recipe.tool_code, "");
  return {
    loaded: true,
    target: numberOf(recipe.target_torque, Number.NaN),
    unit: unit ?? storedUnit,
    unitKnown: unit !== undefined,
    tolerancePercent: numberOf(recipe.precision_percent, Number.NaN),
    lsl: numberOf(recipe.lower_specification30, Number.NaN),
    usl: numberOf(recipe.upper_specification30, Number.NaN),
    cpkWindow: typeof recipe.cpk_sample_window === "number" ? recipe.cpk_sample_window : null,
    collectionSize: sampleCount === 0 ? 30 : sampleCount,
    cpkThreshold: numberOf(recipe.cpk_value30, Number.NaN),
    cmkThreshold: numberOf(recipe.cmk_value30, Number.NaN),
    workstation: textOf(recipe.workstation, ""),
    toolNumber: toolCode === "" ? "DEFAULT-DI" : toolCode,
    mode: textOf(recipe.inspection_mode, "torque_sensor"),
    sensorId: typeof recipe.sensor_id === "string" ? recipe.sensor_id : null,
    reminderSeconds: recipe.work_time_reminder_enabled === true ? numberOf(recipe.work_time_seconds, 0) : 0,
    setupCompleted: recipe.setup_completed === true,
  };
}

function positiveFinite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value > 0;
}

// The global multiplier's total torque ratio: the product of the first `segment` torque ratios while it is "On"
// with a segment of 1 to 3, else 1; 1 again when the product is not a number above 0.
export function globalTorqueRatio(setting: unknown): number {
  if (typeof setting !== "object" || setting === null) return 1;
  const record = setting as Record<string, unknown>;
  const segment = record.segment;
  if (record.status !== "On" || typeof segment !== "number" || !Number.isInteger(segment) || segment < 1 || segment > 3) return 1;
  let product = 1;
  for (let i = 1; i <= segment; i += 1) product *= Number(record[`torque_ratio${i}`]);
  return positiveFinite(product) ? product : 1;
}

// A realtime point as a sample of the detector: the raw torque when it is above 0, else the torque in hundredths.
export function sampleOfStreamPoint(point: StreamPoint): TelemetrySample {
  let raw = 0;
  if (positiveFinite(point.raw_torque)) raw = point.raw_torque;
  else if (Number.isFinite(point.torque)) raw = Math.max(0, Math.round(point.torque * 100));
  const battery = Math.round(point.battery_percent ?? 0);
  return {
    static_torque_raw: raw,
    dynamic_hydraulic_raw: 0,
    dynamic_impact_raw: 0,
    seating_angle_degrees: point.angle ?? 0,
    instantaneous_torque_raw: raw,
    angular_velocity_dps: 0,
    pulse: point.pulse ?? 0,
    battery_percent: Math.min(100, Math.max(0, Number.isFinite(battery) ? battery : 0)),
  };
}

// The stored capture as the page reads it (`ToolInspectionDetailRow`).
export interface InspectionDetail {
  actual_torque: number;
  qc_status: string;
  source_mode?: string;
  torque_factor?: number | null;
  angle_factor?: number | null;
  reference_torque?: number | null;
  combination_no?: string | null;
  sensor_model?: string | null;
  sensor_tool_type?: number | null;
  sensor_serial?: string | null;
  sample_count?: number | null;
  cpk_sample_window?: number | null;
  cp?: number | null;
  cpk?: number | null;
  cm?: number | null;
  cmk?: number | null;
}

export interface CaptureAnswer {
  detail: InspectionDetail;
  collection_result_id: string;
  recent_sample_count: number;
  pending_outbox_count: number;
}

export interface RecentEntry {
  actual_torque: number;
  qc_status: string;
}

// A new collection id restarts the list with this capture; otherwise it is appended and cut to the newest N.
export function recentAfterAnswer(
  recent: readonly RecentEntry[],
  heldId: string | null,
  answer: CaptureAnswer,
  size: number,
): RecentEntry[] {
  const entry = { actual_torque: answer.detail.actual_torque, qc_status: answer.detail.qc_status };
  if (answer.collection_result_id !== heldId) return [entry];
  const next = [...recent, entry];
  return next.slice(Math.max(0, next.length - size));
}

export interface MeanDeviation {
  mean: number | null;
  deviation: number | null;
}

// Mean of one value up; sample deviation of two up, exactly 0 for equal values.
export function meanDeviation(values: readonly number[]): MeanDeviation {
  const n = values.length;
  if (n === 0) return { mean: null, deviation: null };
  const mean = values.reduce((sum, value) => sum + value, 0) / n;
  if (n < 2) return { mean, deviation: null };
  if (values.every((value) => value === values[0])) return { mean, deviation: 0 };
  return { mean, deviation: Math.sqrt(values.reduce((sum, value) => sum + (value - mean) ** 2, 0) / (n - 1)) };
}

export interface RecentSummary {
  n: number;
  ok: number;
  nok: number;
  mean: number | null;
  deviation: number | null;
  inSpecRatio: number | null;
}

export function recentSummary(recent: readonly RecentEntry[]): RecentSummary {
  const n = recent.length;
  const ok = recent.filter((entry) => entry.qc_status === "OK").length;
  const nok = recent.filter((entry) => entry.qc_status === "NOK").length;
  return { n, ok, nok, ...meanDeviation(recent.map((entry) => entry.actual_torque)), inSpecRatio: n === 0 ? null : (ok / n) * 100 };
}

// The mean and sigma line over the newest W values, in the unit without its label; none below W values.
export function windowStatsText(recent: readonly RecentEntry[], window: number | null, unit: string, language: LanguageCode): string | null {
  if (window === null || !(window > 0) || recent.length < window || parseTorqueUnit(unit) === undefined) return null;
  const { mean, deviation } = meanDeviation(recent.slice(recent.length - window).map((entry) => entry.actual_torque));
  if (mean === null) return null;
  const shown = (value: number | null) => (value === null ? "--" : formatTorqueValue(fromNewtonMetres(value, unit), language));
  return fillText(translate("capabilityWork.windowStats", language), { mean: shown(mean), sigma: shown(deviation) });
}

// The sample basis under an index: k collected of W needed.
export function sampleBasisText(count: number | null, window: number | null, language: LanguageCode): string {
  if (count === null || window === null) return translate("capabilityWork.awaitingSamples", language);
  if (count < window) return fillText(translate("capabilityWork.samplesPending", language), { count, required: window });
  return fillText(translate("capabilityWork.samplesUsed", language), { count: window });
}

// CMU and CML with the limits in N·m; none without spread or with an unknown unit.
export function cmuCml(summary: RecentSummary, profile: InspectionProfileView): { cmu: number | null; cml: number | null } {
  const { mean, deviation } = summary;
  if (!profile.unitKnown || mean === null || deviation === null || deviation === 0) return { cmu: null, cml: null };
  const usl = toNewtonMetres(profile.usl, profile.unit);
  const lsl = toNewtonMetres(profile.lsl, profile.unit);
  return { cmu: (usl - mean) / (3 * deviation), cml: (mean - lsl) / (3 * deviation) };
}

// A ratio of two typed numbers, else the detail's own factor.
export function shownFactor(numerator: number, denominator: number, stored: number | null | undefined): number | null {
  if (Number.isFinite(numerator) && Number.isFinite(denominator) && denominator !== 0) return numerator / denominator;
  return typeof stored === "number" && Number.isFinite(stored) ? stored : null;
}

export interface ManualEntries {
  swingTorque: string;
  swingAngle: string;
  referenceTorque: string;
  referenceAngle: string;
  combinationNo: string;
  combinationName: string;
  headGroupNo: string;
  torqueWrenchNo: string;
}

export const EMPTY_MANUAL_ENTRIES: ManualEntries = {
  swingTorque: "",
  swingAngle: "",
  referenceTorque: "",
  referenceAngle: "",
  combinationNo: "",
  combinationName: "",
  headGroupNo: "",
  torqueWrenchNo: "",
};

function typedNumber(text: string, language: LanguageCode): number | null {
  if (text.trim() === "") return null;
  const value = parseLocaleNumber(text, language);
  return Number.isFinite(value) ? value : null;
}

function typedText(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}

// The capture of a closed cycle. Only the residual modes have manual entries; the torque sensor mode sends null
// for all eight.
export function captureInput(
  cycle: ClosedCycle,
  mode: string,
  unit: string,
  entries: ManualEntries,
  language: LanguageCode,
  startNewCollection: boolean,
): Record<string, unknown> {
  const manual = mode === "torque_sensor" ? EMPTY_MANUAL_ENTRIES : entries;
  const torque = (text: string) => {
    const value = typedNumber(text, language);
    return value === null || parseTorqueUnit(unit) === undefined ? null : toNewtonMetres(value, unit);
  };
  return {
    actual_torque: cycle.actualTorque,
    pulse: cycle.pulse,
    maximum_torque_time: cycle.maximumTorqueTime,
    source_mode: mode,
    swing_torque: torque(manual.swingTorque),
    swing_angle: typedNumber(manual.swingAngle, language),
    reference_torque: torque(manual.referenceTorque),
    reference_angle: typedNumber(manual.referenceAngle, language),
    combination_no: typedText(manual.combinationNo),
    combination_name: typedText(manual.combinationName),
    head_group_no: typedText(manual.headGroupNo),
    torque_wrench_no: typedText(manual.torqueWrenchNo),
    start_new_collection: startNewCollection,
  };
}

const MODE_LABEL_KEYS: Readonly<Record<string, string>> = {
  residual_torque: "cpk.modeResidualTorque",
  residual_and_torque_sensor: "cpk.modeBoth",
  torque_sensor: "cpk.modeTorqueSensor",
};

export function modeLabel(mode: string, language: LanguageCode): string {
  return translate(MODE_LABEL_KEYS[mode] ?? "cpk.modeTorqueSensor", language);
}

export function pageTitle(mode: string, language: LanguageCode): string {
  const tr = (key: string) => translate(key, language);
  if (mode === "torque_sensor") return `${tr("cpk.title")} ${tr("btn.work")}`;
  if (mode === "residual_torque") return tr("cpk.residualPageTitle");
  if (mode === "residual_and_torque_sensor") return tr("cpk.bothPageTitle");
  return tr("cpk.otherModePageTitle");
}

// The report's data: none while the unit is unknown.
export function reportDataOf(
  recent: readonly RecentEntry[],
  profile: InspectionProfileView,
  detail: InspectionDetail | null,
  sampleBasis: { cpk: string; cmk: string },
  inSpecRatio: number | null,
): CapabilityReportData | null {
  if (!profile.unitKnown) return null;
  const index = (value: number | null | undefined) => (typeof value === "number" ? value : null);
  return {
    samples: recent.map((entry) => ({ value: fromNewtonMetres(entry.actual_torque, profile.unit), inSpec: entry.qc_status === "OK" })),
    lsl: profile.lsl,
    usl: profile.usl,
    unitLabel: torqueUnitLabel(profile.unit),
    indices: { cp: index(detail?.cp), cpk: index(detail?.cpk), cm: index(detail?.cm), cmk: index(detail?.cmk) },
    thresholds: { cpk: profile.cpkThreshold, cmk: profile.cmkThreshold },
    sampleBasis,
    inSpecRatio,
  };
}
