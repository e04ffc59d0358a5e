import { describe, expect, it } from "vitest";
import type { Sensor } from "../sensors/sensorSerial";
import {
  CONVERTED_FIELDS,
  DEFAULT_TOOL_INSPECTION_PROFILE,
  detectTolerancePreset,
  firstFailure,
  loadedProfile,
  saveBody,
  withPreset,
  withSensor,
  withTarget,
  withUnit,
  type ToolInspectionProfile,
} from "./toolInspectionProfile";

const SENSOR: Sensor = { id: "s-50", channel: 3, model: "RQLA", serial: "1", ability: 50, tool_type: 1, last_battery_percent: 80 };

function valid(overrides: Partial<ToolInspectionProfile> = {}): ToolInspectionProfile {
  return {
    ...DEFAULT_TOOL_INSPECTION_PROFILE,
    id: "p1",
    tool_code: "T-7",
    sensor_id: "s-50",
    target_torque: 20,
    target30: 20,
    specification_center30: 20,
    lower_specification30: 18,
    upper_specification30: 22,
    setup_completed: true,
    ...overrides,
  };
}

describe("tolerance preset", () => {
  it("is read back from the stored limits", () => {
    const table: Array<[number, number, number, 5 | 10 | "custom"]> = [
      [100, 90, 110, 10],
      [100, 95, 105, 5],
      [100, 92, 110, "custom"],
      [100, 89.95, 110.05, 10],
      [100, 89.8, 110, "custom"],
      [-100, -95, -105, 5],
      [Number.NaN, 90, 110, 10],
      [100, Number.NaN, 110, 10],
    ];
    for (const [target, lower, upper, preset] of table) {
      expect(detectTolerancePreset(target, lower, upper), `${target} ${lower} ${upper}`).toBe(preset);
    }
  });
});

describe("loading a profile", () => {
  it("empties target and limits while not set up, detects the preset and normalises tool type, work time and unit", () => {
    const stored = { ...valid(), target_torque: 100, target30: 100, lower_specification30: 95, upper_specification30: 105 };
    const table: Array<[Partial<ToolInspectionProfile>, Partial<ToolInspectionProfile>, 5 | 10 | "custom", string | null]> = [
      [{ ...stored }, { target_torque: 100, lower_specification30: 95 }, 5, null],
      [{ ...stored, setup_completed: false }, { target_torque: Number.NaN, specification_center30: Number.NaN }, 10, null],
      [{ ...stored, tool_type: "Hydraulic", work_time_seconds: 0 }, { tool_type: "Pulse", work_time_seconds: Number.NaN }, 5, null],
      [{ ...stored, torque_unit: " lbf-FT " }, { torque_unit: "Lbf-ft" }, 5, null],
      [{ ...stored, torque_unit: "furlong" }, { torque_unit: "furlong" }, 5, "workSettings.unsupportedTorqueUnit"],
      [{ id: "x" }, { sensor_id: "default-sensor-1", cmk_value30: 1.67, sample_count: 30 }, 10, null],
    ];
    for (const [answer, want, preset, message] of table) {
      const loaded = loadedProfile(answer);
      expect(loaded.profile).toMatchObject(want);
      expect(loaded.preset).toBe(preset);
      expect(loaded.message?.key ?? null).toBe(message);
    }
  });
});

describe("editing", () => {
  it("keeps target, 30-point target and centre together and fills the limits under a preset", () => {
    expect(withTarget(valid(), 100, 10)).toMatchObject({
      target_torque: 100,
      target30: 100,
      specification_center30: 100,
      lower_specification30: 90,
      upper_specification30: 110,
    });
    expect(withTarget(valid(), 12.3, 5)).toMatchObject({ lower_specification30: 11.685, upper_specification30: 12.915 });
    expect(withTarget(valid(), 100, "custom")).toMatchObject({ lower_specification30: 18, upper_specification30: 22 });
    expect(withPreset(valid(), 5)).toMatchObject({ lower_specification30: 19, upper_specification30: 21 });
  });

  it("empties the target on another sensor, and the limits too under a preset", () => {
    expect(withSensor(valid(), "s-2", 10)).toMatchObject({ sensor_id: "s-2", target_torque: Number.NaN, lower_specification30: Number.NaN });
    expect(withSensor(valid(), "s-2", "custom")).toMatchObject({ target30: Number.NaN, lower_specification30: 18, upper_specification30: 22 });
  });

  it("converts the nine torques of both point settings on a unit change, and refuses an unknown unit", () => {
    const start = valid({ target5: 5, lower_specification5: 4, upper_specification5: 6, specification_center5: 5 });
    const changed = withUnit(start, "Kgf-m");
    expect("profile" in changed).toBe(true);
    if (!("profile" in changed)) return;
    expect(changed.profile.torque_unit).toBe("Kgf-m");
    for (const field of CONVERTED_FIELDS) expect(changed.profile[field], field).toBeCloseTo(start[field] / 9.80665, 12);
    expect(CONVERTED_FIELDS).toHaveLength(9);
    expect(withUnit(start, "parsec")).toEqual({ message: { key: "workSettings.unsupportedTorqueUnit", unit: "parsec" } });
    expect(withUnit({ ...start, torque_unit: "cubit" }, "parsec")).toEqual({
      message: { key: "workSettings.unsupportedTorqueUnit", unit: "cubit" },
    });
  });
});

