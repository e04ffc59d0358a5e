// The captures of a work page, sent to the back end one at a time in the order the cycles closed.

export interface CaptureQueueOptions<E, R> {
  send(entry: E): Promise<R>;
  // After a failure: true keeps the entry first and stops the queue until the next entry is pushed, which sends it
  // again ahead of the newer ones; false drops it and goes on.
  keepAfterFailure(error: unknown): boolean;
  // Asked before an entry kept after a failure is sent again, with that failure: null sends it again at once;
  // otherwise the promise's result means the failed send did reach the back end after all and stands as its
  // answer (the entry is not sent again), while null or a failure of its own sends it again.
  arrived?(entry: E, failure: unknown): Promise<R | null> | null;
  // Called before the next entry is sent; a failure it throws is its own business (reported nowhere else).
  answered(entry: E, result: R): void | Promise<void>;
  failed(entry: E, error: unknown): void;
}

export interface CaptureQueue<E> {
  push(entry: E): void;
  // Entries not yet answered, the one under way included.
  readonly size: number;
}

export function createCaptureQueue<E, R>(options: CaptureQueueOptions<E, R>): CaptureQueue<E> {
  const entries: E[] = [];
  let running = false;
  // The entry the queue stopped on, with the failure that stopped it.
  let kept: { entry: E; failure: unknown } | null = null;

  // What the back end is known to have answered for `entry` already; null (without waiting) when nothing is to ask.
  const arrived = (entry: E): Promise<{ result: R } | null> | null => {
    const stopped = kept?.entry === entry ? kept : null;
    kept = null;
    const asked = stopped && options.arrived ? options.arrived(entry, stopped.failure) : null;
    if (asked === null) return null;
    return asked.then(
      (result) => (result === null ? null : { result }),
      () => null,
    );
  };

  const run = async () => {
    running = true;
    try {
      while (entries.length > 0) {
        const entry = entries[0];
        let result: R;
        try {
          const asked = arrived(entry);
          const found = asked === null ? null : await asked;
          result = found ? found.result : await options.send(entry);
        } catch (error: unknown) {
          const keep = options.keepAfterFailure(error);
          if (keep) kept = { entry, failure: error };
          else entries.shift();
          options.failed(entry, error);
          if (keep) return;
          continue;
        }
        entries.shift();
        try {
          await options.answered(entry, result);
        } catch {
          // The answer's own handling failed; the capture is stored all the same.
        }
      }
    } finally {
      running = false;
    }
  };

  return {
    push(entry) {
      entries.push(entry);
      if (!running) void run();
    },
    get size() {
      return entries.length;
    },
  };
}
