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
//
// The frame's parts, by subject: `useWorkProfileLoad` (the load), `useWorkReadings` (the live values and the page's
// own series), `useWorkAnswers` (the capture queue, the counting of answers and the overlay) and
// `useWorkPageFields` (the counters and the error line).

import { useCallback, useEffect, useRef } from "react";
import { useLanguage, type LanguageCode } from "../../i18n";
import type { JsonRecord } from "../../shell/commandClient";
import type { SessionToken } from "../../shell/commands";
import type { ChartSeries, StreamPoint, StreamStatus } from "../../shell/realtime/realtimeTorqueRaw";
import type { RealtimeTorqueStreamState } from "../../shell/realtime/useRealtimeTorqueStream";
import { useQcIndicator } from "./useQcIndicator";
import { useWorkAnswers } from "./useWorkAnswers";
import { useErrorLine, useWorkCounters } from "./useWorkPageFields";
import { useWorkProfileLoad } from "./useWorkProfileLoad";
import { OWN_SERIES_POINTS, useWorkReadings } from "./useWorkReadings";
import { SAMPLE_BATCH_EVENT, useWorkSession } from "./useWorkSession";
import type { WorkPhase } from "./workSessionMachine";
import {
  torqueScaleOf,
  gearRatioOf,
  type CaptureResult,
  type ErrorEntry,
  type ErrorTextRules,
  type WorkCounters,
  type WorkPageMode,
  type WorkProfile,
} from "./workPageModel";

export { SAMPLE_BATCH_EVENT, OWN_SERIES_POINTS };
export { captureCommandOf } from "./useWorkAnswers";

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

export function useWorkPage(spec: WorkPageSpec, props: WorkDashboardProps, handlers: WorkPageHandlers): WorkPage {
  const { sessionToken } = props;
  const [language] = useLanguage();
  const specRef = useRef(spec);
  specRef.current = spec;
  const handlersRef = useRef(handlers);
  handlersRef.current = handlers;
  const propsRef = useRef(props);
  propsRef.current = props;

  const { error, errorText, setError, clearError } = useErrorLine(spec.errorTexts, language);
  const { counters, setCounters, setStatus, editWorkpiece } = useWorkCounters();

  // A new token starts afresh.
  const load = useWorkProfileLoad(sessionToken, specRef, setError, setCounters);
  const loaded = load !== null && load.sessionToken === sessionToken;
  const profile = loaded ? load.profile : null;
  const torqueScale = torqueScaleOf(profile, loaded ? load.factor : undefined);
  const gearRatio = gearRatioOf(profile, loaded ? load.multiplier : undefined);
  const unit = profile?.torque_unit ?? "Nm";

  const current = useRef<LatestValues>({ profile, torqueScale, sessionToken, revision: 0, workpiece: "" });
  current.current = { profile, torqueScale, sessionToken, revision: counters.revision, workpiece: counters.workpiece };

  const withAngle = spec.includeAngleSeries ?? false;
  const readings = useWorkReadings({
    specRef,
    handlersRef,
    withAngle,
    chartEmpty: () => streamRef.current.chartSeries.timeMs.length === 0,
    setError,
    clearError,
  });
  const { clearLive, clearOwnSeries } = readings;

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
        return new Promise<void>((settled) => answers.pushCapture(entry, settled));
      },
    },
    {
      onStarted: () => {
        clearError("workDashboard.startWorkFailed");
        handlersRef.current.onWorkStarted?.();
      },
      onStartFailed: (failure) => setError("workDashboard.startWorkFailed", failure),
      onRealtimePoints: (points) => handlersRef.current.onRealtimePoints?.(points),
      onSamples: readings.onSamples,
      onSampleEventsFailed: (failure) => setError("workDashboard.liveTorqueUnavailable", failure),
      onBinaryBatch: readings.onBinaryBatch,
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

  const answers = useWorkAnswers({
    specRef,
    handlersRef,
    propsRef,
    current,
    counters,
    setCounters,
    setError,
    clearError,
  });
  const { queueCapture: queueSessionCapture } = session;
  const queueCapture = useCallback(
    (input: JsonRecord, revision: number) =>
      queueSessionCapture({ sessionToken: current.current.sessionToken, input, revision }),
    [queueSessionCapture],
  );

  useQcIndicator(sessionToken, counters.status);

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
    overlayShown: answers.overlayShown,
    setStatus,
    editWorkpiece,
    resetCounters: answers.resetCounters,
    error,
    errorText,
    setError,
    clearError,
    rfConnected,
    stream,
    ownSeries: readings.ownSeries,
    clearOwnSeries,
    newestSample: readings.newestSample,
    newestBinaryPoint: readings.newestBinaryPoint,
    clearLive,
    queueCapture,
    applyAnswer: answers.applyAnswer,
    confirmCapture: answers.confirmCapture,
    latest: current,
  };
}
