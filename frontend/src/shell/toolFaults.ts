// The front-end's answer to the tool's fault reports ("kestrane://tool-fault"): the texts of the active faults for
// the banner, whether one of them stops work, and the alert of a signed-in session (alarm tones, the light tower
// for two seconds and a desktop notification while the window is in the background).

import { detectLanguage, translate, type LanguageCode } from "../i18n";
import { playAlarm, stopAlarm } from "./alarm";
import { invokeCommand } from "./commandClient";
import { getIndicatorSettings, sendIndicatorCommand, type SessionToken } from "./commands";
import { BACKEND_EVENTS } from "./generated/backendTables";
import { INDICATOR_ACTION } from "./indicatorActionNames";
import { createSerialQueue } from "./serialQueue";

export const TOOL_FAULT_EVENT = BACKEND_EVENTS.toolFault;

export type FaultSeverity = "error" | "warning";

export interface ToolFault {
  code: string;
  message: string;
  severity: string;
  stops_work: boolean;
}

export interface ToolFaultUpdate {
  activated: ToolFault[];
  cleared: ToolFault[];
  active: ToolFault[];
}

export const TOOL_FAULT_TEXT_KEYS: Readonly<Record<string, string>> = {
  low_battery: "pending.tool.fault.001",
  torque_overload: "pending.tool.fault.002",
  zero_drift: "pending.tool.fault.003",
  strain_gauge_damage: "pending.tool.fault.004",
  gyroscope_damage: "pending.tool.fault.004",
  accelerometer_damage: "pending.tool.fault.004",
  calibration_due_5000: "pending.tool.fault.005",
};

// The separator of fault texts in one line (U+FF1B), the same in every language.
export const FAULT_TEXT_SEPARATOR = "；";

export const INDICATOR_ALL_OFF = INDICATOR_ACTION.allOff;
export const INDICATOR_ACTIONS: Readonly<Record<FaultSeverity, readonly string[]>> = {
  error: [INDICATOR_ACTION.redBuzzerFlash2Hz],
  warning: [INDICATOR_ALL_OFF, INDICATOR_ACTION.yellowFlash2Hz, INDICATOR_ACTION.buzzerFlash2Hz],
};
export const ALERT_SILENCE_MS = 2000;

function readFault(value: unknown): ToolFault | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Record<string, unknown>;
  if (typeof record.code !== "string" || typeof record.message !== "string") return null;
  return {
    code: record.code,
    message: record.message,
    severity: typeof record.severity === "string" ? record.severity : "warning",
    stops_work: record.stops_work === true,
  };
}

function readFaults(value: unknown): ToolFault[] | null {
  if (!Array.isArray(value)) return null;
  const faults = value.map(readFault);
  return faults.every((fault) => fault !== null) ? (faults as ToolFault[]) : null;
}

// The update an event carries, or null when its payload is not one (then the event changes nothing).
export function readToolFaultUpdate(payload: unknown): ToolFaultUpdate | null {
  if (typeof payload !== "object" || payload === null) return null;
  const record = payload as Record<string, unknown>;
  const activated = readFaults(record.activated);
  const cleared = readFaults(record.cleared);
  const active = readFaults(record.active);
  if (!activated || !cleared || !active) return null;
  return { activated, cleared, active };
}

// The fault's text in `language`; a code without a text key shows the back end's message as it came.
export function toolFaultText(fault: Pick<ToolFault, "code" | "message">, language?: LanguageCode): string {
  const key = Object.hasOwn(TOOL_FAULT_TEXT_KEYS, fault.code) ? TOOL_FAULT_TEXT_KEYS[fault.code] : undefined;
  return key ? translate(key, language) : fault.message;
}

// One line per distinct message, in list order: the three hardware faults share a message, so they give one line.
export function bannerLines(active: readonly ToolFault[], language?: LanguageCode): string[] {
  const seen = new Set<string>();
  const lines: string[] = [];
  for (const fault of active) {
    if (seen.has(fault.message)) continue;
    seen.add(fault.message);
    lines.push(toolFaultText(fault, language));
  }
  return lines;
}

export function severityOf(faults: readonly ToolFault[]): FaultSeverity {
  return faults.some((fault) => fault.severity === "error") ? "error" : "warning";
}

export function stopWorkFaultActive(active: readonly ToolFault[]): boolean {
  return active.some((fault) => fault.stops_work);
}

// The notification interface of the web view: in the window the shell's page script provides it (routed to the
// shell's notification commands), in a browser it is the browser's own.
interface NotificationInterface {
  readonly permission: string;
  requestPermission(): Promise<string>;
  new (title: string, options?: { body?: string }): unknown;
}

function notificationInterface(): NotificationInterface | undefined {
  return (globalThis as { Notification?: NotificationInterface }).Notification;
}

export async function isNotificationPermissionGranted(): Promise<boolean> {
  const permission = notificationInterface()?.permission ?? "default";
  if (permission !== "default") return permission === "granted";
  return (await invokeCommand<unknown>("plugin:notification|is_permission_granted", {})) === true;
}

export async function requestNotificationPermission(): Promise<string> {
  const api = notificationInterface();
  return api ? api.requestPermission() : "denied";
}

