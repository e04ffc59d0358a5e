// The realtime torque stream as the work pages read it: decoding the back end's stream messages and binary sample
// batches, the stream status texts, and the cutting of the live points into tightening cycles, either into a
// fixed-size ring buffer (the live chart) or into plain arrays (pages that keep their own series).

import { BACK_END_LANGUAGE, fillText, translate } from "../../i18n";

// A decoded point of the stream. Values that are absent or not finite are null; `pulse` is missing altogether in
// rows written without it (a stride of 5).
export interface StreamPoint {
  time_ms: number;
  torque: number;
  angle: number | null;
  battery_percent: number | null;
  raw_torque: number | null;
  pulse?: number | null;
}

// A point as the chart takes it. `angleDeg` is present (possibly null) only when the angle is charted.
export interface ChartPoint {
  timeMs: number;
  torqueNm: number;
  angleDeg?: number | null;
}

// Parallel arrays, one entry per point; inside an angle series a missing angle is NaN.
export interface ChartSeries {
  timeMs: number[];
  torqueNm: number[];
  angleDeg?: number[];
}

export interface CycleState {
  active: boolean;
  startedAtMs: number | null;
}

export type StreamState = "idle" | "detecting" | "connected" | "streaming" | "disconnected" | "reconnecting";

export interface StreamStatus {
  state: StreamState;
  connected: boolean;
  text: string;
  portName: string | null;
}

// A binary sample batch as the back end writes it (base64 text) or as an older reader form (raw byte list).
export interface BinaryBatchInput {
  point_count: number;
  stride_f32: number;
  payload_base64?: string | null;
  payload?: ArrayLike<number> | null;
}

export interface StreamMessage {
  kind: string;
  payload?: unknown;
}

export const UNSUPPORTED_STRIDE = "Unsupported realtime binary stride.";
export const PAYLOAD_MISSING = "Realtime binary payload is missing.";
export const PAYLOAD_LENGTH_MISMATCH = "Realtime binary payload length mismatch.";

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function payloadBytes(batch: BinaryBatchInput): Uint8Array {
  if (batch.payload_base64 !== undefined && batch.payload_base64 !== null) {
    return base64Bytes(String(batch.payload_base64));
  }
  if (batch.payload !== undefined && batch.payload !== null) {
    return batch.payload instanceof Uint8Array ? batch.payload : Uint8Array.from(batch.payload);
  }
  throw new Error(PAYLOAD_MISSING);
}

function finiteOrNull(value: number): number | null {
  return Number.isFinite(value) ? value : null;
}

