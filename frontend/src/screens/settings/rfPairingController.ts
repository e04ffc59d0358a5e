// The state and the operations of the RF receiver and pairing page, apart from its drawing.
//
// Everything runs on the front-end's one thread; the back end is awaited. Answers are applied only while nothing
// made them stale: the page generation (raised by every reset), the receiver generation (raised by every receiver
// change), the numbers of the saved-sensor and current-sensor refreshes and the token of the operation in progress.
// At most one operation runs: a pairing, a receiver action or Sensor LINK, or a saved-sensor removal.

import { translate, type LanguageCode } from "../../i18n";
import { showConfirmDialog } from "../../shell/commandClient";
import { createGenerationCounters, type GenerationStamp } from "../../shell/generationCounters";
import {
  activateRfDongle,
  autoDetectRfDongle,
  clearCurrentSensorPairing,
  getActiveSensor,
  getCurrentSerialConnection,
  listConnectableRfDongles,
  listSensors,
  logicalDisconnectRfDongle,
  reconnectSavedSensor,
  requestSensorTelemetry,
  sendPairingCommand,
} from "../../shell/commands";
import { BACKEND_EVENTS } from "../../shell/generated/backendTables";
import { listen } from "../../shell/transport";
import {
  isRfLogicallyConnected,
  lastRfPort,
  markRfConnected,
  markRfDisconnected,
  RF_HOST_ID,
} from "../../shell/rfLink";
import { stableBatteryPercent } from "../sensors/batteryHysteresis";
import { sensor_display_serial, sensorChannelLabel, type Sensor } from "../sensors/sensorSerial";
import { readCachedSensors, writeCachedSensors } from "../sensors/sensorToolCache";
import { SENSORS_UPDATED_EVENT } from "../sensors/useSensorList";
import { failureText, type PageError, type PageErrorKey, pageText } from "./rfPairingTexts";

export const FIRST_CHANNEL = 3;
export const LAST_CHANNEL = 62;
export const TELEMETRY_PERIOD_MS = 3000;
export const LOG_LIMIT = 6;
export const PLACEHOLDER_SENSOR_ID = "default-sensor-1";
export const DIAGNOSTIC_EVENT = BACKEND_EVENTS.diagnostic;
export const SAMPLE_EVENT = BACKEND_EVENTS.sample;
export const PAIRING_CLEAR_DETAIL = "PAIRING_CLEAR local sensor pairing cleared; select channel 03-62 then send pairing";
export const LINK_MISMATCH = "Sensor LINK binding mismatch";

export interface LogEntry {
  level: string;
  event_kind: string;
  detail: string;
  id: number;
}

export interface PairingResult {
  matched: boolean;
  expected: number;
  reported: number;
}

export type OperationKind = "pairing" | "receiver" | "link" | "removal";

export interface PairingState {
  portOptions: string[];
  selectedPort: string;
  connectedPort: string;
  detecting: boolean;
  disconnecting: boolean;
  selectedChannel: number;
  channelChosen: boolean;
  savedSensors: Sensor[];
  currentSensorId: string | null;
  battery: number | null;
  pairingMatched: boolean;
  pairingResult: PairingResult | null;
  sentFrame: string;
  // A clear of the saved pairing succeeded since the page opened or the receiver last changed.
  cleared: boolean;
  linkTarget: { sensor: Sensor; confirmed: boolean } | null;
  operation: OperationKind | null;
  pageError: PageError | null;
  subscriptionError: PageErrorKey | null;
  log: LogEntry[];
  logPaused: boolean;
  logExpanded: boolean;
  dialogOpen: boolean;
}

export interface PortAnswer {
  port_name?: unknown;
}

// The back end and the shell as the page uses them; the page's tests stand in for them.
export interface PairingServices {
  getCurrentSerialConnection(token: string): Promise<PortAnswer | null>;
  listConnectableRfDongles(token: string, hostId: string, lastPort: string | null): Promise<PortAnswer[] | null>;
  autoDetectRfDongle(token: string, hostId: string, lastPort: string | null): Promise<PortAnswer>;
  activateRfDongle(token: string, portName: string, hostId: string): Promise<PortAnswer>;
  logicalDisconnectRfDongle(token: string): Promise<unknown>;
  sendPairingCommand(token: string, hostId: string, channel: number): Promise<{ frame_hex?: unknown } | null>;
  clearCurrentSensorPairing(token: string, sensorId?: string): Promise<unknown>;
  listSensors(token: string): Promise<Sensor[]>;
  getActiveSensor(token: string): Promise<Sensor | null>;
  reconnectSavedSensor(token: string, portName: string, sensorId: string, hostId: string): Promise<Sensor | null>;
  requestSensorTelemetry(token: string, portName: string, sensorId: string): Promise<{ frame_hex?: unknown } | null>;
  confirm(message: string, confirmLabel: string, cancelLabel: string): Promise<boolean>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  // The logical connection and last port shared with the shell.
  isConnected(): boolean;
  lastPort(): string | null;
  markConnected(port: string): void;
  markDisconnected(port: string | null): void;
  now(): number;
}

