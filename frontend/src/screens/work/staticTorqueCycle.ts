// The torque wrench page's cycle detector: a pure reducer over samples. A cycle opens with the first sample above 0
// and closes with the first 0 of the same source; it is locked to the source that opened it ("realtime" points or
// "legacy" sample events), and that lock outlives the cycle until a reset.

import { toNewtonMetres } from "../../shell/units";
import { judgementEpsilon } from "./torqueAngleRules";
import { torqueScaleOf } from "./workPageModel";

export type StaticSource = "realtime" | "legacy";
export const SYNTHETIC_STEP_SECONDS = 0.025;

// What a cycle is captured with, taken from the page's profile when the cycle opens; later edits do not change it.
export interface StaticCaptureContext {
  workpiece_number: string;
  revision: number;
  target_torque: unknown;
  torque_unit: string;
  condition: unknown;
  precision_percent: unknown;
  work_mode: unknown;
  multiplier_enabled: unknown;
  multiplier_ratio: unknown;
  torque_factor: unknown;
}

export interface StaticChartSample {
  sample_index: number;
  time_seconds: number;
  torque: number;
}

export interface StaticCycleState {
  source: StaticSource | null;
  startRaw: number;
  // 0 while no cycle is open.
  peakRaw: number;
  context: StaticCaptureContext | null;
  samples: StaticChartSample[];
  timeBase: number | null;
  clock: number;
  // N·m at the tool, the largest of the cycle (kept shown after it closed).
  displayedPeak: number;
  // The realtime stream has connected at least once: sample events no longer open a cycle.
  streamConnected: boolean;
}

export interface StaticSample {
  raw: number;
  source: StaticSource;
  // Seconds on the stream's time base; none for a sample event.
  timeSeconds?: number;
  // A 0 of this sample closes the chart with a 0 point.
  closesWithZero: boolean;
}

export interface StaticCapture {
  input: {
    workpiece_number: string;
    start_torque_raw: number;
    peak_torque_raw: number;
    chart_samples: StaticChartSample[];
  };
  revision: number;
}

export interface StaticFeedResult {
  state: StaticCycleState;
  status?: "WAITING" | "OK" | "NOK";
  capture?: StaticCapture;
}

// What the detector needs of the page: null while the profile or the torque factor is not loaded.
export interface StaticPageContext {
  profile: Record<string, unknown> & { torque_unit: string };
  torqueFactor: unknown;
  workpiece: string;
  revision: number;
}

export function idleStaticCycle(streamConnected = false): StaticCycleState {
  return {
    source: null,
    startRaw: 0,
    peakRaw: 0,
    context: null,
    samples: [],
    timeBase: null,
    clock: 0,
    displayedPeak: 0,
    streamConnected,
  };
}

// The tracker cleared; the source lock is kept unless `dropSource`.
export function clearStaticCycle(state: StaticCycleState, dropSource: boolean): StaticCycleState {
  return { ...idleStaticCycle(state.streamConnected), source: dropSource ? null : state.source };
}

function round(value: number, decimals: number): number {
  const factor = 10 ** decimals;
  return Math.round(value * factor) / factor;
}

function contextOf(page: StaticPageContext): StaticCaptureContext {
  const { profile } = page;
  return {
    workpiece_number: page.workpiece.trim(),
    revision: page.revision,
    target_torque: profile.target_torque,
    torque_unit: profile.torque_unit,
    condition: profile.condition,
    precision_percent: profile.precision_percent,
    work_mode: profile.work_mode,
    multiplier_enabled: profile.multiplier_enabled,
    multiplier_ratio: profile.multiplier_ratio,
    torque_factor: page.torqueFactor,
  };
}

export function contextScale(context: StaticCaptureContext): number {
  return torqueScaleOf(context as unknown as Record<string, unknown>, context.torque_factor);
}

