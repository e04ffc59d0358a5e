// The numbers behind the capability report, free of React: statistics of the captured torques, axis ticks, label
// spreading, histogram bins, the normal curve, estimated text widths on the sheet and the image's file name.

import { capabilityGradeClass, type CapabilityGrade } from "../../shell/controls/uiLabels";

// Every computed coordinate of the report is rounded to 2 decimals.
export function round2(value: number): number {
  return Math.round(value * 100) / 100;
}

export interface CapabilityStatistics {
  n: number;
  min: number;
  max: number;
  mean: number;
  sigma: number;
  // Mean ± 3σ; none when every value is the same.
  ucl: number | null;
  lcl: number | null;
}

// Over the finite values only; none below 2 values. Equal values give σ exactly 0 and the first value as mean.
export function capabilityStatistics(values: readonly number[]): CapabilityStatistics | null {
  const finite = values.filter((value) => Number.isFinite(value));
  const n = finite.length;
  if (n < 2) return null;
  const min = Math.min(...finite);
  const max = Math.max(...finite);
  if (finite.every((value) => value === finite[0])) {
    return { n, min, max, mean: finite[0], sigma: 0, ucl: null, lcl: null };
  }
  const mean = finite.reduce((sum, value) => sum + value, 0) / n;
  const sigma = Math.sqrt(finite.reduce((sum, value) => sum + (value - mean) ** 2, 0) / (n - 1));
  return { n, min, max, mean, sigma, ucl: mean + 3 * sigma, lcl: mean - 3 * sigma };
}

// Round steps of 1, 2, 5 or 10 times a power of ten covering lo .. hi with about `count` intervals.
export function niceTicks(lo: number, hi: number, count: number): number[] {
  if (!(hi > lo)) return [lo];
  const rawStep = (hi - lo) / Math.max(1, count);
  const magnitude = 10 ** Math.floor(Math.log10(rawStep));
  const q = rawStep / magnitude;
  const step = magnitude * (q < 1.5 ? 1 : q < 3.5 ? 2 : q < 7.5 ? 5 : 10);
  const decimals = Math.max(0, 1 - Math.floor(Math.log10(step)));
  const ticks: number[] = [];
  for (let j = Math.ceil(lo / step - 1e-9); j * step <= hi + step * 1e-9; j += 1) {
    ticks.push(Number((j * step).toFixed(decimals)));
  }
  return ticks;
}

// The decimals every label of a tick list shows, from the spacing of its first two ticks.
export function tickDecimals(ticks: readonly number[]): number {
  const gap = ticks.length > 1 ? ticks[1] - ticks[0] : 1;
  return Math.min(6, Math.max(0, -Math.floor(Math.log10(gap) + 1e-9)));
}

// The estimated width of a list of axis labels: its longest label at 6.5 units a character.
export function labelListWidth(labels: readonly string[]): number {
  return labels.reduce((widest, label) => Math.max(widest, label.length), 0) * 6.5;
}

// Moves positions apart to at least `gap` from each other within lower .. upper; answered in the input order.
export function spreadLabels(positions: readonly number[], gap: number, lower: number, upper: number): number[] {
  const order = positions.map((position, index) => ({ position, index })).sort((a, b) => a.position - b.position);
  const placed = order.map((entry) => entry.position);
  if (placed.length === 0) return [];
  placed[0] = Math.max(placed[0], lower);
  for (let i = 1; i < placed.length; i += 1) placed[i] = Math.max(placed[i], placed[i - 1] + gap);
  const last = placed.length - 1;
  placed[last] = Math.min(placed[last], upper);
  for (let i = last - 1; i >= 0; i -= 1) placed[i] = Math.min(placed[i], placed[i + 1] - gap);
  const answer = new Array<number>(positions.length);
  order.forEach((entry, i) => (answer[entry.index] = placed[i]));
  return answer;
}

export interface ReportSample {
  value: number;
  // The back end's judgement (OK), never the limits.
  inSpec: boolean;
}

export interface HistogramBin {
  start: number;
  end: number;
  inSpec: number;
  outOfSpec: number;
}

export interface Histogram {
  binWidth: number;
  bins: HistogramBin[];
}

// Equal bins over the finite values together with LSL and USL; min(12, max(5, ⌈√n⌉)) of them.
export function histogramBins(samples: readonly ReportSample[], lsl: number, usl: number): Histogram {
  const finite = samples.filter((sample) => Number.isFinite(sample.value));
  const values = finite.map((sample) => sample.value);
  const low = Math.min(lsl, ...values);
  const high = Math.max(usl, ...values);
  const span = high - low;
  const width = span === 0 ? Math.max(Math.abs(high) * 0.1, 1) : span;
  const start = span === 0 ? low - width / 2 : low;
  const count = Math.min(12, Math.max(5, Math.ceil(Math.sqrt(finite.length))));
  const binWidth = width / count;
  const bins: HistogramBin[] = Array.from({ length: count }, (_, i) => ({
    start: start + binWidth * i,
    end: start + binWidth * (i + 1),
    inSpec: 0,
    outOfSpec: 0,
  }));
  for (const sample of finite) {
    const index = Math.min(count - 1, Math.max(0, Math.floor((sample.value - start) / binWidth)));
    if (sample.inSpec) bins[index].inSpec += 1;
    else bins[index].outOfSpec += 1;
  }
  return { binWidth, bins };
}

