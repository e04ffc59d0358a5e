// Shown battery levels move only in steps of 10 points or more, so a level wavering around a value does not flicker.

import { useState } from "react";

export const BATTERY_STEP = 10;

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

// The level to show after `next` was reported while `previous` is shown. A reading that is no level (not finite,
// outside 0 to 100) changes nothing.
export function stableBatteryPercent(
  previous: number | null | undefined,
  next: number | null | undefined,
  threshold: number = BATTERY_STEP,
): number | null {
  const kept = previous ?? null;
  if (!isFiniteNumber(next) || next < 0 || next > 100) return kept;
  if (!isFiniteNumber(previous) || Math.abs(next - previous) >= threshold) return next;
  return kept;
}

// The shown level of a live value: empty while the value is empty, else the value through the hysteresis.
export function useBatteryHysteresis(value: number | null | undefined): number | null {
  const [shown, setShown] = useState<number | null>(null);
  const next = value === null || value === undefined ? null : stableBatteryPercent(shown, value);
  if (!Object.is(next, shown)) setShown(next);
  return next;
}
