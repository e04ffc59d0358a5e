// The statistics of the tool inspection page's collection: the new round button, the round's badge, the summary
// of the samples (on the torque sensor page) and the OK and NOK counts.

import type { ReactNode } from "react";
import { translate, type LanguageCode } from "../../i18n";
import { formatNumber } from "../../shell/localeFormat";
import { WorkSettingsBand } from "../work/WorkSettingsBand";
import { statusClassOf, STATUS_TEXT_KEYS, type IndexStatus } from "./capabilityReportMath";
import { BandItem } from "./inspectionFields";
import type { RecentSummary } from "./inspectionPageModel";
import { fillCount } from "./inspectionTexts";

export function inSpecRatioText(summary: RecentSummary, language: LanguageCode): string {
  return summary.inSpecRatio === null
    ? "--"
    : `${formatNumber(summary.inSpecRatio, language, { minimumFractionDigits: 1, maximumFractionDigits: 1 })}%`;
}

export function SummaryNote({ n, language }: { n: number; language: LanguageCode }) {
  return <p className="capability-summary-note">{fillCount(translate("capabilityWork.summarySamples", language), n)}</p>;
}

export interface CapabilityStatisticsProps {
  summary: RecentSummary;
  residual: boolean;
  roundDone: boolean;
  roundStatus: IndexStatus;
  newRoundDisabled: boolean;
  onNewRound(): void;
  inUnit(newtonMetres: number | null): string;
  language: LanguageCode;
}

export function CapabilityStatistics(props: CapabilityStatisticsProps) {
  const { summary, residual, roundDone, roundStatus, newRoundDisabled, onNewRound, inUnit, language } = props;
  const tr = (key: string) => translate(key, language);
  const badge = roundDone ? (
    <span className={`capability-round-badge ${statusClassOf(roundStatus)}`}>
      {tr("capabilityWork.roundComplete")} · {STATUS_TEXT_KEYS[roundStatus] === null ? "--" : tr(STATUS_TEXT_KEYS[roundStatus] ?? "")}
    </span>
  ) : (
    <span className="capability-round-badge status-waiting">{tr("capabilityWork.collecting")}</span>
  );
  return (
    <div className="capability-statistics">
      <button type="button" className="capability-new-round" disabled={newRoundDisabled} onClick={onNewRound}>
        {tr("capabilityWork.startNewRound")}
      </button>
      <h3>
        {translate("staBatch.statsSummary", language)} {badge}
      </h3>
      {!residual && (
        <dl className="capability-summary-grid">
          <div data-stat="n">
            <dt>N {translate("cpk.axisSampleCount", language)}</dt>
            <dd>{formatNumber(summary.n, language)}</dd>
          </div>
          <div data-stat="mean">
            <dt>{tr("capabilityWork.mean")}</dt>
            <dd>{inUnit(summary.mean)}</dd>
          </div>
          <div data-stat="sigma">
            <dt>{tr("capabilityWork.standardDeviation")}</dt>
            <dd>{inUnit(summary.deviation)}</dd>
          </div>
          <div data-stat="ratio">
            <dt>{tr("capabilityWork.inSpecRatio")}</dt>
            <dd>{inSpecRatioText(summary, language)}</dd>
          </div>
        </dl>
      )}
      {!residual && <SummaryNote n={summary.n} language={language} />}
      <dl className="capability-counts">
        <div data-count="ok">
          <dt>{translate("cpk.okCountSpaced", language)}</dt>
          <dd>{summary.ok}</dd>
        </div>
        <div data-count="nok">
          <dt>{translate("cpk.nokCountSpaced", language)}</dt>
          <dd>{summary.nok}</dd>
        </div>
      </dl>
    </div>
  );
}

// The page's settings band: the workpiece number stays empty on this page.
export function InspectionSettingsBand({ workstation, toolNumber, language }: { workstation: string; toolNumber: string; language: LanguageCode }) {
  const tr = (key: string) => translate(key, language);
  const identity: ReactNode = (
    <>
      <BandItem label={tr("label.workpieceNumber")}>
        <span>{""}</span>
      </BandItem>
      <BandItem label={tr("cpk.workStation")}>
        <span>{workstation || "--"}</span>
      </BandItem>
      <BandItem label={tr("cpk.toolNumber")}>
        <span>{toolNumber}</span>
      </BandItem>
    </>
  );
  return <WorkSettingsBand ariaLabel={tr("cpk.workSettings")} identity={identity} />;
}
