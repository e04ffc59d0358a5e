// Texts of the tool inspection page: the source modes the back end names, the status band's text and the shown
// capability indices.

import { translate, type LanguageCode } from "../../i18n";
import { qcStatusText } from "../../shell/controls/uiLabels";
import { formatNumber } from "../../shell/localeFormat";

// The source modes the back end names, by their texts.
const SOURCE_MODE_KEYS: Readonly<Record<string, string>> = {
  residual_torque: "capabilityWork.sourceResidualTorque",
  torque_sensor: "capabilityWork.sourceTorqueSensor",
  residual_and_torque_sensor: "capabilityWork.sourceBoth",
  manual_reference: "capabilityWork.sourceManualReference",
  static_torque: "capabilityWork.sourceStaticTorque",
};

// A source mode by its text; one the page does not know as the back end sent it.
export function sourceModeText(source: string | null | undefined, language: LanguageCode): string {
  if (source === null || source === undefined) return "--";
  return Object.hasOwn(SOURCE_MODE_KEYS, source) ? translate(SOURCE_MODE_KEYS[source], language) : source;
}

export function statusText(status: string, language: LanguageCode): string {
  if (status === "WAITING") return translate("capabilityWork.waiting", language);
  if (status === "REHIT") return translate("status.rehit", language);
  return qcStatusText(status);
}

export function indexShown(value: number | null | undefined, language: LanguageCode): string {
  return typeof value === "number" && Number.isFinite(value)
    ? formatNumber(value, language, { minimumFractionDigits: 2, maximumFractionDigits: 2 })
    : "--";
}

export function fillCount(text: string, count: number): string {
  return text.replace("{count}", String(count));
}
