// The torque test settings page's own steps, free of React. The page shows one torque, from which the angle is
// measured: `start_torque` and `target_torque` are kept equal after a load, a unit change, an edit and in every
// save.

import { translate, type LanguageCode } from "../../i18n";
import { parseTorqueUnit } from "../../shell/units";
import type { Sensor } from "../sensors/sensorSerial";
import {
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

export interface TorqueTestProfile {
  id: string;
  setup_completed: boolean;
  name: string;
  workstation: string;
  workpiece_number: string;
  start_torque: number;
  target_torque: number;
  target_angle: number;
  torque_unit: string;
  sensor_id: string;
  condition: string;
  precision_percent: number;
  batch_enabled: boolean;
  batch_count: number;
  multiplier_enabled: boolean;
  multiplier_ratio: number;
  multiplier: number;
  multiplier_override?: ProfileMultiplierOverride | null;
}

export const INITIAL_TEST_PROFILE: TorqueTestProfile = {
  id: "new-torque-test-profile",
  setup_completed: false,
  name: "",
  workstation: "",
  workpiece_number: "",
  start_torque: Number.NaN,
  target_torque: Number.NaN,
  target_angle: Number.NaN,
  torque_unit: "Nm",
  sensor_id: "default-sensor-1",
  condition: "plus_minus",
  precision_percent: 10,
  batch_enabled: false,
  batch_count: 1,
  multiplier_enabled: false,
  multiplier_ratio: 1,
  multiplier: 1,
};

// The label of the page's one torque field.
export const TORQUE_FIELD_LABEL_KEY = "page4.angleStartTargetTorque";
export function torqueFieldLabel(language: LanguageCode): string {
  return translate(TORQUE_FIELD_LABEL_KEY, language);
}

export interface TestLoad {
  profile: TorqueTestProfile;
  global: GlobalMultiplierSetting | null;
}

export function testCopyFromAnswer({ profile, global }: TestLoad): {
  copy: TorqueTestProfile;
  gearRatio: number;
  message: SettingsMessage | null;
} {
  const fresh = !profile.setup_completed;
  const ratios = shownGlobalRatios(global, profile.multiplier_ratio);
  const base: TorqueTestProfile = {
    ...INITIAL_TEST_PROFILE,
    ...profile,
    start_torque: fresh ? Number.NaN : numberOrNaN(profile.start_torque),
    target_torque: fresh ? Number.NaN : numberOrNaN(profile.target_torque),
    target_angle: fresh ? Number.NaN : numberOrNaN(profile.target_angle),
    precision_percent: numberOrNaN(profile.precision_percent),
    batch_count: numberOrNaN(profile.batch_count),
    multiplier: numberOrNaN(profile.multiplier),
    multiplier_ratio: ratios.torqueRatio,
  };
  const loaded = unitOnLoad(profile.torque_unit, [base.start_torque]);
  if ("unknownUnit" in loaded) return { copy: base, gearRatio: ratios.gearRatio, message: unsupportedUnit(loaded.unknownUnit) };
  const [torque] = loaded.values;
  return {
    copy: { ...base, start_torque: torque, target_torque: torque, torque_unit: loaded.unit },
    gearRatio: ratios.gearRatio,
    message: null,
  };
}

export function testFirstFailure(
  copy: TorqueTestProfile,
  sensors: readonly Sensor[],
  pending: ProfileMultiplierOverride | null,
  language: LanguageCode,
): SettingsMessage | null {
  if (parseTorqueUnit(copy.torque_unit) === undefined) return unsupportedUnit(copy.torque_unit);
  if (!(Number.isFinite(copy.start_torque) && copy.start_torque >= 0)) {
    return { key: "torqueTest.invalidAngleStartTorque", field: torqueFieldLabel(language) };
  }
  if (copy.sensor_id === "") return { key: "workSettings.selectTorqueSensor" };
  const sensor = sensors.find((entry) => entry.id === copy.sensor_id);
  const target = checkTargetTorqueForSensor(copy.start_torque, copy.torque_unit, sensor);
  if (target !== null) {
    return target.range === null
      ? { key: "workSettings.validTorqueSensorRequired" }
      : targetRangeError(target.range, copy.torque_unit);
  }
  if (checkTargetAngle(copy.target_angle) !== null) return { key: "torqueAngle.targetAngleRangeError" };
  if (!isWholeNumberIn(copy.precision_percent, 1, 30)) return { key: "workSettings.toleranceRangeError" };
  if (!isWholeNumberIn(copy.batch_count, 1)) return { key: "workSettings.batchQuantityError" };
  const overrideKey = checkMultiplierOverride(overrideToSend(copy, pending));
  return overrideKey === null ? null : { key: overrideKey };
}

export function testRequestBody(copy: TorqueTestProfile, override: ProfileMultiplierOverride | null) {
  return {
    name: copy.name.trim(),
    workstation: copy.workstation.trim(),
    workpiece_number: copy.workpiece_number.trim(),
    start_torque: copy.start_torque,
    target_torque: copy.start_torque,
    torque_unit: copy.torque_unit,
    sensor_id: copy.sensor_id,
    condition: copy.condition,
    precision_percent: copy.precision_percent,
    target_angle: copy.target_angle,
    batch_enabled: copy.batch_enabled,
    batch_count: copy.batch_count,
    ...multiplierMembers(copy, override),
    multiplier: copy.multiplier,
  };
}