export interface CurvePoint {
  x: number;
  y: number;
}

// The normal density on the scale of bin counts across the bins: 60 even points plus the quarter-σ points
// within, sorted; none when σ is 0.
export function normalCurvePoints(histogram: Histogram, n: number, mean: number, sigma: number): CurvePoint[] {
  if (!(sigma > 0) || histogram.bins.length === 0) return [];
  const begin = histogram.bins[0].start;
  const end = histogram.bins[histogram.bins.length - 1].end;
  const xs = new Set<number>();
  for (let i = 0; i < 60; i += 1) xs.add(i === 59 ? end : begin + ((end - begin) * i) / 59);
  for (let k = -16; k <= 16; k += 1) {
    const x = mean + (k * sigma) / 4;
    if (x > begin && x < end) xs.add(x);
  }
  const scale = (n * histogram.binWidth) / (sigma * Math.sqrt(2 * Math.PI));
  return [...xs]
    .sort((a, b) => a - b)
    .map((x) => ({ x, y: scale * Math.exp(-0.5 * ((x - mean) / sigma) ** 2) }));
}

// Full-width characters (CJK, Hangul, full-width forms and the ellipsis) take one em; W and M 0.95; other letters
// that have a lower-case form 0.72; the rest 0.58.
function characterWidth(character: string): number {
  const code = character.codePointAt(0) ?? 0;
  const full =
    (code >= 0x1100 && code <= 0x11ff) ||
    (code >= 0x2e80 && code <= 0xa4cf) ||
    (code >= 0xac00 && code <= 0xd7af) ||
    (code >= 0xf900 && code <= 0xfaff) ||
    (code >= 0xfe30 && code <= 0xfe4f) ||
    (code >= 0xff00 && code <= 0xff60) ||
    (code >= 0xffe0 && code <= 0xffe6) ||
    code === 0x2026;
  if (full) return 1;
  if (character === "W" || character === "M") return 0.95;
  if (character !== character.toLowerCase()) return 0.72;
  return 0.58;
}

export function estimateTextWidth(text: string, fontSize: number): number {
  let width = 0;
  for (const character of text) width += characterWidth(character);
  return width * fontSize;
}

// Characters an SVG text must not carry (XML refuses them).
const UNWRITABLE = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g;

// The text within `maxWidth` at `fontSize`, shortened with "…" when it does not fit.
export function fitText(text: string, maxWidth: number, fontSize: number): string {
  const clean = text.replace(UNWRITABLE, "");
  if (estimateTextWidth(clean, fontSize) <= maxWidth) return clean;
  const characters = [...clean];
  let kept = characters.length;
  while (kept > 1 && estimateTextWidth(characters.slice(0, kept).join("") + "…", fontSize) > maxWidth) kept -= 1;
  return characters.slice(0, kept).join("").trimEnd() + "…";
}

const FILE_NAME_UNSAFE = /[\\/:*?"<>|\u0000-\u001f]/g;

function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

// "<title>-<tool>-YYYYMMDD-HHMMSS.png" in local time; a part left empty after cleaning is left out.
export function capabilityReportFileName(title: string, toolNumber: string, moment: Date): string {
  const clean = (text: string) => text.replace(FILE_NAME_UNSAFE, "_").trim();
  const stamp =
    `${String(moment.getFullYear()).padStart(4, "0")}${twoDigits(moment.getMonth() + 1)}${twoDigits(moment.getDate())}` +
    `-${twoDigits(moment.getHours())}${twoDigits(moment.getMinutes())}${twoDigits(moment.getSeconds())}`;
  return `${[clean(title), clean(toolNumber), stamp].filter((part) => part !== "").join("-")}.png`;
}

export type IndexStatus = CapabilityGrade;

export const CPK_FLOOR = 1.0;
export const CMK_FLOOR = 1.33;

// The status class of an index: "status-ok", "status-marginal", "status-nok" or "status-waiting".
export function statusClassOf(status: IndexStatus): string {
  return `status-${capabilityGradeClass(status)}`;
}

export const STATUS_TEXT_KEYS: Readonly<Record<IndexStatus, string | null>> = {
  pass: "capabilityWork.pass",
  marginal: "capabilityWork.marginal",
  fail: "capabilityWork.fail",
  unknown: null,
};

const STATUS_SEVERITY: readonly IndexStatus[] = ["pass", "unknown", "marginal", "fail"];

// The worse of two statuses in the order pass, unknown, marginal, fail.
export function worseStatus(a: IndexStatus, b: IndexStatus): IndexStatus {
  return STATUS_SEVERITY.indexOf(a) >= STATUS_SEVERITY.indexOf(b) ? a : b;
}
