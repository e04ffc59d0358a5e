// The root component's listeners of back-end events: the tool's faults for the whole life of the page (their
// alerts only while a session exists) and the receiver's connection status while a session exists.

import { useCallback, useEffect, useRef, useState } from "react";
import { startRfReconnection, RF_CONNECTION_STATUS_EVENT, type RfConnectionStatus } from "./rfLink";
import { readToolFaultUpdate, startToolFaultAlerts, TOOL_FAULT_EVENT, type ToolFault, type ToolFaultAlerts } from "./toolFaults";
import { listen } from "./transport";
import type { SessionToken } from "./commands";

// Subscribes to `event` while `active` holds (and again whenever `key` changes); `onPayload` gets each payload.
// A subscription that answers after the effect ended is released at once, so StrictMode's extra mount leaves one.
function useBackendEvent(event: string, active: boolean, key: unknown, onPayload: (payload: unknown) => void) {
  const handler = useRef(onPayload);
  handler.current = onPayload;
  useEffect(() => {
    if (!active) return undefined;
    let ended = false;
    let release: (() => void) | null = null;
    listen<unknown>(event, (message) => {
      if (!ended) handler.current(message.payload);
    }).then(
      (unlisten) => {
        if (ended) unlisten();
        else release = unlisten;
      },
      () => undefined,
    );
    return () => {
      ended = true;
      release?.();
    };
  }, [event, active, key]);
}

// The active tool faults, updated by every event for the page's life, so a fault that clears or arises while
// nobody is signed in is shown as it is at the next sign-in. The alert of an event (tones, light tower,
// notification) runs only while `signedIn`, with `sessionToken`; it starts afresh when either changes.
// `endSession` is for the sign-out, called while the token still holds: it ends the alerts and turns off a tower
// that an alert has left lit.
export function useToolFaultIndicator(
  sessionToken: SessionToken | null,
  signedIn: boolean,
): { active: readonly ToolFault[]; endSession: () => Promise<void> } {
  const [active, setActive] = useState<readonly ToolFault[]>([]);
  const alerts = useRef<ToolFaultAlerts | null>(null);

  useEffect(() => {
    if (!signedIn) return undefined;
    const started = startToolFaultAlerts(sessionToken);
    alerts.current = started;
    return () => {
      started.stop();
      if (alerts.current === started) alerts.current = null;
    };
  }, [sessionToken, signedIn]);

  useBackendEvent(TOOL_FAULT_EVENT, true, null, (payload) => {
    const update = readToolFaultUpdate(payload);
    if (!update) return;
    setActive(update.active);
    alerts.current?.onUpdate(update);
  });
  const endSession = useCallback(async () => {
    await alerts.current?.endSession();
  }, []);
  return { active, endSession };
}

// Follows the receiver's connection status and reconnects it after its reader ended by itself, while a session
// with a token exists; a new token starts afresh.
export function useRfReconnection(sessionToken: SessionToken | null) {
  const reconnection = useRef<ReturnType<typeof startRfReconnection> | null>(null);
  useEffect(() => {
    if (!sessionToken) return undefined;
    const started = startRfReconnection(sessionToken);
    reconnection.current = started;
    return () => {
      started.stop();
      if (reconnection.current === started) reconnection.current = null;
    };
  }, [sessionToken]);
  useBackendEvent(RF_CONNECTION_STATUS_EVENT, Boolean(sessionToken), sessionToken, (payload) => {
    if (typeof payload === "object" && payload !== null) reconnection.current?.onStatus(payload as RfConnectionStatus);
  });
}
