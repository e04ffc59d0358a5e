// What the four measurement profile settings pages share: the working copy with its load and save outcomes as one
// reducer, the message they show, and the reading of a loaded unit.

import { BACK_END_LANGUAGE, translate, fillText, type LanguageCode } from "../../i18n";
import { describeCommandError, isCommandErrorObject } from "../../shell/commandClient";
import { formatTorqueValue } from "../../shell/localeFormat";
import { convertTorque, isSelectableTorqueUnit, parseTorqueUnit, torqueUnitLabel } from "../../shell/units";
import type { ProfileMultiplierOverride, TorqueRange } from "./workSettingsValidation";

// A message of a settings page: its text key and what the text needs. `unit` is the unit text or label the
// text names, `range` the bounds of a target torque error, `diagnostic` what a refused save said.
export interface SettingsMessage {
  key: string;
  // The label of the field a message names.
  field?: string;
  unit?: string;
  range?: TorqueRange;
  diagnostic?: string;
}

export const UNSUPPORTED_UNIT_KEY = "workSettings.unsupportedTorqueUnit";
export const TARGET_RANGE_KEY = "workSettings.targetTorqueRangeError";

export function unsupportedUnit(unit: string): SettingsMessage {
  return { key: UNSUPPORTED_UNIT_KEY, unit };
}

// The range error names the bounds in the unit the operator entered.
export function targetRangeError(range: TorqueRange, unit: string): SettingsMessage {
  return { key: TARGET_RANGE_KEY, range, unit: torqueUnitLabel(unit) };
}

// The text of a message in `language`. A refused save's own diagnostic stands in for the page's failure text
// only to a reader of the back end's own language.
export function settingsMessageText(message: SettingsMessage, language: LanguageCode): string {
  if (message.diagnostic && language === BACK_END_LANGUAGE) return message.diagnostic;
  const text = translate(message.key, language);
  const params: Record<string, string> = {};
  if (message.unit !== undefined) params.unit = message.unit;
  if (message.field !== undefined) params.field = message.field;
  if (message.range) {
    params.minimum = formatTorqueValue(message.range.minimum, language);
    params.maximum = formatTorqueValue(message.range.maximum, language);
  }
  return fillText(text, params);
}

// What a refused save is described by: the shell's text of a command error or an error, a text as it is.
export function saveDiagnostic(failure: unknown): string | undefined {
  if (failure instanceof Error || isCommandErrorObject(failure)) return describeCommandError(failure);
  if (typeof failure === "string") return failure;
  return undefined;
}

export type LoadedUnit = { unit: string; values: number[] } | { unknownUnit: string };

// The unit a page works in for a loaded profile: the stored unit when an operator may choose it, else N·m, with
// the torques converted into it. A stored unit no one knows is kept as it is and named by the caller.
export function unitOnLoad(storedUnit: string, values: readonly number[]): LoadedUnit {
  const canonical = parseTorqueUnit(storedUnit);
  if (canonical === undefined) return { unknownUnit: storedUnit };
  const unit = isSelectableTorqueUnit(canonical) ? canonical : "Nm";
  return { unit, values: values.map((value) => convertTorque(value, canonical, unit)) };
}

// The shown unit label, or the stored text itself when it names no unit.
export function displayedUnit(unit: string): string {
  return parseTorqueUnit(unit) === undefined ? unit : torqueUnitLabel(unit);
}

export interface SettingsState<C> {
  copy: C;
  // The session token whose load settled last; the page is busy while it is not the current one.
  loadedToken: string | null;
  message: SettingsMessage | null;
  saved: boolean;
  // A multiplier the operator typed and has not saved yet.
  pendingOverride: ProfileMultiplierOverride | null;
}

export type SettingsAction<C> =
  | { type: "loadStart" }
  | { type: "loaded"; token: string; copy: C; message: SettingsMessage | null }
  | { type: "loadFailed"; token: string; message: SettingsMessage }
  | { type: "edit"; change: (copy: C) => C }
  | { type: "message"; message: SettingsMessage | null; clearSaved?: boolean }
  | { type: "pending"; override: ProfileMultiplierOverride | null }
  | { type: "clearSaved" }
  | { type: "reset"; copy: C }
  | { type: "saved"; change: (copy: C) => C; pendingAtSubmit: ProfileMultiplierOverride | null }
  | { type: "failed"; message: SettingsMessage };

export function initialSettingsState<C>(copy: C): SettingsState<C> {
  return { copy, loadedToken: null, message: null, saved: false, pendingOverride: null };
}

