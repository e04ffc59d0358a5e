import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RF_LAST_PORT_KEY, RF_LOGICAL_CONNECTION_KEY } from "./rfLink";
import {
  createWorkSessionController,
  MISSING_CONTEXT_ID_TEXT,
  RF_NOT_CONNECTED_TEXT,
  RF_WORK_STOP_FAILED_EVENT,
  startWorkWithRecovery,
} from "./workSession";
import { deferred } from "./deferred.testing";

// The back end at the transport: every call is logged; `answers` gives the answer (or a thrown value) by name.
const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
vi.mock("./transport", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./transport")>()),
  invoke: async (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    const answer = answers[name];
    if (!answer) throw new Error(`unexpected ${name}`);
    return answer(args);
  },
}));

const stored = new Map<string, string>();
const raised: Array<{ type: string; detail: unknown }> = [];
beforeEach(() => {
  calls.length = 0;
  answers = {};
  stored.clear();
  raised.length = 0;
  vi.stubGlobal("window", {
    localStorage: {
      getItem: (key: string) => stored.get(key) ?? null,
      setItem: (key: string, value: string) => void stored.set(key, value),
    },
    dispatchEvent: (event: Event) => raised.push({ type: event.type, detail: (event as CustomEvent).detail }),
  });
});
afterEach(() => vi.unstubAllGlobals());

const notConnected = { code: "device_not_connected", message: "RF connection is disconnected", retryable: false };
const timeout = { code: "device_timeout", message: "START_WORK answer timed out", retryable: true };
const interrupted = { code: "device_not_connected", message: "RF 接收器已中斷，請重新偵測後再開始工作。", retryable: true };
const noPortText = new Error("no serial port is open");

// A start command that fails with each listed failure in turn and then answers `result`.
function startFailing(failures: unknown[], result: unknown = { frame_hex: "06", context_id: "ctx-1" }) {
  const tokens: string[] = [];
  const command = async (token: string) => {
    tokens.push(token);
    const failure = failures.shift();
    if (failure !== undefined) throw failure;
    return result as { context_id: string };
  };
  return { tokens, command };
}

describe("startWorkWithRecovery", () => {
  it("detects once with the last port after a not-connected start, marks the link and starts once more", async () => {
    stored.set(RF_LAST_PORT_KEY, "/dev/pts/4");
    answers.auto_detect_rf_dongle = () => ({ port_name: "/dev/pts/5", baud_rate: 115200, frame_hex: "" });
    const start = startFailing([notConnected]);
    const steps: unknown[] = [];
    const result = await startWorkWithRecovery("tok", {
      startWorkCommand: start.command,
      onDetecting: () => steps.push("detecting"),
      onDetected: (diagnostic) => steps.push(diagnostic),
    });
    expect(result).toEqual({ frame_hex: "06", context_id: "ctx-1" });
    expect(start.tokens).toEqual(["tok", "tok"]);
    expect(calls).toEqual([
      { name: "auto_detect_rf_dongle", args: { sessionToken: "tok", hostId: "01:02:03:04", lastSuccessfulPort: "/dev/pts/4" } },
    ]);
    expect(steps).toEqual([
      "detecting",
      { level: "info", event_kind: "auto_detect_connected", detail: "AUTO_DETECT connected /dev/pts/5" },
    ]);
    expect(stored.get(RF_LOGICAL_CONNECTION_KEY)).toBe("connected");
    expect(stored.get(RF_LAST_PORT_KEY)).toBe("/dev/pts/5");
  });

  it.each<[string, unknown[], unknown, string[]]>([
    ["a second not-connected failure is passed on unchanged", [notConnected, notConnected], notConnected, ["auto_detect_rf_dongle"]],
    ["a timeout is not recovered", [timeout], timeout, []],
    ["a not-connected answer is recovered whatever its message", [interrupted, timeout], timeout, ["auto_detect_rf_dongle"]],
    ["a text naming the missing receiver is no not-connected answer", [noPortText], noPortText, []],
  ])("%s", async (_name, failures, expected, sent) => {
    answers.auto_detect_rf_dongle = () => ({ port_name: "/dev/pts/5" });
    const start = startFailing(failures);
    await expect(startWorkWithRecovery("tok", { startWorkCommand: start.command })).rejects.toBe(expected);
    expect(calls.map((c) => c.name)).toEqual(sent);
  });

  it("passes a failed detection on and does not start again", async () => {
    const refused = { code: "device_not_found", message: "RF dongle not found", retryable: true };
    answers.auto_detect_rf_dongle = () => {
      throw refused;
    };
    const start = startFailing([notConnected]);
    await expect(startWorkWithRecovery("tok", { startWorkCommand: start.command })).rejects.toMatchObject(refused);
    expect(start.tokens).toHaveLength(1);
    expect(calls[0].args.lastSuccessfulPort).toBeNull();
  });

  it("refuses a logically disconnected link only when recovery is exactly false", async () => {
    stored.set(RF_LOGICAL_CONNECTION_KEY, "disconnected");
    const start = startFailing([]);
    await expect(
      startWorkWithRecovery("tok", { startWorkCommand: start.command, allowDisconnectedRecovery: false }),
    ).rejects.toThrow(RF_NOT_CONNECTED_TEXT);
    expect(start.tokens).toEqual([]);
    await expect(startWorkWithRecovery("tok", { startWorkCommand: start.command })).resolves.toMatchObject({
      context_id: "ctx-1",
    });
  });

  it("starts static torque work without automatic capture by default", async () => {
    answers.send_static_torque_start_work = () => ({ frame_hex: "", context_id: "c" });
    await startWorkWithRecovery("tok");
    expect(calls).toEqual([{ name: "send_static_torque_start_work", args: { sessionToken: "tok" } }]);
  });
});

