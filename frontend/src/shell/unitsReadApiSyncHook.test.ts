import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "./deferred.testing";
import { renderHook } from "./renderHook.testing";

// Each call of the back end takes the next scripted answer: a value, a failure, or a deferred the test settles.
const sent: Array<[token: unknown, unit: unknown]> = [];
let script: Array<() => unknown> = [];
vi.mock("./transport", async (importOriginal) => {
  const original = await importOriginal<typeof import("./transport")>();
  return {
    ...original,
    invoke: async (name: string, args: Record<string, unknown>) => {
      if (name !== "set_read_api_display_unit") throw new Error(`unexpected call ${name}`);
      sent.push([args.sessionToken, args.unit]);
      const next = script.shift();
      const answer = next ? next() : null;
      if (answer && typeof answer === "object" && "promise" in answer) return (answer as { promise: Promise<unknown> }).promise;
      return answer;
    },
  };
});

const { useReadApiDisplayUnitSync } = await import("./unitsReadApiSync");
const { storeTorqueUnit } = await import("./units");

const failing = () => {
  throw { code: "system_settings_unavailable", message: "Read API settings are not loaded", retryable: true };
};
type Props = { token: string | null };
const usePush = ({ token }: Props) => useReadApiDisplayUnitSync(token);

beforeEach(() => {
  sent.length = 0;
  script = [];
  storeTorqueUnit("Nm");
});

describe("the display unit push", () => {
  it("sends one call per change of user or unit, in order", async () => {
    const push = await renderHook<Props, ReturnType<typeof usePush>>(usePush, { token: "a" });
    await push.act(() => storeTorqueUnit("Lbf-ft"));
    await push.rerender({ token: "b" });
    await push.act(() => storeTorqueUnit("Kgf-cm"));
    expect(sent).toEqual([
      ["a", "Nm"],
      ["a", "Lbf-ft"],
      ["b", "Lbf-ft"],
      ["b", "Kgf-cm"],
    ]);
    expect(push.result.failed).toBe(false);
    await push.unmount();
  });

  it("skips a queued call that a newer change superseded and ignores the failure of a cancelled one", async () => {
    const first = deferred();
    script = [() => first, () => null];
    const push = await renderHook<Props, ReturnType<typeof usePush>>(usePush, { token: "a" });
    await push.act(() => storeTorqueUnit("Kgf-m"));
    // Back to the first unit while its call still runs: that call is cancelled, its failure must not count.
    await push.act(() => storeTorqueUnit("Nm"));
    await push.act(() => first.reject({ code: "internal", message: "x", retryable: false }));
    // "Kgf-m" waited behind the first call and was never sent.
    expect(sent).toEqual([
      ["a", "Nm"],
      ["a", "Nm"],
    ]);
    expect(push.result.failed).toBe(false);
    await push.unmount();
  });

  it("shows the failure until a retry for the same user and unit succeeds", async () => {
    script = [failing, failing, () => null];
    const push = await renderHook<Props, ReturnType<typeof usePush>>(usePush, { token: "a" });
    expect(push.result.failed).toBe(true);
    await push.act(() => push.result.retry());
    expect(push.result.failed).toBe(true);
    await push.act(() => push.result.retry());
    expect(push.result.failed).toBe(false);
    expect(sent).toEqual([
      ["a", "Nm"],
      ["a", "Nm"],
      ["a", "Nm"],
    ]);
    await push.unmount();
  });

  it("clears the failure when the unit changes and sends nothing without a user who may see the settings", async () => {
    script = [failing];
    const push = await renderHook<Props, ReturnType<typeof usePush>>(usePush, { token: "a" });
    expect(push.result.failed).toBe(true);
    await push.rerender({ token: null });
    expect(push.result.failed).toBe(false);
    await push.act(() => storeTorqueUnit("Ozf-in"));
    await push.act(() => push.result.retry());
    expect(sent).toEqual([["a", "Nm"]]);
    expect(push.result.failed).toBe(false);
    await push.unmount();
  });
});