// Rows of little-endian 32-bit floats: time, torque, angle, battery, raw torque and (stride 6) pulse. Throws one of
// the three texts above (or the base64 decoder's own error) for a batch that cannot be read.
export function decodeBinaryBatch(batch: BinaryBatchInput): StreamPoint[] {
  const stride = batch.stride_f32;
  if (stride !== 5 && stride !== 6) throw new Error(UNSUPPORTED_STRIDE);
  const bytes = payloadBytes(batch);
  const count = batch.point_count;
  if (typeof count !== "number" || !Number.isInteger(count) || count < 0 || bytes.byteLength !== count * stride * 4) {
    throw new Error(PAYLOAD_LENGTH_MISMATCH);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const points: StreamPoint[] = new Array(count);
  for (let row = 0; row < count; row += 1) {
    const at = row * stride * 4;
    const point: StreamPoint = {
      time_ms: view.getFloat32(at, true),
      torque: view.getFloat32(at + 4, true),
      angle: finiteOrNull(view.getFloat32(at + 8, true)),
      battery_percent: finiteOrNull(view.getFloat32(at + 12, true)),
      raw_torque: finiteOrNull(view.getFloat32(at + 16, true)),
    };
    if (stride === 6) point.pulse = finiteOrNull(view.getFloat32(at + 20, true));
    points[row] = point;
  }
  return points;
}

export function decodeBinaryBatchChartPoints(batch: BinaryBatchInput): ChartPoint[] {
  return decodeBinaryBatch(batch).map((point) => ({ timeMs: point.time_ms, torqueNm: point.torque }));
}

// The raw torque (hundredths of N·m) of a point: its own when it is a finite number above 0, else its torque in
// hundredths, never below 0.
export function rawTorqueOfPoint(point: Pick<StreamPoint, "torque" | "raw_torque">): number {
  const raw = point.raw_torque;
  if (typeof raw === "number" && Number.isFinite(raw) && raw > 0) return raw;
  if (typeof point.torque === "number" && Number.isFinite(point.torque)) {
    return Math.max(0, Math.round(point.torque * 100));
  }
  return 0;
}

export function idleCycleState(): CycleState {
  return { active: false, startedAtMs: null };
}

// The stream status of a Status message's payload, or null for a status this reader does not know. The texts are
// the same in every language: the stream's state worded as the back end words its own messages.
export function toStreamStatus(payload: unknown): StreamStatus | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { status, message } = payload as { status?: unknown; message?: Record<string, unknown> | null };
  const field = (name: string): string | null => {
    const value = message?.[name];
    return value === undefined || value === null ? null : String(value);
  };
  const text = (key: string, params: Record<string, string> = {}) =>
    fillText(translate(key, BACK_END_LANGUAGE), params);
  switch (status) {
    case "Idle":
      return { state: "idle", connected: false, text: text("streamStatus.idle"), portName: null };
    case "Detecting":
      return { state: "detecting", connected: false, text: text("streamStatus.detecting"), portName: null };
    case "Connected": {
      const port = field("port");
      return { state: "connected", connected: true, text: text("streamStatus.connected", { port: port ?? "" }), portName: port };
    }
    case "Streaming": {
      const port = field("port");
      return { state: "streaming", connected: true, text: text("streamStatus.streaming", { port: port ?? "" }), portName: port };
    }
    case "Disconnected":
      return {
        state: "disconnected",
        connected: false,
        text: text("streamStatus.disconnected", { error: field("error") ?? "" }),
        portName: null,
      };
    case "Reconnecting": {
      const port = field("last_port");
      return {
        state: "reconnecting",
        connected: false,
        text: port === null ? text("streamStatus.reconnecting") : text("streamStatus.reconnectingPort", { port }),
        portName: port,
      };
    }
    default:
      return null;
  }
}

// Whether the page should still count on live data: no status yet, connected, or still looking for the receiver.
export function isLiveStreamStatus(status: StreamStatus | null | undefined): boolean {
  return status === null || status === undefined || status.connected || status.state === "detecting";
}

export interface MessagePoints {
  chartPoints: ChartPoint[];
  latestPoint: StreamPoint | null;
  streamPoints: StreamPoint[];
}

// The points a stream message carries, for the page and for the chart. Throws the decoder's text for a batch that
// cannot be read; a message of another kind carries none.
export function pointsOfStreamMessage(message: StreamMessage, includeAngle: boolean): MessagePoints {
  let streamPoints: StreamPoint[];
  if (message.kind === "Batch") {
    if (!Array.isArray(message.payload)) throw new Error("Realtime batch payload is not a list.");
    streamPoints = message.payload as StreamPoint[];
  } else if (message.kind === "BinaryBatch" || message.kind === "BinaryBatchBase64") {
    if (typeof message.payload !== "object" || message.payload === null) throw new Error(PAYLOAD_MISSING);
    streamPoints = decodeBinaryBatch(message.payload as BinaryBatchInput);
  } else {
    return { chartPoints: [], latestPoint: null, streamPoints: [] };
  }
  const chartPoints = streamPoints.map((point): ChartPoint => {
    const chartPoint: ChartPoint = { timeMs: point.time_ms, torqueNm: point.torque };
    if (includeAngle) chartPoint.angleDeg = point.angle;
    return chartPoint;
  });
  return { chartPoints, latestPoint: streamPoints.at(-1) ?? null, streamPoints };
}

// The same reading (time aside), so that an unchanged point need not be shown again.
export function sameStreamPoint(a: StreamPoint | null, b: StreamPoint | null): boolean {
  if (a === b) return true;
  if (a === null || b === null) return false;
  return (
    a.torque === b.torque &&
    a.angle === b.angle &&
    a.battery_percent === b.battery_percent &&
    a.raw_torque === b.raw_torque &&
    a.pulse === b.pulse
  );
}

