import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../deferred.testing";
import { renderHook } from "../renderHook.testing";
import type { Channel } from "../transport";
import { useRealtimeTorqueStream, type RealtimeTorqueStreamOptions } from "./useRealtimeTorqueStream";
import type { StreamPoint } from "./realtimeTorqueRaw";

// The shell's road is faked one level down, at the transport: the real command wrappers and the real channel class
// run, and the test plays the back end, answering calls and sending channel messages.
const calls: Array<{ name: string; args: Record<string, unknown>; answer: ReturnType<typeof deferred> }> = [];
vi.mock("../transport", async (importOriginal) => {
  const original = await importOriginal<typeof import("../transport")>();
  return {
    ...original,
    invoke: (name: string, args: Record<string, unknown>) => {
      const answer = deferred();
      calls.push({ name, args, answer });
      return answer.promise;
    },
  };
});

const starts = () => calls.filter((call) => call.name === "start_realtime_stream");
const stops = () => calls.filter((call) => call.name === "stop_realtime_stream").map((call) => call.args);

// Sends back-end messages over the channel of a start call, numbered as the back end numbers them.
function backEnd(call = starts().at(-1)!) {
  const channel = call.args.onEvent as Channel<unknown>;
  let index = 0;
  return (message: unknown) => channel.deliver(index++, message);
}

function rowsBase64(rows: number[][]): { point_count: number; stride_f32: number; payload_base64: string } {
  const bytes = new Uint8Array(rows.length * 24);
  const view = new DataView(bytes.buffer);
  rows.forEach((row, r) => row.forEach((value, c) => view.setFloat32(r * 24 + c * 4, value, true)));
  return { point_count: rows.length, stride_f32: 6, payload_base64: btoa(String.fromCharCode(...bytes)) };
}

function batch(...points: Array<[time: number, torque: number]>) {
  return { kind: "BinaryBatchBase64", payload: rowsBase64(points.map(([t, v]) => [t, v, Number.NaN, 80, v * 100, 1])) };
}

const connected = { kind: "Status", payload: { status: "Connected", message: { port: "/dev/ttyUSB0" } } };
const streaming = { kind: "Status", payload: { status: "Streaming", message: { port: "/dev/ttyUSB0" } } };

type Props = { token: string; options?: RealtimeTorqueStreamOptions };
const useStream = ({ token, options }: Props) => useRealtimeTorqueStream(token, options);

