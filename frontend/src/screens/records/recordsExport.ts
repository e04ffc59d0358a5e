// The records page's exports: the table of cells that a list or one record exports (column names first), its
// localised header row and texts, the CSV text, the workbook's chart input and the file names.

import { translate, type LanguageCode } from "../../i18n";
import { parseLocaleNumber } from "../../shell/localeFormat";
import { fromNewtonMetres, parseTorqueUnit, roundTorqueForDisplay, toNewtonMetres, torqueUnitLabel } from "../../shell/units";
import { torqueOnly, type ChartSample, type DetailRecord } from "./recordDetail";
import {
  detectionMode,
  formatTorque,
  fullColumns,
  generalLabel,
  localizeValue,
  modeTitle,
  plainField,
  qcLabel,
  secondsAxisLabel,
  type Cell,
  type FamilyKey,
  type FormatContext,
  type ModeKey,
  type RecordRow,
} from "./recordVocabulary";
import { FAMILY_MODE, type TableSpec } from "./recordsPageView";
import { COLUMN } from "./recordTerms";

const DASH = "--";

// Rows of cells; the first holds the column names.
export type ExportTable = Cell[][];

// Column names and time values are plain texts; any other cell counts as none.
function plainText(cell: Cell | undefined): string {
  return typeof cell === "string" ? cell : "";
}

function columnNames(row: readonly Cell[] = []): string[] {
  return row.map(plainText);
}

// The rows of texts that the files carry: the localised header row and cells.
export type ExportTexts = string[][];

export type ExportFormat = "csv" | "xlsx";

// Columns no export writes, matched by header; the static torque workbook also leaves out the initial torque.
const DROPPED = new Set<string>([COLUMN.sensorToolForm, COLUMN.workMode, COLUMN.recordId, COLUMN.localSequence]);
const STATIC_EXCEL_DROPPED = COLUMN.initialTorque;

// The table of one list mode: the family's full column set over every filtered, sorted row.
export function listTable(table: TableSpec, context: FormatContext): ExportTable {
  const columns = fullColumns(table.family, table.rows);
  return [
    columns.map((column) => column.header),
    ...table.rows.map((row, index) => columns.map((column) => column.value(row, context, index + 1))),
  ];
}

const OVERVIEW_HEADERS = [
  COLUMN.workMode,
  COLUMN.detectionMode,
  COLUMN.sequence,
  COLUMN.workpiece,
  COLUMN.targetTorque,
  COLUMN.actualTorque,
  COLUMN.qc,
  COLUMN.time,
];

export interface OverviewLists {
  static: readonly RecordRow[];
  dynamic: readonly RecordRow[];
  torqueAngle: readonly RecordRow[];
  torqueTest: readonly RecordRow[];
  batch: readonly RecordRow[];
  // Every inspection mode.
  toolInspection: readonly RecordRow[];
}

// The overview of the mode "all": one row per filtered row of each family, families in their fixed order.
export function overviewTable(lists: OverviewLists, context: FormatContext): ExportTable {
  const torque = (row: RecordRow, key: string, stored: unknown = "Nm") => formatTorque(row[key], row, stored, context);
  const measured = (family: ModeKey, row: RecordRow, detection: Cell, finalKey: string, stored: unknown): Cell[] => [
    { mode: family },
    detection,
    plainField(row.local_sequence),
    plainField(row.workpiece_number),
    torque(row, "target_torque", stored),
    torque(row, finalKey, stored),
    qcLabel(row.qc_status),
    plainField(row.measured_at_utc),
  ];
  return [
    OVERVIEW_HEADERS,
    ...lists.static.map((row) => measured("torque_wrench", row, DASH, "actual_torque", row.torque_unit)),
    ...lists.dynamic.map((row) => measured("power_tool", row, detectionMode(row), "actual_torque", row.torque_unit)),
    ...lists.torqueAngle.map((row) => measured("torque_angle", row, DASH, "actual_torque", "Nm")),
    ...lists.torqueTest.map((row) => measured("torque_inspection", row, DASH, "angle_torque", "Nm")),
    ...lists.batch.map((row) => {
      const cells = measured("batch_job", row, DASH, "actual_torque", "Nm");
      cells[3] = plainField(row.batch_combination_name);
      return cells;
    }),
    ...lists.toolInspection.map((row, index): Cell[] => [
      { mode: "tool_inspection" },
      DASH,
      String(index + 1),
      plainField(row.combination_no),
      torque(row, "target_torque"),
      torque(row, "actual_torque"),
      qcLabel(row.qc_status),
      plainField(row.captured_at),
    ]),
  ];
}

// The mode whose title names a family's records.
export function familyMode(family: FamilyKey): ModeKey {
  if (family === "residual") return "tool_inspection_residual_torque";
  if (family === "residualAndSensor") return "tool_inspection_residual_and_torque_sensor";
  return FAMILY_MODE[family];
}

function torqueHeader(displayUnit: string, language: LanguageCode): string {
  return `${generalLabel(COLUMN.torque, language)} (${torqueUnitLabel(parseTorqueUnit(displayUnit) ?? "Nm")})`;
}

