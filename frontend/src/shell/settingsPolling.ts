// The two clocks of a settings page.
//
// A status poll restarts a fixed delay (1 s) after the previous answer or failure has arrived, never on a fixed
// clock, so at most one poll is outstanding:
//   usePollAfterAnswer(() => modbusTcpServerStatus(sessionToken).then(showStatus), { enabled: loaded });
// A check runs on a fixed clock (the indicator port, every 2 s) and skips a tick while the previous one still runs:
//   useFixedIntervalCheck(() => silentCheck(), { enabled: loaded && canEdit, intervalMs: 2000 });
// Both run only while the page is mounted and `enabled` holds; a change of `enabled`, of the delay or of `resetKey`
// (give it the load generation to restart with a reload) stops the old clock and starts a new one. The task is read
// at each run, so a new function identity does not restart the clock. A task's answers are the page's business:
// guard them with its generation counters.

import { useEffect, useRef } from "react";

export const POLL_AFTER_ANSWER_MS = 1000;

// Runs `poll` now (or after `delayMs` when `immediate` is false) and again `delayMs` after each settles. The function
// returned stops it: no further run starts, the one in flight is left to settle.
export function startPollAfterAnswer(
  poll: () => Promise<unknown> | unknown,
  delayMs: number = POLL_AFTER_ANSWER_MS,
  immediate = true,
): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const schedule = () => {
    if (!stopped) timer = setTimeout(run, delayMs);
  };
  const run = () => {
    timer = undefined;
    if (stopped) return;
    let pending: Promise<unknown>;
    try {
      pending = Promise.resolve(poll());
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending.then(schedule, schedule);
  };
  if (immediate) run();
  else schedule();
  return () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
  };
}

// Runs `check` every `intervalMs` on a fixed clock; a tick that comes while the previous check has not settled is
// skipped. The function returned stops the clock.
export function startFixedIntervalCheck(check: () => Promise<unknown> | unknown, intervalMs: number): () => void {
  let running = false;
  const timer = setInterval(() => {
    if (running) return;
    running = true;
    let pending: Promise<unknown>;
    try {
      pending = Promise.resolve(check());
    } catch (error) {
      pending = Promise.reject(error);
    }
    const done = () => {
      running = false;
    };
    pending.then(done, done);
  }, intervalMs);
  return () => clearInterval(timer);
}

export interface PollOptions {
  enabled: boolean;
  delayMs?: number;
  immediate?: boolean;
  resetKey?: unknown;
}

export function usePollAfterAnswer(poll: () => Promise<unknown> | unknown, options: PollOptions): void {
  const task = useRef(poll);
  task.current = poll;
  const { enabled, delayMs = POLL_AFTER_ANSWER_MS, immediate = true, resetKey } = options;
  useEffect(() => {
    if (!enabled) return undefined;
    return startPollAfterAnswer(() => task.current(), delayMs, immediate);
  }, [enabled, delayMs, immediate, resetKey]);
}

export interface CheckOptions {
  enabled: boolean;
  intervalMs: number;
  resetKey?: unknown;
}

export function useFixedIntervalCheck(check: () => Promise<unknown> | unknown, options: CheckOptions): void {
  const task = useRef(check);
  task.current = check;
  const { enabled, intervalMs, resetKey } = options;
  useEffect(() => {
    if (!enabled) return undefined;
    return startFixedIntervalCheck(() => task.current(), intervalMs);
  }, [enabled, intervalMs, resetKey]);
}
