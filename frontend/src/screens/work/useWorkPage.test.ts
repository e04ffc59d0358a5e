import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderHook } from "../../shell/renderHook.testing";
import { sendStaticTorqueStartWork } from "../../shell/commands";
import { useWorkPage, type WorkDashboardProps, type WorkPageHandlers, type WorkPageSpec } from "./useWorkPage";

// The back end is played at the transport: the real command wrappers, work session controller and queue run.
const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
const backEnd = vi.hoisted(() => ({
  listenFailures: 0,
  captures: [] as Array<{ input: unknown; answer: ReturnType<typeof import("../../shell/deferred.testing").deferred> }>,
  contexts: 0,
  recipe: { torque_unit: "n.m", target_torque: 10, batch_enabled: true, batch_count: 2, workpiece_number: "W-1" } as unknown,
}));
vi.mock("../../shell/transport", async (importOriginal) => {
  const original = await importOriginal<typeof import("../../shell/transport")>();
  const { deferred: makeDeferred } = await import("../../shell/deferred.testing");
  return {
    ...original,
    listen: async (event: string) => {
      calls.push({ name: "listen", args: { event } });
      if (event === "kestrane://sample-batch" && backEnd.listenFailures > 0) {
        backEnd.listenFailures -= 1;
        throw new Error("listen refused");
      }
      return () => undefined;
    },
    invoke: async (name: string, args: Record<string, unknown>) => {
      calls.push({ name, args });
      switch (name) {
        case "read_work_runtime":
          if (args.read === "recipe") return backEnd.recipe;
          return args.read === "torque_factor" ? 2 : null;
        case "send_static_torque_start_work":
          backEnd.contexts += 1;
          return { context_id: `ctx-${backEnd.contexts}` };
        case "confirm_dynamic_torque_capture": {
          const answer = makeDeferred();
          backEnd.captures.push({ input: args.input, answer });
          return answer.promise;
        }
        default:
          return null;
      }
    },
  };
});
vi.mock("../../shell/alarm", () => ({
  playAlarm: () => true,
  stopAlarm: () => undefined,
  isAlarmAudioAvailable: () => true,
  subscribeAlarmAudioAvailability: () => () => undefined,
}));

const SPEC: WorkPageSpec = {
  mode: "power_tool",
  startWork: (token) => sendStaticTorqueStartWork(token, true),
  loadFailedKey: "workSettings.loadDynamicTorqueFailed",
  errorTexts: { ownKeys: {}, startFallbackKey: "workDashboard.startWorkFailed", chineseMessageFor: "all" },
  torqueSource: "dynamic_hydraulic",
  binaryEvent: "kestrane://sample-binary-batch-dynamic-hydraulic",
};

type Props = { shell: WorkDashboardProps; spec?: WorkPageSpec; handlers?: WorkPageHandlers };
const usePage = ({ shell, spec = SPEC, handlers = {} }: Props) => useWorkPage(spec, shell, handlers);
const named = (name: string) => calls.filter((call) => call.name === name);
const stoppedContexts = () => named("send_static_torque_stop_work").map((call) => call.args.contextId);

async function settle(hook: { act(step: () => unknown): Promise<void> }) {
  for (let i = 0; i < 10; i += 1) await hook.act(() => vi.advanceTimersByTimeAsync(0));
}

