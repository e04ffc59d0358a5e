// The records page's pure steps: the queries it sends, the front-end filtering, sorting and paging of the loaded
// rows, the counts per mode, and the run control that waits for text filters and drops stale answers.

import {
  countRecordModes,
  listBatchOperationRecordsPage,
  listDynamicTorqueRecordsPage,
  listStaticTorqueRecordsPage,
  listToolInspectionRecordsPage,
  listTorqueAngleRecordsPage,
  listTorqueTestRecordsPage,
  type DeletableRecordKind,
} from "../../shell/commands";
import type { ModeKey, RecordRow } from "./recordVocabulary";

export const LOAD_CAP = 2000;
export const ROWS_PER_PAGE = 50;
export const TEXT_FILTER_DELAY_MS = 200;

export type SortField = "time" | "sequence";
export type SortDirection = "desc" | "asc";
export type ResultFilter = "all" | "OK" | "NOK" | "REHIT";

export interface RecordFilters {
  sortField: SortField;
  sortDirection: SortDirection;
  startDate: string;
  endDate: string;
  workstation: string;
  workpieceNumber: string;
  batchNo: string;
  batchName: string;
  toolModel: string;
  result: ResultFilter;
  toolType: string;
  dynamicDetectionMode: string;
  dynamicToolType: string;
}

export const DEFAULT_FILTERS: RecordFilters = {
  sortField: "time",
  sortDirection: "desc",
  startDate: "",
  endDate: "",
  workstation: "",
  workpieceNumber: "",
  batchNo: "",
  batchName: "",
  toolModel: "",
  result: "all",
  toolType: "",
  dynamicDetectionMode: "",
  dynamicToolType: "",
};

// Unicode white space at both ends, the ideographic space and NEL included (String.prototype.trim misses NEL).
export function trimFilter(value: string): string {
  return value.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
}

export function dateOrderValid(filters: Pick<RecordFilters, "startDate" | "endDate">): boolean {
  return !(filters.startDate !== "" && filters.endDate !== "" && filters.endDate < filters.startDate);
}

// The query fields every page command shares.
function commonQuery(filters: RecordFilters): Record<string, unknown> {
  const query: Record<string, unknown> = {};
  if (filters.startDate !== "") query.start_date = filters.startDate;
  if (filters.endDate !== "") query.end_date = filters.endDate;
  const workstation = trimFilter(filters.workstation);
  if (workstation !== "") query.workstation = workstation;
  const workpiece = trimFilter(filters.workpieceNumber);
  if (workpiece !== "") query.workpiece_number = workpiece;
  if (filters.result !== "all") query.result = filters.result;
  query.sort_field = filters.sortField;
  query.sort_direction = filters.sortDirection;
  query.page = 1;
  query.page_size = LOAD_CAP;
  return query;
}

function setIfPresent(query: Record<string, unknown>, key: string, value: string): void {
  const trimmed = trimFilter(value);
  if (trimmed !== "") query[key] = trimmed;
}

function dynamicExtras(filters: RecordFilters, query: Record<string, unknown>): void {
  setIfPresent(query, "dynamic_torque_sampling_mode", filters.dynamicDetectionMode);
  setIfPresent(query, "dynamic_torque_tool_type", filters.dynamicToolType);
}
function batchExtras(filters: RecordFilters, query: Record<string, unknown>): void {
  setIfPresent(query, "batch_name", filters.batchName);
  setIfPresent(query, "batch_no", filters.batchNo);
}
function toolExtras(filters: RecordFilters, query: Record<string, unknown>): void {
  setIfPresent(query, "tool_inspection_tool_model", filters.toolModel);
  setIfPresent(query, "tool_inspection_tool_type", filters.toolType);
}

export type ListKey = "static" | "dynamic" | "torqueAngle" | "torqueTest" | "batch" | "toolInspection";

type PageLister = (sessionToken: string, query: Record<string, unknown>) => Promise<unknown>;

