import { describe, expect, it } from "vitest";
import {
  capabilityReportFileName,
  capabilityStatistics,
  estimateTextWidth,
  fitText,
  histogramBins,
  niceTicks,
  normalCurvePoints,
  spreadLabels,
  tickDecimals,
  worseStatus,
} from "./capabilityReportMath";

const samples = (values: number[], inSpec = true) => values.map((value) => ({ value, inSpec }));

describe("capability statistics", () => {
  it("answer mean, sample deviation and ±3σ limits over the finite values only", () => {
    const stats = capabilityStatistics([9.8, 10.0, Number.NaN, 10.2]);
    expect(stats?.n).toBe(3);
    expect(stats?.mean).toBeCloseTo(10.0, 12);
    expect(stats?.sigma).toBeCloseTo(0.2, 12);
    expect(stats?.ucl).toBeCloseTo(10.6, 12);
    expect(stats?.lcl).toBeCloseTo(9.4, 12);
    expect([stats?.min, stats?.max]).toEqual([9.8, 10.2]);
  });

  it("are none below two values and exact for equal values", () => {
    expect(capabilityStatistics([10])).toBeNull();
    expect(capabilityStatistics([10, Number.POSITIVE_INFINITY])).toBeNull();
    expect(capabilityStatistics([0.1 + 0.2, 0.1 + 0.2])).toEqual({
      n: 2,
      min: 0.1 + 0.2,
      max: 0.1 + 0.2,
      mean: 0.1 + 0.2,
      sigma: 0,
      ucl: null,
      lcl: null,
    });
  });
});

describe("axis ticks", () => {
  it("step by 1, 2 or 5 times a power of ten within the range", () => {
    const table: Array<[number, number, number, number[]]> = [
      [9.34, 10.66, 5, [9.4, 9.6, 9.8, 10, 10.2, 10.4, 10.6]],
      [0, 10.8, 4, [0, 2, 4, 6, 8, 10]],
      [0, 1, 5, [0, 0.2, 0.4, 0.6, 0.8, 1]],
      [-3, 3, 6, [-3, -2, -1, 0, 1, 2, 3]],
      [0, 1000, 3, [0, 200, 400, 600, 800, 1000]],
      [0, 1000, 2, [0, 500, 1000]],
      [0.001, 0.0042, 4, [0.001, 0.002, 0.003, 0.004]],
      [5, 5, 5, [5]],
      [6, 5, 5, [6]],
    ];
    for (const [lo, hi, count, ticks] of table) expect(niceTicks(lo, hi, count), `${lo}..${hi}/${count}`).toEqual(ticks);
  });

  it("label with the decimals of their spacing, at most 6", () => {
    const table: Array<[number[], number]> = [
      [[9.4, 9.6], 1],
      [[0, 2], 0],
      [[0, 500], 0],
      [[0.001, 0.002], 3],
      [[0, 1e-9], 6],
      [[5], 0],
    ];
    for (const [ticks, decimals] of table) expect(tickDecimals(ticks), ticks.join(",")).toBe(decimals);
  });
});

describe("label spreading", () => {
  it("keeps the gap within the bounds and answers in the input order", () => {
    const table: Array<[number[], number, number, number, number[]]> = [
      [[100, 50, 200], 14, 8, 262, [100, 50, 200]],
      [[50, 52, 51], 14, 8, 262, [50, 78, 64]],
      [[2, 3], 14, 8, 262, [8, 22]],
      [[260, 261], 28, 0, 262, [234, 262]],
      [[], 14, 0, 100, []],
    ];
    for (const [positions, gap, lower, upper, want] of table) {
      expect(spreadLabels(positions, gap, lower, upper), positions.join(",")).toEqual(want);
    }
  });
});

