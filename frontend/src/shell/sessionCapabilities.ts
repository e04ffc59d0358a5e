// What the signed-in user may use, as the front-end shows it. The back end checks every command on its own; these
// rules only hide or disable what would be refused, so they carry the back end's role defaults unchanged.

import { createContext, useContext } from "react";
import { CAPABILITY_DEFAULTS } from "./generated/backendTables";

export type Capability = keyof typeof CAPABILITY_DEFAULTS;
export type PermissionLevel = "[A]" | "[B]" | "[C]";
export type CapabilityOverrides = Readonly<Record<string, unknown>>;

// The fourteen capabilities in the back end's order; their level defaults are the back end's own (generated).
export const CAPABILITY_NAMES: readonly Capability[] = Object.keys(CAPABILITY_DEFAULTS) as Capability[];

// The index of a level in the defaults' rows.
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
  return CAPABILITY_DEFAULTS[capability][level];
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
