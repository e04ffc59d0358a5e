/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";
import {
  appendChartPoints,
  buildCycleSeries,
  createTorqueRingBuffer,
  decodeBinaryBatch,
  decodeBinaryBatchChartPoints,
  feedCycleRingBuffer,
  idleCycleState,
  isLiveStreamStatus,
  pointsOfStreamMessage,
  rawTorqueOfPoint,
  sameStreamPoint,
  toStreamStatus,
  type ChartPoint,
  type StreamPoint,
} from "./realtimeTorqueRaw";

// The golden batches: the back end's encoder is checked against the same payloads by its own tests.
const golden = JSON.parse(
  Object.values(
    import.meta.glob<string>("../../../../tests/fixtures/realtime/binary_batches.json", {
      query: "?raw",
      import: "default",
      eager: true,
    }),
  )[0],
) as {
  batches: Array<{
    name: string;
    point_count: number;
    stride_f32: number;
    payload_base64: string;
    points: StreamPoint[];
  }>;
};

// Rows of six floats, written the way the back end writes them.
function rows(values: number[][], stride = 6): Uint8Array {
  const bytes = new Uint8Array(values.length * stride * 4);
  const view = new DataView(bytes.buffer);
  values.forEach((row, r) => row.forEach((value, c) => view.setFloat32((r * stride + c) * 4, value, true)));
  return bytes;
}

function base64(bytes: Uint8Array): string {
  return btoa(String.fromCharCode(...bytes));
}

describe("decoding binary batches", () => {
  it("reads every golden batch to its points", () => {
    expect(golden.batches.length).toBeGreaterThanOrEqual(4);
    for (const batch of golden.batches) {
      expect(decodeBinaryBatch(batch), batch.name).toEqual(batch.points);
    }
  });

  it("keeps the angles of -2999.9 and above and drops -3000 and NaN; a raw torque above the signed range stays", () => {
    const angles = golden.batches.find((batch) => batch.name.startsWith("angles"))!;
    expect(decodeBinaryBatch(angles).map((point) => point.angle)).toEqual([null, Math.fround(-2999.9), null, null]);
    const big = golden.batches.find((batch) => batch.name.startsWith("raw torque above"))!;
    expect(decodeBinaryBatch(big)[0].raw_torque).toBeGreaterThan(2147483647);
    const one = golden.batches.find((batch) => batch.point_count === 1)!;
    expect(one.payload_base64).toHaveLength(32);
  });

  it("refuses a bad stride, a missing payload and a payload of the wrong length with their texts", () => {
    const two = rows([
      [0, 1, 2, 3, 4, 5],
      [1, 1, 2, 3, 4, 5],
    ]);
    const cases: Array<[string, object, string]> = [
      ["stride 7", { point_count: 2, stride_f32: 7, payload: two }, "Unsupported realtime binary stride."],
      ["stride 0", { point_count: 2, stride_f32: 0, payload: two }, "Unsupported realtime binary stride."],
      ["no payload", { point_count: 2, stride_f32: 6 }, "Realtime binary payload is missing."],
      ["null payloads", { point_count: 2, stride_f32: 6, payload: null, payload_base64: null }, "Realtime binary payload is missing."],
      ["47 bytes", { point_count: 2, stride_f32: 6, payload: two.subarray(0, 47) }, "Realtime binary payload length mismatch."],
      ["47 bytes as base64", { point_count: 2, stride_f32: 6, payload_base64: base64(two.subarray(0, 47)) }, "Realtime binary payload length mismatch."],
      ["count too high", { point_count: 3, stride_f32: 6, payload: two }, "Realtime binary payload length mismatch."],
      ["count not a number", { point_count: "2", stride_f32: 6, payload: two }, "Realtime binary payload length mismatch."],
    ];
    for (const [name, batch, text] of cases) {
      expect(() => decodeBinaryBatch(batch as never), name).toThrow(new Error(text));
    }
  });

  it("reads stride 5 without a pulse key, a byte list as payload, NaN angle as null and NaN torque as NaN", () => {
    const five = decodeBinaryBatch({ point_count: 1, stride_f32: 5, payload: Array.from(rows([[7, 2.5, NaN, 90, 250]], 5)) });
    expect(five).toEqual([{ time_ms: 7, torque: 2.5, angle: null, battery_percent: 90, raw_torque: 250 }]);
    expect("pulse" in five[0]).toBe(false);
    const nanTorque = decodeBinaryBatch({ point_count: 1, stride_f32: 6, payload_base64: base64(rows([[1, NaN, 3, NaN, NaN, NaN]])) });
    expect(nanTorque[0].torque).toBeNaN();
    expect(nanTorque[0]).toMatchObject({ angle: 3, battery_percent: null, raw_torque: null, pulse: null });
    expect(decodeBinaryBatchChartPoints({ point_count: 1, stride_f32: 6, payload: rows([[4, 5, 6, 7, 8, 9]]) })).toEqual([
      { timeMs: 4, torqueNm: 5 },
    ]);
  });

  it("takes a message's points by kind, charting the angle only when asked", () => {
    const point = { time_ms: 3, torque: 1.5, angle: null, battery_percent: 50, raw_torque: 150, pulse: 1 };
    const batch = pointsOfStreamMessage({ kind: "Batch", payload: [point] }, true);
    expect(batch).toEqual({ chartPoints: [{ timeMs: 3, torqueNm: 1.5, angleDeg: null }], latestPoint: point, streamPoints: [point] });
    const binary = { point_count: 1, stride_f32: 6, payload: rows([[3, 1.5, 20, 50, 150, 1]]) };
    expect(pointsOfStreamMessage({ kind: "BinaryBatch", payload: binary }, false).chartPoints).toEqual([{ timeMs: 3, torqueNm: 1.5 }]);
    const viaBase64 = { ...binary, payload: undefined, payload_base64: base64(binary.payload) };
    expect(pointsOfStreamMessage({ kind: "BinaryBatchBase64", payload: viaBase64 }, true).chartPoints).toEqual([
      { timeMs: 3, torqueNm: 1.5, angleDeg: 20 },
    ]);
    expect(pointsOfStreamMessage({ kind: "Other", payload: [point] }, true)).toEqual({ chartPoints: [], latestPoint: null, streamPoints: [] });
    expect(() => pointsOfStreamMessage({ kind: "BinaryBatchBase64", payload: { point_count: 1, stride_f32: 4 } }, false)).toThrow(
      "Unsupported realtime binary stride.",
    );
  });
});

