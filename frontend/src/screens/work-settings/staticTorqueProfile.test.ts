import { describe, expect, it } from "vitest";
import type { Sensor } from "../sensors/sensorSerial";
import {
  INITIAL_STATIC_PROFILE,
  staticCopyFromAnswer,
  staticFirstFailure,
  staticRequestBody,
  type StaticTorqueProfile,
} from "./staticTorqueProfile";
import { overrideToSend } from "./profileSettingsState";

const answer = (extra: Partial<StaticTorqueProfile> = {}): StaticTorqueProfile => ({
  ...INITIAL_STATIC_PROFILE,
  id: "p1",
  name: "wrench",
  setup_completed: true,
  target_torque: 50,
  torque_unit: "Nm",
  precision_percent: 5,
  sensor_id: "s1",
  batch_count: 3,
  multiplier_ratio: 1.5,
  ...extra,
});
const sensors: Sensor[] = [
  { id: "s1", channel: 1, model: "RQL", serial: "1", ability: 100, tool_type: null, last_battery_percent: null },
  { id: "s0", channel: 2, model: "RQL", serial: "2", ability: 0, tool_type: null, last_battery_percent: null },
];

describe("static torque answer to working copy", () => {
  it.each([
    ["a set-up profile keeps its target", answer(), "Nm", 50],
    ["a profile not set up shows no target", answer({ setup_completed: false }), "Nm", Number.NaN],
    ["gf·cm is shown in N·m", answer({ torque_unit: "Gf-cm", target_torque: 50000 }), "Nm", 50000 * 9.80665e-5],
    ["kgf-m is its canonical name, the value round-tripped", answer({ torque_unit: "kgf-m", target_torque: 30 }), "Kgf-m", (30 * 9.80665) / 9.80665],
  ])("%s", (_case, loaded, unit, target) => {
    const { copy, message } = staticCopyFromAnswer(loaded);
    expect(message).toBeNull();
    expect(copy.torque_unit).toBe(unit);
    expect(copy.target_torque).toBe(target);
    expect(copy).toMatchObject({ id: "p1", name: "wrench", work_mode: "peak", multiplier_ratio: 1.5 });
  });
  it("keeps an unknown unit and names it", () => {
    const { copy, message } = staticCopyFromAnswer(answer({ torque_unit: "abc" }));
    expect(copy.torque_unit).toBe("abc");
    expect(message).toEqual({ key: "workSettings.unsupportedTorqueUnit", unit: "abc" });
  });
});

describe("static torque first failing check", () => {
  const valid = staticCopyFromAnswer(answer()).copy;
  it.each([
    ["valid", {}, null, null],
    ["unknown unit first", { torque_unit: "abc", sensor_id: "" }, null, "workSettings.unsupportedTorqueUnit"],
    ["no sensor", { sensor_id: "", target_torque: Number.NaN }, null, "workSettings.selectTorqueSensor"],
    ["sensor not in the list", { sensor_id: "gone" }, null, "workSettings.validTorqueSensorRequired"],
    ["sensor without capacity", { sensor_id: "s0" }, null, "workSettings.validTorqueSensorRequired"],
    ["empty target", { target_torque: Number.NaN }, null, "workSettings.targetTorqueRangeError"],
    ["target below 10 %", { target_torque: 9.99 }, null, "workSettings.targetTorqueRangeError"],
    ["tolerance 5.5", { precision_percent: 5.5 }, null, "workSettings.toleranceRangeError"],
    ["tolerance 31", { precision_percent: 31 }, null, "workSettings.toleranceRangeError"],
    ["tolerance 1", { precision_percent: 1 }, null, null],
    ["tolerance 30", { precision_percent: 30 }, null, null],
    ["batch on with 0", { batch_enabled: true, batch_count: 0 }, null, "workSettings.batchQuantityError"],
    ["batch on with 2.5", { batch_enabled: true, batch_count: 2.5 }, null, "workSettings.batchQuantityError"],
    ["batch off with empty count", { batch_enabled: false, batch_count: Number.NaN }, null, null],
    ["typed ratio 0 with multiplier on", { multiplier_enabled: true }, { torque_ratio: 0, gear_ratio: 1 }, "torqueMultiplier.torqueRatioPositive"],
    ["typed ratio 0 ignored with multiplier off", { multiplier_enabled: false }, { torque_ratio: 0, gear_ratio: 1 }, null],
  ])("%s", (_case, change, pending, key) => {
    const failure = staticFirstFailure({ ...valid, ...change }, sensors, pending);
    expect(failure?.key ?? null).toBe(key);
  });
  it("names the range in the entered unit", () => {
    const failure = staticFirstFailure({ ...valid, target_torque: 200 }, sensors, null);
    expect(failure).toEqual({ key: "workSettings.targetTorqueRangeError", range: { minimum: 10, maximum: 100 }, unit: "N·m" });
  });
});

describe("static torque request body", () => {
  const valid = staticCopyFromAnswer(answer({ workstation: "  A1\u3000", workpiece_number: " 7 " })).copy;
  const body = (change: Partial<StaticTorqueProfile>, pending: { torque_ratio: number; gear_ratio: number } | null) => {
    const copy = { ...valid, ...change };
    return staticRequestBody(copy, overrideToSend(copy, pending));
  };
  it("sends the members in the record's order, trimmed, without id or set-up flag", () => {
    const sent = body({}, null);
    expect(Object.keys(sent)).toEqual([
      "name", "workstation", "workpiece_number", "work_mode", "target_torque", "torque_unit", "condition",
      "precision_percent", "sensor_id", "batch_enabled", "batch_count", "multiplier_enabled", "multiplier_ratio",
    ]);
    expect(sent).toMatchObject({ workstation: "A1", workpiece_number: "7", work_mode: "peak", multiplier_ratio: 1.5 });
  });
  it.each([
    ["batch off and empty count sends 1", { batch_enabled: false, batch_count: Number.NaN }, 1],
    ["batch off keeps a typed count", { batch_enabled: false, batch_count: 4 }, 4],
  ])("%s", (_case, change, count) => {
    expect(body(change, null).batch_count).toBe(count);
  });
  it("sends a typed ratio as its override with gear 1, and the stored override again while the multiplier is off", () => {
    const typed = body({ multiplier_enabled: true }, { torque_ratio: 2, gear_ratio: 1 });
    expect(typed).toMatchObject({ multiplier_ratio: 2, multiplier_override: { torque_ratio: 2, gear_ratio: 1 } });
    const stored = { torque_ratio: 3, gear_ratio: 1 };
    const off = body({ multiplier_enabled: false, multiplier_override: stored }, { torque_ratio: 2, gear_ratio: 1 });
    expect(off).toMatchObject({ multiplier_ratio: 3, multiplier_override: stored });
    const none = body({ multiplier_enabled: true }, null);
    expect(none).not.toHaveProperty("multiplier_override");
    expect(none.multiplier_ratio).toBe(1.5);
  });
});
