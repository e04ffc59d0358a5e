import { describe, expect, it } from "vitest";
import type { Sensor } from "../sensors/sensorSerial";
import { overrideToSend } from "./profileSettingsState";
import {
  angleControlModeChange,
  angleCopyFromAnswer,
  angleFirstFailure,
  angleRequestBody,
  angleSensorChange,
  INITIAL_ANGLE_PROFILE,
  type TorqueAngleProfile,
} from "./torqueAngleProfile";

const stored = (extra: Partial<TorqueAngleProfile> = {}): TorqueAngleProfile => ({
  ...INITIAL_ANGLE_PROFILE,
  id: "a1",
  setup_completed: true,
  start_torque: 2,
  target_torque: 10,
  torque_precision_percent: 10,
  target_angle: 90,
  angle_precision: 10,
  batch_count: 1,
  sensor_id: "s20",
  multiplier_ratio: 1.5,
  ...extra,
});
const sensors: Sensor[] = [
  { id: "s20", channel: 1, model: "RQL", serial: "1", ability: 20, tool_type: null, last_battery_percent: null },
  { id: "s50", channel: 2, model: "RQL", serial: "2", ability: 50, tool_type: null, last_battery_percent: null },
];

describe("torque angle answer to working copy", () => {
  it("empties the three entries of a profile not set up and keeps the back end's other defaults", () => {
    const { copy } = angleCopyFromAnswer({ profile: stored({ setup_completed: false }), global: null });
    expect([copy.start_torque, copy.target_torque, copy.target_angle]).toEqual([NaN, NaN, NaN]);
    expect([copy.torque_precision_percent, copy.angle_precision]).toEqual([10, 10]);
  });
  it("shows a known unit that may not be chosen as N·m, both torques converted", () => {
    const { copy } = angleCopyFromAnswer({ profile: stored({ torque_unit: "Gf-cm", start_torque: 5000, target_torque: 5000 }), global: null });
    expect(copy.torque_unit).toBe("Nm");
    expect(copy.start_torque).toBeCloseTo(0.4903325, 12);
    expect(copy.target_torque).toBeCloseTo(0.4903325, 12);
  });
  it.each([
    ["Angle", "plus_minus", "greater_than"],
    ["Angle", "<", "less_than"],
    ["Torque", "+", "greater_than"],
    ["Torque", "less_than", "plus_minus"],
  ])("control mode %s with %j shows %j", (control_mode, angle_condition, shown) => {
    expect(angleCopyFromAnswer({ profile: stored({ control_mode, angle_condition }), global: null }).copy.angle_condition).toBe(shown);
  });
  it.each([
    ["no setting: the loaded ratio", null, 1.5, 1.5, 1],
    ["no setting, unusable loaded ratio: 1", null, 0, 1, 1],
    ["segment 2: the products", { segment: 2, torque_ratio1: 2, torque_ratio2: 3, torque_ratio3: 9, subtraction_ratio1: 4, subtraction_ratio2: 0.5 }, 1.5, 6, 2],
    ["segment 0 (stored off): the loaded ratio", { segment: 0, torque_ratio1: 2 }, 1.5, 1.5, 1],
    ["a product that is not above 0 shows 1", { segment: 1, torque_ratio1: -2, subtraction_ratio1: 3 }, 1.5, 1, 3],
  ])("%s", (_case, global, loadedRatio, torque, gear) => {
    const { copy, gearRatio } = angleCopyFromAnswer({ profile: stored({ multiplier_ratio: loadedRatio }), global });
    expect([copy.multiplier_ratio, gearRatio]).toEqual([torque, gear]);
  });
  it("names a stored unit no one knows", () => {
    expect(angleCopyFromAnswer({ profile: stored({ torque_unit: "abc" }), global: null }).message).toEqual({
      key: "workSettings.unsupportedTorqueUnit",
      unit: "abc",
    });
  });
});