describe("stream status and point helpers", () => {
  it("turns each status into its fixed text; an unknown one into nothing", () => {
    const table: Array<[unknown, object | null]> = [
      [{ status: "Idle" }, { state: "idle", connected: false, text: "閒置", portName: null }],
      [{ status: "Detecting" }, { state: "detecting", connected: false, text: "正在偵測", portName: null }],
      [{ status: "Connected", message: { port: "/dev/ttyUSB0" } }, { state: "connected", connected: true, text: "已連線 /dev/ttyUSB0", portName: "/dev/ttyUSB0" }],
      [{ status: "Streaming", message: { port: "COM3" } }, { state: "streaming", connected: true, text: "串流中 COM3", portName: "COM3" }],
      [{ status: "Disconnected", message: { error: "unplugged" } }, { state: "disconnected", connected: false, text: "已斷線：unplugged", portName: null }],
      [{ status: "Reconnecting", message: { last_port: "COM3" } }, { state: "reconnecting", connected: false, text: "重新連線中 COM3", portName: "COM3" }],
      [{ status: "Reconnecting", message: { last_port: null } }, { state: "reconnecting", connected: false, text: "重新連線中", portName: null }],
      [{ status: "Paused" }, null],
      [null, null],
    ];
    for (const [payload, status] of table) expect(toStreamStatus(payload), JSON.stringify(payload)).toEqual(status);
  });

  it("counts no status, connected and detecting as live", () => {
    expect(isLiveStreamStatus(null)).toBe(true);
    expect(isLiveStreamStatus(toStreamStatus({ status: "Detecting" }))).toBe(true);
    expect(isLiveStreamStatus(toStreamStatus({ status: "Streaming", message: { port: "p" } }))).toBe(true);
    expect(isLiveStreamStatus(toStreamStatus({ status: "Idle" }))).toBe(false);
    expect(isLiveStreamStatus(toStreamStatus({ status: "Reconnecting", message: { last_port: "p" } }))).toBe(false);
  });

  it("takes the raw torque from the point, else from the torque, never below 0", () => {
    const table: Array<[number, number | null, number]> = [
      [1.5, 151, 151],
      [1.5, 0, 150],
      [1.234, null, 123],
      [1.5, Number.NaN, 150],
      [-2, null, 0],
      [Number.NaN, null, 0],
      [Number.NaN, -5, 0],
    ];
    for (const [torque, raw, expected] of table) expect(rawTorqueOfPoint({ torque, raw_torque: raw })).toBe(expected);
  });

  it("compares points without their time", () => {
    const a = { time_ms: 1, torque: 2, angle: null, battery_percent: 3, raw_torque: 200, pulse: 4 };
    expect(sameStreamPoint(a, { ...a, time_ms: 9 })).toBe(true);
    expect(sameStreamPoint(a, { ...a, pulse: 5 })).toBe(false);
    expect(sameStreamPoint(a, null)).toBe(false);
    expect(sameStreamPoint(null, null)).toBe(true);
  });
});

