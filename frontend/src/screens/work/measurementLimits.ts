// The lower limit, target and upper limit of a measurement, as the work pages show and chart them.

import { createContext } from "react";
import { fromNewtonMetres, parseTorqueUnit, toNewtonMetres } from "../../shell/units";
import { judgementEpsilon, normalizeTorqueAngleCondition } from "./torqueAngleRules";

// Each member only where the condition gives it.
export interface MeasurementLimits {
  lower?: number;
  target?: number;
  upper?: number;
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

// From a target torque, its condition and a tolerance in percent of the target.
export function torqueLimits(
  target: number | null | undefined,
  condition: string | null | undefined,
  precisionPercent: number | null | undefined,
): MeasurementLimits {
  if (!finite(target)) return {};
  const spread = finite(precisionPercent) ? Math.abs((target * precisionPercent) / 100) : undefined;
  switch (condition) {
    case "greater_than":
      return spread === undefined ? { lower: target, target } : { lower: target, target, upper: target + spread };
    case "strict_greater_than":
      return { lower: target, target };
    case "less_than":
      return { target, upper: target };
    case "plus_minus":
      if (spread !== undefined) return { lower: target - spread, target, upper: target + spread };
      return { target };
    default:
      return { target };
  }
}

// From a target angle, its condition, a tolerance in degrees and the control mode. Under angle control the target
// is the one limit; under torque control the tolerance gives the band.
export function angleLimits(
  target: number | null | undefined,
  condition: string | null | undefined,
  precision: number | null | undefined,
  mode: string = "Torque",
): MeasurementLimits {
  if (!finite(target)) return {};
  const normalized = normalizeTorqueAngleCondition(mode, condition);
  if (mode === "Angle") return normalized === "less_than" ? { target, upper: target } : { lower: target, target };
  if (!finite(precision) || precision < 0) return { target };
  return {
    lower: normalized === "plus_minus" ? target - precision : target,
    target,
    upper: target + precision,
  };
}

// The limits opened by the back end's judgement margin, so that a value the back end accepts never shows beyond a
// limit. The margin is taken of the target in N·m and given back in `unit`; without a unit (angles) of the target
// as it is; without a target there is none. A unit name that is not known counts as none.
export function widenLimits(limits: MeasurementLimits, unit?: string | null): MeasurementLimits {
  const { lower, target, upper } = limits;
  let margin = 0;
  if (finite(target)) {
    const known = unit ? parseTorqueUnit(unit) : undefined;
    margin = known ? fromNewtonMetres(judgementEpsilon(toNewtonMetres(target, known)), known) : judgementEpsilon(target);
  }
  const widened: MeasurementLimits = {};
  if (lower !== undefined) widened.lower = lower - margin;
  if (target !== undefined) widened.target = target;
  if (upper !== undefined) widened.upper = upper + margin;
  return widened;
}

// Whether a chart may draw: true unless the result panel's chart window holding it is closed.
export const ChartDialogContext = createContext(true);