// A text is shown as the title alone.
export function showDesktopNotification(notification: string | { title: string; body: string }): void {
  const Api = notificationInterface();
  if (!Api) return;
  if (typeof notification === "string") new Api(notification);
  else new Api(notification.title, { body: notification.body });
}

function windowInBackground(): boolean {
  const doc = globalThis.document as Document | undefined;
  if (!doc) return false;
  return doc.visibilityState === "hidden" || (typeof doc.hasFocus === "function" && !doc.hasFocus());
}

export interface ToolFaultAlerts {
  // Feeds one update; only an update that brings new faults or is an all-clear starts a new alert.
  onUpdate(update: ToolFaultUpdate): void;
  // Ends the alerts for good: the tones stop, the silence timer goes, and whatever an alert still had to do is
  // dropped (a command already sent completes, its answer is ignored).
  stop(): void;
  // Ends the alerts as `stop` does, for a session that is about to sign out: a tower that an alert has lit and not
  // yet turned off again is turned off now, while the session's token still holds (after the sign-out nothing
  // would ever silence it). Settles once that command has (it never rejects); at once when nothing is lit.
  endSession(): Promise<void>;
}

// The alerts of one session. Every step of an alert first checks that its generation is still the current one, so
// a newer alert (or the end of the session) silently drops what an older alert had left: queued tower actions, a
// pending permission answer, the silence timer. The tower's commands go through one queue across alerts.
export function startToolFaultAlerts(sessionToken: SessionToken | null): ToolFaultAlerts {
  let running = true;
  let generation = 0;
  let silence: ReturnType<typeof setTimeout> | null = null;
  // The port of the tower while the last action an alert sent to it (or is sending) left something on.
  let lit: string | null = null;
  const tower = createSerialQueue();
  const current = (alert: number) => running && generation === alert;

  const clearSilence = () => {
    if (silence !== null) clearTimeout(silence);
    silence = null;
  };

  // Fails when the command fails or when, at its turn, the alert is no longer current (nothing is sent then).
  const sendAction = (alert: number, token: SessionToken, port: string, action: string) =>
    tower.run(async () => {
      if (!current(alert)) throw new Error("a newer alert took over");
      lit = action === INDICATOR_ALL_OFF ? null : port;
      return sendIndicatorCommand(token, port, action);
    });

  const indicatorPort = async (token: SessionToken) => {
    const settings = await getIndicatorSettings<{ port_name?: unknown } | null>(token);
    return typeof settings?.port_name === "string" ? settings.port_name : "";
  };

  const notify = async (alert: number, severity: FaultSeverity, activated: readonly ToolFault[]) => {
    const named = activated.filter((fault) => fault.severity === severity);
    let granted = await isNotificationPermissionGranted();
    if (!current(alert)) return;
    if (!granted) {
      granted = (await requestNotificationPermission()) === "granted";
      if (!current(alert)) return;
    }
    if (!granted) return;
    const language = detectLanguage();
    showDesktopNotification({
      title: translate(severity === "error" ? "pending.tool.fault.006" : "pending.tool.fault.007", language),
      body: named.map((fault) => toolFaultText(fault, language)).join(FAULT_TEXT_SEPARATOR),
    });
  };

  const allOff = async (alert: number, token: SessionToken) => {
    const port = await indicatorPort(token);
    if (port !== "" && current(alert)) await sendAction(alert, token, port, INDICATOR_ALL_OFF);
  };

  const signal = async (alert: number, token: SessionToken, severity: FaultSeverity) => {
    const port = await indicatorPort(token);
    if (port === "" || !current(alert)) return;
    for (const action of INDICATOR_ACTIONS[severity]) await sendAction(alert, token, port, action);
    if (!current(alert)) return;
    silence = setTimeout(() => {
      silence = null;
      if (!current(alert)) return;
      stopAlarm();
      void sendAction(alert, token, port, INDICATOR_ALL_OFF).catch(() => undefined);
    }, ALERT_SILENCE_MS);
  };

  const stop = () => {
    running = false;
    generation += 1;
    clearSilence();
    stopAlarm();
  };

  return {
    onUpdate(update) {
      if (!running) return;
      const bringsNew = update.activated.length > 0;
      const allClear = update.cleared.length > 0 && update.active.length === 0;
      if (!bringsNew && !allClear) return;
      clearSilence();
      generation += 1;
      const alert = generation;
      if (!bringsNew) {
        stopAlarm();
        if (sessionToken) void allOff(alert, sessionToken).catch(() => undefined);
        return;
      }
      const newSeverity = severityOf(update.activated);
      const alertSeverity = severityOf(update.active) === "error" ? "error" : newSeverity;
      playAlarm(alertSeverity === "error" ? "NOK" : "REHIT");
      if (windowInBackground()) void notify(alert, newSeverity, update.activated).catch(() => undefined);
      if (sessionToken) void signal(alert, sessionToken, alertSeverity).catch(() => undefined);
    },
    stop,
    endSession() {
      stop();
      const port = lit;
      lit = null;
      if (port === null || !sessionToken) return Promise.resolve();
      // Behind the command under way, if any, so the tower ends dark whatever that command lit.
      return tower
        .run(() => sendIndicatorCommand(sessionToken, port, INDICATOR_ALL_OFF))
        .then(
          () => undefined,
          () => undefined,
        );
    },
  };
}
