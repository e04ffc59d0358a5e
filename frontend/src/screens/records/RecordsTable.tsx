import { useEffect, useMemo, useRef, useState } from "react";
import { translate, fillText, useLanguage } from "../../i18n";
import { showConfirmDialog } from "../../shell/commandClient";
import { deleteMeasurementRecord, exportRecordsExcel, saveRecordsExportFile } from "../../shell/commands";
import { loadSystemDateTimeFormat, useSystemDateTimeFormat } from "../../shell/localeFormat";
import { useCapability } from "../../shell/sessionCapabilities";
import { useTorqueUnit } from "../../shell/units";
import { ToprailPageHeader } from "../../shell/controls/ToprailPageHeader";
import { COLUMN } from "./recordTerms";
import {
  cellText,
  displayColumns,
  generalLabel,
  localizeNumbers,
  secondsWord,
  headerLabel as localizeHeader,
  joinWords,
  localizeValue,
  modeTitle,
  resultAttribute,
  usesClutchColumns,
  type ModeKey,
  type RecordRow,
} from "./recordVocabulary";
import {
  DEFAULT_FILTERS,
  EMPTY_LISTS,
  LOAD_CAP,
  RECORD_KIND,
  ZERO_COUNTS,
  createLoadController,
  dateOrderValid,
  loadRecords,
  modeCount,
  pageRows,
  recordKey,
  resultCounts,
  timeKey,
  truncated,
  type LoadController,
  type LoadedData,
  type RecordFilters,
  type ResultFilter,
} from "./recordsPageModel";
import { pageTitle, residualSummary, residualTrend, shownRows, tablesFor, type TableSpec } from "./recordsPageView";
import { formatTorqueValue } from "../../shell/localeFormat";
import { parseTorqueUnit, torqueUnitLabel } from "../../shell/units";
import { buildDetail, type ChartSample, type DetailRecord } from "./recordDetail";
import { RecordDetailView, type SampleCacheEntry } from "./RecordDetailView";
import { listRecordChartSamples } from "../../shell/commands";
import { ExportButtons } from "./ExportButtons";
import {
  chartInput,
  detailFileName,
  detailTable,
  familyMode,
  listFileName,
  listTable,
  overviewTable,
  runExport,
  type ExportFormat,
  type ExportJob,
  type ExportServices,
} from "./recordsExport";
import { RECORDS_FILTERS } from "../frame/pages";
import "./records.css";

export interface RecordsTableProps {
  sessionToken?: string;
  initialMode?: ModeKey;
  onOpenWork?: () => void;
  settingsView?: boolean;
  onBack?: () => void;
  onRecordDeleted?: (pending: unknown) => void | Promise<void>;
}

// The eight modes after "all", in the order of the work mode filter.
const MODES: readonly ModeKey[] = RECORDS_FILTERS.filter((mode) => mode !== "all");

const INSPECTION_MODES = new Set<ModeKey>(MODES.slice(5));

function statusClass(row: RecordRow): string {
  const status = typeof row.qc_status === "string" ? row.qc_status.toLowerCase() : "";
  return `qvx-records-status qvx-records-status--${status || "none"}`;
}

// A date filter: the browser's date input for the choice, and beside it the chosen day in the operating system's
// short date format (read in UTC, so the calendar day stays), "--" when none is chosen.
function SystemDateFilter(props: {
  label: string;
  value: string;
  min?: string;
  max?: string;
  onChange: (value: string) => void;
  tr: (key: string) => string;
}) {
  const { label, value, min, max, onChange, tr } = props;
  const day = value === "" ? Number.NaN : Date.parse(`${value}T00:00:00Z`);
  const shown = useSystemDateTimeFormat(Number.isFinite(day) ? [day] : [], true);
  let text = "--";
  if (Number.isFinite(day)) text = shown.format ? shown.format(day, "date") : "";
  return (
    <label className="qvx-records-filter">
      <span>{label}</span>
      <input type="date" value={value} min={min} max={max} onChange={(event) => onChange(event.target.value)} />
      <output className="qvx-records-date-text">{text}</output>
      {Number.isFinite(day) && shown.error ? <span role="alert">{tr("records.queryFailed")}</span> : null}
      {Number.isFinite(day) && !shown.error && !shown.format ? <span role="status">{tr("records.loading")}</span> : null}
    </label>
  );
}

