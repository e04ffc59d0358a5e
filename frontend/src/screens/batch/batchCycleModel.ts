// The batch work page's own rules, free of React: which samples a step listens to, the correction of a raw sample,
// the cutting of the accepted samples into tightening cycles, the page's verdict and completion input of a finished
// cycle, and what the back end's answer to a completion means for the page.

import { BACKEND_EVENTS } from "../../shell/generated/backendTables";
import { decodeBinaryBatch, rawTorqueOfPoint, type StreamPoint } from "../../shell/realtime/realtimeTorqueRaw";
import { parseTorqueUnit, toNewtonMetres, type TorqueUnit } from "../../shell/units";
import type { GlobalMultiplierSetting } from "../work-settings/profileSettingsState";
import { judgementEpsilon } from "../work/torqueAngleRules";
import { effectiveTorqueFactor } from "../work/workPageModel";

// Where a sample came from: the page's own stream subscription, the JSON sample-batch event or the binary one.
export type SampleSource = "channel" | "json" | "binary";

// A step of the loaded recipe as the back end answers it (torque multiplier names).
export interface BatchStep {
  id: string;
  combination_id?: string;
  step_number: number;
  category: string;
  start_torque?: number | null;
  target_torque?: number | null;
  target_angle?: number | null;
  torque_unit?: string | null;
  sensor_id?: string | null;
  torque_condition?: string | null;
  torque_precision?: number | null;
  angle_condition?: string | null;
  angle_precision?: number | null;
  time_condition?: string | null;
  time_precision?: number | null;
  control_mode?: string | null;
  tool_type?: string | null;
  torque_multiplier_enabled?: boolean | null;
  torque_multiplier_ratio?: number | null;
  torque_multiplier_stage?: number | null;
  expected_count: number;
  detected_count: number;
  nok_count?: number;
  rehit_count?: number;
}

export interface BatchProgress {
  total_steps: number;
  completed_steps: number;
  active_step: BatchStep | null;
  late_capture?: boolean;
  qc_status?: string | null;
}

// One sample as the cycle detection reads it. Torques are raw (hundredths of N·m, before any correction).
export interface CycleSample {
  source: SampleSource;
  rawTorque: number;
  instantaneousRaw: number;
  angle: number | null;
  pulse: number | null;
  timeMs: number | null;
}

// A point of a cycle's curve, as `complete_batch_operation_step` takes it.
export interface ChartSampleInput {
  sample_index: number;
  time_seconds: number;
  torque: number;
  angle: number;
}

export const MAX_CHART_SAMPLES = 600;
const SECONDS_PER_SAMPLE = 0.025;

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function hasAngleSeries(category: string): boolean {
  return category === "torque_angle" || category === "torque_test";
}

function isClutch(step: BatchStep): boolean {
  return (step.tool_type ?? "").toLowerCase() === "clutch";
}

function isImpact(step: BatchStep): boolean {
  return (step.tool_type ?? "").toLowerCase() === "impact";
}

// The step's own torque multiplier ratio when it is on and usable, else 1.
export function stepTorqueRatio(step: BatchStep): number {
  const ratio = step.torque_multiplier_ratio;
  return step.torque_multiplier_enabled === true && finite(ratio) && ratio > 0 ? ratio : 1;
}

// The gear division of the step's angles: with the step's multiplier on, the product of the global setting's gear
// ratios up to the step's stage (1 when absent), when the stage is 1 to 3 and the product a finite number above 0.
export function stepGearDivision(step: BatchStep, global: GlobalMultiplierSetting | null): number {
  if (step.torque_multiplier_enabled !== true || !global) return 1;
  const stage = step.torque_multiplier_stage ?? 1;
  if (stage !== 1 && stage !== 2 && stage !== 3) return 1;
  const ratios = [global.subtraction_ratio1, global.subtraction_ratio2, global.subtraction_ratio3].slice(0, stage);
  const product = ratios.reduce<number>((total, value) => total * (finite(value) ? value : Number.NaN), 1);
  return Number.isFinite(product) && product > 0 ? product : 1;
}

