// How a result reading compares and places itself: the out-of-range marker before the value and the range meter's
// marks, pointer and zones. The limits are first widened by the back end's judgement margin, so that a value the
// back end accepted never shows as beyond a limit.

import type { ReactNode } from "react";
import { translate, type LanguageCode } from "../../i18n";
import { formatNumber, formatTorqueValue } from "../../shell/localeFormat";
import { widenLimits } from "./measurementLimits";

export interface ReadingRange {
  // The reading as a number, in the unit of the limits.
  value?: number | null;
  target?: number | null;
  lower?: number | null;
  upper?: number | null;
  // Replaces the lower limit's caption.
  lowerLabel?: string;
  // The torque unit of target and limits; none for an angle.
  torqueUnit?: string;
}

export interface Reading {
  label: string;
  ariaLabel?: string;
  // As the page formatted it; null while there is no result.
  value: string | null;
  unit?: string;
  // For reference only: never judged.
  reference?: boolean;
  range?: ReadingRange;
  detail?: ReactNode;
}

export type LimitName = "lower" | "target" | "upper";

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function formatReadingValue(value: number, angle: boolean, language: LanguageCode): string {
  return angle ? formatNumber(value, language, { maximumFractionDigits: 1 }) : formatTorqueValue(value, language);
}

// The unit written after a value: the reading's own, or "°" for an angle without one.
export function readingUnit(reading: Reading, angle: boolean): string {
  return reading.unit ?? (angle ? "°" : "");
}

// A value and its unit as the result panel writes them: a blank between for torque, none for an angle.
export function withUnit(text: string, unit: string, angle: boolean): string {
  return angle ? `${text}${unit}` : `${text} ${unit}`;
}

export function limitCaption(
  limit: LimitName,
  angle: boolean,
  range: ReadingRange | undefined,
  language: LanguageCode,
): string {
  if (limit === "lower" && range?.lowerLabel) return range.lowerLabel;
  if (limit === "target") return translate(angle ? "page2.targetAngleLabel" : "cpk.targetTorqueNM", language);
  const key = angle
    ? limit === "lower"
      ? "chart.angleLowerLimit"
      : "chart.angleUpperLimit"
    : limit === "lower"
      ? "chart.torqueLowerLimit"
      : "chart.torqueUpperLimit";
  return translate(key, language);
}

// Lower and upper opened by the judgement margin; the target as it is.
export function displayLimits(range: ReadingRange): { lower?: number; target?: number; upper?: number } {
  const given = {
    lower: finite(range.lower) ? range.lower : undefined,
    target: finite(range.target) ? range.target : undefined,
    upper: finite(range.upper) ? range.upper : undefined,
  };
  return widenLimits(given, range.torqueUnit);
}

export interface RangeMarker {
  symbol: ">" | "<";
  title: string;
}

// ">" or "<" when the reading lies beyond a displayed limit, the upper one checked first. A value that reads the
// same as the limit it passed gets no marker at all.
export function outOfRangeMarker(reading: Reading, angle: boolean, language: LanguageCode): RangeMarker | null {
  const range = reading.range;
  if (reading.reference || reading.value === null || !range || !finite(range.value)) return null;
  const limits = displayLimits(range);
  const value = range.value;
  const beyond = (limit: number | undefined, over: boolean) =>
    finite(limit) && (over ? value > limit : value < limit) ? limit : undefined;
  const upper = beyond(limits.upper, true);
  const lower = upper === undefined ? beyond(limits.lower, false) : undefined;
  const limit = upper ?? lower;
  if (limit === undefined) return null;
  const limitText = formatReadingValue(limit, angle, language);
  if (formatReadingValue(value, angle, language) === limitText) return null;
  const name: LimitName = upper !== undefined ? "upper" : "lower";
  const symbol = upper !== undefined ? ">" : "<";
  const caption = limitCaption(name, angle, range, language);
  return { symbol, title: `${symbol} ${caption} ${withUnit(limitText, readingUnit(reading, angle), angle)}` };
}

// What the reading's value line shows: the marker symbol right before the value, or "--" without a value.
export function shownReadingValue(reading: Reading, marker: RangeMarker | null): string {
  if (reading.value === null) return "--";
  return `${marker?.symbol ?? ""}${reading.value}`;
}

export interface RangeMark {
  limit: LimitName;
  value: number;
  percent: number;
  caption: string;
  text: string;
}

export interface RangeZone {
  zone: "below" | "ok" | "over";
  fromPercent: number;
  toPercent: number;
}

export interface RangeMeter {
  minimum: number;
  maximum: number;
  marks: RangeMark[];
  zones: RangeZone[];
  pointer: { value: number; percent: number } | null;
}

// The meter of a reading, or null when its range has no positive target (or, without a target, no positive lower
// limit).
export function rangeMeter(reading: Reading, angle: boolean, language: LanguageCode): RangeMeter | null {
  const range = reading.range;
  if (!range) return null;
  const anchor = finite(range.target) ? range.target : range.lower;
  if (!finite(anchor) || anchor <= 0) return null;
  const limits = displayLimits(range);
  const unit = readingUnit(reading, angle);
  const present = (["lower", "target", "upper"] as const).filter((name) => finite(limits[name]));
  const values = present.map((name) => limits[name] as number);
  const pointerValue = reading.value !== null && finite(range.value) ? range.value : null;
  const minimum = Math.min(0, pointerValue ?? 0, ...values);
  const maximum = Math.max(pointerValue ?? 0, 1.1 * Math.max(...values));
  const percent = (x: number) => ((x - minimum) / (maximum - minimum)) * 100;
  const marks = present.map((name, index) => ({
    limit: name,
    value: values[index],
    percent: percent(values[index]),
    caption: limitCaption(name, angle, range, language),
    text: withUnit(formatReadingValue(values[index], angle, language), unit, angle),
  }));
  const zones: RangeZone[] = [];
  if (limits.lower !== undefined || limits.upper !== undefined) {
    const start = limits.lower ?? minimum;
    const end = limits.upper ?? maximum;
    if (start <= end) {
      if (limits.lower !== undefined) zones.push({ zone: "below", fromPercent: 0, toPercent: percent(start) });
      if (end > start) zones.push({ zone: "ok", fromPercent: percent(start), toPercent: percent(end) });
      if (limits.upper !== undefined) zones.push({ zone: "over", fromPercent: percent(end), toPercent: 100 });
    }
  }
  return {
    minimum,
    maximum,
    marks,
    zones,
    pointer: pointerValue === null ? null : { value: pointerValue, percent: percent(pointerValue) },
  };
}
