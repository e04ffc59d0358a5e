import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBrowser } from "../i18n/fakeBrowser.testing";
import { LANGUAGE_STORAGE_KEY } from "../i18n";

const invoke = vi.fn();
vi.mock("./transport", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./transport")>()),
  invoke: (...args: unknown[]) => invoke(...args),
}));

const commands = await import("./commands");
const { Channel } = await import("./transport");

const T = "tok";

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
});
afterEach(() => {
  vi.unstubAllGlobals();
});

type Case = [wrapper: string, run: () => Promise<unknown>, command: string, args: Record<string, unknown>];

const plain = (wrapper: keyof typeof commands, command: string): Case => [
  wrapper,
  () => (commands[wrapper] as (token: string) => Promise<unknown>)(T),
  command,
  { sessionToken: T },
];

const query = { page: 2, page_size: 50 };
const input = { some_field: 1 };

// Every wrapper, with the command and the exact argument object it sends (key order included).
const cases: Case[] = [
  ["loginUser", () => commands.loginUser("admin", "pw"), "login_user", { input: { username: "admin", password: "pw" } }],
  plain("logoutUser", "logout_user"),
  plain("listUsers", "list_users"),
  ["saveUser", () => commands.saveUser(T, input), "save_user", { sessionToken: T, input }],
  ["saveUser", () => commands.saveUser(T, input, { run_work: false }), "save_user", { sessionToken: T, input, capabilityOverrides: { run_work: false } }],
  ["deleteUser", () => commands.deleteUser(T, "u1"), "delete_user", { sessionToken: T, id: "u1" }],
  plain("listSerialPorts", "list_serial_ports"),
  ["listConnectableRfDongles", () => commands.listConnectableRfDongles(T, "01:02:03:04", null), "list_connectable_rf_dongles", { sessionToken: T, hostId: "01:02:03:04", lastSuccessfulPort: null }],
  plain("getCurrentSerialConnection", "get_current_serial_connection"),
  ["autoDetectRfDongle", () => commands.autoDetectRfDongle(T, "01:02:03:04", "/dev/ttyUSB0"), "auto_detect_rf_dongle", { sessionToken: T, hostId: "01:02:03:04", lastSuccessfulPort: "/dev/ttyUSB0" }],
  ["activateRfDongle", () => commands.activateRfDongle(T, "/dev/ttyUSB0", "01:02:03:04"), "activate_rf_dongle", { sessionToken: T, portName: "/dev/ttyUSB0", hostId: "01:02:03:04" }],
  plain("logicalDisconnectRfDongle", "logical_disconnect_rf_dongle"),
  ["sendPairingCommand", () => commands.sendPairingCommand(T, "01:02:03:04", 7), "send_pairing_command", { sessionToken: T, hostId: "01:02:03:04", rfChannel: 7 }],
  ["reconnectSavedSensor", () => commands.reconnectSavedSensor(T, "p", "s1", "h"), "reconnect_saved_sensor", { sessionToken: T, portName: "p", sensorId: "s1", hostId: "h" }],
  ["sendIndicatorCommand", () => commands.sendIndicatorCommand(T, "p", "OK"), "send_indicator_command", { sessionToken: T, portName: "p", action: "OK" }],
  ["updateQcIndicator", () => commands.updateQcIndicator(T, "NOK"), "update_qc_indicator", { sessionToken: T, signal: "NOK" }],
  ["clearCurrentSensorPairing", () => commands.clearCurrentSensorPairing(T, "s1"), "clear_current_sensor_pairing", { sessionToken: T, sensorId: "s1" }],
  ["clearCurrentSensorPairing", () => commands.clearCurrentSensorPairing(T, ""), "clear_current_sensor_pairing", { sessionToken: T }],
  ["clearCurrentSensorPairing", () => commands.clearCurrentSensorPairing(T), "clear_current_sensor_pairing", { sessionToken: T }],
  plain("listSensors", "list_sensors"),
  ["listSensors", () => commands.listSensors(T, { mode: "batch_job", combinationId: "c" }), "read_work_runtime", { sessionToken: T, mode: "batch_job", read: "sensors", combinationId: "c" }],
  plain("getActiveSensor", "get_active_sensor"),
  ["requestSensorTelemetry", () => commands.requestSensorTelemetry(T, "p", "s1"), "request_sensor_telemetry", { sessionToken: T, portName: "p", sensorId: "s1" }],
  ["listSensorFaultEvents", () => commands.listSensorFaultEvents(T), "list_sensor_fault_events", { sessionToken: T, activeOnly: null, sensorId: null, limit: 100, offset: 0 }],
  ["listSensorFaultEvents", () => commands.listSensorFaultEvents(T, { activeOnly: true, sensorId: "s", limit: 10, offset: 20 }), "list_sensor_fault_events", { sessionToken: T, activeOnly: true, sensorId: "s", limit: 10, offset: 20 }],
  ["listSensorFaultEvents", () => commands.listSensorFaultEvents(T, { activeOnly: false }), "list_sensor_fault_events", { sessionToken: T, activeOnly: null, sensorId: null, limit: 100, offset: 0 }],
  plain("sendStaticTorqueStartWork", "send_static_torque_start_work"),
  ["sendStaticTorqueStartWork", () => commands.sendStaticTorqueStartWork(T, true), "send_static_torque_start_work", { sessionToken: T, automaticCapture: true }],
  plain("sendDynamicTorqueStartWork", "send_dynamic_torque_start_work"),
  plain("sendTorqueAngleStartWork", "send_torque_angle_start_work"),
  plain("sendTorqueTestStartWork", "send_torque_test_start_work"),
  plain("sendStaticTorqueStopWork", "send_static_torque_stop_work"),
  ["sendStaticTorqueStopWork", () => commands.sendStaticTorqueStopWork(T, "ctx"), "send_static_torque_stop_work", { sessionToken: T, contextId: "ctx" }],
  ["setActiveWorkMode", () => commands.setActiveWorkMode(T, "power_tool"), "set_active_work_mode", { sessionToken: T, mode: "power_tool" }],
  ["setActiveWorkMode", () => commands.setActiveWorkMode(T, null), "set_active_work_mode", { sessionToken: T, mode: null }],
  ["confirmStaticTorqueCapture", () => commands.confirmStaticTorqueCapture(T, input), "confirm_static_torque_capture", { sessionToken: T, input }],
  ["confirmDynamicTorqueCapture", () => commands.confirmDynamicTorqueCapture(T, input), "confirm_dynamic_torque_capture", { sessionToken: T, input }],
  ["confirmTorqueAngleCapture", () => commands.confirmTorqueAngleCapture(T, input), "confirm_torque_angle_capture", { sessionToken: T, input }],
  ["confirmTorqueTestCapture", () => commands.confirmTorqueTestCapture(T, input), "confirm_torque_test_capture", { sessionToken: T, input }],
  ["loadBatchChoices", () => commands.loadBatchChoices(T), "read_work_runtime", { sessionToken: T, mode: "batch_job", read: "batch_choices", combinationId: null }],
  ["stopRealtimeStream", () => commands.stopRealtimeStream(T, 4), "stop_realtime_stream", { sessionToken: T, subscriberId: 4 }],
  plain("loadStaticTorqueProfile", "load_static_torque_profile"),
  ["loadStaticTorqueProfile", () => commands.loadStaticTorqueProfile(T, true), "read_work_runtime", { sessionToken: T, mode: "torque_wrench", read: "recipe", combinationId: null }],
  ["loadStaticTorqueProfile", () => commands.loadStaticTorqueProfile(T, false), "load_static_torque_profile", { sessionToken: T }],
  ["saveStaticTorqueProfile", () => commands.saveStaticTorqueProfile(T, { a: 1, setup_completed: true }), "save_static_torque_profile", { sessionToken: T, profile: { a: 1 } }],
  plain("loadDynamicTorqueProfile", "load_dynamic_torque_profile"),
  ["loadDynamicTorqueProfile", () => commands.loadDynamicTorqueProfile(T, true), "read_work_runtime", { sessionToken: T, mode: "power_tool", read: "recipe", combinationId: null }],
  ["saveDynamicTorqueProfile", () => commands.saveDynamicTorqueProfile(T, { a: 1, setup_completed: false }), "save_dynamic_torque_profile", { sessionToken: T, profile: { a: 1 } }],
  plain("loadTorqueAngleProfile", "load_torque_angle_profile"),
  ["loadTorqueAngleProfile", () => commands.loadTorqueAngleProfile(T, true), "read_work_runtime", { sessionToken: T, mode: "torque_angle", read: "recipe", combinationId: null }],
  ["saveTorqueAngleProfile", () => commands.saveTorqueAngleProfile(T, { a: 1, setup_completed: true }), "save_torque_angle_profile", { sessionToken: T, profile: { a: 1 } }],
  plain("loadTorqueTestProfile", "load_torque_test_profile"),
  ["loadTorqueTestProfile", () => commands.loadTorqueTestProfile(T, true), "read_work_runtime", { sessionToken: T, mode: "torque_inspection", read: "recipe", combinationId: null }],
  ["saveTorqueTestProfile", () => commands.saveTorqueTestProfile(T, { a: 1, setup_completed: true }), "save_torque_test_profile", { sessionToken: T, profile: { a: 1 } }],
  plain("loadToolInspectionProfile", "load_tool_inspection_profile"),
  ["loadToolInspectionProfile", () => commands.loadToolInspectionProfile(T, true), "read_work_runtime", { sessionToken: T, mode: "tool_inspection", read: "recipe", combinationId: null }],
  ["saveToolInspectionProfile", () => commands.saveToolInspectionProfile(T, { a: 1, setup_completed: true }), "save_tool_inspection_profile", { sessionToken: T, profile: { a: 1 } }],
  ["listStaticTorqueRecordsPage", () => commands.listStaticTorqueRecordsPage(T, query), "list_static_torque_records_page", { sessionToken: T, query }],
  ["listStaticTorqueRecordsPage", () => commands.listStaticTorqueRecordsPage(T), "list_static_torque_records_page", { sessionToken: T, query: {} }],
  ["listDynamicTorqueRecordsPage", () => commands.listDynamicTorqueRecordsPage(T, query), "list_dynamic_torque_records_page", { sessionToken: T, query }],
  ["listTorqueAngleRecordsPage", () => commands.listTorqueAngleRecordsPage(T, query), "list_torque_angle_records_page", { sessionToken: T, query }],
  ["listTorqueTestRecordsPage", () => commands.listTorqueTestRecordsPage(T, query), "list_torque_test_records_page", { sessionToken: T, query }],
  ["countRecordModes", () => commands.countRecordModes(T), "count_record_modes", { sessionToken: T, query: {} }],
  ["listBatchOperationRecordsPage", () => commands.listBatchOperationRecordsPage(T, query), "list_batch_operation_records_page", { sessionToken: T, query }],
  ["listToolInspectionRecordsPage", () => commands.listToolInspectionRecordsPage(T, query), "list_tool_inspection_records_page", { sessionToken: T, query }],
  ["listRecordChartSamples", () => commands.listRecordChartSamples(T, "torque_angle", "r1"), "list_record_chart_samples", { sessionToken: T, recordKind: "torque_angle", recordId: "r1" }],
  ["deleteMeasurementRecord", () => commands.deleteMeasurementRecord(T, "batch_job", "r1"), "delete_measurement_record", { sessionToken: T, recordKind: "batch_job", recordId: "r1" }],
  ["exportRecordsExcel", () => commands.exportRecordsExcel(T, { worksheet_name: "w", rows: [] }), "export_records_excel", { sessionToken: T, input: { worksheet_name: "w", rows: [] } }],
  ["exportRecordsExcel", () => commands.exportRecordsExcel(T, input, { title: "c" }), "export_records_excel", { sessionToken: T, input, chart: { title: "c" } }],
  ["saveRecordsExportFile", () => commands.saveRecordsExportFile(T, "a.csv", new Uint8Array([1, 2, 255])), "save_records_export_file", { sessionToken: T, input: { suggested_filename: "a.csv", dialog_title: "Save exported file", contents: [1, 2, 255] } }],
  ["saveCapabilityReportImage", () => commands.saveCapabilityReportImage(T, "r.png", new Uint8Array([137, 80]).buffer), "save_capability_report_image", { sessionToken: T, input: { suggested_filename: "r.png", dialog_title: "Save process capability report", contents: [137, 80] } }],
  plain("listTorqueFactorSettings", "list_torque_factor_settings"),
  ["listTorqueFactorSettings", () => commands.listTorqueFactorSettings(T, { mode: "torque_wrench" }), "read_work_runtime", { sessionToken: T, mode: "torque_wrench", read: "torque_factor", combinationId: null }],
  ["saveTorqueFactorSetting", () => commands.saveTorqueFactorSetting(T, input), "save_torque_factor_setting", { sessionToken: T, input }],
  plain("getGlobalTorqueMultiplierSetting", "get_global_torque_multiplier_setting"),
  ["getGlobalTorqueMultiplierSetting", () => commands.getGlobalTorqueMultiplierSetting(T, { mode: "tool_inspection" }), "read_work_runtime", { sessionToken: T, mode: "tool_inspection", read: "torque_multiplier", combinationId: null }],
  ["saveGlobalTorqueMultiplierSetting", () => commands.saveGlobalTorqueMultiplierSetting(T, input), "save_global_torque_multiplier_setting", { sessionToken: T, input }],
  ["sendBatchOperationStartWork", () => commands.sendBatchOperationStartWork(T, "c1"), "send_batch_operation_start_work", { sessionToken: T, combinationId: "c1" }],
  plain("loadBatchOperationRecipe", "load_batch_operation_recipe"),
  ["loadBatchOperationRecipe", () => commands.loadBatchOperationRecipe(T, true), "read_work_runtime", { sessionToken: T, mode: "batch_job", read: "recipe", combinationId: null }],
  ["loadBatchOperationRecipeById", () => commands.loadBatchOperationRecipeById(T, "c1"), "load_batch_operation_recipe_by_id", { sessionToken: T, combinationId: "c1" }],
  ["loadBatchOperationRecipeById", () => commands.loadBatchOperationRecipeById(T, "c1", true), "read_work_runtime", { sessionToken: T, mode: "batch_job", read: "recipe", combinationId: "c1" }],
  plain("listBatchOperationCombinations", "list_batch_operation_combinations"),
  plain("listBatchGroups", "list_batch_groups"),
  ["saveBatchGroup", () => commands.saveBatchGroup(T, input), "save_batch_group", { sessionToken: T, input }],
  ["saveBatchOperationRecipe", () => commands.saveBatchOperationRecipe(T, { name: "r", setup_completed: true, steps: [{ torque_multiplier_ratio: 2 }] }), "save_batch_operation_recipe", { sessionToken: T, input: { name: "r", steps: [{ double_force_enabled: false, double_force_ratio: 2, double_force_stage: null }] } }],
  ["completeBatchOperationStep", () => commands.completeBatchOperationStep(T, input), "complete_batch_operation_step", { sessionToken: T, input }],
  plain("listBatchOperationRecords", "list_batch_operation_records"),
  plain("sendToolInspectionStartWork", "send_tool_inspection_start_work"),
  ["confirmToolInspectionCapture", () => commands.confirmToolInspectionCapture(T, input), "confirm_tool_inspection_capture", { sessionToken: T, input }],
  plain("resetToolInspectionCollectionSession", "reset_tool_inspection_collection_session"),
  ["formatSystemDateTimes", () => commands.formatSystemDateTimes([{ timestamp_ms: 0, utc: true }]), "format_system_date_times", { values: [{ timestamp_ms: 0, utc: true }] }],
  plain("getCommunicationSettings", "get_communication_settings"),
  ["saveCommunicationSettings", () => commands.saveCommunicationSettings(T, input), "save_communication_settings", { sessionToken: T, input }],
  plain("getOpenProtocolSettings", "get_open_protocol_settings"),
  ["saveOpenProtocolSettings", () => commands.saveOpenProtocolSettings(T, input), "save_open_protocol_settings", { sessionToken: T, input }],
  plain("getIndicatorSettings", "get_indicator_settings"),
  ["saveIndicatorSettings", () => commands.saveIndicatorSettings(T, { port_name: "COM4" }), "save_indicator_settings", { sessionToken: T, input: { port_name: "COM4" } }],
  plain("listModbusRegisterMap", "list_modbus_register_map"),
  plain("startModbusTcpServer", "start_modbus_tcp_server"),
  plain("stopModbusTcpServer", "stop_modbus_tcp_server"),
  plain("modbusTcpServerStatus", "modbus_tcp_server_status"),
  plain("startModbusRtuServer", "start_modbus_rtu_server"),
  plain("stopModbusRtuServer", "stop_modbus_rtu_server"),
  plain("modbusRtuServerStatus", "modbus_rtu_server_status"),
  plain("startOpenProtocolServer", "start_open_protocol_server"),
  plain("stopOpenProtocolServer", "stop_open_protocol_server"),
  plain("openProtocolServerStatus", "open_protocol_server_status"),
  plain("getReadApiStatus", "get_read_api_status"),
  ["saveReadApiSettings", () => commands.saveReadApiSettings(T, { enabled: true, bindIp: "127.0.0.1", port: 8080, unit: "Nm" }), "save_read_api_settings", { sessionToken: T, input: { enabled: true, bindIp: "127.0.0.1", port: 8080, unit: "Nm" } }],
  ["setReadApiDisplayUnit", () => commands.setReadApiDisplayUnit(T, "Lbf-ft"), "set_read_api_display_unit", { sessionToken: T, unit: "Lbf-ft" }],
  plain("getSyncStatus", "get_sync_status"),
  ["syncNow", () => commands.syncNow(T, "mysql"), "sync_now", { sessionToken: T, targetKind: "mysql" }],
  ["retryAttentionSync", () => commands.retryAttentionSync(T, "mssql"), "retry_attention_sync", { sessionToken: T, targetKind: "mssql" }],
  ["saveSyncTarget", () => commands.saveSyncTarget(T, input), "save_sync_target", { sessionToken: T, input }],
  ["loadSyncTarget", () => commands.loadSyncTarget(T, "mysql"), "load_sync_target", { sessionToken: T, targetKind: "mysql" }],
  ["updateCloseConfirmation", () => commands.updateCloseConfirmation({ message: "m", closeLabel: "c", cancelLabel: "x" }), "update_close_confirmation", { prompt: { message: "m", closeLabel: "c", cancelLabel: "x" } }],
];

