// The torque angle settings page's own steps, free of React: the working copy of a loaded answer with the ratios
// it shows, a sensor choice, the first failing check of a submit, and the request body of a save.

import { convertTorque, parseTorqueUnit } from "../../shell/units";
import type { Sensor } from "../sensors/sensorSerial";
import { normalizeTorqueAngleCondition } from "../work/torqueAngleRules";
import {
  batchCountToSend,
  isWholeNumberIn,
  multiplierMembers,
  numberOrNaN,
  overrideToSend,
  shownGlobalRatios,
  targetRangeError,
  unitOnLoad,
  unsupportedUnit,
  type GlobalMultiplierSetting,
  type SettingsMessage,
} from "./profileSettingsState";
import {
  checkMultiplierOverride,
  checkTargetAngle,
  checkTargetTorqueForSensor,
  type ProfileMultiplierOverride,
} from "./workSettingsValidation";

export interface TorqueAngleProfile {
  id: string;
  setup_completed: boolean;
  name: string;
  workstation: string;
  combination_no: string | null;
  workpiece_number: string;
  work_mode: string;
  start_torque: number;
  target_torque: number;
  torque_unit: string;
  sensor_id: string;
  torque_condition: string;
  torque_precision_percent: number;
  target_angle: number;
  angle_condition: string;
  angle_precision: number;
  control_mode: string;
  batch_enabled: boolean;
  batch_count: number;
  multiplier_enabled: boolean;
  multiplier_ratio: number;
  multiplier_override?: ProfileMultiplierOverride | null;
}

export const INITIAL_ANGLE_PROFILE: TorqueAngleProfile = {
  id: "new-torque-angle-profile",
  setup_completed: false,
  name: "",
  workstation: "",
  combination_no: "",
  workpiece_number: "",
  work_mode: "peak",
  start_torque: Number.NaN,
  target_torque: Number.NaN,
  torque_unit: "Nm",
  sensor_id: "default-sensor-1",
  torque_condition: "plus_minus",
  torque_precision_percent: Number.NaN,
  target_angle: Number.NaN,
  angle_condition: "greater_than",
  angle_precision: Number.NaN,
  control_mode: "Angle",
  batch_enabled: false,
  batch_count: Number.NaN,
  multiplier_enabled: false,
  multiplier_ratio: 1,
};

export interface AngleLoad {
  profile: TorqueAngleProfile;
  // Null when the setting could not be read: it then counts as none.
  global: GlobalMultiplierSetting | null;
}

// The working copy, the gear ratio shown for a profile without its own multiplier, and a message for a stored
// unit no one knows. A profile not set up shows no start torque, target torque or target angle.
export function angleCopyFromAnswer({ profile, global }: AngleLoad): {
  copy: TorqueAngleProfile;
  gearRatio: number;
  message: SettingsMessage | null;
} {
  const fresh = !profile.setup_completed;
  const ratios = shownGlobalRatios(global, profile.multiplier_ratio);
  const base: TorqueAngleProfile = {
    ...INITIAL_ANGLE_PROFILE,
    ...profile,
    work_mode: "peak",
    start_torque: fresh ? Number.NaN : numberOrNaN(profile.start_torque),
    target_torque: fresh ? Number.NaN : numberOrNaN(profile.target_torque),
    target_angle: fresh ? Number.NaN : numberOrNaN(profile.target_angle),
    torque_precision_percent: numberOrNaN(profile.torque_precision_percent),
    angle_precision: numberOrNaN(profile.angle_precision),
    batch_count: numberOrNaN(profile.batch_count),
    multiplier_ratio: ratios.torqueRatio,
    angle_condition: normalizeTorqueAngleCondition(profile.control_mode, profile.angle_condition),
  };
  const loaded = unitOnLoad(profile.torque_unit, [base.start_torque, base.target_torque]);
  if ("unknownUnit" in loaded) return { copy: base, gearRatio: ratios.gearRatio, message: unsupportedUnit(loaded.unknownUnit) };
  const [start_torque, target_torque] = loaded.values;
  return { copy: { ...base, start_torque, target_torque, torque_unit: loaded.unit }, gearRatio: ratios.gearRatio, message: null };
}

