import { describe, expect, it } from "vitest";
import {
  CHART_PALETTES,
  chartColumns,
  chartLimitLines,
  chartTexts,
  legendRows,
  monotonePath,
  seriesLayoutKey,
  timeAxisLabel,
  timeTickTexts,
  tooltipReading,
  tooltipText,
  valueAlongPath,
} from "./realtimeChartModel";

const texts = chartTexts("en");

describe("limit lines", () => {
  it("from a 10 N·m target: 9.5, 10 and 10.5 under plus_minus 5 %, target and upper at 10 under less_than", () => {
    expect(chartLimitLines({ targetTorqueNm: 10, torqueCondition: "plus_minus", torquePrecisionPercent: 5 }, "Nm")).toEqual([
      { key: "torque-lower", scale: "torque", value: 9.5 },
      { key: "torque-target", scale: "torque", value: 10 },
      { key: "torque-upper", scale: "torque", value: 10.5 },
    ]);
    expect(chartLimitLines({ targetTorqueNm: 10, torqueCondition: "less_than", torquePrecisionPercent: 5 }, "Nm")).toEqual([
      { key: "torque-target", scale: "torque", value: 10 },
      { key: "torque-upper", scale: "torque", value: 10 },
    ]);
  });

  it("converts torque lines into the display unit and keeps angle lines in degrees after them", () => {
    const lines = chartLimitLines(
      { targetTorqueNm: 9.80665, torqueCondition: "greater_than", targetAngleDegrees: 30, anglePrecisionDegrees: 2 },
      "Kgf-cm",
    );
    expect(lines.map((line) => line.key)).toEqual(["torque-lower", "torque-target", "angle-lower", "angle-target", "angle-upper"]);
    expect(lines[0].value).toBeCloseTo(100, 9);
    expect(lines.slice(2).map((line) => line.value)).toEqual([28, 30, 32]);
  });

  it("a target that is not finite gives no lines and no limit legend entries", () => {
    const lines = chartLimitLines({ targetTorqueNm: Number.NaN, torqueCondition: "plus_minus", torquePrecisionPercent: 5 }, "Nm");
    expect(lines).toEqual([]);
    expect(legendRows(lines, false, texts, CHART_PALETTES.dark)).toEqual([
      [{ key: "torque-live", label: "Real-time Torque", color: "#0a84ff", dashed: false }],
    ]);
  });
});

describe("legend and columns", () => {
  it("lists torque then, on a row of its own, the angle, each live curve before upper, target and lower", () => {
    const lines = chartLimitLines(
      { targetTorqueNm: 10, torqueCondition: "plus_minus", torquePrecisionPercent: 5, targetAngleDegrees: 90, angleControlMode: "Angle" },
      "Nm",
    );
    const rows = legendRows(lines, true, texts, CHART_PALETTES.light);
    expect(rows.map((row) => row.map((entry) => entry.key))).toEqual([
      ["torque-live", "torque-upper", "torque-target", "torque-lower"],
      ["angle-live", "angle-target", "angle-lower"],
    ]);
    expect(rows[1].map((entry) => [entry.label, entry.color])).toEqual([
      ["Live Angle", "#34c759"],
      ["Target Angle", "#af52de"],
      ["Angle Lower Limit", "#ff9500"],
    ]);
    expect(legendRows([], false, texts, CHART_PALETTES.light)).toHaveLength(1);
  });

  it("gives time, converted torque, the angle with gaps and one constant column per line; its layout key names them", () => {
    const lines = chartLimitLines({ targetTorqueNm: 10, torqueCondition: "less_than" }, "Kgf-m");
    const columns = chartColumns({ timeMs: [0, 5], torqueNm: [9.80665, Number.NaN], angleDeg: [Number.NaN, 4] }, lines, "Kgf-m");
    expect(columns[0]).toEqual([0, 5]);
    expect(columns[1][0]).toBeCloseTo(1, 12);
    expect(columns[1][1]).toBeNull();
    expect(columns[2]).toEqual([null, 4]);
    expect(columns.slice(3).map((column) => column.map((v) => v!.toFixed(4)))).toEqual([
      ["1.0197", "1.0197"],
      ["1.0197", "1.0197"],
    ]);
    expect(seriesLayoutKey(true, lines)).toBe("angle|torque-target|torque-upper");
    expect(seriesLayoutKey(false, [])).toBe("");
  });
});

