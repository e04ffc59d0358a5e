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