function displayTorque(torque: number, record: DetailRecord, displayUnit: string): number {
  const chart = record.chart;
  const nm =
    chart?.displayUnitSnapshot !== undefined
      ? torque
      : toNewtonMetres(torque, parseTorqueUnit(chart?.storedUnit) ?? "Nm");
  return fromNewtonMetres(nm, parseTorqueUnit(displayUnit) ?? "Nm");
}

// The table of one record: the category column and its fields, and with a curve one row per sample (or one row of empty sample
// cells when the curve has none).
export function detailTable(
  record: DetailRecord,
  samples: readonly ChartSample[] | undefined,
  displayUnit: string,
  language: LanguageCode,
): ExportTable {
  const head = [COLUMN.category, ...record.fields.map((field) => field.label)];
  const values = [modeTitle(familyMode(record.family), language), ...record.fields.map((field) => field.value)];
  if (!record.chart) return [head, values];
  const header = [...head, COLUMN.sample, COLUMN.timeSeconds, torqueHeader(displayUnit, language), COLUMN.angle];
  const list = samples ?? [];
  if (list.length === 0) return [header, [...values, "", "", "", ""]];
  const t0 = list[0].time_seconds;
  return [
    header,
    ...list.map((sample) => [
      ...values,
      String(sample.sample_index),
      (sample.time_seconds - t0).toFixed(2),
      String(roundTorqueForDisplay(displayTorque(sample.torque, record, displayUnit))),
      sample.angle === null ? DASH : sample.angle.toFixed(2),
    ]),
  ];
}

// The table without the columns the format leaves out. `staticRecords` is true for the static torque list and a
// static torque record, whose workbook leaves out the initial torque too.
export function withoutDroppedColumns(table: ExportTable, format: ExportFormat, staticRecords: boolean): ExportTable {
  const header = columnNames(table[0]);
  const kept = header
    .map((name, index) => ({ name, index }))
    .filter(({ name }) => !DROPPED.has(name) && !(format === "xlsx" && staticRecords && name === STATIC_EXCEL_DROPPED))
    .map(({ index }) => index);
  return table.map((row) => kept.map((index) => row[index] ?? ""));
}

// Headers through the general label rule, then made unique: a blank one becomes the word for field and its column
// number, a repeated one gets " (2)", " (3)", ... until it is new.
export function exportHeaders(headers: readonly string[], language: LanguageCode): string[] {
  const seen = new Set<string>();
  return headers.map((header, index) => {
    let label = generalLabel(header, language);
    if (label.trim() === "") label = `${generalLabel(COLUMN.field, language)} ${index + 1}`;
    let unique = label;
    for (let n = 2; seen.has(unique); n += 1) unique = `${label} (${n})`;
    seen.add(unique);
    return unique;
  });
}

// The header row and the cells as the files carry them (before the CSV's own guard and quoting).
export function localizedTable(
  table: ExportTable,
  language: LanguageCode,
  formatDateTime: ((value: string) => string | undefined) | undefined,
): ExportTexts {
  const [first, ...rows] = table;
  const headers = columnNames(first);
  return [
    exportHeaders(headers, language),
    ...rows.map((row) =>
      row.map((cell, index) => localizeValue(headers[index] ?? "", cell, { language, formatDateTime })),
    ),
  ];
}

const TIME_HEADERS = new Set<string>([COLUMN.time, COLUMN.measuredAtUtc]);

// The time texts of a table, which the system date-time format must know before the cells are localised.
export function timeValues(table: ExportTable): string[] {
  const [first, ...rows] = table;
  const columns = columnNames(first).flatMap((header, index) => (TIME_HEADERS.has(header) ? [index] : []));
  return rows.flatMap((row) => columns.map((index) => plainText(row[index])));
}

// A cell that a spreadsheet would read as a formula gets an apostrophe in front, unless it is a number in the
// language's own format (a negative number stays as it is) or the empty mark.
export function guardCsvCell(cell: string, language: LanguageCode): string {
  if (cell === DASH || !Number.isNaN(parseLocaleNumber(cell, language))) return cell;
  return /^\s*[=+\-@]/u.test(cell) ? `'${cell}` : cell;
}

