// What the four measurement work pages share, without the view: the profile's torque scale and gear ratio, the
// counters and how a capture's answer changes them, the batch progress, the status label and the error line text.

import { BACK_END_LANGUAGE, translate, type LanguageCode } from "../../i18n";
import { commandErrorTextKeys, describeCommandError, describeRfError, isCommandErrorObject } from "../../shell/commandClient";
import { parseTorqueUnit } from "../../shell/units";

export type WorkPageMode = "torque_wrench" | "power_tool" | "torque_angle" | "torque_inspection";

// A work profile as `read_work_runtime` answers it, its unit made canonical. The workpiece number typed on the page
// is kept apart (see WorkCounters' workpiece) and never saved.
export type WorkProfile = Record<string, unknown> & { torque_unit: string };

// The answer of a capture command.
export interface CaptureResult {
  qc_status?: unknown;
  pending_outbox_count?: unknown;
  [field: string]: unknown;
}

export const RECIPE_MISSING_TEXT = "Work recipe is not configured";

function positive(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value > 0;
}

// The profile with its unit given the canonical name; an unknown unit is refused, since no torque could be shown.
export function canonicalProfile(recipe: unknown): WorkProfile {
  if (typeof recipe !== "object" || recipe === null) throw new Error(RECIPE_MISSING_TEXT);
  const profile = recipe as Record<string, unknown>;
  const unit = parseTorqueUnit(profile.torque_unit);
  if (unit === undefined) throw new Error(`Unsupported torque unit: ${String(profile.torque_unit)}`);
  return { ...profile, torque_unit: unit };
}

// The torque factor as it counts: a value that is not a number above 0 (or none) is 1.
export function effectiveTorqueFactor(factor: unknown): number {
  return positive(factor) ? factor : 1;
}

// Multiplier ratio × torque factor: the ratio counts only while the multiplier is on and the ratio is above 0.
export function torqueScaleOf(profile: Record<string, unknown> | null, factor: unknown): number {
  const ratio = profile?.multiplier_enabled === true && positive(profile.multiplier_ratio) ? profile.multiplier_ratio : 1;
  return ratio * effectiveTorqueFactor(factor);
}

// The gear ratio that divides displayed angles: 1 unless the multiplier is on; then the profile's own override,
// else the global multiplier when it is "On" with a segment of 1 to 3 (the product of that many subtraction
// ratios, 1 when the product is not a number above 0).
export function gearRatioOf(profile: Record<string, unknown> | null, globalMultiplier: unknown): number {
  if (profile?.multiplier_enabled !== true) return 1;
  const override = profile.multiplier_override;
  if (typeof override === "object" && override !== null) {
    const own = (override as Record<string, unknown>).gear_ratio;
    if (positive(own)) return own;
  }
  if (typeof globalMultiplier !== "object" || globalMultiplier === null) return 1;
  const setting = globalMultiplier as Record<string, unknown>;
  const segment = setting.segment;
  if (setting.status !== "On" || typeof segment !== "number" || !Number.isInteger(segment) || segment < 1 || segment > 3) {
    return 1;
  }
  let product = 1;
  for (let i = 1; i <= segment; i += 1) product *= Number(setting[`subtraction_ratio${i}`]);
  return positive(product) ? product : 1;
}

export interface WorkCounters {
  status: string;
  ok: number;
  nok: number;
  total: number;
  // Results since the last completed batch.
  batch: number;
  // Raised by every completed batch whose overlay is to be shown; the page shows the overlay for 1000 ms.
  overlay: number;
  workpiece: string;
  // Raised by every edit of the workpiece number and by every emptying after an OK.
  revision: number;
  // Raised when the emptied field is to take the focus.
  focusRequest: number;
}

export function initialCounters(workpiece = ""): WorkCounters {
  return { status: "WAITING", ok: 0, nok: 0, total: 0, batch: 0, overlay: 0, workpiece, revision: 0, focusRequest: 0 };
}

export interface AnswerContext {
  // The workpiece revision the cycle started with.
  revision: number;
  // The field may be emptied: no new cycle is open (and the session token, where the page checks it, is the same).
  mayEmptyWorkpiece: boolean;
  // The page still shows what the capture was measured for: status, overlay and workpiece follow the answer.
  display: boolean;
  batchEnabled: boolean;
  batchCount: unknown;
}

export function batchTotal(batchEnabled: boolean, batchCount: unknown): number {
  return batchEnabled && positive(batchCount) ? Math.floor(batchCount) : 1;
}

// The counters after a capture's answer. Only "OK" counts towards the batch; every other status counts NOK.
export function countAnswer(counters: WorkCounters, qcStatus: string, context: AnswerContext): WorkCounters {
  const next = { ...counters, total: counters.total + 1 };
  if (context.display) next.status = qcStatus;
  if (qcStatus !== "OK") {
    next.nok += 1;
    return next;
  }
  next.ok += 1;
  if (context.display && context.mayEmptyWorkpiece && context.revision === counters.revision) {
    next.workpiece = "";
    next.revision += 1;
    next.focusRequest += 1;
  }
  next.batch += 1;
  if (context.batchEnabled && next.batch >= Math.max(1, batchTotal(true, context.batchCount))) {
    next.batch = 0;
    if (context.display) next.overlay += 1;
  }
  return next;
}

// "done / total" of the batch progress with the bar's width in percent.
export function batchProgress(counter: number, batchEnabled: boolean, batchCount: unknown): { done: number; total: number } {
  const total = batchTotal(batchEnabled, batchCount);
  return { done: Math.min(counter, total), total };
}

export function statusLabel(status: string, language: LanguageCode): string {
  if (status === "WAITING") return translate("page6.pending", language);
  if (status === "REHIT") return translate("status.rehit", language);
  return status;
}

// One entry of a page's error line: a text key and the failure behind it.
export interface ErrorEntry {
  key: string;
  error?: unknown;
}

// How a page words its error line in the back end's own language: its own keys in place of some keys, the key of
// the fallback of a failed start, and the keys ("all" for every key) for which a failure's own Chinese message goes
// before the page's text. The other languages show the key's text, or the shell's text for a known code.
export interface ErrorTextRules {
  ownKeys: Readonly<Record<string, string>>;
  startFallbackKey: string;
  chineseMessageFor: "all" | readonly string[];
}

const CHINESE = /[\u3400-\u9fff]/;

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error || isCommandErrorObject(error)) return error.message;
  return "";
}

export function errorLineText(entry: ErrorEntry, rules: ErrorTextRules, language: LanguageCode): string {
  const { key, error } = entry;
  if (language !== BACK_END_LANGUAGE) {
    const shellKey =
      isCommandErrorObject(error) && Object.hasOwn(commandErrorTextKeys, error.code) ? commandErrorTextKeys[error.code] : undefined;
    return translate(shellKey ?? key, language);
  }
  if (key === "workDashboard.startWorkFailed") {
    return describeRfError(error, translate(rules.ownKeys[key] ?? rules.startFallbackKey, language));
  }
  const own = translate(rules.ownKeys[key] ?? key, language);
  const chineseFirst = rules.chineseMessageFor === "all" || rules.chineseMessageFor.includes(key);
  const message = messageOf(error);
  if (!chineseFirst || !CHINESE.test(message)) return own;
  return isCommandErrorObject(error) ? describeCommandError(error, language, own) : message;
}
