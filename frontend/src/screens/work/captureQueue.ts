// The captures of a work page, sent to the back end one at a time in the order the cycles closed.

export interface CaptureQueueOptions<E, R> {
  send(entry: E): Promise<R>;
  // After a failure: true keeps the entry first and stops the queue until the next entry is pushed, which sends it
  // again ahead of the newer ones; false drops it and goes on.
  keepAfterFailure(error: unknown): boolean;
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

  const run = async () => {
    running = true;
    try {
      while (entries.length > 0) {
        const entry = entries[0];
        let result: R;
        try {
          result = await options.send(entry);
        } catch (error: unknown) {
          const keep = options.keepAfterFailure(error);
          if (!keep) entries.shift();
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
