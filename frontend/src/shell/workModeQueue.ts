// Announces the work page shown to the back end with `set_active_work_mode`.
//
// The frame announces on every page change without waiting for answers; sent side by side, a quick A → B → A
// could reach the back end as A, A, B and leave it on the wrong page. So the announcements go one at a time: while
// one is in flight only the newest request waits (older waiting ones are dropped, they are stale), and it is sent
// once the one in flight has settled. The last page shown is therefore the last mode the back end receives.
// Failures are ignored: a user without the right to work is refused, and the page is shown all the same.

import { useEffect } from "react";
import { setActiveWorkMode, type RecordKind } from "./commands";

export type ActiveWorkMode = RecordKind | null;

export interface WorkModeRequest {
  sessionToken: string;
  mode: ActiveWorkMode;
}

export type WorkModeSender = (sessionToken: string, mode: ActiveWorkMode) => Promise<unknown>;

export interface WorkModeQueue {
  // Asks for `mode` to become the back end's active work mode.
  announce(sessionToken: string, mode: ActiveWorkMode): void;
  // Drops the waiting request (the session ended); a call in flight completes and its answer is ignored.
  clear(): void;
  // Resolves once nothing is in flight or waiting.
  settled(): Promise<void>;
}

function sameRequest(a: WorkModeRequest, b: WorkModeRequest): boolean {
  return a.sessionToken === b.sessionToken && a.mode === b.mode;
}

export function createWorkModeQueue(send: WorkModeSender = setActiveWorkMode): WorkModeQueue {
  let inFlight: WorkModeRequest | undefined;
  let waiting: WorkModeRequest | undefined;
  let idleWaiters: Array<() => void> = [];

  function finishIdle(): void {
    const waiters = idleWaiters;
    idleWaiters = [];
    for (const resolve of waiters) resolve();
  }

  function pump(): void {
    if (inFlight) return;
    if (!waiting) {
      finishIdle();
      return;
    }
    const request = waiting;
    waiting = undefined;
    inFlight = request;
    let sent: Promise<unknown>;
    try {
      sent = send(request.sessionToken, request.mode);
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent
      .catch(() => undefined)
      .then(() => {
        inFlight = undefined;
        pump();
      });
  }

  return {
    announce(sessionToken, mode) {
      const request = { sessionToken, mode };
      // Asking again for what is on its way already: nothing more to send after it.
      waiting = inFlight && sameRequest(inFlight, request) ? undefined : request;
      pump();
    },
    clear() {
      waiting = undefined;
    },
    settled() {
      if (!inFlight && !waiting) return Promise.resolve();
      return new Promise<void>((resolve) => idleWaiters.push(resolve));
    },
  };
}

const pageQueue = createWorkModeQueue();

// For the frame: announces `mode` whenever it or the session token changes while a session exists; when the
// session ends, a waiting announcement is dropped. Repeated runs under StrictMode send nothing twice in a row.
export function useActiveWorkModeAnnouncement(
  sessionToken: string | null | undefined,
  mode: ActiveWorkMode,
  queue: WorkModeQueue = pageQueue,
): void {
  useEffect(() => {
    if (!sessionToken) {
      queue.clear();
      return;
    }
    queue.announce(sessionToken, mode);
  }, [sessionToken, mode, queue]);
}
