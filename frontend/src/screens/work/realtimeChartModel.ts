// What the realtime torque chart computes before uPlot draws: the limit lines, the data columns, the colours, the
// smooth monotone path, the value under the cursor along that path, the axis tick texts and the legend entries.
// Everything here is plain data, so it can be checked without a canvas.

import { translate, type LanguageCode } from "../../i18n";
import type { ChartSeries } from "../../shell/realtime/realtimeTorqueRaw";
import { formatNumber, formatTorqueValue } from "../../shell/localeFormat";
import type { Theme } from "../../shell/theme";
import { fromNewtonMetres, torqueUnitLabel } from "../../shell/units";
import { angleLimits, torqueLimits } from "./measurementLimits";

export type LimitKey =
  | "torque-lower"
  | "torque-target"
  | "torque-upper"
  | "angle-lower"
  | "angle-target"
  | "angle-upper";
export type LegendKey = "torque-live" | "angle-live" | LimitKey;

export interface ChartLimitSettings {
  targetTorqueNm?: number | null;
  torqueCondition?: string | null;
  torquePrecisionPercent?: number | null;
  targetAngleDegrees?: number | null;
  angleCondition?: string | null;
  anglePrecisionDegrees?: number | null;
  angleControlMode?: string;
}

// One horizontal limit line; `value` is in the display unit (torque) or degrees (angle).
export interface LimitLine {
  key: LimitKey;
  scale: "torque" | "angle";
  value: number;
}

// The present limit lines, in the order of their data columns: torque lower, target, upper, then angle lower,
// target, upper.
export function chartLimitLines(settings: ChartLimitSettings, torqueUnit: string): LimitLine[] {
  const lines: LimitLine[] = [];
  const torque = torqueLimits(settings.targetTorqueNm, settings.torqueCondition, settings.torquePrecisionPercent);
  const angle = angleLimits(
    settings.targetAngleDegrees,
    settings.angleCondition,
    settings.anglePrecisionDegrees,
    settings.angleControlMode ?? "Torque",
  );
  for (const part of ["lower", "target", "upper"] as const) {
    const value = torque[part];
    if (value !== undefined) {
      lines.push({ key: `torque-${part}`, scale: "torque", value: fromNewtonMetres(value, torqueUnit) });
    }
  }
  for (const part of ["lower", "target", "upper"] as const) {
    const value = angle[part];
    if (value !== undefined) lines.push({ key: `angle-${part}`, scale: "angle", value });
  }
  return lines;
}

export interface ChartPalette {
  axis: string;
  torque: string;
  angle: string;
  lower: string;
  target: string;
  upper: string;
}

export const CHART_PALETTES: Readonly<Record<Theme, ChartPalette>> = {
  dark: { axis: "#e0e0e0", torque: "#0a84ff", angle: "#30d158", lower: "#ffd60a", target: "#bf5af2", upper: "#ff453a" },
  light: { axis: "#1c1c1e", torque: "#007aff", angle: "#34c759", lower: "#ff9500", target: "#af52de", upper: "#ff3b30" },
};

export function limitColor(key: LimitKey, palette: ChartPalette): string {
  if (key.endsWith("lower")) return palette.lower;
  if (key.endsWith("target")) return palette.target;
  return palette.upper;
}

export type ChartColumns = Array<Array<number | null>>;

function finiteOrNull(value: number | undefined): number | null {
  return value !== undefined && Number.isFinite(value) ? value : null;
}

// uPlot's data: time in ms, torque in the display unit, the angle when the series has angles, then one constant
// column per limit line. Values that are not finite are gaps.
export function chartColumns(series: ChartSeries, lines: readonly LimitLine[], torqueUnit: string): ChartColumns {
  const count = series.timeMs.length;
  const columns: ChartColumns = [
    Array.from(series.timeMs),
    Array.from(series.torqueNm, (value) => finiteOrNull(fromNewtonMetres(value, torqueUnit))),
  ];
  if (series.angleDeg) {
    const angles = series.angleDeg;
    columns.push(Array.from({ length: count }, (_, i) => finiteOrNull(angles[i])));
  }
  for (const line of lines) columns.push(new Array<number | null>(count).fill(line.value));
  return columns;
}

