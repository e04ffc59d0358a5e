// The frame of the measurement work pages (torque wrench, power tool, torque & angle, torque inspection; the batch
// and tool inspection pages build on it too). One mechanism, a mode per page:
//
// - A page describes itself once in a `WorkPageSpec` (its mode, start command, stream source, binary event, the
//   reads it needs, its error texts) and calls `useWorkPage(spec, props, handlers)` on every render.
// - The frame loads the profile (canonical unit), the torque factor and, where asked, the global multiplier, and
//   holds the page's work session (`useWorkSession`): work started once loaded and stopped when the page goes or
//   the token changes, the realtime stream, the sample events, the page's binary event, the captures and the RF
//   link. It keeps the counters, status, workpiece number and revision, batch overlay, error line and the QC
//   indicator.
// - The page plugs in its cycle detector through `handlers` (samples in, captures out): it feeds what arrives to a
//   pure reducer over samples and queues each finished cycle with `queueCapture`, which the frame's queue sends
//   (or the page's own capture call, applying the answers with `applyAnswer` and `confirmCapture`). `isCycleOpen` tells the frame whether an answer may empty
//   the workpiece field.
// - `WorkPageLayout` draws the shared layout around what the page adds (title, sensor summary, readings, chart,
//   parameters).

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLanguage, type LanguageCode } from "../../i18n";
import { readWorkRuntime, type JsonRecord } from "../../shell/commandClient";
import {
  confirmDynamicTorqueCapture,
  confirmStaticTorqueCapture,
  confirmTorqueAngleCapture,
  confirmTorqueTestCapture,
  type SessionToken,
} from "../../shell/commands";
import {
  buildCycleSeries,
  decodeBinaryBatch,
  idleCycleState,
  type BinaryBatchInput,
  type ChartPoint,
  type ChartSeries,
  type CycleState,
  type StreamPoint,
  type StreamStatus,
} from "../../shell/realtime/realtimeTorqueRaw";
import type { RealtimeTorqueStreamState } from "../../shell/realtime/useRealtimeTorqueStream";
import { createCaptureQueue, type CaptureQueue } from "./captureQueue";
import { useQcIndicator } from "./useQcIndicator";
import { SAMPLE_BATCH_EVENT, useWorkSession } from "./useWorkSession";
import type { WorkPhase } from "./workSessionMachine";
import {
  canonicalProfile,
  countAnswer,
  errorLineText,
  initialCounters,
  torqueScaleOf,
  gearRatioOf,
  type CaptureResult,
  type ErrorEntry,
  type ErrorTextRules,
  type WorkCounters,
  type WorkPageMode,
  type WorkProfile,
} from "./workPageModel";

export { SAMPLE_BATCH_EVENT };
export const OWN_SERIES_POINTS = 600;
const OVERLAY_MS = 1000;

// One buffered sample of the sample events (every key is always sent); torques in hundredths of N·m.
export interface TelemetrySample {
  static_torque_raw: number;
  dynamic_hydraulic_raw: number;
  dynamic_impact_raw: number;
  seating_angle_degrees: number;
  instantaneous_torque_raw: number;
  angular_velocity_dps: number;
  pulse: number;
  battery_percent: number;
}

// What the shell hands every work page.
export interface WorkDashboardProps {
  sessionToken: SessionToken;
  // Accepted; the pages do not use it.
  pendingOutboxCount?: number;
  // Called with every capture answer; the shell takes its `pending_outbox_count`.
  onCaptureConfirmed?: (result: CaptureResult) => void | Promise<void>;
  // Present only when the user may edit the mode's settings.
  onEditSettings?: () => void;
  onOpenRecords?: () => void;
}

