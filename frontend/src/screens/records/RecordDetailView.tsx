import { useEffect, useRef, useState, type ReactNode } from "react";
import { fillText, translate, type LanguageCode } from "../../i18n";
import { formatNumber, type SystemDateTimeFormat } from "../../shell/localeFormat";
import { ToprailPageHeader } from "../../shell/controls/ToprailPageHeader";
import { fromNewtonMetres, parseTorqueUnit, roundedForDisplay, toNewtonMetres, torqueUnitLabel } from "../../shell/units";
import { RealtimeTorqueChart } from "../work/RealtimeTorqueChart";
import {
  curveSeries,
  fieldGroups,
  summaryCards,
  targetTorqueNm,
  torqueOnly,
  type ChartSample,
  type DetailField,
  type DetailRecord,
} from "./recordDetail";
import { cellText, detailLabel, generalLabel, localizeNumbers, localizeValue } from "./recordVocabulary";
import { COLUMN } from "./recordTerms";

export interface SampleCacheEntry {
  loading: boolean;
  errorKey?: string;
  samples?: ChartSample[];
}

export interface RecordDetailViewProps {
  record: DetailRecord;
  language: LanguageCode;
  displayUnit: string;
  cache: SampleCacheEntry | undefined;
  formatDateTime: SystemDateTimeFormat | undefined;
  onReload: () => void;
  onClose: () => void;
  // The export buttons of the action row and the last export's message.
  exportActions?: ReactNode;
  exportMessage?: ReactNode;
}

const FIRST_SAMPLES = 12;