// The step's unit name: "Nm" when absent or blank.
export function stepUnitName(step: BatchStep): string {
  const unit = (step.torque_unit ?? "").trim();
  return unit === "" ? "Nm" : unit;
}

// The stream's torque source of a step, and the binary sample-batch event that goes with it.
export function stepTorqueSource(step: BatchStep): string {
  if (step.category !== "dynamic_torque") return "batch_operation_static";
  return isImpact(step) ? "batch_operation_dynamic_impact" : "batch_operation_dynamic_hydraulic";
}

export function stepBinaryBatchEvent(step: BatchStep): string {
  const event = {
    batch_operation_dynamic_impact: BACKEND_EVENTS.sampleBinaryBatchBatchOperationDynamicImpact,
    batch_operation_dynamic_hydraulic: BACKEND_EVENTS.sampleBinaryBatchBatchOperationDynamicHydraulic,
  }[stepTorqueSource(step)];
  return event ?? BACKEND_EVENTS.sampleBinaryBatchBatchOperationStatic;
}

function rawField(sample: Record<string, unknown>, key: string): number | null {
  const value = sample[key];
  return finite(value) ? value : null;
}

// A sample of the JSON sample-batch event. The raw torque of an impact step is its impact value; of another
// dynamic step the first that is set of the hydraulic, instantaneous and static values; of every other step the
// static value, else the instantaneous one. Without a time.
export function jsonCycleSample(sample: unknown, step: BatchStep): CycleSample | null {
  if (typeof sample !== "object" || sample === null) return null;
  const fields = sample as Record<string, unknown>;
  const order =
    step.category !== "dynamic_torque"
      ? ["static_torque_raw", "instantaneous_torque_raw"]
      : isImpact(step)
        ? ["dynamic_impact_raw"]
        : ["dynamic_hydraulic_raw", "instantaneous_torque_raw", "static_torque_raw"];
  let raw = 0;
  for (const key of order) {
    const value = rawField(fields, key);
    if (value !== null) {
      raw = value;
      break;
    }
  }
  return {
    source: "json",
    rawTorque: raw,
    instantaneousRaw: rawField(fields, "instantaneous_torque_raw") ?? 0,
    angle: hasAngleSeries(step.category) ? rawField(fields, "seating_angle_degrees") : null,
    pulse: rawField(fields, "pulse"),
    timeMs: null,
  };
}

// A point of the page's stream or of a binary batch, with its time.
export function pointCycleSample(point: StreamPoint, source: "channel" | "binary"): CycleSample {
  const raw = rawTorqueOfPoint(point);
  return {
    source,
    rawTorque: raw,
    instantaneousRaw: raw,
    angle: finite(point.angle) ? point.angle : null,
    pulse: finite(point.pulse) ? point.pulse : null,
    timeMs: finite(point.time_ms) ? point.time_ms : null,
  };
}

// The samples of a binary sample-batch event; throws the decoder's error for a batch that cannot be read.
export function binaryCycleSamples(payload: unknown): CycleSample[] {
  return decodeBinaryBatch(payload as Parameters<typeof decodeBinaryBatch>[0]).map((point) =>
    pointCycleSample(point, "binary"),
  );
}

// What cycle detection needs of the active step, worked out once per load.
export interface StepSetup {
  step: BatchStep;
  unit: TorqueUnit;
  // Torque factor × step ratio: corrected torque = raw / 100 × product.
  product: number;
  gearDivision: number;
  startTorqueNm: number;
  releasesToFinish: number;
}

