// The cycle detector of the torque inspection page, free of React: a cycle counts its angle from the moment the
// scaled torque reached the profile's start torque, takes the torque at which the angle passed the target angle
// (the angle torque, interpolated between the samples around it) and, when the tool is let go, is captured only if
// that angle was reached. Chart torques stay at the sensor: the capture scales them.

import type { StreamPoint } from "../../shell/realtime/realtimeTorqueRaw";
import { rawTorqueOfPoint } from "../../shell/realtime/realtimeTorqueRaw";
import { torqueAtTargetAngle, type AnglePoint } from "./torqueAngleRules";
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

// The `input` of `confirm_torque_test_capture`: the angle torque in N·m and angles at the sensor.
export interface TorqueTestCaptureInput {
  workpiece_number: string;
  let_go_torque_raw: number;
  let_go_angle_degrees: number;
  angle_torque: number;
  chart_samples: AngleChartSample[];
}

export interface TorqueTestSample {
  source: CycleSource;
  raw: number;
  // The raw torque the angle torque is taken from.
  angleTorqueRaw: number;
  angle: number | null;
  timeMs: number | null;
  closesWithZero: boolean;
}

function nonNegative(value: unknown): number {
  return finiteNumber(value) && value > 0 ? value : 0;
}

export function torqueTestRealtimeSample(point: StreamPoint): TorqueTestSample {
  const raw = rawTorqueOfPoint(point);
  return {
    source: "realtime",
    raw,
    angleTorqueRaw: raw,
    angle: point.angle,
    timeMs: point.time_ms,
    closesWithZero: closesWithZeroPoint(point),
  };
}

// A sample of the sample events: the larger of the static and the instantaneous torque; the angle torque is taken
// from the instantaneous one.
export function torqueTestLegacySample(sample: TelemetrySample): TorqueTestSample {
  const raw = Math.max(nonNegative(sample.static_torque_raw), nonNegative(sample.instantaneous_torque_raw));
  return {
    source: "legacy",
    raw,
    angleTorqueRaw: nonNegative(sample.instantaneous_torque_raw),
    angle: sample.seating_angle_degrees ?? null,
    timeMs: null,
    closesWithZero: raw === 0,
  };
}

export interface TorqueTestContext {
  torqueScale: number;
  startTorqueNm: number;
  gearRatio: number;
  // The profile's target angle at the tool output, after the gear ratio.
  targetAngle: number;
  workpieceNumber: string;
  workpieceRevision: number;
}

interface TorqueTestCycle {
  source: CycleSource | null;
  workpieceNumber: string;
  workpieceRevision: number;
  startTimeMs: number | null;
  letGoRaw: number;
  lastAngle: number;
  startAngle: number | null;
  letGoAngle: number;
  angleTorqueRaw: number | null;
  previousPoint: AnglePoint | null;
  syntheticTicks: number;
  chartSamples: AngleChartSample[];
}

// What the page shows; it survives the cycle's end and a statistics reset clears it without touching the cycle.
export interface TorqueTestDisplay {
  // Measured angles at the sensor.
  currentAngle: number | null;
  largestAngle: number | null;
  chartStartAngle: number | null;
  angleTorqueRaw: number | null;
}

export interface TorqueTestState {
  cycle: TorqueTestCycle;
  display: TorqueTestDisplay;
}

function idleCycle(): TorqueTestCycle {
  return {
    source: null,
    workpieceNumber: "",
    workpieceRevision: 0,
    startTimeMs: null,
    letGoRaw: 0,
    lastAngle: 0,
    startAngle: null,
    letGoAngle: 0,
    angleTorqueRaw: null,
    previousPoint: null,
    syntheticTicks: 0,
    chartSamples: [],
  };
}

export function emptyTorqueTestDisplay(): TorqueTestDisplay {
  return { currentAngle: null, largestAngle: null, chartStartAngle: null, angleTorqueRaw: null };
}

export function initialTorqueTestState(): TorqueTestState {
  return { cycle: idleCycle(), display: emptyTorqueTestDisplay() };
}

// The statistics reset: the displays go, a cycle in progress goes on.
export function resetTorqueTestDisplay(state: TorqueTestState): TorqueTestState {
  return { ...state, display: emptyTorqueTestDisplay() };
}

export function torqueTestCycleOpen(state: TorqueTestState): boolean {
  return state.cycle.source !== null;
}

export interface ClosedTorqueTestCycle {
  // Null when the cycle was let go before the angle reached the target: nothing is captured.
  input: TorqueTestCaptureInput | null;
  workpieceRevision: number;
}

export interface TorqueTestStep {
  state: TorqueTestState;
  closed: ClosedTorqueTestCycle[];
  measuring: boolean;
}

