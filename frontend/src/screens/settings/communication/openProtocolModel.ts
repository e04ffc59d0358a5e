// The Open Protocol section's data: the five stored settings and what the page shows before they load, the server
// status, the section's state with its reducer, the row's line, the error line and the MID data-mapping table.

import { t, translate, type LanguageCode } from "../../../i18n";
import { formatNumber } from "../../../shell/localeFormat";
import { messageText, type PageMessage } from "./communicationModel";

export const OPEN_PROTOCOL = "Open Protocol";

export interface OpenProtocolSettings {
  enabled: boolean;
  bind_ip: string;
  port: number;
  max_clients: number;
  idle_timeout_secs: number;
}

export const DEFAULT_OPEN_PROTOCOL_SETTINGS: Readonly<OpenProtocolSettings> = Object.freeze({
  enabled: false,
  bind_ip: "0.0.0.0",
  port: 4545,
  max_clients: 8,
  idle_timeout_secs: 15,
});

export interface OpenProtocolStatus {
  running: boolean;
  current_clients: number;
  bind_address: string | null;
  last_error: string | null;
}

export const OPEN_PROTOCOL_STOPPED: Readonly<OpenProtocolStatus> = Object.freeze({
  running: false,
  current_clients: 0,
  bind_address: null,
  last_error: null,
});

// The five settings of an answer; a field the answer lacks keeps its default.
export function openProtocolSettingsOf(record: unknown): OpenProtocolSettings | null {
  if (typeof record !== "object" || record === null || Array.isArray(record)) return null;
  const value = record as Record<string, unknown>;
  const number = (key: keyof OpenProtocolSettings) =>
    typeof value[key] === "number" ? (value[key] as number) : (DEFAULT_OPEN_PROTOCOL_SETTINGS[key] as number);
  return {
    enabled: typeof value.enabled === "boolean" ? value.enabled : DEFAULT_OPEN_PROTOCOL_SETTINGS.enabled,
    bind_ip: typeof value.bind_ip === "string" ? value.bind_ip : DEFAULT_OPEN_PROTOCOL_SETTINGS.bind_ip,
    port: number("port"),
    max_clients: number("max_clients"),
    idle_timeout_secs: number("idle_timeout_secs"),
  };
}

export function openProtocolSaveInput(settings: OpenProtocolSettings): OpenProtocolSettings {
  return { ...settings, bind_ip: settings.bind_ip.trim() };
}

export interface OpenProtocolState {
  // The form's values and the settings last loaded or saved.
  form: OpenProtocolSettings;
  saved: OpenProtocolSettings;
  loaded: boolean;
  status: OpenProtocolStatus | null;
  running: boolean;
  // A start or a stop is under way.
  serverBusy: boolean;
  // The section's own latest error, and whether the last save went through without one.
  message: PageMessage | null;
  notice: boolean;
}

export const INITIAL_OPEN_PROTOCOL_STATE: Readonly<OpenProtocolState> = Object.freeze({
  form: DEFAULT_OPEN_PROTOCOL_SETTINGS,
  saved: DEFAULT_OPEN_PROTOCOL_SETTINGS,
  loaded: false,
  status: null,
  running: false,
  serverBusy: false,
  message: null,
  notice: false,
});

export type OpenProtocolAction =
  | { type: "reload" }
  | { type: "loaded"; settings: OpenProtocolSettings }
  | { type: "status"; status: OpenProtocolStatus }
  | { type: "serverBusy"; busy: boolean }
  | { type: "started" }
  | { type: "stopped" }
  | { type: "change"; patch: Partial<OpenProtocolSettings> }
  | { type: "saved"; settings: OpenProtocolSettings | null; applyError: string | null }
  | { type: "restore" }
  | { type: "message"; message: PageMessage | null };