export interface WorkPageSpec {
  mode: WorkPageMode;
  // The mode's start command; the controller checks the context id in its answer.
  startWork: (sessionToken: SessionToken) => Promise<unknown>;
  allowDisconnectedRecovery?: boolean;
  // The global torque multiplier is read too (pages that show angles).
  readsMultiplier?: boolean;
  // A failed torque factor read fails the load (else it counts as factor 1).
  factorFailureFailsLoad?: boolean;
  loadFailedKey: string;
  errorTexts: ErrorTextRules;
  torqueSource: string;
  includeAngleSeries?: boolean;
  dedupeChart?: boolean;
  // A changed value restarts the realtime chart.
  chartResetKey?: unknown;
  binaryEvent: string;
  // Subscription attempts of the sample events, 250 ms apart (default 1).
  sampleBatchAttempts?: number;
  // The window's "storage" event counts as a change of the RF link too.
  watchStorage?: boolean;
  // The page's own chart series while the realtime chart is empty: torque (raw, hundredths of N·m) and, for an
  // angle series, the angle of a sample event.
  ownSeries?: { torqueRaw: (sample: TelemetrySample) => number; angle?: (sample: TelemetrySample) => number | null };
  // The page's own capture call in place of the frame's queue; its promise settles once the capture is answered or
  // given up.
  capture?: (entry: QueuedCapture, props: WorkDashboardProps) => Promise<unknown>;
}

// The page's part: every callback is optional and read when it is needed, so it may change on every render.
export interface WorkPageHandlers {
  // Realtime points while the RF link is logically connected.
  onRealtimePoints?: (points: StreamPoint[]) => void;
  // Sample events while connected (never empty).
  onSamples?: (samples: TelemetrySample[]) => void;
  // Decoded binary points of the page's event while connected.
  onBinaryPoints?: (points: StreamPoint[]) => void;
  onStreamStatus?: (status: StreamStatus | null) => void;
  // The link was logically disconnected: the page drops its cycle.
  onLogicalDisconnect?: () => void;
  onWorkStarted?: () => void;
  isCycleOpen?: () => boolean;
}

export interface QueuedCapture {
  sessionToken: SessionToken;
  input: JsonRecord;
  revision: number;
}

interface FrameCapture extends QueuedCapture {
  settled: () => void;
}

export interface ApplyContext {
  revision: number;
  // The page still shows what was measured (default true).
  display?: boolean;
  // The token the capture was queued with, when the page requires it unchanged to empty the workpiece field.
  sessionToken?: SessionToken;
}

export interface LatestValues {
  profile: WorkProfile | null;
  torqueScale: number;
  sessionToken: SessionToken;
  revision: number;
  workpiece: string;
}

export interface WorkPage {
  mode: WorkPageMode;
  language: LanguageCode;
  sessionToken: SessionToken;
  // The work session's phase.
  phase: WorkPhase;
  profile: WorkProfile | null;
  loaded: boolean;
  unit: string;
  torqueFactor: unknown;
  torqueScale: number;
  gearRatio: number;
  counters: WorkCounters;
  overlayShown: boolean;
  setStatus(status: string): void;
  editWorkpiece(text: string): void;
  // OK, NOK and total to 0, with the batch counter (and the overlay) when `batch`.
  resetCounters(batch: boolean): void;
  error: ErrorEntry | null;
  errorText: string | null;
  setError(key: string, error?: unknown): void;
  clearError(key?: string): void;
  rfConnected: boolean;
  stream: RealtimeTorqueStreamState;
  ownSeries: ChartSeries;
  clearOwnSeries(): void;
  newestSample: TelemetrySample | null;
  newestBinaryPoint: StreamPoint | null;
  clearLive(): void;
  // The page's capture chain: strictly one after another; a failed capture is not sent again.
  queueCapture(input: JsonRecord, revision: number): void;
  applyAnswer(result: CaptureResult, context: ApplyContext): void;
  confirmCapture(result: CaptureResult): Promise<void>;
  // Read in callbacks, never stale.
  latest: { readonly current: LatestValues };
}