export type PathCommand =
  | { op: "M"; x: number; y: number }
  | { op: "L"; x: number; y: number }
  | { op: "C"; x1: number; y1: number; x2: number; y2: number; x: number; y: number };

type Value = number | null | undefined;

function present(value: Value): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

// Whether points i-1 and i are joined: both present and the time moving forward.
function joined(xs: readonly Value[], ys: readonly Value[], i: number): boolean {
  const x0 = xs[i - 1];
  const x1 = xs[i];
  return i > 0 && present(x0) && present(x1) && present(ys[i - 1]) && present(ys[i]) && x1 > x0;
}

function secant(xs: readonly Value[], ys: readonly Value[], i: number): number {
  return ((ys[i] as number) - (ys[i - 1] as number)) / ((xs[i] as number) - (xs[i - 1] as number));
}

// The slope of the curve at point i: where both neighbouring secants exist, the smaller in magnitude when they have
// the same sign and 0 otherwise; at the end of a piece the one secant there is.
function slopeAt(xs: readonly Value[], ys: readonly Value[], i: number): number {
  const before = joined(xs, ys, i) ? secant(xs, ys, i) : undefined;
  const after = i + 1 < xs.length && joined(xs, ys, i + 1) ? secant(xs, ys, i + 1) : undefined;
  if (before === undefined) return after ?? 0;
  if (after === undefined) return before;
  if (before > 0 && after > 0) return Math.min(before, after);
  if (before < 0 && after < 0) return Math.max(before, after);
  return 0;
}

// Whether the last segment is the release drop: the last value 0 after a finite value that is not 0.
export function isVerticalRelease(ys: readonly Value[]): boolean {
  const n = ys.length;
  return n >= 2 && ys[n - 1] === 0 && present(ys[n - 2]) && ys[n - 2] !== 0;
}

// The drawing of a curve through the points (in any coordinates that are an axis-wise linear map of the data):
// pieces split at gaps and where time does not move forward; straight where neighbours share a value, otherwise
// cubic with control points a third of the interval away along the monotone slopes. With `verticalRelease` the
// release at the end is drawn flat to the last time and then straight down.
// The release is recognised on `releaseValues` (the data values, by default `ys`), since drawing coordinates do not
// keep the data's 0.
export function monotonePath(
  xs: readonly Value[],
  ys: readonly Value[],
  verticalRelease = false,
  releaseValues: readonly Value[] = ys,
): PathCommand[] {
  const commands: PathCommand[] = [];
  const n = Math.min(xs.length, ys.length);
  const release = verticalRelease && isVerticalRelease(releaseValues.slice(0, n));
  for (let i = 0; i < n; i += 1) {
    if (!present(xs[i]) || !present(ys[i])) continue;
    const x = xs[i] as number;
    const y = ys[i] as number;
    if (!joined(xs, ys, i)) {
      commands.push({ op: "M", x, y });
      continue;
    }
    const x0 = xs[i - 1] as number;
    const y0 = ys[i - 1] as number;
    if (release && i === n - 1) {
      commands.push({ op: "L", x, y: y0 }, { op: "L", x, y });
    } else if (y === y0) {
      commands.push({ op: "L", x, y });
    } else {
      const third = (x - x0) / 3;
      const m0 = slopeAt(xs, ys, i - 1);
      const m1 = slopeAt(xs, ys, i);
      commands.push({ op: "C", x1: x0 + third, y1: y0 + m0 * third, x2: x - third, y2: y - m1 * third, x, y });
    }
  }
  return commands;
}

// The index of the last time at or before `x` in ascending times (binary search), or -1.
function lastAtOrBefore(xs: readonly Value[], x: number): number {
  let low = 0;
  let high = xs.length - 1;
  let found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    const value = xs[middle];
    if (present(value) && value <= x) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return found;
}

