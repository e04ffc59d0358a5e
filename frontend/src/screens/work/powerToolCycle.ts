// The cycle detector of the power tool page, free of React: the tool type picks the torque channel and how many
// zero samples in a row end a cycle; a cycle counts its impulses and the time to its peak, keeps at most 600 chart
// samples and, when the realtime subscription delivered it, leaves a signature behind so that the same cycle
// arriving again as a sample event is not captured twice. A display tracker of its own holds the peak shown.

import { BACKEND_EVENTS } from "../../shell/generated/backendTables";
import type { StreamPoint } from "../../shell/realtime/realtimeTorqueRaw";
import { rawTorqueOfPoint } from "../../shell/realtime/realtimeTorqueRaw";
import {
  finiteNumber,
  NO_ANGLE,
  roundTo,
  syntheticSeconds,
  type CycleSource,
  type TelemetrySample,
  closesWithZeroPoint,
} from "./workSamples";

export interface ToolTypeRule {
  // The realtime subscription's torque source.
  torqueSource: "dynamic_impact" | "dynamic_hydraulic";
  // The binary sample event of that source.
  binaryEvent: string;
  // Zero samples in a row that end a cycle.
  closingZeros: number;
  rawOf(sample: TelemetrySample): number | undefined;
}

const IMPACT: ToolTypeRule = {
  torqueSource: "dynamic_impact",
  binaryEvent: BACKEND_EVENTS.sampleBinaryBatchDynamicImpact,
  closingZeros: 2,
  rawOf: (sample) => sample.dynamic_impact_raw,
};
const CLUTCH: ToolTypeRule = {
  torqueSource: "dynamic_hydraulic",
  binaryEvent: BACKEND_EVENTS.sampleBinaryBatchDynamicHydraulic,
  closingZeros: 1,
  rawOf: (sample) => sample.dynamic_hydraulic_raw,
};
const HYDRAULIC: ToolTypeRule = { ...CLUTCH, closingZeros: 2 };

// The rule of a profile's `tool_type`; "Hydraulic" (and any type it does not know) until a profile says otherwise.
export function toolTypeRule(toolType: string | null | undefined): ToolTypeRule {
  if (toolType === "Impact") return IMPACT;
  if (toolType === "Clutch") return CLUTCH;
  return HYDRAULIC;
}

export const MAX_DYNAMIC_CHART_SAMPLES = 600;

export interface DynamicChartSample {
  sample_index: number;
  time_seconds: number;
  torque: number;
}

// The `input` of `confirm_dynamic_torque_capture`. The seating angle is sent only for a clutch tool.
export interface DynamicTorqueCaptureInput {
  workpiece_number: string;
  peak_torque_raw: number;
  pulse: number;
  maximum_torque_time_seconds: number;
  first_positive_seating_angle_degrees?: number | null;
  chart_samples: DynamicChartSample[];
}

export interface PowerToolSample {
  source: CycleSource;
  raw: number;
  pulse: number;
  angle: number | null;
  // Seconds of the stream's clock; null for the sample events, which take the synthetic clock.
  timeSeconds: number | null;
  // A zero of this sample is charted as the cycle's closing point.
  closesWithZero: boolean;
}

// A realtime point as the detector takes it, or null for a point without a pulse value, which never feeds it.
export function powerToolRealtimeSample(point: StreamPoint): PowerToolSample | null {
  if (!finiteNumber(point.pulse)) return null;
  const raw = rawTorqueOfPoint(point);
  return {
    source: "realtime",
    raw,
    pulse: point.pulse,
    angle: point.angle,
    timeSeconds: point.time_ms / 1000,
    closesWithZero: closesWithZeroPoint(point),
  };
}

// A sample of the sample events, its torque taken from the tool type's channel.
export function powerToolLegacySample(sample: TelemetrySample, rule: ToolTypeRule): PowerToolSample {
  const given = rule.rawOf(sample);
  const raw = finiteNumber(given) && given > 0 ? given : 0;
  return {
    source: "legacy",
    raw,
    pulse: finiteNumber(sample.pulse) ? sample.pulse : 0,
    angle: sample.seating_angle_degrees ?? null,
    timeSeconds: null,
    closesWithZero: raw === 0,
  };
}

// What the page knows when a sample arrives.
export interface PowerToolContext {
  toolType: string;
  // Multiplier ratio times torque factor of the page's current profile.
  torqueScale: number;
  workpieceNumber: string;
  workpieceRevision: number;
  // The profile's `time_precision_seconds` when its work time reminder is on, else null.
  reminderSeconds: number | null;
}

interface PowerToolCycle {
  source: CycleSource | null;
  workpieceNumber: string;
  workpieceRevision: number;
  firstSeatingAngle: number | null;
  peakRaw: number;
  peakTimeSeconds: number;
  positiveSamples: number;
  highestPulse: number;
  zeroCount: number;
  chartSamples: DynamicChartSample[];
  chartSampleCount: number;
  timeBase: number | null;
  syntheticTicks: number;
}

type SignaturePair = [number, number];

