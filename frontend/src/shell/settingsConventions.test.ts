import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppCommandError } from "./commandClient";
import { deferred } from "./deferred.testing";
import { createGenerationCounters, useGenerationCounters, type GenerationCounters } from "./generationCounters";
import { renderHook } from "./renderHook.testing";
import { commandFailureText, useSaveLock } from "./saveLock";
import { startFixedIntervalCheck, startPollAfterAnswer, useFixedIntervalCheck, usePollAfterAnswer } from "./settingsPolling";

describe("the generation counters", () => {
  it("void a kind's older stamps by a newer request of that kind only", () => {
    const counters = createGenerationCounters<"load" | "check">();
    const load = counters.begin("load");
    const check = counters.begin("check");
    expect(counters.isCurrent(load, check)).toBe(true);
    const newer = counters.begin("check");
    expect(counters.isCurrent(check)).toBe(false);
    expect(counters.isCurrent(load, newer)).toBe(true);
    counters.raise("load");
    expect(counters.isCurrent(newer)).toBe(true);
    expect(counters.isCurrent(load, newer)).toBe(false);
    expect(counters.isCurrent(counters.stamp("load"), newer)).toBe(true);
    counters.voidAll();
    expect(counters.isCurrent(counters.stamp("load"))).toBe(true);
    expect(counters.isCurrent(newer)).toBe(false);
  });

  it("answer every stamp as stale while closed, those drawn after closing too", () => {
    const counters = createGenerationCounters();
    const before = counters.begin("load");
    counters.close();
    const after = counters.begin("load");
    expect([counters.isCurrent(before), counters.isCurrent(after)]).toEqual([false, false]);
    counters.open();
    expect([counters.isCurrent(before), counters.isCurrent(after)]).toEqual([false, true]);
  });

  it.each([false, true])("in a page (StrictMode %s) are voided by unmounting and by a new token or capability", async (strict) => {
    const page = await renderHook(
      (props: { token: string; allowed: boolean }) => useGenerationCounters<"load">([props.token, props.allowed]),
      { token: "a", allowed: true },
      { strict },
    );
    let counters: GenerationCounters<"load"> = page.result;
    let stamp = counters.begin("load");
    await page.rerender({ token: "a", allowed: true });
    expect(counters.isCurrent(stamp)).toBe(true);
    await page.rerender({ token: "b", allowed: true });
    expect(counters.isCurrent(stamp)).toBe(false);
    stamp = page.result.begin("load");
    await page.rerender({ token: "b", allowed: false });
    expect(page.result.isCurrent(stamp)).toBe(false);
    counters = page.result;
    stamp = counters.begin("load");
    expect(counters.isCurrent(stamp)).toBe(true);
    await page.unmount();
    expect(counters.isCurrent(stamp)).toBe(false);
    expect(counters.isCurrent(counters.begin("load"))).toBe(false);
  });
});

describe("the save lock", () => {
  function savePage() {
    return renderHook(() => {
      const counters = useGenerationCounters<"save">(["token"]);
      return { counters, lock: useSaveLock(counters) };
    }, undefined);
  }

  it("runs one save at a time with the busy flag up, and refuses an invalid form without sending", async () => {
    const page = await savePage();
    const answer = deferred();
    const save = vi.fn(() => answer.promise);
    let first!: Promise<unknown>;
    await page.act(() => {
      first = page.result.lock.run(save);
    });
    expect(page.result.lock.busy).toBe(true);
    let second: unknown;
    await page.act(async () => {
      second = await page.result.lock.run(save);
    });
    expect(second).toEqual({ status: "refused" });
    expect(save).toHaveBeenCalledTimes(1);
    await page.act(async () => {
      answer.resolve({ port_name: "/dev/x" });
      await first;
    });
    await expect(first).resolves.toEqual({ status: "saved", value: { port_name: "/dev/x" } });
    expect(page.result.lock.busy).toBe(false);

    let invalid: unknown;
    await page.act(async () => {
      invalid = await page.result.lock.run(save, { reportValidity: () => false });
    });
    expect(invalid).toEqual({ status: "invalid" });
    expect(save).toHaveBeenCalledTimes(1);

    let failed: unknown;
    await page.act(async () => {
      failed = await page.result.lock.run(() => Promise.reject(new Error("disk full")), { reportValidity: () => true });
    });
    expect(failed).toEqual({ status: "failed", error: new Error("disk full") });
  });

  it("hands back a void outcome for an answer that arrives after the page has gone", async () => {
    const page = await savePage();
    const answer = deferred();
    let outcome!: Promise<unknown>;
    await page.act(() => {
      outcome = page.result.lock.run(() => answer.promise);
    });
    await page.unmount();
    answer.resolve({});
    await expect(outcome).resolves.toEqual({ status: "void" });
  });

  it.each([
    ["a code of the shell's table", new AppCommandError({ code: "forbidden", message: "沒有權限", retryable: false }), "en", "You do not have permission to perform this operation."],
    ["a Chinese message in zh-TW", new AppCommandError({ code: "settings_invalid", message: "通訊埠不可為空", retryable: false }), "zh-TW", "通訊埠不可為空"],
    ["a Chinese message elsewhere, with the page's text", new AppCommandError({ code: "settings_invalid", message: "通訊埠不可為空", retryable: false }), "en", "Save failed"],
    ["a Latin message elsewhere", new AppCommandError({ code: "settings_invalid", message: "port is empty", retryable: false }), "en", "port is empty"],
    ["a plain error, even with a page text", new Error("socket closed"), "en", "socket closed"],
    ["a string", "timed out", "en", "timed out"],
  ] as const)("describes %s", (_, error, language, text) => {
    expect(commandFailureText(error, language, "Save failed")).toBe(text);
  });

  it("falls back on the generic text for a Chinese message without a page text", () => {
    expect(commandFailureText(new AppCommandError({ code: "settings_invalid", message: "錯誤", retryable: false }), "en")).toBe(
      commandFailureText(new AppCommandError({ code: "unknown_code_here", message: "錯誤", retryable: false }), "en"),
    );
    expect(commandFailureText(new AppCommandError({ code: "settings_invalid", message: "錯誤", retryable: false }), "en")).not.toBe("錯誤");
  });
});