// The curve's value at time `x`, following the drawing of `monotonePath`: along the cubic (whose time runs linearly
// with its parameter, the control points sitting at the thirds), flat on a straight segment, at the previous value
// on the release drop. Where no segment is drawn the nearer present point's value stands, or null.
export function valueAlongPath(
  xs: readonly Value[],
  ys: readonly Value[],
  x: number,
  verticalRelease = false,
): number | null {
  const i = lastAtOrBefore(xs, x);
  if (i < 0) return null;
  const n = ys.length;
  // The whole release segment, its end included, reads the value before the drop.
  if (verticalRelease && i >= n - 2 && isVerticalRelease(ys) && joined(xs, ys, n - 1) && x >= (xs[n - 2] as number)) {
    return ys[n - 2] as number;
  }
  if (i + 1 >= xs.length || xs[i] === x) return present(ys[i]) ? (ys[i] as number) : null;
  if (!joined(xs, ys, i + 1)) {
    const nearer = x - (xs[i] as number) <= (xs[i + 1] as number) - x ? i : i + 1;
    const other = nearer === i ? i + 1 : i;
    if (present(ys[nearer])) return ys[nearer] as number;
    return present(ys[other]) ? (ys[other] as number) : null;
  }
  const x0 = xs[i] as number;
  const x1 = xs[i + 1] as number;
  const y0 = ys[i] as number;
  const y1 = ys[i + 1] as number;
  if (y0 === y1) return y0;
  const h = x1 - x0;
  const t = (x - x0) / h;
  const c1 = y0 + (slopeAt(xs, ys, i) * h) / 3;
  const c2 = y1 - (slopeAt(xs, ys, i + 1) * h) / 3;
  const u = 1 - t;
  return u * u * u * y0 + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * y1;
}

export interface TooltipReading {
  timeMs: number;
  torque: number | null;
  angle?: number | null;
}

// The reading under the cursor's time, or null outside the data's first and last time.
export function tooltipReading(
  columns: ChartColumns,
  hasAngle: boolean,
  cursorMs: number,
  verticalRelease: boolean,
): TooltipReading | null {
  const times = columns[0];
  const first = times[0];
  const last = times[times.length - 1];
  if (!present(first) || !present(last) || !Number.isFinite(cursorMs)) return null;
  if (cursorMs < first || cursorMs > last) return null;
  const reading: TooltipReading = {
    timeMs: cursorMs,
    torque: valueAlongPath(times, columns[1], cursorMs, verticalRelease),
  };
  if (hasAngle) reading.angle = valueAlongPath(times, columns[2], cursorMs, false);
  return reading;
}

export interface ChartTexts {
  time: string;
  torqueAxis: string;
  angleAxis: string;
  liveTorque: string;
  liveAngle: string;
  targetTorque: string;
  targetAngle: string;
  torqueUpper: string;
  torqueLower: string;
  angleUpper: string;
  angleLower: string;
  legend: string;
  chartSuffix: string;
  separator: string;
}

// The time text with its bracketed unit replaced by seconds: "Time (ms)" becomes "Time (s)".
export function timeAxisLabel(language?: LanguageCode): string {
  return `${translate("staBatch.axisTime", language).replace(/\s*[(（][^()（）]*[)）]\s*$/u, "")} (s)`;
}

const UNSPACED_LANGUAGES: ReadonlySet<string> = new Set(["zh-TW", "zh-CN", "ja"]);

export function chartTexts(language: LanguageCode): ChartTexts {
  const text = (key: string) => translate(key, language);
  return {
    time: timeAxisLabel(language),
    torqueAxis: text("records.colTorque"),
    angleAxis: text("records.colAngleShort"),
    liveTorque: text("staBatch.realtimeTorque"),
    liveAngle: text("chart.liveAngle"),
    targetTorque: text("cpk.targetTorqueNM"),
    targetAngle: text("page2.targetAngleLabel"),
    torqueUpper: text("chart.torqueUpperLimit"),
    torqueLower: text("chart.torqueLowerLimit"),
    angleUpper: text("chart.angleUpperLimit"),
    angleLower: text("chart.angleLowerLimit"),
    legend: text("chart.legend"),
    chartSuffix: text("chart.ariaLabelSuffix"),
    separator: UNSPACED_LANGUAGES.has(language) ? "" : " ",
  };
}

