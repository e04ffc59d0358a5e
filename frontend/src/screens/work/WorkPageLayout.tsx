// The layout every measurement work page shares: the top-rail part (sensor summary, title, settings and records
// buttons) in the frame's top-rail slot, the result panel with the statistics and their reset button, the settings
// band with the workpiece number, workstation, batch progress and the page's parameters, the error line and the
// batch completion overlay. The page gives what differs: title, sensor summary, readings, chart, parameters.

import type { ReactNode } from "react";
import { translate } from "../../i18n";
import { formatTorqueValue } from "../../shell/localeFormat";
import { fromNewtonMetres, torqueUnitLabel } from "../../shell/units";
import { torqueLimits } from "./measurementLimits";
import { ToprailActionButton } from "../../shell/controls/ToprailActionButton";
import { ToprailPageHeader } from "../../shell/controls/ToprailPageHeader";
import { progressPercent, WorkpieceNumberInput } from "./progressPercent";
import type { WorkDashboardProps, WorkPage } from "./useWorkPage";
import { WorkResultWorkbench } from "./WorkResultWorkbench";
import { WorkSettingsBand } from "./WorkSettingsBand";
import { batchProgress, statusLabel } from "./workPageModel";
import type { Reading } from "./workResultModel";
import "./workPage.css";

export interface WorkPageLayoutProps {
  page: WorkPage;
  shell: WorkDashboardProps;
  title: string;
  // The sensor summary shown before the title in the top rail.
  sensorSummary: ReactNode;
  // Beside the title (the work time reminder's alert).
  titleExtra?: ReactNode;
  torque: Reading;
  angle?: Reading | null;
  chartTitle: string;
  chart: ReactNode;
  resultExtra?: ReactNode;
  // The mode's parameters in the settings band.
  parameters?: ReactNode;
  onResetStatistics: () => void;
  // The status label when the page words it otherwise.
  statusText?: string;
}

function BandItem({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="work-band-item">
      <span className="panel-label">{label}</span>
      {children}
    </div>
  );
}

export function WorkPageLayout(props: WorkPageLayoutProps) {
  const { page, shell, title, sensorSummary, titleExtra, torque, angle, chartTitle, chart, resultExtra, parameters } =
    props;
  const { language, counters, profile, loaded } = page;
  const tr = (key: string) => translate(key, language);
  const batchEnabled = profile?.batch_enabled === true;
  const progress = batchProgress(counters.batch, batchEnabled, profile?.batch_count);
  const workpieceLabel = tr("page1.currentWorkpiece").replace(/[:：]\s*$/, "");
  const workstation = typeof profile?.workstation === "string" && profile.workstation !== "" ? profile.workstation : "--";

  const statistics = (
    <div className="work-statistics">
      <dl>
        <div data-count="ok">
          <dt>OK</dt>
          <dd>{counters.ok}</dd>
        </div>
        <div data-count="nok">
          <dt>NOK</dt>
          <dd>{counters.nok}</dd>
        </div>
        <div data-count="total">
          <dt>{tr("page1.totalCount")}</dt>
          <dd>{counters.total}</dd>
        </div>
      </dl>
      <button type="button" className="work-statistics-reset" onClick={props.onResetStatistics}>
        {tr("calibration.reset")}
      </button>
    </div>
  );

  return (
    <div className="work-page" data-work-page={page.mode} aria-busy={!loaded && page.error === null}>
      <ToprailPageHeader
        leading={<div className="qvx-toprail-sensor-summary">{sensorSummary}</div>}
        title={
          <span className="work-page-title">
            <span className="work-page-title-text">{title}</span>
            {titleExtra}
          </span>
        }
        label={title}
        actionsLabel={title}
        actions={
          <>
            {shell.onEditSettings && (
              <ToprailActionButton action="settings" label={tr("btn.settings")} onClick={shell.onEditSettings} />
            )}
            {shell.onOpenRecords && (
              <ToprailActionButton action="records" label={tr("btn.records")} onClick={shell.onOpenRecords} />
            )}
          </>
        }
      />
      <WorkResultWorkbench
        status={counters.status}
        statusLabel={props.statusText ?? statusLabel(counters.status, language)}
        torque={torque}
        angle={angle}
        statistics={statistics}
        chartTitle={chartTitle}
        chart={chart}
      >
        {resultExtra}
      </WorkResultWorkbench>
      <WorkSettingsBand
        ariaLabel={tr("btn.settings")}
        identity={
          <>
            <BandItem label={workpieceLabel}>
              <WorkpieceNumberInput
                value={counters.workpiece}
                loaded={loaded}
                onChange={page.editWorkpiece}
                focusRequest={counters.focusRequest}
                ariaLabel={workpieceLabel}
              />
            </BandItem>
            <BandItem label={tr("page1.workStationLabel")}>
              <strong className="work-band-value">{workstation}</strong>
            </BandItem>
          </>
        }
        batchProgress={
          loaded && batchEnabled ? (
            <BandItem label={tr("workDashboard.batchProgress")}>
              <div className="work-batch-progress">
                <strong className="work-band-value" data-batch-progress="">
                  {progress.done} / {progress.total}
                </strong>
                <div className="work-batch-bar" aria-hidden="true">
                  <span style={{ width: `${progressPercent(progress.done, progress.total)}%` }} />
                </div>
              </div>
            </BandItem>
          ) : undefined
        }
      >
        {parameters}
      </WorkSettingsBand>
      {page.errorText !== null && (
        <p role="alert" className="work-error-line">
          {page.errorText}
        </p>
      )}
      {page.overlayShown && (
        <div className="work-batch-overlay" role="status">
          <strong>{tr("page3.batchJobComplete")}</strong>
        </div>
      )}
    </div>
  );
}

// A labelled value of a page's parameters band.
export function WorkParameter({ label, value }: { label: string; value: ReactNode }) {
  return (
    <BandItem label={label}>
      <strong className="work-band-value">{value}</strong>
    </BandItem>
  );
}

// The torque reading of the result panel: `valueNm` (N·m at the tool) in the profile's unit, or no value when
// nothing has been measured; the profile's limits with the value once the profile has been set up.
export function torqueReadingOf(page: WorkPage, valueNm: number | null): Reading {
  const { profile, unit, language } = page;
  const value = valueNm === null ? null : fromNewtonMetres(valueNm, unit);
  const limits = profile
    ? torqueLimits(Number(profile.target_torque), String(profile.condition ?? ""), Number(profile.precision_percent))
    : {};
  return {
    label: translate("records.detailFinalTorque", language),
    value: value === null ? null : formatTorqueValue(value, language),
    unit: torqueUnitLabel(unit),
    range: value !== null && profile?.setup_completed === true ? { value, ...limits, torqueUnit: unit } : undefined,
  };
}