export function openProtocolReducer(state: OpenProtocolState, action: OpenProtocolAction): OpenProtocolState {
  switch (action.type) {
    case "reload":
      return { ...state, loaded: false, serverBusy: false };
    case "loaded":
      return { ...state, form: action.settings, saved: action.settings, loaded: true };
    case "status":
      return { ...state, status: action.status, running: Boolean(action.status.running) };
    case "serverBusy":
      return { ...state, serverBusy: action.busy, message: action.busy ? null : state.message };
    case "started": {
      const previous = state.status;
      const status: OpenProtocolStatus = {
        running: true,
        current_clients: previous?.current_clients ?? 0,
        bind_address: previous?.bind_address ?? `${state.saved.bind_ip}:${state.saved.port}`,
        last_error: null,
      };
      return { ...state, status, running: true, message: null };
    }
    case "stopped":
      return { ...state, status: OPEN_PROTOCOL_STOPPED, running: false, message: null };
    case "change":
      return { ...state, form: { ...state.form, ...action.patch }, notice: false };
    case "saved": {
      const settings = action.settings ?? state.form;
      const message = action.applyError
        ? { key: "communication.applyOpenProtocolFailed", detail: action.applyError }
        : null;
      return { ...state, form: settings, saved: settings, message, notice: !action.applyError };
    }
    case "restore":
      return { ...state, form: state.saved, notice: false };
    case "message":
      return { ...state, message: action.message, notice: false };
  }
}

// The line under the row's title: the loaded settings' address, a middle dot and the client count.
export function openProtocolRowLine(state: OpenProtocolState, language: LanguageCode): string {
  const count = formatNumber(state.status?.current_clients ?? 0, language);
  return `${state.saved.bind_ip}:${state.saved.port} · ${t("communication.clientCount", { count }, language)}`;
}

// The error line: the section's own latest error, else the server's recorded one; "" when there is none.
export function openProtocolErrorText(state: OpenProtocolState, language: LanguageCode): string {
  if (state.message) return messageText({ protocol: OPEN_PROTOCOL, ...state.message }, language);
  const recorded = state.status?.last_error;
  if (recorded) return messageText({ key: "communication.openProtocolError", detail: recorded, runtime: true }, language);
  return "";
}

export function openProtocolFeedback(state: OpenProtocolState, language: LanguageCode): string {
  const error = openProtocolErrorText(state, language);
  if (error) return error;
  return state.notice ? translate("communication.openProtocolSaved", language) : "";
}

// The MID table: direction, MID, revision and the response; function and data come from the MID's text keys.
export interface MidRow {
  direction: "in" | "out";
  mid: string;
  revision: string;
  response: string;
}

const CLOSE_CONNECTION = "close";

function rows(direction: MidRow["direction"], list: ReadonlyArray<[string, string, string]>): MidRow[] {
  return list.map(([mid, revision, response]) => ({ direction, mid, revision, response }));
}

export const MID_ROWS: readonly MidRow[] = Object.freeze([
  ...rows("in", [
    ["0001", "1", "0002"],
    ["0003", "1", CLOSE_CONNECTION],
    ["9999", "1", "9999"],
    ["0010", "1", "0011"],
    ["0014", "1", "0005, 0015"],
    ["0016", "1", "—"],
    ["0017", "1", "0005"],
    ["0018", "1", "0005"],
    ["0020", "1", "0005"],
    ["0040", "1", "0041"],
    ["0042", "1", "0005"],
    ["0043", "1", "0005"],
    ["0060", "2", "0005, 0061"],
    ["0062", "2", "—"],
    ["0063", "2", "0005"],
    ["0070", "1, 2", "0005, 0076, 0071"],
    ["0072", "1, 2", "—"],
    ["0073", "1, 2", "0005"],
    ["0075", "1, 2", "—"],
    ["0077", "1, 2", "—"],
  ]),
  ...rows("out", [
    ["0002", "1", "—"],
    ["0004", "1", "—"],
    ["0005", "1", "—"],
    ["0011", "1", "—"],
    ["0015", "1", "0016"],
    ["0041", "6", "—"],
    ["0061", "2", "0062"],
    ["0071", "2", "0072"],
    ["0074", "2", "0075"],
    ["0076", "2", "0077"],
  ]),
]);

export interface MidRowTexts {
  direction: string;
  mid: string;
  revision: string;
  purpose: string;
  data: string;
  response: string;
}

export function midRowTexts(row: MidRow, language: LanguageCode): MidRowTexts {
  return {
    direction: translate(row.direction === "in" ? "openProtocol.clientToQvx" : "openProtocol.qvxToClient", language),
    mid: row.mid,
    revision: row.revision,
    purpose: translate(`openProtocol.map${row.mid}Purpose`, language),
    data: translate(`openProtocol.map${row.mid}Data`, language),
    response: row.response === CLOSE_CONNECTION ? translate("openProtocol.closeConnection", language) : row.response,
  };
}
