import { describe, expect, it } from "vitest";
import {
  activeProtocolOf,
  commandFailureMessage,
  connectionMethodOf,
  currentErrorText,
  DEFAULT_COMMUNICATION_SETTINGS,
  healthWord,
  isDataFresh,
  messageText,
  portOptions,
  portStatusLine,
  profileNameShown,
  rtuStateText,
  saveInputOf,
  serviceStateText,
  settingsOfRecord,
  withConnectionMethod,
  type CommunicationSettings,
  type PageMessage,
} from "./communicationModel";

const settings = (patch: Partial<CommunicationSettings> = {}): CommunicationSettings => ({
  ...DEFAULT_COMMUNICATION_SETTINGS,
  ...patch,
});

describe("the message text", () => {
  const startFailure = commandFailureMessage(
    "communication.startFailed",
    "Modbus TCP",
    { code: "internal", message: "address in use", retryable: false },
    "en",
  );
  // A code whose own table text names "${protocol}", as the shell's code table maps it.
  const codedFailure = (language: "zh-TW" | "en") =>
    commandFailureMessage(
      "communication.startFailed",
      "Modbus RTU",
      { code: "modbus_rtu_start_failed", message: "serial open failed", retryable: false },
      language,
    );
  it.each<[string, PageMessage, "zh-TW" | "en" | "ja", string]>([
    ["a command failure in zh-TW shows the detail alone", startFailure, "zh-TW", "address in use"],
    ["elsewhere the text, a blank and the detail", startFailure, "en", "Unable to start the Modbus TCP server. address in use"],
    ["the code's text names the server in zh-TW", codedFailure("zh-TW"), "zh-TW", "無法啟動 Modbus RTU 伺服器。"],
    [
      "and in English",
      codedFailure("en"),
      "en",
      "Unable to start the Modbus RTU server. Unable to start the Modbus RTU server.",
    ],
    ["a failure without a detail shows its text", { key: "communication.stopFailed", protocol: "Modbus TCP", runtime: true }, "zh-TW", "無法停止 Modbus TCP 伺服器。"],
    [
      "an apply error fills its ${error} marker, never shown alone",
      { key: "communication.applyModbusFailed", protocol: "Modbus TCP", detail: "Address already in use" },
      "zh-TW",
      "通訊設定已儲存，但 Modbus TCP 伺服器套用失敗：Address already in use",
    ],
    ["a message without a protocol leaves the marker empty", { key: "communication.loadStatusFailed" }, "zh-TW", "無法載入  伺服器狀態。"],
  ])("%s", (_name, message, language, shown) => {
    expect(messageText(message, language)).toBe(shown);
  });

  it("takes a plain error's message and a string as the detail", () => {
    expect(commandFailureMessage("communication.saveSettingsFailed", undefined, new Error("disk full"), "en").detail).toBe(
      "disk full",
    );
    expect(commandFailureMessage("communication.saveSettingsFailed", undefined, "locked", "en").detail).toBe("locked");
  });
});

describe("the derived values", () => {
  const now = Date.parse("2026-05-01T08:00:10.000Z");
  it.each([
    ["9.9 s old on a running TCP server", "Modbus TCP", true, "2026-05-01T08:00:00.100Z", true],
    ["10 s old", "Modbus TCP", true, "2026-05-01T08:00:00.000Z", false],
    ["fresh but stopped", "Modbus TCP", false, "2026-05-01T08:00:09.000Z", false],
    ["no activity yet", "Modbus TCP", true, null, false],
    ["a running RTU slave without any TCP activity", "Modbus RTU", true, null, true],
  ] as const)("data %s: fresh %s", (_name, protocol, running, last, fresh) => {
    expect(isDataFresh(protocol, running, last, now)).toBe(fresh);
  });

  it("shows the quality words 良好 and 待命 by freshness, 已停止 when stopped, and an error first", () => {
    expect(healthWord("", true, true, "zh-TW")).toEqual({ text: "良好", tone: "good" });
    expect(healthWord("", true, false, "zh-TW")).toEqual({ text: "待命", tone: "waiting" });
    expect(healthWord("", false, false, "zh-TW")).toEqual({ text: "已停止", tone: "waiting" });
    expect(healthWord("無法載入通訊設定。", true, true, "zh-TW")).toEqual({ text: "無法載入通訊設定。", tone: "error" });
  });

  it.each<[string, Partial<CommunicationSettings>, string, string]>([
    ["both flags stored", { modbus_tcp_enabled: true, modbus_rtu_enabled: true }, "tcp", "Modbus TCP"],
    ["RTU alone", { modbus_rtu_enabled: true }, "rtu", "Modbus RTU"],
    ["neither", {}, "off", "Modbus TCP"],
  ])("%s: method %s, active protocol %s", (_name, patch, method, protocol) => {
    expect(connectionMethodOf(settings(patch))).toBe(method);
    expect(activeProtocolOf(settings(patch))).toBe(protocol);
  });

  it("never enables both servers through the method choice", () => {
    const both = settings({ modbus_tcp_enabled: true, modbus_rtu_enabled: true });
    expect(withConnectionMethod(both, "rtu")).toMatchObject({ modbus_tcp_enabled: false, modbus_rtu_enabled: true });
    expect(withConnectionMethod(both, "off")).toMatchObject({ modbus_tcp_enabled: false, modbus_rtu_enabled: false });
  });

  it.each([
    ["running", { running: true, auto_retrying: false }, "COM5", "執行中"],
    ["waiting for the port the back end names", { running: false, auto_retrying: true, waiting_for_port: "COM3" }, "COM5", "等待 COM3，每 2 秒自動重試"],
    ["waiting without a named port: the edited one", { running: false, auto_retrying: true, waiting_for_port: "" }, "COM5", "等待 COM5，每 2 秒自動重試"],
    ["stopped", { running: false, auto_retrying: false }, "COM5", "已停止"],
    ["no status yet", null, "COM5", "已停止"],
  ] as const)("the RTU state text when %s", (_name, status, port, text) => {
    expect(rtuStateText(status, port, "zh-TW")).toBe(text);
  });

  it("shows the RTU waiting text as the service state only while RTU is the active protocol", () => {
    const waiting = { running: false, auto_retrying: true, waiting_for_port: "/dev/ttyV0" };
    expect(serviceStateText("Modbus RTU", false, waiting, "COM3", "zh-TW")).toBe("等待 /dev/ttyV0，每 2 秒自動重試");
    expect(serviceStateText("Modbus TCP", true, waiting, "COM3", "zh-TW")).toBe("運行中");
    expect(serviceStateText("Modbus TCP", false, null, "COM3", "zh-TW")).toBe("已停止");
  });

  it("names the first error of TCP, then RTU or the port list, then the settings", () => {
    const tcp: PageMessage = { key: "communication.loadStatusFailed", protocol: "Modbus TCP" };
    const rtu: PageMessage = { key: "communication.loadStatusFailed", protocol: "Modbus RTU" };
    const stored: PageMessage = { key: "communication.loadSettingsFailed" };
    const errorOf = (tcpMessage: PageMessage | null, rtuMessage: PageMessage | null, portsFailed: boolean) =>
      currentErrorText({ tcp: tcpMessage, rtu: rtuMessage, portsFailed, settings: stored }, "zh-TW");
    expect(errorOf(tcp, rtu, true)).toBe("無法載入 Modbus TCP 伺服器狀態。");
    expect(errorOf(null, rtu, true)).toBe("無法載入 Modbus RTU 伺服器狀態。");
    expect(errorOf(null, null, true)).toBe("無法載入 RTU 通訊埠清單。");
    expect(errorOf(null, null, false)).toBe("無法載入通訊設定。");
    expect(currentErrorText({ tcp: null, rtu: null, portsFailed: false, settings: null }, "zh-TW")).toBe("");
  });
});

