import { describe, expect, it, vi } from "vitest";
import { deferred } from "./deferred.testing";

const invoke = vi.fn();
vi.mock("./transport", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const { syncReadApiDisplayUnit } = await import("./unitsReadApiSync");
const { createLatestOnlyQueue } = await import("./latestOnlyQueue");

describe("read API display unit sync", () => {
  it("sends the unit with the session token and reports a failure of the newest send", async () => {
    invoke.mockReset();
    invoke.mockRejectedValueOnce({ code: "forbidden", message: "m", retryable: false }).mockResolvedValueOnce(null);
    const runner = createLatestOnlyQueue();
    await expect(syncReadApiDisplayUnit(runner, "tok", "Lbf-ft")).resolves.toBe(true);
    await expect(syncReadApiDisplayUnit(runner, "tok", "Lbf-ft")).resolves.toBe(false);
    expect(invoke.mock.calls).toEqual([
      ["set_read_api_display_unit", { sessionToken: "tok", unit: "Lbf-ft" }],
      ["set_read_api_display_unit", { sessionToken: "tok", unit: "Lbf-ft" }],
    ]);
  });

  it("stores the last unit chosen last, whatever happened to the ones before", async () => {
    const runner = createLatestOnlyQueue();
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