describe("histogram bins", () => {
  it("number min(12, max(5, ⌈√n⌉))", () => {
    const table: Array<[number, number]> = [
      [4, 5],
      [30, 6],
      [50, 8],
      [100, 10],
      [150, 12],
    ];
    for (const [n, count] of table) {
      const values = Array.from({ length: n }, (_, i) => 9 + (i % 10) * 0.2);
      expect(histogramBins(samples(values), 9.5, 10.5).bins, `n=${n}`).toHaveLength(count);
    }
  });

  it("cover the limits and the values, clamp the ends and count by the judgement, never the limits", () => {
    const { bins, binWidth } = histogramBins(
      [
        { value: 9, inSpec: true },
        { value: 10, inSpec: true },
        { value: 11, inSpec: false },
        { value: Number.NaN, inSpec: false },
      ],
      9.5,
      10.5,
    );
    expect(binWidth).toBeCloseTo(0.4, 12);
    expect(bins[0].start).toBe(9);
    expect(bins[4].end).toBeCloseTo(11, 12);
    expect(bins.map((bin) => [bin.inSpec, bin.outOfSpec])).toEqual([
      [1, 0],
      [0, 0],
      [1, 0],
      [0, 0],
      [0, 1],
    ]);
  });

  it("centre a range of width max(|x| × 0.1, 1) on equal limits and values", () => {
    const { bins } = histogramBins(samples([20, 20]), 20, 20);
    expect(bins[0].start).toBeCloseTo(19, 12);
    expect(bins[bins.length - 1].end).toBeCloseTo(21, 12);
    expect(histogramBins(samples([0.5, 0.5]), 0.5, 0.5).bins[0].start).toBeCloseTo(0, 12);
  });
});

describe("normal curve", () => {
  it("spans the bins on the count scale with the quarter-σ points, sorted and without duplicates", () => {
    const histogram = histogramBins(samples([9.8, 10.0, 10.2]), 9.5, 10.5);
    const points = normalCurvePoints(histogram, 3, 10, 0.2);
    const xs = points.map((point) => point.x);
    expect(xs[0]).toBe(histogram.bins[0].start);
    expect(xs[xs.length - 1]).toBe(histogram.bins[4].end);
    expect([...xs].sort((a, b) => a - b)).toEqual(xs);
    expect(new Set(xs).size).toBe(xs.length);
    // 60 even points and the quarter-σ points strictly inside 9.5 .. 10.5 (k = −9 .. 9).
    expect(points).toHaveLength(60 + 19);
    const top = points.find((point) => point.x === 10);
    expect(top?.y).toBeCloseTo((3 * 0.2) / (0.2 * Math.sqrt(2 * Math.PI)), 12);
  });

  it("is empty without spread", () => {
    expect(normalCurvePoints(histogramBins(samples([10, 10]), 9.5, 10.5), 2, 10, 0)).toEqual([]);
  });
});

describe("text on the sheet", () => {
  it("estimates widths per character class", () => {
    const table: Array<[string, number, number]> = [
      ["製程", 10, 20],
      ["WM", 10, 19],
      ["Ab", 10, 13],
      ["a1 ", 10, 17.4],
      ["…", 10, 10],
      ["한", 10, 10],
    ];
    for (const [text, size, width] of table) expect(estimateTextWidth(text, size), text).toBeCloseTo(width, 9);
  });

  it("fits a text with an ellipsis, dropping unwritable characters and trailing blanks", () => {
    const table: Array<[string, number, number, string]> = [
      ["Tool 7", 100, 10, "Tool 7"],
      ["T\u0001ool\uffff", 100, 10, "Tool"],
      ["abcdefghij", 40, 10, "abcde…"],
      ["ab   cdefghij", 40, 10, "ab…"],
      ["製程能力分析圖", 40, 10, "製程能…"],
      ["WWW", 1, 10, "W…"],
    ];
    for (const [text, width, size, fitted] of table) expect(fitText(text, width, size), text).toBe(fitted);
    const long = fitText("T".repeat(200), 310, 16);
    expect(long.endsWith("…")).toBe(true);
    expect(estimateTextWidth(long, 16)).toBeLessThanOrEqual(310);
  });
});

describe("report file name", () => {
  it("cleans the title and tool number and stamps local time", () => {
    const moment = new Date(2027, 0, 2, 3, 4, 5);
    const table: Array<[string, string, string]> = [
      ["製程能力分析圖", "T/7", "製程能力分析圖-T_7-20270102-030405.png"],
      ["Report", ' a\\b:c*d?e"f<g>h|i\tj ', "Report-a_b_c_d_e_f_g_h_i_j-20270102-030405.png"],
      ["Report", "   ", "Report-20270102-030405.png"],
      ["", "", "20270102-030405.png"],
    ];
    for (const [title, tool, name] of table) expect(capabilityReportFileName(title, tool, moment), tool).toBe(name);
  });
});

describe("index status", () => {
  it("takes the worse of two statuses in the order pass, unknown, marginal, fail", () => {
    expect(worseStatus("pass", "unknown")).toBe("unknown");
    expect(worseStatus("fail", "marginal")).toBe("fail");
    expect(worseStatus("unknown", "marginal")).toBe("marginal");
    expect(worseStatus("pass", "pass")).toBe("pass");
  });
});
