// What the cycle detectors of the power tool, torque & angle and torque inspection pages share: the sample of the
// sample events, the two sources a cycle can be locked to, the angle rules and the rounding of chart samples.

import type { ChartSeries } from "../../shell/realtime/realtimeTorqueRaw";

export type { TelemetrySample } from "./useWorkPage";

// Where a sample came from: the realtime subscription (or its binary batches), or the sample events.
export type CycleSource = "realtime" | "legacy";

// Every sample without a time of its own counts as 25 ms of its cycle.
export const SYNTHETIC_STEP_SECONDS = 0.025;

// The sensor reports an angle it could not measure as -3000 or lower.
export const NO_ANGLE = -3000;

export function finiteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

// A number held to the given decimals, so that stored times and torques do not carry float noise.
export function roundTo(value: number, decimals: number): number {
  const scale = 10 ** decimals;
  return Math.round(value * scale) / scale;
}

// The angle a cycle uses for a sample: the sample's own when it is a measured number, else the last one the cycle
// used (0 at its start).
export function replacedAngle(angle: number | null | undefined, lastAngle: number): number {
  return finiteNumber(angle) && angle > NO_ANGLE ? angle : lastAngle;
}

// The angle turned since the torque reached the start torque: the raw angle itself when the profile has no start
// torque, 0 until the start angle is known, then never below 0.
export function measuredAngle(rawAngle: number, startTorqueNm: number, startAngle: number | null): number {
  if (!(startTorqueNm > 0)) return rawAngle;
  if (startAngle === null) return 0;
  return Math.max(0, rawAngle - startAngle);
}

// A point of a curve with angle, as the torque angle and torque test captures read it.
export interface AngleChartSample {
  sample_index: number;
  time_seconds: number;
  torque: number;
  angle: number;
  raw_angle?: number;
}

// The synthetic time of a cycle's sample: `ticks` samples without a time of their own came before it.
export function syntheticSeconds(ticks: number): number {
  return roundTo(ticks * SYNTHETIC_STEP_SECONDS, 6);
}

export interface AngleRebase {
  torqueScale: number;
  // The profile's start torque in N·m; 0 or less: none, the angles are only divided by the gear ratio.
  startTorqueNm: number;
  gearRatio: number;
  // The raw angle the detector took as the start angle, or null while none is known.
  startAngle: number | null;
  // The base is the first angle the series itself has from the start-torque point on (the detector's start angle
  // only when it has none there), rather than the detector's start angle.
  baseFromSeries?: boolean;
}

// A realtime series (torques at the sensor, raw angles) as a page shows it: torques scaled to the tool, angles
// counted from the start-torque point and divided by the gear ratio. Before the first point whose scaled torque
// reaches the start torque the angle is 0; an angle that is not a number stays a gap.
export function rebasedChartSeries(series: ChartSeries, rebase: AngleRebase): ChartSeries {
  const { torqueScale, startTorqueNm, gearRatio } = rebase;
  const torqueNm = series.torqueNm.map((torque) => torque * torqueScale);
  if (!series.angleDeg) return { ...series, torqueNm };
  const angles = series.angleDeg;
  const reachedAt = startTorqueNm > 0 ? torqueNm.findIndex((torque) => torque >= startTorqueNm) : 0;
  let base: number | null = startTorqueNm > 0 ? rebase.startAngle : 0;
  if (startTorqueNm > 0 && rebase.baseFromSeries && reachedAt >= 0) {
    base = angles.slice(reachedAt).find((angle) => Number.isFinite(angle)) ?? rebase.startAngle;
  }
  const angleDeg = angles.map((angle, index) => {
    if (!Number.isFinite(angle)) return Number.NaN;
    if (startTorqueNm <= 0) return angle / gearRatio;
    if (base === null || reachedAt < 0 || index < reachedAt) return 0;
    return Math.max(0, angle - base) / gearRatio;
  });
  return { ...series, torqueNm, angleDeg };
}
