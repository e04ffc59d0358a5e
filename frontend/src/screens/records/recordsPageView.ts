// Which tables the records page shows for a mode, under which headings and paging slots, and the page's title.

import { translate, type LanguageCode } from "../../i18n";
import { fromNewtonMetres, parseTorqueUnit } from "../../shell/units";
import { modeTitle, usesClutchColumns, type FamilyKey, type ModeKey, type RecordRow } from "./recordVocabulary";
import {
  filterRows,
  inspectionRows,
  sortRows,
  type InspectionMode,
  type ListKey,
  type LoadedLists,
  type RecordFilters,
} from "./recordsPageModel";

export interface TableSpec {
  family: FamilyKey;
  list: ListKey;
  // The paging slot: the mode key whose page the table keeps.
  slot: ModeKey;
  heading: string | undefined;
  // Filtered and sorted.
  rows: RecordRow[];
}

export const FAMILY_MODE: Readonly<Record<Exclude<FamilyKey, "residual" | "residualAndSensor">, ModeKey>> = {
  static: "torque_wrench",
  dynamic: "power_tool",
  torqueAngle: "torque_angle",
  torqueTest: "torque_inspection",
  batch: "batch_job",
  toolInspection: "tool_inspection",
};

const FAMILY_LIST: Readonly<Record<FamilyKey, ListKey>> = {
  static: "static",
  dynamic: "dynamic",
  torqueAngle: "torqueAngle",
  torqueTest: "torqueTest",
  batch: "batch",
  toolInspection: "toolInspection",
  residual: "toolInspection",
  residualAndSensor: "toolInspection",
};

export function toolInspectionHeading(language: LanguageCode): string {
  return translate("records.toolInspectionHeading", language);
}

export function shownRows(list: ListKey, lists: LoadedLists, filters: RecordFilters): RecordRow[] {
  return sortRows(list, filterRows(list, lists[list], filters), filters);
}

const INSPECTION_FAMILIES: Readonly<Record<string, readonly [FamilyKey, InspectionMode]>> = {
  tool_inspection: ["toolInspection", "torque_sensor"],
  tool_inspection_residual_torque: ["residual", "residual_torque"],
  tool_inspection_residual_and_torque_sensor: ["residualAndSensor", "residual_and_torque_sensor"],
};

// The tables of a mode, in page order. `dedicated` is true when the page was opened for this very mode.
export function tablesFor(
  mode: ModeKey,
  dedicated: boolean,
  lists: LoadedLists,
  filters: RecordFilters,
  language: LanguageCode,
): TableSpec[] {
  const rowsOf = (list: ListKey) => shownRows(list, lists, filters);
  const familyHeading = (family: FamilyKey) =>
    family === "toolInspection" ? toolInspectionHeading(language) : modeTitle(FAMILY_MODE[family as "static"], language);
  const spec = (family: FamilyKey, slot: ModeKey, rows: RecordRow[], heading: boolean): TableSpec => ({
    family,
    list: FAMILY_LIST[family],
    slot,
    rows,
    heading: heading ? familyHeading(family) : undefined,
  });
  const tables: TableSpec[] = [];
  if (mode === "all") {
    tables.push(spec("static", "torque_wrench", rowsOf("static"), false));
    for (const family of ["dynamic", "torqueAngle", "torqueTest", "batch"] as const) {
      if (lists[FAMILY_LIST[family]].length > 0) tables.push(spec(family, FAMILY_MODE[family], rowsOf(family), true));
    }
    const inspections = rowsOf("toolInspection");
    if (inspections.length > 0) tables.push(spec("toolInspection", "tool_inspection", inspections, true));
    return tables;
  }
  switch (mode) {
    case "torque_wrench":
      return [spec("static", mode, rowsOf("static"), false)];
    case "power_tool":
      return [spec("dynamic", mode, rowsOf("dynamic"), false)];
    case "torque_angle":
      return [spec("torqueAngle", mode, rowsOf("torqueAngle"), true)];
    case "torque_inspection":
      return [spec("torqueTest", mode, rowsOf("torqueTest"), true)];
    case "batch_job":
      return [spec("batch", mode, rowsOf("batch"), !dedicated)];
    default: {
      const [family, inspectionMode] = INSPECTION_FAMILIES[mode];
      const rows = inspectionRows(rowsOf("toolInspection"), inspectionMode);
      if (!dedicated && rows.length === 0) return [];
      return [spec(family, mode, rows, !dedicated && family === "toolInspection")];
    }
  }
}

