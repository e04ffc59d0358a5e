// The RF receiver's link as the front-end knows it, the one record every screen of the window reads: whether the
// receiver is logically connected, and the port of the last connected receiver. What moves it is the back end: its
// connection status events (`applyRfConnectionStatus`) and the answers of the receiver commands (the receiver page,
// the start-work recovery and the automatic reconnection below mark the port they got). The record is kept as two
// stored preferences so that it outlives a restart of the program: the work screens show what the last session
// left, and the first detection tries the last port. Around it: the automatic reconnection after the receiver's
// reader ended by itself.
//
// Screens read the link with `isRfLogicallyConnected` and `lastRfPort` and learn of a change through
// `subscribeRfLink`; only the operations here write it.

import { autoDetectRfDongle, type SessionToken } from "./commands";
import { BACKEND_EVENTS, RF_DISCONNECT_REASONS } from "./generated/backendTables";
import { createStoredPreference } from "./storedPreference";

export const RF_LOGICAL_CONNECTION_KEY = "kestrane:rf-logical-connection";
export const RF_LAST_PORT_KEY = "kestrane:last-rf-dongle-port";
// Raised on the window, synchronously, after every write of the logical connection by the operations below.
export const RF_LOGICAL_CONNECTION_EVENT = "kestrane:rf-logical-connection-changed";
// Every detection from the front-end names this host.
export const RF_HOST_ID = "01:02:03:04";
export const RF_CONNECTION_STATUS_EVENT = BACKEND_EVENTS.rfConnectionStatus;
export const RECONNECT_DELAY_MS = 1000;

export type RfDisconnectReason = keyof typeof RF_DISCONNECT_REASONS;
// The one reason for which the front-end reconnects: the reader ended by itself, nobody asked for it.
export const READER_DISCONNECTED: RfDisconnectReason = "reader_disconnected";

