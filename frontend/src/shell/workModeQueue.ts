// Announces the work page shown to the back end with `set_active_work_mode`.
//
// The frame announces on every page change without waiting for answers; sent side by side, a quick A → B → A
// could reach the back end as A, A, B and leave it on the wrong page. So the announcements go through a
// latest-only queue: the last page shown is the last mode the back end receives.
// Failures are ignored: a user without the right to work is refused, and the page is shown all the same.

import { useEffect } from "react";
import { setActiveWorkMode, type RecordKind } from "./commands";
import { createLatestOnlyQueue } from "./latestOnlyQueue";

export type ActiveWorkMode = RecordKind | null;

export type WorkModeSender = (sessionToken: string, mode: ActiveWorkMode) => Promise<unknown>;

export interface WorkModeQueue {
  // Asks for `mode` to become the back end's active work mode.
  announce(sessionToken: string, mode: ActiveWorkMode): void;
  // Drops the waiting request (the session ended); a call in flight completes and its answer is ignored.
  clear(): void;
  // Resolves once nothing is in flight or waiting.
  settled(): Promise<void>;
}

export function createWorkModeQueue(send: WorkModeSender = setActiveWorkMode): WorkModeQueue {
  const queue = createLatestOnlyQueue();
  return {
    announce(sessionToken, mode) {
      // Asking again for what is on its way already sends nothing more after it.
      void queue.run(() => send(sessionToken, mode), JSON.stringify([sessionToken, mode]));
    },
    clear: () => queue.supersede(),
    settled: () => queue.settled(),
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
