import { describe, expect, it } from "vitest";
import type { Sensor } from "../sensors/sensorSerial";
import {
  dynamicCopyFromAnswer,
  dynamicFirstFailure,
  dynamicRequestBody,
  INITIAL_DYNAMIC_PROFILE,
  type DynamicTorqueProfile,
} from "./dynamicTorqueProfile";

const answer = (extra: Partial<DynamicTorqueProfile> & { setup_completed?: boolean } = {}) => ({
  ...INITIAL_DYNAMIC_PROFILE,
  id: "d1",
  setup_completed: true,
  target_torque: 10,
  precision_percent: 10,
  time_precision_seconds: 0.5,
  batch_count: 1,
  sensor_id: "s20",
  detection_mode: "peak",
  ...extra,
});
const sensors: Sensor[] = [
  { id: "s20", channel: 1, model: "RQL", serial: "1", ability: 20, tool_type: null, last_battery_percent: null },
];

describe("dynamic torque answer to working copy", () => {
  it.each([
    ["Hydraulic", "Pulse", false],
    ["Nutrunner", "Pulse", true],
    ["Impact", "Impact", false],
    ["Screwdriver", "Screwdriver", false],
  ])("tool type %s is worked as %s, multiplier on: %s", (loaded, shown, multiplier) => {
    const { copy } = dynamicCopyFromAnswer(answer({ tool_type: loaded }));
    expect([copy.tool_type, copy.multiplier_enabled, copy.detection_mode]).toEqual([shown, multiplier, "max"]);
  });
  it("drops the id and set-up flag, and empties the target of a profile not set up", () => {
    const { copy } = dynamicCopyFromAnswer(answer({ setup_completed: false }));
    expect(copy).not.toHaveProperty("id");
    expect(copy).not.toHaveProperty("setup_completed");
    expect(copy.target_torque).toBeNaN();
  });
});

describe("dynamic torque first failing check", () => {
  const valid = dynamicCopyFromAnswer(answer()).copy;
  it.each([
    ["valid", {}, null],
    ["no sensor", { sensor_id: "" }, "workSettings.selectTorqueSensor"],
    ["target 1.9 on 20 N·m", { target_torque: 1.9 }, "workSettings.targetTorqueRangeError"],
    ["tolerance below 0", { precision_percent: -0.1 }, "workSettings.nonnegativeToleranceError"],
    ["tolerance 0", { precision_percent: 0 }, null],
    ["pulse without work time", { tool_type: "Pulse", time_precision_seconds: NaN }, "workSettings.nonnegativeWorkTimeError"],
    ["clutch without work time", { tool_type: "Clutch", time_precision_seconds: NaN }, null],
    ["batch off with a typed 0", { batch_enabled: false, batch_count: 0 }, "workSettings.batchQuantityError"],
    ["batch off with an empty count", { batch_enabled: false, batch_count: NaN }, null],
    ["batch on with an empty count", { batch_enabled: true, batch_count: NaN }, "workSettings.batchQuantityError"],
  ])("%s", (_case, change, key) => {
    expect(dynamicFirstFailure({ ...valid, ...change }, sensors)?.key ?? null).toBe(key);
  });
});

describe("dynamic torque request body", () => {
  const valid = dynamicCopyFromAnswer(answer({ workpiece_number: " W1 ", workstation: " A " })).copy;
  it("always sends max detection and no pulses, the workpiece number untrimmed", () => {
    const body = dynamicRequestBody({ ...valid, pulse_threshold: 7, pulse_detection_enabled: true });
    expect(body).toMatchObject({ detection_mode: "max", pulse_threshold: 0, pulse_detection_enabled: false });
    expect(body).toMatchObject({ workpiece_number: " W1 ", workstation: "A" });
    expect(Object.keys(body)).toHaveLength(21);
    expect(body).not.toHaveProperty("multiplier_override");
  });
  it.each([
    ["clutch keeps a typed work time", { tool_type: "Clutch", time_precision_seconds: 0.25 }, 0.25],
    ["clutch with an empty work time sends 0", { tool_type: "Clutch", time_precision_seconds: NaN }, 0],
  ])("%s", (_case, change, sent) => {
    expect(dynamicRequestBody({ ...valid, ...change }).time_precision_seconds).toBe(sent);
  });
});
