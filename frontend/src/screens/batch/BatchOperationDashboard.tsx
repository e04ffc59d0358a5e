// The batch work page: the active step of the chosen combination started on the tool, the live samples cut into
// cycles and handed one at a time to the step completion, the back end's answer moving the page on, and the end of
// the combination starting it again or sending the operator back to the settings.

import { useMemo, useState, type ReactNode } from "react";
import { BACK_END_LANGUAGE, fillText, translate, useLanguage, type LanguageCode } from "../../i18n";
import { describeCommandError, describeRfError } from "../../shell/commandClient";
import type { SessionToken } from "../../shell/commands";
import { ToprailActionButton } from "../../shell/controls/ToprailActionButton";
import { ToprailPageHeader } from "../../shell/controls/ToprailPageHeader";
import { toNewtonMetres, torqueUnitLabel } from "../../shell/units";
import { SensorToolSummary } from "../sensors/SensorToolSummary";
import { useSensorList } from "../sensors/useSensorList";
import { RealtimeTorqueChart } from "../work/RealtimeTorqueChart";
import { useQcIndicator } from "../work/useQcIndicator";
import { WorkResultWorkbench } from "../work/WorkResultWorkbench";
import { statusLabel } from "../work/workPageModel";
import { hasAngleSeries, stepSetup, type StepSetup } from "./batchCycleModel";
import {
  chartPanelTexts,
  currentStepText,
  infoBand,
  initialStatus,
  isRecipeComplete,
  newestRecordOf,
  stepUnit,
  torqueInUnit,
} from "./batchDashboardView";
import { batchReadings } from "./batchReadings";
import { BatchRecipeSelect } from "./BatchRecipeSelect";
import { BatchStepProgress } from "./BatchStepProgress";
import { useBatchChoices, useBatchRecipe, type BatchErrorEntry } from "./useBatchRecipe";
import { useBatchWork } from "./useBatchWork";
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

// In the back end's own language the failure's own text (the receiver's for a start), elsewhere the key's text.
function errorLineText(entry: BatchErrorEntry, language: LanguageCode): string {
  const fallback = translate(entry.key, language);
  if (language !== BACK_END_LANGUAGE || entry.error === undefined) return fallback;
  if (entry.key === "workDashboard.startWorkFailed") return describeRfError(entry.error, fallback);
  return describeCommandError(entry.error, language, fallback);
}