describe("torque angle editing", () => {
  it("proposes 10 % of a chosen sensor's capacity as start torque and empties the target", () => {
    const copy = angleSensorChange(stored({ torque_unit: "Lbf-in" }), "s50", sensors);
    expect(copy.start_torque).toBeCloseTo(44.253728956635804, 10);
    expect(copy.target_torque).toBeNaN();
    expect(angleSensorChange(stored(), "gone", sensors).start_torque).toBeNaN();
  });
  it("starts a new control mode from its default angle condition", () => {
    expect(angleControlModeChange(stored(), "Torque").angle_condition).toBe("plus_minus");
    expect(angleControlModeChange(stored({ control_mode: "Torque" }), "Angle").angle_condition).toBe("greater_than");
  });
});

describe("torque angle first failing check", () => {
  const valid = stored();
  it.each([
    ["valid", {}, null, null],
    ["unknown unit", { torque_unit: "abc" }, null, "workSettings.unsupportedTorqueUnit"],
    ["start torque 0 passes", { start_torque: 0 }, null, null],
    ["start torque below 0", { start_torque: -0.1 }, null, "torqueAngle.startTorqueNonnegative"],
    ["no sensor", { sensor_id: "" }, null, "workSettings.selectTorqueSensor"],
    ["sensor not listed", { sensor_id: "gone" }, null, "workSettings.validTorqueSensorRequired"],
    ["target 1.9 on 20 N·m", { target_torque: 1.9 }, null, "workSettings.targetTorqueRangeError"],
    ["target 2 on 20 N·m", { target_torque: 2 }, null, null],
    ["angle 0.5", { target_angle: 0.5 }, null, "torqueAngle.targetAngleRangeError"],
    ["angle 361", { target_angle: 361 }, null, "torqueAngle.targetAngleRangeError"],
    ["angle 360", { target_angle: 360 }, null, null],
    ["tolerance below 0", { torque_precision_percent: -1 }, null, "workSettings.nonnegativeToleranceError"],
    ["empty angle range under Angle", { angle_precision: NaN }, null, null],
    ["empty angle range under Torque", { control_mode: "Torque", angle_precision: NaN }, null, "torqueAngle.angleRangeNonnegative"],
    ["batch 2.5", { batch_enabled: true, batch_count: 2.5 }, null, "workSettings.batchQuantityError"],
    ["typed torque ratio 0", { multiplier_enabled: true }, { torque_ratio: 0, gear_ratio: 1 }, "torqueMultiplier.torqueRatioPositive"],
    ["typed gear ratio 0", { multiplier_enabled: true }, { torque_ratio: 2, gear_ratio: 0 }, "torqueMultiplier.gearRatioPositive"],
  ])("%s", (_case, change, pending, key) => {
    expect(angleFirstFailure({ ...valid, ...change }, sensors, pending)?.key ?? null).toBe(key);
  });
  it("stops every target without a sensor list", () => {
    expect(angleFirstFailure(valid, [], null)?.key).toBe("workSettings.validTorqueSensorRequired");
  });
});

describe("torque angle request body", () => {
  const body = (change: Partial<TorqueAngleProfile>, pending: { torque_ratio: number; gear_ratio: number } | null = null) => {
    const copy = { ...stored(), ...change };
    return angleRequestBody(copy, overrideToSend(copy, pending));
  };
  it("sends the combination number trimmed or empty, an empty angle range as 0, and no id or set-up flag", () => {
    const sent = body({ combination_no: null, angle_precision: NaN, batch_count: NaN });
    expect(sent).toMatchObject({ combination_no: "", angle_precision: 0, batch_count: 1, work_mode: "peak" });
    expect(sent).not.toHaveProperty("id");
    expect(sent).not.toHaveProperty("setup_completed");
    expect(body({ combination_no: " C-7 " }).combination_no).toBe("C-7");
  });
  it("sends a typed override with both ratios while on, the stored one unchanged while off", () => {
    expect(body({ multiplier_enabled: true }, { torque_ratio: 2, gear_ratio: 3 })).toMatchObject({
      multiplier_ratio: 2,
      multiplier_override: { torque_ratio: 2, gear_ratio: 3 },
    });
    const off = body({ multiplier_enabled: false }, { torque_ratio: 2, gear_ratio: 3 });
    expect(off).not.toHaveProperty("multiplier_override");
    expect(off.multiplier_ratio).toBe(1.5);
  });
});
