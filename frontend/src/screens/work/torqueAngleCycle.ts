// The cycle detector of the torque & angle page, free of React: a cycle opens at the first sample above 0, counts
// its angle from the moment the scaled torque reached the profile's start torque, and ends at the first zero from
// either source. A sample of the other source takes the cycle over when it goes further (more torque or more
// angle), so the same tightening delivered by the realtime subscription and by the sample events is one cycle.

import type { ChartPoint, StreamPoint } from "../../shell/realtime/realtimeTorqueRaw";
import { torqueLimits, type MeasurementLimits } from "./measurementLimits";
import { rawTorqueOfPoint } from "../../shell/realtime/realtimeTorqueRaw";
import {
  finiteNumber,
  measuredAngle,
  replacedAngle,
  roundTo,
  SYNTHETIC_STEP_SECONDS,
  type AngleChartSample,
  type CycleSource,
  type TelemetrySample,
  closesWithZeroPoint,
} from "./workSamples";

// The `input` of `confirm_torque_angle_capture`; angles at the sensor.
export interface TorqueAngleCaptureInput {
  workpiece_number: string;
  peak_torque_raw: number;
  final_angle_degrees: number;
  chart_samples: AngleChartSample[];
}

export interface TorqueAngleSample {
  source: CycleSource;
  raw: number;
  angle: number | null;
  // Milliseconds of the stream's clock; null for the sample events, which take the synthetic clock.
  timeMs: number | null;
  closesWithZero: boolean;
}

function positive(value: unknown): value is number {
  return finiteNumber(value) && value > 0;
}

// A realtime or binary point as the detector takes it.
export function torqueAngleRealtimeSample(point: StreamPoint): TorqueAngleSample {
  return {
    source: "realtime",
    raw: rawTorqueOfPoint(point),
    angle: point.angle,
    timeMs: point.time_ms,
    closesWithZero: closesWithZeroPoint(point),
  };
}

// A sample of the sample events: the first torque channel above 0, static, instantaneous, hydraulic, impact.
export function torqueAngleLegacySample(sample: TelemetrySample): TorqueAngleSample {
  const channels = [
    sample.static_torque_raw,
    sample.instantaneous_torque_raw,
    sample.dynamic_hydraulic_raw,
    sample.dynamic_impact_raw,
  ];
  const raw = channels.find(positive) ?? 0;
  return {
    source: "legacy",
    raw,
    angle: sample.seating_angle_degrees ?? null,
    timeMs: null,
    closesWithZero: !channels.some(positive),
  };
}

export interface TorqueAngleContext {
  torqueScale: number;
  // The profile's start torque in N·m; 0 or less: none.
  startTorqueNm: number;
  // Divides angles for display only.
  gearRatio: number;
  workpieceNumber: string;
  workpieceRevision: number;
}

interface TorqueAngleCycle {
  source: CycleSource | null;
  workpieceNumber: string;
  workpieceRevision: number;
  startTimeMs: number | null;
  peakRaw: number;
  lastAngle: number;
  startAngle: number | null;
  finalAngle: number;
  syntheticTicks: number;
  chartSamples: AngleChartSample[];
}

// What the page shows of the current or last cycle; it survives the cycle's end.
export interface TorqueAngleDisplay {
  heldTorqueNm: number;
  heldAngle: number;
  // The raw angle at which the start torque was reached, for the chart's rebasing.
  chartStartAngle: number | null;
  // Whose curve the chart shows: "legacy" means the page's own series.
  chartSource: CycleSource | null;
}

export interface TorqueAngleState {
  cycle: TorqueAngleCycle;
  display: TorqueAngleDisplay;
}

function idleCycle(): TorqueAngleCycle {
  return {
    source: null,
    workpieceNumber: "",
    workpieceRevision: 0,
    startTimeMs: null,
    peakRaw: 0,
    lastAngle: 0,
    startAngle: null,
    finalAngle: 0,
    syntheticTicks: 0,
    chartSamples: [],
  };
}

export function initialTorqueAngleState(): TorqueAngleState {
  return { cycle: idleCycle(), display: { heldTorqueNm: 0, heldAngle: 0, chartStartAngle: null, chartSource: null } };
}

export function torqueAngleCycleOpen(state: TorqueAngleState): boolean {
  return state.cycle.source !== null;
}

export interface ClosedTorqueAngleCycle {
  input: TorqueAngleCaptureInput;
  workpieceRevision: number;
}

// A point for the page's own series; `startsCycle` empties the series first.
export interface OwnSeriesPoint {
  point: ChartPoint;
  startsCycle: boolean;
}

export interface TorqueAngleStep {
  state: TorqueAngleState;
  closed: ClosedTorqueAngleCycle[];
  seriesPoints: OwnSeriesPoint[];
  measuring: boolean;
}

// The cycle's time of a sample in ms, to 3 decimals: the stream's time since the cycle's first timed sample when
// both are known, else the synthetic clock, which then moves on.
function cycleTime(cycle: TorqueAngleCycle, sample: TorqueAngleSample): { timeMs: number; syntheticTicks: number } {
  if (sample.timeMs !== null && finiteNumber(sample.timeMs) && cycle.startTimeMs !== null) {
    return { timeMs: roundTo(Math.max(0, sample.timeMs - cycle.startTimeMs), 3), syntheticTicks: cycle.syntheticTicks };
  }
  const timeMs = roundTo(cycle.syntheticTicks * SYNTHETIC_STEP_SECONDS * 1000, 3);
  return { timeMs, syntheticTicks: cycle.syntheticTicks + 1 };
}

