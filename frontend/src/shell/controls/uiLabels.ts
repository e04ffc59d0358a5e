// Fixed Traditional Chinese labels of QC states, capability grades, inspection modes and tool types. They are the
// same in every language; screens use them where they show the Chinese form.

const ROTARY_SENSOR_FAMILY = "旋轉式傳感器";

export function sensorFamilyTitle(family: string, shownLabel: string, title: string): string {
  return family === ROTARY_SENSOR_FAMILY ? title : `${shownLabel} ${title}`;
}

export function qcStatusText(status: string): string {
  const upper = String(status ?? "").toUpperCase();
  if (upper === "WAITING") return "等待中";
  if (upper === "OK" || upper === "NOK") return upper;
  if (upper === "REHIT") return "重複鎖緊";
  return status ? status : "--";
}

export function qcStatusClass(status: string): "waiting" | "ok" | "rehit" | "nok" {
  const upper = String(status ?? "").toUpperCase();
  if (upper === "WAITING") return "waiting";
  if (upper === "OK") return "ok";
  if (upper === "REHIT") return "rehit";
  return "nok";
}

export type CapabilityGrade = "unknown" | "pass" | "marginal" | "fail";

export function gradeCapabilityIndex(
  value: number | null | undefined,
  passThreshold: number,
  marginalFloor: number,
): CapabilityGrade {
  if (typeof value !== "number" || !Number.isFinite(value)) return "unknown";
  if (value >= passThreshold) return "pass";
  if (value >= marginalFloor) return "marginal";
  return "fail";
}

export function gradeCpk(value: number | null | undefined, passThreshold: number): CapabilityGrade {
  return gradeCapabilityIndex(value, passThreshold, 1);
}

export function gradeCmk(value: number | null | undefined, passThreshold: number): CapabilityGrade {
  return gradeCapabilityIndex(value, passThreshold, 1.33);
}

export function capabilityGradeClass(grade: string): "ok" | "marginal" | "nok" | "waiting" {
  if (grade === "pass") return "ok";
  if (grade === "marginal") return "marginal";
  if (grade === "fail") return "nok";
  return "waiting";
}

function fixedLabel(table: Readonly<Record<string, string>>, key: string | null | undefined): string {
  if (!key) return "--";
  return Object.hasOwn(table, key) ? table[key] : key;
}

const INSPECTION_MODE_LABELS: Readonly<Record<string, string>> = {
  residual_torque: "殘餘扭矩模式",
  torque_sensor: "能力檢測",
  residual_and_torque_sensor: "殘餘扭矩 + 能力檢測模式",
};

const INSPECTION_SOURCE_LABELS: Readonly<Record<string, string>> = {
  residual_torque: "殘餘扭矩",
  torque_sensor: "能力檢測",
  residual_and_torque_sensor: "殘餘扭矩 + 能力檢測",
  manual_reference: "手動參考",
  static_torque: "扭矩扳手",
};

const TOOL_TYPE_LABELS: Readonly<Record<string, string>> = {
  Hydraulic: "油壓工具",
  Impact: "衝擊工具",
  Clutch: "離合器",
  Pulse: "脈衝工具",
  Wrench: "扭矩扳手",
};

export function inspectionModeLabel(mode: string | null | undefined): string {
  return fixedLabel(INSPECTION_MODE_LABELS, mode);
}

export function inspectionSourceLabel(source: string | null | undefined): string {
  return fixedLabel(INSPECTION_SOURCE_LABELS, source);
}

export function toolTypeLabel(toolType: string | null | undefined): string {
  return fixedLabel(TOOL_TYPE_LABELS, toolType);
}