const PAGE_COMMANDS: ReadonlyArray<{ list: ListKey; load: PageLister; extras?: typeof dynamicExtras }> = [
  { list: "static", load: listStaticTorqueRecordsPage },
  { list: "dynamic", load: listDynamicTorqueRecordsPage, extras: dynamicExtras },
  { list: "torqueAngle", load: listTorqueAngleRecordsPage },
  { list: "torqueTest", load: listTorqueTestRecordsPage },
  { list: "batch", load: listBatchOperationRecordsPage, extras: batchExtras },
  { list: "toolInspection", load: listToolInspectionRecordsPage, extras: toolExtras },
];

export function pageQuery(list: ListKey, filters: RecordFilters): Record<string, unknown> {
  const query = commonQuery(filters);
  PAGE_COMMANDS.find((entry) => entry.list === list)?.extras?.(filters, query);
  return query;
}

export function countQuery(filters: RecordFilters): Record<string, unknown> {
  const query = commonQuery(filters);
  dynamicExtras(filters, query);
  batchExtras(filters, query);
  toolExtras(filters, query);
  return query;
}

export const COUNT_KEYS = [
  "static_torque",
  "dynamic_torque",
  "torque_angle",
  "torque_test",
  "batch_operation",
  "tool_inspection_all",
  "tool_inspection_torque_sensor",
  "tool_inspection_residual_torque",
  "tool_inspection_residual_and_torque_sensor",
] as const;
export type CountKey = (typeof COUNT_KEYS)[number];
export type ModeCounts = Readonly<Record<CountKey, number>>;

export const ZERO_COUNTS: ModeCounts = Object.fromEntries(COUNT_KEYS.map((key) => [key, 0])) as ModeCounts;

export type LoadedLists = Readonly<Record<ListKey, readonly RecordRow[]>>;
export const EMPTY_LISTS: LoadedLists = {
  static: [],
  dynamic: [],
  torqueAngle: [],
  torqueTest: [],
  batch: [],
  toolInspection: [],
};

export interface LoadedData {
  lists: LoadedLists;
  filtered: ModeCounts;
  raw: ModeCounts;
}

function readCounts(value: unknown): ModeCounts {
  const source = (value ?? {}) as Record<string, unknown>;
  return Object.fromEntries(
    COUNT_KEYS.map((key) => [key, typeof source[key] === "number" ? source[key] : 0]),
  ) as ModeCounts;
}

function readRows(answer: unknown): readonly RecordRow[] {
  const records = (answer as { records?: unknown } | null)?.records;
  return Array.isArray(records) ? (records as RecordRow[]) : [];
}

// The seven commands together; any failure fails the load.
export async function loadRecords(sessionToken: string, filters: RecordFilters): Promise<LoadedData> {
  const pages = PAGE_COMMANDS.map((entry) => entry.load(sessionToken, pageQuery(entry.list, filters)));
  const counts = countRecordModes(sessionToken, countQuery(filters));
  const [answers, countAnswer] = await Promise.all([Promise.all(pages), counts]);
  const lists = Object.fromEntries(PAGE_COMMANDS.map((entry, index) => [entry.list, readRows(answers[index])]));
  const summary = (countAnswer ?? {}) as { filtered?: unknown; raw?: unknown };
  return { lists: lists as LoadedLists, filtered: readCounts(summary.filtered), raw: readCounts(summary.raw) };
}

// Run control.

const TEXT_KEYS = ["workstation", "workpieceNumber", "batchNo", "batchName", "toolModel"] as const;

export interface LoadController {
  // Asks for a load with these filters: waits while text filters changed since the last query, else at once.
  request(filters: RecordFilters): void;
  // Forgets the text filters of the previous query, so that the next request runs at once.
  forgetTextFilters(): void;
  dispose(): void;
}

export interface LoadCallbacks {
  start(): void;
  // Only the newest run reports.
  done(data: LoadedData): void;
  failed(error: unknown): void;
}