function chart(torques: number[], withAngle = false): ChartPoint[] {
  return torques.map((torqueNm, i) => (withAngle ? { timeMs: 100 + i * 10, torqueNm, angleDeg: i } : { timeMs: 100 + i * 10, torqueNm }));
}

describe("the torque ring buffer", () => {
  it("keeps the last capacity points, pushed one at a time or all at once", () => {
    const ring = createTorqueRingBuffer(600);
    for (let i = 0; i < 700; i += 1) ring.pushMany([{ timeMs: i, torqueNm: i / 10 }]);
    expect(ring.length).toBe(600);
    const kept = ring.snapshot();
    expect(kept.timeMs[0]).toBe(100);
    expect(kept.timeMs.at(-1)).toBe(699);
    expect(kept.torqueNm[0]).toBeCloseTo(10);
    expect(kept.angleDeg).toBeUndefined();

    const once = createTorqueRingBuffer(600);
    once.pushMany(Array.from({ length: 1000 }, (_, i) => ({ timeMs: i, torqueNm: i })));
    expect(once.snapshot().timeMs).toEqual(Array.from({ length: 600 }, (_, i) => 400 + i));
    expect(once.revision).toBe(1);
  });

  it("refuses a capacity that is not a positive number", () => {
    for (const capacity of [0, -1, Number.NaN, Number.POSITIVE_INFINITY]) {
      expect(() => createTorqueRingBuffer(capacity)).toThrow(
        new Error(`createTorqueRingBuffer: capacity must be a positive number, got ${capacity}`),
      );
    }
  });

  it("adds the angle array at the first angle, with NaN for the points before; reset chooses it again", () => {
    const ring = createTorqueRingBuffer(3);
    ring.pushMany([{ timeMs: 0, torqueNm: 1 }]);
    ring.pushMany([{ timeMs: 1, torqueNm: 2, angleDeg: null }]);
    expect(ring.snapshot().angleDeg).toBeUndefined();
    ring.pushMany([
      { timeMs: 2, torqueNm: 3, angleDeg: 30 },
      { timeMs: 3, torqueNm: 4 },
    ]);
    expect(ring.snapshot()).toEqual({ timeMs: [1, 2, 3], torqueNm: [2, 3, 4], angleDeg: [Number.NaN, 30, Number.NaN] });
    expect(ring.peekLast()).toEqual({ torqueNm: 4, angleDeg: Number.NaN });
    const before = ring.revision;
    ring.pushMany([]);
    expect(ring.revision).toBe(before);
    ring.reset(false);
    expect(ring.revision).toBe(before + 1);
    expect(ring.peekLast()).toBeUndefined();
    ring.pushMany([{ timeMs: 9, torqueNm: 9 }]);
    expect(ring.snapshot()).toEqual({ timeMs: [9], torqueNm: [9] });
    expect(ring.peekLast()).toEqual({ torqueNm: 9, angleDeg: null });
    ring.reset(true);
    expect(ring.snapshot()).toEqual({ timeMs: [], torqueNm: [], angleDeg: [] });
  });
});

