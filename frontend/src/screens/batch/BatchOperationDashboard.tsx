// The batch work page: the active step of the chosen combination started on the tool, the live samples cut into
// cycles and handed one at a time to the step completion, the back end's answer moving the page on, and the end of
// the combination starting it again or sending the operator back to the settings.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { BACK_END_LANGUAGE, fillText, translate, useLanguage, type LanguageCode } from "../../i18n";
import { describeCommandError, describeRfError, readWorkRuntime } from "../../shell/commandClient";
import {
  completeBatchOperationStep,
  listBatchOperationRecords,
  loadBatchChoices,
  loadBatchOperationRecipe,
  loadBatchOperationRecipeById,
  sendBatchOperationStartWork,
  type SessionToken,
} from "../../shell/commands";
import { playAlarm } from "../../shell/alarm";
import { ToprailActionButton } from "../../shell/controls/ToprailActionButton";
import { ToprailPageHeader } from "../../shell/controls/ToprailPageHeader";
import type { StreamPoint } from "../../shell/realtime/realtimeTorqueRaw";
import { useRealtimeTorqueStream } from "../../shell/realtime/useRealtimeTorqueStream";
import { isRfLogicallyConnected, subscribeRfLink } from "../../shell/rfLink";
import { listen } from "../../shell/transport";
import { createWorkSessionController, type WorkSessionController, type WorkStartResult } from "../../shell/workSession";
import { fromNewtonMetres, toNewtonMetres, torqueUnitLabel } from "../../shell/units";
import { formatTorqueValue } from "../../shell/localeFormat";
import type { GlobalMultiplierSetting } from "../work-settings/profileSettingsState";
import { SensorToolSummary } from "../sensors/SensorToolSummary";
import { useSensorList } from "../sensors/useSensorList";
import { RealtimeTorqueChart } from "../work/RealtimeTorqueChart";
import { useQcIndicator } from "../work/useQcIndicator";
import { SAMPLE_BATCH_EVENT } from "../work/useWorkPage";
import { WorkResultWorkbench } from "../work/WorkResultWorkbench";
import { effectiveTorqueFactor, statusLabel } from "../work/workPageModel";
import type { Reading } from "../work/workResultModel";
import { batchRecipeLabel } from "./batchRecipeModel";
import {
  BatchCycleDetector,
  binaryCycleSamples,
  CompletionQueue,
  correctedTorque,
  hasAngleSeries,
  jsonCycleSample,
  pointCycleSample,
  queuedCompletionAction,
  sourceRecordId,
  stepBinaryBatchEvent,
  stepSetup,
  stepTorqueSource,
  type BatchProgress,
  type CycleReading,
  type CycleSample,
  type StepSetup,
} from "./batchCycleModel";
import {
  angleReadingLimits,
  angleText,
  angleTorqueLabel,
  chartPanelTexts,
  countsPulses,
  currentStepText,
  finishedRecipe,
  infoBand,
  initialStatus,
  isRecipeComplete,
  liveAngleLabel,
  newestRecordOf,
  progressPill,
  stepCards,
  stepUnit,
  torqueInUnit,
  torqueReadingLimits,
  type BatchChoice,
  type BatchRecordRow,
  type LoadedBatchRecipe,
} from "./batchDashboardView";
import "./batchDashboard.css";

export interface BatchOperationDashboardProps {
  sessionToken: SessionToken;
  // The chosen combination; the first set-up one when absent. A new id makes a new page.
  combinationId?: string;
  canViewRecords?: boolean;
  // A work STOP of this session is unconfirmed: no work is started and no recipe switched.
  stopUnconfirmed?: boolean;
  onSelectWorkRecipe?: (combinationId: string) => void;
  // Present only when the user may see the work settings.
  onEditSettings?: () => void;
  onOpenRecords?: () => void;
}

const OVERLAY_MS = 1000;

interface ErrorEntry {
  key: string;
  error?: unknown;
}

