// The batch work page's work: the work session (the active step of the chosen combination started on the tool, the
// live samples while the link is logically connected), the live samples cut into cycles by the page's detector,
// and each finished cycle handed to the step completion, one at a time. The back end's answer moves the page on:
// the next step, the combination started again (with the overlay) or, once it is finished, the overlay and then the
// settings.

import { useCallback, useEffect, useRef, useState } from "react";
import { playAlarm } from "../../shell/alarm";
import { completeBatchOperationStep, sendBatchOperationStartWork, type SessionToken } from "../../shell/commands";
import type { RealtimeTorqueStreamState } from "../../shell/realtime/useRealtimeTorqueStream";
import { useWorkSession } from "../work/useWorkSession";
import {
  BatchCycleDetector,
  binaryCycleSamples,
  CompletionQueue,
  hasAngleSeries,
  jsonCycleSample,
  pointCycleSample,
  queuedCompletionAction,
  sourceRecordId,
  stepBinaryBatchEvent,
  stepTorqueSource,
  type BatchProgress,
  type BatchStep,
  type CycleReading,
  type CycleSample,
  type QueuedCompletion,
  type StepSetup,
} from "./batchCycleModel";
import { finishedRecipe, type LoadedBatchRecipe } from "./batchDashboardView";
import type { BatchRecipeRead, SetBatchError } from "./useBatchRecipe";

const OVERLAY_MS = 1000;

export function emptyReading(): CycleReading {
  return { peakNm: null, angleTorqueNm: null, angle: null, maxAngle: null, pulseMax: null, peakTimeSeconds: null };
}

export interface BatchWorkInput {
  sessionToken: SessionToken;
  recipe: LoadedBatchRecipe | null;
  activeStep: BatchStep | null;
  // The active step's setup; null while there is none or its unit is not supported.
  setup: StepSetup | null;
  unsupportedUnit: string | null;
  // A work STOP of this session is unconfirmed: no work is started.
  stopUnconfirmed: boolean;
  read: BatchRecipeRead;
  setError: SetBatchError;
  // Opens the settings after a finished combination's overlay.
  onEditSettings?: () => void;
}

export interface BatchWork {
  stream: RealtimeTorqueStreamState;
  rfConnected: boolean;
  shownVerdict: string | null;
  cycleOpen: boolean;
  // The open cycle's values, else the last closed cycle's of the active step, else none.
  cycleValues: CycleReading;
  overlayShown: boolean;
  // The completion queue is running; `queueIdle`: nothing is running or waiting in it.
  queueRunning: boolean;
  queueIdle: boolean;
  switching: boolean;
  // Stops the work and gives the page to `select`; when the stop is not confirmed the recipe stays.
  switchTo(select: () => void): void;
}

interface CompletionQueueParts {
  settle(item: QueuedCompletion): void;
  input(): BatchWorkInput;
  generation(): number;
  setShownVerdict(verdict: string): void;
  // The combination was started again / finished.
  restarted(): void;
  finished(): void;
  setQueueRunning(running: boolean): void;
}

// The page's completion queue: each answer shows its verdict (while no newer cycle began), clears the error line,
// sounds the notice, and reloads the recipe or marks it finished.
function completionQueue(parts: CompletionQueueParts): CompletionQueue {
  const { settle, input } = parts;
  return new CompletionQueue({
    complete: (item) => completeBatchOperationStep<BatchProgress>(input().sessionToken, { ...item }),
    generation: parts.generation,
    answered: async (item, _answer, outcome) => {
      try {
        if (outcome.showVerdict) parts.setShownVerdict(outcome.verdict);
        input().setError(null);
        if (outcome.notice) playAlarm("NOTICE");
        if (outcome.finished) {
          input().read.setLoaded((current) =>
            current?.recipe ? { ...current, recipe: finishedRecipe(current.recipe) } : current,
          );
          return;
        }
        const refreshed = await input().read.reload();
        if (!refreshed) input().setError({ key: "workDashboard.refreshRecordsFailed" });
        if (outcome.restarted) parts.restarted();
      } finally {
        settle(item);
      }
    },
    succeeded: (item) => {
      input().setError(null);
      settle(item);
    },
    failed: (item, failure) => {
      input().setError({ key: "workDashboard.saveMeasurementFailed", error: failure });
      settle(item);
    },
    runningChanged: parts.setQueueRunning,
    runEnded: (finished) => {
      if (finished) parts.finished();
    },
  });
}