describe("the page clocks", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("restart a poll one second after each answer or failure, never while one is outstanding", async () => {
    const answers: Array<ReturnType<typeof deferred>> = [];
    const poll = vi.fn(() => {
      const answer = deferred();
      answers.push(answer);
      return answer.promise;
    });
    const stop = startPollAfterAnswer(poll, 1000);
    expect(poll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(poll).toHaveBeenCalledTimes(1);
    answers[0].resolve("up");
    await vi.advanceTimersByTimeAsync(999);
    expect(poll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(poll).toHaveBeenCalledTimes(2);
    answers[1].reject(new Error("down"));
    await vi.advanceTimersByTimeAsync(1000);
    expect(poll).toHaveBeenCalledTimes(3);
    stop();
    answers[2].resolve("up");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(poll).toHaveBeenCalledTimes(3);
  });

  it("keep polling after a poll that throws at once, and stop a poll waiting for its delay", async () => {
    const poll = vi.fn(() => {
      throw new Error("no transport");
    });
    const stop = startPollAfterAnswer(poll, 1000);
    await vi.advanceTimersByTimeAsync(2000);
    expect(poll).toHaveBeenCalledTimes(3);
    stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(poll).toHaveBeenCalledTimes(3);
  });

  it("in a page, run only while enabled, restart on a new reset key and stop when the page unmounts", async () => {
    const poll = vi.fn(async () => "up");
    const check = vi.fn(async () => undefined);
    const page = await renderHook(
      (props: { enabled: boolean; resetKey: number }) => {
        usePollAfterAnswer(poll, props);
        useFixedIntervalCheck(check, { ...props, intervalMs: 2000 });
      },
      { enabled: false, resetKey: 0 },
      { strict: true },
    );
    await page.act(() => vi.advanceTimersByTimeAsync(5000));
    expect([poll.mock.calls.length, check.mock.calls.length]).toEqual([0, 0]);
    await page.rerender({ enabled: true, resetKey: 0 });
    // StrictMode's trial mount starts and stops one clock of each before the kept one starts.
    const started = poll.mock.calls.length;
    await page.act(() => vi.advanceTimersByTimeAsync(2000));
    expect(poll.mock.calls.length - started).toBe(2);
    expect(check).toHaveBeenCalledTimes(1);
    await page.rerender({ enabled: true, resetKey: 1 });
    await page.act(() => vi.advanceTimersByTimeAsync(1999));
    expect(check).toHaveBeenCalledTimes(1);
    await page.act(() => vi.advanceTimersByTimeAsync(1));
    expect(check).toHaveBeenCalledTimes(2);
    await page.unmount();
    const polls = poll.mock.calls.length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect([poll.mock.calls.length, check.mock.calls.length]).toEqual([polls, 2]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("run a check on a fixed clock and skip the ticks while the previous check runs", async () => {
    const answers: Array<ReturnType<typeof deferred>> = [];
    const check = vi.fn(() => {
      const answer = deferred();
      answers.push(answer);
      return answer.promise;
    });
    const stop = startFixedIntervalCheck(check, 2000);
    expect(check).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(2000);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(4000);
    expect(check).toHaveBeenCalledTimes(1);
    answers[0].resolve(undefined);
    await vi.advanceTimersByTimeAsync(1000);
    // The clock is fixed: the next run waits for the tick at 8 s, not for 2 s after the answer.
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(check).toHaveBeenCalledTimes(2);
    answers[1].reject(new Error("gone"));
    await vi.advanceTimersByTimeAsync(2000);
    expect(check).toHaveBeenCalledTimes(3);
    stop();
    answers[2].resolve(undefined);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(check).toHaveBeenCalledTimes(3);
  });
});
