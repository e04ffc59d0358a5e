// One wrapper per back-end command: the only place where command names and argument names are written.
//
// Top-level argument keys are camelCase with `sessionToken` first; records inside carry the snake_case fields of
// the subsystem that owns them. An optional argument that is not given is left out, unless a wrapper says it is
// sent as null or with a default. Every failure reaches the caller as `invokeCommand` reports it.

import { translate } from "../i18n";
import {
  invokeCommand,
  normalizeBatchRecipe,
  omitSetupCompleted,
  readWorkRuntime,
  withDoubleForceNames,
  type JsonRecord,
  type WorkModeKey,
  type WorkScope,
} from "./commandClient";
import type { BACKEND_COMMANDS } from "./generated/backendTables";
import { Channel, invoke, type InvokeArgs } from "./transport";

export type SessionToken = string;
export type RecordKind = "torque_wrench" | "power_tool" | "torque_angle" | "torque_inspection" | "batch_job";
// Tool inspection records have no curve, but may be deleted.
export type DeletableRecordKind = RecordKind | "tool_inspection";
export type SyncTargetKind = "mysql" | "mssql";
export type ByteSource = ArrayLike<number> | ArrayBuffer;

export interface LoginUserInput {
  username: string;
  password: string;
}

export interface CloseConfirmationPrompt {
  message: string;
  closeLabel: string;
  cancelLabel: string;
}

export interface ReadApiSettings {
  enabled: boolean;
  bindIp: string;
  port: number;
  unit: string;
}

export interface SystemDateTimeRequest {
  timestamp_ms: number;
  utc: boolean;
}

export interface SystemDateTimeText {
  date: string;
  time: string;
}

export interface SensorFaultEventOptions {
  activeOnly?: boolean;
  sensorId?: string | null;
  limit?: number;
  offset?: number;
}

export interface RealtimeStreamOptions {
  frameIntervalMs?: number;
  torqueSource?: string;
}

// Leaves out the members whose value was not given.
function withGiven(args: InvokeArgs): InvokeArgs {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined));
}

function byteList(bytes: ByteSource): number[] {
  return Array.from(bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes, (byte) => byte & 0xff);
}

// The back end's commands, split by whether they take `sessionToken` (generated from its command table), so a
// wrapper that names a command the back end does not have, or passes the token wrongly, does not compile.
type BackendCommands = typeof BACKEND_COMMANDS;
export type CommandName = keyof BackendCommands;
export type SessionCommandName = {
  [Name in CommandName]: BackendCommands[Name] extends true ? Name : never;
}[CommandName];
export type OpenCommandName = Exclude<CommandName, SessionCommandName>;

function call<T>(name: SessionCommandName, sessionToken: SessionToken, args: InvokeArgs = {}): Promise<T> {
  return invokeCommand<T>(name, { sessionToken, ...args });
}

function callOpen<T>(name: OpenCommandName, args: InvokeArgs): Promise<T> {
  return invokeCommand<T>(name, args);
}

// Users and sessions.

export function loginUser<T = unknown>(username: string, password: string): Promise<T> {
  return callOpen<T>("login_user", { input: { username, password } satisfies LoginUserInput });
}
export function logoutUser(sessionToken: SessionToken): Promise<unknown> {
  return call("logout_user", sessionToken);
}
export function listUsers<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("list_users", sessionToken);
}
export function saveUser<T = unknown>(
  sessionToken: SessionToken,
  input: JsonRecord,
  capabilityOverrides?: Record<string, boolean>,
): Promise<T> {
  return call("save_user", sessionToken, withGiven({ input, capabilityOverrides }));
}
export function deleteUser(sessionToken: SessionToken, id: string): Promise<unknown> {
  return call("delete_user", sessionToken, { id });
}

// Serial ports and the RF receiver.

export function listSerialPorts<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("list_serial_ports", sessionToken);
}
export function listConnectableRfDongles<T = unknown>(
  sessionToken: SessionToken,
  hostId: string,
  lastSuccessfulPort: string | null,
): Promise<T> {
  return call("list_connectable_rf_dongles", sessionToken, { hostId, lastSuccessfulPort });
}
export function getCurrentSerialConnection<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("get_current_serial_connection", sessionToken);
}
export function autoDetectRfDongle<T = unknown>(
  sessionToken: SessionToken,
  hostId: string,
  lastSuccessfulPort: string | null,
): Promise<T> {
  return call("auto_detect_rf_dongle", sessionToken, { hostId, lastSuccessfulPort });
}
export function activateRfDongle<T = unknown>(sessionToken: SessionToken, portName: string, hostId: string): Promise<T> {
  return call("activate_rf_dongle", sessionToken, { portName, hostId });
}
export function logicalDisconnectRfDongle<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("logical_disconnect_rf_dongle", sessionToken);
}

