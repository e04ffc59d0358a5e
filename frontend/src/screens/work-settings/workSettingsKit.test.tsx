import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { ClassicSettingsLayout, summaryValueText, type SummaryItem } from "./ClassicSettingsLayout";
import {
  initialSettingsState,
  settingsMessageText,
  settingsReducer,
  targetRangeError,
  unitOnLoad,
  unsupportedUnit,
  type SettingsState,
} from "./profileSettingsState";
import { TargetTorqueRangeHint } from "./TargetTorqueRangeHint";
import { WorkProfileMultiplierFields } from "./WorkProfileMultiplierFields";
import {
  checkMultiplierOverride,
  checkTargetAngle,
  checkTargetTorqueForSensor,
  rangeHintFractionDigits,
  roundAtDigits,
  sensorTorqueRange,
} from "./workSettingsValidation";

describe("sensor torque range", () => {
  it("is 10 % and 100 % of the capacity in the profile's unit, unrounded", () => {
    expect(sensorTorqueRange(100, "Nm")).toEqual({ minimum: 10, maximum: 100 });
    const kgfm = sensorTorqueRange(100, " kgf-M ");
    expect(kgfm?.minimum).toBeCloseTo(1.0197162, 6);
    expect(kgfm?.maximum).toBeCloseTo(10.197162, 5);
  });
  it.each([
    [0, "Nm"],
    [-5, "Nm"],
    [100, "abc"],
    [Number.NaN, "Nm"],
    [Number.POSITIVE_INFINITY, "Nm"],
  ])("capacity %s in %j has none", (ability, unit) => {
    expect(sensorTorqueRange(ability, unit)).toBeNull();
  });
});

describe("target torque against the sensor", () => {
  const sensor = { ability: 100 };
  it.each([
    [10, "Nm", true],
    [100, "Nm", true],
    [9.99, "Nm", false],
    [100.01, "Nm", false],
    [Number.NaN, "Nm", false],
    [1019.716, "Kgf-cm", true],
    [1019.72, "Kgf-cm", false],
    [50, "abc", false],
    // Within the slack of a few units in the last place of the capacity: the back end lets it through too.
    [100 + 1e-13, "Nm", true],
    [100 + 1e-12, "Nm", false],
  ])("%s %s passes: %s", (target, unit, passes) => {
    expect(checkTargetTorqueForSensor(target, unit, sensor) === null).toBe(passes);
  });
  it("fails without a sensor or with a capacity that gives no range, and names the range it failed against", () => {
    expect(checkTargetTorqueForSensor(50, "Nm", null)).toEqual({ range: null });
    expect(checkTargetTorqueForSensor(50, "Nm", { ability: 0 })).toEqual({ range: null });
    expect(checkTargetTorqueForSensor(5, "Nm", sensor)).toEqual({ range: { minimum: 10, maximum: 100 } });
  });
});

describe("target angle and multiplier checks", () => {
  it.each([
    [1, true],
    [360, true],
    [0, false],
    [0.99, false],
    [360.5, false],
    [Number.NaN, false],
  ])("angle %s passes: %s", (angle, passes) => {
    expect(checkTargetAngle(angle) === null).toBe(passes);
  });
  it.each([
    [null, null],
    [undefined, null],
    [{ torque_ratio: 2, gear_ratio: 1 }, null],
    [{ torque_ratio: 0, gear_ratio: 1 }, "torqueMultiplier.torqueRatioPositive"],
    [{ torque_ratio: Number.NaN, gear_ratio: 0 }, "torqueMultiplier.torqueRatioPositive"],
    [{ torque_ratio: Number.POSITIVE_INFINITY, gear_ratio: 1 }, "torqueMultiplier.torqueRatioPositive"],
    [{ torque_ratio: 2 }, "torqueMultiplier.gearRatioPositive"],
    [{ torque_ratio: 2, gear_ratio: -1 }, "torqueMultiplier.gearRatioPositive"],
  ])("override %j gives %j", (override, key) => {
    expect(checkMultiplierOverride(override)).toBe(key);
  });
});

