// The tool inspection settings form's own steps, free of React: the profile with its defaults, the tolerance preset
// read back from stored limits, the editing rules that keep target, centre and limits together, the unit change,
// the checks of a submit in their order and the body of the save.

import { parseTorqueUnit, convertTorque } from "../../shell/units";
import type { Sensor } from "../sensors/sensorSerial";
import { targetRangeError, unsupportedUnit, type SettingsMessage } from "../work-settings/profileSettingsState";
import { checkTargetTorqueForSensor } from "../work-settings/workSettingsValidation";

// The reminder needs more than half a second: the alert shows half a second before the work time ends.
export const WORK_TIME_MINIMUM_SECONDS = 0.5;

export interface ToolInspectionProfile {
  id: string;
  workstation: string;
  tool_code: string;
  inspection_mode: string;
  sample_count: number;
  cpk_sample_window: number;
  target_torque: number;
  torque_unit: string;
  sensor_id: string;
  condition: string;
  precision_percent: number;
  tool_type: string;
  target5: number;
  condition5: string;
  precision5: number;
  target30: number;
  condition30: string;
  precision30: number;
  cpk_value5: number;
  cpk_value30: number;
  cmk_value5: number;
  cmk_value30: number;
  lower_specification5: number;
  upper_specification5: number;
  specification_center5: number;
  lower_specification30: number;
  upper_specification30: number;
  specification_center30: number;
  setup_completed: boolean;
  work_time_reminder_enabled: boolean;
  work_time_seconds: number;
}

// NaN stands for an empty number field.
export const DEFAULT_TOOL_INSPECTION_PROFILE: ToolInspectionProfile = {
  id: "",
  workstation: "",
  tool_code: "",
  inspection_mode: "torque_sensor",
  sample_count: 30,
  cpk_sample_window: 20,
  target_torque: Number.NaN,
  torque_unit: "Nm",
  sensor_id: "default-sensor-1",
  condition: "+ -",
  precision_percent: 10,
  tool_type: "Pulse",
  target5: 0,
  condition5: "+ -",
  precision5: 5,
  target30: Number.NaN,
  condition30: "+ -",
  precision30: 10,
  cpk_value5: 1.33,
  cpk_value30: 1.33,
  cmk_value5: 1.33,
  cmk_value30: 1.67,
  lower_specification5: 0,
  upper_specification5: 0,
  specification_center5: 0,
  lower_specification30: Number.NaN,
  upper_specification30: Number.NaN,
  specification_center30: Number.NaN,
  setup_completed: false,
  work_time_reminder_enabled: false,
  work_time_seconds: Number.NaN,
};

export type TolerancePreset = 5 | 10 | "custom";

export const SAMPLE_COUNTS = [30, 50, 100] as const;
export const TOOL_TYPES = ["Impact", "Pulse", "Wrench", "Clutch"] as const;

// The torques a unit change converts, of both the 5-point and the 30-point settings.
export const CONVERTED_FIELDS = [
  "target_torque",
  "target5",
  "target30",
  "lower_specification5",
  "upper_specification5",
  "specification_center5",
  "lower_specification30",
  "upper_specification30",
  "specification_center30",
] as const satisfies ReadonlyArray<keyof ToolInspectionProfile>;

// The first of ±5 % and ±10 % whose limits both lie within |target| × 0.001 of the stored ones, else custom;
// ±10 % when a value is missing.
export function detectTolerancePreset(target: number, lower: number, upper: number): TolerancePreset {
  if (![target, lower, upper].every(Number.isFinite)) return 10;
  const slack = Math.abs(target) * 0.001;
  for (const percent of [5, 10] as const) {
    const near = (value: number, wanted: number) => Math.abs(value - wanted) <= slack;
    if (near(lower, target * (1 - percent / 100)) && near(upper, target * (1 + percent / 100))) return percent;
  }
  return "custom";
}

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === "number" ? value : fallback;
}

// An answer over the defaults: "Hydraulic" is the Pulse button, a work time of 0 is an empty field.
export function profileFromAnswer(answer: Partial<ToolInspectionProfile>): ToolInspectionProfile {
  const merged: ToolInspectionProfile = { ...DEFAULT_TOOL_INSPECTION_PROFILE };
  for (const key of Object.keys(DEFAULT_TOOL_INSPECTION_PROFILE) as Array<keyof ToolInspectionProfile>) {
    const value = answer[key];
    if (value !== undefined && value !== null) (merged as unknown as Record<string, unknown>)[key] = value;
  }
  if (merged.tool_type === "Hydraulic") merged.tool_type = "Pulse";
  const seconds = finiteOr(merged.work_time_seconds, Number.NaN);
  merged.work_time_seconds = seconds === 0 ? Number.NaN : seconds;
  return merged;
}

export interface LoadedProfile {
  profile: ToolInspectionProfile;
  preset: TolerancePreset;
  message: SettingsMessage | null;
}

