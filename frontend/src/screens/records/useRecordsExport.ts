import { useRef, useState } from "react";
import type { LanguageCode } from "../../i18n";
import { exportRecordsExcel, saveRecordsExportFile } from "../../shell/commands";
import { loadSystemDateTimeFormat } from "../../shell/localeFormat";
import type { ChartSample, DetailRecord } from "./recordDetail";
import { modeTitle, type ModeKey } from "./recordVocabulary";
import type { LoadedLists, ListKey, RecordFilters } from "./recordsPageModel";
import { shownRows, tablesFor } from "./recordsPageView";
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

export interface RecordsExportState {
  exporting: boolean;
  // The text key of the last export's failure.
  message: string | undefined;
  exportList: (format: ExportFormat) => void;
  exportDetail: (record: DetailRecord, samples: readonly ChartSample[] | undefined, format: ExportFormat) => void;
}

export interface RecordsExportInput {
  sessionToken: string;
  language: LanguageCode;
  displayUnit: string;
  // Exports may start (the capability is held, the rows are loaded and the dates are in order).
  allowed: boolean;
  mode: ModeKey;
  lists: LoadedLists;
  filters: RecordFilters;
}

// The list and detail exports of the records page, one at a time.
export function useRecordsExport(input: RecordsExportInput): RecordsExportState {
  const { sessionToken, language, displayUnit, allowed, mode, lists, filters } = input;
  const [exporting, setExporting] = useState(false);
  const exportingRef = useRef(false);
  const [message, setMessage] = useState<string | undefined>();

  const services: ExportServices = {
    loadDateTimes: async (values) => {
      const format = await loadSystemDateTimeFormat(values);
      return (value) => format(value, "dateTime");
    },
    exportExcel: (rows, chart) =>
      exportRecordsExcel(sessionToken, { ...rows }, chart === undefined ? undefined : { ...chart }),
    save: (fileName, bytes) => saveRecordsExportFile(sessionToken, fileName, bytes),
  };

  // One export at a time: the flag is set before anything is awaited, so a second click finds it.
  const start = async (job: () => ExportJob) => {
    if (!allowed || exportingRef.current) return;
    exportingRef.current = true;
    setExporting(true);
    setMessage(undefined);
    try {
      await runExport(job(), language, services);
    } catch (error) {
      console.error("records export failed", error);
      setMessage("records.exportFailed");
    } finally {
      exportingRef.current = false;
      setExporting(false);
    }
  };

  const listJob = (format: ExportFormat): ExportJob => {
    const context = { displayUnit };
    const rowsOf = (list: ListKey) => shownRows(list, lists, filters);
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
        : listTable(tablesFor(mode, true, lists, filters, language)[0], context);
    return {
      table,
      format,
      staticRecords: mode === "torque_wrench",
      csvFileName: listFileName(mode, language, new Date()),
      worksheetName: modeTitle(mode, language),
    };
  };

  const detailJob = (record: DetailRecord, samples: readonly ChartSample[] | undefined, format: ExportFormat) => ({
    table: detailTable(record, samples, displayUnit, language),
    format,
    staticRecords: record.family === "static",
    csvFileName: detailFileName(record, language, new Date()),
    worksheetName: modeTitle(familyMode(record.family), language),
    chart: format === "xlsx" ? chartInput(record, samples, displayUnit, language) : undefined,
  });

  return {
    exporting,
    message,
    exportList: (format) => void start(() => listJob(format)),
    exportDetail: (record, samples, format) => void start(() => detailJob(record, samples, format)),
  };
}