describe("command wrappers", () => {
  it.each(cases)("%s sends %s with its arguments", async (_wrapper, run, command, args) => {
    installFakeBrowser({ stored: { [LANGUAGE_STORAGE_KEY]: "en" } });
    await run();
    expect(invoke).toHaveBeenCalledTimes(1);
    const [name, sent] = invoke.mock.calls[0] as [string, Record<string, unknown>];
    expect(name).toBe(command);
    expect(sent).toStrictEqual(args);
    expect(Object.keys(sent)).toEqual(Object.keys(args));
  });

  it("covers every wrapper the module exports", () => {
    const exported = Object.entries(commands)
      .filter(([, value]) => typeof value === "function")
      .map(([name]) => name);
    const tested = new Set([...cases.map(([wrapper]) => wrapper), "startRealtimeStream"]);
    expect(exported.filter((name) => !tested.has(name))).toEqual([]);
  });

  it("sends the export dialog's title in the language current at the call", async () => {
    installFakeBrowser({ stored: { [LANGUAGE_STORAGE_KEY]: "zh-TW" } });
    await commands.saveRecordsExportFile(T, "a.csv", [1]);
    await commands.saveCapabilityReportImage(T, "a.png", [1]);
    const titles = invoke.mock.calls.map((call) => (call[1] as { input: { dialog_title: string } }).input.dialog_title);
    expect(titles).toEqual(["儲存匯出檔案", "儲存製程能力分析圖"]);
  });
});

