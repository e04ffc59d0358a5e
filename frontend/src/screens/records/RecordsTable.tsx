import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { translate, fillText, useLanguage, type LanguageCode } from "../../i18n";
import { useSystemDateTimeFormat, type SystemDateTimeFormat } from "../../shell/localeFormat";
import { useCapability } from "../../shell/sessionCapabilities";
import { useTorqueUnit } from "../../shell/units";
import { ToprailPageHeader } from "../../shell/controls/ToprailPageHeader";
import { COLUMN } from "./recordTerms";
import { cellText, usesClutchColumns, type ModeKey, type RecordRow } from "./recordVocabulary";
import {
  DEFAULT_FILTERS,
  dateOrderValid,
  modeCount,
  pageRows,
  recordKey,
  resultCounts,
  timeKey,
  truncated,
  type RecordFilters,
} from "./recordsPageModel";
import { pageTitle, shownRows, tablesFor, type TableSpec } from "./recordsPageView";
import { buildDetail, type DetailRecord } from "./recordDetail";
import { RecordDetailView, type SampleCacheEntry } from "./RecordDetailView";
import type { ExportFormat } from "./recordsExport";
import { ExportButtons } from "./ExportButtons";
import { RecordsFilters } from "./RecordsFilters";
import { RecordsListStatus } from "./RecordsListStatus";
import { RecordsListTable } from "./RecordsListTable";
import { useRecordDeletion } from "./useRecordDeletion";
import { useRecordSamples } from "./useRecordSamples";
import { useRecordsExport } from "./useRecordsExport";
import { useRecordsLoad } from "./useRecordsLoad";
import "./records.css";

// The page header's way back and to the work page.
function RecordsPageActions(props: { tr: (key: string) => string; onBack?: () => void; onOpenWork?: () => void }) {
  const { tr, onBack, onOpenWork } = props;
  return (
    <>
      {onBack ? (
        <button type="button" className="qvx-records-back" onClick={onBack}>
          {tr("btn.back")}
        </button>
      ) : null}
      {onOpenWork ? (
        <button type="button" onClick={onOpenWork}>
          {tr("btn.work")}
        </button>
      ) : null}
    </>
  );
}

// The detail view of an opened row, with its export buttons: disabled until a curve with samples has them loaded.
function DetailPage(props: {
  detail: DetailRecord;
  cache: SampleCacheEntry | undefined;
  language: LanguageCode;
  displayUnit: string;
  exportAllowed: boolean;
  exportMessage: ReactNode;
  formatDateTime: SystemDateTimeFormat | undefined;
  onExport: (format: ExportFormat) => void;
  onReload: () => void;
  onClose: () => void;
}) {
  const { detail, cache, language, exportAllowed, onExport } = props;
  const samplesReady =
    !detail.chart || detail.chart.sampleCount === 0 || (cache !== undefined && !cache.loading && !!cache.samples);
  return (
    <div className="qvx-records-page">
      <RecordDetailView
        exportActions={<ExportButtons language={language} disabled={!exportAllowed || !samplesReady} onExport={onExport} />}
        exportMessage={props.exportMessage}
        record={detail}
        language={language}
        displayUnit={props.displayUnit}
        cache={cache}
        formatDateTime={props.formatDateTime}
        onReload={props.onReload}
        onClose={props.onClose}
      />
    </div>
  );
}

// The system date-time texts of the list's visible page of rows, or of the opened record's time field.
function useShownTimes(
  detail: DetailRecord | undefined,
  tables: readonly TableSpec[],
  pages: Partial<Record<ModeKey, number>>,
  language: LanguageCode,
) {
  const visibleTimes = tables.flatMap((table) =>
    pageRows(table.rows, pages[table.slot]).rows.map((row) => row[timeKey(table.list)]),
  );
  const times = useSystemDateTimeFormat(detail ? [] : visibleTimes);
  const detailTimes = useSystemDateTimeFormat(
    detail
      ? detail.fields.filter((field) => field.label === COLUMN.time).map((field) => cellText(field.value, language))
      : [],
  );
  const formatDateTime = times.format ? (value: string) => times.format?.(value, "dateTime") : undefined;
  return { visibleTimes, times, detailTimes, formatDateTime };
}

// The records page: the list of the chosen mode's tables under its filters, or the detail view of one opened row.
export interface RecordsTableProps {
  sessionToken?: string;
  initialMode?: ModeKey;
  onOpenWork?: () => void;
  settingsView?: boolean;
  onBack?: () => void;
  onRecordDeleted?: (pending: unknown) => void | Promise<void>;
}

