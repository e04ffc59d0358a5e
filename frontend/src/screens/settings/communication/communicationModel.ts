// The communication page's data and the values it derives from it: the edited settings and what the page shows
// before they load, the save input, the page messages and their texts, the health panel's words, the RTU state text
// and the port choice. Everything here is plain data and functions; the page component holds the state.

import { fillText, REFERENCE_LANGUAGE, t, TEXT_TABLES, translate, type LanguageCode } from "../../../i18n";
import { formatNumber } from "../../../shell/localeFormat";
import { commandFailureText } from "../../../shell/saveLock";

export const REGISTER_LAYOUT = "plc_binary_v2";
export const DEFAULT_SETTINGS_ID = "default-communication-settings";
// Data and status counting as fresh for this long after the last request.
export const FRESH_DATA_MS = 10_000;

export type ProtocolName = "Modbus TCP" | "Modbus RTU" | "Open Protocol";
export type ConnectionMethod = "off" | "tcp" | "rtu";
export type DialogKind = "tcp" | "rtu" | "open-protocol" | "register-map" | "diagnostics";

export interface CommunicationSettings {
  profile_name: string;
  modbus_tcp_enabled: boolean;
  modbus_tcp_bind_ip: string;
  modbus_tcp_port: number;
  modbus_tcp_unit_id: number;
  modbus_tcp_max_clients: number;
  modbus_tcp_request_timeout_ms: number;
  modbus_tcp_idle_disconnect_secs: number;
  modbus_rtu_enabled: boolean;
  modbus_rtu_interface: string;
  modbus_rtu_port: string;
  modbus_rtu_slave_id: number;
  modbus_rtu_baud_rate: number;
  modbus_rtu_data_bits: number;
  modbus_rtu_parity: string;
  modbus_rtu_stop_bits: number;
  modbus_rtu_response_timeout_ms: number;
  modbus_register_layout: string;
}

// What the page holds until the first answer arrives.
export const DEFAULT_COMMUNICATION_SETTINGS: Readonly<CommunicationSettings> = Object.freeze({
  profile_name: "",
  modbus_tcp_enabled: false,
  modbus_tcp_bind_ip: "0.0.0.0",
  modbus_tcp_port: 1502,
  modbus_tcp_unit_id: 1,
  modbus_tcp_max_clients: 4,
  modbus_tcp_request_timeout_ms: 1000,
  modbus_tcp_idle_disconnect_secs: 60,
  modbus_rtu_enabled: false,
  modbus_rtu_interface: "Rs485",
  modbus_rtu_port: "COM3",
  modbus_rtu_slave_id: 1,
  modbus_rtu_baud_rate: 115200,
  modbus_rtu_data_bits: 8,
  modbus_rtu_parity: "None",
  modbus_rtu_stop_bits: 1,
  modbus_rtu_response_timeout_ms: 60000,
  modbus_register_layout: REGISTER_LAYOUT,
});

const SETTINGS_FIELDS = Object.keys(DEFAULT_COMMUNICATION_SETTINGS) as Array<keyof CommunicationSettings>;

export interface ModbusTcpStatus {
  running: boolean;
  last_activity_utc?: string | null;
  last_client?: string | null;
  request_count?: number;
  success_count?: number;
  failure_count?: number;
  fc03_request_count?: number;
  fc03_failure_count?: number;
  fc04_request_count?: number;
  fc04_failure_count?: number;
  last_request?: string | null;
  last_response?: string | null;
}

export interface ModbusRtuStatus {
  running: boolean;
  auto_retrying: boolean;
  waiting_for_port?: string | null;
}

export const RTU_STOPPED: Readonly<ModbusRtuStatus> = Object.freeze({
  running: false,
  auto_retrying: false,
  waiting_for_port: null,
});
export const RTU_RUNNING: Readonly<ModbusRtuStatus> = Object.freeze({
  running: true,
  auto_retrying: false,
  waiting_for_port: null,
});