beforeEach(() => {
  calls.length = 0;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("subscribing and unsubscribing", () => {
  it("subscribes with the page's source and interval, shows detecting, and stops its id when leaving", async () => {
    const hook = await renderHook(useStream, { token: "tok", options: { torqueSource: "torque_angle" } });
    expect(starts()).toHaveLength(1);
    expect(starts()[0].args).toMatchObject({ sessionToken: "tok", frameIntervalMs: 16, torqueSource: "torque_angle" });
    expect(hook.result.status).toMatchObject({ state: "detecting", text: "正在偵測" });
    expect(hook.result.chartSeries).toEqual({ timeMs: [], torqueNm: [] });
    await hook.act(() => starts()[0].answer.resolve(5));
    await hook.unmount();
    expect(stops()).toEqual([{ sessionToken: "tok", subscriberId: 5 }]);
  });

  it("stops an id that arrives after the page has gone", async () => {
    const hook = await renderHook(useStream, { token: "tok" });
    await hook.unmount();
    expect(stops()).toEqual([]);
    await hook.act(() => starts()[0].answer.resolve(9));
    expect(stops()).toEqual([{ sessionToken: "tok", subscriberId: 9 }]);
  });

  it("under StrictMode's remount subscribes twice and stops both ids", async () => {
    const hook = await renderHook(useStream, { token: "tok" }, { strict: true });
    expect(starts()).toHaveLength(2);
    await hook.act(() => {
      starts()[0].answer.resolve(1);
      starts()[1].answer.resolve(2);
    });
    expect(stops()).toEqual([{ sessionToken: "tok", subscriberId: 1 }]);
    await hook.unmount();
    expect(stops()).toEqual([
      { sessionToken: "tok", subscriberId: 1 },
      { sessionToken: "tok", subscriberId: 2 },
    ]);
  });

  it("subscribes again for a new token, and shows a failed start as disconnected with the error text", async () => {
    const hook = await renderHook(useStream, { token: "a" });
    await hook.act(() => starts()[0].answer.resolve(3));
    await hook.rerender({ token: "b" });
    expect(stops()).toEqual([{ sessionToken: "a", subscriberId: 3 }]);
    expect(starts()[1].args.sessionToken).toBe("b");
    await hook.act(() => starts()[1].answer.reject({ code: "x_failed", message: "no receiver", retryable: false }));
    expect(hook.result.status).toEqual({ state: "disconnected", connected: false, text: "已斷線：no receiver", portName: null });
    await hook.unmount();
    expect(stops()).toHaveLength(1);
  });

  it("ignores messages after leaving and a failing stop", async () => {
    const hook = await renderHook(useStream, { token: "tok" });
    const send = backEnd();
    await hook.act(() => starts()[0].answer.resolve(4));
    await hook.act(() => send(connected));
    await hook.unmount();
    const stop = calls.find((call) => call.name === "stop_realtime_stream")!;
    await hook.act(() => stop.answer.reject("gone"));
    await hook.act(() => send(batch([0, 5])));
    expect(hook.result.status?.state).toBe("connected");
  });
});

describe("messages", () => {
  it("keeps the chart through Streaming after Connected and clears it on Disconnected and Idle", async () => {
    const hook = await renderHook(useStream, { token: "tok" });
    const send = backEnd();
    await hook.act(() => {
      send(connected);
      send(batch([1000, 1.5], [1010, 2.5]));
    });
    expect(hook.result.chartSeries).toEqual({ timeMs: [0, 10], torqueNm: [1.5, 2.5] });
    await hook.act(() => send(streaming));
    expect(hook.result.status).toMatchObject({ state: "streaming", connected: true, text: "串流中 /dev/ttyUSB0" });
    expect(hook.result.chartSeries.torqueNm).toEqual([1.5, 2.5]);
    expect(hook.result.latestPoint).toMatchObject({ time_ms: 1010, torque: 2.5 });
    await hook.act(() => send({ kind: "Status", payload: { status: "Disconnected", message: { error: "unplugged" } } }));
    expect(hook.result).toEqual({
      status: { state: "disconnected", connected: false, text: "已斷線：unplugged", portName: null },
      chartSeries: { timeMs: [], torqueNm: [] },
      latestPoint: null,
    });
    // A new cycle after the clear starts from its own first point again.
    await hook.act(() => {
      send(connected);
      send(batch([2000, 3]));
    });
    expect(hook.result.chartSeries).toEqual({ timeMs: [0], torqueNm: [3] });
    await hook.act(() => send({ kind: "Status", payload: { status: "Idle" } }));
    expect(hook.result.chartSeries.torqueNm).toEqual([]);
    await hook.act(() => send({ kind: "Status", payload: { status: "Unknown" } }));
    expect(hook.result.status?.state).toBe("idle");
    await hook.unmount();
  });

  it("shows a batch that cannot be decoded as a format error, then charts valid batches again under that text", async () => {
    const hook = await renderHook(useStream, { token: "tok" });
    const send = backEnd();
    await hook.act(() => {
      send(connected);
      send(batch([0, 1]));
    });
    await hook.act(() => send({ kind: "BinaryBatchBase64", payload: { point_count: 1, stride_f32: 7, payload_base64: "" } }));
    expect(hook.result).toEqual({
      status: {
        state: "disconnected",
        connected: false,
        text: "即時扭矩資料格式錯誤：Unsupported realtime binary stride.",
        portName: null,
      },
      chartSeries: { timeMs: [], torqueNm: [] },
      latestPoint: null,
    });
    await hook.act(() => send(batch([50, 2], [60, 4])));
    expect(hook.result.chartSeries).toEqual({ timeMs: [0, 10], torqueNm: [2, 4] });
    expect(hook.result.status?.text).toBe("即時扭矩資料格式錯誤：Unsupported realtime binary stride.");
    await hook.unmount();
  });

  it("keeps the time of the last chart update through a format error, so the next batch still waits its turn", async () => {
    const hook = await renderHook(useStream, { token: "tok", options: { chartFrameIntervalMs: 33 } });
    const send = backEnd();
    await hook.act(() => {
      send(connected);
      send(batch([0, 1]));
    });
    expect(hook.result.chartSeries.torqueNm).toEqual([1]);
    await hook.act(() => vi.advanceTimersByTime(10));
    await hook.act(() => send({ kind: "BinaryBatchBase64", payload: { point_count: 2, stride_f32: 6, payload_base64: "" } }));
    expect(hook.result.status?.text).toBe("即時扭矩資料格式錯誤：Realtime binary payload length mismatch.");
    await hook.act(() => vi.advanceTimersByTime(10));
    await hook.act(() => send(batch([100, 2])));
    expect(hook.result.latestPoint?.torque).toBe(2);
    expect(hook.result.chartSeries.torqueNm).toEqual([]);
    await hook.act(() => vi.advanceTimersByTime(12));
    expect(hook.result.chartSeries.torqueNm).toEqual([]);
    await hook.act(() => vi.advanceTimersByTime(1));
    expect(hook.result.chartSeries).toEqual({ timeMs: [0], torqueNm: [2] });
    await hook.unmount();
  });

  it("hands every batch to onPoints at once but updates the chart at most once per chart interval", async () => {
    const seen: StreamPoint[][] = [];
    const options = { chartFrameIntervalMs: 33, onPoints: (points: StreamPoint[]) => void seen.push(points) };
    const hook = await renderHook(useStream, { token: "tok", options });
    const send = backEnd();
    await hook.act(() => {
      send(connected);
      send(batch([0, 1]));
    });
    expect(hook.result.chartSeries.torqueNm).toEqual([1]);
    await hook.act(() => vi.advanceTimersByTime(16));
    await hook.act(() => send(batch([16, 2])));
    await hook.act(() => vi.advanceTimersByTime(10));
    await hook.act(() => send(batch([32, 3])));
    expect(seen.map((points) => points.map((point) => point.torque))).toEqual([[1], [2], [3]]);
    expect(hook.result.chartSeries.torqueNm).toEqual([1]);
    expect(hook.result.latestPoint?.torque).toBe(3);
    await hook.act(() => vi.advanceTimersByTime(6));
    expect(hook.result.chartSeries.torqueNm).toEqual([1]);
    await hook.act(() => vi.advanceTimersByTime(1));
    expect(hook.result.chartSeries).toEqual({ timeMs: [0, 16, 32], torqueNm: [1, 2, 3] });
    // A non-connected status cancels the pending update.
    await hook.act(() => vi.advanceTimersByTime(5));
    await hook.act(() => send(batch([48, 4])));
    await hook.act(() => send({ kind: "Status", payload: { status: "Idle" } }));
    await hook.act(() => vi.advanceTimersByTime(100));
    expect(hook.result.chartSeries.torqueNm).toEqual([]);
    await hook.unmount();
  });

  it("charts angles when asked and clears the chart when the reset key changes", async () => {
    const hook = await renderHook(useStream, { token: "tok", options: { includeAngleSeries: true, resetKey: 1 } });
    const send = backEnd();
    expect(hook.result.chartSeries).toEqual({ timeMs: [], torqueNm: [], angleDeg: [] });
    const rows = { kind: "BinaryBatchBase64", payload: rowsBase64([[0, 2, 10, 80, 200, 1], [5, 3, Number.NaN, 80, 300, 2]]) };
    await hook.act(() => {
      send(connected);
      send(rows);
    });
    expect(hook.result.chartSeries).toEqual({ timeMs: [0, 5], torqueNm: [2, 3], angleDeg: [10, Number.NaN] });
    await hook.rerender({ token: "tok", options: { includeAngleSeries: true, resetKey: 2 } });
    expect(hook.result.chartSeries).toEqual({ timeMs: [], torqueNm: [], angleDeg: [] });
    expect(hook.result.latestPoint).toBeNull();
    expect(starts()).toHaveLength(1);
    await hook.act(() => send(batch([100, 7])));
    expect(hook.result.chartSeries.torqueNm).toEqual([7]);
    await hook.unmount();
  });

  it("applies dedupe, the chart filter and a smaller ring as they are at the next message", async () => {
    let options: RealtimeTorqueStreamOptions = { dedupeUnchangedChartPoints: true };
    const hook = await renderHook(useStream, { token: "tok", options });
    const send = backEnd();
    await hook.act(() => {
      send(connected);
      send(batch([0, 1], [1, 1], [2, 1], [3, 2]));
    });
    expect(hook.result.chartSeries.torqueNm).toEqual([1, 2]);
    options = { maxChartPoints: 2, chartPointFilter: (point) => point.torqueNm !== 9 };
    await hook.rerender({ token: "tok", options });
    await hook.act(() => send(batch([10, 5], [11, 9], [12, 6], [13, 7])));
    // The cycle goes on in the new, smaller ring.
    expect(hook.result.chartSeries).toEqual({ timeMs: [12, 13], torqueNm: [6, 7] });
    await hook.unmount();
  });
});