// The step's setup, or the unit name when the step's unit is none of the torque units.
export function stepSetup(
  step: BatchStep,
  factor: number,
  global: GlobalMultiplierSetting | null,
): StepSetup | { unsupportedUnit: string } {
  const name = stepUnitName(step);
  const unit = parseTorqueUnit(name);
  if (unit === undefined) return { unsupportedUnit: name };
  const start = finite(step.start_torque) ? toNewtonMetres(step.start_torque, unit) : 0;
  return {
    step,
    unit,
    product: effectiveTorqueFactor(factor) * stepTorqueRatio(step),
    gearDivision: stepGearDivision(step, global),
    startTorqueNm: start,
    releasesToFinish: step.category === "dynamic_torque" && !isClutch(step) ? 2 : 1,
  };
}

export function correctedTorque(raw: number, setup: StepSetup): number {
  return (raw / 100) * setup.product;
}

// The judgement limit below which a torque test cycle counts as no tightening: the target in N·m, less the
// tolerance for "plus_minus"; null without a target.
export function torqueTestLowerLimitNm(step: BatchStep, unit: TorqueUnit): number | null {
  if (!finite(step.target_torque)) return null;
  const target = toNewtonMetres(step.target_torque, unit);
  const precision = finite(step.torque_precision) ? step.torque_precision : 0;
  return step.torque_condition === "plus_minus" ? target * (1 - precision / 100) : target;
}

// The page's verdict of a judged torque (N·m) and angle, by the same rules as the back end.
export function pageVerdict(step: BatchStep, unit: TorqueUnit, torqueNm: number, angle: number | null): "OK" | "NOK" {
  if (step.category === "torque_angle" && step.control_mode === "Angle") {
    const start = finite(step.start_torque) ? toNewtonMetres(step.start_torque, unit) : 0;
    const target = step.target_angle;
    if (!finite(torqueNm) || torqueNm < start || !finite(target) || !finite(angle)) return "NOK";
    const epsilon = judgementEpsilon(target);
    const below = step.angle_condition === "less_than" || step.angle_condition === "<";
    return (below ? angle <= target + epsilon : angle >= target - epsilon) ? "OK" : "NOK";
  }
  if (!finite(step.target_torque) || !finite(torqueNm)) return "NOK";
  const target = toNewtonMetres(step.target_torque, unit);
  const precision = finite(step.torque_precision) ? step.torque_precision : 0;
  const tolerance = Math.abs((target * precision) / 100);
  const epsilon = judgementEpsilon(target);
  const upper = target + tolerance + epsilon;
  if (step.torque_condition === "plus_minus") return torqueNm >= target - tolerance - epsilon && torqueNm <= upper ? "OK" : "NOK";
  if (step.torque_condition === "greater_than") return torqueNm >= target - epsilon && torqueNm <= upper ? "OK" : "NOK";
  return "NOK";
}

// The completion input of a cycle, without the source record id, which the page draws when it queues it.
export interface CycleCompletion {
  step_id: string;
  source_record_kind: "batch_operation_live_sample";
  actual_torque: number;
  actual_angle: number | null;
  angle_torque: number | null;
  let_go_angle: number | null;
  let_go_torque: number | null;
  pulse: number | null;
  maximum_torque_time: number | null;
  chart_samples: ChartSampleInput[];
  qc_status: "OK" | "NOK";
}

// "batch-" + step id + "-" + the time in milliseconds + "-" + the page's own counter.
export function sourceRecordId(stepId: string, nowMs: number, counter: number): string {
  return `batch-${stepId}-${Math.trunc(nowMs)}-${counter}`;
}

// What a cycle shows on the page: the corrected peak and angle torque (N·m), the angles and pulses.
export interface CycleReading {
  peakNm: number | null;
  angleTorqueNm: number | null;
  angle: number | null;
  maxAngle: number | null;
  pulseMax: number | null;
  peakTimeSeconds: number | null;
}

// The outcome of one sample: a finished cycle (its completion, or null when the cycle is dropped) or nothing.
export type FeedOutcome = { finished: false } | { finished: true; completion: CycleCompletion | null; reading: CycleReading };

