// What the torque factor and torque multiplier pages compute, kept apart from the screens: the live calibration
// sample's window, the factor, the multiplier page's form with its preview and checks.

import { BACKEND_EVENTS } from "../../shell/generated/backendTables";

// A calibration sample is current for this long after it was captured.
export const CALIBRATION_MAX_AGE_MS = 3000;

export const CALIBRATION_SAMPLE_EVENT = BACKEND_EVENTS.calibrationSample;

export interface CalibrationSample {
  sensorId: string;
  capturedAt: number;
  rawTorqueNm: number;
}

// The live sample of one selected sensor. The window begins when listening starts (or at a disconnect or a tool
// fault that stops the work); a sample is taken only when it belongs to the sensor, was captured neither before the
// window nor before the last accepted one, and is younger than CALIBRATION_MAX_AGE_MS. An accepted sample with a
// torque that is not above 0 clears the current one.
export class CalibrationWindow {
  private windowStart: number;
  private lastAccepted: number;
  private current: CalibrationSample | null = null;

  constructor(
    private readonly sensorId: string,
    now: number,
  ) {
    this.windowStart = now;
    this.lastAccepted = now;
  }

  // Whether the current sample changed.
  offer(payload: unknown, now: number): boolean {
    if (typeof payload !== "object" || payload === null) return false;
    const { sensor_id, captured_at_utc, raw_torque_nm } = payload as Record<string, unknown>;
    if (sensor_id !== this.sensorId || typeof captured_at_utc !== "string") return false;
    const capturedAt = Date.parse(captured_at_utc);
    if (!Number.isFinite(capturedAt) || capturedAt < this.windowStart || capturedAt < this.lastAccepted) return false;
    const age = now - capturedAt;
    if (age < 0 || age >= CALIBRATION_MAX_AGE_MS) return false;
    this.lastAccepted = capturedAt;
    const raw = typeof raw_torque_nm === "number" ? raw_torque_nm : Number.NaN;
    const before = this.current;
    this.current = Number.isFinite(raw) && raw > 0 ? { sensorId: this.sensorId, capturedAt, rawTorqueNm: raw } : null;
    return before !== this.current;
  }

  // A lost RF link or a stopping tool fault: the sample goes and only later captures count.
  interrupt(now: number): void {
    this.current = null;
    this.windowStart = now;
  }

  sample(now: number): CalibrationSample | null {
    if (this.current && now - this.current.capturedAt >= CALIBRATION_MAX_AGE_MS) this.current = null;
    return this.current;
  }
}

// Whether an "kestrane://rf-connection-status" or "kestrane://tool-fault" payload drops the sample.
export function isDisconnect(payload: unknown): boolean {
  return typeof payload === "object" && payload !== null && (payload as { status?: unknown }).status === "disconnected";
}
export function isStoppingFault(payload: unknown): boolean {
  return typeof payload === "object" && payload !== null && (payload as { requires_stop?: unknown }).requires_stop === true;
}

// measured ÷ displayed when the measured torque is finite and not negative and the displayed one above 0.
export function torqueFactorOf(measured: number, displayed: number): number {
  if (!Number.isFinite(measured) || measured < 0 || !(displayed > 0)) return Number.NaN;
  return measured / displayed;
}

export interface TorqueFactorForm {
  id: string | null;
  name: string;
  tool_type: string;
  spec_system: string;
  bolt_spec: string;
  bolt_grade: string;
  joint_type: string;
  ignore_torque_seconds: number;
  prompt_enabled: boolean;
  measured_torque_nm: number;
}

export interface TorqueFactorSetting extends TorqueFactorForm {
  id: string;
  display_torque_nm: number;
  torque_factor: number;
}

export const DEFAULT_TORQUE_FACTOR_FORM: TorqueFactorForm = {
  id: null,
  name: "",
  tool_type: "pulse",
  spec_system: "metric",
  bolt_spec: "M3.0",
  bolt_grade: "8.8",
  joint_type: "hard",
  ignore_torque_seconds: 0.5,
  prompt_enabled: true,
  measured_torque_nm: Number.NaN,
};

export function formOfSetting(setting: TorqueFactorSetting): TorqueFactorForm {
  const { display_torque_nm: _displayed, torque_factor: _factor, ...form } = setting;
  return form;
}