// Seconds with two decimals, cut rather than rounded (1.236 s reads 1.23), so that a tick never names a time that
// has not been reached yet. The cut is made on whole hundredths of the milliseconds to avoid binary fractions.
export function seconds(ms: number, language: LanguageCode): string {
  const hundredths = Number.isFinite(ms) ? Math.trunc(ms / 10) / 100 : ms;
  return formatNumber(hundredths, language, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

export function degrees(value: number, language: LanguageCode): string {
  return formatNumber(value, language, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
}

// The time ticks in seconds with two decimals; a text already shown by an earlier tick is left blank.
export function timeTickTexts(valuesMs: readonly number[], language: LanguageCode): string[] {
  const shown = new Set<string>();
  return valuesMs.map((value) => {
    const text = seconds(value, language);
    if (shown.has(text)) return "";
    shown.add(text);
    return text;
  });
}

export function tooltipText(
  reading: TooltipReading,
  texts: ChartTexts,
  torqueUnit: string,
  language: LanguageCode,
): string {
  const number = (value: number | null | undefined, format: (v: number) => string) =>
    value === null || value === undefined ? "--" : format(value);
  let text = `${texts.time}: ${seconds(reading.timeMs, language)} / ${texts.liveTorque}: ${number(reading.torque, (v) =>
    formatTorqueValue(v, language),
  )} ${torqueUnitLabel(torqueUnit)}`;
  if (reading.angle !== undefined) {
    text += ` / ${texts.liveAngle}: ${number(reading.angle, (v) => degrees(v, language))}°`;
  }
  return text;
}

export interface LegendEntry {
  key: LegendKey;
  label: string;
  color: string;
  dashed: boolean;
}

const LIMIT_LABELS: Readonly<Record<LimitKey, keyof ChartTexts>> = {
  "torque-lower": "torqueLower",
  "torque-target": "targetTorque",
  "torque-upper": "torqueUpper",
  "angle-lower": "angleLower",
  "angle-target": "targetAngle",
  "angle-upper": "angleUpper",
};

export function limitLabel(key: LimitKey, texts: ChartTexts): string {
  return texts[LIMIT_LABELS[key]];
}

// The legend rows: live torque and its limits from the top down; with angles, a second row for the angle.
export function legendRows(
  lines: readonly LimitLine[],
  hasAngle: boolean,
  texts: ChartTexts,
  palette: ChartPalette,
): LegendEntry[][] {
  const limitEntry = (key: LimitKey): LegendEntry[] =>
    lines.some((line) => line.key === key)
      ? [{ key, label: limitLabel(key, texts), color: limitColor(key, palette), dashed: true }]
      : [];
  const rows: LegendEntry[][] = [
    [
      { key: "torque-live", label: texts.liveTorque, color: palette.torque, dashed: false },
      ...limitEntry("torque-upper"),
      ...limitEntry("torque-target"),
      ...limitEntry("torque-lower"),
    ],
  ];
  if (hasAngle) {
    rows.push([
      { key: "angle-live", label: texts.liveAngle, color: palette.angle, dashed: false },
      ...limitEntry("angle-upper"),
      ...limitEntry("angle-target"),
      ...limitEntry("angle-lower"),
    ]);
  }
  return rows;
}

// What decides the plot's build: the series present. A change here rebuilds; anything else only replaces data.
export function seriesLayoutKey(hasAngle: boolean, lines: readonly LimitLine[]): string {
  return [hasAngle ? "angle" : "", ...lines.map((line) => line.key)].join("|");
}