describe("range hint", () => {
  const hint = (range: { minimum: number; maximum: number } | null, unit: string) =>
    renderToStaticMarkup(<TargetTorqueRangeHint id="hint" range={range} unit={unit} />);
  it("rounds the minimum up and the maximum down so the shown range lies within the real one", () => {
    expect(hint(sensorTorqueRange(100, "Kgf-m"), "Kgf-m")).toBe(
      '<small id="hint">Allowed range (10%–100%): <bdi>1.02 – 10.19 kgf·m</bdi></small>',
    );
  });
  it("shows three decimals at both ends for a minimum of 0.005, and nothing without a range", () => {
    expect(hint({ minimum: 0.005, maximum: 0.05 }, "Nm")).toContain("<bdi>0.005 – 0.05 N·m</bdi>");
    expect(hint({ minimum: 0.0051, maximum: 0.0519 }, "Nm")).toContain("<bdi>0.006 – 0.051 N·m</bdi>");
    expect(hint(null, "Nm")).toBe("");
  });
  it.each([
    [1.0197, 2, "ceil", 1.02],
    [10.197, 2, "floor", 10.19],
    [2, 2, "ceil", 2],
    [20, 2, "floor", 20],
    [1.001, 2, "ceil", 1.01],
    [1.009, 2, "floor", 1],
  ] as const)("%s at %s digits, %s, is %s", (value, digits, mode, rounded) => {
    expect(roundAtDigits(value, digits, mode)).toBe(rounded);
  });
  it.each([
    [10, 2],
    [0.005, 3],
    [0.0001, 4],
    [1e-20, 15],
  ])("a minimum of %s takes %s digits", (minimum, digits) => {
    expect(rangeHintFractionDigits(minimum)).toBe(digits);
  });
});

describe("summary of current values", () => {
  const items: SummaryItem[] = [
    { label: "target", value: Number.NaN, unit: "N·m", maximumFractionDigits: 2 },
    { label: "zero", value: 0, unit: "%" },
    { label: "text", value: "" },
    { label: "ratio", value: 1.23456, maximumFractionDigits: 2 },
  ];
  it("writes -- without unit for an empty value, a value with its unit otherwise", () => {
    const html = renderToStaticMarkup(<ClassicSettingsLayout items={items}>form</ClassicSettingsLayout>);
    expect(html).toContain("<dt>target</dt><dd>--</dd>");
    expect(html).toContain("<dt>zero</dt><dd>0 <span>%</span></dd>");
    expect(html).toContain("<dt>text</dt><dd>--</dd>");
    expect(html).toContain("<dt>ratio</dt><dd>1.23</dd>");
    expect(html).toContain('aria-label="Work parameters" aria-busy="false"><h3>Work parameters</h3>');
  });
  it("shows every value as -- while busy", () => {
    expect(items.map((item) => summaryValueText(item, "en", true))).toEqual(["", "", "", ""]);
    const html = renderToStaticMarkup(
      <ClassicSettingsLayout items={items} busy>
        form
      </ClassicSettingsLayout>,
    );
    expect(html.match(/<dd>--<\/dd>/g)).toHaveLength(4);
  });
});

