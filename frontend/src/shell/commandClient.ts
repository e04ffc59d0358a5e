// The one road from the screens to the back end's commands, and the texts shown when a command fails.
//
// `invokeCommand` hands a command name and one object of named arguments to the shell and turns every failure into
// one of three forms: an `AppCommandError` (the back end's command error), an error or a text as the shell itself
// reports them, or a generic error in the current language. It never retries, times out, caches or logs.

import { BACK_END_LANGUAGE, detectLanguage, translate, type LanguageCode } from "../i18n";
import type { COMMAND_ERROR_CODES } from "./generated/backendTables";
import { invoke, type InvokeArgs } from "./transport";

// The back end's command error object.
export interface CommandErrorObject {
  code: string;
  message: string;
  retryable: boolean;
}

// A failed command as the back end reported it; its own fields are `message`, `code` and `retryable`, in this order.
export class AppCommandError extends Error implements CommandErrorObject {
  declare readonly name: "AppCommandError";
  readonly code: string;
  readonly retryable: boolean;

  constructor(error: CommandErrorObject) {
    super(error.message);
    this.code = error.code;
    this.retryable = error.retryable;
  }
}
Object.defineProperty(AppCommandError.prototype, "name", { value: "AppCommandError", configurable: true, writable: true });

export function isCommandErrorObject(value: unknown): value is CommandErrorObject {
  if (typeof value !== "object" || value === null) return false;
  const candidate = value as Record<string, unknown>;
  return (
    typeof candidate.code === "string" &&
    typeof candidate.message === "string" &&
    typeof candidate.retryable === "boolean"
  );
}

export async function invokeCommand<T = unknown>(name: string, args: InvokeArgs = {}): Promise<T> {
  try {
    return (await invoke<T>(name, args)) as T;
  } catch (failure: unknown) {
    if (isCommandErrorObject(failure)) throw new AppCommandError(failure);
    if (failure instanceof Error || typeof failure === "string") throw failure;
    throw new Error(translate("commandError.operationFailed"));
  }
}

// Codes whose text the front-end shows in place of the back end's message. Every "_unavailable" code is here, so
// a user never sees the back end's message for those.
export const commandErrorTextKeys: Readonly<Record<string, string>> = {
  invalid_credentials: "login.error",
  authentication_unavailable: "login.authenticationUnavailable",
  session_required: "faultHistory.sessionRequired",
  session_expired: "faultHistory.sessionExpired",
  forbidden: "commandError.forbidden",
  realtime_subscriber_forbidden: "commandError.forbidden",
  username_required: "users.usernameRequired",
  new_user_password_required: "users.passwordRequired",
  user_management_unavailable: "users.operationFailed",
  password_change_unavailable: "users.operationFailed",
  work_settings_unavailable: "commandError.operationFailed",
  system_settings_unavailable: "commandError.operationFailed",
  modbus_unavailable: "communication.loadStatusFailed",
  modbus_tcp_start_failed: "communication.startFailed",
  modbus_rtu_start_failed: "communication.startFailed",
  sync_unavailable: "pending.https.sync.005",
  record_unavailable: "records.queryFailed",
  measurement_unavailable: "workDashboard.saveMeasurementFailed",
  device_unavailable: "commandError.operationFailed",
  realtime_unavailable: "workDashboard.liveTorqueUnavailable",
};

const CHINESE_IDEOGRAPH = /[\u3400-\u9fff]/;

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return "";
}

// The text to show for a failed command, in `language` (the current language when not given).
// A Chinese back-end message is shown only in the back end's own language; elsewhere the caller's fallback or the generic text stands in.
export function describeCommandError(error: unknown, language?: LanguageCode, fallback?: string): string {
  if (isCommandErrorObject(error)) {
    const key = Object.hasOwn(commandErrorTextKeys, error.code) ? commandErrorTextKeys[error.code] : undefined;
    if (key) return translate(key, language);
    const current = language ?? detectLanguage();
    if (current === BACK_END_LANGUAGE || !CHINESE_IDEOGRAPH.test(error.message)) return error.message;
    return fallback ?? translate("commandError.operationFailed", current);
  }
  if (fallback !== undefined) return fallback;
  if (error instanceof Error) return error.message;
  return String(error);
}

type CommandErrorCode = (typeof COMMAND_ERROR_CODES)[number];

// The code of a command error, or null for anything else (a text or an error of the shell or of the front-end).
function commandErrorCode(error: unknown): string | null {
  if (typeof error !== "object" || error === null) return null;
  const code = (error as { code?: unknown }).code;
  return typeof code === "string" ? code : null;
}

const RF_NOT_CONNECTED: CommandErrorCode = "device_not_connected";

// The back end's answer when no receiver is connected to work through (none detected yet, or its connection ended).
export function isRfNotConnectedError(error: unknown): boolean {
  return commandErrorCode(error) === RF_NOT_CONNECTED;
}