// A cell with a double quote, a comma, a CR or a LF goes in double quotes, its quotes doubled; others stay bare.
export function quoteCsvCell(cell: string): string {
  return /[",\r\n]/u.test(cell) ? `"${cell.replaceAll('"', '""')}"` : cell;
}

// The CSV text: guarded and quoted cells, "," between cells, CR LF between rows and none after the last, preceded
// by the byte order mark.
export function csvText(table: ExportTexts, language: LanguageCode): string {
  const lines = table.map((row) => row.map((cell) => quoteCsvCell(guardCsvCell(cell, language))).join(","));
  return `\uFEFF${lines.join("\r\n")}`;
}

export function csvBytes(table: ExportTexts, language: LanguageCode): Uint8Array {
  return new TextEncoder().encode(csvText(table, language));
}

export interface ExcelChartSample {
  time_seconds: number;
  torque: number;
  angle: number;
}

export interface ExcelChartInput {
  worksheet_name: string;
  title: string;
  time_label: string;
  torque_label: string;
  angle_label?: string;
  samples: ExcelChartSample[];
}

// The curve sheet's input of a record's workbook: times as stored, torque in the display unit unrounded, angles as
// stored. None when the record has no curve or its samples are not loaded or empty.
export function chartInput(
  record: DetailRecord,
  samples: readonly ChartSample[] | undefined,
  displayUnit: string,
  language: LanguageCode,
): ExcelChartInput | undefined {
  const chart = record.chart;
  if (!chart || !samples || samples.length === 0) return undefined;
  const onlyTorque = torqueOnly(chart);
  const input: ExcelChartInput = {
    worksheet_name: translate("cpk.sampleData", language),
    title: translate(onlyTorque ? "records.torqueChart" : "staBatch.chartTitle", language),
    time_label: secondsAxisLabel(language),
    torque_label: torqueHeader(displayUnit, language),
    samples: samples.map((sample) => ({
      time_seconds: sample.time_seconds,
      torque: displayTorque(sample.torque, record, displayUnit),
      angle: sample.angle ?? 0,
    })),
  };
  if (!onlyTorque) input.angle_label = `${generalLabel(COLUMN.angle, language)} (°)`;
  return input;
}

// A title made fit for a file name: the characters file systems refuse (and control characters) become "-", dots
// and blanks at the end go, the rest is trimmed; nothing left gives "record".
export function safeFileTitle(title: string): string {
  // eslint-disable-next-line no-control-regex
  const replaced = title.replace(/[<>:"/\\|?*\u0000-\u001f]/gu, "-").replace(/[.\s]+$/u, "").trim();
  return replaced === "" ? "record" : replaced;
}

function eightDigits(date: Date): string {
  const pad = (value: number, width: number) => String(value).padStart(width, "0");
  return `${pad(date.getFullYear(), 4)}${pad(date.getMonth() + 1, 2)}${pad(date.getDate(), 2)}`;
}

// The local date of a record's time text as eight digits: a date's local day, else the year-month-day digits the
// text starts with, else today.
export function recordDateDigits(value: string | undefined, today: Date): string {
  if (value !== undefined) {
    const date = new Date(value);
    if (!Number.isNaN(date.getTime())) return eightDigits(date);
    const digits = /^(\d{4})-(\d{2})-(\d{2})/u.exec(value);
    if (digits) return `${digits[1]}${digits[2]}${digits[3]}`;
  }
  return eightDigits(today);
}

export function withFormat(csvName: string, format: ExportFormat): string {
  return format === "csv" ? csvName : csvName.replace(/\.csv$/iu, ".xlsx");
}

export function listFileName(mode: ModeKey, language: LanguageCode, today: Date): string {
  return `${safeFileTitle(modeTitle(mode, language))}-${eightDigits(today)}.csv`;
}

export function detailFileName(record: DetailRecord, language: LanguageCode, today: Date): string {
  const field = record.fields.find((entry) => entry.label === COLUMN.time || entry.label === COLUMN.measuredAtUtc);
  const time = field === undefined ? undefined : plainText(field.value);
  const title = safeFileTitle(modeTitle(familyMode(record.family), language));
  return `${title}-${recordDateDigits(time, today)}.csv`;
}

export interface ExportJob {
  // The table before the dropped columns go (column names first).
  table: ExportTable;
  format: ExportFormat;
  // The static torque list or a static torque record (see withoutDroppedColumns).
  staticRecords: boolean;
  // The ".csv" name; the workbook's is made from it.
  csvFileName: string;
  worksheetName: string;
  chart?: ExcelChartInput;
}

// What an export calls beyond the page: the system date-time texts, the workbook and the save.
export interface ExportServices {
  loadDateTimes(values: readonly string[]): Promise<(value: string) => string>;
  exportExcel(input: { worksheet_name: string; rows: ExportTexts }, chart?: ExcelChartInput): Promise<unknown>;
  save(fileName: string, bytes: Uint8Array): Promise<unknown>;
}

function workbookBytes(answer: unknown): Uint8Array {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer) && answer.every((byte) => Number.isInteger(byte) && byte >= 0 && byte <= 255)) {
    return Uint8Array.from(answer as number[]);
  }
  throw new Error("The workbook answer holds no bytes");
}

// Builds the file of `job` and hands it to the save. True when a file was written, false when the operator
// cancelled the dialog; any failure rejects.
export async function runExport(job: ExportJob, language: LanguageCode, services: ExportServices): Promise<boolean> {
  const table = withoutDroppedColumns(job.table, job.format, job.staticRecords);
  const format = await services.loadDateTimes(timeValues(table));
  const rows = localizedTable(table, language, format);
  let bytes: Uint8Array;
  let fileName = job.csvFileName;
  if (job.format === "csv") {
    bytes = csvBytes(rows, language);
  } else {
    bytes = workbookBytes(await services.exportExcel({ worksheet_name: job.worksheetName, rows }, job.chart));
    fileName = withFormat(job.csvFileName, "xlsx");
  }
  return (await services.save(fileName, bytes)) === true;
}