export function settingsReducer<C>(state: SettingsState<C>, action: SettingsAction<C>): SettingsState<C> {
  switch (action.type) {
    case "loadStart":
      return { ...state, pendingOverride: null };
    case "loaded":
      // A load keeps an earlier message unless it brings its own.
      return { ...state, loadedToken: action.token, copy: action.copy, message: action.message ?? state.message };
    case "loadFailed":
      return { ...state, loadedToken: action.token, message: action.message };
    case "edit":
      return { ...state, copy: action.change(state.copy) };
    case "message":
      return { ...state, message: action.message, saved: action.clearSaved ? false : state.saved };
    case "pending":
      return { ...state, pendingOverride: action.override };
    case "clearSaved":
      return { ...state, saved: false };
    case "reset":
      // Reset leaves the message and the saved flag as they are.
      return { ...state, copy: action.copy, pendingOverride: null };
    case "saved":
      return {
        ...state,
        copy: action.change(state.copy),
        pendingOverride: state.pendingOverride === action.pendingAtSubmit ? null : state.pendingOverride,
        saved: true,
        message: null,
      };
    case "failed":
      return { ...state, message: action.message, saved: false };
  }
}

// A number of an answer, or NaN for the null a float that is not finite is written as (an empty field).
export function numberOrNaN(value: unknown): number {
  return typeof value === "number" ? value : Number.NaN;
}

export function isWholeNumberIn(value: number, min: number, max = Number.MAX_SAFE_INTEGER): boolean {
  return Number.isInteger(value) && value >= min && value <= max;
}

// The batch count a save sends: the entered one when counting is on or a count was entered, else 1.
export function batchCountToSend(enabled: boolean, count: number): number {
  return enabled || Number.isFinite(count) ? count : 1;
}

// The multiplier a save sends: what the operator typed while the multiplier is on, else the profile's own (a
// typed entry is ignored while the multiplier is off).
export function overrideToSend(
  copy: { multiplier_enabled: boolean; multiplier_override?: ProfileMultiplierOverride | null },
  pending: ProfileMultiplierOverride | null,
): ProfileMultiplierOverride | null {
  const stored = copy.multiplier_override ?? null;
  return copy.multiplier_enabled ? (pending ?? stored) : stored;
}

// The closing members of a save with a profile multiplier: the ratio in force and, only with one, the override.
export function multiplierMembers(copy: { multiplier_enabled: boolean; multiplier_ratio: number }, override: ProfileMultiplierOverride | null) {
  return {
    multiplier_enabled: copy.multiplier_enabled,
    multiplier_ratio: override ? override.torque_ratio : copy.multiplier_ratio,
    ...(override ? { multiplier_override: override } : {}),
  };
}

// The global torque multiplier setting as the torque angle and torque test pages read it.
export interface GlobalMultiplierSetting {
  segment?: unknown;
  torque_ratio1?: unknown;
  torque_ratio2?: unknown;
  torque_ratio3?: unknown;
  subtraction_ratio1?: unknown;
  subtraction_ratio2?: unknown;
  subtraction_ratio3?: unknown;
}

function productOf(values: readonly unknown[]): number {
  const product = values.reduce<number>((total, value) => total * numberOrNaN(value), 1);
  return Number.isFinite(product) && product > 0 ? product : 1;
}

// The ratios a profile without its own multiplier shows: the global totals over its segments whatever its status
// (a setting stored as off has segment 0), else the loaded ratio when usable, else 1 : 1.
export function shownGlobalRatios(
  global: GlobalMultiplierSetting | null,
  loadedRatio: unknown,
): { torqueRatio: number; gearRatio: number } {
  const segment = global?.segment;
  if (!global || typeof segment !== "number" || !isWholeNumberIn(segment, 1, 3)) {
    const loaded = numberOrNaN(loadedRatio);
    return { torqueRatio: Number.isFinite(loaded) && loaded > 0 ? loaded : 1, gearRatio: 1 };
  }
  const torques = [global.torque_ratio1, global.torque_ratio2, global.torque_ratio3].slice(0, segment);
  const gears = [global.subtraction_ratio1, global.subtraction_ratio2, global.subtraction_ratio3].slice(0, segment);
  return { torqueRatio: productOf(torques), gearRatio: productOf(gears) };
}

// A unit choice: the torques of `fields` converted into the chosen unit, or the message naming the unit no one
// knows (the current one when both are unknown), with the copy left as it is.
export type NumberField<C> = { [K in keyof C]: C[K] extends number ? K : never }[keyof C];

export function unitChange<C extends { torque_unit: string }>(
  copy: C,
  next: string,
  fields: ReadonlyArray<NumberField<C>>,
): { copy: C } | { message: SettingsMessage } {
  const from = parseTorqueUnit(copy.torque_unit);
  const to = parseTorqueUnit(next);
  if (from === undefined) return { message: unsupportedUnit(copy.torque_unit) };
  if (to === undefined) return { message: unsupportedUnit(next) };
  const changed: C = { ...copy, torque_unit: to };
  for (const field of fields) (changed[field] as number) = convertTorque(copy[field] as number, from, to);
  return { copy: changed };
}

// A profile load together with the global multiplier setting; a setting that cannot be read counts as none.
export async function withGlobalMultiplier<P>(
  profile: Promise<P>,
  global: Promise<GlobalMultiplierSetting>,
): Promise<{ profile: P; global: GlobalMultiplierSetting | null }> {
  const [loaded, setting] = await Promise.all([profile, global.catch(() => null)]);
  return { profile: loaded, global: setting };
}