export interface TorqueRingBuffer {
  readonly capacity: number;
  readonly length: number;
  // Raised by every change, so that a reader can tell whether a new snapshot is needed.
  readonly revision: number;
  reset(withAngle: boolean): void;
  pushMany(points: readonly ChartPoint[]): void;
  snapshot(): ChartSeries;
  peekLast(): { torqueNm: number; angleDeg: number | null } | undefined;
}

// A ring of the last `capacity` chart points on arrays allocated once; entries move in place.
export function createTorqueRingBuffer(capacity: number): TorqueRingBuffer {
  if (typeof capacity !== "number" || !Number.isFinite(capacity) || capacity <= 0) {
    throw new Error(`createTorqueRingBuffer: capacity must be a positive number, got ${String(capacity)}`);
  }
  const size = Math.floor(capacity) || 1;
  const time = new Float64Array(size);
  const torque = new Float64Array(size);
  let angleStore: Float64Array | null = null;
  let angleOn = false;
  let length = 0;
  let revision = 0;

  function angleArray(): Float64Array {
    angleStore ??= new Float64Array(size);
    return angleStore;
  }

  function angleValue(point: ChartPoint): number {
    return typeof point.angleDeg === "number" ? point.angleDeg : Number.NaN;
  }

  return {
    capacity: size,
    get length() {
      return length;
    },
    get revision() {
      return revision;
    },
    reset(withAngle: boolean) {
      length = 0;
      angleOn = withAngle;
      revision += 1;
    },
    pushMany(points: readonly ChartPoint[]) {
      if (points.length === 0) return;
      if (!angleOn && points.some((point) => point.angleDeg !== undefined && point.angleDeg !== null)) {
        angleArray().fill(Number.NaN, 0, length);
        angleOn = true;
      }
      const angle = angleOn ? angleArray() : null;
      let from = 0;
      if (points.length >= size) {
        from = points.length - size;
        length = 0;
      } else {
        const drop = Math.max(0, length + points.length - size);
        if (drop > 0) {
          time.copyWithin(0, drop, length);
          torque.copyWithin(0, drop, length);
          angle?.copyWithin(0, drop, length);
          length -= drop;
        }
      }
      for (let i = from; i < points.length; i += 1) {
        const point = points[i];
        time[length] = point.timeMs;
        torque[length] = point.torqueNm;
        if (angle) angle[length] = angleValue(point);
        length += 1;
      }
      revision += 1;
    },
    snapshot(): ChartSeries {
      const series: ChartSeries = {
        timeMs: Array.from(time.subarray(0, length)),
        torqueNm: Array.from(torque.subarray(0, length)),
      };
      if (angleOn) series.angleDeg = Array.from(angleArray().subarray(0, length));
      return series;
    },
    peekLast() {
      if (length === 0) return undefined;
      return { torqueNm: torque[length - 1], angleDeg: angleOn ? angleArray()[length - 1] : null };
    },
  };
}

// A missing angle, stored or given, compares as null.
function comparableAngle(angle: number | null | undefined): number | null {
  return typeof angle === "number" && !Number.isNaN(angle) ? angle : null;
}

function sameChartReading(
  last: { torqueNm: number; angleDeg?: number | null } | undefined,
  point: ChartPoint,
): boolean {
  return (
    last !== undefined &&
    last.torqueNm === point.torqueNm &&
    comparableAngle(last.angleDeg) === comparableAngle(point.angleDeg)
  );
}

function relativeTo(point: ChartPoint, startedAtMs: number): ChartPoint {
  return { ...point, timeMs: Math.max(0, point.timeMs - startedAtMs) };
}

function hasAngleKey(point: ChartPoint): boolean {
  return point.angleDeg !== undefined;
}