// The stored record as the page edits it: the id and the two time stamps set apart, the layout forced to v2.
export function settingsOfRecord(record: Record<string, unknown>): { id: string; settings: CommunicationSettings } {
  const settings = { ...DEFAULT_COMMUNICATION_SETTINGS } as Record<string, unknown>;
  for (const field of SETTINGS_FIELDS) {
    if (Object.hasOwn(record, field) && record[field] !== undefined && record[field] !== null) {
      settings[field] = record[field];
    }
  }
  settings.modbus_register_layout = REGISTER_LAYOUT;
  return { id: typeof record.id === "string" ? record.id : "", settings: settings as unknown as CommunicationSettings };
}

// The input of `save_communication_settings`: the edited settings with the layout fixed and the three texts trimmed.
export function saveInputOf(settings: CommunicationSettings): CommunicationSettings {
  return {
    ...settings,
    profile_name: settings.profile_name.trim(),
    modbus_tcp_bind_ip: settings.modbus_tcp_bind_ip.trim(),
    modbus_rtu_port: settings.modbus_rtu_port.trim(),
    modbus_register_layout: REGISTER_LAYOUT,
  };
}

// The stored name of the default record, shown in the current language.
export function profileNameShown(id: string, name: string, language: LanguageCode): string {
  const storedDefault = TEXT_TABLES[REFERENCE_LANGUAGE]?.["communication.defaultProfile"];
  if (id === DEFAULT_SETTINGS_ID && name === storedDefault) return translate("communication.defaultProfile", language);
  return name;
}

export function connectionMethodOf(settings: CommunicationSettings): ConnectionMethod {
  if (settings.modbus_tcp_enabled) return "tcp";
  if (settings.modbus_rtu_enabled) return "rtu";
  return "off";
}

// Never enables both servers.
export function withConnectionMethod(settings: CommunicationSettings, method: ConnectionMethod): CommunicationSettings {
  return { ...settings, modbus_tcp_enabled: method === "tcp", modbus_rtu_enabled: method === "rtu" };
}

export function activeProtocolOf(settings: CommunicationSettings): "Modbus TCP" | "Modbus RTU" {
  return settings.modbus_rtu_enabled && !settings.modbus_tcp_enabled ? "Modbus RTU" : "Modbus TCP";
}

// A message of the page: a text key, the protocol it names, a detail, and whether it reports a failed command.
export interface PageMessage {
  key: string;
  protocol?: ProtocolName;
  detail?: string;
  runtime?: boolean;
}

function errorOwnMessage(error: unknown): string | undefined {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return undefined;
}

// The message of a failed command: its detail is the command error text, with the failure's own message as the
// fallback.
export function commandFailureMessage(
  key: string,
  protocol: ProtocolName | undefined,
  error: unknown,
  language: LanguageCode,
): PageMessage {
  return { key, protocol, detail: commandFailureText(error, language, errorOwnMessage(error)), runtime: true };
}

export function messageText(message: PageMessage, language: LanguageCode): string {
  const protocol = message.protocol ?? "";
  const text = fillText(translate(message.key, language), { protocol, error: message.detail ?? "" });
  if (!message.runtime || !message.detail) return text;
  const detail = message.detail.split("${protocol}").join(protocol);
  return language === REFERENCE_LANGUAGE ? detail : `${text} ${detail}`;
}

export function isDataFresh(
  protocol: "Modbus TCP" | "Modbus RTU",
  activeRunning: boolean,
  lastActivityUtc: string | null | undefined,
  nowMs: number,
): boolean {
  if (!activeRunning) return false;
  if (protocol === "Modbus RTU") return true;
  if (!lastActivityUtc) return false;
  const age = nowMs - new Date(lastActivityUtc).getTime();
  return Number.isFinite(age) && age < FRESH_DATA_MS;
}

