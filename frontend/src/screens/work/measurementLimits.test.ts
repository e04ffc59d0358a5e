import { describe, expect, it } from "vitest";
import { angleLimits, torqueLimits, widenLimits } from "./measurementLimits";
import { judgementEpsilon, normalizeTorqueAngleCondition } from "./torqueAngleRules";

describe("torque limits", () => {
  it("follow the condition and the tolerance in percent", () => {
    const table: Array<[number | null, string, number | null, object]> = [
      [10, "plus_minus", 5, { lower: 9.5, target: 10, upper: 10.5 }],
      [10, "plus_minus", null, { target: 10 }],
      [10, "greater_than", 5, { lower: 10, target: 10, upper: 10.5 }],
      [10, "greater_than", Number.NaN, { lower: 10, target: 10 }],
      [10, "strict_greater_than", 5, { lower: 10, target: 10 }],
      [10, "less_than", 5, { target: 10, upper: 10 }],
      [10, "something_else", 5, { target: 10 }],
      [-10, "plus_minus", 5, { lower: -10.5, target: -10, upper: -9.5 }],
      [Number.NaN, "plus_minus", 5, {}],
      [null, "plus_minus", 5, {}],
    ];
    for (const [target, condition, precision, limits] of table) {
      expect(torqueLimits(target, condition, precision), `${target} ${condition} ${precision}`).toEqual(limits);
    }
  });
});

describe("angle limits", () => {
  it("under angle control give one limit at the target; under torque control the tolerance band", () => {
    const table: Array<[string | null, number | null, string | undefined, object]> = [
      ["less_than", 5, "Angle", { target: 90, upper: 90 }],
      ["<", 5, "Angle", { target: 90, upper: 90 }],
      ["greater_than", 5, "Angle", { lower: 90, target: 90 }],
      ["plus_minus", 5, "Angle", { lower: 90, target: 90 }],
      ["plus_minus", 5, "Torque", { lower: 85, target: 90, upper: 95 }],
      ["whatever", 5, undefined, { lower: 85, target: 90, upper: 95 }],
      ["greater_than", 5, "Torque", { lower: 90, target: 90, upper: 95 }],
      ["+", 5, "Torque", { lower: 90, target: 90, upper: 95 }],
      ["plus_minus", -1, "Torque", { target: 90 }],
      ["plus_minus", null, "Torque", { target: 90 }],
      ["plus_minus", Number.POSITIVE_INFINITY, "Torque", { target: 90 }],
    ];
    for (const [condition, precision, mode, limits] of table) {
      expect(angleLimits(90, condition, precision, mode), `${condition} ${precision} ${mode}`).toEqual(limits);
    }
    expect(angleLimits(Number.NaN, "plus_minus", 5)).toEqual({});
  });

  it("normalise the condition per control mode", () => {
    expect(normalizeTorqueAngleCondition("Torque", "+")).toBe("greater_than");
    expect(normalizeTorqueAngleCondition("Torque", "less_than")).toBe("plus_minus");
    expect(normalizeTorqueAngleCondition("Angle", "<")).toBe("less_than");
    expect(normalizeTorqueAngleCondition("Angle", null)).toBe("greater_than");
  });
});

describe("widened limits", () => {
  it("open lower and upper by the judgement margin of the target in N·m, given back in the unit", () => {
    expect(judgementEpsilon(0.5)).toBe(1e-9);
    expect(judgementEpsilon(-2000)).toBeCloseTo(2e-6, 20);
    const nm = widenLimits({ lower: 9, target: 10, upper: 11 }, "Nm");
    expect(nm).toEqual({ lower: 9 - 1e-8, target: 10, upper: 11 + 1e-8 });
    // 100 kgf·cm is about 9.8 N·m: the margin is 9.8e-9 N·m, about 1e-7 kgf·cm.
    const kgf = widenLimits({ lower: 90, target: 100, upper: 110 }, "Kgf-cm");
    expect(kgf.upper! - 110).toBeCloseTo(1e-7, 12);
    expect(kgf.target).toBe(100);
    // Without a unit (angles) the margin is of the target itself; without a target there is none.
    expect(widenLimits({ lower: 85, target: 90 })).toEqual({ lower: 85 - 9e-8, target: 90 });
    expect(widenLimits({ lower: 1, upper: 2 }, "Nm")).toEqual({ lower: 1, upper: 2 });
    expect(widenLimits({}, "Nm")).toEqual({});
  });
});
