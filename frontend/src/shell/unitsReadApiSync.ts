// Keeps the read API's display unit on the operator's choice: at sign-in, on every change of the unit, and again
// when the operator presses retry after a failure. Quick changes go out one at a time, newest wins, so the back
// end ends on the unit chosen last.

import { useCallback, useEffect, useRef, useState } from "react";
import { setReadApiDisplayUnit } from "./commands";
import { createLatestOnlyQueue, type LatestOnlyQueue } from "./latestOnlyQueue";
import { useTorqueUnit } from "./units";

// One send of the unit for a session; resolves to true when it failed and is still the newest request.
export async function syncReadApiDisplayUnit(
  queue: LatestOnlyQueue,
  sessionToken: string,
  unit: string,
  send: (sessionToken: string, unit: string) => Promise<unknown> = setReadApiDisplayUnit,
): Promise<boolean> {
  const outcome = await queue.run(() => send(sessionToken, unit));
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
  const queueRef = useRef<LatestOnlyQueue | null>(null);
  queueRef.current ??= createLatestOnlyQueue();

  useEffect(() => {
    const queue = queueRef.current!;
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
