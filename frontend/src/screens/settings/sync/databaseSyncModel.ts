// The database sync tab's state: the form of one target kind, the outbox counts, the last run and the flags of the
// action in flight, with the reducer that changes it and the values derived from it (dirty, locked, health).
// Everything here is pure; the hook around it talks to the back end.

import { describeCommandError, isCommandErrorObject } from "../../../shell/commandClient";
import type { SyncTargetKind } from "../../../shell/commands";
import { formatNumber } from "../../../shell/localeFormat";
import { t, translate, type LanguageCode } from "../../../i18n";

// Names shown as they are in every language.
export const KIND_NAMES: Readonly<Record<SyncTargetKind, string>> = { mysql: "MySQL", mssql: "MS SQL" };
export const SYNC_LITERAL = { api: "HTTPS API", apiUrl: "HTTPS API URL" } as const;
export const TARGET_KINDS: readonly SyncTargetKind[] = ["mysql", "mssql"];

export interface SyncRunResult {
  pushed_count: number;
  failed_count: number;
  last_error: string | null;
}

// The failure of the last save, sync or retry: the text key of its fallback (none when the error's own text is
// shown) and the error itself.
export interface ActionError {
  key: string | null;
  error: unknown;
}

export type LoadState = "loading" | "ready" | "error";
export type Health = "ok" | "warning" | "danger";
export type BusyFlag = "saving" | "syncing" | "retrying" | "confirming";

// (kind, URL as typed, new token typed, clear token, enabled)
export type Snapshot = readonly [SyncTargetKind, string, boolean, boolean, boolean];

export interface DatabaseSyncState {
  kind: SyncTargetKind;
  url: string;
  tokenInput: string;
  storedToken: boolean;
  clearToken: boolean;
  enabled: boolean;
  migrationNeeded: boolean;
  attentionCount: number;
  runResult: SyncRunResult | null;
  actionError: ActionError | null;
  statusError: string | null;
  rescheduledCount: number | null;
  saving: boolean;
  syncing: boolean;
  retrying: boolean;
  confirming: boolean;
  loadState: LoadState;
  loadError: string | null;
  savedSnapshot: Snapshot;
}

export const INITIAL_DATABASE_SYNC_STATE: Readonly<DatabaseSyncState> = Object.freeze({
  kind: "mysql",
  url: "",
  tokenInput: "",
  storedToken: false,
  clearToken: false,
  enabled: true,
  migrationNeeded: false,
  attentionCount: 0,
  runResult: null,
  actionError: null,
  statusError: null,
  rescheduledCount: null,
  saving: false,
  syncing: false,
  retrying: false,
  confirming: false,
  loadState: "loading",
  loadError: null,
  savedSnapshot: Object.freeze(["mysql", "", false, false, true] as const),
});

// A kind's target as loaded; null members of the answer have already taken their fallbacks.
export interface LoadedTarget {
  url: string;
  storedToken: boolean;
  enabled: boolean;
  migrationNeeded: boolean;
}

// The saved target as the back end answers it.
export interface SavedTarget {
  url: string;
  storedToken: boolean;
  enabled: boolean;
}

export type DatabaseSyncAction =
  | { type: "loadStarted" }
  | { type: "loaded"; target: LoadedTarget }
  | { type: "loadFailed" }
  | { type: "kindChosen"; kind: SyncTargetKind }
  | { type: "urlEdited"; url: string }
  | { type: "enabledEdited"; enabled: boolean }
  | { type: "tokenTyped"; token: string }
  | { type: "clearTokenSet"; clear: boolean }
  | { type: "busy"; flag: BusyFlag; value: boolean }
  | { type: "saved"; target: SavedTarget }
  | { type: "synced"; result: SyncRunResult }
  | { type: "retried"; count: number }
  | { type: "actionFailed"; error: ActionError }
  | { type: "status"; attentionCount: number }
  | { type: "statusFailed"; key: string };

export const LOAD_ERROR_KEY = "pending.https.sync.002";

export function databaseSyncReducer(state: DatabaseSyncState, action: DatabaseSyncAction): DatabaseSyncState {
  switch (action.type) {
    case "loadStarted":
      // The action and status errors stay.
      return {
        ...state,
        saving: false,
        syncing: false,
        retrying: false,
        runResult: null,
        rescheduledCount: null,
        loadState: "loading",
        loadError: null,
        tokenInput: "",
        clearToken: false,
      };
    case "loaded": {
      const { url, storedToken, enabled, migrationNeeded } = action.target;
      const savedSnapshot: Snapshot = [state.kind, url, false, false, enabled];
      return { ...state, url, storedToken, enabled, migrationNeeded, savedSnapshot, loadState: "ready" };
    }
    case "loadFailed":
      return { ...state, loadState: "error", loadError: LOAD_ERROR_KEY };
    case "kindChosen":
      return { ...state, kind: action.kind };
    case "urlEdited":
      return { ...state, url: action.url };
    case "enabledEdited":
      return { ...state, enabled: action.enabled };
    case "tokenTyped":
      return { ...state, tokenInput: action.token, clearToken: action.token === "" ? state.clearToken : false };
    case "clearTokenSet":
      return { ...state, clearToken: action.clear, tokenInput: action.clear ? "" : state.tokenInput };
    case "busy":
      return { ...state, [action.flag]: action.value };
    case "saved": {
      const { url, storedToken, enabled } = action.target;
      return {
        ...state,
        url,
        tokenInput: "",
        storedToken,
        clearToken: false,
        enabled,
        migrationNeeded: false,
        savedSnapshot: [state.kind, url, false, false, enabled],
        loadState: "ready",
        loadError: null,
        actionError: null,
      };
    }
    case "synced":
      return { ...state, runResult: action.result, actionError: null };
    case "retried":
      return { ...state, rescheduledCount: action.count, actionError: null };
    case "actionFailed":
      return { ...state, actionError: action.error };
    case "status":
      return { ...state, attentionCount: action.attentionCount, statusError: null };
    case "statusFailed":
      return { ...state, statusError: action.key };
  }
}