describe("wrapper answers", () => {
  it("turns the runtime torque factor into a list", async () => {
    invoke.mockResolvedValueOnce(null).mockResolvedValueOnce(1.2).mockResolvedValueOnce([{ torque_factor: 3 }]);
    await expect(commands.listTorqueFactorSettings(T, { mode: "power_tool" })).resolves.toEqual([]);
    await expect(commands.listTorqueFactorSettings(T, { mode: "power_tool" })).resolves.toEqual([{ torque_factor: 1.2 }]);
    await expect(commands.listTorqueFactorSettings(T)).resolves.toEqual([{ torque_factor: 3 }]);
  });

  it("gives an empty sensor list for a null answer", async () => {
    await expect(commands.listSensors(T, { mode: "torque_wrench" })).resolves.toEqual([]);
    await expect(commands.listSensors(T)).resolves.toEqual([]);
  });

  it("keeps a null runtime recipe null and renames the steps of a real one", async () => {
    await expect(commands.loadBatchOperationRecipe(T, true)).resolves.toBeNull();
    invoke.mockResolvedValueOnce({ steps: [{ double_force_ratio: 4 }], progress: {} });
    await expect(commands.loadBatchOperationRecipeById(T, "c")).resolves.toEqual({
      steps: [{ torque_multiplier_enabled: false, torque_multiplier_ratio: 4, torque_multiplier_stage: null }],
      progress: { active_step: null },
    });
  });

  it("hands the saved recipe back in the torque-multiplier names", async () => {
    invoke.mockResolvedValueOnce({ steps: [{ double_force_ratio: 2, double_force_enabled: true }], progress: {} });
    const saved = await commands.saveBatchOperationRecipe(T, { steps: [{ torque_multiplier_ratio: 2 }] });
    expect(saved).toEqual({
      steps: [{ torque_multiplier_enabled: true, torque_multiplier_ratio: 2, torque_multiplier_stage: null }],
      progress: { active_step: null },
    });
  });

  it("reads the QC indicator answer as written only when it is true", async () => {
    invoke.mockResolvedValueOnce(true).mockResolvedValueOnce(false).mockResolvedValueOnce({});
    await expect(commands.updateQcIndicator(T, "OK")).resolves.toBe(true);
    await expect(commands.updateQcIndicator(T, "OK")).resolves.toBe(false);
    await expect(commands.updateQcIndicator(T, "OK")).resolves.toBe(false);
  });

  it("does not shape the answer of a failed call", async () => {
    invoke.mockRejectedValueOnce({ code: "forbidden", message: "m", retryable: false });
    await expect(commands.listSensors(T)).rejects.toMatchObject({ name: "AppCommandError", code: "forbidden" });
  });
});

describe("startRealtimeStream", () => {
  it("sends a new channel and no options it was not given, and resolves to the subscriber id", async () => {
    invoke.mockResolvedValueOnce(9);
    const handler = vi.fn();
    await expect(commands.startRealtimeStream(T, handler)).resolves.toBe(9);
    const [name, sent] = invoke.mock.calls[0] as [string, Record<string, unknown>];
    expect(name).toBe("start_realtime_stream");
    expect(Object.keys(sent)).toEqual(["sessionToken", "onEvent"]);
    const channel = sent.onEvent as InstanceType<typeof Channel>;
    expect(channel).toBeInstanceOf(Channel);
    channel.deliver(0, { kind: "Status" });
    expect(handler).toHaveBeenCalledWith({ kind: "Status" });
  });

  it("passes the options and a channel of the caller's own", async () => {
    invoke.mockResolvedValueOnce(3);
    const channel = new Channel();
    await commands.startRealtimeStream(T, channel, { frameIntervalMs: 16, torqueSource: "static" });
    expect(invoke.mock.calls[0][1]).toStrictEqual({
      sessionToken: T,
      onEvent: channel,
      frameIntervalMs: 16,
      torqueSource: "static",
    });
  });
});
