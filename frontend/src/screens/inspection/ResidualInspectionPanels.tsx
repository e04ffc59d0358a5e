// The panels of the residual torque pages of the tool inspection: the target and meter cards with the indices and
// the summary, and the details below the result: the device pairing, the measured metrics, the manual reference
// entries and the latest capture's detail.

import type { ReactNode } from "react";
import { translate, type LanguageCode } from "../../i18n";
import { formatNumber, formatTorqueValue, parseLocaleNumber } from "../../shell/localeFormat";
import type { TelemetrySample } from "../work/useWorkPage";
import { inSpecRatioText, InspectionSettingsBand, SummaryNote } from "./CapabilityStatistics";
import { ManualNumber, ManualText } from "./inspectionFields";
import { shownFactor, type InspectionDetail, type InspectionProfileView, type ManualEntries, type RecentSummary } from "./inspectionPageModel";
import { sourceModeText, statusText } from "./inspectionTexts";

export interface ResidualCardsProps {
  profile: InspectionProfileView;
  unitLabel: string;
  latestSample: TelemetrySample | null;
  tiles: ReactNode;
  summary: RecentSummary;
  cmu: number | null;
  cml: number | null;
  inUnit(newtonMetres: number | null): string;
  language: LanguageCode;
}

export function ResidualCards({ profile, unitLabel, latestSample, tiles, summary, cmu, cml, inUnit, language }: ResidualCardsProps) {
  const tr = (key: string) => translate(key, language);
  return (
    <div className="capability-value-cards">
      <div>
        <span>{tr("cpk.targetTorqueNM")}</span>
        <strong>
          {Number.isFinite(profile.target) ? formatTorqueValue(profile.target, language) : "--"} {unitLabel} +/-{" "}
          {Number.isFinite(profile.target * profile.tolerancePercent)
            ? formatTorqueValue((profile.target * profile.tolerancePercent) / 100, language)
            : "--"}{" "}
          {unitLabel}
        </strong>
      </div>
      <div>
        <span>
          {tr("cpk.tensionMeterStatus")}
        </span>
        <strong>RF 2.4G</strong>
        <span>
          {latestSample === null
            ? tr("capabilityWork.offline")
            : `${formatNumber(latestSample.battery_percent, language)}% ${tr("header.battery")}`}
        </span>
      </div>
      <section aria-label={translate("cpk.samplingTitle", language)}>
        {tiles}
        <dl className="capability-summary-grid">
          <div data-stat="n">
            <dt>N ({translate("cpk.axisSampleCount", language)})</dt>
            <dd>{formatNumber(summary.n, language)}</dd>
          </div>
          <div data-stat="mean">
            <dt>{translate("cpk.meanLabel", language)}</dt>
            <dd>{inUnit(summary.mean)}</dd>
          </div>
          <div data-stat="sigma">
            <dt>{translate("cpk.deviationLabel", language)}</dt>
            <dd>{inUnit(summary.deviation)}</dd>
          </div>
          <div data-stat="cmu">
            <dt>CMU</dt>
            <dd>{cmu === null ? "--" : formatNumber(cmu, language, { minimumFractionDigits: 3, maximumFractionDigits: 3 })}</dd>
          </div>
          <div data-stat="cml">
            <dt>CML</dt>
            <dd>{cml === null ? "--" : formatNumber(cml, language, { minimumFractionDigits: 3, maximumFractionDigits: 3 })}</dd>
          </div>
          <div data-stat="ratio">
            <dt>{tr("capabilityWork.inSpecRatio")}</dt>
            <dd>{inSpecRatioText(summary, language)}</dd>
          </div>
        </dl>
        <SummaryNote n={summary.n} language={language} />
      </section>
    </div>
  );
}

export interface ResidualDetailsProps {
  profile: InspectionProfileView;
  combined: boolean;
  detail: InspectionDetail | null;
  entries: ManualEntries;
  onEntry(key: keyof ManualEntries, text: string): void;
  pulseShown: number;
  peakTimeShown: number;
  unitLabel: string;
  inUnit(newtonMetres: number | null): string;
  language: LanguageCode;
}

