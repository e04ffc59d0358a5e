// The client checks the measurement profile settings pages share: the target torque a sensor allows, the target
// angle and a profile's own torque multiplier. Each check answers pass (null) or fail; the pages show their own
// keyed messages.

import { fromNewtonMetres, parseTorqueUnit, toNewtonMetres } from "../../shell/units";

// The target torque a sensor allows, in a profile's unit: 10 % and 100 % of its capacity, unrounded.
export interface TorqueRange {
  minimum: number;
  maximum: number;
}

// A profile's own torque multiplier as the back end stores it.
export interface ProfileMultiplierOverride {
  torque_ratio: number;
  gear_ratio: number;
}

// Only the capacity (in N·m) of a sensor takes part in the checks.
export interface SensorCapacity {
  ability: number | null;
}

const LOWER_SHARE = 0.1;
export const TARGET_ANGLE_MIN = 1;
export const TARGET_ANGLE_MAX = 360;

// The back end compares the converted target with the same slack, so a value the page lets through by a few
// units in the last place is not refused there, and the other way round.
function comparisonSlack(ability: number): number {
  return Math.max(1, ability) * 16 * Number.EPSILON;
}

function usableAbility(ability: unknown): ability is number {
  return typeof ability === "number" && Number.isFinite(ability) && ability > 0;
}

// Null for a unit no one knows or a capacity that is not a finite number above 0.
export function sensorTorqueRange(ability: number | null, unit: string): TorqueRange | null {
  const canonical = parseTorqueUnit(unit);
  if (canonical === undefined || !usableAbility(ability)) return null;
  return {
    minimum: fromNewtonMetres(ability * LOWER_SHARE, canonical),
    maximum: fromNewtonMetres(ability, canonical),
  };
}

// Compared in N·m against the unrounded bounds; fails without a sensor, without a usable capacity or unit.
export function checkTargetTorqueForSensor(
  target: number,
  unit: string,
  sensor: SensorCapacity | null | undefined,
): { range: TorqueRange | null } | null {
  const ability = sensor?.ability ?? Number.NaN;
  const range = sensorTorqueRange(ability, unit);
  if (range === null) return { range: null };
  const canonical = parseTorqueUnit(unit);
  const targetNm = canonical === undefined ? Number.NaN : toNewtonMetres(target, canonical);
  const slack = comparisonSlack(ability);
  if (!Number.isFinite(targetNm) || targetNm < ability * LOWER_SHARE - slack || targetNm > ability + slack) {
    return { range };
  }
  return null;
}

export function checkTargetAngle(angle: number): { angle: number } | null {
  return Number.isFinite(angle) && angle >= TARGET_ANGLE_MIN && angle <= TARGET_ANGLE_MAX ? null : { angle };
}

function positiveFinite(value: unknown): boolean {
  return typeof value === "number" && Number.isFinite(value) && value > 0;
}

// The torque ratio is checked first; a missing gear ratio fails like a bad one. Answers the failure's text key.
export function checkMultiplierOverride(
  override: Partial<ProfileMultiplierOverride> | null | undefined,
): "torqueMultiplier.torqueRatioPositive" | "torqueMultiplier.gearRatioPositive" | null {
  if (override === null || override === undefined) return null;
  if (!positiveFinite(override.torque_ratio)) return "torqueMultiplier.torqueRatioPositive";
  if (!positiveFinite(override.gear_ratio)) return "torqueMultiplier.gearRatioPositive";
  return null;
}

// The fraction digits the range hint shows at both ends: enough to tell a small minimum from 0, two at least.
export function rangeHintFractionDigits(minimum: number): number {
  return Math.min(15, Math.max(2, Math.ceil(-Math.log10(minimum))));
}

// `value` rounded at `digits` decimals towards +∞ ("ceil") or −∞ ("floor"). Done here rather than through the
// number format's rounding mode so that every web view shows the same ends; `toFixed` rounds the exact binary
// value, and one step at the last digit corrects the direction.
export function roundAtDigits(value: number, digits: number, mode: "ceil" | "floor"): number {
  if (!Number.isFinite(value)) return value;
  const step = 10 ** -digits;
  let rounded = Number(value.toFixed(digits));
  if (mode === "ceil" && rounded < value) rounded = Number((rounded + step).toFixed(digits));
  if (mode === "floor" && rounded > value) rounded = Number((rounded - step).toFixed(digits));
  return rounded;
}