// Feeds points into the ring one cycle at a time: a positive point with no cycle running starts one (and clears the
// ring), a point of exactly 0 closes the running cycle and is charted, a negative one closes it uncharted. Times are
// relative to the cycle's first point. Returns the new cycle state.
export function feedCycleRingBuffer(
  ring: TorqueRingBuffer,
  points: readonly ChartPoint[],
  cycle: CycleState,
  filter?: ((point: ChartPoint) => boolean) | null,
  dedupe = false,
): CycleState {
  const collected: ChartPoint[] = [];
  let state = cycle;
  const pushCollected = () => {
    if (collected.length === 0) return;
    ring.pushMany(collected);
    collected.length = 0;
  };
  for (const point of points) {
    if (point.torqueNm <= 0) {
      if (state.active && point.torqueNm === 0 && (!filter || filter(point))) {
        collected.push(relativeTo(point, state.startedAtMs ?? 0));
      }
      pushCollected();
      state = idleCycleState();
      continue;
    }
    if (filter && !filter(point)) continue;
    if (!state.active) {
      pushCollected();
      state = { active: true, startedAtMs: point.timeMs };
      ring.reset(hasAngleKey(point));
    }
    if (dedupe && sameChartReading(collected.at(-1) ?? ring.peekLast(), point)) continue;
    collected.push(relativeTo(point, state.startedAtMs ?? 0));
  }
  pushCollected();
  return state;
}

function emptySeries(withAngle: boolean): ChartSeries {
  return withAngle ? { timeMs: [], torqueNm: [], angleDeg: [] } : { timeMs: [], torqueNm: [] };
}

// Appends the points, keeping the last `cap` entries. The result has an angle array when the series or any point
// has one; missing angles are NaN.
export function appendChartPoints(series: ChartSeries, points: readonly ChartPoint[], cap: number): ChartSeries {
  const withAngle = series.angleDeg !== undefined || points.some(hasAngleKey);
  const timeMs = series.timeMs.concat(points.map((point) => point.timeMs));
  const torqueNm = series.torqueNm.concat(points.map((point) => point.torqueNm));
  const start = Math.max(0, timeMs.length - Math.max(0, cap));
  const result: ChartSeries = { timeMs: timeMs.slice(start), torqueNm: torqueNm.slice(start) };
  if (withAngle) {
    const previous = series.angleDeg ?? new Array<number>(series.timeMs.length).fill(Number.NaN);
    const angles = previous.concat(points.map((point) => comparableAngle(point.angleDeg) ?? Number.NaN));
    result.angleDeg = angles.slice(start);
  }
  return result;
}

function lastOfSeries(series: ChartSeries): { torqueNm: number; angleDeg: number | null } | undefined {
  const last = series.timeMs.length - 1;
  if (last < 0) return undefined;
  return { torqueNm: series.torqueNm[last], angleDeg: series.angleDeg ? series.angleDeg[last] : null };
}

// The cycle rules of `feedCycleRingBuffer` on a plain series kept to its last `cap` points (no filter).
export function buildCycleSeries(
  series: ChartSeries,
  points: readonly ChartPoint[],
  cap: number,
  cycle: CycleState,
  dedupe = false,
): { series: ChartSeries; cycle: CycleState } {
  let result = series;
  let state = cycle;
  let collected: ChartPoint[] = [];
  const appendCollected = () => {
    if (collected.length === 0) return;
    result = appendChartPoints(result, collected, cap);
    collected = [];
  };
  for (const point of points) {
    if (point.torqueNm <= 0) {
      if (state.active && point.torqueNm === 0) collected.push(relativeTo(point, state.startedAtMs ?? 0));
      appendCollected();
      if (hasAngleKey(point) && result.angleDeg === undefined) {
        result = { ...result, angleDeg: new Array<number>(result.timeMs.length).fill(Number.NaN) };
      }
      state = idleCycleState();
      continue;
    }
    if (!state.active) {
      appendCollected();
      state = { active: true, startedAtMs: point.timeMs };
      result = emptySeries(result.angleDeg !== undefined || hasAngleKey(point));
    }
    if (dedupe && sameChartReading(collected.at(-1) ?? lastOfSeries(result), point)) continue;
    collected.push(relativeTo(point, state.startedAtMs ?? 0));
  }
  appendCollected();
  return { series: result, cycle: state };
}
