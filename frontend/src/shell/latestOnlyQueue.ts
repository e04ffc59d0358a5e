// "One at a time, newest wins": requests that set one value in the back end (the active work mode, the read API's
// display unit) go out one at a time, so that the back end receives them in the order they were made, and only
// the newest of those waiting is sent once the one in flight has settled; the older waiting ones are stale and
// are skipped. The last request made is therefore the last one the back end receives.

export type QueueOutcome<T> =
  | { status: "done"; value: T }
  | { status: "failed"; error: unknown }
  // It ran, but a newer request was made (or `supersede` was called) before it finished.
  | { status: "superseded" }
  // It never ran: a newer request was made while it waited, or the one in flight already asks the same.
  | { status: "skipped" };

export interface LatestOnlyQueue {
  // Runs `task` at once when nothing is in flight, otherwise once the task in flight has settled, unless a newer
  // request comes first. A `key` equal to the key of the task in flight asks for what is on its way already:
  // nothing is queued and the task in flight counts as the newest again. Never rejects; a task that throws fails.
  run<T>(task: () => Promise<T>, key?: string): Promise<QueueOutcome<T>>;
  // Makes every request made so far stale: the waiting one is skipped, the one in flight completes as superseded.
  supersede(): void;
  // Resolves once nothing is in flight or waiting.
  settled(): Promise<void>;
}

interface Waiting {
  start(): void;
  skip(): void;
}

export function createLatestOnlyQueue(): LatestOnlyQueue {
  let generation = 0;
  let inFlight: { generation: number; key: string | undefined } | undefined;
  let waiting: Waiting | undefined;
  let idleWaiters: Array<() => void> = [];

  function dropWaiting(): void {
    waiting?.skip();
    waiting = undefined;
  }

  function startNext(): void {
    inFlight = undefined;
    const next = waiting;
    waiting = undefined;
    if (next) {
      next.start();
      return;
    }
    const waiters = idleWaiters;
    idleWaiters = [];
    for (const resolve of waiters) resolve();
  }

  return {
    run<T>(task: () => Promise<T>, key?: string): Promise<QueueOutcome<T>> {
      const mine = ++generation;
      dropWaiting();
      if (inFlight && key !== undefined && inFlight.key === key) {
        inFlight.generation = mine;
        return Promise.resolve({ status: "skipped" });
      }
      return new Promise<QueueOutcome<T>>((resolve) => {
        const start = () => {
          const current = { generation: mine, key };
          inFlight = current;
          let running: Promise<T>;
          try {
            running = task();
          } catch (error) {
            running = Promise.reject(error);
          }
          running
            .then(
              (value): QueueOutcome<T> =>
                current.generation === generation ? { status: "done", value } : { status: "superseded" },
              (error: unknown): QueueOutcome<T> =>
                current.generation === generation ? { status: "failed", error } : { status: "superseded" },
            )
            .then((outcome) => {
              resolve(outcome);
              startNext();
            });
        };
        if (inFlight) waiting = { start, skip: () => resolve({ status: "skipped" }) };
        else start();
      });
    },
    supersede() {
      generation += 1;
      dropWaiting();
    },
    settled() {
      if (!inFlight && !waiting) return Promise.resolve();
      return new Promise<void>((resolve) => idleWaiters.push(resolve));
    },
  };
}