function cycleTimeMs(cycle: TorqueTestCycle, sample: TorqueTestSample): { timeMs: number; syntheticTicks: number } {
  if (sample.timeMs !== null && finiteNumber(sample.timeMs) && cycle.startTimeMs !== null) {
    return { timeMs: Math.max(0, sample.timeMs - cycle.startTimeMs), syntheticTicks: cycle.syntheticTicks };
  }
  return { timeMs: cycle.syntheticTicks * SYNTHETIC_STEP_SECONDS * 1000, syntheticTicks: cycle.syntheticTicks + 1 };
}

function feedOne(step: TorqueTestStep, sample: TorqueTestSample, context: TorqueTestContext): TorqueTestStep {
  let { cycle, display } = step.state;

  if (sample.raw > 0) {
    if (cycle.source === null) {
      cycle = {
        ...idleCycle(),
        source: sample.source,
        workpieceNumber: context.workpieceNumber.trim(),
        workpieceRevision: context.workpieceRevision,
        startTimeMs: finiteNumber(sample.timeMs) ? sample.timeMs : null,
      };
      display = { ...display, currentAngle: null, largestAngle: null, angleTorqueRaw: null };
    }
    if (cycle.source !== sample.source) return step;
    const h = replacedAngle(sample.angle, cycle.lastAngle);
    const time = cycleTimeMs(cycle, sample);
    cycle = { ...cycle, lastAngle: h, syntheticTicks: time.syntheticTicks, letGoRaw: Math.max(cycle.letGoRaw, sample.raw) };
    const torque = (sample.raw / 100) * context.torqueScale;
    if (context.startTorqueNm > 0 && cycle.startAngle === null && torque >= context.startTorqueNm) {
      cycle = { ...cycle, startAngle: h };
      display = { ...display, chartStartAngle: h };
    }
    const k = measuredAngle(h, context.startTorqueNm, cycle.startAngle);
    const outputAngle = k / context.gearRatio;
    if (cycle.angleTorqueRaw === null && sample.angleTorqueRaw > 0) {
      const current: AnglePoint = { angleDegrees: outputAngle, torqueRaw: sample.angleTorqueRaw };
      const found = torqueAtTargetAngle(cycle.previousPoint, current, context.targetAngle);
      if (found !== null && found > 0) {
        cycle = { ...cycle, angleTorqueRaw: found };
        display = { ...display, angleTorqueRaw: found };
      } else if (outputAngle < context.targetAngle) {
        cycle = { ...cycle, previousPoint: current };
      }
    }
    cycle = { ...cycle, letGoAngle: Math.max(cycle.letGoAngle, k) };
    display = { ...display, currentAngle: k, largestAngle: Math.max(display.largestAngle ?? 0, k) };
    const torqueAtSensor = sample.raw / 100;
    const last = cycle.chartSamples.at(-1);
    if (last === undefined || last.torque !== torqueAtSensor || last.angle !== k) {
      const chartSample: AngleChartSample = {
        sample_index: cycle.chartSamples.length,
        time_seconds: time.timeMs / 1000,
        torque: torqueAtSensor,
        angle: k,
      };
      cycle = { ...cycle, chartSamples: [...cycle.chartSamples, chartSample] };
    }
    return { state: { cycle, display }, closed: step.closed, measuring: true };
  }

  if (cycle.source === null || cycle.source !== sample.source) return step;
  if (sample.closesWithZero) {
    const h = replacedAngle(sample.angle, cycle.lastAngle);
    const time = cycleTimeMs(cycle, sample);
    const chartSample: AngleChartSample = {
      sample_index: cycle.chartSamples.length,
      time_seconds: roundTo(time.timeMs / 1000, 6),
      torque: 0,
      angle: measuredAngle(h, context.startTorqueNm, cycle.startAngle),
    };
    cycle = { ...cycle, chartSamples: [...cycle.chartSamples, chartSample] };
  }
  const angleTorqueRaw = cycle.angleTorqueRaw;
  const input: TorqueTestCaptureInput | null =
    angleTorqueRaw !== null && angleTorqueRaw > 0
      ? {
          workpiece_number: cycle.workpieceNumber,
          // The capture reads an integer; a float32 of the binary stream may carry a fraction.
          let_go_torque_raw: Math.round(cycle.letGoRaw),
          let_go_angle_degrees: cycle.letGoAngle,
          angle_torque: angleTorqueRaw / 100,
          chart_samples: cycle.chartSamples.slice(),
        }
      : null;
  return {
    state: { cycle: idleCycle(), display },
    closed: [...step.closed, { input, workpieceRevision: cycle.workpieceRevision }],
    measuring: step.measuring,
  };
}

export function feedTorqueTestSamples(
  state: TorqueTestState,
  samples: readonly TorqueTestSample[],
  context: TorqueTestContext,
): TorqueTestStep {
  let step: TorqueTestStep = { state, closed: [], measuring: false };
  for (const sample of samples) step = feedOne(step, sample, context);
  return step;
}