describe("cycles", () => {
  it("charts 1.2 at 0, 3.4 and the closing 0; the trailing 0 adds nothing; 2.0 starts a new cycle", () => {
    const points = chart([0, 0, 1.2, 3.4, 0, 0, 2.0]);
    const ring = createTorqueRingBuffer(600);
    let cycle = feedCycleRingBuffer(ring, points.slice(0, 6), idleCycleState());
    expect(ring.snapshot()).toEqual({ timeMs: [0, 10, 20], torqueNm: [1.2, 3.4, 0] });
    expect(cycle).toEqual(idleCycleState());
    cycle = feedCycleRingBuffer(ring, points.slice(6), cycle);
    expect(ring.snapshot()).toEqual({ timeMs: [0], torqueNm: [2.0] });
    expect(cycle).toEqual({ active: true, startedAtMs: 160 });

    // The plain-array twin gives the same, fed at once or point by point.
    const whole = buildCycleSeries({ timeMs: [], torqueNm: [] }, points.slice(0, 6), 600, idleCycleState());
    expect(whole.series).toEqual({ timeMs: [0, 10, 20], torqueNm: [1.2, 3.4, 0] });
    let series = { timeMs: [] as number[], torqueNm: [] as number[] };
    let state = idleCycleState();
    for (const point of points) ({ series, cycle: state } = buildCycleSeries(series, [point], 600, state));
    expect(series).toEqual({ timeMs: [0], torqueNm: [2.0] });
  });

  it("ends a cycle on a negative torque without charting it", () => {
    const ring = createTorqueRingBuffer(10);
    const cycle = feedCycleRingBuffer(ring, chart([1, 2, -0.5, -0.1]), idleCycleState());
    expect(ring.snapshot().torqueNm).toEqual([1, 2]);
    expect(cycle.active).toBe(false);
    expect(buildCycleSeries({ timeMs: [], torqueNm: [] }, chart([1, 2, -0.5]), 10, idleCycleState()).series.torqueNm).toEqual([1, 2]);
  });

  it("with dedupe charts only the first of a run of equal readings, the angle counting", () => {
    const points = [...chart([1, 1, 1, 2, 2]), { timeMs: 200, torqueNm: 2, angleDeg: 5 }];
    const ring = createTorqueRingBuffer(10);
    feedCycleRingBuffer(ring, points.slice(0, 2), idleCycleState(), null, true);
    feedCycleRingBuffer(ring, points.slice(2), { active: true, startedAtMs: 100 }, null, true);
    expect(ring.snapshot().torqueNm).toEqual([1, 2, 2]);
    expect(buildCycleSeries({ timeMs: [], torqueNm: [] }, points, 10, idleCycleState(), true).series.torqueNm).toEqual([1, 2, 2]);
    const noDedupe = createTorqueRingBuffer(10);
    feedCycleRingBuffer(noDedupe, points, idleCycleState());
    expect(noDedupe.length).toBe(6);
  });

  it("skips points the filter refuses, also a closing 0", () => {
    const ring = createTorqueRingBuffer(10);
    const filter = (point: ChartPoint) => point.timeMs !== 110 && point.timeMs !== 130;
    const cycle = feedCycleRingBuffer(ring, chart([1, 5, 2, 0]), idleCycleState(), filter);
    expect(ring.snapshot()).toEqual({ timeMs: [0, 20], torqueNm: [1, 2] });
    expect(cycle.active).toBe(false);
  });

  it("keeps times relative to the cycle start, never below 0, and only the last cap points in the plain series", () => {
    const early = [{ timeMs: 50, torqueNm: 1 }, { timeMs: 40, torqueNm: 2 }];
    const ring = createTorqueRingBuffer(5);
    feedCycleRingBuffer(ring, early, idleCycleState());
    expect(ring.snapshot().timeMs).toEqual([0, 0]);
    const { series } = buildCycleSeries({ timeMs: [], torqueNm: [] }, chart([1, 2, 3, 4, 5]), 3, idleCycleState());
    expect(series).toEqual({ timeMs: [20, 30, 40], torqueNm: [3, 4, 5] });
  });

  it("keeps an angle series across cycles and gives an angle-less series a NaN angle array at a non-positive angle point", () => {
    const withAngles = buildCycleSeries({ timeMs: [], torqueNm: [], angleDeg: [] }, chart([1, 0, 2]), 10, idleCycleState());
    expect(withAngles.series).toEqual({ timeMs: [0], torqueNm: [2], angleDeg: [Number.NaN] });
    const plain = buildCycleSeries({ timeMs: [0], torqueNm: [1] }, [{ timeMs: 5, torqueNm: -1, angleDeg: 3 }], 10, idleCycleState());
    expect(plain.series).toEqual({ timeMs: [0], torqueNm: [1], angleDeg: [Number.NaN] });
    const ring = createTorqueRingBuffer(5);
    feedCycleRingBuffer(ring, chart([1, 2], true), idleCycleState());
    expect(ring.snapshot().angleDeg).toEqual([0, 1]);
  });

  it("appends with NaN for missing angles and keeps the last cap entries", () => {
    expect(appendChartPoints({ timeMs: [1], torqueNm: [1] }, [{ timeMs: 2, torqueNm: 2, angleDeg: 20 }, { timeMs: 3, torqueNm: 3, angleDeg: null }], 2)).toEqual({
      timeMs: [2, 3],
      torqueNm: [2, 3],
      angleDeg: [20, Number.NaN],
    });
    expect(appendChartPoints({ timeMs: [1], torqueNm: [1] }, [{ timeMs: 2, torqueNm: 2 }], 600)).toEqual({ timeMs: [1, 2], torqueNm: [1, 2] });
  });
});