describe("createWorkSessionController", () => {
  it("waits for a start still under way, then stops every context in start order, once", async () => {
    const stops: string[] = [];
    const late = deferred();
    const controller = createWorkSessionController("tok", async (_t, id) => void stops.push(id));
    await controller.start({ startWorkCommand: async () => ({ context_id: "a" }) });
    const second = controller.start({ startWorkCommand: () => late.promise as Promise<{ context_id: string }> });
    const stopped = controller.stop();
    await Promise.resolve();
    expect(stops).toEqual([]);
    late.resolve({ context_id: "b" });
    await expect(second).rejects.toMatchObject({ name: "AbortError" });
    await stopped;
    expect(stops).toEqual(["a", "b"]);
    expect(controller.stop()).toBe(stopped);
    await controller.stop();
    expect(stops).toEqual(["a", "b"]);
    await expect(controller.start({ startWorkCommand: async () => ({ context_id: "c" }) })).rejects.toMatchObject({
      name: "AbortError",
    });
  });

  it("cancels a start that is detecting: it sends nothing more", async () => {
    const detection = deferred();
    answers.auto_detect_rf_dongle = () => detection.promise;
    const start = startFailing([notConnected]);
    const controller = createWorkSessionController("tok", async () => undefined);
    const running = controller.start({ startWorkCommand: start.command });
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    const stopped = controller.stop();
    detection.resolve({ port_name: "/dev/pts/5" });
    await expect(running).rejects.toMatchObject({ name: "AbortError" });
    await stopped;
    expect(start.tokens).toHaveLength(1);
  });

  it("raises the stop-failed event for the first context that cannot be stopped and leaves the rest", async () => {
    const stops: string[] = [];
    const failure = { code: "device_unavailable", message: "原 RF 接收器連線已不存在，無法確認工作已停止。", retryable: false };
    const controller = createWorkSessionController("tok", async (_t, id) => {
      stops.push(id);
      if (id === "a") throw failure;
    });
    await controller.start({ startWorkCommand: async () => ({ context_id: "a" }) });
    await controller.start({ startWorkCommand: async () => ({ context_id: "b" }) });
    await expect(controller.stop()).rejects.toBe(failure);
    await expect(controller.stop()).rejects.toBe(failure);
    expect(stops).toEqual(["a"]);
    expect(raised).toEqual([{ type: RF_WORK_STOP_FAILED_EVENT, detail: { sessionToken: "tok", contextId: "a" } }]);
  });

  it.each([[{}], [{ context_id: "" }], [{ context_id: 7 }], [null]])("refuses a start answer %j", async (answer) => {
    const controller = createWorkSessionController("tok", async () => undefined);
    await expect(controller.start({ startWorkCommand: async () => answer as never })).rejects.toThrow(
      MISSING_CONTEXT_ID_TEXT,
    );
  });
});
