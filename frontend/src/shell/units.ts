// Torque units on the front-end: the nine known units, the six an operator may choose, conversions to and from
// newton metres with the back end's factors, the display precision rule and the chosen display unit.

import { TORQUE_UNIT_FACTORS } from "./generated/backendTables";
import { createStoredPreference } from "./storedPreference";

export type TorqueUnit = keyof typeof TORQUE_UNIT_FACTORS;

// The labels the front-end shows; the factors to N·m are the back end's own (generated), so both sides agree on
// every converted value.
const UNIT_LABELS: Readonly<Record<TorqueUnit, { label: string; settingsLabel: string }>> = {
  "Gf-cm": { label: "gf·cm", settingsLabel: "gf·cm (GRAM-FORCE CM)" },
  "Kgf-cm": { label: "kgf·cm", settingsLabel: "kgf·cm (KILOGRAM-FORCE CM)" },
  "Kgf-m": { label: "kgf·m", settingsLabel: "kgf·m (KILOGRAM FORCE METER)" },
  mNm: { label: "mN·m", settingsLabel: "mN·m (MILLI-NEWTON METER)" },
  Ncm: { label: "cN·m (N·cm)", settingsLabel: "cN·m (N·cm) (CENTI-NEWTON METER)" },
  Nm: { label: "N·m", settingsLabel: "N·m (NEWTON METER)" },
  "Ozf-in": { label: "ozf·in", settingsLabel: "ozf·in (OUNCE FORCE INCH)" },
  "Lbf-in": { label: "lbf·in", settingsLabel: "lbf·in (POUND-FORCE INCH)" },
  "Lbf-ft": { label: "lbf·ft", settingsLabel: "lbf·ft (POUND FORCE FOOT)" },
};

export const TORQUE_UNITS: readonly TorqueUnit[] = Object.keys(TORQUE_UNIT_FACTORS) as TorqueUnit[];

const SELECTABLE: readonly TorqueUnit[] = ["Kgf-cm", "Kgf-m", "Nm", "Ozf-in", "Lbf-in", "Lbf-ft"];

// The units an operator may choose as the display unit, in the order the choice lists them.
export const selectableTorqueUnits: ReadonlyArray<{ value: TorqueUnit; label: string }> = SELECTABLE.map((unit) => ({
  value: unit,
  label: UNIT_LABELS[unit].label,
}));

// The long label shown only in the settings page's unit choice.
export function torqueUnitSettingsLabel(unit: TorqueUnit): string {
  return UNIT_LABELS[unit].settingsLabel;
}

// A unit name as stored in profiles, records or typed by hand: trimmed, any case; "n.m" means N·m.
export function parseTorqueUnit(value: unknown): TorqueUnit | undefined {
  if (typeof value !== "string") return undefined;
  const wanted = value.trim().toLowerCase();
  if (wanted === "n.m") return "Nm";
  return TORQUE_UNITS.find((unit) => unit.toLowerCase() === wanted);
}

export function requireTorqueUnit(value: unknown): TorqueUnit {
  const unit = parseTorqueUnit(value);
  if (unit === undefined) throw new RangeError(`Unsupported torque unit: ${String(value)}`);
  return unit;
}

export function torqueUnitLabel(unit: string): string {
  return UNIT_LABELS[requireTorqueUnit(unit)].label;
}

export function isSelectableTorqueUnit(unit: string): unit is TorqueUnit {
  return (SELECTABLE as readonly string[]).includes(unit);
}

export function toNewtonMetres(value: number, unit: string): number {
  return value * TORQUE_UNIT_FACTORS[requireTorqueUnit(unit)];
}

export function fromNewtonMetres(newtonMetres: number, unit: string): number {
  return newtonMetres / TORQUE_UNIT_FACTORS[requireTorqueUnit(unit)];
}

export function convertTorque(value: number, from: string, to: string): number {
  return fromNewtonMetres(toNewtonMetres(value, from), to);
}

// Fewer decimals for larger values: 0 from 1000 up, 1 from 100 up, else 2.
export function torqueDisplayDecimals(value: number): 0 | 1 | 2 {
  const magnitude = Math.abs(value);
  if (magnitude >= 1000) return 0;
  if (magnitude >= 100) return 1;
  return 2;
}

// The fixed-point text of `value` with `decimals` decimals, rounded on its exact binary value with ties away from
// zero (what `toFixed` does below 1e21; above, the value is an integer already).
function fixed(value: number, decimals: number): string {
  if (Math.abs(value) >= 1e21 && Number.isFinite(value)) return BigInt(value).toString();
  return value.toFixed(decimals);
}

// The value rounded for display, with the decimal count chosen again after rounding so that 99.996 reads "100.0",
// and a negative value that rounds to zero reading "0.00". Negative zero becomes zero.
export function roundedForDisplay(value: number): { rounded: number; decimals: 0 | 1 | 2 } {
  const rounded = Number(fixed(value, torqueDisplayDecimals(value)));
  const normalized = rounded === 0 ? 0 : rounded;
  return { rounded: normalized, decimals: torqueDisplayDecimals(normalized) };
}

export function roundTorqueForDisplay(value: number): string {
  if (!Number.isFinite(value)) return String(value);
  const { rounded, decimals } = roundedForDisplay(value);
  return fixed(rounded, decimals);
}

export function formatNewtonMetresIn(newtonMetres: number, unit: string): string {
  return roundTorqueForDisplay(fromNewtonMetres(newtonMetres, unit));
}

// The display unit preference.

export const TORQUE_UNIT_STORAGE_KEY = "kestrane:torque-unit";

// The stored display unit when it is one that may be chosen; otherwise N·m (nothing is rewritten).
const displayUnit = createStoredPreference<TorqueUnit>({
  key: TORQUE_UNIT_STORAGE_KEY,
  parse(stored) {
    const unit = parseTorqueUnit(stored);
    return unit !== undefined && isSelectableTorqueUnit(unit) ? unit : "Nm";
  },
  outsideWindow: "Nm",
});

export const readStoredTorqueUnit: () => TorqueUnit = displayUnit.read;

// Stores the unit and tells every listener, in subscription order. Callers pass a unit key.
export function storeTorqueUnit(unit: string): void {
  displayUnit.store(unit as TorqueUnit);
}

export function subscribeTorqueUnit(listener: (unit: string) => void): () => void {
  return displayUnit.subscribe(listener);
}

// The display unit of a view, following every change made in any view.
export function useTorqueUnit(): readonly [unit: string, setUnit: (unit: string) => void] {
  const [unit] = displayUnit.useValue();
  return [unit, storeTorqueUnit] as const;
}
