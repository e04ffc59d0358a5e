import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderHook } from "../../shell/renderHook.testing";
import { indicatorSignals, useQcIndicator } from "./useQcIndicator";

// The back end is played at the transport; `indicatorAnswer` is what update_qc_indicator answers (true: written to
// the tower, false: no indicator port set).
const sent: Array<{ token: unknown; signal: unknown }> = [];
let indicatorAnswer: unknown = true;
vi.mock("../../shell/transport", async (importOriginal) => {
  const original = await importOriginal<typeof import("../../shell/transport")>();
  return {
    ...original,
    invoke: async (name: string, args: Record<string, unknown>) => {
      if (name !== "update_qc_indicator") throw new Error(`unexpected ${name}`);
      sent.push({ token: args.sessionToken, signal: args.signal });
      if (indicatorAnswer instanceof Error) throw indicatorAnswer;
      if (typeof indicatorAnswer === "function") return (indicatorAnswer as () => unknown)();
      return indicatorAnswer;
    },
  };
});

const audio = vi.hoisted(() => ({
  available: true,
  plays: true,
  played: [] as string[],
  stops: 0,
  listeners: new Set<(available: boolean) => void>(),
}));
vi.mock("../../shell/alarm", () => ({
  playAlarm: (name: string) => {
    audio.played.push(name);
    return audio.plays && (name === "NOK" || name === "REHIT");
  },
  stopAlarm: () => void (audio.stops += 1),
  isAlarmAudioAvailable: () => audio.available,
  subscribeAlarmAudioAvailability: (listener: (available: boolean) => void) => {
    audio.listeners.add(listener);
    return () => void audio.listeners.delete(listener);
  },
}));

type Props = { token: string; status: string };
const useIndicator = ({ token, status }: Props) => useQcIndicator(token, status);
const signals = () => sent.map((entry) => entry.signal);

// Lets the queued sends run: each send is a few promise steps.
async function settle(hook: { act(step: () => unknown): Promise<void> }) {
  for (let i = 0; i < 5; i += 1) await hook.act(() => vi.advanceTimersByTimeAsync(0));
}

beforeEach(() => {
  sent.length = 0;
  indicatorAnswer = true;
  Object.assign(audio, { available: true, plays: true, played: [], stops: 0 });
  audio.listeners.clear();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
});
afterEach(() => vi.useRealTimers());

describe("the indicator tower", () => {
  it("for REHIT with a tower sends clear, light and buzzer, and 2 s later silences the buzzer", async () => {
    const hook = await renderHook(useIndicator, { token: "tok", status: "REHIT" });
    await settle(hook);
    expect(signals()).toEqual(["REHIT_CLEAR", "REHIT_LIGHT", "REHIT_BUZZER"]);
    await hook.act(() => vi.advanceTimersByTimeAsync(1999));
    expect(signals()).toHaveLength(3);
    await hook.act(() => vi.advanceTimersByTimeAsync(1));
    await settle(hook);
    expect(signals()).toEqual(["REHIT_CLEAR", "REHIT_LIGHT", "REHIT_BUZZER", "SILENCE_BUZZER"]);
    expect(sent.every((entry) => entry.token === "tok")).toBe(true);
    await hook.unmount();
  });

  it("for REHIT without an indicator port stops after the first answer and never silences", async () => {
    indicatorAnswer = false;
    const hook = await renderHook(useIndicator, { token: "tok", status: "REHIT" });
    await settle(hook);
    await hook.act(() => vi.advanceTimersByTimeAsync(5000));
    await settle(hook);
    expect(signals()).toEqual(["REHIT_CLEAR"]);
    await hook.unmount();
  });

  it("NOK then OK within 2 s cancels the pending silence and sends OK", async () => {
    const hook = await renderHook(useIndicator, { token: "tok", status: "NOK" });
    await settle(hook);
    await hook.act(() => vi.advanceTimersByTimeAsync(1000));
    await hook.rerender({ token: "tok", status: "OK" });
    await settle(hook);
    await hook.act(() => vi.advanceTimersByTimeAsync(5000));
    await settle(hook);
    expect(signals()).toEqual(["NOK", "OK"]);
    await hook.unmount();
  });

  it("runs one sequence after the other and drops what a newer status made stale", async () => {
    let release!: (answer: boolean) => void;
    indicatorAnswer = () => new Promise((resolve) => (release = resolve));
    const hook = await renderHook(useIndicator, { token: "tok", status: "REHIT" });
    await settle(hook);
    expect(signals()).toEqual(["REHIT_CLEAR"]);
    // WAITING arrives while REHIT_CLEAR is unanswered: WAITING waits for REHIT to settle, and REHIT stops there.
    await hook.rerender({ token: "tok", status: "WAITING" });
    await settle(hook);
    expect(signals()).toEqual(["REHIT_CLEAR"]);
    indicatorAnswer = true;
    await hook.act(() => release(true));
    await settle(hook);
    expect(signals()).toEqual(["REHIT_CLEAR", "WAITING"]);
    // A failing send counts as settled: the next status still goes out. A token change sends the status again.
    indicatorAnswer = new Error("serial port gone");
    await hook.rerender({ token: "tok", status: "NOK" });
    await settle(hook);
    indicatorAnswer = true;
    await hook.rerender({ token: "other", status: "NOK" });
    await settle(hook);
    expect(sent.slice(2)).toEqual([
      { token: "tok", signal: "NOK" },
      { token: "other", signal: "NOK" },
    ]);
    await hook.unmount();
  });

  it("sends nothing and plays nothing for a status other than the four", async () => {
    const hook = await renderHook(useIndicator, { token: "tok", status: "NOTICE" });
    await settle(hook);
    expect(signals()).toEqual([]);
    expect(audio.played).toEqual([]);
    expect(indicatorSignals("ok")).toEqual([]);
    await hook.unmount();
  });
});

describe("the alarm tones", () => {
  it("play each new status once, report missing audio for NOK and REHIT only, and stop when the page goes", async () => {
    audio.plays = false;
    const hook = await renderHook(useIndicator, { token: "tok", status: "WAITING" });
    expect(audio.played).toEqual(["WAITING"]);
    expect(hook.result.audioAlarmUnavailable).toBe(false);
    await hook.rerender({ token: "other", status: "WAITING" });
    expect(audio.played).toEqual(["WAITING"]);
    await hook.rerender({ token: "other", status: "NOK" });
    expect(audio.played).toEqual(["WAITING", "NOK"]);
    expect(hook.result.audioAlarmUnavailable).toBe(true);
    // Once set the flag stays, also when the audio reports itself available again.
    await hook.act(() => audio.listeners.forEach((listener) => listener(true)));
    expect(hook.result.audioAlarmUnavailable).toBe(true);
    const stopsBefore = audio.stops;
    await hook.unmount();
    expect(audio.stops).toBe(stopsBefore + 1);
  });

  it("start unavailable when the audio is known missing, and turn so at a report of it", async () => {
    audio.available = false;
    const missing = await renderHook(useIndicator, { token: "tok", status: "OK" });
    expect(missing.result.audioAlarmUnavailable).toBe(true);
    await missing.unmount();
    audio.available = true;
    const hook = await renderHook(useIndicator, { token: "tok", status: "OK" });
    expect(hook.result.audioAlarmUnavailable).toBe(false);
    await hook.act(() => audio.listeners.forEach((listener) => listener(false)));
    expect(hook.result.audioAlarmUnavailable).toBe(true);
    await hook.unmount();
  });
});
