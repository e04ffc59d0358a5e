// The live torque of a work page: one realtime subscription while the page is shown, the current tightening cycle
// in a ring buffer for the chart, chart updates limited to a frame interval, and every decoded point handed to the
// page at once.

import { useEffect, useRef, useState } from "react";
import { BACK_END_LANGUAGE, fillText, translate } from "../../i18n";
import { describeCommandError } from "../commandClient";
import { startRealtimeStream, stopRealtimeStream, type SessionToken } from "../commands";
import { Channel } from "../transport";
import {
  createTorqueRingBuffer,
  feedCycleRingBuffer,
  idleCycleState,
  pointsOfStreamMessage,
  sameStreamPoint,
  toStreamStatus,
  type ChartPoint,
  type ChartSeries,
  type CycleState,
  type StreamMessage,
  type StreamPoint,
  type StreamStatus,
  type TorqueRingBuffer,
} from "./realtimeTorqueRaw";

export interface RealtimeTorqueStreamOptions {
  // Sent with the subscription; chart throttling is off when chartFrameIntervalMs is not above it.
  frameIntervalMs?: number;
  // Least time between two chart updates, by the page's clock.
  chartFrameIntervalMs?: number;
  torqueSource?: string;
  maxChartPoints?: number;
  includeAngleSeries?: boolean;
  // Points it refuses are not charted (they still reach onPoints).
  chartPointFilter?: (point: ChartPoint) => boolean;
  // Skips a point whose torque and angle equal the last charted one.
  dedupeUnchangedChartPoints?: boolean;
  // Called with the points of every batch message, as they arrive.
  onPoints?: (points: StreamPoint[]) => void;
  // A changed value clears the chart.
  resetKey?: unknown;
}

export interface RealtimeTorqueStreamState {
  status: StreamStatus | null;
  chartSeries: ChartSeries;
  latestPoint: StreamPoint | null;
}

const DEFAULT_FRAME_INTERVAL_MS = 16;
const DEFAULT_CHART_FRAME_INTERVAL_MS = 16;
const DEFAULT_MAX_CHART_POINTS = 600;