describe("the smooth path", () => {
  it("puts control points a third of the way along the monotone slopes", () => {
    // Secants 2 then 1: the slope at the middle point is the smaller, 1; at the ends the one secant.
    expect(monotonePath([0, 3, 6], [0, 6, 9])).toEqual([
      { op: "M", x: 0, y: 0 },
      { op: "C", x1: 1, y1: 2, x2: 2, y2: 5, x: 3, y: 6 },
      { op: "C", x1: 4, y1: 7, x2: 5, y2: 8, x: 6, y: 9 },
    ]);
    // A peak: the secants differ in sign, so the slope there is 0 and the curve does not overshoot.
    const peak = monotonePath([0, 3, 6], [0, 6, 0]);
    expect(peak[1]).toEqual({ op: "C", x1: 1, y1: 2, x2: 2, y2: 6, x: 3, y: 6 });
    expect(peak[2]).toEqual({ op: "C", x1: 4, y1: 6, x2: 5, y2: 2, x: 6, y: 0 });
  });

  it("draws equal neighbours straight and breaks at gaps and at times that do not move forward", () => {
    expect(monotonePath([0, 1, 2, 2, 3, null, 5, 6], [1, 1, 3, 4, null, 2, 2, 2])).toEqual([
      { op: "M", x: 0, y: 1 },
      { op: "L", x: 1, y: 1 },
      { op: "C", x1: 4 / 3, y1: 1, x2: 5 / 3, y2: 3 - 2 / 3, x: 2, y: 3 },
      { op: "M", x: 2, y: 4 },
      { op: "M", x: 5, y: 2 },
      { op: "L", x: 6, y: 2 },
    ]);
  });

  it("draws the release as a flat line to the last time and a drop, only when asked and only from a non-zero value", () => {
    const drop = monotonePath([0, 10, 20], [3, 5.2, 0], true);
    expect(drop.slice(2)).toEqual([
      { op: "L", x: 20, y: 5.2 },
      { op: "L", x: 20, y: 0 },
    ]);
    expect(monotonePath([0, 10, 20], [3, 5.2, 0], false)[2].op).toBe("C");
    expect(monotonePath([0, 10, 20], [3, 0, 0], true)[2]).toEqual({ op: "L", x: 20, y: 0 });
  });
});

describe("the tooltip", () => {
  const columns = [
    [1000, 1010, 1020],
    [3, 5.2, 0],
  ];

  it("is hidden outside the data's times", () => {
    expect(tooltipReading(columns, false, 999, false)).toBeNull();
    expect(tooltipReading(columns, false, 1021, false)).toBeNull();
    expect(tooltipReading([[], []], false, 0, false)).toBeNull();
  });

  it("over the last segment of a release shows the value before the drop, 5.2", () => {
    for (const [at, shown] of [[1011, "1.01"], [1019, "1.01"], [1020, "1.02"]] as const) {
      const reading = tooltipReading(columns, false, at, true)!;
      expect(reading.torque, String(at)).toBe(5.2);
      expect(tooltipText(reading, texts, "Nm", "en")).toBe(`Time (s): ${shown} / Real-time Torque: 5.20 N·m`);
    }
    // Without the release the curve falls along the cubic.
    const falling = tooltipReading(columns, false, 1015, false)!.torque!;
    expect(falling).toBeGreaterThan(0);
    expect(falling).toBeLessThan(5.2);
  });

  it("follows the drawn cubic, not a straight line, and shows the angle with one decimal", () => {
    // At the middle of the first segment of 0, 6, 9 (slopes 2 and 1): y = (0 + 3·2 + 3·5 + 6) / 8 = 3.375.
    expect(valueAlongPath([0, 3, 6], [0, 6, 9], 1.5)).toBeCloseTo(3.375, 12);
    const reading = tooltipReading([[0, 3, 6], [0, 6, 9], [10, 20, null]], true, 1.5, false)!;
    expect(reading.angle).toBeCloseTo(15, 12);
    expect(tooltipText(reading, chartTexts("de"), "Nm", "de")).toBe(
      "Zeit (s): 0,00 / Echtzeit-Drehmoment: 3,38 N·m / Live-Winkel: 15,0°",
    );
    expect(valueAlongPath([0, 3, 6], [10, 20, null], 5)).toBe(20);
  });
});

describe("texts", () => {
  it("leaves a tick whose text repeats an earlier one blank", () => {
    expect(timeTickTexts([1234, 1236, 1240, 1234], "en")).toEqual(["1.23", "", "1.24", ""]);
    expect(timeTickTexts([0, 500, 1000, 1500], "fr")).toEqual(["0,00", "0,50", "1,00", "1,50"]);
  });

  it("labels the time axis in seconds in every language", () => {
    expect(timeAxisLabel("zh-TW")).toBe("時間 (s)");
    expect(timeAxisLabel("en")).toBe("Time (s)");
    expect(timeAxisLabel("ar")).toBe("الوقت (s)");
    expect(chartTexts("zh-TW").separator).toBe("");
    expect(chartTexts("ja").separator).toBe("");
    expect(texts.separator).toBe(" ");
  });
});