describe("submit checks", () => {
  it("stop at the first failure in their order", () => {
    const table: Array<[Partial<ToolInspectionProfile>, string | null]> = [
      [{}, null],
      [{ torque_unit: "furlong", tool_code: "" }, "workSettings.unsupportedTorqueUnit"],
      [{ tool_code: "  ", sensor_id: "" }, "capability.workInfoRequired"],
      [{ sensor_id: "" }, "workSettings.selectTorqueSensor"],
      [{ sensor_id: "s-unknown" }, "workSettings.validTorqueSensorRequired"],
      [{ target_torque: Number.NaN, target30: Number.NaN }, "workSettings.targetTorqueRangeError"],
      [{ target_torque: 60 }, "workSettings.targetTorqueRangeError"],
      [{ lower_specification30: Number.NaN, upper_specification30: Number.NaN }, "capability.lowerLimitRequired"],
      [{ upper_specification30: Number.NaN }, "capability.upperLimitRequired"],
      [{ target30: Number.NaN, specification_center30: Number.NaN }, "capability.targetRequired"],
      [{ specification_center30: Number.NaN }, "capability.centerRequired"],
      [{ sample_count: 40 }, "capability.sampleCountError"],
      [{ lower_specification30: 22, upper_specification30: 22 }, "capability.limitsOrderError"],
      [{ lower_specification30: 20.5 }, "capability.targetOutsideLimits"],
      [{ upper_specification30: 19.5 }, "capability.targetOutsideLimits"],
      [{ cpk_value30: 0 }, "capability.thresholdError"],
      [{ cmk_value30: Number.NaN }, "capability.thresholdError"],
      [{ work_time_reminder_enabled: true, work_time_seconds: 0.5 }, "page3.workTime"],
      [{ work_time_reminder_enabled: true, work_time_seconds: Number.NaN }, "page3.workTime"],
      [{ work_time_reminder_enabled: true, work_time_seconds: 0.51 }, null],
      [{ work_time_reminder_enabled: false, work_time_seconds: Number.NaN }, null],
    ];
    for (const [overrides, key] of table) {
      expect(firstFailure(valid(overrides), [SENSOR])?.key ?? null, JSON.stringify(overrides)).toBe(key);
    }
  });

  it("name the sensor's range in the unit of the profile", () => {
    const message = firstFailure(valid({ torque_unit: "Kgf-m", target_torque: 0.1 }), [SENSOR]);
    expect(message?.range?.maximum).toBeCloseTo(50 / 9.80665, 12);
    expect(message?.unit).toBe("kgf·m");
  });
});

describe("save body", () => {
  it("carries the 29 fields in the profile's order, the work time always a number", () => {
    const body = saveBody(valid({ work_time_seconds: Number.NaN }));
    const keys = Object.keys(body);
    expect(keys).toHaveLength(29);
    expect(keys).not.toContain("id");
    expect(keys).not.toContain("setup_completed");
    expect(keys.slice(0, 4)).toEqual(["workstation", "tool_code", "inspection_mode", "sample_count"]);
    expect(keys.slice(-3)).toEqual(["specification_center30", "work_time_reminder_enabled", "work_time_seconds"]);
    expect(body.work_time_seconds).toBe(0);
    expect(body.work_time_reminder_enabled).toBe(false);
    expect(saveBody(valid({ work_time_seconds: -1 })).work_time_seconds).toBe(0);
    expect(saveBody(valid({ work_time_seconds: 3.5, work_time_reminder_enabled: true }))).toMatchObject({
      work_time_seconds: 3.5,
      work_time_reminder_enabled: true,
    });
  });
});
