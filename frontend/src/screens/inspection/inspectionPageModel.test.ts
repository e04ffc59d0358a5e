import { describe, expect, it } from "vitest";
import {
  captureInput,
  cmuCml,
  EMPTY_MANUAL_ENTRIES,
  globalTorqueRatio,
  pageTitle,
  PRELOAD_PROFILE,
  profileView,
  recentAfterAnswer,
  recentSummary,
  sampleBasisText,
  sampleOfStreamPoint,
  shownFactor,
  type CaptureAnswer,
} from "./inspectionPageModel";

const answer = (id: string, torque: number, status = "OK"): CaptureAnswer => ({
  detail: { actual_torque: torque, qc_status: status },
  collection_result_id: id,
  recent_sample_count: 1,
  pending_outbox_count: 0,
});

describe("profile values", () => {
  it("take the recipe, N 30 for a count of 0, DEFAULT-DI for an empty tool code and the reminder only when on", () => {
    const view = profileView({
      torque_unit: " kgf-M ",
      sample_count: 0,
      tool_code: "",
      work_time_reminder_enabled: false,
      work_time_seconds: 3,
      setup_completed: true,
      lower_specification30: 1,
    });
    expect(view).toMatchObject({ unit: "Kgf-m", unitKnown: true, collectionSize: 30, toolNumber: "DEFAULT-DI", reminderSeconds: 0, lsl: 1 });
    expect(profileView({ torque_unit: "furlong", work_time_reminder_enabled: true, work_time_seconds: 3 })).toMatchObject({
      unit: "furlong",
      unitKnown: false,
      reminderSeconds: 3,
    });
  });
});

describe("live correction", () => {
  it("multiplies the first segment's torque ratios only while the global multiplier is on", () => {
    const table: Array<[unknown, number]> = [
      [{ status: "On", segment: 2, torque_ratio1: 2, torque_ratio2: 3, torque_ratio3: 5 }, 6],
      [{ status: "On", segment: 3, torque_ratio1: 2, torque_ratio2: 3, torque_ratio3: 5 }, 30],
      [{ status: "Off", segment: 2, torque_ratio1: 2, torque_ratio2: 3 }, 1],
      [{ status: "On", segment: 4, torque_ratio1: 2 }, 1],
      [{ status: "On", segment: 1.5, torque_ratio1: 2 }, 1],
      [{ status: "On", segment: 1, torque_ratio1: -2 }, 1],
      [{ status: "On", segment: 1, torque_ratio1: "x" }, 1],
      [null, 1],
    ];
    for (const [setting, ratio] of table) expect(globalTorqueRatio(setting), JSON.stringify(setting)).toBe(ratio);
  });

  it("turns stream points into samples with the raw torque, else the torque in hundredths", () => {
    const point = { time_ms: 0, torque: 4.2, angle: null, battery_percent: 140, raw_torque: 420, pulse: 3 };
    expect(sampleOfStreamPoint(point)).toMatchObject({ static_torque_raw: 420, instantaneous_torque_raw: 420, pulse: 3, battery_percent: 100 });
    expect(sampleOfStreamPoint({ ...point, raw_torque: 0, torque: 1.234 }).static_torque_raw).toBe(123);
    expect(sampleOfStreamPoint({ ...point, raw_torque: null, torque: -1 }).static_torque_raw).toBe(0);
    expect(sampleOfStreamPoint({ ...point, raw_torque: null, torque: Number.NaN, battery_percent: null }).battery_percent).toBe(0);
  });
});

