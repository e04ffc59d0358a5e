// What the signed-in user may use, as the front-end shows it. The back end checks every command on its own; these
// rules only hide or disable what would be refused, so they carry the back end's role defaults unchanged.

import { createContext, useContext } from "react";

export const CAPABILITY_NAMES = [
  "run_work",
  "view_work_settings",
  "view_system_settings",
  "view_records",
  "export_records",
  "view_users",
  "edit_users",
  "manage_files",
  "manage_communication_layout",
  "manage_server_settings",
  "edit_live_targets",
  "run_capability_inspection",
  "configure_capability_inspection",
  "reset_capability_inspection",
] as const;

export type Capability = (typeof CAPABILITY_NAMES)[number];
export type PermissionLevel = "[A]" | "[B]" | "[C]";
export type CapabilityOverrides = Readonly<Record<string, unknown>>;

// Role defaults, in the order [A], [B], [C].
const ROLE_DEFAULTS: Readonly<Record<Capability, readonly [boolean, boolean, boolean]>> = {
  run_work: [true, true, true],
  view_work_settings: [true, true, true],
  view_system_settings: [true, true, true],
  view_records: [true, true, true],
  export_records: [true, true, true],
  view_users: [true, true, false],
  edit_users: [true, false, false],
  manage_files: [true, true, false],
  manage_communication_layout: [true, true, false],
  manage_server_settings: [true, false, false],
  edit_live_targets: [true, true, false],
  run_capability_inspection: [true, true, true],
  configure_capability_inspection: [true, true, false],
  reset_capability_inspection: [true, true, false],
};

const LEVELS: readonly string[] = ["[A]", "[B]", "[C]"];

export function isCapability(value: unknown): value is Capability {
  return (CAPABILITY_NAMES as readonly unknown[]).includes(value);
}

// An unknown role or capability never grants anything; an own override decides, and only an exact true grants.
export function hasCapability(role: unknown, capability: unknown, overrides: CapabilityOverrides = {}): boolean {
  const level = typeof role === "string" ? LEVELS.indexOf(role) : -1;
  if (level < 0 || !isCapability(capability)) return false;
  if (overrides !== null && typeof overrides === "object" && Object.hasOwn(overrides, capability)) {
    return overrides[capability] === true;
  }
  return ROLE_DEFAULTS[capability][level];
}

export interface CapabilityContextValue {
  permission?: string;
  overrides: CapabilityOverrides;
}

export const CapabilityContext = createContext<CapabilityContextValue | undefined>(undefined);

// A screen shown outside the frame has no context and falls back to the role it names.
export function useCapability(fallbackRole: PermissionLevel, capability: Capability): boolean {
  const context = useContext(CapabilityContext);
  return hasCapability(context?.permission || fallbackRole, capability, context?.overrides ?? {});
}
