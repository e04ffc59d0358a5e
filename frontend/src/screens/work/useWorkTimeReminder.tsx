// The work time reminder: an alert shown half a second before a cycle has lasted the profile's work time.

import { createElement, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

// The longest delay a browser timer takes; longer waits are made of several.
export const LONGEST_TIMER_MS = 2147483647;
const LEAD_SECONDS = 0.5;

export interface ReminderTimer {
  start(seconds: number): void;
  clear(): void;
}

// The timing of the reminder without the view: `show` is called when the time has come, `hide` by clear().
export function createReminderTimer(show: () => void, hide: () => void): ReminderTimer {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const wait = (remainingMs: number) => {
    const step = Math.min(remainingMs, LONGEST_TIMER_MS);
    timer = setTimeout(() => {
      timer = null;
      if (remainingMs > step) wait(remainingMs - step);
      else show();
    }, step);
  };
  return {
    start(seconds) {
      if (!Number.isFinite(seconds) || seconds <= LEAD_SECONDS) return;
      cancel();
      wait((seconds - LEAD_SECONDS) * 1000);
    },
    clear() {
      cancel();
      hide();
    },
  };
}

export interface WorkTimeReminder {
  alert: ReactNode;
  start(seconds: number): void;
  clear(): void;
}

// `text` is the alert's text (the work time reminder). Leaving the page clears the reminder.
export function useWorkTimeReminder(text: string): WorkTimeReminder {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReminderTimer | null>(null);
  timer.current ??= createReminderTimer(
    () => setShown(true),
    () => setShown(false),
  );
  useEffect(() => () => timer.current?.clear(), []);
  const start = useCallback((seconds: number) => timer.current?.start(seconds), []);
  const clear = useCallback(() => timer.current?.clear(), []);
  const alert = shown ? createElement("strong", { role: "alert", className: "work-time-reminder" }, text) : null;
  return useMemo(() => ({ alert, start, clear }), [alert, start, clear]);
}
