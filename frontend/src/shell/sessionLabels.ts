// The texts of the per-user permission editor (in the text tables under "permissions.") and the label of each
// capability built from them.

import { translate, type LanguageCode } from "../i18n";
import type { Capability } from "./sessionCapabilities";

const LABEL_NAMES = [
  "title",
  "allow",
  "deny",
  "reset",
  "reauth",
  "view",
  "edit",
  "run",
  "export",
  "files",
  "communication",
  "servers",
  "parameters",
] as const;

export type PermissionEditorLabels = Readonly<Record<(typeof LABEL_NAMES)[number], string>>;

// The thirteen texts of `language`, from the keys "permissions.<name>" of the text tables.
export function permissionEditorLabels(language: LanguageCode): PermissionEditorLabels {
  return Object.fromEntries(
    LABEL_NAMES.map((name) => [name, translate(`permissions.${name}`, language)]),
  ) as PermissionEditorLabels;
}

type LabelPart = { label: keyof PermissionEditorLabels } | { key: string; suffix?: string } | { text: string };

const CAPABILITY_LABEL_PARTS: Readonly<Record<Capability, readonly [LabelPart, LabelPart]>> = {
  run_work: [{ label: "run" }, { key: "btn.work" }],
  view_work_settings: [{ label: "view" }, { key: "cpk.workSettings" }],
  view_system_settings: [{ label: "view" }, { key: "menu.systemSettings" }],
  view_records: [{ label: "view" }, { key: "btn.records" }],
  // The file formats read the same in every language.
  export_records: [{ label: "export" }, { key: "btn.records", suffix: " (CSV / Excel)" }],
  view_users: [{ label: "view" }, { key: "users.listHeading" }],
  edit_users: [{ label: "edit" }, { key: "users.title" }],
  manage_files: [{ label: "edit" }, { label: "files" }],
  manage_communication_layout: [{ label: "edit" }, { label: "communication" }],
  manage_server_settings: [{ label: "edit" }, { label: "servers" }],
  edit_live_targets: [{ label: "edit" }, { label: "parameters" }],
  run_capability_inspection: [{ label: "run" }, { key: "cpk.title" }],
  configure_capability_inspection: [{ label: "edit" }, { key: "cpk.title" }],
  reset_capability_inspection: [{ key: "capabilityWork.startNewRound" }, { key: "cpk.title" }],
};

function partText(part: LabelPart, language: LanguageCode): string {
  if ("label" in part) return translate(`permissions.${part.label}`, language);
  if ("key" in part) return translate(part.key, language) + (part.suffix ?? "");
  return part.text;
}

// The verb, " · " and the object, e.g. "Export · Work Records (CSV / Excel)".
export function capabilityLabel(capability: Capability, language: LanguageCode): string {
  const [verb, object] = CAPABILITY_LABEL_PARTS[capability];
  return `${partText(verb, language)} \u00b7 ${partText(object, language)}`;
}