export function createLoadController(
  load: (filters: RecordFilters) => Promise<LoadedData>,
  callbacks: LoadCallbacks,
): LoadController {
  let previous: Pick<RecordFilters, (typeof TEXT_KEYS)[number]> | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let run = 0;
  let disposed = false;

  const execute = (filters: RecordFilters) => {
    timer = undefined;
    const mine = ++run;
    load(filters).then(
      (data) => {
        if (!disposed && mine === run) callbacks.done(data);
      },
      (error: unknown) => {
        if (!disposed && mine === run) callbacks.failed(error);
      },
    );
  };

  return {
    request(filters) {
      if (timer !== undefined) clearTimeout(timer);
      // A request voids every earlier run, also one that is still waiting or in flight.
      run += 1;
      callbacks.start();
      const textChanged = previous !== undefined && TEXT_KEYS.some((key) => previous?.[key] !== filters[key]);
      previous = Object.fromEntries(TEXT_KEYS.map((key) => [key, filters[key]])) as typeof previous;
      if (textChanged) timer = setTimeout(() => execute(filters), TEXT_FILTER_DELAY_MS);
      else execute(filters);
    },
    forgetTextFilters() {
      previous = Object.fromEntries(TEXT_KEYS.map((key) => [key, ""])) as typeof previous;
    },
    dispose() {
      disposed = true;
      if (timer !== undefined) clearTimeout(timer);
    },
  };
}

// Front-end filtering, sorting and paging.

function pad(value: number): string {
  return String(value).padStart(2, "0");
}

// The local calendar date of a time value, or the first ten characters of a text that is no time.
export function rowDate(value: unknown): string {
  const shown = typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
  const time = new Date(shown);
  if (shown === "" || Number.isNaN(time.getTime())) return shown.slice(0, 10);
  return `${time.getFullYear()}-${pad(time.getMonth() + 1)}-${pad(time.getDate())}`;
}

function textOf(value: unknown): string {
  return value === undefined || value === null ? "" : String(value);
}

function contains(value: string, filter: string): boolean {
  const wanted = trimFilter(filter).toLowerCase();
  return wanted === "" || value.toLowerCase().includes(wanted);
}

export function timeKey(list: ListKey): string {
  return list === "toolInspection" ? "captured_at" : "measured_at_utc";
}

export function filterRows(list: ListKey, rows: readonly RecordRow[], filters: RecordFilters): RecordRow[] {
  const key = timeKey(list);
  return rows.filter((row) => {
    const date = rowDate(row[key]);
    if (filters.startDate !== "" && date < filters.startDate) return false;
    if (filters.endDate !== "" && date > filters.endDate) return false;
    if (!contains(textOf(row.workstation), filters.workstation)) return false;
    const workpiece = textOf(row.workpiece_number);
    if (!contains(workpiece === "" ? "--" : workpiece, filters.workpieceNumber)) return false;
    if (filters.result !== "all" && textOf(row.qc_status).toUpperCase() !== filters.result) return false;
    if (list === "dynamic") {
      if (filters.dynamicDetectionMode !== "" && row.torque_sampling_mode !== filters.dynamicDetectionMode) return false;
      if (filters.dynamicToolType !== "" && textOf(row.tool_type).toLowerCase() !== filters.dynamicToolType.toLowerCase())
        return false;
    }
    if (list === "batch") {
      if (!textOf(row.batch_no).includes(trimFilter(filters.batchNo))) return false;
      if (!textOf(row.batch_combination_name).includes(trimFilter(filters.batchName))) return false;
    }
    if (list === "toolInspection") {
      if (!textOf(row.tool_code).includes(trimFilter(filters.toolModel))) return false;
      if (filters.toolType !== "" && textOf(row.tool_type).toLowerCase() !== filters.toolType.toLowerCase()) return false;
    }
    return true;
  });
}

