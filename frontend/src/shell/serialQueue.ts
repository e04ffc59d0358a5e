// Runs asynchronous steps strictly one after the other, in the order they were queued: each step starts once the
// one before has settled, whether it succeeded or failed. The light tower's commands go through one of these, so
// they never overlap and the tower receives whole sequences in order; so do the captures and round resets of one
// session on the tool inspection page.

export interface SerialQueue {
  // Queues `step`; the promise settles as the step does.
  run<T>(step: () => Promise<T>): Promise<T>;
}

export function createSerialQueue(): SerialQueue {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    run<T>(step: () => Promise<T>): Promise<T> {
      const result = tail.then(step);
      tail = result.then(
        () => undefined,
        () => undefined,
      );
      return result;
    },
  };
}