function feedOne(step: TorqueAngleStep, sample: TorqueAngleSample, context: TorqueAngleContext): TorqueAngleStep {
  let { cycle, display } = step.state;
  const unchanged = step;

  if (sample.raw > 0) {
    const opening = cycle.source === null;
    if (opening) {
      cycle = {
        ...idleCycle(),
        source: sample.source,
        workpieceNumber: context.workpieceNumber.trim(),
        workpieceRevision: context.workpieceRevision,
        startTimeMs: finiteNumber(sample.timeMs) ? sample.timeMs : null,
      };
      display = { ...display, heldTorqueNm: 0, heldAngle: 0, chartStartAngle: null };
    }
    const h = replacedAngle(sample.angle, cycle.lastAngle);
    if (cycle.source !== sample.source) {
      if (!(sample.raw > cycle.peakRaw || h > cycle.lastAngle)) return unchanged;
      cycle = { ...cycle, source: sample.source };
    }
    const time = cycleTime(cycle, sample);
    const torque = (sample.raw / 100) * context.torqueScale;
    cycle = { ...cycle, lastAngle: h, syntheticTicks: time.syntheticTicks, peakRaw: Math.max(cycle.peakRaw, sample.raw) };
    if (context.startTorqueNm > 0 && cycle.startAngle === null && torque >= context.startTorqueNm) {
      cycle = { ...cycle, startAngle: h };
      display = { ...display, chartStartAngle: h };
    }
    const k = measuredAngle(h, context.startTorqueNm, cycle.startAngle);
    cycle = { ...cycle, finalAngle: Math.max(cycle.finalAngle, k) };
    display = {
      ...display,
      heldAngle: Math.max(display.heldAngle, k),
      heldTorqueNm: Math.max(display.heldTorqueNm, torque),
      chartSource: sample.source,
    };
    const last = cycle.chartSamples.at(-1);
    if (last === undefined || last.torque !== torque || last.angle !== k) {
      const chartSample: AngleChartSample = {
        sample_index: cycle.chartSamples.length,
        time_seconds: roundTo(time.timeMs / 1000, 6),
        torque,
        angle: k,
        raw_angle: h,
      };
      cycle = { ...cycle, chartSamples: [...cycle.chartSamples, chartSample] };
    }
    const seriesPoint = {
      point: { timeMs: time.timeMs, torqueNm: torque, angleDeg: k / context.gearRatio },
      startsCycle: opening,
    };
    return {
      state: { cycle, display },
      closed: step.closed,
      seriesPoints: [...step.seriesPoints, seriesPoint],
      measuring: true,
    };
  }

  if (cycle.source === null) return unchanged;
  const seriesPoints = step.seriesPoints.slice();
  if (sample.closesWithZero) {
    const h = replacedAngle(sample.angle, cycle.lastAngle);
    const k = measuredAngle(h, context.startTorqueNm, cycle.startAngle);
    const time = cycleTime(cycle, sample);
    const chartSample: AngleChartSample = {
      sample_index: cycle.chartSamples.length,
      time_seconds: roundTo(time.timeMs / 1000, 6),
      torque: 0,
      angle: k,
      raw_angle: h,
    };
    cycle = { ...cycle, chartSamples: [...cycle.chartSamples, chartSample] };
    seriesPoints.push({ point: { timeMs: time.timeMs, torqueNm: 0, angleDeg: k / context.gearRatio }, startsCycle: false });
    display = { ...display, chartSource: "legacy" };
  }
  const input: TorqueAngleCaptureInput = {
    workpiece_number: cycle.workpieceNumber,
    // The capture reads an integer; a float32 of the binary stream may carry a fraction.
    peak_torque_raw: Math.round(cycle.peakRaw),
    final_angle_degrees: cycle.finalAngle,
    chart_samples: cycle.chartSamples.slice(),
  };
  return {
    state: { cycle: idleCycle(), display },
    closed: [...step.closed, { input, workpieceRevision: cycle.workpieceRevision }],
    seriesPoints,
    measuring: step.measuring,
  };
}

// Feeds the samples of one delivery in order.
export function feedTorqueAngleSamples(
  state: TorqueAngleState,
  samples: readonly TorqueAngleSample[],
  context: TorqueAngleContext,
): TorqueAngleStep {
  let step: TorqueAngleStep = { state, closed: [], seriesPoints: [], measuring: false };
  for (const sample of samples) step = feedOne(step, sample, context);
  return step;
}

// Whether a sample event only repeats the realtime cycle in progress: the realtime chart has points, a realtime
// cycle is open, and the event has samples above 0 none of which goes beyond the cycle's peak or last angle.
export function isRepeatedSampleEvent(
  state: TorqueAngleState,
  samples: readonly TorqueAngleSample[],
  realtimeChartHasPoints: boolean,
): boolean {
  if (!realtimeChartHasPoints || state.cycle.source !== "realtime") return false;
  const loaded = samples.filter((sample) => sample.raw > 0);
  if (loaded.length === 0) return false;
  const { peakRaw, lastAngle } = state.cycle;
  return !loaded.some((sample) => sample.raw > peakRaw || (finiteNumber(sample.angle) && sample.angle > lastAngle));
}

export interface TorqueAngleLimitFields {
  control_mode: string;
  start_torque: number;
  target_torque: number;
  torque_condition: string;
  torque_precision_percent: number;
}

// The limits of the torque reading, in the profile's unit: under angle control the torque is not judged against
// the target, only the start torque must be reached, so it is the one (lower) limit.
export function torqueAngleTorqueLimits(profile: TorqueAngleLimitFields): MeasurementLimits {
  if (profile.control_mode === "Angle") return finiteNumber(profile.start_torque) ? { lower: profile.start_torque } : {};
  return torqueLimits(profile.target_torque, profile.torque_condition, profile.torque_precision_percent);
}