// A chosen sensor proposes 10 % of its capacity as the start torque and empties the target.
export function angleSensorChange(copy: TorqueAngleProfile, sensorId: string, sensors: readonly Sensor[]): TorqueAngleProfile {
  const sensor = sensors.find((entry) => entry.id === sensorId);
  const ability = sensor?.ability ?? Number.NaN;
  const usable = Number.isFinite(ability) && ability > 0 && parseTorqueUnit(copy.torque_unit) !== undefined;
  return {
    ...copy,
    sensor_id: sensorId,
    start_torque: usable ? convertTorque(ability * 0.1, "Nm", copy.torque_unit) : Number.NaN,
    target_torque: Number.NaN,
  };
}

// A new control mode starts from its own default angle condition.
export function angleControlModeChange(copy: TorqueAngleProfile, mode: string): TorqueAngleProfile {
  return { ...copy, control_mode: mode, angle_condition: normalizeTorqueAngleCondition(mode, null) };
}

const nonNegative = (value: number) => Number.isFinite(value) && value >= 0;

export function angleFirstFailure(
  copy: TorqueAngleProfile,
  sensors: readonly Sensor[],
  pending: ProfileMultiplierOverride | null,
): SettingsMessage | null {
  if (parseTorqueUnit(copy.torque_unit) === undefined) return unsupportedUnit(copy.torque_unit);
  if (!nonNegative(copy.start_torque)) return { key: "torqueAngle.startTorqueNonnegative" };
  if (copy.sensor_id === "") return { key: "workSettings.selectTorqueSensor" };
  const sensor = sensors.find((entry) => entry.id === copy.sensor_id);
  const target = checkTargetTorqueForSensor(copy.target_torque, copy.torque_unit, sensor);
  if (target !== null) {
    return target.range === null
      ? { key: "workSettings.validTorqueSensorRequired" }
      : targetRangeError(target.range, copy.torque_unit);
  }
  if (checkTargetAngle(copy.target_angle) !== null) return { key: "torqueAngle.targetAngleRangeError" };
  if (!nonNegative(copy.torque_precision_percent)) return { key: "workSettings.nonnegativeToleranceError" };
  if (copy.control_mode === "Torque" && !nonNegative(copy.angle_precision)) {
    return { key: "torqueAngle.angleRangeNonnegative" };
  }
  if (copy.batch_enabled && !isWholeNumberIn(copy.batch_count, 1)) return { key: "workSettings.batchQuantityError" };
  const overrideKey = checkMultiplierOverride(overrideToSend(copy, pending));
  return overrideKey === null ? null : { key: overrideKey };
}

// The save's profile; never the id or the set-up flag.
export function angleRequestBody(copy: TorqueAngleProfile, override: ProfileMultiplierOverride | null) {
  return {
    name: copy.name.trim(),
    workstation: copy.workstation.trim(),
    combination_no: (copy.combination_no ?? "").trim(),
    workpiece_number: copy.workpiece_number.trim(),
    work_mode: "peak",
    start_torque: copy.start_torque,
    target_torque: copy.target_torque,
    torque_unit: copy.torque_unit,
    sensor_id: copy.sensor_id,
    torque_condition: copy.torque_condition,
    torque_precision_percent: copy.torque_precision_percent,
    target_angle: copy.target_angle,
    angle_condition: copy.angle_condition,
    angle_precision: Number.isFinite(copy.angle_precision) ? copy.angle_precision : 0,
    control_mode: copy.control_mode,
    batch_enabled: copy.batch_enabled,
    batch_count: batchCountToSend(copy.batch_enabled, copy.batch_count),
    ...multiplierMembers(copy, override),
  };
}