export function RecordsTable(props: RecordsTableProps) {
  const { sessionToken = "", initialMode = "all", onOpenWork, settingsView = false, onBack, onRecordDeleted } = props;
  const [language] = useLanguage();
  const [displayUnit] = useTorqueUnit();
  const tr = (key: string) => translate(key, language);

  const [mode, setMode] = useState<ModeKey>(initialMode);
  const [filters, setFilters] = useState<RecordFilters>(DEFAULT_FILTERS);
  const [reload, setReload] = useState(0);
  const [pages, setPages] = useState<Partial<Record<ModeKey, number>>>({});
  const [detail, setDetail] = useState<DetailRecord | undefined>();
  const samples = useRecordSamples(sessionToken);
  const sampleCache = samples.cache;
  const loadSamples = samples.load;
  const openedRow = useRef<string | undefined>(undefined);
  const titleRef = useRef<HTMLHeadingElement | null>(null);
  const canExport = useCapability("[C]", "export_records");

  useEffect(() => {
    setMode(initialMode);
    setPages({});
    setDetail(undefined);
  }, [initialMode]);

  const openRow = (table: TableSpec, row: RecordRow) => {
    const key = recordKey(table.list, row);
    const record = buildDetail(key, table.family, row, { displayUnit }, language);
    openedRow.current = key;
    setDetail(record);
    if (record.chart && record.chart.sampleCount !== 0 && sampleCache[key] === undefined) loadSamples(record);
  };

  const closeDetail = () => {
    setDetail(undefined);
    const key = openedRow.current;
    requestAnimationFrame(() => {
      const row = key ? document.querySelector<HTMLElement>(`tr[data-record-key="${CSS.escape(key)}"]`) : null;
      (row ?? titleRef.current)?.focus();
    });
  };

  const validDates = dateOrderValid(filters);
  const { data, loading, queryFailed, forgetTextFilters } = useRecordsLoad(sessionToken, filters, validDates, reload);

  const dedicated = mode !== "all" && mode === initialMode;
  const tables = useMemo(
    () => tablesFor(mode, dedicated, data.lists, filters, language),
    [mode, dedicated, data.lists, filters, language],
  );
  const dynamicRows = useMemo(() => shownRows("dynamic", data.lists, filters), [data.lists, filters]);
  const title = pageTitle(mode, dedicated, settingsView, dynamicRows, language);

  const results = resultCounts(tables.flatMap((table) => table.rows));
  const matched = modeCount(mode, data.filtered);
  const raw = modeCount(mode, data.raw);
  const unknownCounts = loading || queryFailed;

  const { visibleTimes, times, detailTimes, formatDateTime } = useShownTimes(detail, tables, pages, language);

  const change = (changes: Partial<RecordFilters>) => {
    setFilters((current) => ({ ...current, ...changes }));
    setPages({});
  };
  const changeMode = (next: ModeKey) => {
    setMode(next);
    setPages({});
  };
  const filtersChanged = mode !== initialMode || JSON.stringify(filters) !== JSON.stringify(DEFAULT_FILTERS);
  const clearFilters = () => {
    forgetTextFilters();
    setFilters(DEFAULT_FILTERS);
    setMode(initialMode);
    setPages({});
    titleRef.current?.focus();
  };

  const deletion = useRecordDeletion(sessionToken, tr, onRecordDeleted, () => setReload((count) => count + 1));

  const exports = useRecordsExport({
    sessionToken,
    language,
    displayUnit,
    allowed: canExport && !loading && !queryFailed && validDates,
    mode,
    lists: data.lists,
    filters,
  });
  const exportAllowed = canExport && !loading && !queryFailed && !exports.exporting && validDates;
  const exportMessageLine = exports.message ? <p role="alert">{tr(exports.message)}</p> : null;

  const showModeSelectors = settingsView || !dedicated;
  const allClutch = usesClutchColumns(data.lists.dynamic);

  if (detail) {
    return (
      <DetailPage
        detail={detail}
        cache={sampleCache[detail.key]}
        language={language}
        displayUnit={displayUnit}
        exportAllowed={exportAllowed}
        exportMessage={exportMessageLine}
        formatDateTime={detailTimes.format}
        onExport={(format) => exports.exportDetail(detail, sampleCache[detail.key]?.samples, format)}
        onReload={() => loadSamples(detail)}
        onClose={closeDetail}
      />
    );
  }


  return (
    <div className="qvx-records-page">
      <ToprailPageHeader
        title={
          <span ref={titleRef} tabIndex={-1} className="qvx-records-title">
            {title}
          </span>
        }
        actions={
          onBack || onOpenWork ? <RecordsPageActions tr={tr} onBack={onBack} onOpenWork={onOpenWork} /> : undefined
        }
      />
      <RecordsFilters
        language={language}
        tr={tr}
        mode={mode}
        dedicated={dedicated}
        showModeSelectors={showModeSelectors}
        allClutch={allClutch}
        filters={filters}
        validDates={validDates}
        loading={loading}
        filtersChanged={filtersChanged}
        onChange={change}
        onModeChange={changeMode}
        onRefresh={() => setReload((count) => count + 1)}
        onClear={clearFilters}
        exportButtons={
          <ExportButtons group language={language} disabled={!exportAllowed} onExport={exports.exportList} />
        }
      />
      {exportMessageLine}
      {queryFailed ? (
        <div role="alert" className="qvx-records-failed" ref={(element) => element?.scrollIntoView?.({ block: "nearest" })}>
          {tr("records.queryFailed")}
          <button type="button" disabled={loading} onClick={() => setReload((count) => count + 1)}>
            {tr("records.reload")}
          </button>
        </div>
      ) : null}
      {validDates ? (
        <>
          <RecordsListStatus
            tr={tr}
            unknownCounts={unknownCounts}
            matched={matched}
            results={results}
            truncated={truncated(mode, data.filtered)}
            deleteMessage={deletion.message}
            timesFailed={!!times.error}
            timesLoading={!times.format && visibleTimes.length > 0}
            empty={!queryFailed && !loading && matched === 0}
            noRecords={raw === 0}
          />
          {tables.map((table) => (
            <RecordsListTable
              key={table.slot}
              table={table}
              page={pages[table.slot]}
              language={language}
              displayUnit={displayUnit}
              loading={loading}
              formatDateTime={formatDateTime}
              deleting={deletion.deleting}
              onOpen={openRow}
              onDelete={(shown, row) => void deletion.deleteRow(shown, row)}
              onPage={(page) => setPages((current) => ({ ...current, [table.slot]: page }))}
            />
          ))}
          <footer className="qvx-records-footer" role="status">
            {loading
              ? tr("records.loading")
              : queryFailed
                ? tr("records.queryFailed")
                : fillText(tr("records.rowCount"), { n: matched })}
          </footer>
        </>
      ) : null}
    </div>
  );
}