describe("the recent list", () => {
  it("restarts at a new collection id and keeps the newest N", () => {
    let recent = recentAfterAnswer([], null, answer("c1", 10), 3);
    for (const torque of [11, 12, 13]) recent = recentAfterAnswer(recent, "c1", answer("c1", torque), 3);
    expect(recent.map((entry) => entry.actual_torque)).toEqual([11, 12, 13]);
    expect(recentAfterAnswer(recent, "c1", answer("c2", 9), 3)).toEqual([{ actual_torque: 9, qc_status: "OK" }]);
  });

  it("counts OK and NOK only, with mean, deviation and in-spec ratio", () => {
    const summary = recentSummary([
      { actual_torque: 9.8, qc_status: "OK" },
      { actual_torque: 10, qc_status: "NOK" },
      { actual_torque: 10.2, qc_status: "REHIT" },
      { actual_torque: 10, qc_status: "OK" },
    ]);
    expect(summary).toMatchObject({ n: 4, ok: 2, nok: 1, inSpecRatio: 50 });
    expect(summary.mean).toBeCloseTo(10, 12);
    expect(recentSummary([{ actual_torque: 10, qc_status: "OK" }])).toMatchObject({ mean: 10, deviation: null });
    expect(recentSummary([])).toMatchObject({ mean: null, inSpecRatio: null });
    const equal = recentSummary([
      { actual_torque: 0.1 + 0.2, qc_status: "OK" },
      { actual_torque: 0.1 + 0.2, qc_status: "OK" },
    ]);
    expect(equal.deviation).toBe(0);
    expect(cmuCml(equal, { ...PRELOAD_PROFILE, loaded: true })).toEqual({ cmu: null, cml: null });
    const spread = recentSummary([
      { actual_torque: 9.8, qc_status: "OK" },
      { actual_torque: 10.2, qc_status: "OK" },
    ]);
    const { cmu, cml } = cmuCml(spread, { ...PRELOAD_PROFILE, unit: "Nm", lsl: 9.5, usl: 10.5 });
    expect(cmu).toBeCloseTo(0.5 / (3 * Math.SQRT2 * 0.2), 9);
    expect(cml).toBeCloseTo(0.5 / (3 * Math.SQRT2 * 0.2), 9);
  });

  it("names the sample basis by collected against needed", () => {
    const table: Array<[number | null, number | null, string]> = [
      [5, 20, "本輪實測扭矩：已收 5／20 筆，尚未計算"],
      [20, 20, "本輪實測扭矩：最近 20 筆"],
      [35, 30, "本輪實測扭矩：最近 30 筆"],
      [null, 20, "本輪實測扭矩：等待取樣資料"],
      [0, null, "本輪實測扭矩：等待取樣資料"],
    ];
    for (const [count, window, text] of table) expect(sampleBasisText(count, window, "zh-TW")).toBe(text);
  });
});

describe("the capture input", () => {
  const cycle = { token: { discarded: false }, actualTorque: 4.2, pulse: null, maximumTorqueTime: 0.05 };
  it("sends null for every manual entry in the torque sensor mode", () => {
    const typed = { ...EMPTY_MANUAL_ENTRIES, swingTorque: "12", combinationNo: "C-1" };
    expect(captureInput(cycle, "torque_sensor", "Nm", typed, "en", true)).toEqual({
      actual_torque: 4.2,
      pulse: null,
      maximum_torque_time: 0.05,
      source_mode: "torque_sensor",
      swing_torque: null,
      swing_angle: null,
      reference_torque: null,
      reference_angle: null,
      combination_no: null,
      combination_name: null,
      head_group_no: null,
      torque_wrench_no: null,
      start_new_collection: true,
    });
  });

  it("reads the residual modes' entries in the language and converts torques to N·m", () => {
    const typed = { ...EMPTY_MANUAL_ENTRIES, swingTorque: "1,5", referenceTorque: "abc", swingAngle: "30", combinationNo: "  C-1 ", headGroupNo: "  " };
    const input = captureInput(cycle, "residual_torque", "Kgf-m", typed, "de", false);
    expect(input.swing_torque).toBeCloseTo(1.5 * 9.80665, 12);
    expect(input).toMatchObject({ reference_torque: null, swing_angle: 30, combination_no: "C-1", head_group_no: null, start_new_collection: false });
    expect(captureInput(cycle, "residual_torque", "furlong", typed, "de", false).swing_torque).toBeNull();
  });
});

describe("page texts", () => {
  it("title the modes", () => {
    expect(pageTitle("torque_sensor", "zh-TW")).toBe("工具能力檢測 工作");
    expect(pageTitle("residual_torque", "zh-TW")).toBe("工具能力檢測 (殘餘扭矩 模式)");
    expect(pageTitle("residual_and_torque_sensor", "en")).toBe("Tool Inspection / Residual Torque + Torque Sensor");
  });

  it("show a typed factor before the stored one", () => {
    expect(shownFactor(12, 10, 0.5)).toBe(1.2);
    expect(shownFactor(12, 0, 0.5)).toBe(0.5);
    expect(shownFactor(Number.NaN, 10, null)).toBeNull();
  });
});