export function RecordDetailView(props: RecordDetailViewProps) {
  const { record, language, displayUnit, cache, formatDateTime, onReload, onClose, exportActions, exportMessage } = props;
  const tr = (key: string) => translate(key, language);
  const [showAll, setShowAll] = useState<Record<string, boolean>>({});
  const titleRef = useRef<HTMLSpanElement | null>(null);
  useEffect(() => {
    titleRef.current?.focus();
    for (let node = titleRef.current?.parentElement; node; node = node.parentElement) node.scrollTop = 0;
  }, [record.key]);

  const value = (field: DetailField) =>
    localizeValue(field.label, field.value, {
      language,
      formatDateTime: formatDateTime ? (text) => formatDateTime(text, "dateTime") : undefined,
    });
  const fieldList = (fields: readonly DetailField[]) => (
    <dl className="qvx-record-fields">
      {fields.map((field) => (
        <div key={field.label}>
          <dt>{detailLabel(field.label, language)}</dt>
          <dd>{value(field)}</dd>
        </div>
      ))}
    </dl>
  );

  const groups = fieldGroups(record.fields);
  const cards = summaryCards(record);
  const cardsLabel =
    record.family === "static"
      ? tr("records.staticSummaryAria")
      : record.family === "torqueAngle"
        ? tr("records.torqueAngleSummaryAria")
        : tr("records.summaryAria");
  const workpieceField = record.fields.find((field) => field.label === COLUMN.workpiece);
  const workpiece = workpieceField ? cellText(workpieceField.value, language) : "--";

  const chart = record.chart;
  const samples = cache?.samples ?? [];
  const onlyTorque = chart ? torqueOnly(chart) : true;
  const chartTitle = onlyTorque ? tr("records.torqueChart") : tr("records.torqueAngleCurve");
  const unit = parseTorqueUnit(displayUnit) ?? "Nm";
  const t0 = samples.length > 0 ? samples[0].time_seconds : 0;
  const expanded = showAll[record.key] ?? false;
  const listed = expanded ? samples : samples.slice(0, FIRST_SAMPLES);
  const torqueHeader = `${tr("records.colTorque")} (${torqueUnitLabel(unit)})`;
  const torqueText = (torque: number) => {
    const snapshot = chart?.displayUnitSnapshot !== undefined;
    const nm = snapshot ? torque : toNewtonMetres(torque, parseTorqueUnit(chart?.storedUnit) ?? "Nm");
    const { rounded, decimals } = roundedForDisplay(fromNewtonMetres(nm, unit));
    return formatNumber(rounded, language, { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
  };

  let curve = null;
  if (chart) {
    if (cache?.loading) curve = <p role="status">{tr("records.loadingData")}</p>;
    else if (cache?.errorKey) {
      curve = (
        <div role="alert">
          {tr(cache.errorKey)}
          <button type="button" onClick={onReload}>
            {tr("records.reload")}
          </button>
        </div>
      );
    } else if (chart.sampleCount === 0 || samples.length === 0) {
      curve = <p>{tr("records.noDataPoints")}</p>;
    } else {
      curve = (
        <>
          <h3>{chartTitle}</h3>
          <RealtimeTorqueChart
            title={chartTitle}
            series={curveSeries(samples, chart)}
            targetTorqueNm={targetTorqueNm(chart)}
            torqueCondition={chart.torqueCondition}
            torquePrecisionPercent={chart.torquePrecisionPercent}
            targetAngleDegrees={chart.targetAngle}
            angleCondition={chart.angleCondition}
            anglePrecisionDegrees={chart.anglePrecision}
            angleControlMode={chart.controlMode}
            torqueUnit={unit}
            staticSnapshot
          />
        </>
      );
    }
  }

  return (
    <div className="qvx-record-detail">
      <ToprailPageHeader
        title={
          <span ref={titleRef} tabIndex={-1}>
            {tr("records.detailTitle")}
          </span>
        }
        actions={
          <>
            {exportActions}
            <button type="button" title={tr("records.backToList")} onClick={onClose}>
              {tr("records.backToList")}
            </button>
          </>
        }
      />
      {exportMessage}
      <h2 className="qvx-record-detail-mode">{record.modeLabel}</h2>
      <p>
        {detailLabel(COLUMN.workpiece, language)} · {workpiece}
      </p>
      {record.family === "static" ? (
        <p>Log ID: {record.fields[0] ? cellText(record.fields[0].value, language) : undefined}</p>
      ) : null}
      <dl className="qvx-records-summary" aria-label={cardsLabel}>
        {cards.map((card) => (
          <div key={card.label}>
            <dt>{detailLabel(card.label, language)}</dt>
            <dd>{value(card)}</dd>
          </div>
        ))}
      </dl>
      <div className="qvx-record-detail-body">
        {chart ? <section className="qvx-record-curve">{curve}</section> : null}
        <section>
          <h3>{tr("batchDash.judgement")}</h3>
          {fieldList(groups.judgement)}
        </section>
      </div>
      <section>
        <h3>{tr("page2.sectionWorkParams")}</h3>
        {fieldList(groups.parameters)}
      </section>
      <section>
        <h3>{tr("workSettings.sensorInformation")}</h3>
        {fieldList(groups.sensor)}
      </section>
      {chart && samples.length > 0 ? (
        <details className="qvx-record-samples">
          <summary>
            {onlyTorque ? tr("records.dataPoints") : tr("cpk.sampleData")}{" "}
            {formatNumber(samples.length, language)}
          </summary>
          <p>{fillText(tr("records.sampleCountVisible"), { total: samples.length, visible: listed.length })}</p>
          {samples.length > FIRST_SAMPLES ? (
            <button type="button" onClick={() => setShowAll((current) => ({ ...current, [record.key]: !expanded }))}>
              {expanded ? tr("records.showFirstTwelve") : tr("records.showAllPoints")}
            </button>
          ) : null}
          <table>
            <thead>
              <tr>
                <th>{generalLabel(COLUMN.sample, language)}</th>
                <th>{generalLabel(COLUMN.timeSeconds, language)}</th>
                <th>{torqueHeader}</th>
                <th>{generalLabel(COLUMN.angle, language)}</th>
              </tr>
            </thead>
            <tbody>
              {listed.map((sample) => (
                <tr key={sample.sample_index}>
                  <td>{formatNumber(sample.sample_index, language)}</td>
                  <td>{localizeNumbers((sample.time_seconds - t0).toFixed(2), language)}</td>
                  <td>{torqueText(sample.torque)}</td>
                  <td>{sample.angle === null ? "--" : localizeNumbers(sample.angle.toFixed(2), language)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </details>
      ) : null}
    </div>
  );
}
