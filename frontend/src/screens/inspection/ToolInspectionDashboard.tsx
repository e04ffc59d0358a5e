// The tool inspection work page: it watches the live samples of the torque sensor, cuts them into cycles, sends the
// peak of each finished cycle as one capture, and shows the last result, the running statistics of the collection
// with Cpk and Cmk against their thresholds, and the capability report with its export and print.

import { useCallback, useMemo, useState } from "react";
import { translate, useLanguage, type LanguageCode } from "../../i18n";
import type { SessionToken } from "../../shell/commands";
import { gradeCapabilityIndex } from "../../shell/controls/uiLabels";
import { ToprailActionButton } from "../../shell/controls/ToprailActionButton";
import { ToprailPageHeader } from "../../shell/controls/ToprailPageHeader";
import { formatNumber, formatTorqueValue } from "../../shell/localeFormat";
import { hasCapability } from "../../shell/sessionCapabilities";
import { fromNewtonMetres, torqueUnitLabel } from "../../shell/units";
import { CurrentSensorToolSummary } from "../sensors/CurrentSensorToolSummary";
import { useQcIndicator } from "../work/useQcIndicator";
import { useWorkTimeReminder } from "../work/useWorkTimeReminder";
import { errorLineText, type ErrorEntry, type ErrorTextRules } from "../work/workPageModel";
import { WorkResultWorkbench } from "../work/WorkResultWorkbench";
import type { Reading } from "../work/workResultModel";
import { worseStatus, CMK_FLOOR, CPK_FLOOR } from "./capabilityReportMath";
import { CapabilityIndexTiles, type IndexTileRow } from "./CapabilityIndexTiles";
import { CapabilityReportActions } from "./CapabilityReportActions";
import { CapabilityReportPanel } from "./CapabilityReportPanel";
import { CapabilityStatistics, InspectionSettingsBand } from "./CapabilityStatistics";
import {
  cmuCml,
  EMPTY_MANUAL_ENTRIES,
  pageTitle,
  recentSummary,
  reportDataOf,
  sampleBasisText,
  sampleOfStreamPoint,
  windowStatsText,
  type CaptureAnswer,
  type InspectionProfileView,
  type ManualEntries,
} from "./inspectionPageModel";
import { statusText } from "./inspectionTexts";
import { ResidualCards, ResidualDetails } from "./ResidualInspectionPanels";
import { useCapabilityReportExport } from "./useCapabilityReportExport";
import { useInspectionProfile } from "./useInspectionProfile";
import { streamUsable, useInspectionCycle, useInspectionWork } from "./useInspectionWork";
import "./capabilityReport.css";

export interface ToolInspectionDashboardProps {
  sessionToken: SessionToken;
  currentPermission?: string;
  onCaptureConfirmed?: (answer: CaptureAnswer) => void | Promise<void>;
  onEditSettings?: () => void;
  onOpenRecords?: (inspectionMode: string) => void;
}

const ERROR_RULES: ErrorTextRules = {
  ownKeys: {},
  startFallbackKey: "workDashboard.startWorkFailed",
  chineseMessageFor: "all",
};

