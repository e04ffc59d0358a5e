// The torque wrench settings page's own steps, free of React: the working copy of a loaded answer, the first
// failing check of a submit, and the request body of a save.

import { parseTorqueUnit } from "../../shell/units";
import type { Sensor } from "../sensors/sensorSerial";
import {
  batchCountToSend,
  isWholeNumberIn,
  multiplierMembers,
  numberOrNaN,
  overrideToSend,
  targetRangeError,
  unitOnLoad,
  unsupportedUnit,
  type SettingsMessage,
} from "./profileSettingsState";
import {
  checkMultiplierOverride,
  checkTargetTorqueForSensor,
  type ProfileMultiplierOverride,
} from "./workSettingsValidation";

export interface StaticTorqueProfile {
  id: string;
  setup_completed: boolean;
  name: string;
  workstation: string;
  workpiece_number: string;
  work_mode: string;
  target_torque: number;
  torque_unit: string;
  condition: string;
  precision_percent: number;
  sensor_id: string;
  batch_enabled: boolean;
  batch_count: number;
  multiplier_enabled: boolean;
  multiplier_ratio: number;
  multiplier_override?: ProfileMultiplierOverride | null;
}

export const INITIAL_STATIC_PROFILE: StaticTorqueProfile = {
  id: "new-kestrane-profile",
  setup_completed: false,
  name: "",
  workstation: "",
  workpiece_number: "",
  work_mode: "peak",
  target_torque: Number.NaN,
  torque_unit: "Nm",
  condition: "plus_minus",
  precision_percent: Number.NaN,
  sensor_id: "",
  batch_enabled: false,
  batch_count: Number.NaN,
  multiplier_enabled: false,
  multiplier_ratio: 1,
};

// The working copy for a load answer. A profile not set up shows no target: the operator must enter one.
export function staticCopyFromAnswer(answer: StaticTorqueProfile): { copy: StaticTorqueProfile; message: SettingsMessage | null } {
  const target = answer.setup_completed ? numberOrNaN(answer.target_torque) : Number.NaN;
  const base: StaticTorqueProfile = {
    ...INITIAL_STATIC_PROFILE,
    ...answer,
    work_mode: "peak",
    precision_percent: numberOrNaN(answer.precision_percent),
    batch_count: numberOrNaN(answer.batch_count),
    multiplier_ratio: numberOrNaN(answer.multiplier_ratio),
  };
  const loaded = unitOnLoad(answer.torque_unit, [target]);
  if ("unknownUnit" in loaded) {
    return { copy: { ...base, target_torque: target }, message: unsupportedUnit(loaded.unknownUnit) };
  }
  return { copy: { ...base, target_torque: loaded.values[0], torque_unit: loaded.unit }, message: null };
}

// The first failing check of a submit, in the page's order, or null when the copy may be saved.
export function staticFirstFailure(
  copy: StaticTorqueProfile,
  sensors: readonly Sensor[],
  pending: ProfileMultiplierOverride | null,
): SettingsMessage | null {
  if (parseTorqueUnit(copy.torque_unit) === undefined) return unsupportedUnit(copy.torque_unit);
  if (copy.sensor_id === "") return { key: "workSettings.selectTorqueSensor" };
  const sensor = sensors.find((entry) => entry.id === copy.sensor_id);
  const target = checkTargetTorqueForSensor(copy.target_torque, copy.torque_unit, sensor);
  if (target !== null) {
    return target.range === null
      ? { key: "workSettings.validTorqueSensorRequired" }
      : targetRangeError(target.range, copy.torque_unit);
  }
  if (!isWholeNumberIn(copy.precision_percent, 1, 30)) return { key: "workSettings.toleranceRangeError" };
  if (copy.batch_enabled && !isWholeNumberIn(copy.batch_count, 1)) {
    return { key: "workSettings.batchQuantityError" };
  }
  const overrideKey = checkMultiplierOverride(overrideToSend(copy, pending));
  return overrideKey === null ? null : { key: overrideKey };
}

// The save's profile, members in the record's order; never the id or the set-up flag.
export function staticRequestBody(copy: StaticTorqueProfile, override: ProfileMultiplierOverride | null) {
  return {
    name: copy.name.trim(),
    workstation: copy.workstation.trim(),
    workpiece_number: copy.workpiece_number.trim(),
    work_mode: "peak",
    target_torque: copy.target_torque,
    torque_unit: copy.torque_unit,
    condition: copy.condition,
    precision_percent: copy.precision_percent,
    sensor_id: copy.sensor_id,
    batch_enabled: copy.batch_enabled,
    batch_count: batchCountToSend(copy.batch_enabled, copy.batch_count),
    ...multiplierMembers(copy, override),
  };
}