// RF sensor link.

export function sendPairingCommand<T = unknown>(sessionToken: SessionToken, hostId: string, rfChannel: number): Promise<T> {
  return call("send_pairing_command", sessionToken, { hostId, rfChannel });
}
export function reconnectSavedSensor<T = unknown>(
  sessionToken: SessionToken,
  portName: string,
  sensorId: string,
  hostId: string,
): Promise<T> {
  return call("reconnect_saved_sensor", sessionToken, { portName, sensorId, hostId });
}
export function sendIndicatorCommand<T = unknown>(sessionToken: SessionToken, portName: string, action: string): Promise<T> {
  return call("send_indicator_command", sessionToken, { portName, action });
}
// True when the signal was written to the indicator (false when no indicator port is set).
export async function updateQcIndicator(sessionToken: SessionToken, signal: string): Promise<boolean> {
  return (await call<unknown>("update_qc_indicator", sessionToken, { signal })) === true;
}
export function clearCurrentSensorPairing<T = unknown>(sessionToken: SessionToken, sensorId?: string): Promise<T> {
  return call("clear_current_sensor_pairing", sessionToken, sensorId ? { sensorId } : {});
}
// With a work scope, the sensors of the running work.
export async function listSensors<T = unknown>(sessionToken: SessionToken, scope?: WorkScope): Promise<T[]> {
  const answer = scope
    ? await readWorkRuntime<T[] | null>(sessionToken, scope, "sensors")
    : await call<T[] | null>("list_sensors", sessionToken);
  return answer ?? [];
}
export function getActiveSensor<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("get_active_sensor", sessionToken);
}
export function requestSensorTelemetry<T = unknown>(sessionToken: SessionToken, portName: string, sensorId: string): Promise<T> {
  return call("request_sensor_telemetry", sessionToken, { portName, sensorId });
}
export function listSensorFaultEvents<T = unknown>(
  sessionToken: SessionToken,
  options: SensorFaultEventOptions = {},
): Promise<T> {
  return call("list_sensor_fault_events", sessionToken, {
    activeOnly: options.activeOnly ? true : null,
    sensorId: options.sensorId ?? null,
    limit: options.limit ?? 100,
    offset: options.offset ?? 0,
  });
}

// Work runtime.

export function sendStaticTorqueStartWork<T = unknown>(sessionToken: SessionToken, automaticCapture?: boolean): Promise<T> {
  return call("send_static_torque_start_work", sessionToken, withGiven({ automaticCapture }));
}
export function sendDynamicTorqueStartWork<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("send_dynamic_torque_start_work", sessionToken);
}
export function sendTorqueAngleStartWork<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("send_torque_angle_start_work", sessionToken);
}
export function sendTorqueTestStartWork<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("send_torque_test_start_work", sessionToken);
}
export function sendStaticTorqueStopWork<T = unknown>(sessionToken: SessionToken, contextId?: string): Promise<T> {
  return call("send_static_torque_stop_work", sessionToken, withGiven({ contextId }));
}
// `mode` is the work page shown, null on every other page.
export function setActiveWorkMode(sessionToken: SessionToken, mode: RecordKind | null): Promise<unknown> {
  return call("set_active_work_mode", sessionToken, { mode });
}
export function confirmStaticTorqueCapture<T = unknown>(sessionToken: SessionToken, input: JsonRecord): Promise<T> {
  return call("confirm_static_torque_capture", sessionToken, { input });
}
export function confirmDynamicTorqueCapture<T = unknown>(sessionToken: SessionToken, input: JsonRecord): Promise<T> {
  return call("confirm_dynamic_torque_capture", sessionToken, { input });
}
export function confirmTorqueAngleCapture<T = unknown>(sessionToken: SessionToken, input: JsonRecord): Promise<T> {
  return call("confirm_torque_angle_capture", sessionToken, { input });
}
export function confirmTorqueTestCapture<T = unknown>(sessionToken: SessionToken, input: JsonRecord): Promise<T> {
  return call("confirm_torque_test_capture", sessionToken, { input });
}
// The batch choices of the running batch work.
export function loadBatchChoices<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return readWorkRuntime<T>(sessionToken, { mode: "batch_job" }, "batch_choices");
}

