// The state and operations of the indicator settings page: the stored port of the light tower, the watch over
// whether that port is present, the hand tests and the event log. The page draws the state; every answer is applied
// only while its request is still current (the load, check and port counters, and the hand tests' own sequence).

import { fillText, translate, type LanguageCode } from "../../i18n";
import { playAlarm } from "../../shell/alarm";
import { getIndicatorSettings, listSerialPorts, saveIndicatorSettings, sendIndicatorCommand } from "../../shell/commands";
import { createGenerationCounters } from "../../shell/generationCounters";
import { INDICATOR_ACTION as A, INDICATOR_STATUS } from "../../shell/indicatorActionNames";
import { commandFailureText } from "../../shell/saveLock";
import { IndicatorPresses, type IndicatorControlView, type Lamp, type PortCheckResult } from "./IndicatorControlSection";
import { indicatorLabelText } from "./indicatorActions";

export const INDICATOR_LOG_LIMIT = 20;
export const PORT_CHECK_INTERVAL_MS = 2000;
// The port list shown before the first answer.
export const PLACEHOLDER_PORTS: readonly string[] = ["COM3", "COM1"];

export const IDLE = INDICATOR_STATUS.idle;
export const CHECK_PORT = INDICATOR_STATUS.checkPort;
export const SAVE_SETTINGS = INDICATOR_STATUS.saveSettings;
export const REFRESH_PORTS = INDICATOR_STATUS.refreshPorts;

const STATUS_KEYS: Readonly<Record<string, string>> = {
  [IDLE]: "pending.indicator.002",
  [CHECK_PORT]: "indicator.checkPort",
  [SAVE_SETTINGS]: "btn.save",
  [REFRESH_PORTS]: "pending.indicator.012",
};

// A command or status word as the operator reads it; an unknown name stands as it is.
export function operationText(name: string, language: LanguageCode): string {
  return Object.hasOwn(STATUS_KEYS, name) ? translate(STATUS_KEYS[name], language) : indicatorLabelText(name, language);
}

export type { Lamp };
export type LampStates = Readonly<Record<Lamp, boolean>>;

const LAMP_ACTIONS: Readonly<Record<Lamp, readonly [on: string, off: string]>> = {
  red: [A.redOn, A.redOff],
  yellow: [A.yellowOn, A.yellowOff],
  green: [A.greenOn, A.greenOff],
};

export interface IndicatorLogEntry {
  id: number;
  text: string;
  // Milliseconds since the epoch; none for the opening entry.
  time: number | null;
}

export interface IndicatorPageState {
  port: string;
  ports: readonly string[];
  loaded: boolean;
  loading: boolean;
  saving: boolean;
  check: { port: string; result: PortCheckResult } | null;
  lastLogged: PortCheckResult | null;
  lamps: LampStates;
  operation: string;
  log: readonly IndicatorLogEntry[];
}

export interface IndicatorServices {
  getSettings(sessionToken: string): Promise<unknown>;
  saveSettings(sessionToken: string, portName: string): Promise<unknown>;
  listPorts(sessionToken: string): Promise<unknown>;
  send(sessionToken: string, portName: string, action: string): Promise<unknown>;
  now(): number;
  notice(): void;
}

export const REAL_INDICATOR_SERVICES: IndicatorServices = {
  getSettings: (token) => getIndicatorSettings(token),
  saveSettings: (token, port) => saveIndicatorSettings(token, { port_name: port }),
  listPorts: (token) => listSerialPorts(token),
  send: (token, port, action) => sendIndicatorCommand(token, port, action),
  now: () => Date.now(),
  notice: () => playAlarm("NOTICE"),
};

function portNameOf(record: unknown): string {
  const name = (record as { port_name?: unknown } | null)?.port_name;
  return typeof name === "string" ? name : "";
}

function portNamesOf(answer: unknown): string[] {
  return Array.isArray(answer) ? answer.filter((name): name is string => typeof name === "string") : [];
}

// The chosen port first, then the other listed names (only the listed names while none is chosen).
function portListWith(port: string, listed: readonly string[]): string[] {
  return port === "" ? [...listed] : [port, ...listed.filter((name) => name !== port)];
}

type Kind = "load" | "check" | "port";

