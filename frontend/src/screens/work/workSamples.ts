// What the cycle detectors of the power tool, torque & angle and torque inspection pages share: the sample of the
// sample events, the two sources a cycle can be locked to, the angle rules and the rounding of chart samples.

import type { ChartSeries } from "../../shell/realtime/realtimeTorqueRaw";

import { toNewtonMetres } from "../../shell/units";
import type { WorkPage } from "./useWorkPage";
import type { WorkProfile } from "./workPageModel";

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

// A realtime point of 0 that is charted as the closing point of its cycle: its torque is 0 and it carries no raw
// torque above 0 (a point that only rounds to 0 ends the cycle uncharted).
export function closesWithZeroPoint(point: { torque: number; raw_torque: number | null | undefined }): boolean {
  return point.torque === 0 && (point.raw_torque === null || point.raw_torque === undefined || point.raw_torque === 0);
}

// A profile field that should be a number, NaN when it is not.
export function numberField(value: unknown): number {
  return typeof value === "number" ? value : Number.NaN;
}

// A live battery level as the sensor summary shows it: rounded and held to 0..100, or null without a number.
export function batteryLevel(value: unknown): number | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  return Math.min(100, Math.max(0, Math.round(value)));
}

// What the angle pages' detectors take from the page when samples arrive, or null while the profile is not loaded:
// the torque scale, the start torque in N·m (0 when the profile has none), the gear ratio, the workpiece number and
// its revision.
export function angleCycleBasis(page: WorkPage): {
  profile: WorkProfile;
  torqueScale: number;
  startTorqueNm: number;
  gearRatio: number;
  workpieceNumber: string;
  workpieceRevision: number;
} | null {
  const latest = page.latest.current;
  const profile = latest.profile;
  if (!page.loaded || profile === null) return null;
  return {
    profile,
    torqueScale: latest.torqueScale,
    startTorqueNm: toNewtonMetres(numberField(profile.start_torque), profile.torque_unit) || 0,
    gearRatio: page.gearRatio,
    workpieceNumber: latest.workpiece,
    workpieceRevision: latest.revision,
  };
}
