// Date and time texts in the operating system's regional format. The back end makes them (the web view's own date
// formats follow the browser's locale, not the system's); the front-end asks once per distinct timestamp.

import { useEffect, useState } from "react";
import { formatSystemDateTimes, type SystemDateTimeText } from "./commands";

export type DateTimeKind = "date" | "time" | "dateTime";
export type SystemDateTimeFormat = (value: unknown, kind?: DateTimeKind) => string;

// The back end formats at most this many values per request.
export const SYSTEM_DATE_TIME_CHUNK = 4096;

// A date's time; anything else read as a date (numbers are milliseconds, texts date texts).
function timestampOf(value: unknown): number {
  if (value instanceof Date) return value.getTime();
  return new Date(value as string | number).getTime();
}

// The finite timestamps of `values`, each once, in first-seen order.
export function distinctTimestamps(values: readonly unknown[]): number[] {
  const seen = new Set<number>();
  for (const value of values) {
    const timestamp = timestampOf(value);
    if (Number.isFinite(timestamp)) seen.add(timestamp);
  }
  return [...seen];
}

function isDateTimeText(entry: unknown): entry is SystemDateTimeText {
  if (typeof entry !== "object" || entry === null) return false;
  const { date, time } = entry as Record<string, unknown>;
  return typeof date === "string" && date.trim() !== "" && typeof time === "string" && time.trim() !== "";
}

// Loads the texts of `values` and returns the function that shows them. A value that is no date is shown as its
// own text; a date that was not loaded is a programming error and throws.
export async function loadSystemDateTimeFormat(values: readonly unknown[], utc = false): Promise<SystemDateTimeFormat> {
  const timestamps = distinctTimestamps(values);
  const texts = new Map<number, SystemDateTimeText>();
  for (let start = 0; start < timestamps.length; start += SYSTEM_DATE_TIME_CHUNK) {
    const chunk = timestamps.slice(start, start + SYSTEM_DATE_TIME_CHUNK);
    const answer: unknown = await formatSystemDateTimes(chunk.map((timestamp_ms) => ({ timestamp_ms, utc })));
    if (!Array.isArray(answer) || answer.length !== chunk.length || !answer.every(isDateTimeText)) {
      throw new Error("Invalid system date/time response");
    }
    chunk.forEach((timestamp, index) => texts.set(timestamp, answer[index]));
  }
  return (value, kind = "dateTime") => {
    const timestamp = timestampOf(value);
    if (!Number.isFinite(timestamp)) return String(value);
    const text = texts.get(timestamp);
    if (!text) throw new Error("System date/time was not loaded for this value");
    if (kind === "date") return text.date;
    if (kind === "time") return text.time;
    return `${text.date} ${text.time}`;
  };
}

export interface SystemDateTimeState {
  format: SystemDateTimeFormat | undefined;
  error: Error | undefined;
}

export interface LoadedDateTimes extends SystemDateTimeState {
  requestKey: string;
  dataKey: string;
}

// What a view shows of the last load: its result for the current request, or, while a refresh of the same values
// is on its way, the texts loaded before. Anything else is still loading.
export function shownDateTimeState(
  loaded: LoadedDateTimes | null,
  requestKey: string,
  dataKey: string,
): SystemDateTimeState {
  if (loaded && (loaded.requestKey === requestKey || (loaded.dataKey === dataKey && loaded.format))) {
    return { format: loaded.format, error: loaded.error };
  }
  return { format: undefined, error: undefined };
}

// The texts of `values` for a view. They are made again whenever the window regains the focus (the operator may
// have changed the regional settings); until the new ones arrive the old ones stay shown. Neither a format nor an
// error means loading.
export function useSystemDateTimeFormat(values: readonly unknown[], utc = false): SystemDateTimeState {
  const [focusCount, setFocusCount] = useState(0);
  const [loaded, setLoaded] = useState<LoadedDateTimes | null>(null);
  const timestamps = distinctTimestamps(values);
  const dataKey = JSON.stringify([utc, timestamps]);
  const requestKey = JSON.stringify([utc, focusCount, timestamps]);

  useEffect(() => {
    const onFocus = () => setFocusCount((count) => count + 1);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);

  useEffect(() => {
    let current = true;
    const [keyUtc, , keyTimestamps] = JSON.parse(requestKey) as [boolean, number, number[]];
    loadSystemDateTimeFormat(keyTimestamps, keyUtc).then(
      (format) => current && setLoaded({ requestKey, dataKey, format, error: undefined }),
      (failure: unknown) =>
        current &&
        setLoaded({
          requestKey,
          dataKey,
          format: undefined,
          error: failure instanceof Error ? failure : new Error("System date/time formatting failed"),
        }),
    );
    return () => {
      current = false;
    };
    // The request key holds everything the load depends on, the data key included.
  }, [requestKey, dataKey]);

  return shownDateTimeState(loaded, requestKey, dataKey);
}