// The [raw, pulse] pairs of the realtime cycle being seen, its zeros after the last sample above 0, and the
// signatures of the realtime cycles closed since the last sample event.
interface Signatures {
  current: SignaturePair[];
  trailingZeros: SignaturePair[];
  recorded: string[];
}

export interface PowerToolState {
  cycle: PowerToolCycle;
  signatures: Signatures;
}

function idleCycle(): PowerToolCycle {
  return {
    source: null,
    workpieceNumber: "",
    workpieceRevision: 0,
    firstSeatingAngle: null,
    peakRaw: 0,
    peakTimeSeconds: 0,
    positiveSamples: 0,
    highestPulse: 0,
    zeroCount: 0,
    chartSamples: [],
    chartSampleCount: 0,
    timeBase: null,
    syntheticTicks: 0,
  };
}

export function initialPowerToolState(): PowerToolState {
  return { cycle: idleCycle(), signatures: { current: [], trailingZeros: [], recorded: [] } };
}

// The whole detector cleared, signatures included (a logical disconnect of the receiver).
export function clearPowerToolState(): PowerToolState {
  return initialPowerToolState();
}

export function powerToolCycleOpen(state: PowerToolState): boolean {
  return state.cycle.source !== null;
}

export interface ClosedPowerToolCycle {
  input: DynamicTorqueCaptureInput;
  workpieceRevision: number;
}

// The outcome of feeding samples: the cycles they closed, in order; whether a sample was measured (the status goes
// back to waiting); what became of the work time reminder, the last change winning (null: untouched).
export interface PowerToolStep {
  state: PowerToolState;
  closed: ClosedPowerToolCycle[];
  measuring: boolean;
  reminder: { start: number } | "clear" | null;
}

function withChartSample(cycle: PowerToolCycle, sample: PowerToolSample, torque: number): PowerToolCycle {
  let syntheticTicks = cycle.syntheticTicks;
  let time: number;
  if (sample.timeSeconds !== null && finiteNumber(sample.timeSeconds)) {
    time = sample.timeSeconds;
  } else {
    time = syntheticSeconds(syntheticTicks);
    syntheticTicks += 1;
  }
  const timeBase = cycle.timeBase ?? time;
  const last = cycle.chartSamples.at(-1);
  if (last !== undefined && last.torque === torque) return { ...cycle, syntheticTicks, timeBase };
  const chartSample: DynamicChartSample = {
    sample_index: Math.min(cycle.chartSampleCount, MAX_DYNAMIC_CHART_SAMPLES - 1),
    time_seconds: roundTo(Math.max(0, time - timeBase), 6),
    torque,
  };
  // Past the cap the newest sample takes the last place, so the curve keeps its beginning and its end.
  const kept =
    cycle.chartSamples.length >= MAX_DYNAMIC_CHART_SAMPLES
      ? cycle.chartSamples.slice(0, MAX_DYNAMIC_CHART_SAMPLES - 1)
      : cycle.chartSamples.slice();
  kept.push(chartSample);
  return { ...cycle, syntheticTicks, timeBase, chartSamples: kept, chartSampleCount: cycle.chartSampleCount + 1 };
}

function captureOf(cycle: PowerToolCycle, toolType: string): DynamicTorqueCaptureInput {
  const input: DynamicTorqueCaptureInput = {
    workpiece_number: cycle.workpieceNumber,
    // The capture reads both as integers; a float32 of the binary stream may carry a fraction.
    peak_torque_raw: Math.round(cycle.peakRaw),
    pulse: Math.round(cycle.highestPulse),
    maximum_torque_time_seconds: cycle.peakTimeSeconds,
    chart_samples: cycle.chartSamples.slice(),
  };
  if (toolType === "Clutch") input.first_positive_seating_angle_degrees = cycle.firstSeatingAngle;
  return input;
}

// The signature bookkeeping of a realtime sample, before the detector sees it.
function noteSignature(signatures: Signatures, cycle: PowerToolCycle, sample: PowerToolSample): Signatures {
  const pair: SignaturePair = [sample.raw, sample.pulse];
  if (sample.raw > 0) {
    if (cycle.source === null) return { ...signatures, current: [pair], trailingZeros: [] };
    if (cycle.source !== "realtime") return signatures;
    // Zeros inside the cycle (a hydraulic tool between impulses) belong to it, as they do in a sample event.
    return { ...signatures, current: [...signatures.current, ...signatures.trailingZeros, pair], trailingZeros: [] };
  }
  if (cycle.source !== "realtime") return signatures;
  return { ...signatures, trailingZeros: [...signatures.trailingZeros, pair] };
}