// The step's source; the chart starts afresh with each step and each logical disconnect.
function streamOptions(activeStep: BatchStep | null, chartReset: number) {
  return {
    torqueSource: activeStep ? stepTorqueSource(activeStep) : "batch_operation_static",
    frameIntervalMs: 16,
    chartFrameIntervalMs: 33,
    maxChartPoints: 600,
    includeAngleSeries: activeStep ? hasAngleSeries(activeStep.category) : false,
    resetKey: `${activeStep?.id ?? ""}|${chartReset}`,
  };
}

export function useBatchWork(input: BatchWorkInput): BatchWork {
  const { sessionToken, recipe, activeStep, setup, unsupportedUnit, stopUnconfirmed, setError } = input;
  const inputRef = useRef(input);
  inputRef.current = input;

  const [shownVerdict, setShownVerdict] = useState<string | null>(null);
  const [cycleReading, setCycleReading] = useState<CycleReading>(emptyReading);
  const [cycleOpen, setCycleOpen] = useState(false);
  const [restartCounter, setRestartCounter] = useState(0);
  const [overlay, setOverlay] = useState(0);
  const [overlayShown, setOverlayShown] = useState(false);
  const [queueRunning, setQueueRunning] = useState(false);
  const [switching, setSwitching] = useState(false);
  const [chartReset, setChartReset] = useState(0);
  const [lastReading, setLastReading] = useState<{ stepId: string; reading: CycleReading } | null>(null);

  const ready = recipe !== null;
  const loadedCombination = recipe?.combination.id ?? null;
  const activeStepId = activeStep?.id ?? null;
  // One start per combination, step and restart.
  const startKey =
    stopUnconfirmed || !ready || switching || activeStepId === null || loadedCombination === null || unsupportedUnit !== null
      ? null
      : JSON.stringify([loadedCombination, activeStepId, restartCounter]);

  // Read by the stream and event callbacks, never stale.
  const live = useRef({ setup, ready, switching, recipe });
  live.current = { setup, ready, switching, recipe };

  // Cycle detection. The detector lives as long as the page; a new step's setup is taken when no cycle is open.
  const detector = useRef<BatchCycleDetector | null>(null);
  const pendingSetup = useRef<StepSetup | null>(null);

  // Each completion settles its capture once the queue is done with it.
  const settleOf = useRef(new WeakMap<QueuedCompletion, () => void>());
  const queue = useRef<CompletionQueue | null>(null);
  const completionCounter = useRef(0);
  const overlayThenSettings = useRef(false);
  queue.current ??= completionQueue({
    settle: (item) => settleOf.current.get(item)?.(),
    input: () => inputRef.current,
    generation: () => detector.current?.generation ?? 0,
    setShownVerdict,
    restarted: () => {
      setOverlay((count) => count + 1);
      setRestartCounter((count) => count + 1);
    },
    finished: () => {
      overlayThenSettings.current = true;
      setOverlay((count) => count + 1);
    },
    setQueueRunning,
  });

  const feed = (samples: readonly CycleSample[]) => {
    const { setup: stepNow, ready: isReady, switching: isSwitching, recipe: recipeNow } = live.current;
    const cycles = detector.current;
    if (!session.current().linkUp || !isReady || isSwitching || stepNow === null || cycles === null || recipeNow === null) {
      return;
    }
    let opened = false;
    let reading: CycleReading | null = null;
    for (const sample of samples) {
      const wasOpen = cycles.open;
      const generation = cycles.generation;
      const outcome = cycles.feed(sample);
      if (!wasOpen && cycles.generation !== generation) {
        opened = true;
        setLastReading(null);
      }
      if (!outcome.finished) continue;
      setLastReading({ stepId: stepNow.step.id, reading: outcome.reading });
      reading = emptyReading();
      const next = pendingSetup.current;
      if (next !== null) cycles.setSetup(next);
      if (outcome.completion === null) continue;
      completionCounter.current += 1;
      session.queueCapture({
        input: {
          ...outcome.completion,
          source_record_id: sourceRecordId(outcome.completion.step_id, Date.now(), completionCounter.current),
        },
        generation: cycles.generation,
        completionAction: queuedCompletionAction(recipeNow.combination.completion_action),
      });
    }
    if (opened) setShownVerdict("WAITING");
    setCycleOpen(cycles.open);
    setCycleReading(cycles.open ? cycles.reading() : (reading ?? emptyReading()));
  };

  const session = useWorkSession<QueuedCompletion>(
    {
      sessionToken,
      startKey,
      startWork: (token) => sendBatchOperationStartWork(token, loadedCombination ?? ""),
      stream: streamOptions(activeStep, chartReset),
      // Every non-empty batch clears the error line, while the link is down too.
      samplesWhileDisconnected: true,
      binaryEvent: activeStep ? stepBinaryBatchEvent(activeStep) : null,
      capture: (item) =>
        new Promise<void>((settled) => {
          settleOf.current.set(item, settled);
          queue.current?.push(item);
        }),
    },
    {
      onStarted: () => setError((entry) => (entry?.key === "workDashboard.startWorkFailed" ? null : entry)),
      onStartFailed: (failure) => setError({ key: "workDashboard.startWorkFailed", error: failure }),
      onRealtimePoints: (points) => feed(points.map((point) => pointCycleSample(point, "channel"))),
      onSamples: (payload) => {
        setError(null);
        const step = live.current.setup?.step;
        if (!step) return;
        feed(payload.map((sample) => jsonCycleSample(sample, step)).filter((sample) => sample !== null));
      },
      onSampleEventsFailed: (failure) => setError({ key: "workDashboard.liveTorqueUnavailable", error: failure }),
      onBinaryBatch: (payload) => {
        let samples: CycleSample[];
        try {
          samples = binaryCycleSamples(payload);
        } catch (failure: unknown) {
          setError({ key: "workDashboard.binaryDataInvalid", error: failure });
          return;
        }
        feed(samples);
      },
      // A logical disconnect clears the live values, the chart and the cycle, and forgets the source.
      onLinkDown: () => {
        detector.current?.clear(true);
        setCycleOpen(false);
        setCycleReading(emptyReading());
        setLastReading(null);
        setChartReset((count) => count + 1);
      },
    },
  );

  useEffect(() => {
    pendingSetup.current = setup;
    const current = detector.current;
    if (setup === null) {
      // No step to complete any more (the combination finished, or its reload found it unavailable): a cycle still
      // open could never end, and would hold the recipe choice shut.
      if (current?.open) {
        current.clear(false);
        setCycleOpen(false);
        setCycleReading(emptyReading());
      }
      return;
    }
    if (current === null) detector.current = new BatchCycleDetector(setup);
    else if (!current.open) current.setSetup(setup);
  }, [setup]);

  // The overlay shows for a second; after a finished combination the settings open then.
  useEffect(() => {
    if (overlay === 0) return undefined;
    setOverlayShown(true);
    const timer = setTimeout(() => {
      setOverlayShown(false);
      if (overlayThenSettings.current) {
        overlayThenSettings.current = false;
        inputRef.current.onEditSettings?.();
      }
    }, OVERLAY_MS);
    return () => clearTimeout(timer);
  }, [overlay]);

  const { stop } = session;
  const switchTo = useCallback(
    (select: () => void) => {
      setSwitching(true);
      // A stop that was not confirmed (the shell reports it) keeps the recipe; the step starts anew in a fresh
      // session once work may run.
      stop().then(select, () => setSwitching(false));
    },
    [stop],
  );

  const cycleValues: CycleReading = cycleOpen
    ? cycleReading
    : lastReading && lastReading.stepId === activeStepId
      ? lastReading.reading
      : emptyReading();

  return {
    stream: session.stream,
    rfConnected: session.rfConnected,
    shownVerdict,
    cycleOpen,
    cycleValues,
    overlayShown,
    queueRunning,
    queueIdle: !queueRunning && (queue.current?.idle ?? true),
    switching,
    switchTo,
  };
}
