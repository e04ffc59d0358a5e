// The frame's pages, its rail groups and the rules that decide which pages the user may open and what a work page
// shows. Pure functions of the frame state and the session's rights, so the rules are tested without a page.

import { hasCapability, type CapabilityOverrides } from "../../shell/sessionCapabilities";
import type { RecordKind } from "../../shell/commands";
import type { WorkModeKey } from "../../shell/commandClient";

export const PAGE_IDS = [
  "Torque_wrench",
  "Torque_Angle",
  "Torque_Inspection",
  "Dynamic_Torque",
  "Batch_Job",
  "System_Settings",
  "Tool_Inspection",
  "Work_Records",
  "Users_Management",
] as const;

export type PageId = (typeof PAGE_IDS)[number];

export type RailIconName = "wrench" | "angle" | "speed" | "driver" | "layers" | "settings" | "stats" | "user";

export interface PageInfo {
  id: PageId;
  icon?: RailIconName;
  // The page's label in the rail; its title is the label unless a title key is given.
  labelKey: string;
  titleKey?: string;
  activeWorkMode: RecordKind | null;
  settingsMode: WorkModeKey | null;
  loadFailureKey: string | null;
  // What a work page shows to a user who may neither run nor set up its work.
  restrictedKey: string | null;
}

export const PAGES: Readonly<Record<PageId, PageInfo>> = {
  Torque_wrench: {
    id: "Torque_wrench", icon: "wrench", labelKey: "menu.torqueWrench",
    activeWorkMode: "torque_wrench", settingsMode: "torque_wrench", loadFailureKey: "workSettings.loadStaticTorqueFailed",
    restrictedKey: "frame.restrictedTorqueWrench",
  },
  Torque_Angle: {
    id: "Torque_Angle", icon: "angle", labelKey: "menu.torqueAngle",
    activeWorkMode: "torque_angle", settingsMode: "torque_angle", loadFailureKey: "torqueAngle.loadFailed",
    restrictedKey: "frame.restrictedTorqueAngle",
  },
  Torque_Inspection: {
    id: "Torque_Inspection", icon: "speed", labelKey: "menu.torqueMeasure",
    activeWorkMode: "torque_inspection", settingsMode: "torque_inspection", loadFailureKey: "torqueTest.loadFailed",
    restrictedKey: "frame.restrictedTorqueInspection",
  },
  Dynamic_Torque: {
    id: "Dynamic_Torque", icon: "driver", labelKey: "menu.powerTool",
    activeWorkMode: "power_tool", settingsMode: "power_tool", loadFailureKey: "workSettings.loadDynamicTorqueFailed",
    restrictedKey: "frame.restrictedPowerTool",
  },
  Batch_Job: {
    id: "Batch_Job", icon: "layers", labelKey: "frame.batchJob",
    activeWorkMode: "batch_job", settingsMode: "batch_job", loadFailureKey: "workDashboard.loadBatchFailed",
    restrictedKey: "frame.restrictedBatchJob",
  },
  System_Settings: {
    id: "System_Settings", icon: "settings", labelKey: "menu.systemSettings",
    activeWorkMode: null, settingsMode: null, loadFailureKey: null, restrictedKey: null,
  },
  Tool_Inspection: {
    id: "Tool_Inspection", icon: "stats", labelKey: "menu.toolCapability",
    activeWorkMode: null, settingsMode: "tool_inspection", loadFailureKey: "capability.loadFailed",
    restrictedKey: "frame.restrictedToolInspection",
  },
  Work_Records: {
    id: "Work_Records", labelKey: "btn.records", titleKey: "frame.workRecordsTitle",
    activeWorkMode: null, settingsMode: null, loadFailureKey: null, restrictedKey: null,
  },
  Users_Management: {
    id: "Users_Management", icon: "user", labelKey: "menu.userMgmt",
    activeWorkMode: null, settingsMode: null, loadFailureKey: null, restrictedKey: null,
  },
};

export type GroupKey = "rotary-primary" | "capability";

export interface RailGroup {
  key: GroupKey;
  headingKey: string;
  pages: readonly PageId[];
  foldable: boolean;
}

export const RAIL_GROUPS: readonly RailGroup[] = [
  {
    key: "rotary-primary",
    headingKey: "menu.rotarySensor",
    pages: ["Torque_wrench", "Torque_Angle", "Torque_Inspection", "Dynamic_Torque", "Batch_Job", "System_Settings"],
    foldable: true,
  },
  { key: "capability", headingKey: "menu.toolCapabilitySection", pages: ["Tool_Inspection"], foldable: false },
];