// The fallbacks that describe the receiver's usual failures of a start of work, by the failure's code: text keys
// read in the back end's language in every language, as the back end's own messages they stand in for are.
const RF_FAILURE_FALLBACK_KEYS: Partial<Readonly<Record<CommandErrorCode, string>>> = {
  device_not_connected: "rfFailure.notConnected",
  device_not_found: "pending.rf.pairing.001",
  device_timeout: "rfFailure.timeout",
};

// The text for a failed start of work. The receiver's usual failures get fallbacks that describe the error when its
// own message may not be shown; any other failure with a Chinese text falls back to that text.
export function describeRfError(error: unknown, fallback: string): string {
  const code = commandErrorCode(error);
  const message = errorText(error);
  let chosen = fallback;
  const knownKey =
    code !== null && Object.hasOwn(RF_FAILURE_FALLBACK_KEYS, code)
      ? RF_FAILURE_FALLBACK_KEYS[code as CommandErrorCode]
      : undefined;
  if (knownKey !== undefined) chosen = translate(knownKey, BACK_END_LANGUAGE);
  else if (message !== "" && CHINESE_IDEOGRAPH.test(message)) chosen = message;
  return describeCommandError(error, undefined, chosen);
}

// Asks the operator through the shell's message dialog; true only when the confirm button was chosen.
export async function showConfirmDialog(message: string, confirmLabel: string, cancelLabel: string): Promise<boolean> {
  const answer = await invokeCommand<unknown>("plugin:dialog|message", {
    message,
    kind: "warning",
    buttons: { OkCancelCustom: [confirmLabel, cancelLabel] },
  });
  return answer === confirmLabel;
}

export type JsonRecord = Record<string, unknown>;

// The back end refuses no `setup_completed`, but it must never be saved from a form: it is the back end's to set.
export function omitSetupCompleted<T extends JsonRecord>(record: T): Omit<T, "setup_completed"> {
  const { setup_completed: _dropped, ...rest } = record;
  void _dropped;
  return rest;
}

const MULTIPLIER_FIELDS = [
  { multiplier: "torque_multiplier_enabled", doubleForce: "double_force_enabled", fallback: false },
  { multiplier: "torque_multiplier_ratio", doubleForce: "double_force_ratio", fallback: 1 },
  { multiplier: "torque_multiplier_stage", doubleForce: "double_force_stage", fallback: null },
] as const;

function given(value: unknown): boolean {
  return value !== null && value !== undefined;
}

// A batch step in the names the screens use.
export function withTorqueMultiplierNames<T extends JsonRecord>(step: T): JsonRecord {
  const copy: JsonRecord = { ...step };
  for (const field of MULTIPLIER_FIELDS) {
    const own = step[field.multiplier];
    const older = step[field.doubleForce];
    delete copy[field.doubleForce];
    copy[field.multiplier] = given(own) ? own : given(older) ? older : field.fallback;
  }
  return copy;
}

// A batch step in the names that `save_batch_operation_recipe` takes.
export function withDoubleForceNames<T extends JsonRecord>(step: T): JsonRecord {
  const copy: JsonRecord = { ...step };
  for (const field of MULTIPLIER_FIELDS) {
    const own = step[field.multiplier];
    delete copy[field.multiplier];
    copy[field.doubleForce] = given(own) ? own : field.fallback;
  }
  return copy;
}

// A batch recipe whose steps (and active step) use the torque-multiplier names; a recipe without steps or progress
// is returned as it came.
export function normalizeBatchRecipe<T>(recipe: T): T {
  if (typeof recipe !== "object" || recipe === null) return recipe;
  const source = recipe as JsonRecord;
  if (Object.keys(source).length === 0 || !Array.isArray(source.steps) || !given(source.progress)) return recipe;
  const progress = { ...(source.progress as JsonRecord) };
  progress.active_step = given(progress.active_step)
    ? withTorqueMultiplierNames(progress.active_step as JsonRecord)
    : null;
  return {
    ...source,
    steps: (source.steps as JsonRecord[]).map((step) => withTorqueMultiplierNames(step)),
    progress,
  } as T;
}

export type WorkModeKey =
  | "torque_wrench"
  | "power_tool"
  | "torque_angle"
  | "torque_inspection"
  | "batch_job"
  | "tool_inspection";

// Makes a loader read the running work's settings from the work runtime.
export interface WorkScope {
  mode: WorkModeKey;
  combinationId?: string;
}

export type WorkRuntimeReadKind = "recipe" | "sensors" | "torque_factor" | "torque_multiplier" | "batch_choices";

export function readWorkRuntime<T = unknown>(
  sessionToken: string,
  scope: WorkScope,
  read: WorkRuntimeReadKind,
): Promise<T> {
  return invokeCommand<T>("read_work_runtime", {
    sessionToken,
    mode: scope.mode,
    read,
    combinationId: scope.combinationId ?? null,
  });
}
