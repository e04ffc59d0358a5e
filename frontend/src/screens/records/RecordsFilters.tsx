import type { ReactNode } from "react";
import { useSystemDateTimeFormat } from "../../shell/localeFormat";
import { RECORDS_FILTERS } from "../frame/pages";
import { COLUMN } from "./recordTerms";
import { generalLabel, headerLabel, modeTitle, type ModeKey } from "./recordVocabulary";
import type { RecordFilters, ResultFilter } from "./recordsPageModel";
import type { LanguageCode } from "../../i18n";

// The eight modes after "all", in the order of the work mode filter.
export const MODES: readonly ModeKey[] = RECORDS_FILTERS.filter((mode) => mode !== "all");

export const INSPECTION_MODES = new Set<ModeKey>(MODES.slice(5));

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

export interface RecordsFiltersProps {
  language: LanguageCode;
  tr: (key: string) => string;
  mode: ModeKey;
  dedicated: boolean;
  showModeSelectors: boolean;
  // The dynamic table shows only clutch tools (its detection and tool filters do not apply).
  allClutch: boolean;
  filters: RecordFilters;
  validDates: boolean;
  loading: boolean;
  filtersChanged: boolean;
  onChange: (changes: Partial<RecordFilters>) => void;
  onModeChange: (mode: ModeKey) => void;
  onRefresh: () => void;
  onClear: () => void;
  // The list's export buttons, last in the row.
  exportButtons: ReactNode;
}

// The filter row of the records list: mode and sort selectors, the date range, the text and choice filters of the
// mode, the result filter and the refresh, clear and export buttons.
export function RecordsFilters(props: RecordsFiltersProps) {
  const { language, tr, mode, dedicated, showModeSelectors, allClutch, filters, validDates, loading } = props;
  const { filtersChanged, onChange, onModeChange, onRefresh, onClear, exportButtons } = props;
  const dedicatedInspection = dedicated && INSPECTION_MODES.has(mode);

  const textInput = (label: string, value: string, key: keyof RecordFilters, placeholder?: string) => (
    <label className="qvx-records-filter">
      <span>{label}</span>
      <input type="text" value={value} placeholder={placeholder} onChange={(event) => onChange({ [key]: event.target.value })} />
    </label>
  );

  const select = (label: string, value: string, key: keyof RecordFilters, options: ReadonlyArray<[string, string]>) => (
    <label className="qvx-records-filter">
      <span>{label}</span>
      <select value={value} onChange={(event) => onChange({ [key]: event.target.value })}>
        {options.map(([optionValue, text]) => (
          <option key={optionValue} value={optionValue}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );

  const toolModel = () =>
    textInput(tr("cpk.toolModel"), filters.toolModel, "toolModel", tr("records.toolModelPlaceholder"));

  return (
    <section className="qvx-records-filters" aria-label={tr("records.filterAria")}>
      {showModeSelectors ? (
        <>
          <label className="qvx-records-filter">
            <span>{tr("records.workModeFilter")}</span>
            <select value={mode} onChange={(event) => onModeChange(event.target.value as ModeKey)}>
              <option value="all">{tr("records.allWorkModes")}</option>
              {MODES.map((key) => (
                <option key={key} value={key}>
                  {modeTitle(key, language)}
                </option>
              ))}
            </select>
          </label>
          {select(tr("records.sortField"), filters.sortField, "sortField", [
            ["time", headerLabel(COLUMN.time, language)],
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
        onChange={(startDate) => onChange({ startDate })}
        tr={tr}
      />
      <SystemDateFilter
        label={tr("records.dateTo")}
        value={filters.endDate}
        min={filters.startDate || undefined}
        onChange={(endDate) => onChange({ endDate })}
        tr={tr}
      />
      {!validDates ? <p role="alert">{tr("records.dateOrder")}</p> : null}
      {dedicated && mode === "tool_inspection" ? toolModel() : null}
      {mode === "batch_job" ? (
        <>
          {textInput(tr("batchDash.batchNumber"), filters.batchNo, "batchNo")}
          {textInput(tr("batchDash.batchName"), filters.batchName, "batchName")}
        </>
      ) : null}
      {textInput(tr("records.colWorkStation"), filters.workstation, "workstation", tr("records.workstationPlaceholder"))}
      {dedicatedInspection && mode !== "tool_inspection" ? toolModel() : null}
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
      <button type="button" disabled={loading || !validDates} onClick={onRefresh}>
        {tr("records.refreshResults")}
      </button>
      {filtersChanged ? (
        <button type="button" onClick={onClear}>
          {tr("records.clearFilters")}
        </button>
      ) : null}
      {exportButtons}
    </section>
  );
}