// Realtime stream. `onEvent` receives every stream message in the order the back end sent it; pass a channel of
// your own to be able to close it. Resolves to the subscriber id.
export async function startRealtimeStream<M = unknown>(
  sessionToken: SessionToken,
  onEvent: Channel<M> | ((message: M) => void),
  options: RealtimeStreamOptions = {},
): Promise<number> {
  const channel = onEvent instanceof Channel ? onEvent : new Channel<M>(onEvent);
  try {
    return await call<number>(
      "start_realtime_stream",
      sessionToken,
      withGiven({ onEvent: channel, frameIntervalMs: options.frameIntervalMs, torqueSource: options.torqueSource }),
    );
  } catch (error) {
    if (channel !== onEvent) channel.close();
    throw error;
  }
}
export function stopRealtimeStream<T = unknown>(sessionToken: SessionToken, subscriberId: number): Promise<T> {
  return call("stop_realtime_stream", sessionToken, { subscriberId });
}

// Work profiles. With `runtime` set, the loaders read the running work's settings.

function profileLoader(command: SessionCommandName, mode: WorkModeKey) {
  return <T = unknown>(sessionToken: SessionToken, runtime?: boolean): Promise<T> =>
    runtime ? readWorkRuntime<T>(sessionToken, { mode }, "recipe") : call<T>(command, sessionToken);
}
function profileSaver(command: SessionCommandName) {
  return <T = unknown>(sessionToken: SessionToken, profile: JsonRecord): Promise<T> =>
    call<T>(command, sessionToken, { profile: omitSetupCompleted(profile) });
}

export const loadStaticTorqueProfile = profileLoader("load_static_torque_profile", "torque_wrench");
export const saveStaticTorqueProfile = profileSaver("save_static_torque_profile");
export const loadDynamicTorqueProfile = profileLoader("load_dynamic_torque_profile", "power_tool");
export const saveDynamicTorqueProfile = profileSaver("save_dynamic_torque_profile");
export const loadTorqueAngleProfile = profileLoader("load_torque_angle_profile", "torque_angle");
export const saveTorqueAngleProfile = profileSaver("save_torque_angle_profile");
export const loadTorqueTestProfile = profileLoader("load_torque_test_profile", "torque_inspection");
export const saveTorqueTestProfile = profileSaver("save_torque_test_profile");
export const loadToolInspectionProfile = profileLoader("load_tool_inspection_profile", "tool_inspection");
export const saveToolInspectionProfile = profileSaver("save_tool_inspection_profile");

// Records.

function recordPageLister(command: SessionCommandName) {
  return <T = unknown>(sessionToken: SessionToken, query: JsonRecord = {}): Promise<T> =>
    call<T>(command, sessionToken, { query });
}

export const listStaticTorqueRecordsPage = recordPageLister("list_static_torque_records_page");
export const listDynamicTorqueRecordsPage = recordPageLister("list_dynamic_torque_records_page");
export const listTorqueAngleRecordsPage = recordPageLister("list_torque_angle_records_page");
export const listTorqueTestRecordsPage = recordPageLister("list_torque_test_records_page");
export const countRecordModes = recordPageLister("count_record_modes");
export const listBatchOperationRecordsPage = recordPageLister("list_batch_operation_records_page");
export const listToolInspectionRecordsPage = recordPageLister("list_tool_inspection_records_page");

export function listRecordChartSamples<T = unknown>(
  sessionToken: SessionToken,
  recordKind: RecordKind,
  recordId: string,
): Promise<T> {
  return call("list_record_chart_samples", sessionToken, { recordKind, recordId });
}
export function deleteMeasurementRecord<T = unknown>(
  sessionToken: SessionToken,
  recordKind: DeletableRecordKind,
  recordId: string,
): Promise<T> {
  return call("delete_measurement_record", sessionToken, { recordKind, recordId });
}

// Exports. The save-file dialog's title is sent in the language current at the call.