beforeEach(() => {
  calls.length = 0;
  Object.assign(backEnd, { listenFailures: 0, captures: [], contexts: 0 });
  backEnd.recipe = { torque_unit: "n.m", target_torque: 10, batch_enabled: true, batch_count: 2, workpiece_number: "W-1" };
  const storage = new Map<string, string>();
  vi.stubGlobal("window", {
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    dispatchEvent: () => true,
    localStorage: {
      getItem: (key: string) => storage.get(key) ?? null,
      setItem: (key: string, value: string) => void storage.set(key, value),
      removeItem: (key: string) => void storage.delete(key),
    },
  });
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the work page frame", () => {
  it("loads the profile with its canonical unit and factor, and under StrictMode stops every work it started", async () => {
    const hook = await renderHook(usePage, { shell: { sessionToken: "tok" } }, { strict: true });
    await settle(hook);
    expect(hook.result).toMatchObject({ loaded: true, unit: "Nm", torqueScale: 2, counters: { workpiece: "W-1" } });
    const started = named("send_static_torque_start_work").length;
    expect(started).toBeGreaterThanOrEqual(1);
    expect(stoppedContexts()).toHaveLength(started - 1);
    await hook.unmount();
    await settle(hook);
    expect(new Set(stoppedContexts()).size).toBe(started);
  });

  it("stops the work of a token that changed and starts again with the new one", async () => {
    const hook = await renderHook(usePage, { shell: { sessionToken: "one" } });
    await settle(hook);
    await hook.rerender({ shell: { sessionToken: "two" } });
    await settle(hook);
    expect(named("send_static_torque_stop_work").map((call) => [call.args.sessionToken, call.args.contextId])).toEqual([
      ["one", "ctx-1"],
    ]);
    expect(named("send_static_torque_start_work").map((call) => call.args.sessionToken)).toEqual(["one", "two"]);
    expect(named("read_work_runtime").filter((call) => call.args.read === "recipe")).toHaveLength(2);
  });

  it("starts no work when the recipe is missing and shows the load failure", async () => {
    backEnd.recipe = null;
    const hook = await renderHook(usePage, { shell: { sessionToken: "tok" } });
    await settle(hook);
    expect(hook.result.loaded).toBe(false);
    expect(hook.result.error).toMatchObject({ key: "workSettings.loadDynamicTorqueFailed" });
    expect((hook.result.error?.error as Error).message).toBe("Work recipe is not configured");
    expect(named("send_static_torque_start_work")).toEqual([]);
  });

  it("sends captures one at a time and applies each answer: counters, batch overlay, the shell's callback", async () => {
    const confirmed: unknown[] = [];
    const hook = await renderHook(usePage, {
      shell: { sessionToken: "tok", onCaptureConfirmed: (result) => void confirmed.push(result) },
    });
    await settle(hook);
    const revision = hook.result.counters.revision;
    await hook.act(() => {
      hook.result.queueCapture({ n: 1 }, revision);
      hook.result.queueCapture({ n: 2 }, revision);
      hook.result.queueCapture({ n: 3 }, revision);
    });
    expect(backEnd.captures.map((capture) => capture.input)).toEqual([{ n: 1 }]);
    await hook.act(() => backEnd.captures[0].answer.resolve({ qc_status: "OK", pending_outbox_count: 3 }));
    await settle(hook);
    expect(hook.result.counters).toMatchObject({ ok: 1, total: 1, batch: 1, workpiece: "", status: "OK" });
    await hook.act(() => backEnd.captures[1].answer.resolve({ qc_status: "OK" }));
    await settle(hook);
    expect(hook.result.overlayShown).toBe(true);
    expect(hook.result.counters.batch).toBe(0);
    await hook.act(() => backEnd.captures[2].answer.reject({ code: "measurement_invalid", message: "無效", retryable: false }));
    await settle(hook);
    expect(hook.result.error?.key).toBe("workDashboard.saveMeasurementFailed");
    expect(backEnd.captures).toHaveLength(3);
    expect(confirmed).toEqual([{ qc_status: "OK", pending_outbox_count: 3 }, { qc_status: "OK" }]);
    await hook.act(() => vi.advanceTimersByTimeAsync(1000));
    expect(hook.result.overlayShown).toBe(false);
  });

  it("holds the session's phase: capturing while captures are on their way, working again after a new token", async () => {
    const hook = await renderHook(usePage, { shell: { sessionToken: "tok" } });
    await settle(hook);
    expect(hook.result.phase).toBe("working");
    const revision = hook.result.counters.revision;
    await hook.act(() => {
      hook.result.queueCapture({ n: 1 }, revision);
      hook.result.queueCapture({ n: 2 }, revision);
    });
    expect(hook.result.phase).toBe("capturing");
    await hook.act(() => backEnd.captures[0].answer.resolve({ qc_status: "OK" }));
    await settle(hook);
    expect(hook.result.phase).toBe("capturing");
    await hook.act(() => backEnd.captures[1].answer.reject({ code: "measurement_invalid", message: "無效", retryable: false }));
    await settle(hook);
    expect(hook.result.phase).toBe("working");
    await hook.rerender({ shell: { sessionToken: "two" } });
    await settle(hook);
    expect(hook.result.phase).toBe("working");
    expect(stoppedContexts()).toEqual(["ctx-1"]);
  });

  it("keeps the workpiece number when a cycle is open as the answer arrives", async () => {
    const open = true;
    const hook = await renderHook(usePage, { shell: { sessionToken: "tok" }, handlers: { isCycleOpen: () => open } });
    await settle(hook);
    await hook.act(() => hook.result.queueCapture({}, hook.result.counters.revision));
    await hook.act(() => backEnd.captures[0].answer.resolve({ qc_status: "OK" }));
    await settle(hook);
    expect(hook.result.counters.workpiece).toBe("W-1");
  });

  it("tries the sample events the page's number of times, 250 ms apart, before showing the failure", async () => {
    backEnd.listenFailures = 5;
    const sampleListens = () => calls.filter((call) => call.name === "listen" && call.args.event === "kestrane://sample-batch");
    const hook = await renderHook(usePage, { shell: { sessionToken: "tok" }, spec: { ...SPEC, sampleBatchAttempts: 5 } });
    await settle(hook);
    expect(sampleListens()).toHaveLength(1);
    await hook.act(() => vi.advanceTimersByTimeAsync(249));
    expect(sampleListens()).toHaveLength(1);
    await hook.act(() => vi.advanceTimersByTimeAsync(1));
    expect(sampleListens()).toHaveLength(2);
    await hook.act(() => vi.advanceTimersByTimeAsync(750));
    await settle(hook);
    expect(sampleListens()).toHaveLength(5);
    expect(hook.result.error?.key).toBe("workDashboard.liveTorqueUnavailable");
  });
});