const INSPECTION_RECORDS_TITLES: Readonly<Record<string, string>> = {
  tool_inspection: "records.toolInspectionTitle",
  tool_inspection_residual_torque: "records.residualTorqueTitle",
  tool_inspection_residual_and_torque_sensor: "records.residualAndSensorTitle",
};

const DEDICATED_TITLES: Readonly<Record<string, string>> = {
  torque_angle: "page2.recordsTitle",
  torque_inspection: "page4.recordsPageTitle",
  batch_job: "page6.recordsTitle",
};

// The page's title. `dynamicRows` are the dynamic table's filtered rows (the clutch title follows the column set).
export function pageTitle(
  mode: ModeKey,
  dedicated: boolean,
  settingsView: boolean,
  dynamicRows: readonly RecordRow[],
  language: LanguageCode,
): string {
  const tr = (key: string) => translate(key, language);
  if (settingsView) return tr("settingsHome.recordsExport");
  if (mode === "torque_wrench") return tr("page1.recordsTitle");
  if (mode === "power_tool") {
    return tr(usesClutchColumns(dynamicRows) ? "records.powerToolClutchTitle" : "records.powerToolTitle");
  }
  if (dedicated && Object.hasOwn(DEDICATED_TITLES, mode)) return tr(DEDICATED_TITLES[mode]);
  if (dedicated && Object.hasOwn(INSPECTION_RECORDS_TITLES, mode)) return tr(INSPECTION_RECORDS_TITLES[mode]);
  return tr("records.measurementRecords");
}

// The residual torque trend: the values oldest first as one polyline in a 520 x 160 drawing, with its value range
// (a flat list is drawn in the middle of a range of one).
export function residualTrend(valuesInTableOrder: readonly number[]): { points: string; low: number; high: number } {
  const values = [...valuesInTableOrder].reverse();
  let low = Math.min(...values);
  let high = Math.max(...values);
  if (values.length === 0) return { points: "", low: 0, high: 0 };
  const shownLow = low;
  const shownHigh = high;
  if (low === high) {
    low -= 0.5;
    high += 0.5;
  }
  const step = Math.max(values.length - 1, 1);
  const points = values
    .map((value, index) => {
      const x = 18 + (index / step) * 484;
      const y = 142 - ((value - low) / (high - low)) * 124;
      return `${x.toFixed(1)},${y.toFixed(1)}`;
    })
    .join(" ");
  return { points, low: shownLow, high: shownHigh };
}

export interface ResidualSummary {
  total: number;
  ok: number;
  nok: number;
  // The mean residual torque in the display unit, and the mean prompt time in seconds; undefined without values.
  averageTorque: number | undefined;
  averagePromptSeconds: number | undefined;
  values: number[];
}

// Over the residual table's filtered rows, torques in the display unit without rounding.
export function residualSummary(rows: readonly RecordRow[], displayUnit: string): ResidualSummary {
  const unit = parseTorqueUnit(displayUnit) ?? "Nm";
  const values = rows.map((row) => (typeof row.actual_torque === "number" ? fromNewtonMetres(row.actual_torque, unit) : NaN));
  const numeric = values.filter((value) => Number.isFinite(value));
  const prompts = rows
    .map((row) => row.maximum_torque_time)
    .filter((value): value is number => typeof value === "number" && Number.isFinite(value));
  const mean = (list: readonly number[]) => (list.length === 0 ? undefined : list.reduce((a, b) => a + b, 0) / list.length);
  const status = (row: RecordRow) => (typeof row.qc_status === "string" ? row.qc_status.toUpperCase() : "");
  return {
    total: rows.length,
    ok: rows.filter((row) => status(row) === "OK").length,
    nok: rows.filter((row) => status(row) === "NOK").length,
    averageTorque: mean(numeric),
    averagePromptSeconds: mean(prompts),
    values: numeric,
  };
}
