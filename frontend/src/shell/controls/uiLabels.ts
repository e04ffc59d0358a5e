// Labels of QC states, capability grades, inspection modes and tool types. Without a language they are in the back
// end's language, the same whatever the current language, as the screens that use them have always shown them.

import { BACK_END_LANGUAGE, translate, type LanguageCode } from "../../i18n";

// The rotary family by its name as the stored sensor profiles spell the families; it is compared, never shown.
const ROTARY_SENSOR_FAMILY = "旋轉式傳感器";

export function sensorFamilyTitle(family: string, shownLabel: string, title: string): string {
  return family === ROTARY_SENSOR_FAMILY ? title : `${shownLabel} ${title}`;
}

export function qcStatusText(status: string, language: LanguageCode = BACK_END_LANGUAGE): string {
  const upper = String(status ?? "").toUpperCase();
  if (upper === "WAITING") return translate("capabilityWork.waiting", language);
  if (upper === "OK" || upper === "NOK") return upper;
  if (upper === "REHIT") return translate("status.rehit", language);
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

// The text of a known key, an unknown key as it is, "--" for none.
function fixedLabel(
  keys: Readonly<Record<string, string>>,
  key: string | null | undefined,
  language: LanguageCode,
): string {
  if (!key) return "--";
  return Object.hasOwn(keys, key) ? translate(keys[key], language) : key;
}

const INSPECTION_MODE_KEYS: Readonly<Record<string, string>> = {
  residual_torque: "uiLabel.inspectionModeResidualTorque",
  torque_sensor: "capabilityWork.sourceTorqueSensor",
  residual_and_torque_sensor: "uiLabel.inspectionModeBoth",
};

const INSPECTION_SOURCE_KEYS: Readonly<Record<string, string>> = {
  residual_torque: "capabilityWork.sourceResidualTorque",
  torque_sensor: "capabilityWork.sourceTorqueSensor",
  residual_and_torque_sensor: "capabilityWork.sourceBoth",
  manual_reference: "capabilityWork.sourceManualReference",
  static_torque: "capabilityWork.sourceStaticTorque",
};

const TOOL_TYPE_KEYS: Readonly<Record<string, string>> = {
  Hydraulic: "uiLabel.toolHydraulic",
  Impact: "uiLabel.toolImpact",
  Clutch: "page3.clutch",
  Pulse: "uiLabel.toolPulse",
  Wrench: "menu.torqueWrench",
};

export function inspectionModeLabel(mode: string | null | undefined, language: LanguageCode = BACK_END_LANGUAGE): string {
  return fixedLabel(INSPECTION_MODE_KEYS, mode, language);
}

export function inspectionSourceLabel(
  source: string | null | undefined,
  language: LanguageCode = BACK_END_LANGUAGE,
): string {
  return fixedLabel(INSPECTION_SOURCE_KEYS, source, language);
}

export function toolTypeLabel(toolType: string | null | undefined, language: LanguageCode = BACK_END_LANGUAGE): string {
  return fixedLabel(TOOL_TYPE_KEYS, toolType, language);
}
