import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../shell/deferred.testing";
import type { Sensor } from "../sensors/sensorSerial";
import { readCachedSensors, writeCachedSensors } from "../sensors/sensorToolCache";
import {
  diagnosticBattery,
  LINK_MISMATCH,
  PAIRING_CLEAR_DETAIL,
  pairingReport,
  RfPairingController,
  showsToolInformation,
  withLogEntry,
  type LogEntry,
  type PairingServices,
  type PairingSession,
} from "./rfPairingController";
import { pageErrorText } from "./rfPairingTexts";

// The back end and the shell, played by the test: every command waits until the test answers it.
interface Call {
  name: string;
  args: unknown[];
  answer: ReturnType<typeof deferred>;
}

function fakeServices(initial: { connected?: boolean; lastPort?: string | null } = {}) {
  const calls: Call[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const link = { connected: initial.connected ?? true, lastPort: initial.lastPort ?? null };
  let clock = 1_000_000;
  const command =
    (name: string) =>
    (...args: unknown[]) => {
      const answer = deferred();
      calls.push({ name, args, answer });
      return answer.promise as Promise<never>;
    };
  const services: PairingServices = {
    getCurrentSerialConnection: command("get_current_serial_connection"),
    listConnectableRfDongles: command("list_connectable_rf_dongles"),
    autoDetectRfDongle: command("auto_detect_rf_dongle"),
    activateRfDongle: command("activate_rf_dongle"),
    logicalDisconnectRfDongle: command("logical_disconnect_rf_dongle"),
    sendPairingCommand: command("send_pairing_command"),
    clearCurrentSensorPairing: command("clear_current_sensor_pairing"),
    listSensors: command("list_sensors"),
    getActiveSensor: command("get_active_sensor"),
    reconnectSavedSensor: command("reconnect_saved_sensor"),
    requestSensorTelemetry: command("request_sensor_telemetry"),
    confirm: command("confirm"),
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    isConnected: () => link.connected,
    lastPort: () => link.lastPort,
    markConnected: (port) => {
      link.connected = true;
      link.lastPort = port;
    },
    markDisconnected: (port) => {
      link.connected = false;
      if (port !== null) link.lastPort = port;
    },
    now: () => clock,
  };
  const pending = (name: string) => calls.filter((call) => call.name === name);
  return {
    services,
    calls,
    link,
    names: () => calls.map((call) => call.name),
    last: (name: string) => pending(name).at(-1)!,
    all: pending,
    emit: (event: string, payload: unknown) => handlers.get(event)?.(payload),
    advance: (ms: number) => {
      clock += ms;
    },
  };
}

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

const sensor = (id: string, channel: number, extra: Partial<Sensor> = {}): Sensor => ({
  id,
  channel,
  model: "RQL",
  serial: "169552957",
  ability: 200,
  tool_type: 1,
  last_battery_percent: 80,
  ...extra,
});

const session = (token: string, rights: Partial<PairingSession> = {}): PairingSession => ({
  sessionToken: token,
  edit: true,
  work: true,
  language: "zh-TW",
  ...rights,
});

// Opens the page with COM4 connected and the given saved sensors and current sensor answered.
async function opened(saved: Sensor[] = [], current: Sensor | null = null, token = "t") {
  const fake = fakeServices();
  const page = new RfPairingController(fake.services);
  page.open(session(token));
  await flush();
  fake.last("list_sensors").answer.resolve(saved);
  fake.last("get_current_serial_connection").answer.resolve({ port_name: "COM4", baud_rate: 115200 });
  await flush();
  fake.last("get_active_sensor").answer.resolve(current);
  fake.last("list_sensors").answer.resolve(saved);
  fake.last("list_connectable_rf_dongles").answer.resolve([{ port_name: "COM4" }, { port_name: "COM8" }]);
  await flush();
  return { fake, page };
}

beforeEach(() => writeCachedSensors("", []));
afterEach(() => vi.useRealTimers());

describe("opening the page", () => {
  it("with COM4 connected and run_work: no detection, COM4 first then the listed ports", async () => {
    const { fake, page } = await opened();
    expect(page.getState().connectedPort).toBe("COM4");
    expect(page.getState().portOptions).toEqual(["COM4", "COM8"]);
    expect(fake.names()).not.toContain("auto_detect_rf_dongle");
    expect(fake.names()).not.toContain("activate_rf_dongle");
    expect(fake.last("list_connectable_rf_dongles").args).toEqual(["t", "01:02:03:04", "COM4"]);
    expect(fake.link).toEqual({ connected: true, lastPort: "COM4" });
  });

  it("without a receiver and without run_work asks only for the connection", async () => {
    const fake = fakeServices();
    const page = new RfPairingController(fake.services);
    page.open(session("t", { work: false }));
    await flush();
    fake.last("get_current_serial_connection").answer.resolve(null);
    await flush();
    expect(fake.names().filter((name) => name !== "list_sensors")).toEqual(["get_current_serial_connection"]);
    expect(page.getState().connectedPort).toBe("");
  });

  it("re-detection with an empty listing and no stored port scans without a port; device_not_found has its text", async () => {
    const fake = fakeServices();
    const page = new RfPairingController(fake.services);
    page.open(session("t"));
    await flush();
    fake.last("get_current_serial_connection").answer.resolve(null);
    await flush();
    expect(fake.last("list_connectable_rf_dongles").args).toEqual(["t", "01:02:03:04", null]);
    fake.last("list_connectable_rf_dongles").answer.resolve([]);
    await flush();
    expect(fake.last("auto_detect_rf_dongle").args).toEqual(["t", "01:02:03:04", null]);
    fake.last("auto_detect_rf_dongle").answer.reject({ code: "device_not_found", message: "x", retryable: false });
    await flush();
    const state = page.getState();
    expect(state.operation).toBeNull();
    expect(state.detecting).toBe(false);
    expect(pageErrorText(state.pageError!, "zh-TW")).toBe("找不到 RF 接收器，請確認接收器已插入且未被其他程式占用。");
    expect(pageErrorText(state.pageError!, "en")).toMatch(/^The RF receiver cannot be found/);
  });

  it("re-detection activates the port that was selected when it started, when it is listed", async () => {
    const fake = fakeServices({ lastPort: "COM8" });
    const page = new RfPairingController(fake.services);
    page.open(session("t"));
    await flush();
    fake.last("get_current_serial_connection").answer.resolve(null);
    await flush();
    // Nothing was selected yet: the stored port is asked for and selected, the first listed port is tried.
    expect(fake.last("list_connectable_rf_dongles").args).toEqual(["t", "01:02:03:04", "COM8"]);
    fake.last("list_connectable_rf_dongles").answer.resolve([{ port_name: "COM4" }, { port_name: "COM8" }]);
    await flush();
    expect(page.getState()).toMatchObject({ portOptions: ["COM4", "COM8"], selectedPort: "COM8" });
    expect(fake.last("activate_rf_dongle").args).toEqual(["t", "COM4", "01:02:03:04"]);
    fake.last("activate_rf_dongle").answer.reject({ code: "device_busy", message: "COM4 is busy", retryable: true });
    await flush();
    expect(page.getState()).toMatchObject({ connectedPort: "", operation: null });
    expect(pageErrorText(page.getState().pageError!, "en")).toBe("COM4 is busy");
    expect(pageErrorText(page.getState().pageError!, "ja")).toBe("COM4 is busy");

    const again = page.detectReceiver();
    await flush();
    fake.last("list_connectable_rf_dongles").answer.resolve([{ port_name: "COM4" }, { port_name: "COM8" }]);
    await flush();
    expect(fake.last("activate_rf_dongle").args).toEqual(["t", "COM8", "01:02:03:04"]);
    fake.last("activate_rf_dongle").answer.resolve({ port_name: "COM8" });
    await again;
    expect(page.getState()).toMatchObject({ connectedPort: "COM8", selectedPort: "COM8", pageError: null });
    expect(fake.link).toEqual({ connected: true, lastPort: "COM8" });
  });
});

describe("receiver actions", () => {
  it("switching to a listed port activates it and logs its own entry; the connected port sends nothing", async () => {
    const { fake, page } = await opened();
    await page.switchReceiverPort("COM4");
    expect(fake.names()).not.toContain("activate_rf_dongle");
    const switched = page.switchReceiverPort("COM8");
    fake.last("activate_rf_dongle").answer.resolve({ port_name: "COM8" });
    await switched;
    expect(page.getState()).toMatchObject({ connectedPort: "COM8", selectedPort: "COM8", operation: null });
    expect(page.getState().log[0]).toMatchObject({
      level: "info",
      event_kind: "rf_receiver_activated",
      detail: "RF_RECEIVER_ACTIVATED selected RF COM COM8",
    });
    expect(fake.link.lastPort).toBe("COM8");
  });

  it("disconnecting asks for the connection, disconnects and logs; without a reported connection it warns", async () => {
    const { fake, page } = await opened();
    const first = page.disconnectReceiver();
    fake.last("get_current_serial_connection").answer.resolve({ port_name: "COM4" });
    await flush();
    fake.last("logical_disconnect_rf_dongle").answer.resolve(null);
    await first;
    expect(page.getState().connectedPort).toBe("");
    expect(fake.link).toEqual({ connected: false, lastPort: "COM4" });
    expect(page.getState().log[0].detail).toBe("LOGICAL_DISCONNECT closed RF session COM4; RF pairing is preserved");
    expect(page.getState().cleared).toBe(false);
  });

  it("a disconnection still logs and shows no error when the shell's storage cannot be written", async () => {
    const { fake, page } = await opened();
    fake.services.markDisconnected = () => {
      throw new Error("QuotaExceededError");
    };
    const done = page.disconnectReceiver();
    fake.last("get_current_serial_connection").answer.resolve({ port_name: "COM4" });
    await flush();
    fake.last("logical_disconnect_rf_dongle").answer.resolve(null);
    await done;
    expect(page.getState()).toMatchObject({ connectedPort: "", pageError: null, operation: null });
    expect(page.getState().log[0].event_kind).toBe("logical_disconnect");
  });

  it("a link change the shell reports during a receiver action is applied once the action has ended", async () => {
    const { fake, page } = await opened();
    // The back end's own status event for the page's action: the action's answer still counts.
    const switched = page.switchReceiverPort("COM8");
    fake.link.lastPort = "COM8";
    page.logicalConnectionChanged();
    fake.last("activate_rf_dongle").answer.resolve({ port_name: "COM8" });
    await switched;
    expect(page.getState()).toMatchObject({ connectedPort: "COM8", operation: null });
    expect(page.getState().log.map((entry) => entry.event_kind)).toEqual(["rf_receiver_activated"]);

    // The link went down while a switch that then failed was running: the page follows the shell afterwards.
    const failed = page.switchReceiverPort("COM4");
    fake.link.connected = false;
    page.logicalConnectionChanged();
    expect(page.getState().connectedPort).toBe("COM8");
    fake.last("activate_rf_dongle").answer.reject(new Error("busy"));
    await failed;
    expect(page.getState()).toMatchObject({ connectedPort: "", operation: null });
  });

  it("a disconnection whose status event arrives before its answer still logs it", async () => {
    const { fake, page } = await opened();
    const disconnected = page.disconnectReceiver();
    fake.last("get_current_serial_connection").answer.resolve({ port_name: "COM4" });
    await flush();
    fake.link.connected = false;
    page.logicalConnectionChanged();
    fake.last("logical_disconnect_rf_dongle").answer.resolve(null);
    await disconnected;
    expect(page.getState().connectedPort).toBe("");
    expect(page.getState().log[0].event_kind).toBe("logical_disconnect");
  });
});

describe("pairing", () => {
  it("the first pairing confirms with the placeholder's label and clears; a second one does neither", async () => {
    writeCachedSensors("t", []);
    const { fake, page } = await opened([sensor("default-sensor-1", 7, { serial: "0A1B2C3D" })]);
    page.chooseChannel(16);
    const first = page.sendPairing();
    await flush();
    expect(fake.last("confirm").args).toEqual([
      "送出配對前會先清除目前配對。\n\n確定要清除這筆已儲存的感測器配對紀錄嗎？此動作無法復原。\n\nCH 07 / RQLA / 169552957",
      "送出配對",
      "取消",
    ]);
    fake.last("confirm").answer.resolve(true);
    await flush();
    expect(fake.last("clear_current_sensor_pairing").args).toEqual(["t"]);
    fake.last("clear_current_sensor_pairing").answer.resolve(null);
    await flush();
    expect(page.getState().savedSensors).toEqual([]);
    expect(readCachedSensors("t")).toEqual([]);
    expect(fake.last("send_pairing_command").args).toEqual(["t", "01:02:03:04", 16]);
    fake.last("send_pairing_command").answer.resolve({ frame_hex: "AA 55 10" });
    await first;
    expect(page.getState()).toMatchObject({
      sentFrame: "AA 55 10",
      pairingResult: { matched: true, expected: 16, reported: 16 },
      pairingMatched: true,
      cleared: true,
      operation: null,
    });
    expect(page.getState().log.map((entry) => [entry.event_kind, entry.detail])).toEqual([
      ["tx_pair", "TX PAIR AA 55 10"],
      ["pairing_clear", PAIRING_CLEAR_DETAIL],
    ]);

    const confirms = fake.all("confirm").length;
    const clears = fake.all("clear_current_sensor_pairing").length;
    const second = page.sendPairing();
    await flush();
    expect(fake.all("confirm")).toHaveLength(confirms);
    expect(fake.all("clear_current_sensor_pairing")).toHaveLength(clears);
    fake.last("send_pairing_command").answer.reject({ code: "device_timeout", message: "timeout", retryable: true });
    await second;
    expect(page.getState().pairingResult).toBeNull();
    expect(pageErrorText(page.getState().pageError!, "zh-TW")).toBe(
      "RF 接收器回應逾時，請確認扭矩感測器已開機並進入配對模式。",
    );
  });

  it("declining the confirmation sends nothing; without a receiver the page says so", async () => {
    const { fake, page } = await opened();
    const declined = page.sendPairing();
    await flush();
    fake.last("confirm").answer.resolve(false);
    await declined;
    expect(fake.names()).not.toContain("clear_current_sensor_pairing");
    expect(page.getState().operation).toBeNull();

    fake.link.connected = false;
    page.logicalConnectionChanged();
    await page.sendPairing();
    expect(page.getState().pageError).toEqual({ key: "receiverNotConnected" });
  });

  it("a pairing answer after a reset is dropped and ends nothing of the new page", async () => {
    const { fake, page } = await opened();
    const pairing = page.sendPairing();
    await flush();
    fake.last("confirm").answer.resolve(true);
    await flush();
    page.open(session("t2"));
    fake.last("clear_current_sensor_pairing").answer.resolve(null);
    await pairing;
    expect(fake.names()).not.toContain("send_pairing_command");
    expect(page.getState().log).toEqual([]);
    expect(page.getState().cleared).toBe(false);
  });

  it("a channel report applies only when nothing was sent from the page and it names the selected channel", async () => {
    const { fake, page } = await opened();
    page.chooseChannel(12);
    fake.emit("kestrane://diagnostic", { level: "info", event_kind: "pairing_channel_mismatch", detail: "expected=11 tool_info=9" });
    expect(page.getState().pairingResult).toBeNull();
    fake.emit("kestrane://diagnostic", { level: "info", event_kind: "pairing_channel_mismatch", detail: "expected=12 tool_info=9" });
    expect(page.getState().pairingResult).toEqual({ matched: false, expected: 12, reported: 9 });
    expect(page.getState().pairingMatched).toBe(false);
    fake.emit("kestrane://diagnostic", { level: "info", event_kind: "pairing_channel_match", detail: "expected=12 tool_info=12" });
    expect(page.getState()).toMatchObject({ pairingMatched: true, pairingResult: { matched: true } });
  });
});

describe("stale answers", () => {
  it("of an older saved-sensor refresh and of a refresh before a reset are dropped", async () => {
    const { fake, page } = await opened([sensor("a", 5)]);
    fake.emit("kestrane://sensors-updated", null);
    fake.emit("kestrane://sensors-updated", null);
    const [older, newer] = fake.all("list_sensors").slice(-2);
    newer.answer.resolve([sensor("new", 9)]);
    await flush();
    older.answer.resolve([sensor("old", 3)]);
    await flush();
    expect(page.getState().savedSensors.map((s) => s.id)).toEqual(["new"]);

    fake.emit("kestrane://sensors-updated", null);
    const beforeReset = fake.last("list_sensors");
    page.open(session("t"));
    beforeReset.answer.resolve([sensor("late", 4)]);
    await flush();
    expect(page.getState().savedSensors.map((s) => s.id)).toEqual(["new"]);
  });

  it("a current-sensor answer after a receiver change or while a LINK is unconfirmed is dropped", async () => {
    const saved = [sensor("a", 5), sensor("b", 9, { serial: "0A1B2C3D" })];
    const { fake, page } = await opened(saved);
    fake.emit("kestrane://diagnostic", { level: "info", event_kind: "tool_info", detail: "x" });
    const asked = fake.last("get_active_sensor");
    fake.link.connected = false;
    page.logicalConnectionChanged();
    asked.answer.resolve(saved[0]);
    await flush();
    expect(page.getState().currentSensorId).toBeNull();

    fake.link.connected = true;
    page.logicalConnectionChanged();
    const link = page.linkSavedSensor(saved[1]);
    fake.emit("kestrane://diagnostic", { level: "info", event_kind: "tool_info", detail: "x" });
    const refreshes = fake.all("get_active_sensor").length;
    fake.last("reconnect_saved_sensor").answer.resolve({ ...saved[1], serial: "169552957" });
    await link;
    // The refresh the tool report asked for ran once the LINK ended.
    expect(fake.all("get_active_sensor")).toHaveLength(refreshes + 1);
    expect(page.getState().currentSensorId).toBe("b");
    expect(page.getState().linkTarget).toMatchObject({ confirmed: true });
  });
});

describe("Sensor LINK and removal", () => {
  it("an answer for another channel is a binding mismatch: the sensor error shows and the log names it", async () => {
    const saved = [sensor("a", 5), sensor("b", 9)];
    const { fake, page } = await opened(saved);
    const link = page.linkSavedSensor(saved[1]);
    expect(page.getState()).toMatchObject({ selectedChannel: 9, operation: "link" });
    expect(fake.last("reconnect_saved_sensor").args).toEqual(["t", "COM4", "b", "01:02:03:04"]);
    fake.last("reconnect_saved_sensor").answer.resolve({ ...saved[1], channel: 10 });
    await link;
    expect(page.getState().pageError).toEqual({ key: "sensorInfoUnavailable" });
    expect(page.getState().log[0]).toMatchObject({ level: "warn", event_kind: "sensor_link_failed", detail: LINK_MISMATCH });
    expect(page.getState().currentSensorId).toBeNull();
  });

  it("a failed LINK logs the command's own message", async () => {
    const saved = [sensor("a", 5)];
    const { fake, page } = await opened(saved);
    const link = page.linkSavedSensor(saved[0]);
    fake.last("reconnect_saved_sensor").answer.reject({ code: "device_timeout", message: "LINK timed out", retryable: true });
    await link;
    expect(page.getState().log[0].detail).toBe("LINK timed out");
    expect(pageErrorText(page.getState().pageError!, "zh-TW")).toBe("無法讀取扭矩感測器資訊。");
  });

  it("removal confirms with the label, deletes and counts as the clear before the next pairing", async () => {
    const saved = [sensor("a", 5), sensor("b", 9)];
    const { fake, page } = await opened(saved);
    const removal = page.removeSavedSensor(saved[1]);
    await flush();
    expect(fake.last("confirm").args).toEqual([
      "確定要清除這筆已儲存的感測器配對紀錄嗎？此動作無法復原。\n\nCH 09 / RQLA / 169552957",
      "刪除",
      "取消",
    ]);
    fake.last("confirm").answer.resolve(true);
    await flush();
    expect(fake.last("clear_current_sensor_pairing").args).toEqual(["t", "b"]);
    fake.last("clear_current_sensor_pairing").answer.resolve(null);
    await removal;
    expect(page.getState().savedSensors.map((s) => s.id)).toEqual(["a"]);
    expect(readCachedSensors("t").map((s) => s.id)).toEqual(["a"]);
    expect(page.getState().cleared).toBe(true);
    const confirms = fake.all("confirm").length;
    void page.sendPairing();
    await flush();
    expect(fake.all("confirm")).toHaveLength(confirms);
    expect(fake.last("send_pairing_command").args).toEqual(["t", "01:02:03:04", 5]);
  });
});

describe("battery, log and the telemetry timer", () => {
  it.each([
    ["battery", "rx battery=55 rssi=-40", 55],
    ["battery", "battery=101", null],
    ["battery", "battery=1000", null],
    ["battery", "low_battery=40", null],
    ["standby_receiver", "battery=40", null],
    ["battery", "battery=0", 0],
  ])("a %s diagnostic %j gives %j", (kind, detail, level) => {
    expect(diagnosticBattery(kind, detail)).toBe(level);
  });

  it("reads channel reports", () => {
    expect(pairingReport("pairing_channel_match", "PAIR expected=16 tool_info=16")).toEqual({
      matched: true,
      expected: 16,
      reported: 16,
    });
    expect(pairingReport("pairing_channel_match", "expected=16,tool_info=16")).toBeNull();
    expect(pairingReport("tool_info", "expected=16 tool_info=16")).toBeNull();
  });

  it("keeps the six newest entries and one rx_rate entry", () => {
    let log: LogEntry[] = [];
    for (let id = 1; id <= 7; id += 1) log = withLogEntry(log, { level: "info", event_kind: "k", detail: `${id}`, id });
    expect(log.map((entry) => entry.id)).toEqual([7, 6, 5, 4, 3, 2]);
    log = withLogEntry(log, { level: "info", event_kind: "rx_rate", detail: "a", id: 8 });
    log = withLogEntry(log, { level: "info", event_kind: "rx_rate", detail: "b", id: 9 });
    expect(log.filter((entry) => entry.event_kind === "rx_rate").map((entry) => entry.detail)).toEqual(["b"]);
    expect(log).toHaveLength(6);
  });

  it("a paused log takes no entries; samples pass the hysteresis to the battery and the sensor on the channel", async () => {
    const saved = [sensor("a", 5, { last_battery_percent: 50 })];
    const { fake, page } = await opened(saved, saved[0]);
    page.setLogPaused(true);
    fake.emit("kestrane://diagnostic", { level: "info", event_kind: "battery", detail: "battery=55" });
    expect(page.getState().log).toEqual([]);
    expect(page.getState().battery).toBe(50);
    fake.emit("kestrane://sample", { battery_percent: 61 });
    expect(page.getState().battery).toBe(61);
    expect(page.getState().savedSensors[0].last_battery_percent).toBe(61);
    expect(showsToolInformation(page.getState())).toBe(true);
  });

  // Samples come many times a second; one that moves no shown level must not draw the page again.
  it.each([
    ["with the sensor on the channel", 5],
    ["with no sensor on the channel", 6],
  ])("a sample within the hysteresis changes no state %s; a step does", async (_, channel) => {
    const saved = [sensor("a", 5, { last_battery_percent: 60 })];
    const { fake, page } = await opened(saved, saved[0]);
    page.chooseChannel(channel);
    fake.emit("kestrane://sample", { battery_percent: 60 });
    const state = page.getState();
    const notified = vi.fn();
    page.subscribe(notified);
    fake.emit("kestrane://sample", { battery_percent: 60 });
    fake.emit("kestrane://sample", { battery_percent: 55 });
    expect(page.getState()).toBe(state);
    expect(notified).not.toHaveBeenCalled();
    fake.emit("kestrane://sample", { battery_percent: 45 });
    expect(notified).toHaveBeenCalled();
    expect(page.getState().battery).toBe(45);
  });

  it("asks for telemetry at once and every 3 s, but not within 3 s of a battery value", async () => {
    vi.useFakeTimers();
    const saved = [sensor("a", 5)];
    const { fake, page } = await opened(saved, saved[0]);
    expect(fake.all("request_sensor_telemetry")).toHaveLength(1);
    expect(fake.last("request_sensor_telemetry").args).toEqual(["t", "COM4", "a"]);
    fake.last("request_sensor_telemetry").answer.resolve({ frame_hex: "AA 01" });
    await flush();
    expect(page.getState().log[0]).toMatchObject({ event_kind: "tx_sensor_telemetry", detail: "TX SENSOR TELEMETRY AA 01" });

    fake.emit("kestrane://sample", { battery_percent: 70 });
    fake.advance(2000);
    vi.advanceTimersByTime(3000);
    expect(fake.all("request_sensor_telemetry")).toHaveLength(1);
    fake.advance(1500);
    vi.advanceTimersByTime(3000);
    expect(fake.all("request_sensor_telemetry")).toHaveLength(2);
    fake.last("request_sensor_telemetry").answer.reject({ code: "device_unavailable", message: "x", retryable: true });
    await flush();
    expect(page.getState().pageError?.key).toBe("sensorInfoUnavailable");

    page.chooseChannel(6);
    fake.advance(10_000);
    vi.advanceTimersByTime(9000);
    expect(fake.all("request_sensor_telemetry")).toHaveLength(2);
    page.close();
  });
});