// The page's own judgement of a closed cycle, shown until the back end answers.
export function provisionalStatus(peakRaw: number, context: StaticCaptureContext): "OK" | "NOK" {
  const measured = (peakRaw / 100) * contextScale(context);
  const targetValue = Number(context.target_torque);
  if (!Number.isFinite(targetValue)) return "NOK";
  const target = toNewtonMetres(targetValue, context.torque_unit);
  const precision = Number(context.precision_percent);
  const p = Number.isFinite(precision) ? precision / 100 : Number.NaN;
  const eps = judgementEpsilon(target);
  switch (context.condition) {
    case "less_than":
      return measured < target - eps ? "OK" : "NOK";
    case "strict_greater_than":
      return measured > target + eps ? "OK" : "NOK";
    case "greater_than":
      return target - eps <= measured && measured <= target * (1 + p) + eps ? "OK" : "NOK";
    case "plus_minus":
      return target * (1 - p) - eps <= measured && measured <= target * (1 + p) + eps ? "OK" : "NOK";
    default:
      return "NOK";
  }
}

// Appends a chart sample at the sample's time (or the synthetic clock); a torque equal to the last one is dropped.
function withChartSample(state: StaticCycleState, sample: StaticSample, torque: number): StaticCycleState {
  let { timeBase, clock } = state;
  let time: number;
  if (sample.timeSeconds !== undefined) {
    timeBase ??= sample.timeSeconds;
    time = Math.max(0, sample.timeSeconds - timeBase);
  } else {
    time = clock;
    clock += SYNTHETIC_STEP_SECONDS;
  }
  const rounded = round(torque, 4);
  const last = state.samples.at(-1);
  if (last !== undefined && last.torque === rounded) return { ...state, timeBase, clock };
  const samples = [
    ...state.samples,
    { sample_index: state.samples.length, time_seconds: round(time, 3), torque: rounded },
  ];
  return { ...state, timeBase, clock, samples };
}

export function feedStaticSample(
  state: StaticCycleState,
  sample: StaticSample,
  page: StaticPageContext | null,
): StaticFeedResult {
  if (page === null) return { state };
  if (sample.source === "legacy" && state.streamConnected && state.source === null) return { state };
  const r = sample.raw;
  if (r > 0) {
    if (state.source !== null && state.source !== sample.source) return { state };
    let next: StaticCycleState = { ...state, source: sample.source };
    if (next.peakRaw === 0) {
      next = { ...next, samples: [], timeBase: null, clock: 0, startRaw: r, context: contextOf(page), displayedPeak: 0 };
    }
    const context = next.context as StaticCaptureContext;
    const torque = (r / 100) * contextScale(context);
    next = withChartSample(next, sample, torque);
    next = { ...next, peakRaw: Math.max(next.peakRaw, r), displayedPeak: Math.max(next.displayedPeak, torque) };
    return { state: next, status: "WAITING" };
  }
  if (state.peakRaw === 0 || state.source !== sample.source || state.context === null) return { state };
  let closed = state;
  if (sample.closesWithZero) closed = withChartSample(closed, sample, 0);
  const context = state.context;
  const capture: StaticCapture = {
    input: {
      workpiece_number: context.workpiece_number,
      start_torque_raw: state.startRaw,
      peak_torque_raw: state.peakRaw,
      chart_samples: closed.samples.map((entry) => ({ ...entry })),
    },
    revision: context.revision,
  };
  const status = provisionalStatus(state.peakRaw, context);
  return { state: { ...clearStaticCycle(state, false), displayedPeak: state.displayedPeak }, status, capture };
}

// Realtime stream status: not connected clears a realtime cycle (lock included); connected from now on ignores
// sample events while no cycle is open and clears a cycle they opened. `waiting` tells the page to show "WAITING".
export function staticStreamStatus(state: StaticCycleState, connected: boolean): { state: StaticCycleState; waiting: boolean } {
  if (!connected) {
    if (state.source !== "realtime") return { state, waiting: false };
    return { state: clearStaticCycle(state, true), waiting: true };
  }
  const marked = { ...state, streamConnected: true };
  if (state.source !== "legacy") return { state: marked, waiting: false };
  return { state: clearStaticCycle(marked, true), waiting: true };
}
