// The work page's live readings: the newest sample and binary point, and the page's own chart series. The own
// series stands in while the realtime chart is empty: binary points go straight in, sample events once per
// animation frame until a binary point above 0 has arrived.

import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import {
  buildCycleSeries,
  decodeBinaryBatch,
  idleCycleState,
  type BinaryBatchInput,
  type ChartPoint,
  type ChartSeries,
  type CycleState,
  type StreamPoint,
} from "../../shell/realtime/realtimeTorqueRaw";
import type { TelemetrySample, WorkPageHandlers, WorkPageSpec } from "./useWorkPage";

export const OWN_SERIES_POINTS = 600;

export interface WorkReadingsOptions {
  specRef: RefObject<WorkPageSpec>;
  handlersRef: RefObject<WorkPageHandlers>;
  withAngle: boolean;
  // Read when samples arrive: the realtime chart has no point yet.
  chartEmpty: () => boolean;
  setError: (key: string, failure?: unknown) => void;
  clearError: (key?: string) => void;
}

export interface WorkReadings {
  ownSeries: ChartSeries;
  clearOwnSeries(): void;
  newestSample: TelemetrySample | null;
  newestBinaryPoint: StreamPoint | null;
  clearLive(): void;
  // The work session's sample events and the page's binary event.
  onSamples(payload: unknown[]): void;
  onBinaryBatch(payload: unknown): void;
}

function emptySeries(withAngle: boolean): ChartSeries {
  return withAngle ? { timeMs: [], torqueNm: [], angleDeg: [] } : { timeMs: [], torqueNm: [] };
}

export function useWorkReadings(options: WorkReadingsOptions): WorkReadings {
  const { specRef, handlersRef, withAngle, chartEmpty, setError, clearError } = options;
  const [newestSample, setNewestSample] = useState<TelemetrySample | null>(null);
  const [newestBinaryPoint, setNewestBinaryPoint] = useState<StreamPoint | null>(null);
  const [ownSeries, setOwnSeries] = useState<ChartSeries>(() => emptySeries(withAngle));

  const own = useRef<{ cycle: CycleState; binarySeen: boolean; pending: TelemetrySample[]; frame: number | null }>({
    cycle: idleCycleState(),
    binarySeen: false,
    pending: [],
    frame: null,
  });
  const feedOwnSeries = useCallback((points: ChartPoint[]) => {
    setOwnSeries((series) => {
      const built = buildCycleSeries(series, points, OWN_SERIES_POINTS, own.current.cycle, true);
      own.current.cycle = built.cycle;
      return built.series;
    });
  }, []);
  const clearOwnSeries = useCallback(() => {
    const state = own.current;
    if (state.frame !== null) cancelAnimationFrame(state.frame);
    state.frame = null;
    state.pending = [];
    state.cycle = idleCycleState();
    state.binarySeen = false;
    setOwnSeries(emptySeries(withAngle));
  }, [withAngle]);
  useEffect(
    () => () => {
      if (own.current.frame !== null) cancelAnimationFrame(own.current.frame);
    },
    [],
  );

  const clearLive = useCallback(() => {
    setNewestSample(null);
    setNewestBinaryPoint(null);
  }, []);

  const onSamples = (payload: unknown[]) => {
    const samples = payload as TelemetrySample[];
    clearError("workDashboard.liveTorqueUnavailable");
    setNewestSample(samples[samples.length - 1]);
    const ownSpec = specRef.current.ownSeries;
    const state = own.current;
    if (ownSpec && !state.binarySeen && chartEmpty()) {
      state.pending.push(...samples);
      state.frame ??= requestAnimationFrame(() => {
        state.frame = null;
        const now = Date.now();
        const points = state.pending.map((sample, index): ChartPoint => {
          const point: ChartPoint = { timeMs: now + index, torqueNm: ownSpec.torqueRaw(sample) / 100 };
          if (ownSpec.angle) point.angleDeg = ownSpec.angle(sample);
          return point;
        });
        state.pending = [];
        feedOwnSeries(points);
      });
    }
    handlersRef.current.onSamples?.(samples);
  };

  const onBinaryBatch = (payload: unknown) => {
    let points: StreamPoint[];
    try {
      points = decodeBinaryBatch(payload as BinaryBatchInput);
    } catch (failure: unknown) {
      setError("workDashboard.binaryDataInvalid", failure);
      return;
    }
    if (points.length === 0) return;
    setNewestBinaryPoint(points[points.length - 1]);
    if (specRef.current.ownSeries && chartEmpty()) {
      if (points.some((point) => point.torque > 0)) own.current.binarySeen = true;
      feedOwnSeries(
        points.map((point) =>
          specRef.current.includeAngleSeries
            ? { timeMs: point.time_ms, torqueNm: point.torque, angleDeg: point.angle }
            : { timeMs: point.time_ms, torqueNm: point.torque },
        ),
      );
    }
    handlersRef.current.onBinaryPoints?.(points);
  };

  return { ownSeries, clearOwnSeries, newestSample, newestBinaryPoint, clearLive, onSamples, onBinaryBatch };
}
