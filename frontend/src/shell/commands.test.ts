import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBrowser } from "../i18n/fakeBrowser.testing";
import { LANGUAGE_STORAGE_KEY } from "../i18n";
import { BACKEND_COMMANDS } from "./generated/backendTables";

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

// A wrapper sends the back-end command named like itself in snake_case ("listUsers" sends "list_users"), or, when
// it reads from the work runtime, "read_work_runtime". The names are not written again here: each one is checked
// against the back end's own command table (generated from the C++ table).
type Case = [wrapper: string, run: () => Promise<unknown>, args: Record<string, unknown>, runtime?: true];

const plain = (wrapper: keyof typeof commands): Case => [
  wrapper,
  () => (commands[wrapper] as (token: string) => Promise<unknown>)(T),
  { sessionToken: T },
];
const runtime = (wrapper: string, run: () => Promise<unknown>, args: Record<string, unknown>): Case => [
  wrapper,
  run,
  args,
  true,
];

function snakeCase(name: string): string {
  return name.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
}

const query = { page: 2, page_size: 50 };
const input = { some_field: 1 };

// Every wrapper, with the exact argument object it sends (key order included).
const cases: Case[] = [
  ["loginUser", () => commands.loginUser("admin", "pw"), { input: { username: "admin", password: "pw" } }],
  plain("logoutUser"),
  plain("listUsers"),
  ["saveUser", () => commands.saveUser(T, input), { sessionToken: T, input }],
  ["saveUser", () => commands.saveUser(T, input, { run_work: false }), { sessionToken: T, input, capabilityOverrides: { run_work: false } }],
  ["deleteUser", () => commands.deleteUser(T, "u1"), { sessionToken: T, id: "u1" }],
  plain("listSerialPorts"),
  ["listConnectableRfDongles", () => commands.listConnectableRfDongles(T, "01:02:03:04", null), { sessionToken: T, hostId: "01:02:03:04", lastSuccessfulPort: null }],
  plain("getCurrentSerialConnection"),
  ["autoDetectRfDongle", () => commands.autoDetectRfDongle(T, "01:02:03:04", "/dev/ttyUSB0"), { sessionToken: T, hostId: "01:02:03:04", lastSuccessfulPort: "/dev/ttyUSB0" }],
  ["activateRfDongle", () => commands.activateRfDongle(T, "/dev/ttyUSB0", "01:02:03:04"), { sessionToken: T, portName: "/dev/ttyUSB0", hostId: "01:02:03:04" }],
  plain("logicalDisconnectRfDongle"),
  ["sendPairingCommand", () => commands.sendPairingCommand(T, "01:02:03:04", 7), { sessionToken: T, hostId: "01:02:03:04", rfChannel: 7 }],
  ["reconnectSavedSensor", () => commands.reconnectSavedSensor(T, "p", "s1", "h"), { sessionToken: T, portName: "p", sensorId: "s1", hostId: "h" }],
  ["sendIndicatorCommand", () => commands.sendIndicatorCommand(T, "p", "OK"), { sessionToken: T, portName: "p", action: "OK" }],
  ["updateQcIndicator", () => commands.updateQcIndicator(T, "NOK"), { sessionToken: T, signal: "NOK" }],
  ["clearCurrentSensorPairing", () => commands.clearCurrentSensorPairing(T, "s1"), { sessionToken: T, sensorId: "s1" }],
  ["clearCurrentSensorPairing", () => commands.clearCurrentSensorPairing(T, ""), { sessionToken: T }],
  ["clearCurrentSensorPairing", () => commands.clearCurrentSensorPairing(T), { sessionToken: T }],
  plain("listSensors"),
  runtime("listSensors", () => commands.listSensors(T, { mode: "batch_job", combinationId: "c" }), { sessionToken: T, mode: "batch_job", read: "sensors", combinationId: "c" }),
  plain("getActiveSensor"),
  ["requestSensorTelemetry", () => commands.requestSensorTelemetry(T, "p", "s1"), { sessionToken: T, portName: "p", sensorId: "s1" }],
  ["listSensorFaultEvents", () => commands.listSensorFaultEvents(T), { sessionToken: T, activeOnly: null, sensorId: null, limit: 100, offset: 0 }],
  ["listSensorFaultEvents", () => commands.listSensorFaultEvents(T, { activeOnly: true, sensorId: "s", limit: 10, offset: 20 }), { sessionToken: T, activeOnly: true, sensorId: "s", limit: 10, offset: 20 }],
  ["listSensorFaultEvents", () => commands.listSensorFaultEvents(T, { activeOnly: false }), { sessionToken: T, activeOnly: null, sensorId: null, limit: 100, offset: 0 }],
  plain("sendStaticTorqueStartWork"),
  ["sendStaticTorqueStartWork", () => commands.sendStaticTorqueStartWork(T, true), { sessionToken: T, automaticCapture: true }],
  plain("sendDynamicTorqueStartWork"),
  plain("sendTorqueAngleStartWork"),
  plain("sendTorqueTestStartWork"),
  plain("sendStaticTorqueStopWork"),
  ["sendStaticTorqueStopWork", () => commands.sendStaticTorqueStopWork(T, "ctx"), { sessionToken: T, contextId: "ctx" }],
  ["setActiveWorkMode", () => commands.setActiveWorkMode(T, "power_tool"), { sessionToken: T, mode: "power_tool" }],
  ["setActiveWorkMode", () => commands.setActiveWorkMode(T, null), { sessionToken: T, mode: null }],
  ["confirmStaticTorqueCapture", () => commands.confirmStaticTorqueCapture(T, input), { sessionToken: T, input }],
  ["confirmDynamicTorqueCapture", () => commands.confirmDynamicTorqueCapture(T, input), { sessionToken: T, input }],
  ["confirmTorqueAngleCapture", () => commands.confirmTorqueAngleCapture(T, input), { sessionToken: T, input }],
  ["confirmTorqueTestCapture", () => commands.confirmTorqueTestCapture(T, input), { sessionToken: T, input }],
  runtime("loadBatchChoices", () => commands.loadBatchChoices(T), { sessionToken: T, mode: "batch_job", read: "batch_choices", combinationId: null }),
  ["stopRealtimeStream", () => commands.stopRealtimeStream(T, 4), { sessionToken: T, subscriberId: 4 }],
  plain("loadStaticTorqueProfile"),
  runtime("loadStaticTorqueProfile", () => commands.loadStaticTorqueProfile(T, true), { sessionToken: T, mode: "torque_wrench", read: "recipe", combinationId: null }),
  ["loadStaticTorqueProfile", () => commands.loadStaticTorqueProfile(T, false), { sessionToken: T }],
  ["saveStaticTorqueProfile", () => commands.saveStaticTorqueProfile(T, { a: 1, setup_completed: true }), { sessionToken: T, profile: { a: 1 } }],
  plain("loadDynamicTorqueProfile"),
  runtime("loadDynamicTorqueProfile", () => commands.loadDynamicTorqueProfile(T, true), { sessionToken: T, mode: "power_tool", read: "recipe", combinationId: null }),
  ["saveDynamicTorqueProfile", () => commands.saveDynamicTorqueProfile(T, { a: 1, setup_completed: false }), { sessionToken: T, profile: { a: 1 } }],
  plain("loadTorqueAngleProfile"),
  runtime("loadTorqueAngleProfile", () => commands.loadTorqueAngleProfile(T, true), { sessionToken: T, mode: "torque_angle", read: "recipe", combinationId: null }),
  ["saveTorqueAngleProfile", () => commands.saveTorqueAngleProfile(T, { a: 1, setup_completed: true }), { sessionToken: T, profile: { a: 1 } }],
  plain("loadTorqueTestProfile"),
  runtime("loadTorqueTestProfile", () => commands.loadTorqueTestProfile(T, true), { sessionToken: T, mode: "torque_inspection", read: "recipe", combinationId: null }),
  ["saveTorqueTestProfile", () => commands.saveTorqueTestProfile(T, { a: 1, setup_completed: true }), { sessionToken: T, profile: { a: 1 } }],
  plain("loadToolInspectionProfile"),
  runtime("loadToolInspectionProfile", () => commands.loadToolInspectionProfile(T, true), { sessionToken: T, mode: "tool_inspection", read: "recipe", combinationId: null }),
  ["saveToolInspectionProfile", () => commands.saveToolInspectionProfile(T, { a: 1, setup_completed: true }), { sessionToken: T, profile: { a: 1 } }],
  ["listStaticTorqueRecordsPage", () => commands.listStaticTorqueRecordsPage(T, query), { sessionToken: T, query }],
  ["listStaticTorqueRecordsPage", () => commands.listStaticTorqueRecordsPage(T), { sessionToken: T, query: {} }],
  ["listDynamicTorqueRecordsPage", () => commands.listDynamicTorqueRecordsPage(T, query), { sessionToken: T, query }],
  ["listTorqueAngleRecordsPage", () => commands.listTorqueAngleRecordsPage(T, query), { sessionToken: T, query }],
  ["listTorqueTestRecordsPage", () => commands.listTorqueTestRecordsPage(T, query), { sessionToken: T, query }],
  ["countRecordModes", () => commands.countRecordModes(T), { sessionToken: T, query: {} }],
  ["listBatchOperationRecordsPage", () => commands.listBatchOperationRecordsPage(T, query), { sessionToken: T, query }],
  ["listToolInspectionRecordsPage", () => commands.listToolInspectionRecordsPage(T, query), { sessionToken: T, query }],
  ["listRecordChartSamples", () => commands.listRecordChartSamples(T, "torque_angle", "r1"), { sessionToken: T, recordKind: "torque_angle", recordId: "r1" }],
  ["deleteMeasurementRecord", () => commands.deleteMeasurementRecord(T, "batch_job", "r1"), { sessionToken: T, recordKind: "batch_job", recordId: "r1" }],
  ["exportRecordsExcel", () => commands.exportRecordsExcel(T, { worksheet_name: "w", rows: [] }), { sessionToken: T, input: { worksheet_name: "w", rows: [] } }],
  ["exportRecordsExcel", () => commands.exportRecordsExcel(T, input, { title: "c" }), { sessionToken: T, input, chart: { title: "c" } }],
  ["saveRecordsExportFile", () => commands.saveRecordsExportFile(T, "a.csv", new Uint8Array([1, 2, 255])), { sessionToken: T, input: { suggested_filename: "a.csv", dialog_title: "Save exported file", contents: [1, 2, 255] } }],
  ["saveCapabilityReportImage", () => commands.saveCapabilityReportImage(T, "r.png", new Uint8Array([137, 80]).buffer), { sessionToken: T, input: { suggested_filename: "r.png", dialog_title: "Save process capability report", contents: [137, 80] } }],
  plain("listTorqueFactorSettings"),
  runtime("listTorqueFactorSettings", () => commands.listTorqueFactorSettings(T, { mode: "torque_wrench" }), { sessionToken: T, mode: "torque_wrench", read: "torque_factor", combinationId: null }),
  ["saveTorqueFactorSetting", () => commands.saveTorqueFactorSetting(T, input), { sessionToken: T, input }],
  plain("getGlobalTorqueMultiplierSetting"),
  runtime("getGlobalTorqueMultiplierSetting", () => commands.getGlobalTorqueMultiplierSetting(T, { mode: "tool_inspection" }), { sessionToken: T, mode: "tool_inspection", read: "torque_multiplier", combinationId: null }),
  ["saveGlobalTorqueMultiplierSetting", () => commands.saveGlobalTorqueMultiplierSetting(T, input), { sessionToken: T, input }],
  ["sendBatchOperationStartWork", () => commands.sendBatchOperationStartWork(T, "c1"), { sessionToken: T, combinationId: "c1" }],
  plain("loadBatchOperationRecipe"),
  runtime("loadBatchOperationRecipe", () => commands.loadBatchOperationRecipe(T, true), { sessionToken: T, mode: "batch_job", read: "recipe", combinationId: null }),
  ["loadBatchOperationRecipeById", () => commands.loadBatchOperationRecipeById(T, "c1"), { sessionToken: T, combinationId: "c1" }],
  runtime("loadBatchOperationRecipeById", () => commands.loadBatchOperationRecipeById(T, "c1", true), { sessionToken: T, mode: "batch_job", read: "recipe", combinationId: "c1" }),
  plain("listBatchOperationCombinations"),
  plain("listBatchGroups"),
  ["saveBatchGroup", () => commands.saveBatchGroup(T, input), { sessionToken: T, input }],
  ["saveBatchOperationRecipe", () => commands.saveBatchOperationRecipe(T, { name: "r", setup_completed: true, steps: [{ torque_multiplier_ratio: 2 }] }), { sessionToken: T, input: { name: "r", steps: [{ double_force_enabled: false, double_force_ratio: 2, double_force_stage: null }] } }],
  ["completeBatchOperationStep", () => commands.completeBatchOperationStep(T, input), { sessionToken: T, input }],
  plain("listBatchOperationRecords"),
  plain("sendToolInspectionStartWork"),
  ["confirmToolInspectionCapture", () => commands.confirmToolInspectionCapture(T, input), { sessionToken: T, input }],
  plain("resetToolInspectionCollectionSession"),
  ["formatSystemDateTimes", () => commands.formatSystemDateTimes([{ timestamp_ms: 0, utc: true }]), { values: [{ timestamp_ms: 0, utc: true }] }],
  plain("getCommunicationSettings"),
  ["saveCommunicationSettings", () => commands.saveCommunicationSettings(T, input), { sessionToken: T, input }],
  plain("getOpenProtocolSettings"),
  ["saveOpenProtocolSettings", () => commands.saveOpenProtocolSettings(T, input), { sessionToken: T, input }],
  plain("getIndicatorSettings"),
  ["saveIndicatorSettings", () => commands.saveIndicatorSettings(T, { port_name: "COM4" }), { sessionToken: T, input: { port_name: "COM4" } }],
  plain("listModbusRegisterMap"),
  plain("startModbusTcpServer"),
  plain("stopModbusTcpServer"),
  plain("modbusTcpServerStatus"),
  plain("startModbusRtuServer"),
  plain("stopModbusRtuServer"),
  plain("modbusRtuServerStatus"),
  plain("startOpenProtocolServer"),
  plain("stopOpenProtocolServer"),
  plain("openProtocolServerStatus"),
  plain("getReadApiStatus"),
  ["saveReadApiSettings", () => commands.saveReadApiSettings(T, { enabled: true, bindIp: "127.0.0.1", port: 8080, unit: "Nm" }), { sessionToken: T, input: { enabled: true, bindIp: "127.0.0.1", port: 8080, unit: "Nm" } }],
  ["setReadApiDisplayUnit", () => commands.setReadApiDisplayUnit(T, "Lbf-ft"), { sessionToken: T, unit: "Lbf-ft" }],
  plain("getSyncStatus"),
  ["syncNow", () => commands.syncNow(T, "mysql"), { sessionToken: T, targetKind: "mysql" }],
  ["retryAttentionSync", () => commands.retryAttentionSync(T, "mssql"), { sessionToken: T, targetKind: "mssql" }],
  ["saveSyncTarget", () => commands.saveSyncTarget(T, input), { sessionToken: T, input }],
  ["loadSyncTarget", () => commands.loadSyncTarget(T, "mysql"), { sessionToken: T, targetKind: "mysql" }],
  ["updateCloseConfirmation", () => commands.updateCloseConfirmation({ message: "m", closeLabel: "c", cancelLabel: "x" }), { prompt: { message: "m", closeLabel: "c", cancelLabel: "x" } }],
];

describe("command wrappers", () => {
  it.each(cases)("%s sends its command with its arguments", async (wrapper, run, args, readsRuntime) => {
    installFakeBrowser({ stored: { [LANGUAGE_STORAGE_KEY]: "en" } });
    await run();
    expect(invoke).toHaveBeenCalledTimes(1);
    const [name, sent] = invoke.mock.calls[0] as [string, Record<string, unknown>];
    expect(name).toBe(readsRuntime ? "read_work_runtime" : snakeCase(wrapper));
    expect(Object.hasOwn(BACKEND_COMMANDS, name), `${name} is a back-end command`).toBe(true);
    const takesToken = BACKEND_COMMANDS[name as keyof typeof BACKEND_COMMANDS];
    expect(Object.keys(sent)[0] === "sessionToken", `${name} takes the session token first`).toBe(takesToken);
    expect(Object.hasOwn(sent, "sessionToken")).toBe(takesToken);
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