// The twelve members of the save, in their order.
export function torqueFactorSaveInput(form: TorqueFactorForm, displayed: number, factor: number): Record<string, unknown> {
  return {
    id: form.id,
    name: form.name,
    tool_type: form.tool_type,
    spec_system: form.spec_system,
    bolt_spec: form.bolt_spec,
    bolt_grade: form.bolt_grade,
    joint_type: form.joint_type,
    ignore_torque_seconds: form.ignore_torque_seconds,
    prompt_enabled: form.prompt_enabled,
    measured_torque_nm: form.measured_torque_nm,
    display_torque_nm: displayed,
    torque_factor: factor,
  };
}

// The list after a save: the saved setting replaces the one with its id, or comes first.
export function withSavedSetting(list: readonly TorqueFactorSetting[], saved: TorqueFactorSetting): TorqueFactorSetting[] {
  return list.some((item) => item.id === saved.id)
    ? list.map((item) => (item.id === saved.id ? saved : item))
    : [saved, ...list];
}

// ---- The torque multiplier page ----

export interface MultiplierForm {
  segment: number;
  subtraction_ratio1: number;
  subtraction_ratio2: number;
  subtraction_ratio3: number;
  torque_ratio1: number;
  torque_ratio2: number;
  torque_ratio3: number;
  effectiveness_ratio1: number;
  effectiveness_ratio2: number;
  effectiveness_ratio3: number;
  status: string;
}

export const DEFAULT_MULTIPLIER_FORM: MultiplierForm = {
  segment: 1,
  subtraction_ratio1: 1,
  subtraction_ratio2: 1,
  subtraction_ratio3: 1,
  torque_ratio1: 1,
  torque_ratio2: 1,
  torque_ratio3: 1,
  effectiveness_ratio1: 1,
  effectiveness_ratio2: 1,
  effectiveness_ratio3: 1,
  status: "Off",
};

const RATIO_KEYS = [
  "subtraction_ratio1",
  "subtraction_ratio2",
  "subtraction_ratio3",
  "torque_ratio1",
  "torque_ratio2",
  "torque_ratio3",
  "effectiveness_ratio1",
  "effectiveness_ratio2",
  "effectiveness_ratio3",
] as const;

// A stored row without its id and time, its segment clamped into 1..3 (a stored "Off" row, segment 0, shows 1).
export function multiplierFormOfRow(row: Record<string, unknown>): MultiplierForm {
  const form: MultiplierForm = { ...DEFAULT_MULTIPLIER_FORM };
  for (const key of RATIO_KEYS) {
    const value = row[key];
    form[key] = typeof value === "number" ? value : Number.NaN;
  }
  const segment = typeof row.segment === "number" && Number.isFinite(row.segment) ? Math.trunc(row.segment) : 1;
  form.segment = Math.min(3, Math.max(1, segment));
  form.status = typeof row.status === "string" ? row.status : "Off";
  return form;
}

// The products of the first `segment` torque and gear ratios, a ratio that is not finite counting as 0.
export function multiplierPreview(form: MultiplierForm): { torque: number; gear: number } {
  const stage = (value: number) => (Number.isFinite(value) ? value : 0);
  let torque = 1;
  let gear = 1;
  const torques = [form.torque_ratio1, form.torque_ratio2, form.torque_ratio3];
  const gears = [form.subtraction_ratio1, form.subtraction_ratio2, form.subtraction_ratio3];
  for (let index = 0; index < form.segment && index < 3; index += 1) {
    torque *= stage(torques[index]);
    gear *= stage(gears[index]);
  }
  return { torque, gear };
}

const positive = (value: number) => Number.isFinite(value) && value > 0;

// The key of the first failing check of a save, or null: every torque ratio, then every gear ratio, also those of
// stages above the segment.
export function multiplierSaveFailure(form: MultiplierForm): string | null {
  if (![form.torque_ratio1, form.torque_ratio2, form.torque_ratio3].every(positive)) {
    return "torqueMultiplier.torqueRatioPositive";
  }
  if (![form.subtraction_ratio1, form.subtraction_ratio2, form.subtraction_ratio3].every(positive)) {
    return "torqueMultiplier.gearRatioPositive";
  }
  return null;
}

// The page always saves the multiplier as on.
export function multiplierSaveInput(form: MultiplierForm): MultiplierForm {
  return { ...form, status: "On" };
}
