import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  applyRfConnectionStatus,
  isRfLogicallyConnected,
  lastRfPort,
  markRfConnected,
  markRfDisconnected,
  RF_LAST_PORT_KEY,
  RF_LOGICAL_CONNECTION_EVENT,
  RF_LOGICAL_CONNECTION_KEY,
  rfDisconnectReason,
  startRfReconnection,
  subscribeRfLink,
  type RfConnectionStatus,
} from "./rfLink";

// The web view's local storage and window events, played in memory.
const stored = new Map<string, string>();
const events: string[] = [];
let storageBroken = false;
beforeEach(() => {
  stored.clear();
  events.length = 0;
  storageBroken = false;
  const target = new EventTarget();
  vi.stubGlobal("window", {
    localStorage: {
      getItem: (key: string) => stored.get(key) ?? null,
      setItem: (key: string, value: string) => {
        if (storageBroken) throw new Error("quota exceeded");
        stored.set(key, value);
      },
    },
    dispatchEvent: (event: Event) => {
      events.push(event.type);
      return target.dispatchEvent(event);
    },
    addEventListener: (type: string, listener: () => void) => target.addEventListener(type, listener),
    removeEventListener: (type: string, listener: () => void) => target.removeEventListener(type, listener),
  });
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("link state", () => {
  it("counts a fresh installation as connected and keeps the last port over a disconnect", () => {
    expect(isRfLogicallyConnected()).toBe(true);
    expect(lastRfPort()).toBeNull();
    markRfConnected("/dev/ttyUSB0");
    markRfDisconnected();
    expect(isRfLogicallyConnected()).toBe(false);
    expect(stored.get(RF_LOGICAL_CONNECTION_KEY)).toBe("disconnected");
    expect(lastRfPort()).toBe("/dev/ttyUSB0");
    expect(events).toEqual([RF_LOGICAL_CONNECTION_EVENT, RF_LOGICAL_CONNECTION_EVENT]);
  });

  it("passes a storage that cannot be written on to the caller and raises no event", () => {
    storageBroken = true;
    expect(() => markRfConnected("COM3")).toThrow("quota exceeded");
    expect(events).toEqual([]);
  });

  it.each<[string, string | null, RfConnectionStatus, string | undefined, string | undefined]>([
    ["connected with a port", null, { status: "connected", port_name: "COM4" }, "connected", "COM4"],
    ["connected without a port", null, { status: "connected", port_name: null }, undefined, undefined],
    ["disconnected, same port", "COM4", { status: "disconnected", port_name: "COM4" }, "disconnected", "COM4"],
    ["disconnected, other port", "COM4", { status: "disconnected", port_name: "COM9" }, undefined, "COM4"],
    ["disconnected, no port named", "COM4", { status: "disconnected", port_name: null }, "disconnected", "COM4"],
    ["disconnected, no last port", null, { status: "disconnected", port_name: "COM9" }, "disconnected", undefined],
    ["unknown status", "COM4", { status: "opening", port_name: "COM4" }, undefined, "COM4"],
  ])("%s", (_name, last, record, link, port) => {
    if (last !== null) stored.set(RF_LAST_PORT_KEY, last);
    applyRfConnectionStatus(record);
    expect(stored.get(RF_LOGICAL_CONNECTION_KEY)).toBe(link);
    expect(stored.get(RF_LAST_PORT_KEY)).toBe(port);
  });
});

// What a screen subscribed to the link sees: the link as it reads it at each change.
function watchLink() {
  const seen: Array<[boolean, string | null]> = [];
  const release = subscribeRfLink(() => seen.push([isRfLogicallyConnected(), lastRfPort()]));
  return { seen, release };
}

const at = (port: string | null, reason: string | null = null) => ({ port_name: port, baud_rate: null, reason });

describe("the link as the back end's status events leave it", () => {
  it.each<{
    name: string;
    before: { link?: string; last?: string };
    statuses: RfConnectionStatus[];
    seen: Array<[boolean, string | null]>;
    after: [boolean, string | null];
  }>([
    {
      name: "a receiver unplugged and found again on another port",
      before: {},
      statuses: [
        { status: "connected", ...at("COM4") },
        { status: "disconnected", ...at("COM4", "reader disconnected") },
        { status: "connected", ...at("COM5") },
      ],
      seen: [
        [true, "COM4"],
        [false, "COM4"],
        [true, "COM5"],
      ],
      after: [true, "COM5"],
    },
    {
      name: "a standby port whose reader ended",
      before: { link: "connected", last: "COM4" },
      statuses: [{ status: "disconnected", ...at("COM9", "reader disconnected") }],
      seen: [],
      after: [true, "COM4"],
    },
    {
      name: "a PLC tool lock that names no port",
      before: { link: "connected", last: "COM4" },
      statuses: [{ status: "disconnected", ...at(null, "PLC tool lock") }],
      seen: [[false, "COM4"]],
      after: [false, "COM4"],
    },
    {
      name: "a logical disconnect on a fresh installation",
      before: {},
      statuses: [{ status: "disconnected", ...at("COM9", "logical disconnect") }],
      seen: [[false, null]],
      after: [false, null],
    },
    {
      name: "a connect after the last session ended disconnected",
      before: { link: "disconnected", last: "COM4" },
      statuses: [{ status: "connected", ...at("COM4") }],
      seen: [[true, "COM4"]],
      after: [true, "COM4"],
    },
    {
      name: "the same connect twice, announced each time",
      before: {},
      statuses: [
        { status: "connected", ...at("COM4") },
        { status: "connected", ...at("COM4") },
      ],
      seen: [
        [true, "COM4"],
        [true, "COM4"],
      ],
      after: [true, "COM4"],
    },
    {
      name: "a connect without a port and a status the link does not know",
      before: { link: "disconnected", last: "COM4" },
      statuses: [{ status: "connected", ...at(null) }, { status: "opening", ...at("COM4") }, {}],
      seen: [],
      after: [false, "COM4"],
    },
  ])("$name", ({ before, statuses, seen, after }) => {
    if (before.link !== undefined) stored.set(RF_LOGICAL_CONNECTION_KEY, before.link);
    if (before.last !== undefined) stored.set(RF_LAST_PORT_KEY, before.last);
    const watcher = watchLink();
    const reconnection = startRfReconnection("t", () => new Promise(() => undefined));
    for (const status of statuses) reconnection.onStatus(status);
    reconnection.stop();
    watcher.release();
    expect(watcher.seen).toEqual(seen);
    expect([isRfLogicallyConnected(), lastRfPort()]).toEqual(after);
  });

  it("tells a screen nothing more once it let go", () => {
    const watcher = watchLink();
    markRfConnected("COM4");
    watcher.release();
    markRfDisconnected();
    expect(watcher.seen).toEqual([[true, "COM4"]]);
    expect(events).toEqual([RF_LOGICAL_CONNECTION_EVENT, RF_LOGICAL_CONNECTION_EVENT]);
  });
});

describe("a screen that follows the link", () => {
  it.each<[string, { otherWindows?: boolean } | undefined, number]>([
    ["of this window only", undefined, 1],
    ["of this window only, said so", { otherWindows: false }, 1],
    ["of every window", { otherWindows: true }, 2],
  ])("%s hears a change here and, when asked, a storage event", (_name, options, heard) => {
    let calls = 0;
    const release = subscribeRfLink(() => (calls += 1), options);
    markRfConnected("COM4");
    // Another window of the web view wrote the link: the web view tells this one by its storage event.
    window.dispatchEvent(new Event("storage"));
    expect(calls).toBe(heard);
    release();
    markRfDisconnected();
    window.dispatchEvent(new Event("storage"));
    expect(calls).toBe(heard);
  });
});

describe("a disconnect that names the port that was connected", () => {
  it.each<[string, string | null, string | null]>([
    ["keeps the stored last port without one", null, "COM4"],
    ["makes the named port the last one", "COM7", "COM7"],
  ])("%s", (_name, port, last) => {
    markRfConnected("COM4");
    markRfDisconnected(port);
    expect([isRfLogicallyConnected(), lastRfPort()]).toEqual([false, last]);
  });

  it("changes nothing and announces nothing when the port cannot be stored", () => {
    markRfConnected("COM4");
    events.length = 0;
    storageBroken = true;
    expect(() => markRfDisconnected("COM7")).toThrow("quota exceeded");
    expect([isRfLogicallyConnected(), lastRfPort()]).toEqual([true, "COM4"]);
    expect(events).toEqual([]);
  });
});

// A detection the test answers by hand, one pending call at a time.
function detections() {
  const calls: Array<{ token: string; last: string | null; resolve(v: unknown): void; reject(e: unknown): void }> = [];
  const detect = (token: string, last: string | null) =>
    new Promise((resolve, reject) => calls.push({ token, last, resolve, reject }));
  return { calls, detect };
}

const unplugged = { status: "disconnected", port_name: "/dev/pts/7", reason: "reader disconnected" };

describe("the reason of a disconnected status", () => {
  it.each<[unknown, string | null]>([
    ["reader disconnected", "reader_disconnected"],
    ["logical disconnect", "logical_disconnect"],
    ["PLC tool lock", "plc_tool_lock"],
    ["Reader Disconnected", null],
    ["reader disconnected ", null],
    ["reader_disconnected", null],
    [null, null],
    [undefined, null],
  ])("%j has the code %j", (reason, code) => {
    expect(rfDisconnectReason({ status: "disconnected", reason })).toBe(code);
  });
});

describe("automatic reconnection", () => {
  beforeEach(() => markRfConnected("/dev/pts/7"));

  it("detects one second after the reader ended, again every second while it fails, and stops on success", async () => {
    const { calls, detect } = detections();
    const reconnection = startRfReconnection("token-1", detect);
    reconnection.onStatus(unplugged);
    expect(isRfLogicallyConnected()).toBe(false);
    await vi.advanceTimersByTimeAsync(999);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => [c.token, c.last])).toEqual([["token-1", "/dev/pts/7"]]);
    calls[0].reject(new Error("no receiver"));
    await vi.advanceTimersByTimeAsync(999);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(2);
    calls[1].resolve({ port_name: "/dev/pts/9", baud_rate: 115200, frame_hex: "" });
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(2);
    expect(isRfLogicallyConnected()).toBe(true);
    expect(lastRfPort()).toBe("/dev/pts/9");
  });

  it.each([
    ["a logical disconnect", { status: "disconnected", port_name: "/dev/pts/7", reason: "logical disconnect" }],
    ["a PLC tool lock", { status: "disconnected", port_name: null, reason: "PLC tool lock" }],
    ["a reason the back end does not send", { status: "disconnected", port_name: "/dev/pts/7", reason: "Reader Disconnected" }],
    ["a connected event", { status: "connected", port_name: "/dev/pts/8" }],
  ])("%s starts none and ends a pending one", async (_name, record) => {
    const { calls, detect } = detections();
    const reconnection = startRfReconnection("t", detect);
    reconnection.onStatus(record);
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls).toHaveLength(0);
    reconnection.onStatus(unplugged);
    await vi.advanceTimersByTimeAsync(500);
    reconnection.onStatus(record);
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls).toHaveLength(0);
  });

  it("ignores a disconnect of another port while the link is connected", async () => {
    const { calls, detect } = detections();
    startRfReconnection("t", detect).onStatus({ ...unplugged, port_name: "/dev/pts/3" });
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls).toHaveLength(0);
    expect(isRfLogicallyConnected()).toBe(true);
  });

  it("restarts the pending timer for a second disconnect instead of letting it lapse", async () => {
    const { calls, detect } = detections();
    const reconnection = startRfReconnection("t", detect);
    reconnection.onStatus(unplugged);
    await vi.advanceTimersByTimeAsync(600);
    reconnection.onStatus(unplugged);
    await vi.advanceTimersByTimeAsync(999);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(1);
  });

  it("follows a failed attempt with the next one when a disconnect arrived while it was in flight", async () => {
    const { calls, detect } = detections();
    const reconnection = startRfReconnection("t", detect);
    reconnection.onStatus(unplugged);
    await vi.advanceTimersByTimeAsync(1000);
    reconnection.onStatus(unplugged);
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls).toHaveLength(1); // never a second attempt beside the first
    calls[0].reject(new Error("timeout"));
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(2);
  });

  it("drops a success that answers for an older disconnect and tries again for the newer one", async () => {
    const { calls, detect } = detections();
    const reconnection = startRfReconnection("t", detect);
    reconnection.onStatus(unplugged);
    await vi.advanceTimersByTimeAsync(1000);
    reconnection.onStatus(unplugged);
    calls[0].resolve({ port_name: "/dev/pts/9" });
    await vi.advanceTimersByTimeAsync(0);
    expect(isRfLogicallyConnected()).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(2);
    calls[1].resolve({ port_name: "/dev/pts/9" });
    await vi.advanceTimersByTimeAsync(0);
    expect(isRfLogicallyConnected()).toBe(true);
  });

  it("after stop, sets no timer and lets an attempt in flight change nothing", async () => {
    const { calls, detect } = detections();
    const reconnection = startRfReconnection("t", detect);
    reconnection.onStatus(unplugged);
    await vi.advanceTimersByTimeAsync(1000);
    reconnection.stop();
    calls[0].resolve({ port_name: "/dev/pts/9" });
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(1);
    expect(isRfLogicallyConnected()).toBe(false);
    reconnection.onStatus(unplugged);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(1);
  });

  it("treats an answer without a port as a failure", async () => {
    const { calls, detect } = detections();
    startRfReconnection("t", detect).onStatus(unplugged);
    await vi.advanceTimersByTimeAsync(1000);
    calls[0].resolve({ port_name: "" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(2);
    expect(isRfLogicallyConnected()).toBe(false);
  });
});
