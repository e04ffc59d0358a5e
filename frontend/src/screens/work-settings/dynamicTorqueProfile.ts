// The power tool settings page's own steps, free of React. The mode has no multiplier of its own (the global one
// applies), always detects the maximum and counts no pulses.

import { parseTorqueUnit } from "../../shell/units";
import type { Sensor } from "../sensors/sensorSerial";
import {
  batchCountToSend,
  isWholeNumberIn,
  numberOrNaN,
  targetRangeError,
  unitOnLoad,
  unsupportedUnit,
  type SettingsMessage,
} from "./profileSettingsState";
import { checkTargetTorqueForSensor } from "./workSettingsValidation";

export interface DynamicTorqueProfile {
  name: string;
  workstation: string;
  workpiece_number: string;
  target_torque: number;
  torque_unit: string;
  sensor_id: string;
  condition: string;
  precision_percent: number;
  tool_type: string;
  detection_mode: string;
  target_work_time_ms: number;
  detect_work_time: boolean;
  time_condition: string;
  time_precision_seconds: number;
  pulse_threshold: number;
  pulse_detection_enabled: boolean;
  work_time_reminder_enabled: boolean;
  batch_enabled: boolean;
  batch_count: number;
  multiplier_enabled: boolean;
  multiplier_ratio: number;
}

export const INITIAL_DYNAMIC_PROFILE: DynamicTorqueProfile = {
  name: "",
  workstation: "",
  workpiece_number: "",
  target_torque: Number.NaN,
  torque_unit: "Nm",
  sensor_id: "default-sensor-1",
  condition: "plus_minus",
  precision_percent: Number.NaN,
  tool_type: "Pulse",
  detection_mode: "max",
  target_work_time_ms: 0,
  detect_work_time: false,
  time_condition: "Off",
  time_precision_seconds: Number.NaN,
  pulse_threshold: 0,
  pulse_detection_enabled: false,
  work_time_reminder_enabled: false,
  batch_enabled: false,
  batch_count: Number.NaN,
  multiplier_enabled: false,
  multiplier_ratio: 1,
};

export const TOOL_TYPES = ["Pulse", "Impact", "Clutch"] as const;

// Work time belongs to the tools that strike: pulse and impact tools.
export function hasWorkTime(toolType: string): boolean {
  return toolType === "Pulse" || toolType === "Impact";
}

type DynamicAnswer = DynamicTorqueProfile & { id?: unknown; setup_completed?: boolean };

export function dynamicCopyFromAnswer(answer: DynamicAnswer): { copy: DynamicTorqueProfile; message: SettingsMessage | null } {
  const { id: _id, setup_completed, ...profile } = answer;
  const nutrunner = profile.tool_type === "Nutrunner";
  const base: DynamicTorqueProfile = {
    ...INITIAL_DYNAMIC_PROFILE,
    ...profile,
    target_torque: setup_completed ? numberOrNaN(profile.target_torque) : Number.NaN,
    precision_percent: numberOrNaN(profile.precision_percent),
    time_precision_seconds: numberOrNaN(profile.time_precision_seconds),
    batch_count: numberOrNaN(profile.batch_count),
    // Hydraulic and nutrunner tools are worked as pulse tools; a nutrunner turns the multiplier on.
    tool_type: nutrunner || profile.tool_type === "Hydraulic" ? "Pulse" : profile.tool_type,
    multiplier_enabled: nutrunner ? true : profile.multiplier_enabled,
    detection_mode: "max",
  };
  const loaded = unitOnLoad(profile.torque_unit, [base.target_torque]);
  if ("unknownUnit" in loaded) return { copy: base, message: unsupportedUnit(loaded.unknownUnit) };
  return { copy: { ...base, target_torque: loaded.values[0], torque_unit: loaded.unit }, message: null };
}

export function dynamicFirstFailure(copy: DynamicTorqueProfile, sensors: readonly Sensor[]): SettingsMessage | null {
  if (parseTorqueUnit(copy.torque_unit) === undefined) return unsupportedUnit(copy.torque_unit);
  if (copy.sensor_id === "") return { key: "workSettings.selectTorqueSensor" };
  const sensor = sensors.find((entry) => entry.id === copy.sensor_id);
  const target = checkTargetTorqueForSensor(copy.target_torque, copy.torque_unit, sensor);
  if (target !== null) {
    return target.range === null
      ? { key: "workSettings.validTorqueSensorRequired" }
      : targetRangeError(target.range, copy.torque_unit);
  }
  if (!(Number.isFinite(copy.precision_percent) && copy.precision_percent >= 0)) {
    return { key: "workSettings.nonnegativeToleranceError" };
  }
  if (hasWorkTime(copy.tool_type) && !(Number.isFinite(copy.time_precision_seconds) && copy.time_precision_seconds >= 0)) {
    return { key: "workSettings.nonnegativeWorkTimeError" };
  }
  if ((copy.batch_enabled || Number.isFinite(copy.batch_count)) && !isWholeNumberIn(copy.batch_count, 1)) {
    return { key: "workSettings.batchQuantityError" };
  }
  return null;
}

export function dynamicRequestBody(copy: DynamicTorqueProfile) {
  return {
    name: copy.name.trim(),
    workstation: copy.workstation.trim(),
    workpiece_number: copy.workpiece_number,
    target_torque: copy.target_torque,
    torque_unit: copy.torque_unit,
    sensor_id: copy.sensor_id,
    condition: copy.condition,
    precision_percent: copy.precision_percent,
    tool_type: copy.tool_type,
    detection_mode: "max",
    target_work_time_ms: copy.target_work_time_ms,
    detect_work_time: copy.detect_work_time,
    time_condition: copy.time_condition,
    time_precision_seconds:
      hasWorkTime(copy.tool_type) || Number.isFinite(copy.time_precision_seconds) ? copy.time_precision_seconds : 0,
    pulse_threshold: 0,
    pulse_detection_enabled: false,
    work_time_reminder_enabled: copy.work_time_reminder_enabled,
    batch_enabled: copy.batch_enabled,
    batch_count: batchCountToSend(copy.batch_enabled, copy.batch_count),
    multiplier_enabled: copy.multiplier_enabled,
    multiplier_ratio: copy.multiplier_ratio,
  };
}
