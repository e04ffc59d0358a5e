import { describe, expect, it, vi } from "vitest";
import { detectLanguage, storeLanguage } from "../../i18n";
import { deferred } from "../../shell/deferred.testing";
import { renderHook } from "../../shell/renderHook.testing";
import { useProfileSettings, type ProfileSettingsOptions } from "./useProfileSettings";

type Copy = { v: number; torque_unit: string };
const INITIAL: Copy = { v: 0, torque_unit: "Nm" };

// Each load waits until the test answers it; the answers are kept per token in the order asked.
function harnessOptions() {
  const loads: Array<{ token: string; answer: ReturnType<typeof deferred> }> = [];
  const options = (
    sessionToken: string,
    onSaved?: () => unknown,
    clearSavedOnLanguageChange = false,
  ): ProfileSettingsOptions<Copy, number> => ({
    sessionToken,
    initial: INITIAL,
    load: (token) => {
      const answer = deferred();
      loads.push({ token, answer });
      return answer.promise as Promise<number>;
    },
    fromAnswer: (answer) => ({ copy: { v: answer, torque_unit: "Nm" }, message: null }),
    loadFailedKey: "load.failed",
    onSaved,
    clearSavedOnLanguageChange,
  });
  return { loads, options };
}

describe("profile settings load and save cycle", () => {
  it("stays busy until the current token's answer, drops a late answer and keeps the copy meanwhile", async () => {
    const { loads, options } = harnessOptions();
    const hook = await renderHook((props: { token: string }) => useProfileSettings(options(props.token)), { token: "a" }, { strict: true });
    expect(hook.result.busy).toBe(true);
    const firstOfA = loads.filter((load) => load.token === "a");
    await hook.act(() => firstOfA.at(-1)!.answer.resolve(5));
    expect(hook.result).toMatchObject({ busy: false, state: { copy: { v: 5 } } });

    await hook.rerender({ token: "b" });
    expect(hook.result.busy).toBe(true);
    expect(hook.result.state.copy.v).toBe(5);
    // An answer for the token left behind changes nothing.
    await hook.act(() => firstOfA[0]!.answer.resolve(99));
    expect(hook.result.state.copy.v).toBe(5);
    await hook.act(() => loads.filter((load) => load.token === "b").at(-1)!.answer.reject(new Error("down")));
    expect(hook.result).toMatchObject({ busy: false, state: { copy: { v: 5 }, message: { key: "load.failed" } } });
    await hook.unmount();
  });

  it("ignores a submit while busy, stops at a failing check, and reports a refused save with its diagnostic", async () => {
    const { loads, options } = harnessOptions();
    const onSaved = vi.fn();
    const hook = await renderHook(() => useProfileSettings(options("t", onSaved)), undefined);
    const send = vi.fn(async () => {});
    await hook.act(() => hook.result.submit(() => ({ send, failureKey: "save.failed" })));
    expect(send).not.toHaveBeenCalled();

    await hook.act(() => loads.at(-1)!.answer.resolve(1));
    await hook.act(() => hook.result.submit(() => ({ failure: { key: "check.failed" } })));
    expect(hook.result.state).toMatchObject({ message: { key: "check.failed" }, saved: false });

    await hook.act(() =>
      hook.result.submit(() => ({ send: () => Promise.reject("找不到感測器"), failureKey: "save.failed" })),
    );
    expect(hook.result.state.message).toEqual({ key: "save.failed", diagnostic: "找不到感測器" });
    expect(onSaved).not.toHaveBeenCalled();

    await hook.act(() => hook.result.submit(() => ({ send, failureKey: "save.failed", afterSave: (c) => ({ ...c, v: c.v + 1 }) })));
    expect(send).toHaveBeenCalledTimes(1);
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(hook.result.state).toMatchObject({ saved: true, message: null, copy: { v: 2 } });
    await hook.unmount();
  });

  it("drops a save answered after the page was loaded again for another session", async () => {
    const { loads, options } = harnessOptions();
    const onSaved = vi.fn();
    const hook = await renderHook((props: { token: string }) => useProfileSettings(options(props.token, onSaved)), { token: "a" });
    await hook.act(() => loads.at(-1)!.answer.resolve(1));
    for (const outcome of ["resolve", "reject"] as const) {
      const answer = deferred();
      let submitted: Promise<void> = Promise.resolve();
      await hook.act(() => {
        submitted = hook.result.submit(() => ({ send: () => answer.promise, failureKey: "save.failed", afterSave: (c) => ({ ...c, v: 42 }) }));
      });
      const token = outcome === "resolve" ? "b" : "c";
      await hook.rerender({ token });
      await hook.act(() => loads.filter((load) => load.token === token).at(-1)!.answer.resolve(7));
      await hook.act(async () => {
        if (outcome === "resolve") answer.resolve(undefined);
        else answer.reject(new Error("late"));
        await submitted;
      });
      expect(hook.result.state, outcome).toMatchObject({ copy: { v: 7 }, saved: false, message: null });
    }
    expect(onSaved).not.toHaveBeenCalled();
    await hook.unmount();
  });

  it("drops the success text on a language change only where the page asks for it", async () => {
    for (const clears of [true, false]) {
      const { loads, options } = harnessOptions();
      const hook = await renderHook(() => useProfileSettings(options("t", undefined, clears)), undefined);
      await hook.act(() => loads.at(-1)!.answer.resolve(1));
      await hook.act(() => hook.result.submit(() => ({ send: async () => {}, failureKey: "save.failed" })));
      expect(hook.result.state.saved).toBe(true);
      const before = detectLanguage();
      await hook.act(() => storeLanguage(before === "de" ? "fr" : "de"));
      expect(hook.result.state.saved, `clears: ${clears}`).toBe(!clears);
      await hook.act(() => storeLanguage(before));
      await hook.unmount();
    }
  });
});