// Cuts the accepted samples of one active step into cycles. One cycle at a time; the sample source is kept from
// cycle to cycle until `forgetSource`.
export class BatchCycleDetector {
  source: SampleSource | null = null;
  // Rises each time a cycle opens; an answer is shown only for the generation it was queued in.
  generation = 0;
  private peak = 0;
  private peakElapsed = 0;
  private elapsed = 0;
  private startMs: number | null = null;
  private releases = 0;
  private closingAppended = false;
  private pulseMax: number | null = null;
  private seatingAngle: number | null = null;
  private angle = 0;
  private maxAngle: number | null = null;
  private angleTorqueRaw: number | null = null;
  private previous: { angle: number; raw: number } | null = null;
  private samples: ChartSampleInput[] = [];
  private lastChartSample: ChartSampleInput | null = null;

  constructor(private setup: StepSetup) {}

  // Takes the setup of the step now active, only between cycles (an open cycle ends under the step it began in);
  // another step forgets the sample source. Answers whether it was taken.
  setSetup(setup: StepSetup): boolean {
    if (this.open) return false;
    if (setup.step.id !== this.setup.step.id) this.source = null;
    this.setup = setup;
    return true;
  }

  get open(): boolean {
    return this.peak > 0;
  }

  // The values of the open cycle (all null when none is open).
  reading(): CycleReading {
    if (!this.open) return { peakNm: null, angleTorqueNm: null, angle: null, maxAngle: null, pulseMax: null, peakTimeSeconds: null };
    return {
      peakNm: correctedTorque(this.peak, this.setup),
      angleTorqueNm: this.angleTorqueRaw === null ? null : correctedTorque(this.angleTorqueRaw, this.setup),
      angle: hasAngleSeries(this.setup.step.category) ? this.angle : null,
      maxAngle: this.maxAngle,
      pulseMax: this.pulseMax,
      peakTimeSeconds: this.peakElapsed,
    };
  }

  // Ends the open cycle without a completion; with `forgetSource` the next sample of any source is taken.
  clear(forgetSource: boolean): void {
    this.peak = 0;
    this.peakElapsed = 0;
    this.elapsed = 0;
    this.startMs = null;
    this.releases = 0;
    this.closingAppended = false;
    this.pulseMax = null;
    this.seatingAngle = null;
    this.angle = 0;
    this.maxAngle = null;
    this.angleTorqueRaw = null;
    this.previous = null;
    this.samples = [];
    this.lastChartSample = null;
    if (forgetSource) this.source = null;
  }

  // Whether a sample of `source` is taken: any stream sample, else only the source the detection is fixed on.
  accepts(source: SampleSource): boolean {
    return source === "channel" || this.source === null || this.source === source;
  }

  feed(sample: CycleSample): FeedOutcome {
    if (!this.accepts(sample.source)) return { finished: false };
    if (sample.source === "channel") this.source = "channel";
    if (sample.rawTorque > 0) {
      this.feedPositive(sample);
      if (this.setup.step.category === "torque_test") this.seekAngleTorque(sample);
      return { finished: false };
    }
    if (!this.open) return { finished: false };
    this.releases += 1;
    if (sample.rawTorque === 0 && !this.closingAppended) {
      this.closingAppended = true;
      this.appendChartSample(0, this.angle, this.sampleTime(sample.timeMs, this.elapsed));
    }
    if (this.releases < this.setup.releasesToFinish) return { finished: false };
    const reading = this.reading();
    const completion = this.completion();
    this.clear(false);
    return { finished: true, completion, reading };
  }

  private feedPositive(sample: CycleSample): void {
    if (!this.open) {
      this.source ??= sample.source;
      this.generation += 1;
      this.startMs = sample.timeMs;
    }
    this.releases = 0;
    this.closingAppended = false;
    this.elapsed += SECONDS_PER_SAMPLE;
    if (sample.pulse !== null) this.pulseMax = this.pulseMax === null ? sample.pulse : Math.max(this.pulseMax, sample.pulse);
    this.updateAngle(sample);
    const torque = correctedTorque(sample.rawTorque, this.setup);
    this.appendChartSample(torque, this.angle, this.sampleTime(sample.timeMs, this.elapsed - SECONDS_PER_SAMPLE));
    if (sample.rawTorque > this.peak) {
      this.peak = sample.rawTorque;
      this.peakElapsed = this.elapsed;
    }
  }