export function exportRecordsExcel<T = unknown>(sessionToken: SessionToken, input: JsonRecord, chart?: JsonRecord): Promise<T> {
  return call("export_records_excel", sessionToken, withGiven({ input, chart }));
}
export function saveRecordsExportFile<T = unknown>(
  sessionToken: SessionToken,
  suggestedFilename: string,
  contents: ByteSource,
): Promise<T> {
  return call("save_records_export_file", sessionToken, {
    input: {
      suggested_filename: suggestedFilename,
      dialog_title: translate("records.saveExportTitle"),
      contents: byteList(contents),
    },
  });
}
export function saveCapabilityReportImage<T = unknown>(
  sessionToken: SessionToken,
  suggestedFilename: string,
  contents: ByteSource,
): Promise<T> {
  return call("save_capability_report_image", sessionToken, {
    input: {
      suggested_filename: suggestedFilename,
      dialog_title: translate("capabilityWork.saveReportTitle"),
      contents: byteList(contents),
    },
  });
}

// Torque factors and the torque multiplier. With a work scope, the running work's values.

export async function listTorqueFactorSettings<T = unknown>(sessionToken: SessionToken, scope?: WorkScope): Promise<T[]> {
  if (!scope) return call<T[]>("list_torque_factor_settings", sessionToken);
  const factor = await readWorkRuntime<unknown>(sessionToken, scope, "torque_factor");
  return factor === null || factor === undefined ? [] : [{ torque_factor: factor } as T];
}
export function saveTorqueFactorSetting<T = unknown>(sessionToken: SessionToken, input: JsonRecord): Promise<T> {
  return call("save_torque_factor_setting", sessionToken, { input });
}
export function getGlobalTorqueMultiplierSetting<T = unknown>(sessionToken: SessionToken, scope?: WorkScope): Promise<T> {
  return scope
    ? readWorkRuntime<T>(sessionToken, scope, "torque_multiplier")
    : call<T>("get_global_torque_multiplier_setting", sessionToken);
}
export function saveGlobalTorqueMultiplierSetting<T = unknown>(sessionToken: SessionToken, input: JsonRecord): Promise<T> {
  return call("save_global_torque_multiplier_setting", sessionToken, { input });
}

// Batch operation. Recipes come back with their steps in the torque-multiplier names.

export function sendBatchOperationStartWork<T = unknown>(sessionToken: SessionToken, combinationId: string): Promise<T> {
  return call("send_batch_operation_start_work", sessionToken, { combinationId });
}
export async function loadBatchOperationRecipe<T = unknown>(sessionToken: SessionToken, runtime?: boolean): Promise<T> {
  const recipe = runtime
    ? await readWorkRuntime<T>(sessionToken, { mode: "batch_job" }, "recipe")
    : await call<T>("load_batch_operation_recipe", sessionToken);
  return normalizeBatchRecipe(recipe);
}
export async function loadBatchOperationRecipeById<T = unknown>(
  sessionToken: SessionToken,
  combinationId: string,
  runtime?: boolean,
): Promise<T> {
  const recipe = runtime
    ? await readWorkRuntime<T>(sessionToken, { mode: "batch_job", combinationId }, "recipe")
    : await call<T>("load_batch_operation_recipe_by_id", sessionToken, { combinationId });
  return normalizeBatchRecipe(recipe);
}
export function listBatchOperationCombinations<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("list_batch_operation_combinations", sessionToken);
}
export function listBatchGroups<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("list_batch_groups", sessionToken);
}
export function saveBatchGroup<T = unknown>(sessionToken: SessionToken, input: JsonRecord): Promise<T> {
  return call("save_batch_group", sessionToken, { input });
}
// The back end takes batch steps under the double-force names.
export async function saveBatchOperationRecipe<T = unknown>(sessionToken: SessionToken, input: JsonRecord): Promise<T> {
  const recipe: JsonRecord = omitSetupCompleted(input);
  if (Array.isArray(recipe.steps)) recipe.steps = (recipe.steps as JsonRecord[]).map((step) => withDoubleForceNames(step));
  return normalizeBatchRecipe(await call<T>("save_batch_operation_recipe", sessionToken, { input: recipe }));
}
export function completeBatchOperationStep<T = unknown>(sessionToken: SessionToken, input: JsonRecord): Promise<T> {
  return call("complete_batch_operation_step", sessionToken, { input });
}
export function listBatchOperationRecords<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("list_batch_operation_records", sessionToken);
}