export function RecordsTable(props: RecordsTableProps) {
  const { sessionToken = "", initialMode = "all", onOpenWork, settingsView = false, onBack, onRecordDeleted } = props;
  const [language] = useLanguage();
  const [displayUnit] = useTorqueUnit();
  const tr = (key: string) => translate(key, language);

  const [mode, setMode] = useState<ModeKey>(initialMode);
  const [filters, setFilters] = useState<RecordFilters>(DEFAULT_FILTERS);
  const [data, setData] = useState<LoadedData>({ lists: EMPTY_LISTS, filtered: ZERO_COUNTS, raw: ZERO_COUNTS });
  const [loading, setLoading] = useState(true);
  const [queryFailed, setQueryFailed] = useState(false);
  const [reload, setReload] = useState(0);
  const [pages, setPages] = useState<Partial<Record<ModeKey, number>>>({});
  const [deleting, setDeleting] = useState<string | undefined>();
  const [deleteMessage, setDeleteMessage] = useState<string | undefined>();
  const [detail, setDetail] = useState<DetailRecord | undefined>();
  const [sampleCache, setSampleCache] = useState<Record<string, SampleCacheEntry>>({});
  const openedRow = useRef<string | undefined>(undefined);
  const controller = useRef<LoadController | null>(null);
  const titleRef = useRef<HTMLHeadingElement | null>(null);
  const tokenRef = useRef(sessionToken);
  tokenRef.current = sessionToken;
  const canExport = useCapability("[C]", "export_records");
  const [exporting, setExporting] = useState(false);
  const exportingRef = useRef(false);
  const [exportMessage, setExportMessage] = useState<string | undefined>();

  useEffect(() => {
    setMode(initialMode);
    setPages({});
    setDetail(undefined);
  }, [initialMode]);

  const loadSamples = (record: DetailRecord) => {
    const chart = record.chart;
    if (!chart) return;
    setSampleCache((current) => ({ ...current, [record.key]: { loading: true, samples: current[record.key]?.samples } }));
    listRecordChartSamples<ChartSample[]>(sessionToken, chart.recordKind, chart.recordId).then(
      (samples) =>
        setSampleCache((current) => ({
          ...current,
          [record.key]: { loading: false, samples: Array.isArray(samples) ? samples : [] },
        })),
      (error: unknown) => {
        console.error("chart samples failed", error);
        setSampleCache((current) => ({
          ...current,
          [record.key]: { loading: false, errorKey: "records.chartLoadFailed", samples: current[record.key]?.samples },
        }));
      },
    );
  };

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

  useEffect(() => {
    const created = createLoadController(
      (wanted) => loadRecords(tokenRef.current, wanted),
      {
        start: () => setLoading(true),
        done: (loaded) => {
          setData(loaded);
          setQueryFailed(false);
          setLoading(false);
        },
        failed: (error) => {
          console.error("records query failed", error);
          setQueryFailed(true);
          setLoading(false);
        },
      },
    );
    controller.current = created;
    return () => {
      created.dispose();
      controller.current = null;
    };
  }, []);

  const validDates = dateOrderValid(filters);
  useEffect(() => {
    if (!validDates) {
      setLoading(false);
      setQueryFailed(false);
      return;
    }
    controller.current?.request(filters);
  }, [filters, validDates, reload, sessionToken]);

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
    controller.current?.forgetTextFilters();
    setFilters(DEFAULT_FILTERS);
    setMode(initialMode);
    setPages({});
    titleRef.current?.focus();
  };

  const deleteRow = async (table: TableSpec, row: RecordRow) => {
    const key = recordKey(table.list, row);
    setDeleting(key);
    setDeleteMessage(undefined);
    try {
      const confirmed = await showConfirmDialog(tr("records.confirmDeleteMessage"), tr("users.delete"), tr("btn.cancel"));
      if (!confirmed) return;
      const pending = await deleteMeasurementRecord(sessionToken, RECORD_KIND[table.list], String(row.id));
      await onRecordDeleted?.(pending);
      setReload((count) => count + 1);
      setDeleteMessage("records.deleteSuccessMessage");
    } catch (error) {
      console.error("record deletion failed", error);
      setDeleteMessage("records.deleteFailed");
    } finally {
      setDeleting(undefined);
    }
  };

  const exportServices: ExportServices = {
    loadDateTimes: async (values) => {
      const format = await loadSystemDateTimeFormat(values);
      return (value) => format(value, "dateTime");
    },
    exportExcel: (input, chart) =>
      exportRecordsExcel(sessionToken, { ...input }, chart === undefined ? undefined : { ...chart }),
    save: (fileName, bytes) => saveRecordsExportFile(sessionToken, fileName, bytes),
  };
  const exportAllowed = canExport && !loading && !queryFailed && !exporting && validDates;
  // One export at a time: the flag is set before anything is awaited, so a second click finds it.
  const startExport = async (job: () => ExportJob) => {
    if (!exportAllowed || exportingRef.current) return;
    exportingRef.current = true;
    setExporting(true);
    setExportMessage(undefined);
    try {
      await runExport(job(), language, exportServices);
    } catch (error) {
      console.error("records export failed", error);
      setExportMessage("records.exportFailed");
    } finally {
      exportingRef.current = false;
      setExporting(false);
    }
  };
  const listJob = (format: ExportFormat): ExportJob => {
    const context = { displayUnit };
    const rowsOf = (list: "static" | "dynamic" | "torqueAngle" | "torqueTest" | "batch" | "toolInspection") =>
      shownRows(list, data.lists, filters);
    const table =
      mode === "all"
        ? overviewTable(
            {
              static: rowsOf("static"),
              dynamic: rowsOf("dynamic"),
              torqueAngle: rowsOf("torqueAngle"),
              torqueTest: rowsOf("torqueTest"),
              batch: rowsOf("batch"),
              toolInspection: rowsOf("toolInspection"),
            },
            context,
          )
        : listTable(tablesFor(mode, true, data.lists, filters, language)[0], context);
    return {
      table,
      format,
      staticRecords: mode === "torque_wrench",
      csvFileName: listFileName(mode, language, new Date()),
      worksheetName: modeTitle(mode, language),
    };
  };
  const detailJob = (record: DetailRecord, format: ExportFormat): ExportJob => {
    const samples = sampleCache[record.key]?.samples;
    return {
      table: detailTable(record, samples, displayUnit, language),
      format,
      staticRecords: record.family === "static",
      csvFileName: detailFileName(record, language, new Date()),
      worksheetName: modeTitle(familyMode(record.family), language),
      chart: format === "xlsx" ? chartInput(record, samples, displayUnit, language) : undefined,
    };
  };
  const exportMessageLine = exportMessage ? <p role="alert">{tr(exportMessage)}</p> : null;

  const showModeSelectors = settingsView || !dedicated;
  const dedicatedInspection = dedicated && INSPECTION_MODES.has(mode);
  const deleteName =
    language === "en" ? `${tr("users.delete")} Records` : joinWords(language, tr("users.delete"), tr("btn.records"));
  const allClutch = usesClutchColumns(data.lists.dynamic);

  const actions = (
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

  const textInput = (label: string, value: string, key: keyof RecordFilters, placeholder?: string) => (
    <label className="qvx-records-filter">
      <span>{label}</span>
      <input type="text" value={value} placeholder={placeholder} onChange={(event) => change({ [key]: event.target.value })} />
    </label>
  );

  const select = (label: string, value: string, key: keyof RecordFilters, options: ReadonlyArray<[string, string]>) => (
    <label className="qvx-records-filter">
      <span>{label}</span>
      <select value={value} onChange={(event) => change({ [key]: event.target.value })}>
        {options.map(([optionValue, text]) => (
          <option key={optionValue} value={optionValue}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );

  const residualBlock = (rows: readonly RecordRow[]) => {
    const summary = residualSummary(rows, displayUnit);
    const unitLabel = torqueUnitLabel(parseTorqueUnit(displayUnit) ?? "Nm");
    const trend = residualTrend(summary.values);
    const torqueText = (value: number) => formatTorqueValue(value, language);
    const axisName = `${tr("cpk.vavFinalTorque")} (${unitLabel})`;
    const yLabel = `${axisName} ${torqueText(trend.low)} - ${torqueText(trend.high)}`;
    return (
      <div className="qvx-records-residual">
        <dl className="qvx-records-summary" aria-label={tr("records.residualSummary")}>
          <dt>{tr("records.totalRecords")}</dt>
          <dd>{summary.total}</dd>
          <dt>OK / NOK</dt>
          <dd>{`${summary.ok} / ${summary.nok}`}</dd>
          <dt>{tr("records.averageResidualTorque")}</dt>
          <dd>{summary.averageTorque === undefined ? "--" : `${torqueText(summary.averageTorque)} ${unitLabel}`}</dd>
          <dt>{tr("records.averagePromptTime")}</dt>
          <dd>
            {summary.averagePromptSeconds === undefined
              ? "--"
              : `${localizeNumbers(summary.averagePromptSeconds.toFixed(2), language)} ${secondsWord(language)}`}
          </dd>
        </dl>
        <figure>
          <svg width={520} height={160} viewBox="0 0 520 160" role="img" aria-label={tr("records.residualTrend")}>
            <line x1={18} y1={142} x2={502} y2={142} stroke="currentColor" />
            <line x1={18} y1={18} x2={18} y2={142} stroke="currentColor" />
            <text x={260} y={156} textAnchor="middle" fontSize={10}>
              {fillText(tr("records.sampleRange"), { first: 1, last: rows.length })}
            </text>
            <text x={22} y={13} fontSize={10}>
              {yLabel}
            </text>
            {trend.points ? <polyline points={trend.points} fill="none" stroke="#2e90fa" strokeWidth={2} /> : null}
          </svg>
          <figcaption>{axisName}</figcaption>
        </figure>
      </div>
    );
  };

  if (detail) {
    const cached = sampleCache[detail.key];
    const samplesReady =
      !detail.chart || detail.chart.sampleCount === 0 || (cached !== undefined && !cached.loading && !!cached.samples);
    return (
      <div className="qvx-records-page">
        <RecordDetailView
          exportActions={
            <ExportButtons
              language={language}
              disabled={!exportAllowed || !samplesReady}
              onExport={(format) => void startExport(() => detailJob(detail, format))}
            />
          }
          exportMessage={exportMessageLine}
          record={detail}
          language={language}
          displayUnit={displayUnit}
          cache={sampleCache[detail.key]}
          formatDateTime={detailTimes.format}
          onReload={() => loadSamples(detail)}
          onClose={closeDetail}
        />
      </div>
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
        actions={onBack || onOpenWork ? actions : undefined}
      />
      <section className="qvx-records-filters" aria-label={tr("records.filterAria")}>
        {showModeSelectors ? (
          <>
            <label className="qvx-records-filter">
              <span>{tr("records.workModeFilter")}</span>
              <select value={mode} onChange={(event) => changeMode(event.target.value as ModeKey)}>
                <option value="all">{tr("records.allWorkModes")}</option>
                {MODES.map((key) => (
                  <option key={key} value={key}>
                    {modeTitle(key, language)}
                  </option>
                ))}
              </select>
            </label>
            {select(tr("records.sortField"), filters.sortField, "sortField", [
              ["time", localizeHeader(COLUMN.time, language)],
              ["sequence", generalLabel(COLUMN.sequence, language)],
            ])}
            {select(tr("records.sortDirection"), filters.sortDirection, "sortDirection", [
              ["desc", tr("records.sortDescending")],
              ["asc", tr("records.sortAscending")],
            ])}
          </>
        ) : null}
        <SystemDateFilter
          label={tr("records.dateFrom")}
          value={filters.startDate}
          max={filters.endDate || undefined}
          onChange={(startDate) => change({ startDate })}
          tr={tr}
        />
        <SystemDateFilter
          label={tr("records.dateTo")}
          value={filters.endDate}
          min={filters.startDate || undefined}
          onChange={(endDate) => change({ endDate })}
          tr={tr}
        />
        {!validDates ? <p role="alert">{tr("records.dateOrder")}</p> : null}
        {dedicated && mode === "tool_inspection"
          ? textInput(tr("cpk.toolModel"), filters.toolModel, "toolModel", tr("records.toolModelPlaceholder"))
          : null}
        {mode === "batch_job" ? (
          <>
            {textInput(tr("batchDash.batchNumber"), filters.batchNo, "batchNo")}
            {textInput(tr("batchDash.batchName"), filters.batchName, "batchName")}
          </>
        ) : null}
        {textInput(tr("records.colWorkStation"), filters.workstation, "workstation", tr("records.workstationPlaceholder"))}
        {dedicatedInspection && mode !== "tool_inspection"
          ? textInput(tr("cpk.toolModel"), filters.toolModel, "toolModel", tr("records.toolModelPlaceholder"))
          : null}
        {dedicated && mode === "tool_inspection"
          ? select(tr("records.colToolType"), filters.toolType, "toolType", [
              ["", tr("records.all")],
              ["Impact", "Impact"],
              ["Pulse", "Pulse"],
              ["Wrench", "Wrench"],
              ["Clutch", "Clutch"],
            ])
          : null}
        {!dedicatedInspection
          ? textInput(tr("records.colWorkpiece"), filters.workpieceNumber, "workpieceNumber", tr("records.workpiecePlaceholder"))
          : null}
        {dedicated && mode === "power_tool" && !allClutch ? (
          <>
            {select(tr("page3.torqueDisplayLabel"), filters.dynamicDetectionMode, "dynamicDetectionMode", [
              ["", tr("records.all")],
              ["max", "max"],
              ["realtime", "realtime"],
            ])}
            {select(tr("page3.toolModeLabel"), filters.dynamicToolType, "dynamicToolType", [
              ["", tr("records.all")],
              ["Impact", "Impact"],
              ["Pulse", "Pulse"],
              ["Clutch", "Clutch"],
            ])}
          </>
        ) : null}
        {select(tr("records.result"), filters.result, "result", [
          ["all", tr("records.all")],
          ["OK", "OK"],
          ["NOK", "NOK"],
          ["REHIT", tr("status.rehit")],
        ] as ReadonlyArray<[ResultFilter, string]>)}
        <button type="button" disabled={loading || !validDates} onClick={() => setReload((count) => count + 1)}>
          {tr("records.refreshResults")}
        </button>
        {filtersChanged ? (
          <button type="button" onClick={clearFilters}>
            {tr("records.clearFilters")}
          </button>
        ) : null}
        <ExportButtons
          group
          language={language}
          disabled={!exportAllowed}
          onExport={(format) => void startExport(() => listJob(format))}
        />
      </section>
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
          <dl className="qvx-records-summary" aria-label={tr("records.summaryAria")}>
            <dt>{tr("records.matched")}</dt>
            <dd data-testid="records-matched">{unknownCounts ? "--" : matched}</dd>
            <dt>OK</dt>
            <dd>{unknownCounts ? "--" : results.ok}</dd>
            <dt>NOK</dt>
            <dd>{unknownCounts ? "--" : results.nok}</dd>
            <dt>Rehit</dt>
            <dd>{unknownCounts ? "--" : results.rehit}</dd>
          </dl>
          {truncated(mode, data.filtered) ? (
            <p role="status">{fillText(tr("records.truncatedWarning"), { cap: LOAD_CAP })}</p>
          ) : null}
          {deleteMessage ? <p role="status">{tr(deleteMessage)}</p> : null}
          {times.error ? (
            <p role="alert">{`${tr("records.colTime")}: ${tr("records.queryFailed")}`}</p>
          ) : !times.format && visibleTimes.length > 0 ? (
            <p role="status">{tr("records.loading")}</p>
          ) : null}
          {!queryFailed && !loading && matched === 0 ? (
            raw === 0 ? (
              <div className="qvx-records-empty">
                <p>{tr("records.noData")}</p>
                <p>{tr("records.emptyHint")}</p>
              </div>
            ) : (
              <p className="qvx-records-empty">{tr("records.noFilterMatches")}</p>
            )
          ) : null}
          {tables.map((table) => {
            const columns = displayColumns(table.family, table.rows);
            const paged = pageRows(table.rows, pages[table.slot]);
            const offset = (paged.page - 1) * 50;
            return (
              <section key={table.slot} className="qvx-records-table" data-family={table.family}>
                {table.family === "residual" ? residualBlock(table.rows) : null}
                {table.heading ? <h2>{table.heading}</h2> : null}
                <table>
                  <thead>
                    <tr>
                      {columns.map((column) => (
                        <th key={column.header} scope="col">
                          {localizeHeader(column.header, language)}
                        </th>
                      ))}
                      <th aria-hidden="true" />
                    </tr>
                  </thead>
                  <tbody>
                    {paged.rows.map((row, index) => {
                      const key = recordKey(table.list, row);
                      return (
                        <tr
                          key={key}
                          data-record-key={key}
                          data-result={resultAttribute(row.qc_status)}
                          tabIndex={0}
                          onClick={() => openRow(table, row)}
                          onKeyDown={(event) => {
                            if (event.target !== event.currentTarget) return;
                            if (event.key === "Enter" || event.key === " ") {
                              event.preventDefault();
                              openRow(table, row);
                            }
                          }}
                        >
                          {columns.map((column) => {
                            const cell = column.value(row, { displayUnit }, offset + index + 1);
                            const shown = localizeValue(column.header, cell, { language, formatDateTime });
                            return (
                              <td key={column.header}>
                                {column.header === COLUMN.result ? <span className={statusClass(row)}>{shown}</span> : shown}
                              </td>
                            );
                          })}
                          <td>
                            <button
                              type="button"
                              title={tr("users.delete")}
                              aria-label={deleteName}
                              disabled={deleting === key}
                              onClick={(event) => {
                                event.stopPropagation();
                                void deleteRow(table, row);
                              }}
                            >
                              {tr("users.delete")}
                            </button>
                          </td>
                        </tr>
                      );
                    })}
                    {loading && table.family === "static" ? (
                      <tr>
                        <td colSpan={columns.length + 1}>
                          {tr("records.loadingRows")}
                        </td>
                      </tr>
                    ) : null}
                  </tbody>
                </table>
                {paged.pages > 1 ? (
                  <nav className="qvx-records-pager" aria-label={tr("records.paginationAria")}>
                    <button
                      type="button"
                      disabled={paged.page <= 1}
                      onClick={() => setPages((current) => ({ ...current, [table.slot]: paged.page - 1 }))}
                    >
                      {tr("records.previousPage")}
                    </button>
                    <span>{fillText(tr("records.pageInfo"), { page: paged.page, total: paged.pages })}</span>
                    <button
                      type="button"
                      disabled={paged.page >= paged.pages}
                      onClick={() => setPages((current) => ({ ...current, [table.slot]: paged.page + 1 }))}
                    >
                      {tr("records.nextPage")}
                    </button>
                  </nav>
                ) : null}
              </section>
            );
          })}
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