  private updateAngle(sample: CycleSample): void {
    if (!hasAngleSeries(this.setup.step.category)) return;
    const raw = sample.angle;
    if (raw === null) return;
    let angle = raw;
    if (this.setup.startTorqueNm > 0) {
      if (this.seatingAngle === null && correctedTorque(sample.rawTorque, this.setup) >= this.setup.startTorqueNm) {
        this.seatingAngle = raw;
      }
      angle = this.seatingAngle === null ? 0 : Math.max(0, raw - this.seatingAngle);
    }
    this.angle = angle / this.setup.gearDivision;
    this.maxAngle = this.maxAngle === null ? this.angle : Math.max(this.maxAngle, this.angle);
  }

  // The torque at the target angle: at a point on it, or between the last point below it and the first above.
  private seekAngleTorque(sample: CycleSample): void {
    const target = this.setup.step.target_angle;
    if (!finite(target) || this.angleTorqueRaw !== null || !(sample.instantaneousRaw > 0)) return;
    const angle = this.angle;
    const previous = this.previous;
    let found: number | null = null;
    if (angle === target) found = sample.instantaneousRaw;
    else if (previous && previous.angle === target) found = previous.raw;
    else if (previous && previous.angle < target && angle > target) {
      found = previous.raw + ((sample.instantaneousRaw - previous.raw) * (target - previous.angle)) / (angle - previous.angle);
    }
    if (found !== null && found > 0) this.angleTorqueRaw = found;
    else if (angle < target) this.previous = { angle, raw: sample.instantaneousRaw };
  }

  private sampleTime(timeMs: number | null, fallback: number): number {
    const seconds = timeMs !== null && this.startMs !== null ? (timeMs - this.startMs) / 1000 : fallback;
    return Math.max(0, seconds);
  }

  private appendChartSample(torque: number, angle: number, time: number): void {
    const shownAngle = hasAngleSeries(this.setup.step.category) ? angle : 0;
    const last = this.lastChartSample;
    if (last && last.torque === torque && last.angle === shownAngle) return;
    const index = Math.min(this.samples.length, MAX_CHART_SAMPLES - 1);
    const point = { sample_index: index, time_seconds: time, torque, angle: shownAngle };
    this.samples[index] = point;
    this.lastChartSample = point;
  }

  // The completion of the cycle that just ended, or null when a torque test cycle is dropped.
  private completion(): CycleCompletion | null {
    const { step, unit } = this.setup;
    const peakNm = correctedTorque(this.peak, this.setup);
    let judged = peakNm;
    let angleTorque: number | null = null;
    if (step.category === "torque_test") {
      if (this.angleTorqueRaw === null) return null;
      angleTorque = correctedTorque(this.angleTorqueRaw, this.setup);
      const lower = torqueTestLowerLimitNm(step, unit);
      if (lower === null || !(angleTorque > lower / 2)) return null;
      judged = angleTorque;
    }
    const withAngle = hasAngleSeries(step.category);
    const testing = step.category === "torque_test";
    const dynamic = step.category === "dynamic_torque";
    return {
      step_id: step.id,
      source_record_kind: "batch_operation_live_sample",
      actual_torque: judged,
      actual_angle: withAngle ? this.maxAngle : null,
      angle_torque: testing ? angleTorque : null,
      let_go_angle: testing ? this.maxAngle : null,
      let_go_torque: testing ? peakNm : null,
      pulse: dynamic && this.pulseMax !== null ? Math.round(this.pulseMax) : null,
      maximum_torque_time: dynamic ? this.peakElapsed : null,
      chart_samples: this.samples.map((point) => ({ ...point })),
      qc_status: pageVerdict(step, unit, judged, this.maxAngle),
    };
  }
}

