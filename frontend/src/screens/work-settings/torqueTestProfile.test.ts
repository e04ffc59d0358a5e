import { describe, expect, it } from "vitest";
import type { Sensor } from "../sensors/sensorSerial";
import { overrideToSend, settingsMessageText } from "./profileSettingsState";
import {
  INITIAL_TEST_PROFILE,
  testCopyFromAnswer,
  testFirstFailure,
  testRequestBody,
  type TorqueTestProfile,
} from "./torqueTestProfile";

const stored = (extra: Partial<TorqueTestProfile> = {}): TorqueTestProfile => ({
  ...INITIAL_TEST_PROFILE,
  id: "t1",
  setup_completed: true,
  start_torque: 10,
  target_torque: 10,
  target_angle: 90,
  sensor_id: "s20",
  precision_percent: 10,
  batch_count: 1,
  multiplier: 1.5,
  multiplier_ratio: 1.2,
  ...extra,
});
const sensors: Sensor[] = [
  { id: "s20", channel: 1, model: "RQL", serial: "1", ability: 20, tool_type: null, last_battery_percent: null },
];

describe("torque test answer to working copy", () => {
  it("empties the torque and the angle of a profile not set up", () => {
    const { copy } = testCopyFromAnswer({ profile: stored({ setup_completed: false }), global: null });
    expect([copy.start_torque, copy.target_torque, copy.target_angle]).toEqual([NaN, NaN, NaN]);
    expect(copy.precision_percent).toBe(10);
  });
  it("shows the start torque as the one torque, converted into the page's unit", () => {
    expect(testCopyFromAnswer({ profile: stored({ start_torque: 20, target_torque: 25 }), global: null }).copy).toMatchObject({
      start_torque: 20,
      target_torque: 20,
    });
    const gf = testCopyFromAnswer({ profile: stored({ torque_unit: "Gf-cm", start_torque: 5000 }), global: null }).copy;
    expect(gf.torque_unit).toBe("Nm");
    expect(gf.start_torque).toBeCloseTo(0.4903325, 12);
    expect(gf.target_torque).toBe(gf.start_torque);
  });
  it("shows the global totals over two segments as the ratios", () => {
    const global = { segment: 2, torque_ratio1: 2, torque_ratio2: 3, subtraction_ratio1: 1, subtraction_ratio2: 2 };
    const { copy, gearRatio } = testCopyFromAnswer({ profile: stored(), global });
    expect([copy.multiplier_ratio, gearRatio]).toEqual([6, 2]);
    const body = testRequestBody(copy, overrideToSend(copy, null));
    expect(body.multiplier_ratio).toBe(6);
    expect(body).not.toHaveProperty("multiplier_override");
  });
});

describe("torque test first failing check", () => {
  const valid = stored();
  it.each([
    ["valid", {}, null, null],
    ["empty torque", { start_torque: NaN }, null, "torqueTest.invalidAngleStartTorque"],
    ["no sensor", { sensor_id: "" }, null, "workSettings.selectTorqueSensor"],
    ["torque 1.9 on 20 N·m", { start_torque: 1.9 }, null, "workSettings.targetTorqueRangeError"],
    ["torque 2 on 20 N·m", { start_torque: 2 }, null, null],
    ["angle 0.5", { target_angle: 0.5 }, null, "torqueAngle.targetAngleRangeError"],
    ["tolerance 0.5", { precision_percent: 0.5 }, null, "workSettings.toleranceRangeError"],
    ["tolerance 0", { precision_percent: 0 }, null, "workSettings.toleranceRangeError"],
    ["tolerance 31", { precision_percent: 31 }, null, "workSettings.toleranceRangeError"],
    ["empty tolerance", { precision_percent: NaN }, null, "workSettings.toleranceRangeError"],
    ["tolerance 30", { precision_percent: 30 }, null, null],
    ["batch off with 0", { batch_enabled: false, batch_count: 0 }, null, "workSettings.batchQuantityError"],
    ["batch off with an empty count", { batch_enabled: false, batch_count: NaN }, null, "workSettings.batchQuantityError"],
    ["typed torque ratio 0", { multiplier_enabled: true }, { torque_ratio: 0, gear_ratio: 1 }, "torqueMultiplier.torqueRatioPositive"],
  ])("%s", (_case, change, pending, key) => {
    expect(testFirstFailure({ ...valid, ...change }, sensors, pending, "zh-TW")?.key ?? null).toBe(key);
  });
  it("names the torque field by the page's own label in the start torque message", () => {
    const zh = testFirstFailure({ ...valid, start_torque: NaN }, sensors, null, "zh-TW");
    expect(settingsMessageText(zh!, "zh-TW")).toBe("請輸入目標扭矩（角度啟算），數值不得小於 0。");
    const en = testFirstFailure({ ...valid, start_torque: -1 }, sensors, null, "en");
    expect(settingsMessageText(en!, "en")).toContain("Target Torque (Angle Start)");
  });
  it("stops any torque without a sensor list", () => {
    expect(testFirstFailure({ ...valid, start_torque: 0 }, [], null, "zh-TW")?.key).toBe("workSettings.validTorqueSensorRequired");
  });
});

describe("torque test request body", () => {
  it("sends the one torque as start and target, the loaded multiplier unchanged, no id or set-up flag", () => {
    const copy = { ...stored(), start_torque: 12, target_torque: 25 };
    const body = testRequestBody(copy, null);
    expect(body).toMatchObject({ start_torque: 12, target_torque: 12, multiplier: 1.5 });
    expect(Object.keys(body).slice(-3)).toEqual(["multiplier_enabled", "multiplier_ratio", "multiplier"]);
    expect(body).not.toHaveProperty("id");
    expect(body).not.toHaveProperty("setup_completed");
    expect(testRequestBody(INITIAL_TEST_PROFILE, null).multiplier).toBe(1);
  });
});