export function BatchOperationDashboard(props: BatchOperationDashboardProps) {
  const { sessionToken, combinationId, canViewRecords = true, stopUnconfirmed = false } = props;
  const { onSelectWorkRecipe, onEditSettings, onOpenRecords } = props;
  const [language] = useLanguage();
  const [error, setError] = useState<BatchErrorEntry | null>(null);
  const [pickedChoice, setPickedChoice] = useState("");

  const read = useBatchRecipe(sessionToken, combinationId, canViewRecords, setError);
  const { loaded, unavailable } = read;
  const recipe = loaded?.recipe ?? null;
  const ready = recipe !== null;
  const activeStep = recipe?.progress.active_step ?? null;
  const setupResult = useMemo(
    () => (activeStep ? stepSetup(activeStep, loaded?.factor ?? 1, loaded?.multiplier ?? null) : null),
    [activeStep, loaded?.factor, loaded?.multiplier],
  );
  const setup: StepSetup | null = setupResult && !("unsupportedUnit" in setupResult) ? setupResult : null;
  const unsupportedUnit = setupResult && "unsupportedUnit" in setupResult ? setupResult.unsupportedUnit : null;

  const sensors = useSensorList({ sessionToken, workScope: { mode: "batch_job", combinationId } });

  // Recipe choices, when the page offers a select.
  const choicesWanted = onSelectWorkRecipe !== undefined && (onEditSettings === undefined || unavailable);
  const choices = useBatchChoices(sessionToken, choicesWanted, setError);

  const work = useBatchWork({
    sessionToken,
    recipe,
    activeStep,
    setup,
    unsupportedUnit,
    stopUnconfirmed,
    read,
    setError,
    onEditSettings: props.onEditSettings,
  });
  const { stream, cycleOpen, cycleValues, switching } = work;
  const latestPoint = work.rfConnected ? stream.latestPoint : null;

  const records = loaded?.records ?? [];
  const activeStepId = activeStep?.id ?? null;
  const status = work.shownVerdict ?? initialStatus(records, activeStepId);
  useQcIndicator(sessionToken, status);

  // Switching recipes: only while nothing is under way, after the work stopped.
  const loadedCombination = recipe?.combination.id ?? null;
  const selectDisabled = stopUnconfirmed || switching || work.queueRunning || cycleOpen;
  const switchTo = (id: string) => {
    // The page's own combination is refused too: choosing it again would not create the page anew.
    if (stopUnconfirmed || switching || cycleOpen || !work.queueIdle || id === "" || id === loadedCombination) return;
    if (id === combinationId) return;
    work.switchTo(() => onSelectWorkRecipe?.(id));
  };
  const showSelect =
    onSelectWorkRecipe !== undefined &&
    ((unavailable && choices.length > 0) || (onEditSettings === undefined && choices.length > 1));

  // What the page shows.
  const unit = activeStep ? stepUnit(activeStep) : "Nm";
  const newest = newestRecordOf(records, activeStepId);
  const readings = batchReadings({ activeStep, setup, unit, cycleValues, newest, latestPoint, language });
  const texts = chartPanelTexts(recipe, ready, language);
  const complete = isRecipeComplete(recipe);
  const withAngle = activeStep ? hasAngleSeries(activeStep.category) : false;

  const sensor = sensors.find((entry) => entry.id === activeStep?.sensor_id) ?? null;
  const errorLine = error ? errorLineText(error, language) : null;
  const unavailableText = unavailable ? translate("workDashboard.batchRecipeUnavailable", language) : null;
  const unsupportedText =
    unsupportedUnit === null ? null : fillText(translate("workSettings.unsupportedTorqueUnit", language), { unit: unsupportedUnit });
  const overlayText = translate("page3.batchJobComplete", language);

  const bandValues = {
    angleTorqueNm: cycleValues.angleTorqueNm,
    liveAngle: cycleValues.angle ?? latestPoint?.angle ?? null,
    maxAngle: cycleValues.maxAngle,
    pulse: cycleValues.pulseMax,
    peakTimeSeconds: cycleValues.peakTimeSeconds,
  };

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
    <BatchRecipeSelect
      choices={choices}
      unavailable={unavailable}
      selected={loadedCombination ?? ""}
      picked={pickedChoice}
      disabled={selectDisabled}
      language={language}
      onPick={setPickedChoice}
      onSwitch={switchTo}
    />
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
          torque={readings.torque}
          angle={readings.angle}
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
                  {torqueInUnit(readings.liveTorqueNm, unit, language)} {torqueUnitLabel(unit)}
                </dd>
              </div>
              {readings.extraValues.map(([label, value]) => (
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
            {infoBand(recipe, newest, bandValues, language).map(([label, value], index) => (
              <div key={label}>
                <dt>{label}</dt>
                <dd>{index === 4 && batchNameSelect ? batchNameSelect : value}</dd>
              </div>
            ))}
          </dl>
        </section>
      )}
      {!recipe && batchNameSelect && <BatchNameBand select={batchNameSelect} language={language} />}
      {recipe && <BatchStepProgress recipe={recipe} language={language} />}
      {complete && !work.overlayShown && <p className="batch-dashboard-complete">{texts.pill}</p>}
      {work.overlayShown && (
        <div className="batch-dashboard-overlay" role="status" aria-label={translate("page3.batchCompleteNotice", language)}>
          <strong>{overlayText}</strong>
        </div>
      )}
    </div>
  );
}

// The recipe choice alone, while no recipe is loaded.
function BatchNameBand({ select, language }: { select: ReactNode; language: LanguageCode }) {
  return (
    <section className="batch-dashboard-info" aria-label={translate("batchDash.batchName", language)}>
      <dl>
        <div>
          <dt>{translate("batchDash.batchName", language)}</dt>
          <dd>{select}</dd>
        </div>
      </dl>
    </section>
  );
}