function emptySeries(withAngle: boolean): ChartSeries {
  return withAngle ? { timeMs: [], torqueNm: [], angleDeg: [] } : { timeMs: [], torqueNm: [] };
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

// The chart side of the hook, kept across renders: the ring, the cycle and the points waiting for the next update.
class ChartFeed {
  ring: TorqueRingBuffer | null = null;
  ringCapacity = 0;
  shownRing: TorqueRingBuffer | null = null;
  shownRevision = -1;
  cycle: CycleState = idleCycleState();
  pending: ChartPoint[] = [];
  lastUpdateAt: number | null = null;
  timer: ReturnType<typeof setTimeout> | null = null;

  // The ring of the wanted capacity; a changed capacity starts a new, empty one.
  ringOf(capacity: number, withAngle: boolean): TorqueRingBuffer {
    if (!this.ring || this.ringCapacity !== capacity) {
      this.ring = createTorqueRingBuffer(capacity);
      this.ringCapacity = capacity;
      this.ring.reset(withAngle);
    }
    return this.ring;
  }

  cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  // Empties the chart side. A batch that cannot be read keeps the time of the last update (`forgetLastUpdate`
  // false), so the throttle goes on counting from it; a reset or a lost connection starts afresh.
  clear(withAngle: boolean, forgetLastUpdate = true): void {
    this.cancelTimer();
    this.pending = [];
    if (forgetLastUpdate) this.lastUpdateAt = null;
    this.cycle = idleCycleState();
    this.ring?.reset(withAngle);
  }

  // Feeds the waiting points; answers the new series when the ring changed, else null.
  update(options: RealtimeTorqueStreamOptions, withAngle: boolean, now: number): ChartSeries | null {
    const ring = this.ringOf(options.maxChartPoints ?? DEFAULT_MAX_CHART_POINTS, withAngle);
    const points = this.pending;
    this.pending = [];
    this.lastUpdateAt = now;
    this.cycle = feedCycleRingBuffer(
      ring,
      points,
      this.cycle,
      options.chartPointFilter,
      options.dedupeUnchangedChartPoints ?? false,
    );
    if (ring === this.shownRing && ring.revision === this.shownRevision) return null;
    this.shownRing = ring;
    this.shownRevision = ring.revision;
    return ring.snapshot();
  }
}

export function useRealtimeTorqueStream(
  sessionToken: SessionToken,
  options: RealtimeTorqueStreamOptions = {},
): RealtimeTorqueStreamState {
  const frameIntervalMs = options.frameIntervalMs ?? DEFAULT_FRAME_INTERVAL_MS;
  const torqueSource = options.torqueSource ?? "static";
  const includeAngle = options.includeAngleSeries ?? false;
  const resetKey = options.resetKey;

  // Options that need no new subscription are read when a message arrives.
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const feedRef = useRef<ChartFeed | null>(null);
  feedRef.current ??= new ChartFeed();
  const feed = feedRef.current;

  const [state, setState] = useState<RealtimeTorqueStreamState>(() => ({
    status: null,
    chartSeries: emptySeries(includeAngle),
    latestPoint: null,
  }));

  const shownReset = useRef({ includeAngle, resetKey });
  useEffect(() => {
    const shown = shownReset.current;
    if (shown.includeAngle === includeAngle && Object.is(shown.resetKey, resetKey)) return;
    shownReset.current = { includeAngle, resetKey };
    feed.clear(includeAngle);
    setState((current) => ({ ...current, chartSeries: emptySeries(includeAngle), latestPoint: null }));
  }, [feed, includeAngle, resetKey]);

  useEffect(() => {
    let current = true;
    let subscriberId: number | null = null;

    const clearedState = (status: StreamStatus): RealtimeTorqueStreamState => ({
      status,
      chartSeries: emptySeries(includeAngle),
      latestPoint: null,
    });

    const handle = (message: StreamMessage) => {
      if (!current) return;
      if (message?.kind === "Status") {
        const status = toStreamStatus(message.payload);
        if (status === null) return;
        if (status.connected) {
          setState((previous) => ({ ...previous, status }));
        } else {
          feed.clear(includeAngle);
          setState(clearedState(status));
        }
        return;
      }
      let points;
      try {
        points = pointsOfStreamMessage(message, includeAngle);
      } catch (error) {
        feed.clear(includeAngle, false);
        setState(
          clearedState({
            state: "disconnected",
            connected: false,
            // Worded as the stream's other states are, whatever the current language.
            text: fillText(translate("streamStatus.formatError", BACK_END_LANGUAGE), { error: errorText(error) }),
            portName: null,
          }),
        );
        return;
      }
      const opts = optionsRef.current;
      if (points.streamPoints.length > 0) opts.onPoints?.(points.streamPoints);
      const latestPoint = points.latestPoint;
      if (points.chartPoints.length === 0) {
        setState((previous) =>
          sameStreamPoint(previous.latestPoint, latestPoint) ? previous : { ...previous, latestPoint },
        );
        return;
      }
      feed.pending.push(...points.chartPoints);
      const chartInterval = opts.chartFrameIntervalMs ?? DEFAULT_CHART_FRAME_INTERVAL_MS;
      const now = Date.now();
      const last = feed.lastUpdateAt;
      if (chartInterval <= frameIntervalMs || last === null || now - last >= chartInterval) {
        feed.cancelTimer();
        const series = feed.update(opts, includeAngle, now);
        setState((previous) =>
          series === null && previous.latestPoint === latestPoint
            ? previous
            : { ...previous, chartSeries: series ?? previous.chartSeries, latestPoint },
        );
        return;
      }
      feed.timer ??= setTimeout(
        () => {
          feed.timer = null;
          if (!current) return;
          const series = feed.update(optionsRef.current, includeAngle, Date.now());
          if (series !== null) setState((previous) => ({ ...previous, chartSeries: series }));
        },
        Math.max(0, chartInterval - (now - last)),
      );
      setState((previous) => (previous.latestPoint === latestPoint ? previous : { ...previous, latestPoint }));
    };

    const channel = new Channel<StreamMessage>(handle);
    handle({ kind: "Status", payload: { status: "Detecting" } });
    startRealtimeStream(sessionToken, channel, { frameIntervalMs, torqueSource }).then(
      (id) => {
        if (current) {
          subscriberId = id;
        } else {
          stopRealtimeStream(sessionToken, id).catch(() => {});
        }
      },
      (error: unknown) => {
        channel.close();
        handle({ kind: "Status", payload: { status: "Disconnected", message: { error: describeCommandError(error) } } });
      },
    );

    return () => {
      current = false;
      channel.close();
      feed.cancelTimer();
      if (subscriberId !== null) stopRealtimeStream(sessionToken, subscriberId).catch(() => {});
    };
  }, [feed, sessionToken, torqueSource, frameIntervalMs, includeAngle]);

  return state;
}