// Stable sort; tool inspection rows always by their capture time.
export function sortRows(list: ListKey, rows: readonly RecordRow[], filters: RecordFilters): RecordRow[] {
  const sign = filters.sortDirection === "asc" ? 1 : -1;
  const bySequence = filters.sortField === "sequence" && list !== "toolInspection";
  const key = timeKey(list);
  return rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => {
      let order: number;
      if (bySequence) order = Number(a.row.local_sequence ?? 0) - Number(b.row.local_sequence ?? 0);
      else {
        const left = textOf(a.row[key]);
        const right = textOf(b.row[key]);
        order = left < right ? -1 : left > right ? 1 : 0;
      }
      return order * sign || a.index - b.index;
    })
    .map((entry) => entry.row);
}

export function pageCount(rows: number): number {
  return Math.max(1, Math.ceil(rows / ROWS_PER_PAGE));
}

export function clampPage(page: number | undefined, rows: number): number {
  return Math.min(Math.max(1, page ?? 1), pageCount(rows));
}

export function pageRows<T>(rows: readonly T[], page: number | undefined): { page: number; pages: number; rows: T[] } {
  const current = clampPage(page, rows.length);
  const start = (current - 1) * ROWS_PER_PAGE;
  return { page: current, pages: pageCount(rows.length), rows: rows.slice(start, start + ROWS_PER_PAGE) };
}

export type InspectionMode = "torque_sensor" | "residual_torque" | "residual_and_torque_sensor";

export function inspectionRows(rows: readonly RecordRow[], mode: InspectionMode): RecordRow[] {
  return rows.filter((row) => row.inspection_mode === mode);
}

const MODE_COUNT_KEY: Readonly<Record<Exclude<ModeKey, "all">, CountKey>> = {
  torque_wrench: "static_torque",
  power_tool: "dynamic_torque",
  torque_angle: "torque_angle",
  torque_inspection: "torque_test",
  batch_job: "batch_operation",
  tool_inspection: "tool_inspection_torque_sensor",
  tool_inspection_residual_torque: "tool_inspection_residual_torque",
  tool_inspection_residual_and_torque_sensor: "tool_inspection_residual_and_torque_sensor",
};

const ALL_SUM: readonly CountKey[] = [
  "static_torque",
  "dynamic_torque",
  "torque_angle",
  "torque_test",
  "batch_operation",
  "tool_inspection_all",
];

// The count of a mode: for "all" the six families' sum, else the mode's own count.
export function modeCount(mode: ModeKey, counts: ModeCounts): number {
  if (mode === "all") return ALL_SUM.reduce((sum, key) => sum + counts[key], 0);
  return counts[MODE_COUNT_KEY[mode]];
}

// More matches than the page loads: in "all" any one mode's count above the cap counts.
export function truncated(mode: ModeKey, filtered: ModeCounts): boolean {
  if (mode !== "all") return modeCount(mode, filtered) > LOAD_CAP;
  return Object.values(MODE_COUNT_KEY).some((key) => filtered[key] > LOAD_CAP);
}

export function resultCounts(rows: readonly RecordRow[]): { ok: number; nok: number; rehit: number } {
  const counts = { ok: 0, nok: 0, rehit: 0 };
  for (const row of rows) {
    const status = textOf(row.qc_status).toUpperCase();
    if (status === "OK") counts.ok += 1;
    else if (status === "NOK") counts.nok += 1;
    else if (status === "REHIT") counts.rehit += 1;
  }
  return counts;
}

const RECORD_KEY_PREFIX: Readonly<Record<ListKey, string>> = {
  static: "static:",
  dynamic: "dynamic:",
  torqueAngle: "torque-angle:",
  torqueTest: "torque-test:",
  batch: "batch:",
  toolInspection: "daily:",
};

export function recordKey(list: ListKey, row: RecordRow): string {
  return `${RECORD_KEY_PREFIX[list]}${textOf(row.id)}`;
}

export const RECORD_KIND: Readonly<Record<ListKey, DeletableRecordKind>> = {
  static: "torque_wrench",
  dynamic: "power_tool",
  torqueAngle: "torque_angle",
  torqueTest: "torque_inspection",
  batch: "batch_job",
  toolInspection: "tool_inspection",
};