describe("multiplier fields", () => {
  const fields = (gearRatio?: number, enabled = true, loading = false) =>
    renderToStaticMarkup(
      <WorkProfileMultiplierFields
        enabled={enabled}
        loading={loading}
        torqueRatio={2.5}
        gearRatio={gearRatio}
        onEnabledChange={() => {}}
        onRatioChange={() => {}}
      />,
    );
  it("shows a gear ratio field only when a gear ratio is given", () => {
    expect(fields().match(/: 1</g)).toHaveLength(1);
    expect(fields(3).match(/: 1</g)).toHaveLength(2);
    expect(fields(3)).toContain("Multiplier gear ratio");
  });
  const disabledRatios = (html: string) =>
    html.split("<input").filter((tag) => tag.includes('inputMode="decimal"') && /disabled=""[^<]*\/>/.test(tag)).length;
  it("disables the ratios while off or loading, and the switch only while loading", () => {
    expect(fields(3, false).split("<input").filter((tag) => tag.includes('inputMode="decimal"'))).toHaveLength(2);
    expect(disabledRatios(fields(3, false))).toBe(2);
    expect(disabledRatios(fields(3, true, true))).toBe(2);
    expect(fields(3, true, true)).toContain('<fieldset class="boolean-choice" disabled="">');
    expect(fields(3, false)).not.toContain('<fieldset class="boolean-choice" disabled="">');
    expect(disabledRatios(fields(3, true))).toBe(0);
  });
});

describe("messages and loaded units", () => {
  it("fills the unit and the range, and lets a refused save's diagnostic stand only in zh-TW", () => {
    expect(settingsMessageText(unsupportedUnit("abc"), "zh-TW")).toBe("不支援的扭矩單位：abc");
    expect(settingsMessageText(targetRangeError({ minimum: 2, maximum: 20 }, "Nm"), "zh-TW")).toBe(
      "目標扭矩必須在所選感測器規格的 10% 到 100%（2.00 到 20.00 N·m）之間。",
    );
    const refused = { key: "workSettings.saveStaticTorqueFailed", diagnostic: "找不到感測器：s1。" };
    expect(settingsMessageText(refused, "zh-TW")).toBe("找不到感測器：s1。");
    expect(settingsMessageText(refused, "en")).toBe("Unable to save torque wrench settings.");
    expect(settingsMessageText({ ...refused, diagnostic: "" }, "zh-TW")).toBe("無法儲存扭矩扳手設定。");
  });
  it("works in a selectable unit, N·m for a known one that is not, and names an unknown one", () => {
    expect(unitOnLoad("Gf-cm", [50000])).toEqual({ unit: "Nm", values: [50000 * 9.80665e-5] });
    expect(unitOnLoad("kgf-m", [30, Number.NaN])).toEqual({ unit: "Kgf-m", values: [(30 * 9.80665) / 9.80665, Number.NaN] });
    expect(unitOnLoad("abc", [1])).toEqual({ unknownUnit: "abc" });
  });
});

describe("settings reducer", () => {
  const start: SettingsState<{ v: number }> = initialSettingsState({ v: 1 });
  it("drops a pending multiplier after a save unless the operator changed it meanwhile", () => {
    const pending = { torque_ratio: 2, gear_ratio: 1 };
    const withPending = settingsReducer(start, { type: "pending", override: pending });
    const saved = settingsReducer(withPending, { type: "saved", change: (c) => c, pendingAtSubmit: pending });
    expect(saved).toMatchObject({ pendingOverride: null, saved: true, message: null });
    const changed = settingsReducer(withPending, { type: "pending", override: { torque_ratio: 3, gear_ratio: 1 } });
    const kept = settingsReducer(changed, { type: "saved", change: (c) => c, pendingAtSubmit: pending });
    expect(kept.pendingOverride).toEqual({ torque_ratio: 3, gear_ratio: 1 });
  });
  it("keeps the message and saved flag on reset, and an earlier message through a load without one", () => {
    const failed = settingsReducer(start, { type: "failed", message: { key: "k" } });
    const reset = settingsReducer({ ...failed, copy: { v: 5 } }, { type: "reset", copy: { v: 1 } });
    expect(reset).toMatchObject({ copy: { v: 1 }, message: { key: "k" } });
    const loaded = settingsReducer(failed, { type: "loaded", token: "t", copy: { v: 2 }, message: null });
    expect(loaded).toMatchObject({ copy: { v: 2 }, message: { key: "k" }, loadedToken: "t" });
  });
});
