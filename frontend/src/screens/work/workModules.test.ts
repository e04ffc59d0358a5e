import { afterEach, describe, expect, it, vi } from "vitest";
import { progressPercent } from "./progressPercent";
import {
  angleRangeText,
  angleWithinTarget,
  conditionOptions,
  torqueAtTargetAngle,
  type AnglePoint,
} from "./torqueAngleRules";
import { createReminderTimer, LONGEST_TIMER_MS } from "./useWorkTimeReminder";

describe("progressPercent", () => {
  it("is the share held to 0..100, and 0 without a usable total", () => {
    const table: Array<[number, number, number]> = [
      [3, 0, 0],
      [7, 5, 100],
      [2, 3, (2 / 3) * 100],
      [-1, 3, 0],
      [1, -3, 0],
      [Number.NaN, 3, 0],
      [1, Number.POSITIVE_INFINITY, 0],
    ];
    for (const [value, total, expected] of table) expect(progressPercent(value, total), `${value}/${total}`).toBe(expected);
  });
});

describe("angleRangeText", () => {
  it("writes the range the control mode asks for", () => {
    const table: Array<[string, string, number | null, number | null, number | undefined, string]> = [
      ["Torque", "plus_minus", 90, 5, undefined, "85° ~ 95°"],
      ["Torque", "greater_than", 90, 5, undefined, "90° ~ 95°"],
      ["Torque", "+", 90, 5, 1, "90.0° ~ 95.0°"],
      ["Torque", "plus_minus", 90, -1, undefined, "--"],
      ["Torque", "plus_minus", 90, null, undefined, "--"],
      ["Angle", "less_than", 90, null, undefined, "≤ 90°"],
      ["Angle", "plus_minus", 90, 5, undefined, "≥ 90°"],
      ["Angle", "less_than", null, 5, undefined, "--"],
    ];
    for (const [mode, condition, target, precision, decimals, text] of table) {
      expect(angleRangeText(mode, condition, target, precision, decimals), `${mode} ${condition}`).toBe(text);
    }
  });

  it("offers the conditions of each control mode", () => {
    expect(conditionOptions("Torque").map((option) => option.text)).toEqual(["±", "+"]);
    expect(conditionOptions("Angle").map((option) => option.value)).toEqual(["greater_than", "less_than"]);
  });

  it("judges an angle with the back end's margin", () => {
    expect(angleWithinTarget("Angle", "less_than", 90, 90 + 5e-8)).toBe(true);
    expect(angleWithinTarget("Angle", "less_than", 90, 90.001)).toBe(false);
    expect(angleWithinTarget("Torque", "plus_minus", 90, 90 - 5e-8)).toBe(true);
    expect(angleWithinTarget("Torque", "plus_minus", 90, 89.9)).toBe(false);
    expect(angleWithinTarget("Angle", "greater_than", 90, Number.NaN)).toBe(false);
  });
});

describe("torqueAtTargetAngle", () => {
  const at = (angleDegrees: number, torqueRaw: number): AnglePoint => ({ angleDegrees, torqueRaw });
  it("interpolates between the points around the target, or takes a point exactly on it", () => {
    const table: Array<[AnglePoint | null, AnglePoint, number | null, number | null]> = [
      [at(10, 100), at(20, 200), 15, 150],
      [at(10, 100), at(20, 200), 20, 200],
      [at(10, 100), at(20, 200), 25, null],
      [at(10, 100), at(20, 200), 10, 100],
      [at(10, 100), at(20, 200), 5, null],
      [null, at(20, 200), 20, 200],
      [null, at(20, 200), 15, null],
      [at(10, 100), at(20, Number.NaN), 15, null],
      [at(10, 100), at(20, 200), null, null],
      [at(20, 100), at(20, 200), 20, 200],
    ];
    for (const [previous, current, target, torque] of table) {
      expect(torqueAtTargetAngle(previous, current, target), JSON.stringify([previous, current, target])).toBe(torque);
    }
  });
});

describe("the work time reminder", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  function reminder() {
    const seen: string[] = [];
    const timer = createReminderTimer(
      () => seen.push("show"),
      () => seen.push("hide"),
    );
    return { seen, timer };
  }

  it("shows nothing for 0.5 s or less, and for 2 s shows the alert after 1.5 s", () => {
    vi.useFakeTimers();
    const { seen, timer } = reminder();
    timer.start(0.5);
    timer.start(Number.NaN);
    vi.advanceTimersByTime(10_000);
    expect(seen).toEqual([]);
    timer.start(2);
    vi.advanceTimersByTime(1499);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual(["show"]);
  });

  it("replaces a pending reminder on start and cancels it on clear", () => {
    vi.useFakeTimers();
    const { seen, timer } = reminder();
    timer.start(2);
    vi.advanceTimersByTime(1000);
    timer.start(3);
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(1500);
    expect(seen).toEqual(["show"]);
    timer.start(2);
    timer.clear();
    vi.advanceTimersByTime(5000);
    expect(seen).toEqual(["show", "hide"]);
  });

  it("waits a delay longer than one timer takes in steps", () => {
    vi.useFakeTimers();
    const spy = vi.spyOn(globalThis, "setTimeout");
    const { seen, timer } = reminder();
    const seconds = (LONGEST_TIMER_MS * 2 + 1000) / 1000 + 0.5;
    timer.start(seconds);
    expect(spy.mock.calls.at(-1)?.[1]).toBe(LONGEST_TIMER_MS);
    vi.advanceTimersByTime(LONGEST_TIMER_MS * 2);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(999);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual(["show"]);
    for (const call of spy.mock.calls) expect(Number(call[1])).toBeLessThanOrEqual(LONGEST_TIMER_MS);
  });
});