// Tool inspection.

export function sendToolInspectionStartWork<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("send_tool_inspection_start_work", sessionToken);
}
export function confirmToolInspectionCapture<T = unknown>(sessionToken: SessionToken, input: JsonRecord): Promise<T> {
  return call("confirm_tool_inspection_capture", sessionToken, { input });
}
export function resetToolInspectionCollectionSession<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("reset_tool_inspection_collection_session", sessionToken);
}

// System settings.

// Needs no session: the texts are the operating system's regional format.
export function formatSystemDateTimes(values: SystemDateTimeRequest[]): Promise<SystemDateTimeText[]> {
  return callOpen<SystemDateTimeText[]>("format_system_date_times", { values });
}
export function getCommunicationSettings<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("get_communication_settings", sessionToken);
}
export function saveCommunicationSettings<T = unknown>(sessionToken: SessionToken, input: JsonRecord): Promise<T> {
  return call("save_communication_settings", sessionToken, { input });
}
export function getOpenProtocolSettings<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("get_open_protocol_settings", sessionToken);
}
export function saveOpenProtocolSettings<T = unknown>(sessionToken: SessionToken, input: JsonRecord): Promise<T> {
  return call("save_open_protocol_settings", sessionToken, { input });
}
export function getIndicatorSettings<T = unknown>(sessionToken: SessionToken): Promise<T> {
  return call("get_indicator_settings", sessionToken);
}
export function saveIndicatorSettings<T = unknown>(sessionToken: SessionToken, input: { port_name: string | null }): Promise<T> {
  return call("save_indicator_settings", sessionToken, { input });
}

// Modbus and Open Protocol servers.

function plainCommand(command: SessionCommandName) {
  return <T = unknown>(sessionToken: SessionToken): Promise<T> => call<T>(command, sessionToken);
}

export const listModbusRegisterMap = plainCommand("list_modbus_register_map");
export const startModbusTcpServer = plainCommand("start_modbus_tcp_server");
export const stopModbusTcpServer = plainCommand("stop_modbus_tcp_server");
export const modbusTcpServerStatus = plainCommand("modbus_tcp_server_status");
export const startModbusRtuServer = plainCommand("start_modbus_rtu_server");
export const stopModbusRtuServer = plainCommand("stop_modbus_rtu_server");
export const modbusRtuServerStatus = plainCommand("modbus_rtu_server_status");
export const startOpenProtocolServer = plainCommand("start_open_protocol_server");
export const stopOpenProtocolServer = plainCommand("stop_open_protocol_server");
export const openProtocolServerStatus = plainCommand("open_protocol_server_status");

// Read API. Its settings record is the one record with camelCase fields.

export const getReadApiStatus = plainCommand("get_read_api_status");
export function saveReadApiSettings<T = unknown>(sessionToken: SessionToken, input: ReadApiSettings): Promise<T> {
  return call("save_read_api_settings", sessionToken, { input });
}
export function setReadApiDisplayUnit<T = unknown>(sessionToken: SessionToken, unit: string): Promise<T> {
  return call("set_read_api_display_unit", sessionToken, { unit });
}

// Sync.

export const getSyncStatus = plainCommand("get_sync_status");
export function syncNow<T = unknown>(sessionToken: SessionToken, targetKind: SyncTargetKind): Promise<T> {
  return call("sync_now", sessionToken, { targetKind });
}
export function retryAttentionSync<T = unknown>(sessionToken: SessionToken, targetKind: SyncTargetKind): Promise<T> {
  return call("retry_attention_sync", sessionToken, { targetKind });
}
export function saveSyncTarget<T = unknown>(sessionToken: SessionToken, input: JsonRecord): Promise<T> {
  return call("save_sync_target", sessionToken, { input });
}
export function loadSyncTarget<T = unknown>(sessionToken: SessionToken, targetKind: SyncTargetKind): Promise<T> {
  return call("load_sync_target", sessionToken, { targetKind });
}

// The close prompt's texts. Sent straight through the shell, not through `invokeCommand`: its failures are never
// shown to the user and need no command error form. A transport that fails at once rejects like any other failure.
export async function updateCloseConfirmation(prompt: CloseConfirmationPrompt): Promise<unknown> {
  const name: OpenCommandName = "update_close_confirmation";
  return invoke(name, { prompt });
}