export const shellPairingServices: PairingServices = {
  getCurrentSerialConnection: (token) => getCurrentSerialConnection<PortAnswer | null>(token),
  listConnectableRfDongles: (token, hostId, last) => listConnectableRfDongles<PortAnswer[] | null>(token, hostId, last),
  autoDetectRfDongle: (token, hostId, last) => autoDetectRfDongle<PortAnswer>(token, hostId, last),
  activateRfDongle: (token, port, hostId) => activateRfDongle<PortAnswer>(token, port, hostId),
  logicalDisconnectRfDongle: (token) => logicalDisconnectRfDongle(token),
  sendPairingCommand: (token, hostId, channel) => sendPairingCommand(token, hostId, channel),
  clearCurrentSensorPairing: (token, sensorId) => clearCurrentSensorPairing(token, sensorId),
  listSensors: (token) => listSensors<Sensor>(token),
  getActiveSensor: (token) => getActiveSensor<Sensor | null>(token),
  reconnectSavedSensor: (token, port, sensorId, hostId) => reconnectSavedSensor<Sensor | null>(token, port, sensorId, hostId),
  requestSensorTelemetry: (token, port, sensorId) => requestSensorTelemetry(token, port, sensorId),
  confirm: showConfirmDialog,
  listen: (event, handler) => listen<unknown>(event, (message) => handler(message.payload)),
  isConnected: isRfLogicallyConnected,
  lastPort: lastRfPort,
  markConnected: markRfConnected,
  markDisconnected: (port) => markRfDisconnected(port),
  now: () => Date.now(),
};

export interface PairingSession {
  sessionToken: string;
  // edit_live_targets and run_work of the signed-in level.
  edit: boolean;
  work: boolean;
  language: LanguageCode;
}

export function isPairingChannel(channel: unknown): channel is number {
  return typeof channel === "number" && Number.isInteger(channel) && channel >= FIRST_CHANNEL && channel <= LAST_CHANNEL;
}

// The channels a pairing diagnostic reports: "expected=16 tool_info=16".
export function pairingReport(kind: string, detail: string): PairingResult | null {
  if (kind !== "pairing_channel_match" && kind !== "pairing_channel_mismatch") return null;
  const found = /expected=(\d+)\s+tool_info=(\d+)/.exec(detail);
  if (!found) return null;
  return { matched: kind === "pairing_channel_match", expected: Number(found[1]), reported: Number(found[2]) };
}

// The level of a diagnostic that carries "battery=NN", when it is one.
export function diagnosticBattery(kind: string, detail: string): number | null {
  if (kind === "standby_receiver") return null;
  const found = /(?<![\w])battery=(\d{1,3})(?!\d)/.exec(detail);
  if (!found) return null;
  const level = Number(found[1]);
  return level <= 100 ? level : null;
}