// What an answer of `complete_batch_operation_step` means for the page.
export interface AnswerOutcome {
  verdict: string;
  onTime: boolean;
  finished: boolean;
  restarted: boolean;
  notice: boolean;
}

// `completionAction` is the combination's when the cycle was queued; `itemVerdict` the page's own verdict.
export function answerOutcome(answer: BatchProgress, completionAction: string, itemVerdict: string): AnswerOutcome {
  const verdict = typeof answer.qc_status === "string" ? answer.qc_status : itemVerdict;
  const onTime = answer.late_capture !== true;
  const total = answer.total_steps;
  const allDone = answer.completed_steps >= total && answer.active_step === null;
  const finished = onTime && completionAction === "stop" && total > 0 && allDone;
  const restarted =
    onTime &&
    completionAction === "cycle" &&
    verdict === "OK" &&
    total > 0 &&
    answer.completed_steps === 0 &&
    answer.active_step !== null &&
    answer.active_step.detected_count === 0;
  return { verdict, onTime, finished, restarted, notice: finished || restarted || (onTime && allDone) };
}

// The completion action a queued cycle carries: "cycle" for a combination that starts over, "stop" for every other
// ("next" has no behaviour of its own and acts as "stop").
export function queuedCompletionAction(combinationAction: string): "cycle" | "stop" {
  return combinationAction === "cycle" ? "cycle" : "stop";
}

// A finished cycle waiting for its completion call.
export interface QueuedCompletion {
  input: CycleCompletion & { source_record_id: string };
  generation: number;
  completionAction: string;
}

export interface CompletionQueueHooks {
  complete: (input: QueuedCompletion["input"]) => Promise<BatchProgress>;
  // The generation of the page's cycles now: an answer's verdict is shown only while it is the item's own.
  generation: () => number;
  // An answer of a run in which no earlier item finished the combination; `showVerdict` when no new cycle has
  // begun since the item was queued.
  answered: (
    item: QueuedCompletion,
    answer: BatchProgress,
    outcome: AnswerOutcome & { showVerdict: boolean },
  ) => Promise<void> | void;
  // An answer after an earlier item of the run finished the combination: taken only as a success.
  succeeded: (item: QueuedCompletion) => void;
  failed: (item: QueuedCompletion, failure: unknown) => void;
  // The queue went idle or started running again.
  runningChanged: (running: boolean) => void;
  // The queue ran empty; `finished` when an item of the run finished the combination.
  runEnded: (finished: boolean) => void;
}

// Sends the queued completions one at a time, in the order they were queued.
export class CompletionQueue {
  private readonly items: QueuedCompletion[] = [];
  private running = false;

  constructor(private readonly hooks: CompletionQueueHooks) {}

  get idle(): boolean {
    return !this.running && this.items.length === 0;
  }

  push(item: QueuedCompletion): void {
    this.items.push(item);
    if (!this.running) void this.run();
  }

  private async run(): Promise<void> {
    this.running = true;
    this.hooks.runningChanged(true);
    let finished = false;
    for (let item = this.items.shift(); item !== undefined; item = this.items.shift()) {
      let answer: BatchProgress;
      try {
        answer = await this.hooks.complete(item.input);
      } catch (failure: unknown) {
        this.hooks.failed(item, failure);
        continue;
      }
      if (finished) {
        this.hooks.succeeded(item);
        continue;
      }
      const outcome = answerOutcome(answer, item.completionAction, item.input.qc_status);
      if (outcome.finished) finished = true;
      const showVerdict = this.hooks.generation() === item.generation;
      try {
        await this.hooks.answered(item, answer, { ...outcome, showVerdict });
      } catch {
        // The page reports its own reload failures; the queue goes on with the next cycle.
      }
    }
    this.running = false;
    this.hooks.runningChanged(false);
    this.hooks.runEnded(finished);
  }
}
