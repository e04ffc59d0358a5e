import { describe, expect, it } from "vitest";
import { createLatestOnlyQueue } from "./latestOnlyQueue";
import { deferred } from "./deferred.testing";

describe("the latest-only queue", () => {
  it("runs one task at a time, skips the stale waiting ones and reports late finishers as superseded", async () => {
    const runner = createLatestOnlyQueue();
    const started: string[] = [];
    const first = deferred();
    const a = runner.run(() => (started.push("a"), first.promise));
    const b = runner.run(async () => (started.push("b"), "b"));
    const c = runner.run(async () => (started.push("c"), "c"));
    await Promise.resolve();
    expect(started).toEqual(["a"]);
    first.resolve("a");
    await expect(a).resolves.toEqual({ status: "superseded" });
    await expect(b).resolves.toEqual({ status: "skipped" });
    await expect(c).resolves.toEqual({ status: "done", value: "c" });
    expect(started).toEqual(["a", "c"]);
  });

  it("reports a failure of the newest task and hides one that was superseded", async () => {
    const runner = createLatestOnlyQueue();
    await expect(runner.run(() => Promise.reject(new Error("x")))).resolves.toMatchObject({ status: "failed" });
    const slow = deferred();
    const stale = runner.run(() => slow.promise);
    runner.supersede();
    slow.reject(new Error("late"));
    await expect(stale).resolves.toEqual({ status: "superseded" });
  });
});

describe("keyed requests", () => {
  it("asks nothing more when the newest request equals the one in flight, which then counts as newest", async () => {
    const queue = createLatestOnlyQueue();
    const first = deferred();
    const started: string[] = [];
    const a = queue.run(() => (started.push("a"), first.promise), "A");
    const b = queue.run(async () => started.push("b"), "B");
    const again = queue.run(async () => started.push("a again"), "A");
    await expect(b).resolves.toEqual({ status: "skipped" });
    await expect(again).resolves.toEqual({ status: "skipped" });
    first.resolve("sent");
    await expect(a).resolves.toEqual({ status: "done", value: "sent" });
    await queue.settled();
    expect(started).toEqual(["a"]);
  });

  it("fails a task that throws instead of rejecting, and goes on with the next", async () => {
    const queue = createLatestOnlyQueue();
    const thrown = queue.run(() => {
      throw new Error("no transport");
    });
    await expect(thrown).resolves.toMatchObject({ status: "failed" });
    await expect(queue.run(async () => 1)).resolves.toEqual({ status: "done", value: 1 });
  });
});