const CAPTURE_COMMANDS: Readonly<Record<WorkPageMode, (token: SessionToken, input: JsonRecord) => Promise<unknown>>> = {
  torque_wrench: confirmStaticTorqueCapture,
  power_tool: confirmDynamicTorqueCapture,
  torque_angle: confirmTorqueAngleCapture,
  torque_inspection: confirmTorqueTestCapture,
};

export function captureCommandOf(mode: WorkPageMode) {
  return CAPTURE_COMMANDS[mode];
}

interface LoadedProfile {
  sessionToken: SessionToken;
  profile: WorkProfile;
  factor: unknown;
  multiplier: unknown;
}

function emptySeries(withAngle: boolean): ChartSeries {
  return withAngle ? { timeMs: [], torqueNm: [], angleDeg: [] } : { timeMs: [], torqueNm: [] };
}

function qcStatusOf(result: CaptureResult): string {
  return typeof result?.qc_status === "string" ? result.qc_status : "NOK";
}

export function useWorkPage(spec: WorkPageSpec, props: WorkDashboardProps, handlers: WorkPageHandlers): WorkPage {
  const { sessionToken } = props;
  const [language] = useLanguage();
  const specRef = useRef(spec);
  specRef.current = spec;
  const handlersRef = useRef(handlers);
  handlersRef.current = handlers;
  const propsRef = useRef(props);
  propsRef.current = props;

  const [load, setLoad] = useState<LoadedProfile | null>(null);
  const [counters, setCounters] = useState<WorkCounters>(() => initialCounters());
  const [overlayShown, setOverlayShown] = useState(false);
  const [error, setErrorEntry] = useState<ErrorEntry | null>(null);
  const [newestSample, setNewestSample] = useState<TelemetrySample | null>(null);
  const [newestBinaryPoint, setNewestBinaryPoint] = useState<StreamPoint | null>(null);
  const withAngle = spec.includeAngleSeries ?? false;
  const [ownSeries, setOwnSeries] = useState<ChartSeries>(() => emptySeries(withAngle));

  const loaded = load !== null && load.sessionToken === sessionToken;
  const profile = loaded ? load.profile : null;
  const torqueScale = torqueScaleOf(profile, loaded ? load.factor : undefined);
  const gearRatio = gearRatioOf(profile, loaded ? load.multiplier : undefined);
  const unit = profile?.torque_unit ?? "Nm";

  const current = useRef<LatestValues>({ profile, torqueScale, sessionToken, revision: 0, workpiece: "" });
  current.current = { profile, torqueScale, sessionToken, revision: counters.revision, workpiece: counters.workpiece };

  const setError = useCallback((key: string, failure?: unknown) => setErrorEntry({ key, error: failure }), []);
  const clearError = useCallback(
    (key?: string) => setErrorEntry((entry) => (entry === null || (key !== undefined && entry.key !== key) ? entry : null)),
    [],
  );

  // Loading: the profile with the factor (and the multiplier) read together; a new token starts afresh.
  useEffect(() => {
    let alive = true;
    const { mode, readsMultiplier, factorFailureFailsLoad, loadFailedKey } = specRef.current;
    const scope = { mode };
    setCounters((previous) => ({ ...previous, workpiece: "" }));
    void Promise.allSettled([
      readWorkRuntime(sessionToken, scope, "recipe"),
      readWorkRuntime(sessionToken, scope, "torque_factor"),
      readsMultiplier ? readWorkRuntime(sessionToken, scope, "torque_multiplier") : Promise.resolve(null),
    ]).then(([recipe, factor, multiplier]) => {
      if (!alive) return;
      if (recipe.status === "rejected") return setError(loadFailedKey, recipe.reason);
      if (factor.status === "rejected" && factorFailureFailsLoad) return setError(loadFailedKey, factor.reason);
      let loadedProfile: WorkProfile;
      try {
        loadedProfile = canonicalProfile(recipe.value);
      } catch (failure: unknown) {
        return setError(loadFailedKey, failure);
      }
      const workpiece = typeof loadedProfile.workpiece_number === "string" ? loadedProfile.workpiece_number : "";
      setCounters((previous) => ({ ...previous, workpiece, revision: previous.revision + 1 }));
      setLoad({
        sessionToken,
        profile: loadedProfile,
        factor: factor.status === "fulfilled" ? factor.value : undefined,
        multiplier: multiplier.status === "fulfilled" ? multiplier.value : undefined,
      });
    });
    return () => {
      alive = false;
    };
  }, [sessionToken, setError]);

  // The page's own series: binary points while the realtime chart is empty; sample events once per animation frame
  // until a binary point above 0 has arrived.
  const own = useRef<{ cycle: CycleState; binarySeen: boolean; pending: TelemetrySample[]; frame: number | null }>({
    cycle: idleCycleState(),
    binarySeen: false,
    pending: [],
    frame: null,
  });
  const feedOwnSeries = useCallback(
    (points: ChartPoint[]) => {
      setOwnSeries((series) => {
        const built = buildCycleSeries(series, points, OWN_SERIES_POINTS, own.current.cycle, true);
        own.current.cycle = built.cycle;
        return built.series;
      });
    },
    [],
  );
  const clearOwnSeries = useCallback(() => {
    const state = own.current;
    if (state.frame !== null) cancelAnimationFrame(state.frame);
    state.frame = null;
    state.pending = [];
    state.cycle = idleCycleState();
    state.binarySeen = false;
    setOwnSeries(emptySeries(withAngle));
  }, [withAngle]);
  useEffect(() => () => {
    if (own.current.frame !== null) cancelAnimationFrame(own.current.frame);
  }, []);

  const clearLive = useCallback(() => {
    setNewestSample(null);
    setNewestBinaryPoint(null);
  }, []);

  // The page's samples: the newest is shown, and while the realtime chart is empty they feed the page's own series
  // once per animation frame until a binary point above 0 has arrived.
  const onSamples = (payload: unknown[]) => {
    const samples = payload as TelemetrySample[];
    clearError("workDashboard.liveTorqueUnavailable");
    setNewestSample(samples[samples.length - 1]);
    const ownSpec = specRef.current.ownSeries;
    const state = own.current;
    if (ownSpec && !state.binarySeen && streamRef.current.chartSeries.timeMs.length === 0) {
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

  // The binary event of the page's source.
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
    if (specRef.current.ownSeries && streamRef.current.chartSeries.timeMs.length === 0) {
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

  // Work runs while the profile of this token is loaded; leaving the page or a new token stops it.
  const session = useWorkSession<QueuedCapture>(
    {
      sessionToken,
      startKey: loaded ? sessionToken : null,
      stopOnKeyChange: true,
      startWork: spec.startWork,
      allowDisconnectedRecovery: spec.allowDisconnectedRecovery,
      stream: {
        torqueSource: spec.torqueSource,
        frameIntervalMs: 16,
        chartFrameIntervalMs: 33,
        maxChartPoints: OWN_SERIES_POINTS,
        includeAngleSeries: withAngle,
        dedupeUnchangedChartPoints: spec.dedupeChart ?? false,
        resetKey: spec.chartResetKey,
      },
      sampleAttempts: spec.sampleBatchAttempts,
      binaryEvent: spec.binaryEvent,
      watchStorage: spec.watchStorage,
      capture: (entry) => {
        const pageCapture = specRef.current.capture;
        if (pageCapture) return pageCapture(entry, propsRef.current);
        return new Promise<void>((settled) => queue.current?.push({ ...entry, settled }));
      },
    },
    {
      onStarted: () => {
        clearError("workDashboard.startWorkFailed");
        handlersRef.current.onWorkStarted?.();
      },
      onStartFailed: (failure) => setError("workDashboard.startWorkFailed", failure),
      onRealtimePoints: (points) => handlersRef.current.onRealtimePoints?.(points),
      onSamples,
      onSampleEventsFailed: (failure) => setError("workDashboard.liveTorqueUnavailable", failure),
      onBinaryBatch,
      // A logical disconnect drops the page's cycle and the live values.
      onLinkDown: () => {
        clearLive();
        clearOwnSeries();
        handlersRef.current.onLogicalDisconnect?.();
      },
    },
  );
  const { stream, rfConnected } = session;
  const streamRef = useRef(stream);
  streamRef.current = stream;
  useEffect(() => handlersRef.current.onStreamStatus?.(stream.status), [stream.status]);

  // Counters, answers and the overlay.
  useEffect(() => {
    if (counters.overlay === 0) return undefined;
    setOverlayShown(true);
    const timer = setTimeout(() => setOverlayShown(false), OVERLAY_MS);
    return () => clearTimeout(timer);
  }, [counters.overlay]);

  const applyAnswer = useCallback((result: CaptureResult, context: ApplyContext) => {
    const display = context.display ?? true;
    const profileNow = current.current.profile;
    const sameToken = context.sessionToken === undefined || context.sessionToken === current.current.sessionToken;
    const mayEmptyWorkpiece = sameToken && !(handlersRef.current.isCycleOpen?.() ?? false);
    setCounters((previous) =>
      countAnswer(previous, qcStatusOf(result), {
        revision: context.revision,
        mayEmptyWorkpiece,
        display,
        batchEnabled: profileNow?.batch_enabled === true,
        batchCount: profileNow?.batch_count,
      }),
    );
    if (display) setErrorEntry(null);
  }, []);

  const confirmCapture = useCallback(async (result: CaptureResult) => {
    await propsRef.current.onCaptureConfirmed?.(result);
  }, []);

  const queue = useRef<CaptureQueue<FrameCapture> | null>(null);
  queue.current ??= createCaptureQueue<FrameCapture, CaptureResult>({
    send: (entry) => CAPTURE_COMMANDS[specRef.current.mode](entry.sessionToken, entry.input) as Promise<CaptureResult>,
    keepAfterFailure: () => false,
    answered: async (entry, result) => {
      try {
        applyAnswer(result, { revision: entry.revision, sessionToken: entry.sessionToken });
        await confirmCapture(result);
      } finally {
        entry.settled();
      }
    },
    failed: (entry, failure) => {
      setError("workDashboard.saveMeasurementFailed", failure);
      entry.settled();
    },
  });
  const { queueCapture: queueSessionCapture } = session;
  const queueCapture = useCallback(
    (input: JsonRecord, revision: number) =>
      queueSessionCapture({ sessionToken: current.current.sessionToken, input, revision }),
    [queueSessionCapture],
  );

  const setStatus = useCallback((status: string) => setCounters((previous) => ({ ...previous, status })), []);
  const editWorkpiece = useCallback(
    (text: string) => setCounters((previous) => ({ ...previous, workpiece: text, revision: previous.revision + 1 })),
    [],
  );
  const resetCounters = useCallback((batch: boolean) => {
    setCounters((previous) => ({ ...previous, ok: 0, nok: 0, total: 0, batch: batch ? 0 : previous.batch }));
    if (batch) setOverlayShown(false);
  }, []);

  useQcIndicator(sessionToken, counters.status);

  const errorText = useMemo(
    () => (error === null ? null : errorLineText(error, spec.errorTexts, language)),
    [error, spec.errorTexts, language],
  );

  return {
    mode: spec.mode,
    language,
    sessionToken,
    phase: session.phase,
    profile,
    loaded,
    unit,
    torqueFactor: loaded ? load.factor : undefined,
    torqueScale,
    gearRatio,
    counters,
    overlayShown,
    setStatus,
    editWorkpiece,
    resetCounters,
    error,
    errorText,
    setError,
    clearError,
    rfConnected,
    stream,
    ownSeries,
    clearOwnSeries,
    newestSample,
    newestBinaryPoint,
    clearLive,
    queueCapture,
    applyAnswer,
    confirmCapture,
    latest: current,
  };
}
