// The torque and angle rules the work pages share with the back end's tolerance checks.

export type AngleControlMode = "Torque" | "Angle";

// The condition as the control mode knows it: under torque control "greater_than" (or "+") or else plus_minus;
// under angle control "less_than" (or "<") or else greater_than.
export function normalizeTorqueAngleCondition(
  mode: string,
  condition: string | null | undefined,
): "plus_minus" | "greater_than" | "less_than" {
  if (mode === "Angle") return condition === "less_than" || condition === "<" ? "less_than" : "greater_than";
  return condition === "greater_than" || condition === "+" ? "greater_than" : "plus_minus";
}

// The margin the back end allows around a limit when it judges a value: one part in a billion of the target, at
// least 1e-9.
export function judgementEpsilon(x: number): number {
  return 1e-9 * Math.max(1, Math.abs(x));
}

export interface AngleConditionChoice {
  value: "plus_minus" | "greater_than" | "less_than";
  text: string;
}

// The angle conditions an operator may choose under a control mode, in the order they are offered; none for a
// mode that is neither "Torque" nor "Angle".
export function angleConditionChoices(mode: string): readonly AngleConditionChoice[] {
  if (mode === "Torque") {
    return [
      { value: "plus_minus", text: "±" },
      { value: "greater_than", text: "+" },
    ];
  }
  if (mode === "Angle") {
    return [
      { value: "greater_than", text: "≥" },
      { value: "less_than", text: "≤" },
    ];
  }
  return [];
}

// The option list of a control mode under the name the work pages use.
export const conditionOptions = angleConditionChoices;

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

// Whether a measured angle meets the target as the back end judges it: at most the target under "less_than",
// else at least the target, each with the judgement margin of the target. False unless both are numbers.
export function angleWithinTarget(
  mode: string,
  condition: string | null | undefined,
  target: number | null | undefined,
  angle: number | null | undefined,
): boolean {
  if (!finite(target) || !finite(angle)) return false;
  const eps = judgementEpsilon(target);
  if (normalizeTorqueAngleCondition(mode, condition) === "less_than") return angle <= target + eps;
  return angle >= target - eps;
}

function fixed(value: number, decimals: number): string {
  return value.toFixed(decimals);
}

// The angle range a profile asks for, as the pages write it: "≤ 90°" / "≥ 90°" under angle control, "85° ~ 95°"
// under torque control; "--" without a target (or, under torque control, without a usable precision).
export function angleRangeText(
  mode: string,
  condition: string | null | undefined,
  target: number | null | undefined,
  precision: number | null | undefined,
  decimals = 0,
): string {
  if (!finite(target)) return "--";
  const normalized = normalizeTorqueAngleCondition(mode, condition);
  if (mode === "Angle") return `${normalized === "less_than" ? "≤" : "≥"} ${fixed(target, decimals)}°`;
  if (!finite(precision) || precision < 0) return "--";
  const lower = normalized === "plus_minus" ? target - precision : target;
  return `${fixed(lower, decimals)}° ~ ${fixed(target + precision, decimals)}°`;
}

export interface AnglePoint {
  angleDegrees: number;
  torqueRaw: number;
}

// The raw torque at which the angle passed `target`, taken between the previous point and the current one: the
// current torque when its angle is the target, the previous torque when its angle is, else the straight line
// between them when the target lies strictly between their angles. Null when the target was not passed here or a
// value is not a number.
export function torqueAtTargetAngle(
  previous: AnglePoint | null | undefined,
  current: AnglePoint,
  target: number | null | undefined,
): number | null {
  if (!finite(target) || !finite(current.angleDegrees) || !finite(current.torqueRaw)) return null;
  if (current.angleDegrees === target) return current.torqueRaw;
  if (!previous || !finite(previous.angleDegrees) || !finite(previous.torqueRaw)) return null;
  if (previous.angleDegrees === target) return previous.torqueRaw;
  if (!(previous.angleDegrees < target && target < current.angleDegrees)) return null;
  const torque =
    previous.torqueRaw +
    ((current.torqueRaw - previous.torqueRaw) * (target - previous.angleDegrees)) /
      (current.angleDegrees - previous.angleDegrees);
  return Number.isFinite(torque) ? torque : null;
}
