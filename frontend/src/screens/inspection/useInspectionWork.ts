// The tool inspection page's work: the work session (started while the user may run the inspection), the live
// samples cut into cycles by the page's detector, the peak of each finished cycle sent as one capture, and the new
// round. A logical disconnect ends capture for the rest of the page's life; the session's operations (captures and
// round resets) run one after another through the session's serial queue.

import { useCallback, useEffect, useRef, useState, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
import { translate, type LanguageCode } from "../../i18n";
import { showConfirmDialog } from "../../shell/commandClient";
import {
  confirmToolInspectionCapture,
  resetToolInspectionCollectionSession,
  sendStaticTorqueStopWork,
  sendToolInspectionStartWork,
  type SessionToken,
} from "../../shell/commands";
import type { StreamStatus } from "../../shell/realtime/realtimeTorqueRaw";
import type { RealtimeTorqueStreamState } from "../../shell/realtime/useRealtimeTorqueStream";
import { isRfLogicallyConnected } from "../../shell/rfLink";
import type { WorkStartResult } from "../../shell/workSession";
import type { TelemetrySample } from "../work/useWorkPage";
import { useWorkSession } from "../work/useWorkSession";
import type { WorkTimeReminder } from "../work/useWorkTimeReminder";
import type { ErrorEntry } from "../work/workPageModel";
import {
  beginWorkStart,
  captureAllowed,
  closeCycle,
  discardCycle,
  enqueueForSession,
  feedSample,
  initialDetectorState,
  logicalDisconnect,
  workStarted,
  type CycleToken,
  type DetectorState,
} from "./cycleDetector";
import {
  captureInput,
  recentAfterAnswer,
  sampleOfStreamPoint,
  type CaptureAnswer,
  type InspectionProfileView,
  type ManualEntries,
  type RecentEntry,
} from "./inspectionPageModel";

export function streamUsable(status: StreamStatus | null): boolean {
  return status === null || status.connected || status.state === "detecting";
}

// The detector and what the page shows of the open cycle.
export interface InspectionCycle {
  detector: MutableRefObject<DetectorState>;
  livePeak: number;
  pulseShown: number;
  peakTimeShown: number;
  setLivePeak(value: number): void;
  // The open cycle dropped and its values cleared.
  reset(): void;
}

export function useInspectionCycle(): InspectionCycle & {
  setPulseShown(value: number): void;
  setPeakTimeShown(value: number): void;
} {
  const detector = useRef<DetectorState>(initialDetectorState());
  const [livePeak, setLivePeak] = useState(0);
  const [pulseShown, setPulseShown] = useState(0);
  const [peakTimeShown, setPeakTimeShown] = useState(0);
  const reset = useCallback(() => {
    detector.current = closeCycle(detector.current);
    setLivePeak(0);
    setPulseShown(0);
    setPeakTimeShown(0);
  }, []);
  return { detector, livePeak, pulseShown, peakTimeShown, setLivePeak, setPulseShown, setPeakTimeShown, reset };
}

export interface InspectionWorkInput {
  sessionToken: SessionToken;
  mayRun: boolean;
  mayReset: boolean;
  profile: InspectionProfileView;
  entries: ManualEntries;
  language: LanguageCode;
  reminder: WorkTimeReminder;
  cycle: ReturnType<typeof useInspectionCycle>;
  onCaptureConfirmed?: (answer: CaptureAnswer) => void | Promise<void>;
  showError(key: string, cause?: unknown): void;
  setError: Dispatch<SetStateAction<ErrorEntry | null>>;
  // A new round went through.
  onNewRound(): void;
}

export interface InspectionWork {
  stream: RealtimeTorqueStreamState;
  latest: CaptureAnswer | null;
  recent: RecentEntry[];
  collectionId: string | null;
  // The newest sample of the sample events, shown while the stream gives none.
  eventSample: TelemetrySample | null;
  resetAllowed: boolean;
  resetting: boolean;
  newRound(): Promise<void>;
}

interface InspectionCapture {
  owner: SessionToken;
  token: CycleToken;
  input: (start: boolean) => Record<string, unknown>;
}

export function useInspectionWork(input: InspectionWorkInput): InspectionWork {
  const { sessionToken, mayRun, mayReset, profile, language, cycle, showError, setError } = input;
  const { detector, setLivePeak, setPulseShown, setPeakTimeShown } = cycle;
  const [latest, setLatest] = useState<CaptureAnswer | null>(null);
  const [recent, setRecent] = useState<RecentEntry[]>([]);
  const [collectionId, setCollectionId] = useState<string | null>(null);
  const [eventSample, setEventSample] = useState<TelemetrySample | null>(null);
  const [allowedGeneration, setAllowedGeneration] = useState<number | null>(null);
  const [resetting, setResetting] = useState(false);
  const streamDelivered = useRef(false);
  const pendingEventSample = useRef<{ sample: TelemetrySample | null; frame: number | null }>({ sample: null, frame: null });
  // The generation of the start under way.
  const starting = useRef(0);
  // Values read by callbacks, never stale.
  const { entries, reminder, onCaptureConfirmed } = input;
  const live = useRef({ profile, collectionId, entries, language, mayRun, sessionToken, reminder, onCaptureConfirmed });
  live.current = { profile, collectionId, entries, language, mayRun, sessionToken, reminder, onCaptureConfirmed };
  const inputRef = useRef(input);
  inputRef.current = input;

  const gate = () => ({
    mayCapture: live.current.mayRun,
    profileReady: live.current.profile.loaded && live.current.profile.unitKnown,
  });

  const capture = (item: InspectionCapture) =>
    enqueueForSession(item.owner, async () => {
      if (item.token.discarded) return;
      const held = live.current.collectionId;
      try {
        const answer = await confirmToolInspectionCapture<CaptureAnswer>(item.owner, item.input(held === null));
        const size = live.current.profile.collectionSize;
        setLatest(answer);
        setRecent((current) => recentAfterAnswer(current, held, answer, size));
        setCollectionId(answer.collection_result_id);
        live.current.collectionId = answer.collection_result_id;
        setError(null);
        await live.current.onCaptureConfirmed?.(answer);
      } catch (failure: unknown) {
        showError("capabilityWork.captureFailed", failure);
      }
    });

  // Every sample through the detector.
  const feed = (samples: readonly TelemetrySample[]) => {
    for (const sample of samples) {
      const step = feedSample(detector.current, sample, gate());
      detector.current = step.state;
      for (const effect of step.effects) {
        if (effect.kind === "opened") live.current.reminder.start(live.current.profile.reminderSeconds);
        else {
          live.current.reminder.clear();
          const { cycle: closed } = effect;
          const { profile: shown, entries: typed, language: lang } = live.current;
          session.queueCapture({
            owner: live.current.sessionToken,
            token: closed.token,
            input: (start) => captureInput(closed, shown.mode, shown.unit, typed, lang, start),
          });
          setPulseShown(0);
          setPeakTimeShown(0);
        }
      }
      if (step.state.token !== null) {
        setError(null);
        setLivePeak(step.state.livePeakNm);
        setPulseShown(step.state.maxPulse);
        setPeakTimeShown(step.state.peakTimeSeconds);
      }
    }
  };

  // Capture stays off for the rest of the page's life.
  const dropCycle = () => {
    detector.current = logicalDisconnect(detector.current);
    live.current.reminder.clear();
    setAllowedGeneration(null);
    setEventSample(null);
    setLivePeak(0);
    setPulseShown(0);
    setPeakTimeShown(0);
    streamDelivered.current = false;
    const pending = pendingEventSample.current;
    if (pending.frame !== null) cancelAnimationFrame(pending.frame);
    pending.frame = null;
    pending.sample = null;
  };

  const session = useWorkSession<InspectionCapture>(
    {
      sessionToken,
      startKey: mayRun ? sessionToken : null,
      stopOnKeyChange: true,
      linkGate: isRfLogicallyConnected,
      startWork: (token) => sendToolInspectionStartWork<WorkStartResult>(token),
      stopWork: sendStaticTorqueStopWork,
      stream: { frameIntervalMs: 16, chartFrameIntervalMs: 33, torqueSource: "static", maxChartPoints: 600 },
      capture,
    },
    {
      onStarting: () => {
        const started = beginWorkStart(detector.current);
        detector.current = started.state;
        starting.current = started.generation;
      },
      // A start counts only while the link is up and no disconnect came since it began.
      onStarted: () => {
        const generation = starting.current;
        if (generation !== detector.current.generation || !isRfLogicallyConnected()) return;
        detector.current = workStarted(detector.current, generation);
        setAllowedGeneration(generation);
      },
      onStartFailed: (failure) => showError("workDashboard.startWorkFailed", failure),
      onStopping: () => live.current.reminder.clear(),
      onRealtimePoints: (points) => {
        if (points.length === 0) return;
        streamDelivered.current = true;
        feed(points.map(sampleOfStreamPoint));
      },
      // The sample events the back end sends when no stream subscriber took them.
      onSamples: (payload) => {
        const samples = payload as TelemetrySample[];
        if (streamUsable(streamStatus.current) && !streamDelivered.current) feed(samples);
        const pending = pendingEventSample.current;
        pending.sample = samples[samples.length - 1];
        pending.frame ??= requestAnimationFrame(() => {
          pending.frame = null;
          setEventSample(pending.sample);
        });
      },
      onSampleEventsFailed: (failure) => showError("workDashboard.liveTorqueUnavailable", failure),
      onLinkDown: dropCycle,
    },
  );
  const { stream } = session;
  const streamStatus = useRef(stream.status);
  streamStatus.current = stream.status;
  useEffect(() => {
    if (stream.latestPoint === null) streamDelivered.current = false;
  }, [stream.latestPoint]);
  useEffect(() => {
    const pending = pendingEventSample.current;
    return () => {
      if (pending.frame !== null) cancelAnimationFrame(pending.frame);
      pending.frame = null;
    };
  }, [sessionToken]);
  // A page opened while the link is down never captures.
  useEffect(() => {
    if (!isRfLogicallyConnected()) dropCycle();
    // Once, as the page opens.
  }, []);

  const allowed =
    allowedGeneration !== null &&
    allowedGeneration === detector.current.generation &&
    captureAllowed(detector.current, { mayCapture: mayRun, profileReady: profile.loaded && profile.unitKnown });
  const resetAllowed = allowed && mayReset;
  // The latest render's answer: the confirmation can stay open while the link drops or work stops.
  const resetAllowedNow = useRef(resetAllowed);
  resetAllowedNow.current = resetAllowed;

  const newRound = async () => {
    const tr = (key: string) => translate(key, language);
    setResetting(true);
    try {
      const confirmed = await showConfirmDialog(tr("capabilityWork.confirmNewRound"), tr("capabilityWork.newRoundConfirmButton"), tr("btn.cancel"));
      if (!confirmed || !resetAllowedNow.current) return;
      const openToken = detector.current.token;
      await enqueueForSession(sessionToken, async () => {
        try {
          await resetToolInspectionCollectionSession(sessionToken);
        } catch (failure: unknown) {
          showError("capabilityWork.resetFailed", failure);
          return;
        }
        const wasOpen = openToken !== null && detector.current.token === openToken;
        detector.current = discardCycle(detector.current, openToken);
        if (wasOpen) {
          live.current.reminder.clear();
          setPulseShown(0);
          setPeakTimeShown(0);
        }
        setCollectionId(null);
        live.current.collectionId = null;
        setLatest(null);
        setEventSample(null);
        setRecent([]);
        if (detector.current.token === null) setLivePeak(0);
        setError(null);
        inputRef.current.onNewRound();
      });
    } finally {
      setResetting(false);
    }
  };

  return { stream, latest, recent, collectionId, eventSample, resetAllowed, resetting, newRound };
}