// A loaded profile: not set up, its target and limits are emptied for the operator to enter; the preset is read
// from the limits; the unit made canonical, or kept and named when no one knows it.
export function loadedProfile(answer: Partial<ToolInspectionProfile>): LoadedProfile {
  let incoming = answer;
  if (answer.setup_completed !== true) {
    incoming = {
      ...answer,
      target_torque: Number.NaN,
      target30: Number.NaN,
      lower_specification30: Number.NaN,
      upper_specification30: Number.NaN,
      specification_center30: Number.NaN,
    };
  }
  const preset = detectTolerancePreset(
    finiteOr(incoming.target_torque, Number.NaN),
    finiteOr(incoming.lower_specification30, Number.NaN),
    finiteOr(incoming.upper_specification30, Number.NaN),
  );
  const profile = profileFromAnswer(incoming);
  const unit = parseTorqueUnit(profile.torque_unit);
  if (unit === undefined) return { profile, preset, message: unsupportedUnit(profile.torque_unit) };
  return { profile: { ...profile, torque_unit: unit }, preset, message: null };
}

function twelveDigits(value: number): number {
  return Number.isFinite(value) ? Number(value.toPrecision(12)) : value;
}

// Target, 30-point target and centre move together; a preset recomputes the limits from them.
export function withTarget(profile: ToolInspectionProfile, target: number, preset: TolerancePreset): ToolInspectionProfile {
  const next = { ...profile, target_torque: target, target30: target, specification_center30: target };
  if (preset === "custom") return next;
  return {
    ...next,
    lower_specification30: twelveDigits(target * (1 - preset / 100)),
    upper_specification30: twelveDigits(target * (1 + preset / 100)),
  };
}

export function withPreset(profile: ToolInspectionProfile, preset: TolerancePreset): ToolInspectionProfile {
  return preset === "custom" ? profile : withTarget(profile, profile.target_torque, preset);
}

// Another sensor empties the target (and, under a preset, the limits).
export function withSensor(profile: ToolInspectionProfile, sensorId: string, preset: TolerancePreset): ToolInspectionProfile {
  return withTarget({ ...profile, sensor_id: sensorId }, Number.NaN, preset);
}

// The nine torques converted into the chosen unit; refused (with the unknown unit named, the old one first) when
// either unit is unknown.
export function withUnit(
  profile: ToolInspectionProfile,
  next: string,
): { profile: ToolInspectionProfile } | { message: SettingsMessage } {
  const from = parseTorqueUnit(profile.torque_unit);
  const to = parseTorqueUnit(next);
  if (from === undefined) return { message: unsupportedUnit(profile.torque_unit) };
  if (to === undefined) return { message: unsupportedUnit(next) };
  const changed: ToolInspectionProfile = { ...profile, torque_unit: to };
  for (const field of CONVERTED_FIELDS) changed[field] = convertTorque(profile[field], from, to);
  return { profile: changed };
}

const empty = (value: number) => !Number.isFinite(value);

// The checks of a submit in their order; the first failure's message, or null.
export function firstFailure(profile: ToolInspectionProfile, sensors: readonly Sensor[]): SettingsMessage | null {
  if (parseTorqueUnit(profile.torque_unit) === undefined) return unsupportedUnit(profile.torque_unit);
  if (profile.tool_code.trim() === "") return { key: "capability.workInfoRequired" };
  if (profile.sensor_id === "") return { key: "workSettings.selectTorqueSensor" };
  const sensor = sensors.find((entry) => entry.id === profile.sensor_id);
  const target = checkTargetTorqueForSensor(profile.target_torque, profile.torque_unit, sensor);
  if (target !== null) {
    return target.range === null ? { key: "workSettings.validTorqueSensorRequired" } : targetRangeError(target.range, profile.torque_unit);
  }
  if (empty(profile.lower_specification30)) return { key: "capability.lowerLimitRequired" };
  if (empty(profile.upper_specification30)) return { key: "capability.upperLimitRequired" };
  if (empty(profile.target30)) return { key: "capability.targetRequired" };
  if (empty(profile.specification_center30)) return { key: "capability.centerRequired" };
  if (!(SAMPLE_COUNTS as readonly number[]).includes(profile.sample_count)) return { key: "capability.sampleCountError" };
  if (!(profile.lower_specification30 < profile.upper_specification30)) return { key: "capability.limitsOrderError" };
  if (profile.target_torque < profile.lower_specification30 || profile.target_torque > profile.upper_specification30) {
    return { key: "capability.targetOutsideLimits" };
  }
  if (!(profile.cpk_value30 > 0) || !(profile.cmk_value30 > 0)) return { key: "capability.thresholdError" };
  const seconds = profile.work_time_seconds;
  if (profile.work_time_reminder_enabled && !(Number.isFinite(seconds) && seconds > WORK_TIME_MINIMUM_SECONDS)) {
    return { key: "page3.workTime" };
  }
  return null;
}

// Every field but `id` and `setup_completed`, in the profile's order; the work time always as a number.
export function saveBody(profile: ToolInspectionProfile): Record<string, unknown> {
  const { id: _id, setup_completed: _setup, ...rest } = profile;
  const seconds = profile.work_time_seconds;
  const body: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(rest)) body[key] = value;
  body.work_time_seconds = Number.isFinite(seconds) && seconds >= 0 ? seconds : 0;
  body.work_time_reminder_enabled = profile.work_time_reminder_enabled === true;
  return body;
}