function feedOne(step: PowerToolStep, sample: PowerToolSample, context: PowerToolContext): PowerToolStep {
  const rule = toolTypeRule(context.toolType);
  let signatures = step.state.signatures;
  if (sample.source === "realtime") signatures = noteSignature(signatures, step.state.cycle, sample);
  let cycle = step.state.cycle;
  let { measuring, reminder } = step;
  const closed = step.closed;

  if (sample.raw > 0) {
    cycle = { ...cycle, zeroCount: 0 };
    if (cycle.source === null) {
      cycle = {
        ...idleCycle(),
        source: sample.source,
        workpieceNumber: context.workpieceNumber.trim(),
        workpieceRevision: context.workpieceRevision,
        firstSeatingAngle: finiteNumber(sample.angle) && sample.angle > NO_ANGLE ? sample.angle : null,
      };
      if (context.reminderSeconds !== null) reminder = { start: context.reminderSeconds };
    }
    if (cycle.source === sample.source) {
      cycle = withChartSample(cycle, sample, (sample.raw / 100) * context.torqueScale);
      const positiveSamples = cycle.positiveSamples + 1;
      const elapsed = syntheticSeconds(positiveSamples);
      const higher = sample.raw > cycle.peakRaw;
      cycle = {
        ...cycle,
        positiveSamples,
        highestPulse: Math.max(cycle.highestPulse, sample.pulse),
        peakRaw: higher ? sample.raw : cycle.peakRaw,
        peakTimeSeconds: higher ? elapsed : cycle.peakTimeSeconds,
      };
      measuring = true;
    }
    return { state: { cycle, signatures }, closed, measuring, reminder };
  }

  if (cycle.source === null || cycle.source !== sample.source) {
    return { state: { cycle, signatures }, closed, measuring, reminder };
  }
  if (cycle.zeroCount === 0 && sample.closesWithZero) cycle = withChartSample(cycle, sample, 0);
  cycle = { ...cycle, zeroCount: cycle.zeroCount + 1 };
  if (cycle.zeroCount < rule.closingZeros) return { state: { cycle, signatures }, closed, measuring, reminder };

  if (cycle.source === "realtime") {
    const signature = JSON.stringify([...signatures.current, ...signatures.trailingZeros]);
    signatures = { current: [], trailingZeros: [], recorded: [...signatures.recorded, signature] };
  }
  return {
    state: { cycle: idleCycle(), signatures },
    closed: [...closed, { input: captureOf(cycle, context.toolType), workpieceRevision: cycle.workpieceRevision }],
    measuring,
    reminder: "clear",
  };
}

// Feeds the samples of one delivery in order.
export function feedPowerToolSamples(
  state: PowerToolState,
  samples: readonly PowerToolSample[],
  context: PowerToolContext,
): PowerToolStep {
  let step: PowerToolStep = { state, closed: [], measuring: false, reminder: null };
  for (const sample of samples) step = feedOne(step, sample, context);
  return step;
}

// The [raw, pulse] pairs of a sample event from its first sample above 0, as a realtime signature is written.
export function sampleEventSignature(samples: readonly PowerToolSample[]): string {
  const first = samples.findIndex((sample) => sample.raw > 0);
  const pairs = first < 0 ? [] : samples.slice(first).map((sample): SignaturePair => [sample.raw, sample.pulse]);
  return JSON.stringify(pairs);
}

// A sample event: when it repeats a cycle the realtime subscription already delivered, that signature and every
// older one are forgotten and the event feeds nothing but the chart (`fedToDetector` false); otherwise the
// signatures are dropped and its samples are fed as "legacy".
export function feedPowerToolSampleEvent(
  state: PowerToolState,
  samples: readonly TelemetrySample[],
  context: PowerToolContext,
): PowerToolStep & { fedToDetector: boolean } {
  const rule = toolTypeRule(context.toolType);
  const legacy = samples.map((sample) => powerToolLegacySample(sample, rule));
  const recorded = state.signatures.recorded;
  if (recorded.length > 0) {
    const at = recorded.indexOf(sampleEventSignature(legacy));
    if (at >= 0) {
      const signatures = { ...state.signatures, recorded: recorded.slice(at + 1) };
      return { state: { ...state, signatures }, closed: [], measuring: false, reminder: null, fedToDetector: false };
    }
  }
  const cleared = { ...state, signatures: { ...state.signatures, recorded: [] } };
  return { ...feedPowerToolSamples(cleared, legacy, context), fedToDetector: true };
}

// The peak shown on the page, held per source: the first sample above 0 locks the source, its zeros count up
// and, at the tool type's number, release it; the held peak stays until the next peak starts.
export interface PowerToolDisplay {
  source: string | null;
  heldPeakRaw: number;
  zeroCount: number;
}

export function initialPowerToolDisplay(): PowerToolDisplay {
  return { source: null, heldPeakRaw: 0, zeroCount: 0 };
}

export function feedPowerToolDisplay(
  display: PowerToolDisplay,
  source: string,
  raw: number,
  closingZeros: number,
): PowerToolDisplay {
  if (raw > 0) {
    if (display.source === null) return { source, heldPeakRaw: raw, zeroCount: 0 };
    if (display.source !== source) return display;
    return { source, heldPeakRaw: Math.max(display.heldPeakRaw, raw), zeroCount: 0 };
  }
  if (display.source === null || display.source !== source) return display;
  const zeroCount = display.zeroCount + 1;
  return zeroCount >= closingZeros
    ? { source: null, heldPeakRaw: display.heldPeakRaw, zeroCount: 0 }
    : { ...display, zeroCount };
}
