// Keeps the read API's display unit on the operator's choice: at sign-in, on every change of the unit, and again
// when the operator presses retry after a failure.

import { useCallback, useEffect, useRef, useState } from "react";
import { setReadApiDisplayUnit } from "./commands";
import { useTorqueUnit } from "./units";

export type SerialRunOutcome<T> =
  | { status: "done"; value: T }
  | { status: "failed"; error: unknown }
  | { status: "superseded" }
  | { status: "skipped" };

export interface LatestSerialRunner {
  // Runs `task` after every earlier task has settled. A task whose turn comes after a newer one was queued (or
  // after `supersede`) is skipped; a task that finished after that is reported as superseded.
  run<T>(task: () => Promise<T>): Promise<SerialRunOutcome<T>>;
  // Makes every queued or running task stale.
  supersede(): void;
}

export function createLatestSerialRunner(): LatestSerialRunner {
  let tail: Promise<unknown> = Promise.resolve();
  let idle = true;
  let generation = 0;
  return {
    run<T>(task: () => Promise<T>): Promise<SerialRunOutcome<T>> {
      const mine = ++generation;
      const start = async (): Promise<SerialRunOutcome<T>> => {
        if (mine !== generation) return { status: "skipped" };
        try {
          const value = await task();
          return mine === generation ? { status: "done", value } : { status: "superseded" };
        } catch (error) {
          return mine === generation ? { status: "failed", error } : { status: "superseded" };
        }
      };
      // With nothing running the task starts at once; otherwise when the one before it has settled.
      const outcome = idle ? start() : tail.then(start);
      idle = false;
      tail = outcome;
      void outcome.then(() => {
        if (tail === outcome) idle = true;
      });
      return outcome;
    },
    supersede() {
      generation += 1;
    },
  };
}

// One send of the unit for a session; resolves to true when it failed and is still the newest request.
export async function syncReadApiDisplayUnit(
  runner: LatestSerialRunner,
  sessionToken: string,
  unit: string,
  send: (sessionToken: string, unit: string) => Promise<unknown> = setReadApiDisplayUnit,
): Promise<boolean> {
  const outcome = await runner.run(() => send(sessionToken, unit));
  return outcome.status === "failed";
}

export interface ReadApiDisplayUnitSync {
  failed: boolean;
  retry: () => void;
}

// For the frame: pass the session token while the signed-in user may view the system settings, else nothing.
export function useReadApiDisplayUnitSync(sessionToken: string | null | undefined): ReadApiDisplayUnitSync {
  const [unit] = useTorqueUnit();
  const [attempt, setAttempt] = useState(0);
  const [failedKey, setFailedKey] = useState<string | null>(null);
  const runner = useRef<LatestSerialRunner | null>(null);
  runner.current ??= createLatestSerialRunner();

  useEffect(() => {
    const queue = runner.current!;
    setFailedKey(null);
    if (!sessionToken) {
      queue.supersede();
      return;
    }
    const key = JSON.stringify([sessionToken, unit]);
    void syncReadApiDisplayUnit(queue, sessionToken, unit).then((failed) => {
      if (failed) setFailedKey(key);
    });
  }, [sessionToken, unit, attempt]);

  const retry = useCallback(() => setAttempt((count) => count + 1), []);
  const failed = Boolean(sessionToken) && failedKey === JSON.stringify([sessionToken, unit]);
  return { failed, retry };
}