// The first of the row messages and the settings message that has a text, in the order the health panel shows.
export function currentErrorText(
  messages: {
    tcp: PageMessage | null;
    rtu: PageMessage | null;
    portsFailed: boolean;
    settings: PageMessage | null;
  },
  language: LanguageCode,
): string {
  const texts = [
    messages.tcp ? messageText(messages.tcp, language) : "",
    messages.rtu ? messageText(messages.rtu, language) : messages.portsFailed ? t("communication.loadPortsFailed", undefined, language) : "",
    messages.settings ? messageText(messages.settings, language) : "",
  ];
  return texts.find((text) => text !== "") ?? "";
}

export interface HealthWord {
  text: string;
  tone: "error" | "good" | "waiting";
}

export function healthWord(errorText: string, activeRunning: boolean, fresh: boolean, language: LanguageCode): HealthWord {
  if (errorText) return { text: errorText, tone: "error" };
  if (activeRunning) {
    return fresh
      ? { text: translate("modbus.quality.good", language), tone: "good" }
      : { text: translate("modbus.quality.noData", language), tone: "waiting" };
  }
  return { text: translate("modbus.state.stopped", language), tone: "waiting" };
}

// The RTU state text of its row: running, waiting for its port (the one the back end names, else the edited one),
// or stopped.
export function rtuStateText(status: ModbusRtuStatus | null, editedPort: string, language: LanguageCode): string {
  if (status?.running) return translate("communication.running", language);
  if (status?.auto_retrying) {
    const port = status.waiting_for_port ? status.waiting_for_port : editedPort;
    return t("communication.rtuWaiting", { port }, language);
  }
  return translate("modbus.state.stopped", language);
}

export function serviceStateText(
  protocol: "Modbus TCP" | "Modbus RTU",
  activeRunning: boolean,
  rtuStatus: ModbusRtuStatus | null,
  editedPort: string,
  language: LanguageCode,
): string {
  if (protocol === "Modbus RTU" && rtuStatus?.auto_retrying) return rtuStateText(rtuStatus, editedPort, language);
  return translate(activeRunning ? "modbus.state.listening" : "modbus.state.stopped", language);
}

export function countText(value: number | undefined, language: LanguageCode): string {
  return formatNumber(typeof value === "number" && Number.isFinite(value) ? value : 0, language);
}

export interface PortOption {
  value: string;
  label: string;
}

// The port choice: the edited port first, then the detected ones, each once and none blank. A port the system did
// not report is marked as the current setting; with no port at all one empty option asks for a choice.
export function portOptions(editedPort: string, detected: readonly string[] | null, language: LanguageCode): PortOption[] {
  const found = (detected ?? []).filter((name) => name.trim() !== "");
  const names: string[] = [];
  for (const name of [editedPort, ...found]) {
    if (name.trim() !== "" && !names.includes(name)) names.push(name);
  }
  if (names.length === 0) return [{ value: "", label: translate("modbus.rtu.selectPort", language) }];
  return names.map((name) => ({
    value: name,
    label: found.includes(name) ? name : t("communication.currentPort", { port: name }, language),
  }));
}

// The status line under the RTU section; null before any list has arrived.
export function portStatusLine(
  detected: readonly string[] | null,
  failed: boolean,
  language: LanguageCode,
): string | null {
  if (failed) return translate("communication.loadPortsFailed", language);
  if (detected === null) return null;
  if (detected.length === 0) return translate("communication.noPorts", language);
  return t("communication.detectedPorts", { count: formatNumber(detected.length, language) }, language);
}

// The line under the TCP row's name and under the RTU row's name.
export function tcpRowLine(settings: CommunicationSettings): string {
  return `${settings.modbus_tcp_bind_ip}:${settings.modbus_tcp_port} · Unit ID ${settings.modbus_tcp_unit_id}`;
}

export function rtuRowLine(settings: CommunicationSettings): string {
  return `${settings.modbus_rtu_port} · ${settings.modbus_rtu_baud_rate} · Slave ID ${settings.modbus_rtu_slave_id}`;
}

export function isSettingsRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