describe("the port choice", () => {
  it.each<[string, string, string[] | null, Array<[string, string]>]>([
    ["the stored port first, marked when absent", "COM3", ["COM1", "COM4"], [["COM3", "COM3（目前設定）"], ["COM1", "COM1"], ["COM4", "COM4"]]],
    ["a detected stored port once and unmarked", "COM4", ["COM1", "COM4"], [["COM4", "COM4"], ["COM1", "COM1"]]],
    ["blank and repeated names dropped", "", ["", "COM1", " ", "COM1"], [["COM1", "COM1"]]],
    ["no list yet", "COM3", null, [["COM3", "COM3（目前設定）"]]],
    ["no port at all", "", [], [["", "請選擇通訊埠"]]],
  ])("%s", (_name, edited, detected, options) => {
    expect(portOptions(edited, detected, "zh-TW").map(({ value, label }) => [value, label])).toEqual(options);
  });

  it.each<[string, string[] | null, boolean, string | null]>([
    ["before any list", null, false, null],
    ["a failed list", ["COM1"], true, "無法載入 RTU 通訊埠清單。"],
    ["an empty list", [], false, "尚未偵測到可用通訊埠"],
    ["two ports", ["COM1", "COM2"], false, "已偵測到 2 個通訊埠"],
  ])("the status line with %s", (_name, detected, failed, line) => {
    expect(portStatusLine(detected, failed, "zh-TW")).toBe(line);
  });

  it("counts in the language's number format", () => {
    const many = Array.from({ length: 1200 }, (_, index) => `/dev/ttyS${index}`);
    expect(portStatusLine(many, false, "de")).toContain("1.200");
  });
});

describe("the stored record and the save input", () => {
  it("sets the id and the time stamps apart and forces the v2 layout", () => {
    const { id, settings: loaded } = settingsOfRecord({
      ...DEFAULT_COMMUNICATION_SETTINGS,
      id: "default-communication-settings",
      created_at_utc: "2026-01-01T00:00:00Z",
      updated_at_utc: "2026-01-02T00:00:00Z",
      modbus_tcp_port: 5020,
      modbus_register_layout: "plc_binary_v1",
    });
    expect(id).toBe("default-communication-settings");
    expect(loaded).not.toHaveProperty("created_at_utc");
    expect(loaded).not.toHaveProperty("id");
    expect(loaded.modbus_tcp_port).toBe(5020);
    expect(loaded.modbus_register_layout).toBe("plc_binary_v2");
  });

  it("trims the name, the bind address and the port and keeps the two timeouts", () => {
    const input = saveInputOf(
      settings({ profile_name: " line 1 ", modbus_tcp_bind_ip: " 10.0.0.2 ", modbus_rtu_port: " COM7 ", modbus_register_layout: "x" }),
    );
    expect(input).toMatchObject({
      profile_name: "line 1",
      modbus_tcp_bind_ip: "10.0.0.2",
      modbus_rtu_port: "COM7",
      modbus_register_layout: "plc_binary_v2",
      modbus_tcp_request_timeout_ms: 1000,
      modbus_rtu_response_timeout_ms: 60000,
    });
  });

  it("shows the default record's stored name in the current language only for the default record", () => {
    expect(profileNameShown("default-communication-settings", "預設通訊設定", "en")).toBe("Default communication settings");
    expect(profileNameShown("other", "預設通訊設定", "en")).toBe("預設通訊設定");
    expect(profileNameShown("default-communication-settings", "預設通訊設定 2", "en")).toBe("預設通訊設定 2");
  });
});
