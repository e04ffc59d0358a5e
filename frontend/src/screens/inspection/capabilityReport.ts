// What the capability report shows besides its drawing: its data as the page hands it over, the index rows with
// their texts, the colour schemes and the font family of its texts.

import { fillText, translate, type LanguageCode } from "../../i18n";
import { gradeCapabilityIndex } from "../../shell/controls/uiLabels";
import { formatNumber, formatTorqueValue } from "../../shell/localeFormat";
import {
  capabilityStatistics,
  CMK_FLOOR,
  CPK_FLOOR,
  statusClassOf,
  STATUS_TEXT_KEYS,
  type CapabilityStatistics,
  type IndexStatus,
  type ReportSample,
} from "./capabilityReportMath";

export interface CapabilityReportData {
  // The page's recent captures, oldest first, in the profile's unit.
  samples: ReportSample[];
  lsl: number;
  usl: number;
  unitLabel: string;
  indices: { cp: number | null; cpk: number | null; cm: number | null; cmk: number | null };
  thresholds: { cpk: number; cmk: number };
  sampleBasis: { cpk: string; cmk: string };
  inSpecRatio: number | null;
}

export interface IndexRow {
  key: string;
  label: string;
  value: string;
  unit?: string;
  threshold?: string;
  status?: IndexStatus;
  statusText?: string;
  statusClass?: string;
  note?: string;
}

export function reportStatistics(data: CapabilityReportData): CapabilityStatistics | null {
  return capabilityStatistics(data.samples.map((sample) => sample.value));
}

// A report can be exported with at least 2 finite values.
export function reportExportable(data: CapabilityReportData | null): boolean {
  return data !== null && data.samples.filter((sample) => Number.isFinite(sample.value)).length >= 2;
}

function indexText(value: number | null, language: LanguageCode): string {
  return value !== null && Number.isFinite(value)
    ? formatNumber(value, language, { minimumFractionDigits: 2, maximumFractionDigits: 2 })
    : "--";
}

// The rows of the index list, in their fixed order; none without statistics.
export function indexRows(data: CapabilityReportData, language: LanguageCode): IndexRow[] {
  const stats = reportStatistics(data);
  if (stats === null) return [];
  const tr = (key: string) => translate(key, language);
  const torque = (key: string, label: string, value: number | null): IndexRow =>
    value === null ? { key, label, value: "--" } : { key, label, value: formatTorqueValue(value, language), unit: data.unitLabel };
  const index = (key: "cpk" | "cmk", label: string, floor: number): IndexRow => {
    const value = data.indices[key];
    const status = gradeCapabilityIndex(value, data.thresholds[key], floor);
    const statusKey = STATUS_TEXT_KEYS[status];
    const row: IndexRow = {
      key,
      label,
      value: indexText(value, language),
      threshold: `≥ ${formatNumber(data.thresholds[key], language)}`,
      status,
      statusClass: statusClassOf(status),
    };
    if (statusKey !== null) row.statusText = tr(statusKey);
    if (data.sampleBasis[key] !== "") row.note = data.sampleBasis[key];
    return row;
  };
  const ratio = data.inSpecRatio;
  return [
    { key: "n", label: tr("cpk.axisSampleCount"), value: formatNumber(stats.n, language) },
    torque("mean", tr("capabilityWork.mean"), stats.mean),
    torque("sigma", tr("capabilityWork.standardDeviation"), stats.sigma),
    torque("max", tr("capabilityWork.maximum"), stats.max),
    torque("min", tr("capabilityWork.minimum"), stats.min),
    torque("usl", "USL", Math.max(data.lsl, data.usl)),
    torque("lsl", "LSL", Math.min(data.lsl, data.usl)),
    torque("ucl", "UCL", stats.ucl),
    torque("lcl", "LCL", stats.lcl),
    {
      key: "inSpecRatio",
      label: tr("capabilityWork.inSpecRatio"),
      value:
        ratio !== null && Number.isFinite(ratio)
          ? `${formatNumber(ratio, language, { minimumFractionDigits: 1, maximumFractionDigits: 1 })}%`
          : "--",
    },
    { key: "cp", label: "Cp", value: indexText(data.indices.cp, language) },
    index("cpk", "Cpk", CPK_FLOOR),
    { key: "cm", label: "Cm", value: indexText(data.indices.cm, language) },
    index("cmk", "Cmk", CMK_FLOOR),
  ];
}

export interface ReportPalette {
  text: string;
  axis: string;
  grid: string;
  inSpec: string;
  outOfSpec: string;
  mean: string;
  control: string;
  spec: string;
  curve: string;
  background: string;
}

export const REPORT_PALETTES: Readonly<Record<"light" | "dark", ReportPalette>> = {
  light: {
    text: "#1c1c1e",
    axis: "#68686e",
    grid: "#e5e5ea",
    inSpec: "#248a3d",
    outOfSpec: "#ff3b30",
    mean: "#0071e3",
    control: "#b25000",
    spec: "#c4001a",
    curve: "#3a3a3c",
    background: "#ffffff",
  },
  dark: {
    text: "#f2f2f7",
    axis: "#e0e0e0",
    grid: "#2a2a2a",
    inSpec: "#30d158",
    outOfSpec: "#ff453a",
    mean: "#64b5ff",
    control: "#ffb340",
    spec: "#ff8a80",
    curve: "#f2f2f7",
    background: "#1c1c1e",
  },
};

// The Windows font names come first as written; the system's own fonts stand in where they are missing.
export function reportFontFamily(language: LanguageCode): string {
  const cjk =
    language === "ja"
      ? "'Yu Gothic UI', 'Meiryo'"
      : language === "zh-CN"
        ? "'Microsoft YaHei'"
        : language === "ko"
          ? "'Malgun Gothic'"
          : "'Microsoft JhengHei'";
  return `'Segoe UI', ${cjk}, system-ui, sans-serif`;
}

// The texts both charts need, in one language.
export interface ChartTexts {
  valueAxis: string;
  sampleAxis: string;
  countAxis: string;
}

export function chartTexts(unitLabel: string, language: LanguageCode): ChartTexts {
  return {
    valueAxis: fillText(translate("cpk.axisTorqueUnit", language), { unit: unitLabel }),
    sampleAxis: translate("capabilityWork.sampleNumber", language),
    countAxis: translate("cpk.axisSampleCount", language),
  };
}