export function ToolInspectionDashboard(props: ToolInspectionDashboardProps) {
  const { sessionToken, onEditSettings } = props;
  const permission = props.currentPermission ?? "[A]";
  const [language] = useLanguage();
  const tr = (key: string) => translate(key, language);
  const mayRun = hasCapability(permission, "run_capability_inspection");
  const mayReset = hasCapability(permission, "reset_capability_inspection");

  const [error, setError] = useState<ErrorEntry | null>(null);
  const [entries, setEntries] = useState<ManualEntries>(EMPTY_MANUAL_ENTRIES);
  const reminder = useWorkTimeReminder(tr("workSettings.workTimeReminder"));
  const showError = useCallback((key: string, cause?: unknown) => {
    console.error(key, cause);
    setError({ key, error: cause });
  }, []);

  const cycle = useInspectionCycle();
  const { profile, readyToken, torqueScale } = useInspectionProfile(sessionToken, cycle, showError);
  const work = useInspectionWork({
    sessionToken,
    mayRun,
    mayReset,
    profile,
    entries,
    language,
    reminder,
    cycle,
    onCaptureConfirmed: props.onCaptureConfirmed,
    showError,
    setError,
    onNewRound: () => report.clearExportError(),
  });
  const { stream, latest, recent, collectionId } = work;

  // Display values.
  const detail = latest?.detail ?? null;
  const unitKnown = profile.unitKnown;
  const unitLabel = unitKnown ? torqueUnitLabel(profile.unit) : profile.unit;
  const liveNm = cycle.livePeak * torqueScale;
  const shownNm = detail ? detail.actual_torque : liveNm;
  const latestSample = stream.latestPoint ? sampleOfStreamPoint(stream.latestPoint) : streamUsable(stream.status) ? work.eventSample : null;
  const status = detail?.qc_status ?? "WAITING";
  useQcIndicator(sessionToken, status);
  const summary = recentSummary(recent);
  const inUnit = (nm: number | null) => (nm === null || !unitKnown ? "--" : formatTorqueValue(fromNewtonMetres(nm, profile.unit), language));
  const cpkWindow = detail?.cpk_sample_window ?? profile.cpkWindow;
  const cmkWindow = detail?.sample_count ?? profile.collectionSize;
  const k = latest ? latest.recent_sample_count : collectionId === null ? 0 : null;
  const cpkBasis = sampleBasisText(k, cpkWindow, language);
  const cmkBasis = sampleBasisText(k, cmkWindow, language);
  const cpkStatus = gradeCapabilityIndex(detail?.cpk, profile.cpkThreshold, CPK_FLOOR);
  const cmkStatus = gradeCapabilityIndex(detail?.cmk, profile.cmkThreshold, CMK_FLOOR);
  const roundDone = profile.loaded && summary.n >= profile.collectionSize;
  const roundStatus = worseStatus(cpkStatus, cmkStatus);
  const { cmu, cml } = cmuCml(summary, profile);
  const reportData = useMemo(
    () => reportDataOf(recent, profile, detail, { cpk: cpkBasis, cmk: cmkBasis }, summary.inSpecRatio),
    [recent, profile, detail, cpkBasis, cmkBasis, summary.inSpecRatio],
  );
  const title = pageTitle(profile.mode, language);
  const residual = profile.mode !== "torque_sensor";
  const combined = profile.mode === "residual_and_torque_sensor";
  const report = useCapabilityReportExport({ sessionToken, reportData, profile, detail, residual, unitLabel, language });

  const torqueReading: Reading = {
    label: residual ? tr(combined ? "cpk.residualReadingBoth" : "cpk.residualReading") : tr("cpk.finalTorqueNm"),
    value: unitKnown ? inUnit(shownNm) : null,
    unit: unitLabel,
    range: readyToken === sessionToken && unitKnown ? rangeOf(profile, detail || liveNm > 0 || latestSample ? shownNm : null) : undefined,
  };

  const actions = <CapabilityReportActions report={report} alert={reminder.alert} language={language} />;
  const progress = <CollectProgress n={summary.n} size={profile.collectionSize} language={language} />;

  const statistics = (
    <CapabilityStatistics
      summary={summary}
      residual={residual}
      roundDone={roundDone}
      roundStatus={roundStatus}
      newRoundDisabled={!work.resetAllowed || work.resetting}
      onNewRound={() => void work.newRound()}
      inUnit={inUnit}
      language={language}
    />
  );

  const tileRows: IndexTileRow[] = [
    { label: "Cpk", value: detail?.cpk, status: cpkStatus, thresholdKey: "cpk.cpkThresholdLabel", threshold: profile.cpkThreshold, windowStats: windowStatsText(recent, cpkWindow, profile.unit, language), basis: cpkBasis },
    { label: "Cmk", value: detail?.cmk, status: cmkStatus, thresholdKey: "cpk.cmkThresholdLabel", threshold: profile.cmkThreshold, windowStats: windowStatsText(recent, cmkWindow, profile.unit, language), basis: cmkBasis },
  ];
  const tiles = <CapabilityIndexTiles rows={tileRows} language={language} />;

  const unitError = !unitKnown && profile.loaded && (
    <p className="form-error" role="alert">
      {tr("workSettings.unsupportedTorqueUnit").replace("{unit}", profile.unit)}
    </p>
  );
  const pageError = error !== null && (
    <p className="form-error" role="alert">
      {errorLineText(error, ERROR_RULES, language)}
    </p>
  );

  const sectionClass = residual
    ? "hmi-reference-page hmi-workbench work-result-page capability-work-page"
    : "hmi-reference-page hmi-workbench work-result-page capability-work-page capability-layout-c capability-layout-classic";

  return (
    <section className={sectionClass} data-page-id={`Tool_Inspection/${profile.mode}`} aria-label={translate("cpk.workspaceLabel", language)}>
      <ToprailPageHeader
        title={
          <span className="work-page-title">
            <CurrentSensorToolSummary
              sessionToken={sessionToken}
              sensorId={profile.sensorId ?? undefined}
              batteryPercent={latestSample?.battery_percent ?? null}
              variant="header"
              workScope={{ mode: "tool_inspection" }}
              ariaLabel={translate("cpk.headerSensorInfoLabel", language)}
            />
            <span className="work-page-title-text">{title}</span>
            {reminder.alert}
          </span>
        }
        label={title}
        actionsLabel={translate("cpk.headerActionsLabel", language)}
        actions={
          <>
            {onEditSettings && <ToprailActionButton action="settings" label={tr("btn.settings")} onClick={onEditSettings} />}
            <ToprailActionButton action="records" label={tr("btn.records")} onClick={() => props.onOpenRecords?.(profile.mode)} />
          </>
        }
      />
      {residual && (
        <p className="capability-pairing-prompt">{tr(combined ? "cpk.pairingPromptCombined" : "cpk.pairingPromptResidual")}</p>
      )}
      <WorkResultWorkbench
        status={status}
        statusLabel={statusText(status, language)}
        torque={torqueReading}
        statistics={statistics}
        chartTitle={tr("capabilityWork.reportTitle")}
        chart={unitKnown ? <CapabilityReportPanel data={reportData} language={language} actions={actions} /> : null}
      >
        {!residual ? (
          <>
            {tiles}
            {progress}
          </>
        ) : (
          progress
        )}
      </WorkResultWorkbench>
      {residual && (
        <ResidualCards
          profile={profile}
          unitLabel={unitLabel}
          latestSample={latestSample}
          tiles={tiles}
          summary={summary}
          cmu={cmu}
          cml={cml}
          inUnit={inUnit}
          language={language}
        />
      )}
      {!residual && <InspectionSettingsBand workstation={profile.workstation} toolNumber={profile.toolNumber} language={language} />}
      {unitError}
      {pageError}
      {residual && (
        <ResidualDetails
          profile={profile}
          combined={combined}
          detail={detail}
          entries={entries}
          onEntry={(key, text) => setEntries((current) => ({ ...current, [key]: text }))}
          pulseShown={cycle.pulseShown}
          peakTimeShown={cycle.peakTimeShown}
          unitLabel={unitLabel}
          inUnit={inUnit}
          language={language}
        />
      )}
    </section>
  );
}

// The range of the reading: the profile's limits, with the value shown (in the profile's unit) once there is one.
function rangeOf(profile: InspectionProfileView, shownNm: number | null) {
  return {
    lower: profile.lsl,
    target: profile.target,
    upper: profile.usl,
    torqueUnit: profile.unit,
    value: shownNm === null ? undefined : fromNewtonMetres(shownNm, profile.unit),
  };
}

function CollectProgress({ n, size, language }: { n: number; size: number; language: LanguageCode }) {
  return (
    <div className="capability-progress" aria-label={translate("cpk.collectProgress", language)}>
      <span>
        {formatNumber(n, language)} / {formatNumber(size, language)}
      </span>
      <progress value={n} max={size} aria-label={translate("cpk.collectProgress", language)} />
    </div>
  );
}