export interface RfConnectionStatus {
  status?: unknown;
  port_name?: unknown;
  baud_rate?: unknown;
  reason?: unknown;
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

type LogicalConnection = "connected" | "disconnected";

// A fresh installation (no entry), or a storage that cannot be read, counts as connected.
const logicalConnection = createStoredPreference<LogicalConnection>({
  key: RF_LOGICAL_CONNECTION_KEY,
  parse: (stored) => (stored === "disconnected" ? "disconnected" : "connected"),
  outsideWindow: "connected",
});

// The empty text stands for "no port stored".
const lastPort = createStoredPreference<string>({
  key: RF_LAST_PORT_KEY,
  parse: (stored) => stored ?? "",
  outsideWindow: "",
});

function announceChange(): void {
  window.dispatchEvent(new Event(RF_LOGICAL_CONNECTION_EVENT));
}

// Throws when the storage cannot be written: the caller learns that the link state did not change.
export function markRfConnected(portName: string): void {
  logicalConnection.write("connected");
  lastPort.write(portName);
  announceChange();
}

// `port`, when given, is the port that was connected: it becomes the last port before the link is marked
// disconnected. Without it the last port stays as it is. Throws when the storage cannot be written.
export function markRfDisconnected(port: string | null = null): void {
  if (port !== null) lastPort.write(port);
  logicalConnection.write("disconnected");
  announceChange();
}

export function isRfLogicallyConnected(): boolean {
  return logicalConnection.read() !== "disconnected";
}

// The port every detection tries first; null when none is stored.
export function lastRfPort(): string | null {
  return nonEmptyText(lastPort.read());
}

// Calls `listener` after every change of the link made in this window and, with `otherWindows`, on every storage
// event, by which the web view tells of a write another of its windows made; returns the function that removes it.
export function subscribeRfLink(listener: () => void, options: { otherWindows?: boolean } = {}): () => void {
  const otherWindows = options.otherWindows ?? false;
  window.addEventListener(RF_LOGICAL_CONNECTION_EVENT, listener);
  if (otherWindows) window.addEventListener("storage", listener);
  return () => {
    window.removeEventListener(RF_LOGICAL_CONNECTION_EVENT, listener);
    if (otherWindows) window.removeEventListener("storage", listener);
  };
}

// The code of a disconnected status's reason (the back end's table of reasons, generated); null for none it knows.
export function rfDisconnectReason(record: RfConnectionStatus): RfDisconnectReason | null {
  for (const [code, text] of Object.entries(RF_DISCONNECT_REASONS)) {
    if (record.reason === text) return code as RfDisconnectReason;
  }
  return null;
}

// The link follows a status event: "connected" with a port marks it connected there; "disconnected" marks it
// disconnected unless the event names another port than the stored last one; anything else changes nothing.
export function applyRfConnectionStatus(record: RfConnectionStatus): void {
  if (record.status === "connected") {
    const port = nonEmptyText(record.port_name);
    if (port !== null) markRfConnected(port);
    return;
  }
  if (record.status !== "disconnected") return;
  const port = nonEmptyText(record.port_name);
  const last = lastRfPort();
  if (port !== null && last !== null && port !== last) return;
  markRfDisconnected();
}

export type RfDetect = (sessionToken: SessionToken, lastPort: string | null) => Promise<unknown>;

const detectWithHost: RfDetect = (sessionToken, lastPort) => autoDetectRfDongle(sessionToken, RF_HOST_ID, lastPort);

export interface RfReconnection {
  // Feeds one "kestrane://rf-connection-status" record.
  onStatus(record: RfConnectionStatus): void;
  // Ends the reconnection for good: no timer is left and an attempt in flight changes nothing when it answers.
  stop(): void;
}

// The automatic reconnection of one session. After a "reader disconnected" of the port in use it sends a detection
// one second later, and again one second after every failure, for as long as the reconnection stays wanted. At most
// one timer and one attempt exist at a time; a newer request restarts the pending timer, and an attempt that
// answers after a newer request (failed, or succeeded for an older one) is followed by the next attempt a second
// later, so a second disconnect is never left without an attempt of its own.
export function startRfReconnection(sessionToken: SessionToken, detect: RfDetect = detectWithHost): RfReconnection {
  let running = true;
  let wanted = false;
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let inFlight = false;

  const clearTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const callOff = () => {
    wanted = false;
    generation += 1;
    clearTimer();
  };

  const schedule = () => {
    if (!running || !wanted || inFlight) return;
    clearTimer();
    const scheduled = generation;
    timer = setTimeout(() => attempt(scheduled), RECONNECT_DELAY_MS);
  };

  const attempt = (scheduled: number) => {
    timer = null;
    if (!running || !wanted || generation !== scheduled) return;
    inFlight = true;
    const settle = (connected: boolean) => {
      inFlight = false;
      if (connected) wanted = false;
      else schedule();
    };
    let started: Promise<unknown>;
    try {
      started = detect(sessionToken, lastRfPort());
    } catch {
      started = Promise.reject(new Error("detection could not start"));
    }
    started.then(
      (answer) => {
        const port = nonEmptyText((answer as { port_name?: unknown } | null)?.port_name);
        if (!running || !wanted || generation !== scheduled || port === null) return settle(false);
        try {
          markRfConnected(port);
        } catch {
          return settle(false);
        }
        settle(true);
      },
      () => settle(false),
    );
  };

  return {
    onStatus(record) {
      if (!running) return;
      try {
        applyRfConnectionStatus(record);
      } catch {
        // A storage that cannot be written leaves the link as it was; the reconnection still follows the event.
      }
      if (record.status === "connected") return callOff();
      if (isRfLogicallyConnected()) return;
      if (rfDisconnectReason(record) !== READER_DISCONNECTED) return callOff();
      wanted = true;
      generation += 1;
      schedule();
    },
    stop() {
      running = false;
      generation += 1;
      clearTimer();
    },
  };
}