export function groupOfPage(page: PageId): RailGroup | undefined {
  return RAIL_GROUPS.find((group) => group.pages.includes(page));
}

export function isWorkPage(page: PageId): boolean {
  return PAGES[page].settingsMode !== null;
}

type Lookup = (key: string) => string;

export function pageLabel(page: PageId, lookup: Lookup): string {
  return lookup(PAGES[page].labelKey);
}

export function pageTitle(page: PageId, lookup: Lookup): string {
  return lookup(PAGES[page].titleKey ?? PAGES[page].labelKey);
}

// The session's rights as the frame uses them.
export interface FrameRights {
  runWork: boolean;
  setUpWork: boolean;
  viewRecords: boolean;
  viewSystemSettings: boolean;
  viewUsers: boolean;
  runCapabilityInspection: boolean;
}

export function frameRights(role: string | undefined, overrides: CapabilityOverrides, hasToken: boolean): FrameRights {
  const can = (capability: string) => hasCapability(role, capability, overrides);
  return {
    runWork: can("run_work"),
    setUpWork: can("view_work_settings"),
    viewRecords: can("view_records"),
    viewSystemSettings: can("view_system_settings"),
    viewUsers: can("view_users") && hasToken,
    runCapabilityInspection: can("run_capability_inspection"),
  };
}

export function runRuleHolds(page: PageId, rights: FrameRights): boolean {
  if (page === "Tool_Inspection") return rights.runWork && rights.runCapabilityInspection;
  return rights.runWork;
}

export function isPageAllowed(page: PageId, rights: FrameRights): boolean {
  if (isWorkPage(page)) return rights.setUpWork || runRuleHolds(page, rights);
  if (page === "Work_Records") return rights.viewRecords;
  if (page === "System_Settings") return rights.viewSystemSettings;
  if (page === "Users_Management") return rights.viewUsers;
  return true;
}

// The tabs drawn in the rail's unfolded groups that the user may open, in group and table order.
export function visibleTabs(groupUnfolded: Readonly<Record<GroupKey, boolean>>, rights: FrameRights): PageId[] {
  return RAIL_GROUPS.filter((group) => !group.foldable || groupUnfolded[group.key]).flatMap((group) =>
    group.pages.filter((page) => isPageAllowed(page, rights)),
  );
}

// The tab an arrow key moves to from `from`, wrapping at both ends.
export function arrowTarget(tabs: readonly PageId[], from: PageId, key: string): PageId | undefined {
  const step = key === "ArrowRight" || key === "ArrowDown" ? 1 : key === "ArrowLeft" || key === "ArrowUp" ? -1 : 0;
  if (step === 0 || tabs.length === 0) return undefined;
  const index = tabs.indexOf(from);
  if (index < 0) return tabs[step > 0 ? 0 : tabs.length - 1];
  return tabs[(index + step + tabs.length) % tabs.length];
}

export type LoadState = "loading" | "setup" | "work" | "error" | "restricted";
export type EffectiveState = LoadState | "held";

export function effectiveState(page: PageId, stored: LoadState, rights: FrameRights, hold: boolean): EffectiveState {
  if (stored === "setup" && !rights.setUpWork) return "restricted";
  if (stored === "work" && !runRuleHolds(page, rights)) return rights.setUpWork ? "setup" : "restricted";
  if (stored === "work" && hold) return "held";
  return stored;
}

export const RECORDS_FILTERS = [
  "all",
  "torque_wrench",
  "power_tool",
  "torque_angle",
  "torque_inspection",
  "batch_job",
  "tool_inspection",
  "tool_inspection_residual_torque",
  "tool_inspection_residual_and_torque_sensor",
] as const;

export type RecordsFilter = (typeof RECORDS_FILTERS)[number];

export function workPageOfRecordsFilter(filter: string): PageId {
  switch (filter) {
    case "torque_wrench":
      return "Torque_wrench";
    case "power_tool":
      return "Dynamic_Torque";
    case "torque_angle":
      return "Torque_Angle";
    case "torque_inspection":
      return "Torque_Inspection";
    case "batch_job":
      return "Batch_Job";
    case "tool_inspection":
    case "tool_inspection_residual_torque":
    case "tool_inspection_residual_and_torque_sensor":
      return "Tool_Inspection";
    default:
      return "Torque_wrench";
  }
}

export function toolInspectionRecordsFilter(kind: string): RecordsFilter {
  if (kind === "residual_torque") return "tool_inspection_residual_torque";
  if (kind === "residual_and_torque_sensor") return "tool_inspection_residual_and_torque_sensor";
  return "tool_inspection";
}
