import { describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("./transport", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const { createLatestSerialRunner, syncReadApiDisplayUnit } = await import("./unitsReadApiSync");

function deferred() {
  let resolve!: (value: unknown) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<unknown>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("the latest-only serial runner", () => {
  it("runs one task at a time, skips the stale waiting ones and reports late finishers as superseded", async () => {
    const runner = createLatestSerialRunner();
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
    const runner = createLatestSerialRunner();
    await expect(runner.run(() => Promise.reject(new Error("x")))).resolves.toMatchObject({ status: "failed" });
    const slow = deferred();
    const stale = runner.run(() => slow.promise);
    runner.supersede();
    slow.reject(new Error("late"));
    await expect(stale).resolves.toEqual({ status: "superseded" });
  });
});

describe("read API display unit sync", () => {
  it("sends the unit with the session token and reports a failure of the newest send", async () => {
    invoke.mockReset();
    invoke.mockRejectedValueOnce({ code: "forbidden", message: "m", retryable: false }).mockResolvedValueOnce(null);
    const runner = createLatestSerialRunner();
    await expect(syncReadApiDisplayUnit(runner, "tok", "Lbf-ft")).resolves.toBe(true);
    await expect(syncReadApiDisplayUnit(runner, "tok", "Lbf-ft")).resolves.toBe(false);
    expect(invoke.mock.calls).toEqual([
      ["set_read_api_display_unit", { sessionToken: "tok", unit: "Lbf-ft" }],
      ["set_read_api_display_unit", { sessionToken: "tok", unit: "Lbf-ft" }],
    ]);
  });

  it("stores the last unit chosen last, whatever happened to the ones before", async () => {
    const runner = createLatestSerialRunner();
    const stored: string[] = [];
    const first = deferred();
    const send = vi.fn(async (_token: string, unit: string) => {
      if (unit === "Kgf-cm") await first.promise;
      stored.push(unit);
    });
    const results = [
      syncReadApiDisplayUnit(runner, "t", "Kgf-cm", send),
      syncReadApiDisplayUnit(runner, "t", "Kgf-m", send),
      syncReadApiDisplayUnit(runner, "t", "Lbf-in", send),
    ];
    first.resolve(null);
    await expect(Promise.all(results)).resolves.toEqual([false, false, false]);
    expect(stored).toEqual(["Kgf-cm", "Lbf-in"]);
  });
});
