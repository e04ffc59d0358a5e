import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderHook } from "../../shell/renderHook.testing";
import { markRfConnected, markRfDisconnected } from "../../shell/rfLink";
import { sendStaticTorqueStartWork } from "../../shell/commands";
import { SAMPLE_BATCH_EVENT, useWorkSession, type WorkSessionHandlers, type WorkSessionOptions } from "./useWorkSession";

// The back end is played at the transport: the real command wrappers and work session controllers run.
const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
const backEnd = vi.hoisted(() => ({
  contexts: 0,
  failingStops: new Set<string>(),
  listeners: new Map<string, (message: { payload: unknown }) => void>(),
}));
vi.mock("../../shell/transport", async (importOriginal) => {
  const original = await importOriginal<typeof import("../../shell/transport")>();
  return {
    ...original,
    listen: async (event: string, handler: (message: { payload: unknown }) => void) => {
      backEnd.listeners.set(event, handler);
      return () => backEnd.listeners.delete(event);
    },
    invoke: async (name: string, args: Record<string, unknown>) => {
      calls.push({ name, args });
      if (name === "send_static_torque_start_work") {
        backEnd.contexts += 1;
        return { context_id: `ctx-${backEnd.contexts}` };
      }
      if (name === "send_static_torque_stop_work" && backEnd.failingStops.has(String(args.contextId))) {
        throw { code: "rf_timeout", message: "no answer", retryable: true };
      }
      return null;
    },
  };
});

type Props = { key: unknown; options?: Partial<WorkSessionOptions<string>>; handlers?: WorkSessionHandlers };
const useSession = ({ key, options = {}, handlers = {} }: Props) =>
  useWorkSession<string>(
    {
      sessionToken: "tok",
      startKey: key,
      startWork: (token) => sendStaticTorqueStartWork(token, true),
      stream: { torqueSource: "static" },
      capture: () => Promise.resolve(),
      ...options,
    },
    handlers,
  );
const named = (name: string) => calls.filter((call) => call.name === name).map((call) => call.args.contextId ?? call.args.sessionToken);
const emitSamples = (payload: unknown) => backEnd.listeners.get(SAMPLE_BATCH_EVENT)?.({ payload });

async function settle(hook: { act(step: () => unknown): Promise<void> }) {
  for (let i = 0; i < 10; i += 1) await hook.act(() => Promise.resolve());
}

beforeEach(() => {
  calls.length = 0;
  backEnd.contexts = 0;
  backEnd.failingStops.clear();
  backEnd.listeners.clear();
  const storage = new Map<string, string>();
  vi.stubGlobal(
    "window",
    Object.assign(new EventTarget(), {
      localStorage: {
        getItem: (key: string) => storage.get(key) ?? null,
        setItem: (key: string, value: string) => void storage.set(key, value),
        removeItem: (key: string) => void storage.delete(key),
      },
    }),
  );
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("the work session hook", () => {
  it("starts the work again for a new key within the session, and stops every context only when the page goes", async () => {
    const hook = await renderHook(useSession, { key: "step-1" } as Props);
    await settle(hook);
    await hook.rerender({ key: "step-2" });
    await settle(hook);
    // A key seen already in the session starts nothing.
    await hook.rerender({ key: null });
    await hook.rerender({ key: "step-2" });
    await settle(hook);
    expect(named("send_static_torque_start_work")).toEqual(["tok", "tok"]);
    expect(named("send_static_torque_stop_work")).toEqual([]);
    expect(hook.result.phase).toBe("working");
    await hook.unmount();
    await settle(hook);
    expect(named("send_static_torque_stop_work")).toEqual(["ctx-1", "ctx-2"]);
  });

  it("with a key per session, a changed key stops the old session's work and starts a session of its own", async () => {
    const hook = await renderHook(useSession, { key: "a", options: { stopOnKeyChange: true } } as Props);
    await settle(hook);
    await hook.rerender({ key: "b", options: { stopOnKeyChange: true } });
    await settle(hook);
    expect(named("send_static_torque_start_work")).toHaveLength(2);
    expect(named("send_static_torque_stop_work")).toEqual(["ctx-1"]);
    await hook.rerender({ key: null, options: { stopOnKeyChange: true } });
    await settle(hook);
    expect(named("send_static_torque_stop_work")).toEqual(["ctx-1", "ctx-2"]);
    expect(hook.result.phase).toBe("idle");
  });

  it("an unconfirmed stop rejects, and the same key then starts in a fresh session that the page's leaving stops", async () => {
    backEnd.failingStops.add("ctx-1");
    const hook = await renderHook(useSession, { key: "k" } as Props);
    await settle(hook);
    let outcome = "pending";
    await hook.act(() => hook.result.stop().then(() => (outcome = "stopped"), () => (outcome = "refused")));
    await settle(hook);
    expect(outcome).toBe("refused");
    expect(hook.result.phase).toBe("idle");
    // Nothing runs now: a second stop has nothing to stop.
    await hook.act(() => hook.result.stop().then(() => (outcome = "nothing to stop")));
    expect(outcome).toBe("nothing to stop");
    await hook.rerender({ key: null });
    await hook.rerender({ key: "k" });
    await settle(hook);
    expect(named("send_static_torque_start_work")).toHaveLength(2);
    await hook.unmount();
    await settle(hook);
    expect(named("send_static_torque_stop_work")).toEqual(["ctx-1", "ctx-2"]);
  });

  it.each([
    { samplesWhileDisconnected: false, heardWhileDown: [] },
    { samplesWhileDisconnected: true, heardWhileDown: [[2]] },
  ])(
    "a logical disconnect drops the cycle once and holds back what arrives (samples while down: $samplesWhileDisconnected)",
    async ({ samplesWhileDisconnected, heardWhileDown }) => {
      const heard: unknown[][] = [];
      let drops = 0;
      const handlers: WorkSessionHandlers = { onSamples: (samples) => void heard.push(samples), onLinkDown: () => void (drops += 1) };
      const hook = await renderHook(useSession, { key: "k", options: { samplesWhileDisconnected }, handlers });
      await settle(hook);
      await hook.act(() => emitSamples([1]));
      await hook.act(() => emitSamples([]));
      expect(heard).toEqual([[1]]);

      await hook.act(() => markRfDisconnected());
      await hook.act(() => markRfDisconnected());
      expect(drops).toBe(1);
      expect(hook.result).toMatchObject({ phase: "disconnected", rfConnected: false });
      await hook.act(() => emitSamples([2]));
      expect(heard.slice(1)).toEqual(heardWhileDown);

      await hook.act(() => markRfConnected("/dev/ttyRF0"));
      expect(hook.result).toMatchObject({ phase: "working", rfConnected: true });
      await hook.act(() => emitSamples([3]));
      expect(heard.at(-1)).toEqual([3]);
      expect(drops).toBe(1);
    },
  );
});