export class IndicatorPageModel {
  #state: IndicatorPageState = {
    port: "",
    ports: PLACEHOLDER_PORTS,
    loaded: false,
    loading: true,
    saving: false,
    check: null,
    lastLogged: null,
    lamps: { red: false, yellow: false, green: false },
    operation: IDLE,
    log: [],
  };
  readonly #services: IndicatorServices;
  readonly #counters = createGenerationCounters<Kind>();
  readonly #listeners = new Set<() => void>();
  #session = { sessionToken: "", canEdit: false, language: "zh-TW" as LanguageCode };
  #shown = false;
  #nextId = 2;
  // The background check under way, if any.
  #runningCheck: object | null = null;
  readonly presses: IndicatorPresses;

  constructor(services: IndicatorServices = REAL_INDICATOR_SERVICES, language: LanguageCode = "zh-TW") {
    this.#services = services;
    this.#session = { ...this.#session, language };
    this.#state = { ...this.#state, log: [{ id: 1, text: translate("indicator.choosePortToCheck", language), time: null }] };
    this.presses = new IndicatorPresses(
      () => this.controlView(),
      { setStatus: (name) => this.#set({ operation: name }), log: (line) => this.#log(line) },
      (token, port, action) => this.#services.send(token, port, action),
    );
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };
  readonly getState = (): IndicatorPageState => this.#state;

  controlView(): IndicatorControlView {
    return {
      sessionToken: this.#session.sessionToken,
      canEdit: this.#session.canEdit,
      selectedPort: this.#state.port,
      portCheck: this.#state.check,
      loadGeneration: this.#counters.value("load"),
      portGeneration: this.#counters.value("port"),
      shown: this.#shown,
      language: this.#session.language,
    };
  }

  // Mounted, or its session token or capability changed: every earlier answer is void, and the page loads.
  open(session: { sessionToken: string; canEdit: boolean; language: LanguageCode }): Promise<void> {
    const first = this.#state.log.length === 1 && this.#state.log[0].time === null && this.#nextId === 2;
    this.#session = session;
    if (first) this.#state = { ...this.#state, log: [{ ...this.#state.log[0], text: this.#text("indicator.choosePortToCheck") }] };
    this.#counters.open();
    this.#shown = true;
    return this.load();
  }

  close(): void {
    this.#shown = false;
    this.#counters.close();
    this.#runningCheck = null;
  }

  setLanguage(language: LanguageCode): void {
    this.#session = { ...this.#session, language };
  }

  // Whether the background check is due on the clock: loaded and allowed.
  get watching(): boolean {
    return this.#state.loaded && this.#session.canEdit;
  }

  async load(): Promise<void> {
    const load = this.#counters.begin("load");
    this.#set({ loading: true, loaded: false, saving: false, check: null });
    try {
      const settings = await this.#services.getSettings(this.#session.sessionToken);
      if (!this.#counters.isCurrent(load)) return;
      const stored = portNameOf(settings);
      if (stored !== this.#state.port) this.#counters.raise("port");
      const ports = stored === "" ? [] : this.#state.ports.includes(stored) ? this.#state.ports : [stored, ...this.#state.ports];
      this.#set({ port: stored, ports, loaded: true, loading: false });
      this.#log(this.#fill("pending.indicator.003", { "settings.port_name": stored || this.#text("pending.indicator.033") }));
      if (this.#session.canEdit) void this.silentCheck();
    } catch (error) {
      if (!this.#counters.isCurrent(load)) return;
      this.#set({ loading: false });
      this.#log(this.#fill("pending.indicator.004", { [ERROR_TOKEN]: this.#errorText(error) }));
    }
  }

  // The background check of the chosen port; with `logPorts`, the run of "refresh ports" that also logs the list.
  async silentCheck(logPorts = false): Promise<void> {
    if (this.#runningCheck !== null) return;
    const load = this.#counters.stamp("load");
    if (!this.#counters.isCurrent(load)) return;
    const check = this.#counters.begin("check");
    const port = this.#counters.stamp("port");
    const chosen = this.#state.port;
    const current = () => this.#counters.isCurrent(load, check, port) && this.#state.port === chosen;
    const mine = {};
    this.#runningCheck = mine;
    try {
      const listed = portNamesOf(await this.#services.listPorts(this.#session.sessionToken));
      if (!current()) return;
      const result: PortCheckResult = chosen !== "" && listed.includes(chosen) ? "found" : "missing";
      if (result === "missing") this.presses.portCheckFailed();
      const changed = chosen !== "" && result !== this.#state.lastLogged;
      this.#set({ ports: portListWith(chosen, listed), check: { port: chosen, result }, ...(changed ? { lastLogged: result } : {}) });
      if (changed) this.#log(this.#checkText(chosen, result));
      if (logPorts) {
        this.#log(
          listed.length === 0
            ? this.#text("pending.indicator.009")
            : this.#fill("pending.indicator.010", { 'ports.join(", ")': listed.join(", ") }),
        );
      }
    } catch (error) {
      if (!current()) return;
      this.presses.portCheckFailed();
      const logged = this.#state.lastLogged === "error";
      this.#set({ check: { port: chosen, result: "error" }, lastLogged: "error" });
      if (!logged) this.#log(`${this.#text("indicator.portCheckFailed")}: ${this.#errorText(error)}`);
    } finally {
      if (this.#runningCheck === mine) this.#runningCheck = null;
    }
  }

  refreshPorts(): Promise<void> {
    if (!this.#session.canEdit) return Promise.resolve();
    this.#set({ check: null, operation: REFRESH_PORTS });
    this.#log(this.#text("pending.indicator.013"));
    return this.silentCheck(true);
  }

  async checkPort(): Promise<void> {
    const chosen = this.#state.port;
    if (!this.#session.canEdit || chosen === "") return;
    this.#set({ operation: CHECK_PORT });
    const load = this.#counters.stamp("load");
    const check = this.#counters.begin("check");
    const port = this.#counters.stamp("port");
    const current = () => this.#counters.isCurrent(load, check, port) && this.#state.port === chosen;
    try {
      const listed = portNamesOf(await this.#services.listPorts(this.#session.sessionToken));
      if (!current()) return;
      const result: PortCheckResult = listed.includes(chosen) ? "found" : "missing";
      if (result === "missing") this.presses.portCheckFailed();
      this.#set({ ports: portListWith(chosen, listed), check: { port: chosen, result }, lastLogged: result });
      this.#log(this.#checkText(chosen, result));
    } catch (error) {
      if (!current()) return;
      this.presses.portCheckFailed();
      this.#set({ check: { port: chosen, result: "error" }, lastLogged: "error" });
      this.#log(`${this.#text("indicator.portCheckFailed")}: ${this.#errorText(error)}`);
    }
  }

  choosePort(port: string): void {
    const state = this.#state;
    if (!this.#session.canEdit || !state.loaded || state.loading || state.saving || port === "") return;
    this.#releaseCheck();
    if (port !== state.port) this.#counters.raise("port");
    this.#set({ port, lastLogged: null, check: null });
  }

  async save(): Promise<void> {
    const state = this.#state;
    if (!this.#session.canEdit || state.port === "" || !state.loaded || state.loading || state.saving) return;
    const load = this.#counters.stamp("load");
    this.#set({ saving: true, operation: SAVE_SETTINGS });
    try {
      const saved = await this.#services.saveSettings(this.#session.sessionToken, state.port);
      if (!this.#counters.isCurrent(load)) return;
      this.#releaseCheck();
      const port = portNameOf(saved);
      if (port !== this.#state.port) this.#counters.raise("port");
      const ports = port === "" || this.#state.ports.includes(port) ? this.#state.ports : [port, ...this.#state.ports];
      this.#set({ port, ports, lastLogged: null, saving: false });
      this.#log(this.#fill("pending.indicator.019", { "saved.port_name": port }));
      this.#services.notice();
    } catch (error) {
      if (!this.#counters.isCurrent(load)) return;
      this.#set({ saving: false });
      this.#log(this.#fill("pending.indicator.020", { [ERROR_TOKEN]: this.#errorText(error) }));
    }
  }

  // A lamp toggle flips the drawn lamp at once, whether its command goes out or not.
  toggleLamp(lamp: Lamp): Promise<void> {
    if (!this.#session.canEdit) return Promise.resolve();
    const wasOn = this.#state.lamps[lamp];
    this.#set({ lamps: { ...this.#state.lamps, [lamp]: !wasOn } });
    return this.presses.press(LAMP_ACTIONS[lamp][wasOn ? 1 : 0]);
  }

  allOff(): Promise<void> {
    if (!this.#session.canEdit) return Promise.resolve();
    this.#set({ lamps: { red: false, yellow: false, green: false } });
    return this.presses.press(A.allOff);
  }

  clearLog(): void {
    this.#set({ log: [] });
  }

  // Voids the checks under way; a running background check no longer holds back the next one.
  #releaseCheck(): void {
    this.#counters.raise("check");
    this.#runningCheck = null;
  }

  #checkText(port: string, result: PortCheckResult): string {
    if (result === "found") return this.#fill("indicator.portFound", { port });
    if (result === "missing") return this.#fill("indicator.portMissing", { port });
    return this.#text("indicator.portCheckFailed");
  }

  #text(key: string): string {
    return translate(key, this.#session.language);
  }

  #fill(key: string, values: Record<string, string>): string {
    return fillText(this.#text(key), values);
  }

  #errorText(error: unknown): string {
    return commandFailureText(error, this.#session.language);
  }

  #log(text: string): void {
    const entry: IndicatorLogEntry = { id: this.#nextId++, text, time: this.#services.now() };
    this.#set({ log: [entry, ...this.#state.log].slice(0, INDICATOR_LOG_LIMIT) });
  }

  #set(patch: Partial<IndicatorPageState>): void {
    this.#state = { ...this.#state, ...patch };
    for (const listener of this.#listeners) listener();
  }
}

const ERROR_TOKEN = "error instanceof Error ? error.message : String(error)";