export function ResidualDetails(props: ResidualDetailsProps) {
  const { profile, combined, detail, entries, onEntry, pulseShown, peakTimeShown, unitLabel, inUnit, language } = props;
  const tr = (key: string) => translate(key, language);
  const setEntry = (key: keyof ManualEntries) => (text: string) => onEntry(key, text);
  const typed = (text: string) => parseLocaleNumber(text, language);
  const torqueFactorShown = shownFactor(typed(entries.swingTorque), typed(entries.referenceTorque), detail?.torque_factor);
  const angleFactorShown = shownFactor(typed(entries.swingAngle), typed(entries.referenceAngle), detail?.angle_factor);
  const factorText = (value: number | null) =>
    value === null ? "--" : formatNumber(value, language, { minimumFractionDigits: 4, maximumFractionDigits: 4 });

  return (
    <div className="capability-residual-details">
      <InspectionSettingsBand workstation={profile.workstation} toolNumber={profile.toolNumber} language={language} />
      <section className="capability-pairing-callout" aria-label={`RF 2.4G ${translate("page0.sensorPairing", language)}`}>
        <span>{tr("capabilityWork.meterDevice")}</span>
        <strong>{combined ? "--" : (profile.sensorId ?? "--")}</strong>
        {combined && (
          <>
            <span>{tr("cpk.rqlDevice")}</span>
            <strong>{profile.sensorId ?? "--"}</strong>
          </>
        )}
        <small>{tr("capabilityWork.sensorIdentifier")}</small>
      </section>
      <dl className="capability-metrics" aria-label={tr("capabilityWork.measurementMetrics")}>
        <div>
          <dt>{tr("replace.torquefactor")}</dt>
          <dd>{factorText(torqueFactorShown)}</dd>
        </div>
        <div>
          <dt>{tr("capabilityWork.angleFactor")}</dt>
          <dd>{factorText(angleFactorShown)}</dd>
        </div>
        <div>
          <dt>{translate("records.colPulseShort", language)}</dt>
          <dd>{pulseShown === 0 ? "--" : formatNumber(pulseShown, language)}</dd>
        </div>
        <div>
          <dt>{tr("capabilityWork.peakTorqueTime")}</dt>
          <dd>{`${peakTimeShown.toFixed(2)} S`}</dd>
        </div>
      </dl>
      <fieldset className="capability-manual-reference">
        <legend>
          {tr("capabilityWork.manualReference")} / {tr("capabilityWork.manualReferenceDevices")}
        </legend>
        <ManualNumber id="capability-swing-torque" language={language} label={`${tr("capabilityWork.swingTorque")} (${unitLabel})`} text={entries.swingTorque} onText={setEntry("swingTorque")} />
        <ManualNumber id="capability-reference-torque" language={language} label={`${tr("capabilityWork.referenceTorque")} (${unitLabel})`} text={entries.referenceTorque} onText={setEntry("referenceTorque")} />
        <ManualNumber id="capability-swing-angle" language={language} label={tr("capabilityWork.rotationAngle")} text={entries.swingAngle} onText={setEntry("swingAngle")} />
        <ManualNumber id="capability-reference-angle" language={language} label={tr("capabilityWork.referenceAngle")} text={entries.referenceAngle} onText={setEntry("referenceAngle")} />
        <ManualText id="capability-combination-no" label={tr("sta.combinationNo")} text={entries.combinationNo} onText={setEntry("combinationNo")} />
        <ManualText id="capability-combination-name" label={tr("records.detailCombinationName")} text={entries.combinationName} onText={setEntry("combinationName")} />
        <ManualText id="capability-head-group" label={tr("capabilityWork.headGroupNo")} text={entries.headGroupNo} onText={setEntry("headGroupNo")} />
        <ManualText id="capability-wrench-no" label={tr("capabilityWork.torqueWrenchNo")} text={entries.torqueWrenchNo} onText={setEntry("torqueWrenchNo")} />
      </fieldset>
      {detail && (
        <dl className="capability-latest-detail" aria-label={tr("capabilityWork.latestDetail")}>
          <div>
            <dt>{tr("capabilityWork.sourceMode")}</dt>
            <dd>{sourceModeText(detail.source_mode, language)}</dd>
          </div>
          <div>
            <dt>{tr("capabilityWork.latestActualTorque")}</dt>
            <dd>{inUnit(detail.actual_torque)}</dd>
          </div>
          <div>
            <dt>{tr("capabilityWork.latestResult")}</dt>
            <dd>{statusText(detail.qc_status, language)}</dd>
          </div>
          <div>
            <dt>{tr("sta.combinationNo")}</dt>
            <dd>{detail.combination_no || "--"}</dd>
          </div>
        </dl>
      )}
    </div>
  );
}