// The log with `entry` first: an "rx_rate" entry replaces the earlier ones; the newest six stay.
export function withLogEntry(log: readonly LogEntry[], entry: LogEntry): LogEntry[] {
  const kept = entry.event_kind === "rx_rate" ? log.filter((old) => old.event_kind !== "rx_rate") : log;
  return [entry, ...kept].slice(0, LOG_LIMIT);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function portOf(answer: PortAnswer | null | undefined): string {
  return text(answer?.port_name);
}

function withPort(options: readonly string[], port: string): string[] {
  return options.includes(port) ? [...options] : [...options, port];
}

function initialState(): PairingState {
  return {
    portOptions: [],
    selectedPort: "",
    connectedPort: "",
    detecting: false,
    disconnecting: false,
    selectedChannel: FIRST_CHANNEL,
    channelChosen: false,
    savedSensors: [],
    currentSensorId: null,
    battery: null,
    pairingMatched: false,
    pairingResult: null,
    sentFrame: "",
    cleared: false,
    linkTarget: null,
    operation: null,
    pageError: null,
    subscriptionError: null,
    log: [],
    logPaused: false,
    logExpanded: false,
    dialogOpen: false,
  };
}

// The saved sensor on the page's selected channel.
export function selectedChannelSensor(state: PairingState): Sensor | null {
  return state.savedSensors.find((sensor) => sensor.channel === state.selectedChannel) ?? null;
}

// Whether the tool information shows the sensor of the selected channel rather than an empty card.
export function showsToolInformation(state: PairingState): boolean {
  if (state.connectedPort === "" || state.operation === "receiver" || state.operation === "link") return false;
  if (state.operation === "pairing") return false;
  const onChannel = selectedChannelSensor(state);
  const currentOnChannel = state.currentSensorId !== null && onChannel?.id === state.currentSensorId;
  if (state.linkTarget) {
    return state.linkTarget.confirmed && state.linkTarget.sensor.id === state.currentSensorId && currentOnChannel;
  }
  return state.pairingMatched || state.battery !== null || currentOnChannel;
}

type Listener = () => void;

export class RfPairingController {
  readonly #services: PairingServices;
  #state: PairingState = initialState();
  readonly #listeners = new Set<Listener>();
  #session: PairingSession | null = null;
  // The page generation (raised by every reset) and the receiver generation (raised by every receiver change).
  readonly #counters = createGenerationCounters<"page" | "receiver">();
  #savedRefreshes = 0;
  #currentRefreshes = 0;
  #operationTokens = 0;
  #operationToken: number | null = null;
  #currentRefreshPostponed = false;
  // The shell reported a change of the link while a receiver action ran.
  #linkChangedMeanwhile = false;
  #lastBatteryTime: number | null = null;
  #pairingSent = false;
  #logIds = 0;
  #unsubscribers: Array<() => void> = [];
  #telemetry: { key: string; timer: ReturnType<typeof setInterval>; running: boolean } | null = null;

  constructor(services: PairingServices = shellPairingServices) {
    this.#services = services;
  }

  // For useSyncExternalStore.
  readonly subscribe = (listener: Listener): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getState = (): PairingState => this.#state;

  #set(patch: Partial<PairingState>): void {
    this.#state = { ...this.#state, ...patch };
    this.#syncTelemetry();
    for (const listener of this.#listeners) listener();
  }

  get #token(): string {
    return this.#session?.sessionToken ?? "";
  }

  get #canEdit(): boolean {
    return this.#session?.edit === true;
  }

  // Receiver actions and Sensor LINK need both capabilities.
  get #canDrive(): boolean {
    return this.#session?.edit === true && this.#session.work;
  }

  #text(key: string): string {
    return pageText(key, this.#session?.language ?? "zh-TW");
  }

  #beginOperation(kind: OperationKind): number {
    const token = ++this.#operationTokens;
    this.#operationToken = token;
    this.#set({ operation: kind });
    return token;
  }

  #owns(token: number): boolean {
    return this.#operationToken === token;
  }

  // Ends the operation of `token` when it is still the one in progress; a current-sensor refresh put off while a
  // receiver action or LINK ran then runs.
  #endOperation(token: number, patch: Partial<PairingState> = {}): void {
    if (!this.#owns(token)) return;
    this.#operationToken = null;
    this.#set({ ...patch, operation: null });
    if (this.#linkChangedMeanwhile) {
      this.#linkChangedMeanwhile = false;
      this.logicalConnectionChanged();
    }
    if (this.#currentRefreshPostponed) {
      this.#currentRefreshPostponed = false;
      void this.refreshCurrentSensor();
    }
  }

  #log(level: string, eventKind: string, detail: string): void {
    if (this.#state.logPaused) return;
    this.#set({ log: withLogEntry(this.#state.log, { level, event_kind: eventKind, detail, id: ++this.#logIds }) });
  }

  #error(key: PageErrorKey, detail?: unknown): void {
    this.#set({ pageError: detail === undefined ? { key } : { key, detail } });
  }

  #storeSensors(sensors: Sensor[], patch: Partial<PairingState> = {}): void {
    writeCachedSensors(this.#token, sensors);
    this.#set({ ...patch, savedSensors: sensors });
  }

  // Opens the page for a session (again when the token or the rights change).
  open(session: PairingSession): void {
    this.close();
    this.#session = session;
    this.#counters.raise("page");
    this.#operationToken = null;
    this.#currentRefreshPostponed = false;
    this.#linkChangedMeanwhile = false;
    this.#lastBatteryTime = null;
    this.#pairingSent = false;
    const cached = readCachedSensors(session.sessionToken);
    this.#set({ ...initialState(), savedSensors: cached, selectedChannel: cached[0]?.channel ?? FIRST_CHANNEL });
    void this.refreshSavedSensors();
    this.#subscribe(SENSORS_UPDATED_EVENT, () => {
      void this.refreshSavedSensors();
      void this.refreshCurrentSensor();
    });
    this.#subscribe(DIAGNOSTIC_EVENT, (payload) => this.#onDiagnostic(payload));
    this.#subscribe(SAMPLE_EVENT, (payload) => {
      const level = (payload as { battery_percent?: unknown } | null)?.battery_percent;
      if (typeof level === "number" && Number.isFinite(level) && level >= 0 && level <= 100) this.#applyBattery(level);
    });
    void this.#readReceiver();
  }

  // The language of the texts the page hands to the shell (its confirmations).
  setLanguage(language: LanguageCode): void {
    if (this.#session) this.#session = { ...this.#session, language };
  }

  // Leaves the page: every pending answer becomes stale and the subscriptions and the timer end.
  close(): void {
    if (this.#session === null) return;
    this.#session = null;
    this.#counters.raise("page");
    this.#operationToken = null;
    for (const stop of this.#unsubscribers.splice(0)) stop();
    this.#stopTelemetry();
  }

  #subscribe(event: string, handler: (payload: unknown) => void): void {
    const generation = this.#counters.stamp("page");
    this.#services.listen(event, (payload) => {
      if (this.#counters.isCurrent(generation)) handler(payload);
    }).then(
      (stop) => {
        if (this.#counters.isCurrent(generation)) this.#unsubscribers.push(stop);
        else stop();
      },
      () => {
        if (this.#counters.isCurrent(generation)) this.#set({ subscriptionError: "sensorInfoUnavailable" });
      },
    );
  }

  #pageIs(generation: GenerationStamp<"page" | "receiver">): boolean {
    return this.#session !== null && this.#counters.isCurrent(generation);
  }

  // Receiver part: what the page finds when it opens.
  async #readReceiver(): Promise<void> {
    const generation = this.#counters.stamp("page");
    const receiver = this.#counters.stamp("receiver");
    const token = this.#token;
    let port = "";
    try {
      port = portOf(await this.#services.getCurrentSerialConnection(token));
    } catch {
      port = "";
    }
    if (!this.#pageIs(generation) || !this.#counters.isCurrent(receiver)) return;
    if (port === "") {
      if (this.#canDrive) await this.detectReceiver();
      return;
    }
    this.#set({ portOptions: [port], selectedPort: port, connectedPort: port });
    this.#markConnected(port);
    void this.refreshSavedSensors();
    void this.refreshCurrentSensor();
    if (!this.#session?.work) return;
    try {
      const listed = await this.#services.listConnectableRfDongles(token, RF_HOST_ID, port);
      if (!this.#pageIs(generation) || !this.#counters.isCurrent(receiver)) return;
      const ports = [port, ...(listed ?? []).map(portOf).filter((name) => name !== "")];
      this.#set({ portOptions: [...new Set(ports)] });
    } catch {
      // The options keep the connected port.
    }
  }

  #markConnected(port: string): void {
    try {
      this.#services.markConnected(port);
    } catch {
      // A storage that cannot be written leaves the shell's view as it was; the page still knows its port.
    }
  }

  // A receiver change: raises the receiver generation and forgets what the page knew of the sensor.
  #receiverChanged(): void {
    this.#counters.raise("receiver");
    this.#lastBatteryTime = null;
    this.#set({ currentSensorId: null, battery: null, pairingMatched: false, linkTarget: null });
  }

  // After a receiver action succeeded the next pairing confirms and clears again.
  #receiverSettled(patch: Partial<PairingState>): void {
    this.#set({ ...patch, cleared: false, sentFrame: "", pairingResult: null, pairingMatched: false, pageError: null });
  }

  async detectReceiver(): Promise<void> {
    if (!this.#canDrive || this.#operationToken !== null) return;
    const token = this.#beginOperation("receiver");
    this.#receiverChanged();
    const generation = this.#counters.stamp("page");
    const receiver = this.#counters.stamp("receiver");
    const current = () => this.#pageIs(generation) && this.#counters.isCurrent(receiver) && this.#owns(token);
    const startedWith = this.#state.selectedPort;
    const wanted = startedWith !== "" ? startedWith : this.#services.lastPort();
    this.#set({ detecting: true });
    try {
      const listed = ((await this.#services.listConnectableRfDongles(this.#token, RF_HOST_ID, wanted)) ?? [])
        .map(portOf)
        .filter((name) => name !== "");
      if (!current()) return;
      if (listed.length > 0) {
        this.#set({
          portOptions: listed,
          selectedPort: wanted !== null && listed.includes(wanted) ? wanted : listed[0],
        });
      }
      const target = listed.includes(startedWith) ? startedWith : (listed[0] ?? wanted);
      const answer =
        target !== null && listed.includes(target)
          ? await this.#services.activateRfDongle(this.#token, target, RF_HOST_ID)
          : await this.#services.autoDetectRfDongle(this.#token, RF_HOST_ID, target);
      if (!current()) return;
      const port = portOf(answer);
      if (port === "") throw new Error("no receiver port in the answer");
      this.#receiverSettled({
        connectedPort: port,
        selectedPort: port,
        portOptions: withPort(this.#state.portOptions, port),
      });
      this.#markConnected(port);
    } catch (failure) {
      if (current()) this.#set({ connectedPort: "", pageError: { key: "receiverDetectionFailed", detail: failure } });
    } finally {
      this.#endOperation(token, { detecting: false });
    }
    if (this.#pageIs(generation)) void this.refreshCurrentSensor();
  }

  async switchReceiverPort(port: string): Promise<void> {
    if (!this.#canDrive || this.#operationToken !== null) return;
    this.#set({ selectedPort: port });
    if (port === "" || port === this.#state.connectedPort) return;
    const token = this.#beginOperation("receiver");
    this.#receiverChanged();
    const generation = this.#counters.stamp("page");
    const receiver = this.#counters.stamp("receiver");
    const current = () => this.#pageIs(generation) && this.#counters.isCurrent(receiver) && this.#owns(token);
    this.#set({ detecting: true });
    try {
      const answer = await this.#services.activateRfDongle(this.#token, port, RF_HOST_ID);
      if (!current()) return;
      const activated = portOf(answer) || port;
      this.#receiverSettled({
        connectedPort: activated,
        selectedPort: activated,
        portOptions: withPort(this.#state.portOptions, activated),
      });
      this.#markConnected(activated);
      this.#log("info", "rf_receiver_activated", `RF_RECEIVER_ACTIVATED selected RF COM ${activated}`);
    } catch (failure) {
      if (current()) {
        this.#set({
          selectedPort: this.#state.connectedPort,
          pageError: { key: "receiverPortSwitchFailed", detail: failure },
        });
      }
    } finally {
      this.#endOperation(token, { detecting: false });
    }
    if (this.#pageIs(generation)) void this.refreshCurrentSensor();
  }

  async disconnectReceiver(): Promise<void> {
    if (!this.#canDrive || this.#operationToken !== null || this.#state.connectedPort === "") return;
    const token = this.#beginOperation("receiver");
    this.#receiverChanged();
    const generation = this.#counters.stamp("page");
    const receiver = this.#counters.stamp("receiver");
    const current = () => this.#pageIs(generation) && this.#counters.isCurrent(receiver) && this.#owns(token);
    this.#set({ disconnecting: true });
    try {
      const reported = portOf(await this.#services.getCurrentSerialConnection(this.#token));
      await this.#services.logicalDisconnectRfDongle(this.#token);
      if (!current()) return;
      // The page's port goes first, so the shell's change event finds the page already where it says.
      this.#receiverSettled({ connectedPort: "" });
      try {
        this.#services.markDisconnected(reported === "" ? null : reported);
      } catch {
        // A storage that cannot be written leaves the shell's view as it was; the receiver is disconnected all the same.
      }
      if (reported !== "") {
        this.#set({ portOptions: withPort(this.#state.portOptions, reported), selectedPort: reported });
        this.#log(
          "info",
          "logical_disconnect",
          `LOGICAL_DISCONNECT closed RF session ${reported}; RF pairing is preserved`,
        );
      } else {
        this.#log("warn", "logical_disconnect", "LOGICAL_DISCONNECT no active RF session was found; RF pairing is preserved");
      }
    } catch (failure) {
      if (current()) this.#error("receiverDisconnectFailed", failure);
    } finally {
      this.#endOperation(token, { disconnecting: false });
    }
  }

  // The shell changed the logical connection or the last port (window event). A receiver action of the page makes
  // such changes itself (the back end's status events echo them through the shell), so while one runs the change
  // is looked at only once it has ended: the action's own outcome is not taken for a foreign change that voids it.
  logicalConnectionChanged(): void {
    if (this.#session === null) return;
    if (this.#state.operation === "receiver") {
      this.#linkChangedMeanwhile = true;
      return;
    }
    const connected = this.#services.isConnected();
    const remembered = connected ? (this.#services.lastPort() ?? "") : "";
    if (remembered === this.#state.connectedPort) return;
    if (this.#state.operation === "pairing") this.#operationToken = null;
    this.#counters.raise("receiver");
    const patch: Partial<PairingState> = {
      cleared: false,
      linkTarget: null,
      currentSensorId: null,
      pairingResult: null,
      sentFrame: "",
      operation: this.#operationToken === null ? null : this.#state.operation,
    };
    if (!connected) {
      this.#lastBatteryTime = null;
      Object.assign(patch, { connectedPort: "", battery: null, pairingMatched: false });
    } else if (remembered !== "") {
      Object.assign(patch, {
        connectedPort: remembered,
        selectedPort: remembered,
        portOptions: withPort(this.#state.portOptions, remembered),
      });
    }
    this.#set(patch);
  }

  chooseChannel(channel: number): void {
    if (!this.#canEdit || this.#operationToken !== null || !isPairingChannel(channel)) return;
    this.#set({ channelChosen: true, linkTarget: null, battery: null, pairingMatched: false, selectedChannel: channel });
  }

  async sendPairing(): Promise<void> {
    if (!this.#canEdit || this.#operationToken !== null) return;
    if (this.#state.connectedPort === "") {
      this.#error("receiverNotConnected");
      return;
    }
    const channel = this.#state.selectedChannel;
    if (!isPairingChannel(channel)) {
      this.#error("invalidPairingChannel");
      return;
    }
    const token = this.#beginOperation("pairing");
    const generation = this.#counters.stamp("page");
    const receiver = this.#counters.stamp("receiver");
    const port = this.#state.connectedPort;
    const current = () =>
      this.#pageIs(generation) &&
      this.#counters.isCurrent(receiver) &&
      port === this.#state.connectedPort &&
      this.#owns(token) &&
      this.#services.isConnected();
    try {
      if (!this.#state.cleared) {
        let confirmed: boolean;
        try {
          confirmed = await this.#services.confirm(
            this.#clearConfirmation(),
            this.#text("pending.rf.pairing.027"),
            translate("btn.cancel", this.#session?.language),
          );
        } catch (failure) {
          if (current()) this.#error("pairingSendFailed", failure);
          return;
        }
        if (!confirmed || !current()) return;
      }
      this.#pairingSent = true;
      this.#set({ linkTarget: null });
      if (!this.#state.cleared) {
        await this.#services.clearCurrentSensorPairing(this.#token);
        if (!this.#pageIs(generation)) return;
        if (!this.#counters.isCurrent(receiver)) {
          void this.refreshSavedSensors();
          return;
        }
        this.#storeSensors(
          this.#state.savedSensors.filter((sensor) => sensor.id !== PLACEHOLDER_SENSOR_ID),
          { cleared: true, sentFrame: "", pairingResult: null, pairingMatched: false },
        );
        this.#log("info", "pairing_clear", PAIRING_CLEAR_DETAIL);
      }
      if (!current()) return;
      const answer = await this.#services.sendPairingCommand(this.#token, RF_HOST_ID, channel);
      if (!current()) return;
      const frame = text(answer?.frame_hex);
      this.#set({
        sentFrame: frame,
        pairingResult: { matched: true, expected: channel, reported: channel },
        pairingMatched: true,
        pageError: null,
      });
      this.#log("info", "tx_pair", `TX PAIR ${frame}`);
      void this.refreshSavedSensors();
      void this.refreshCurrentSensor();
    } catch (failure) {
      if (current()) this.#set({ pairingResult: null, pairingMatched: false, pageError: { key: "pairingSendFailed", detail: failure } });
    } finally {
      if (this.#pageIs(generation)) this.#endOperation(token);
    }
  }

  #clearConfirmation(): string {
    const language = this.#session?.language;
    const lines = [translate("pairing.clearWarningBeforeSend", language)];
    const placeholder = this.#state.savedSensors.find((sensor) => sensor.id === PLACEHOLDER_SENSOR_ID);
    if (placeholder) {
      lines.push("", translate("pairing.confirmClearSavedSensor", language), "", sensorChannelLabel(placeholder));
    }
    return lines.join("\n");
  }

  // Sensor LINK: binds a saved sensor to the receiver without pairing it again.
  async linkSavedSensor(sensor: Sensor): Promise<void> {
    if (!this.#canDrive || this.#operationToken !== null) return;
    const port = this.#state.connectedPort;
    if (port === "" || !this.#services.isConnected()) {
      this.#error("receiverNotConnected");
      return;
    }
    const token = this.#beginOperation("link");
    this.#currentRefreshes += 1;
    this.#lastBatteryTime = null;
    this.#set({
      linkTarget: { sensor, confirmed: false },
      currentSensorId: null,
      battery: null,
      pairingMatched: false,
      selectedChannel: sensor.channel,
      channelChosen: true,
      pairingResult: null,
      pageError: null,
    });
    const generation = this.#counters.stamp("page");
    const receiver = this.#counters.stamp("receiver");
    const current = () =>
      this.#pageIs(generation) &&
      this.#counters.isCurrent(receiver) &&
      port === this.#state.connectedPort &&
      this.#owns(token) &&
      this.#services.isConnected();
    try {
      const answer = await this.#services.reconnectSavedSensor(this.#token, port, sensor.id, RF_HOST_ID);
      if (!current()) return;
      if (
        answer === null ||
        typeof answer !== "object" ||
        answer.id !== sensor.id ||
        answer.channel !== sensor.channel ||
        sensor_display_serial(answer.serial) !== sensor_display_serial(sensor.serial)
      ) {
        throw new Error(LINK_MISMATCH);
      }
      this.#storeSensors(
        this.#state.savedSensors.map((saved) => (saved.id === sensor.id ? answer : saved)),
        { linkTarget: { sensor, confirmed: true }, currentSensorId: answer.id },
      );
    } catch (failure) {
      if (current()) {
        this.#set({ currentSensorId: null, pageError: { key: "sensorInfoUnavailable" } });
        this.#log("warn", "sensor_link_failed", failureText(failure));
      }
    } finally {
      if (this.#pageIs(generation)) this.#endOperation(token);
    }
  }

  async removeSavedSensor(sensor: Sensor): Promise<void> {
    if (!this.#canEdit || this.#operationToken !== null) return;
    const token = this.#beginOperation("removal");
    const generation = this.#counters.stamp("page");
    const receiver = this.#counters.stamp("receiver");
    const language = this.#session?.language;
    try {
      const confirmed = await this.#services.confirm(
        `${translate("pairing.confirmClearSavedSensor", language)}\n\n${sensorChannelLabel(sensor)}`,
        translate("users.delete", language),
        translate("btn.cancel", language),
      );
      if (!confirmed || !this.#pageIs(generation)) return;
      await this.#services.clearCurrentSensorPairing(this.#token, sensor.id);
      if (!this.#pageIs(generation)) return;
      if (!this.#counters.isCurrent(receiver)) {
        void this.refreshSavedSensors();
        return;
      }
      const onSelected = sensor.channel === this.#state.selectedChannel;
      this.#storeSensors(
        this.#state.savedSensors.filter((saved) => saved.id !== sensor.id),
        onSelected ? { cleared: true, battery: null } : { cleared: true },
      );
      this.#log("info", "pairing_clear", PAIRING_CLEAR_DETAIL);
    } catch (failure) {
      if (this.#pageIs(generation)) this.#error("savedSensorDeleteFailed", failure);
    } finally {
      if (this.#pageIs(generation)) this.#endOperation(token);
    }
  }

  async refreshSavedSensors(): Promise<void> {
    if (this.#session === null) return;
    const number = ++this.#savedRefreshes;
    const generation = this.#counters.stamp("page");
    const token = this.#token;
    let listed: Sensor[];
    try {
      listed = (await this.#services.listSensors(token)) ?? [];
    } catch (failure) {
      if (number === this.#savedRefreshes && this.#pageIs(generation)) this.#error("sensorInfoUnavailable", failure);
      return;
    }
    if (number !== this.#savedRefreshes || !this.#pageIs(generation)) return;
    const cached = readCachedSensors(token);
    const sensors = listed.map((sensor) => {
      const before = cached.find((old) => old.channel === sensor.channel);
      return {
        ...sensor,
        tool_type: sensor.tool_type ?? before?.tool_type ?? null,
        last_battery_percent: sensor.last_battery_percent ?? before?.last_battery_percent ?? null,
      };
    });
    const patch: Partial<PairingState> = {};
    if (!this.#state.channelChosen) {
      const currentSensor = sensors.find((sensor) => sensor.id === this.#state.currentSensorId);
      const onChannel = sensors.find((sensor) => sensor.channel === this.#state.selectedChannel);
      const chosen = currentSensor ?? onChannel ?? sensors[0];
      if (chosen) patch.selectedChannel = chosen.channel;
    }
    this.#storeSensors(sensors, patch);
  }

  async refreshCurrentSensor(): Promise<void> {
    if (this.#session === null) return;
    if (this.#state.operation === "receiver" || this.#state.operation === "link") {
      this.#currentRefreshPostponed = true;
      return;
    }
    const number = ++this.#currentRefreshes;
    const generation = this.#counters.stamp("page");
    const receiver = this.#counters.stamp("receiver");
    let answer: Sensor | null;
    try {
      answer = await this.#services.getActiveSensor(this.#token);
    } catch {
      return;
    }
    if (number !== this.#currentRefreshes || !this.#pageIs(generation) || !this.#counters.isCurrent(receiver)) return;
    const target = this.#state.linkTarget;
    if (target && !target.confirmed) return;
    const sensor = answer !== null && typeof answer === "object" && typeof answer.id === "string" ? answer : null;
    if (!sensor) {
      this.#set({ currentSensorId: null });
      return;
    }
    const saved = this.#state.savedSensors;
    const sensors = saved.some((old) => old.id === sensor.id)
      ? saved.map((old) => (old.id === sensor.id ? sensor : old))
      : [...saved, sensor];
    const patch: Partial<PairingState> = { currentSensorId: sensor.id };
    if (!this.#state.channelChosen) {
      patch.battery = sensor.last_battery_percent ?? null;
      patch.selectedChannel = sensor.channel;
    }
    this.#storeSensors(sensors, patch);
  }

  #onDiagnostic(payload: unknown): void {
    if (payload === null || typeof payload !== "object") return;
    const entry = payload as { level?: unknown; event_kind?: unknown; detail?: unknown };
    const kind = text(entry.event_kind);
    const detail = text(entry.detail);
    const report = pairingReport(kind, detail);
    if (report) this.#applyPairingReport(report);
    if (kind === "tool_info") {
      void this.refreshSavedSensors();
      void this.refreshCurrentSensor();
    }
    const level = diagnosticBattery(kind, detail);
    if (level !== null) this.#applyBattery(level);
    this.#log(text(entry.level), kind, detail);
  }

  #applyPairingReport(report: PairingResult): void {
    const busy = this.#state.operation === "pairing" || this.#state.operation === "receiver" || this.#state.operation === "link";
    if (report.expected !== this.#state.selectedChannel || this.#pairingSent || busy || !this.#services.isConnected()) return;
    this.#set(report.matched ? { pairingResult: report, pairingMatched: true } : { pairingResult: report });
    void this.refreshSavedSensors();
  }

  #applyBattery(level: number): void {
    const { operation, linkTarget, currentSensorId } = this.#state;
    if (operation === "receiver" || operation === "link" || !this.#services.isConnected()) return;
    if (linkTarget && linkTarget.sensor.id !== currentSensorId) return;
    this.#lastBatteryTime = this.#services.now();
    const battery = stableBatteryPercent(this.#state.battery, level);
    const channel = this.#state.selectedChannel;
    const onChannel = this.#state.savedSensors.find((sensor) => sensor.channel === channel);
    // Samples come many times a second and mostly repeat the level: one that changes nothing changes no state, so
    // the page is neither drawn nor its sensors stored again for it (on a slow machine it would fall behind them).
    if (!onChannel) {
      if (battery !== this.#state.battery) this.#set({ battery });
      return;
    }
    const steady = stableBatteryPercent(onChannel.last_battery_percent, level);
    if (battery === this.#state.battery && steady === onChannel.last_battery_percent) return;
    this.#storeSensors(
      this.#state.savedSensors.map((sensor) => (sensor === onChannel ? { ...sensor, last_battery_percent: steady } : sensor)),
      { battery },
    );
  }

  // The periodic telemetry request runs while the page drives the current sensor on the selected channel and
  // nothing else runs; any change of those stops it and, when they hold again, starts it anew.
  #telemetryKey(): string | null {
    const state = this.#state;
    if (!this.#canDrive || state.connectedPort === "" || state.currentSensorId === null || state.operation !== null) {
      return null;
    }
    if (selectedChannelSensor(state)?.id !== state.currentSensorId) return null;
    return JSON.stringify([this.#counters.value("page"), this.#counters.value("receiver"), state.connectedPort, state.currentSensorId]);
  }

  #syncTelemetry(): void {
    const key = this.#session === null ? null : this.#telemetryKey();
    if (this.#telemetry?.key === key) return;
    this.#stopTelemetry();
    if (key === null) return;
    const [generation, receiver, port, sensorId] = JSON.parse(key) as [number, number, string, string];
    const run = { key, timer: setInterval(() => void attempt(), TELEMETRY_PERIOD_MS), running: false };
    this.#telemetry = run;
    const attempt = async () => {
      if (this.#telemetry !== run || run.running) return;
      if (generation !== this.#counters.value("page") || receiver !== this.#counters.value("receiver")) return;
      if (!this.#services.isConnected() || this.#operationToken !== null) return;
      if (this.#lastBatteryTime !== null && this.#services.now() - this.#lastBatteryTime < TELEMETRY_PERIOD_MS) return;
      run.running = true;
      try {
        const answer = await this.#services.requestSensorTelemetry(this.#token, port, sensorId);
        if (this.#telemetry !== run || answer === null || typeof answer !== "object") return;
        this.#log("info", "tx_sensor_telemetry", `TX SENSOR TELEMETRY ${text(answer.frame_hex)}`);
        if (this.#state.pageError?.key === "sensorInfoUnavailable") this.#set({ pageError: null });
      } catch (failure) {
        if (this.#telemetry === run) this.#error("sensorInfoUnavailable", failure);
      } finally {
        run.running = false;
      }
    };
    void attempt();
  }

  #stopTelemetry(): void {
    if (!this.#telemetry) return;
    clearInterval(this.#telemetry.timer);
    this.#telemetry = null;
  }

  // Log panel and dialog.
  toggleLog(): void {
    this.#set({ logExpanded: !this.#state.logExpanded });
  }

  setLogPaused(paused: boolean): void {
    this.#set({ logPaused: paused });
  }

  clearLog(): void {
    this.#set({ log: [] });
  }

  setDialogOpen(open: boolean): void {
    this.#set({ dialogOpen: open });
  }
}