// In the back end's own language the failure's own text (the receiver's for a start), elsewhere the key's text.
function errorLineText(entry: ErrorEntry, language: LanguageCode): string {
  const fallback = translate(entry.key, language);
  if (language !== BACK_END_LANGUAGE || entry.error === undefined) return fallback;
  if (entry.key === "workDashboard.startWorkFailed") return describeRfError(entry.error, fallback);
  return describeCommandError(entry.error, language, fallback);
}

interface Loaded {
  recipe: LoadedBatchRecipe | null;
  records: BatchRecordRow[];
  factor: number;
  multiplier: GlobalMultiplierSetting | null;
}

function emptyReading(): CycleReading {
  return { peakNm: null, angleTorqueNm: null, angle: null, maxAngle: null, pulseMax: null, peakTimeSeconds: null };
}

export function BatchOperationDashboard(props: BatchOperationDashboardProps) {
  const { sessionToken, combinationId, canViewRecords = true, stopUnconfirmed = false } = props;
  const { onSelectWorkRecipe, onEditSettings, onOpenRecords } = props;
  const [language] = useLanguage();
  const propsRef = useRef(props);
  propsRef.current = props;

  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [unavailable, setUnavailable] = useState(false);
  const [choices, setChoices] = useState<BatchChoice[]>([]);
  const [error, setError] = useState<ErrorEntry | null>(null);
  const [shownVerdict, setShownVerdict] = useState<string | null>(null);
  const [cycleReading, setCycleReading] = useState<CycleReading>(emptyReading);
  const [cycleOpen, setCycleOpen] = useState(false);
  const [restartCounter, setRestartCounter] = useState(0);
  const [overlay, setOverlay] = useState(0);
  const [overlayShown, setOverlayShown] = useState(false);
  const [queueRunning, setQueueRunning] = useState(false);
  const [switching, setSwitching] = useState(false);
  const [rfConnected, setRfConnected] = useState(isRfLogicallyConnected);
  const [chartReset, setChartReset] = useState(0);
  const [pickedChoice, setPickedChoice] = useState("");

  const recipe = loaded?.recipe ?? null;
  const ready = recipe !== null;
  const activeStep = recipe?.progress.active_step ?? null;
  const setupResult = useMemo(
    () => (activeStep ? stepSetup(activeStep, loaded?.factor ?? 1, loaded?.multiplier ?? null) : null),
    [activeStep, loaded?.factor, loaded?.multiplier],
  );
  const setup: StepSetup | null = setupResult && !("unsupportedUnit" in setupResult) ? setupResult : null;
  const unsupportedUnit = setupResult && "unsupportedUnit" in setupResult ? setupResult.unsupportedUnit : null;

  // Read by the stream and event callbacks, never stale.
  const live = useRef({ setup, ready, switching, rfConnected, recipe });
  live.current = { setup, ready, switching, rfConnected, recipe };

  // Loading: recipe, records, factor and multiplier together; an answer of an older load is dropped.
  const loads = useRef(0);
  const reload = useCallback(async (): Promise<boolean> => {
    const number = ++loads.current;
    const scope = { mode: "batch_job" as const, combinationId: combinationId ?? undefined };
    const [recipeRead, recordsRead, factorRead, multiplierRead] = await Promise.allSettled([
      combinationId
        ? loadBatchOperationRecipeById<LoadedBatchRecipe | null>(sessionToken, combinationId, true)
        : loadBatchOperationRecipe<LoadedBatchRecipe | null>(sessionToken, true),
      canViewRecords ? listBatchOperationRecords<BatchRecordRow[]>(sessionToken) : Promise.resolve([]),
      readWorkRuntime<unknown>(sessionToken, scope, "torque_factor"),
      readWorkRuntime<GlobalMultiplierSetting | null>(sessionToken, scope, "torque_multiplier"),
    ]);
    if (number !== loads.current) return true;
    if (recipeRead.status === "rejected") {
      setError({ key: "workDashboard.loadBatchFailed", error: recipeRead.reason });
      return false;
    }
    if (recordsRead.status === "rejected") {
      setError({ key: "workDashboard.loadBatchFailed", error: recordsRead.reason });
      return false;
    }
    const answer = recipeRead.value;
    const recipeValue = answer && typeof answer === "object" && "combination" in answer ? answer : null;
    setUnavailable(recipeValue === null);
    setLoaded({
      recipe: recipeValue,
      records: Array.isArray(recordsRead.value) ? recordsRead.value : [],
      factor: effectiveTorqueFactor(factorRead.status === "fulfilled" ? factorRead.value : undefined),
      multiplier:
        multiplierRead.status === "fulfilled" && typeof multiplierRead.value === "object" ? multiplierRead.value : null,
    });
    return true;
  }, [sessionToken, combinationId, canViewRecords]);

  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  useEffect(() => {
    void reload();
  }, [reload]);

  const sensors = useSensorList({ sessionToken, workScope: { mode: "batch_job", combinationId } });

  // Recipe choices, when the page offers a select.
  const choicesWanted = onSelectWorkRecipe !== undefined && (onEditSettings === undefined || unavailable);
  useEffect(() => {
    if (!choicesWanted) return undefined;
    let current = true;
    loadBatchChoices<BatchChoice[]>(sessionToken).then(
      (list) => {
        if (current) setChoices(Array.isArray(list) ? list : []);
      },
      (failure: unknown) => {
        if (current) setError({ key: "workDashboard.loadBatchFailed", error: failure });
      },
    );
    return () => {
      current = false;
    };
  }, [choicesWanted, sessionToken]);

  // The work controller of this page: every context it started is stopped when the page goes.
  const controller = useRef<WorkSessionController | null>(null);
  useEffect(() => {
    const created = createWorkSessionController(sessionToken);
    controller.current = created;
    return () => {
      const last = controller.current;
      controller.current = null;
      created.stop().catch(() => undefined);
      // The one that took over after a failed stop (see switchTo).
      if (last !== null && last !== created) last.stop().catch(() => undefined);
    };
  }, [sessionToken]);

  // One start per combination, step and restart.
  const started = useRef(new Set<string>());
  const loadedCombination = recipe?.combination.id ?? null;
  const activeStepId = activeStep?.id ?? null;
  useEffect(() => {
    if (stopUnconfirmed || !ready || switching || activeStepId === null || loadedCombination === null) return;
    if (unsupportedUnit !== null) return;
    const key = JSON.stringify([loadedCombination, activeStepId, restartCounter]);
    const work = controller.current;
    if (started.current.has(key) || work === null) return;
    started.current.add(key);
    work
      .start({ startWorkCommand: (token) => sendBatchOperationStartWork<WorkStartResult>(token, loadedCombination) })
      .then(
        () => setError((entry) => (entry?.key === "workDashboard.startWorkFailed" ? null : entry)),
        (failure: unknown) => {
          if (controller.current === work) setError({ key: "workDashboard.startWorkFailed", error: failure });
        },
      );
  }, [stopUnconfirmed, ready, switching, activeStepId, loadedCombination, restartCounter, unsupportedUnit]);

  // Cycle detection. The detector lives as long as the page; a new step's setup is taken when no cycle is open.
  const detector = useRef<BatchCycleDetector | null>(null);
  const pendingSetup = useRef<StepSetup | null>(null);
  const [lastReading, setLastReading] = useState<{ stepId: string; reading: CycleReading } | null>(null);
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

  const queue = useRef<CompletionQueue | null>(null);
  const completionCounter = useRef(0);
  const overlayThenSettings = useRef(false);

  queue.current ??= new CompletionQueue({
    complete: (input) => completeBatchOperationStep<BatchProgress>(propsRef.current.sessionToken, { ...input }),
    generation: () => detector.current?.generation ?? 0,
    answered: async (_item, _answer, outcome) => {
      if (outcome.showVerdict) setShownVerdict(outcome.verdict);
      setError(null);
      if (outcome.notice) playAlarm("NOTICE");
      if (outcome.finished) {
        setLoaded((current) => (current?.recipe ? { ...current, recipe: finishedRecipe(current.recipe) } : current));
        return;
      }
      const refreshed = await reloadRef.current();
      if (!refreshed) setError({ key: "workDashboard.refreshRecordsFailed" });
      if (outcome.restarted) {
        setOverlay((count) => count + 1);
        setRestartCounter((count) => count + 1);
      }
    },
    succeeded: () => setError(null),
    failed: (_item, failure) => setError({ key: "workDashboard.saveMeasurementFailed", error: failure }),
    runningChanged: setQueueRunning,
    runEnded: (finished) => {
      if (!finished) return;
      overlayThenSettings.current = true;
      setOverlay((count) => count + 1);
    },
  });

  // The overlay shows for a second; after a finished combination the settings open then.
  useEffect(() => {
    if (overlay === 0) return undefined;
    setOverlayShown(true);
    const timer = setTimeout(() => {
      setOverlayShown(false);
      if (overlayThenSettings.current) {
        overlayThenSettings.current = false;
        propsRef.current.onEditSettings?.();
      }
    }, OVERLAY_MS);
    return () => clearTimeout(timer);
  }, [overlay]);

  const feed = useCallback((samples: readonly CycleSample[]) => {
    const { setup: stepNow, ready: isReady, switching: isSwitching, rfConnected: connected, recipe: recipeNow } = live.current;
    const cycles = detector.current;
    if (!connected || !isReady || isSwitching || stepNow === null || cycles === null || recipeNow === null) return;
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
      queue.current?.push({
        input: { ...outcome.completion, source_record_id: sourceRecordId(outcome.completion.step_id, Date.now(), completionCounter.current) },
        generation: cycles.generation,
        completionAction: queuedCompletionAction(recipeNow.combination.completion_action),
      });
    }
    if (opened) setShownVerdict("WAITING");
    setCycleOpen(cycles.open);
    setCycleReading(cycles.open ? cycles.reading() : (reading ?? emptyReading()));
  }, []);

  // The RF link: a logical disconnect clears the live values, the chart and the cycle, and forgets the source.
  useEffect(() => {
    const check = () => {
      const connected = isRfLogicallyConnected();
      live.current.rfConnected = connected;
      setRfConnected(connected);
      if (connected) return;
      detector.current?.clear(true);
      setCycleOpen(false);
      setCycleReading(emptyReading());
      setLastReading(null);
      setChartReset((count) => count + 1);
    };
    return subscribeRfLink(check);
  }, []);

  const stepForStream = activeStep;
  const withAngle = stepForStream ? hasAngleSeries(stepForStream.category) : false;
  const stream = useRealtimeTorqueStream(sessionToken, {
    torqueSource: stepForStream ? stepTorqueSource(stepForStream) : "batch_operation_static",
    frameIntervalMs: 16,
    chartFrameIntervalMs: 33,
    maxChartPoints: 600,
    includeAngleSeries: withAngle,
    resetKey: `${activeStepId ?? ""}|${chartReset}`,
    onPoints: (points: StreamPoint[]) => feed(points.map((point) => pointCycleSample(point, "channel"))),
  });
  const latestPoint = rfConnected ? stream.latestPoint : null;

  // The JSON sample batches: every non-empty one clears the error line.
  useEffect(() => {
    let alive = true;
    let release: (() => void) | null = null;
    listen<unknown>(SAMPLE_BATCH_EVENT, (message) => {
      const payload = message.payload;
      if (!alive || !Array.isArray(payload) || payload.length === 0) return;
      setError(null);
      const step = live.current.setup?.step;
      if (!step) return;
      const samples = payload.map((sample) => jsonCycleSample(sample, step)).filter((sample) => sample !== null);
      feed(samples);
    }).then(
      (unlisten) => {
        if (alive) release = unlisten;
        else unlisten();
      },
      (failure: unknown) => {
        if (alive) setError({ key: "workDashboard.liveTorqueUnavailable", error: failure });
      },
    );
    return () => {
      alive = false;
      release?.();
    };
  }, [feed]);

  // The binary sample batches of the step's source.
  const binaryEvent = stepForStream ? stepBinaryBatchEvent(stepForStream) : null;
  useEffect(() => {
    if (binaryEvent === null) return undefined;
    let alive = true;
    let release: (() => void) | null = null;
    listen<unknown>(binaryEvent, (message) => {
      if (!alive || !live.current.rfConnected) return;
      let samples: CycleSample[];
      try {
        samples = binaryCycleSamples(message.payload);
      } catch (failure: unknown) {
        setError({ key: "workDashboard.binaryDataInvalid", error: failure });
        return;
      }
      feed(samples);
    }).then(
      (unlisten) => {
        if (alive) release = unlisten;
        else unlisten();
      },
      () => undefined,
    );
    return () => {
      alive = false;
      release?.();
    };
  }, [binaryEvent, feed]);

  const records = loaded?.records ?? [];
  const status = shownVerdict ?? initialStatus(records, activeStepId);
  useQcIndicator(sessionToken, status);

  // Switching recipes: only while nothing is under way, after the work controller stopped.
  const queueIdle = !queueRunning && (queue.current?.idle ?? true);
  const selectDisabled = stopUnconfirmed || switching || queueRunning || cycleOpen;
  const switchTo = (id: string) => {
    // The page's own combination is refused too: choosing it again would not create the page anew.
    if (stopUnconfirmed || switching || cycleOpen || !queueIdle || id === "" || id === loadedCombination) return;
    if (id === combinationId) return;
    const work = controller.current;
    setSwitching(true);
    (work ? work.stop() : Promise.resolve()).then(
      () => propsRef.current.onSelectWorkRecipe?.(id),
      () => {
        // The stop was not confirmed (the shell reports it) and the recipe stays. A stopped controller starts
        // nothing again: a fresh one takes over, and the step starts anew once work may run.
        if (work !== null && controller.current === work) controller.current = createWorkSessionController(sessionToken);
        started.current.clear();
        setSwitching(false);
      },
    );
  };
  const showSelect =
    onSelectWorkRecipe !== undefined &&
    ((unavailable && choices.length > 0) || (onEditSettings === undefined && choices.length > 1));

  // What the page shows.
  const unit = activeStep ? stepUnit(activeStep) : "Nm";
  const newest = newestRecordOf(records, activeStepId);
  const cycleValues: CycleReading = cycleOpen
    ? cycleReading
    : lastReading && lastReading.stepId === activeStepId
      ? lastReading.reading
      : emptyReading();
  const judgedNm =
    activeStep?.category === "torque_test" ? cycleValues.angleTorqueNm : cycleValues.peakNm;
  const finalTorqueNm = judgedNm ?? newest?.actual_torque ?? null;
  const liveTorqueNm =
    cycleValues.peakNm ??
    (latestPoint && setup ? correctedTorque(pointCycleSample(latestPoint, "channel").rawTorque, setup) : null) ??
    newest?.actual_torque ??
    null;
  const texts = chartPanelTexts(recipe, ready, language);
  const complete = isRecipeComplete(recipe);

  const torqueLimits = activeStep ? torqueReadingLimits(activeStep) : null;
  const torqueReading: Reading = {
    label: translate("records.detailFinalTorque", language),
    value: finalTorqueNm === null ? null : formatTorqueValue(fromNewtonMetres(finalTorqueNm, unit), language),
    unit: torqueUnitLabel(unit),
    range:
      torqueLimits && activeStep
        ? {
            value: finalTorqueNm === null ? null : fromNewtonMetres(finalTorqueNm, unit),
            target: torqueLimits.target,
            lower: torqueLimits.lower,
            upper: torqueLimits.upper,
            lowerLabel: torqueLimits.startTorque ? translate("page2.initialTorqueLabel", language) : undefined,
            torqueUnit: unit,
          }
        : undefined,
  };
  const angleShown = cycleValues.maxAngle ?? newest?.actual_angle ?? null;
  const angleReading: Reading | null =
    activeStep && hasAngleSeries(activeStep.category)
      ? {
          label: translate("records.detailFinalAngle", language),
          value: angleShown === null ? null : angleText(angleShown, language),
          range: { value: angleShown, ...angleReadingLimits(activeStep) },
        }
      : null;

  const extraValues: Array<[string, string]> = [];
  if (activeStep?.category === "torque_test") {
    extraValues.push([angleTorqueLabel(language), torqueInUnit(cycleValues.angleTorqueNm, unit, language)]);
    extraValues.push([liveAngleLabel(language), angleText(cycleValues.angle ?? latestPoint?.angle, language)]);
  } else if (activeStep?.category === "dynamic_torque") {
    if (countsPulses(activeStep)) {
      const pulse = typeof latestPoint?.pulse === "number" ? latestPoint.pulse : cycleValues.pulseMax;
      extraValues.push([translate("page3.pulseCount", language), pulse === null ? "--" : String(Math.round(pulse))]);
    } else {
      const time = cycleValues.peakTimeSeconds;
      extraValues.push([translate("page3.detectWorkTime", language), time === null ? "--" : `${time.toFixed(2)} s`]);
    }
  }

  const sensor = sensors.find((entry) => entry.id === activeStep?.sensor_id) ?? null;
  const errorLine = error ? errorLineText(error, language) : null;
  const unavailableText = unavailable ? translate("workDashboard.batchRecipeUnavailable", language) : null;
  const unsupportedText =
    unsupportedUnit === null ? null : fillText(translate("workSettings.unsupportedTorqueUnit", language), { unit: unsupportedUnit });
  const overlayText = translate("page3.batchJobComplete", language);

  const chart = (
    <RealtimeTorqueChart
      title={texts.chartTitle}
      series={stream.chartSeries}
      torqueUnit={unit}
      targetTorqueNm={typeof activeStep?.target_torque === "number" ? toNewtonMetres(activeStep.target_torque, unit) : null}
      torqueCondition={activeStep?.torque_condition ?? null}
      torquePrecisionPercent={activeStep?.torque_precision ?? null}
      targetAngleDegrees={withAngle ? (activeStep?.target_angle ?? null) : null}
      angleCondition={activeStep?.angle_condition ?? null}
      anglePrecisionDegrees={activeStep?.angle_precision ?? null}
      angleControlMode={activeStep?.control_mode ?? "Torque"}
    />
  );

  const batchNameSelect = showSelect ? (
    <span className="batch-dashboard-choice">
      <select
        aria-label={translate("batchDash.batchName", language)}
        value={unavailable ? pickedChoice : (loadedCombination ?? "")}
        disabled={selectDisabled}
        onChange={(event) => {
          if (unavailable) setPickedChoice(event.target.value);
          else switchTo(event.target.value);
        }}
      >
        {unavailable && (
          <option value="" disabled>
            --
          </option>
        )}
        {choices.map((choice) => (
          <option key={choice.id} value={choice.id}>
            {batchRecipeLabel(choice, choice.group_name)}
          </option>
        ))}
      </select>
      {unavailable && (
        <button type="button" disabled={selectDisabled || pickedChoice === ""} onClick={() => switchTo(pickedChoice)}>
          {translate("workDashboard.startBatchRecipe", language)}
        </button>
      )}
    </span>
  ) : null;

  return (
    <div className="batch-dashboard" data-batch-status={status} data-batch-ready={ready ? "true" : "false"}>
      <ToprailPageHeader
        title={translate("page6.workTitle", language)}
        label={translate("page6.workTitle", language)}
        leading={
          <div className="qvx-toprail-sensor-summary">
            <SensorToolSummary sensor={sensor} variant="header" showBattery={false} />
          </div>
        }
        actionsLabel={translate("page6.workTitle", language)}
        actions={
          <>
            {onEditSettings && (
              <ToprailActionButton action="settings" label={translate("btn.settings", language)} onClick={onEditSettings} />
            )}
            <ToprailActionButton
              action="records"
              label={translate("btn.records", language)}
              onClick={() => onOpenRecords?.()}
            />
          </>
        }
      />
      {(unavailableText !== null || unsupportedText !== null || errorLine !== null) && (
        <div className="batch-dashboard-errors" role="alert">
          {unavailableText !== null && <p>{unavailableText}</p>}
          {unsupportedText !== null && <p>{unsupportedText}</p>}
          {errorLine !== null && <p>{errorLine}</p>}
        </div>
      )}
      <section className="batch-dashboard-panel" aria-label={texts.heading}>
        <header className="batch-dashboard-panel-header">
          <h2>{texts.heading}</h2>
          <span className="batch-dashboard-pill" data-batch-mode-pill="">
            {texts.pill}
          </span>
        </header>
        <WorkResultWorkbench
          status={status}
          statusLabel={statusLabel(status, language)}
          torque={torqueReading}
          angle={angleReading}
          chartTitle={texts.chartTitle}
          chart={chart}
          statistics={
            <dl className="batch-dashboard-values">
              <div data-batch-value="current-step">
                <dt>{translate("batchDash.currentStep", language)}</dt>
                <dd>{currentStepText(recipe)}</dd>
              </div>
              <div data-batch-value="live-torque">
                <dt>{translate("staBatch.currentTorque", language)}</dt>
                <dd>
                  {torqueInUnit(liveTorqueNm, unit, language)} {torqueUnitLabel(unit)}
                </dd>
              </div>
              {extraValues.map(([label, value]) => (
                <div key={label}>
                  <dt>{label}</dt>
                  <dd>{value}</dd>
                </div>
              ))}
            </dl>
          }
        />
      </section>
      {recipe && (
        <section className="batch-dashboard-info" aria-label={translate("batchDash.batchName", language)}>
          <dl>
            {infoBand(recipe, newest, {
              angleTorqueNm: cycleValues.angleTorqueNm,
              liveAngle: cycleValues.angle ?? latestPoint?.angle ?? null,
              maxAngle: cycleValues.maxAngle,
              pulse: cycleValues.pulseMax,
              peakTimeSeconds: cycleValues.peakTimeSeconds,
            }, language).map(([label, value], index) => (
              <div key={label}>
                <dt>{label}</dt>
                <dd>{index === 4 && batchNameSelect ? batchNameSelect : value}</dd>
              </div>
            ))}
          </dl>
        </section>
      )}
      {!recipe && batchNameSelect && (
        <section className="batch-dashboard-info" aria-label={translate("batchDash.batchName", language)}>
          <dl>
            <div>
              <dt>{translate("batchDash.batchName", language)}</dt>
              <dd>{batchNameSelect}</dd>
            </div>
          </dl>
        </section>
      )}
      {recipe && (
        <section className="batch-dashboard-steps" aria-label={translate("batchDash.stepProgress", language)}>
          <header>
            <h2>{translate("batchDash.stepProgress", language)}</h2>
            <span className="batch-dashboard-pill">{progressPill(recipe, language)}</span>
          </header>
          <ol>
            {stepCards(recipe, language).map((card) => (
              <li key={card.id} className="batch-step-card" data-step-state={card.stateKind}>
                <strong>{card.title}</strong>
                <span>{card.category}</span>
                <span data-step-count="">{card.count}</span>
                <span>{card.state}</span>
                <span>{card.target}</span>
              </li>
            ))}
          </ol>
        </section>
      )}
      {complete && !overlayShown && <p className="batch-dashboard-complete">{texts.pill}</p>}
      {overlayShown && (
        <div className="batch-dashboard-overlay" role="status" aria-label={translate("page3.batchCompleteNotice", language)}>
          <strong>{overlayText}</strong>
        </div>
      )}
    </div>
  );
}