export function snapshotOf(state: DatabaseSyncState): Snapshot {
  return [state.kind, state.url, state.tokenInput.trim() !== "", state.clearToken, state.enabled];
}

export function isDirty(state: DatabaseSyncState): boolean {
  if (state.loadState !== "ready") return false;
  const current = snapshotOf(state);
  return current.some((value, index) => value !== state.savedSnapshot[index]);
}

// A save, sync or retry is under way, or the kind-switch question is open.
export function actionInFlight(state: DatabaseSyncState): boolean {
  return state.saving || state.syncing || state.retrying || state.confirming;
}

export function isLocked(state: DatabaseSyncState, mayManage: boolean): boolean {
  return !mayManage || actionInFlight(state) || state.loadState === "loading";
}

export function isFormDisabled(state: DatabaseSyncState, mayManage: boolean): boolean {
  return isLocked(state, mayManage) || state.loadState !== "ready";
}

export function healthOf(state: DatabaseSyncState): Health {
  if (state.actionError || state.statusError || state.loadError || state.migrationNeeded) return "danger";
  return state.enabled && state.url.trim() !== "" && state.storedToken ? "ok" : "warning";
}

export function maySave(state: DatabaseSyncState, mayManage: boolean): boolean {
  return mayManage && !actionInFlight(state) && state.loadState === "ready";
}

export function maySync(state: DatabaseSyncState, mayManage: boolean): boolean {
  return maySave(state, mayManage) && !isDirty(state) && !state.migrationNeeded;
}

export function mayRetry(state: DatabaseSyncState, mayManage: boolean): boolean {
  return mayManage && !actionInFlight(state) && state.attentionCount !== 0;
}

// The `input` of `save_sync_target`: the URL as typed (the back end trims it), the token as typed unless blank.
export function saveInputOf(state: DatabaseSyncState) {
  return {
    target_kind: state.kind,
    api_url: state.url,
    bearer_token: state.tokenInput.trim() === "" ? null : state.tokenInput,
    clear_bearer_token: state.clearToken,
    enabled: state.enabled,
  };
}

const SYNC_FAILURE_KEY = "pending.https.sync.005";

// A failed sync whose error is a text of its own, or an error of the web view with a message, shows that text;
// a command error (or anything else) is described by the shell with the sync failure as fallback.
export function syncFailureOf(error: unknown): ActionError {
  const ownText =
    (typeof error === "string" && error !== "") ||
    (error instanceof Error && !isCommandErrorObject(error) && error.message !== "");
  return { key: ownText ? null : SYNC_FAILURE_KEY, error };
}

export function actionErrorText(actionError: ActionError, language: LanguageCode): string {
  const fallback = actionError.key === null ? undefined : translate(actionError.key, language);
  return describeCommandError(actionError.error, language, fallback);
}

// The health band's heading for a finished run: its counts, and the run's last error after a colon.
export function pushResultText(result: SyncRunResult, language: LanguageCode): string {
  const counts = t(
    "sync.pushResult",
    { pushed: formatNumber(result.pushed_count, language), failed: formatNumber(result.failed_count, language) },
    language,
  );
  return result.last_error ? `${counts}: ${result.last_error}` : counts;
}

function recordOf(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
}

const textOr = (value: unknown, fallback: string) => (typeof value === "string" ? value : fallback);
const flagOr = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);
const countOr = (value: unknown, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

// The answer of `load_sync_target`; null is a kind without a target.
export function loadedTargetOf(answer: unknown): LoadedTarget {
  const record = recordOf(answer);
  return {
    url: textOr(record.api_url, ""),
    storedToken: flagOr(record.has_bearer_token, false),
    enabled: flagOr(record.enabled, true),
    migrationNeeded: flagOr(record.requires_https_migration, false),
  };
}

// The answer of `save_sync_target`; a URL or enabled flag it lacks is the one sent, a lacking token flag says none.
export function savedTargetOf(answer: unknown, sent: ReturnType<typeof saveInputOf>): SavedTarget {
  const record = recordOf(answer);
  return {
    url: textOr(record.api_url, sent.api_url.trim()),
    storedToken: flagOr(record.has_bearer_token, false),
    enabled: flagOr(record.enabled, sent.enabled),
  };
}

export function syncRunResultOf(answer: unknown): SyncRunResult {
  const record = recordOf(answer);
  const lastError = record.last_error;
  return {
    pushed_count: countOr(record.pushed_count, 0),
    failed_count: countOr(record.failed_count, 0),
    last_error: typeof lastError === "string" && lastError !== "" ? lastError : null,
  };
}

export function rescheduledCountOf(answer: unknown): number {
  return countOr(answer, 0);
}

export interface SyncStatusCounts {
  pending: number;
  attention: number;
}

// The answer of `get_sync_status`; one without both counts is a failed read.
export function syncStatusOf(answer: unknown): SyncStatusCounts {
  const record = recordOf(answer);
  const pending = record.pending_outbox_count;
  const attention = record.attention_outbox_count;
  if (typeof pending !== "number" || typeof attention !== "number" || !Number.isFinite(pending + attention)) {
    throw new TypeError("malformed sync status");
  }
  return { pending, attention };
}
