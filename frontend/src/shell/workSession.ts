// Starting and stopping the RF work of a work screen: a start that fails because no receiver is connected detects
// the receiver once and starts once more, and a screen's controller stops every work context it started when the
// screen goes.

import { BACK_END_LANGUAGE, translate } from "../i18n";
import { isRfNotConnectedError } from "./commandClient";
import { autoDetectRfDongle, sendStaticTorqueStartWork, sendStaticTorqueStopWork, type SessionToken } from "./commands";
import { isRfLogicallyConnected, lastRfPort, markRfConnected, RF_HOST_ID } from "./rfLink";

// Raised on the window when a controller could not confirm the stop of one of its work contexts.
export const RF_WORK_STOP_FAILED_EVENT = "kestrane:rf-work-stop-failed";

// The failures a start of work raises itself, worded as the back end's own failures beside them are (they reach the
// same error line), whatever the current language.
export const RF_NOT_CONNECTED_TEXT = translate("workSession.rfNotConnected", BACK_END_LANGUAGE);
export const MISSING_CONTEXT_ID_TEXT = translate("workSession.missingContextId", BACK_END_LANGUAGE);

export interface WorkStartResult {
  frame_hex?: unknown;
  context_id?: unknown;
}

export interface DetectionDiagnostic {
  level: "info";
  event_kind: "auto_detect_connected";
  detail: string;
}

export interface StartWorkOptions<R extends WorkStartResult = WorkStartResult> {
  // Starts the mode's work; the static torque start (without automatic capture) when not given.
  startWorkCommand?: (sessionToken: SessionToken) => Promise<R>;
  // Exactly false: a link the operator disconnected is refused before anything is sent.
  allowDisconnectedRecovery?: boolean;
  onDetecting?: () => void;
  onDetected?: (diagnostic: DetectionDiagnostic) => void;
  signal?: AbortSignal;
}

function defaultStart<R>(sessionToken: SessionToken): Promise<R> {
  return sendStaticTorqueStartWork<R>(sessionToken);
}

// Fails with the signal's cancellation once it is cancelled, checked before each step; a detection or second start
// failure is passed on as it came. There is never a third start.
export async function startWorkWithRecovery<R extends WorkStartResult = WorkStartResult>(
  sessionToken: SessionToken,
  options: StartWorkOptions<R> = {},
): Promise<R> {
  const { signal } = options;
  const start = options.startWorkCommand ?? defaultStart<R>;
  signal?.throwIfAborted();
  if (options.allowDisconnectedRecovery === false && !isRfLogicallyConnected()) throw new Error(RF_NOT_CONNECTED_TEXT);
  try {
    return await start(sessionToken);
  } catch (failure: unknown) {
    if (!isRfNotConnectedError(failure)) throw failure;
  }
  signal?.throwIfAborted();
  options.onDetecting?.();
  signal?.throwIfAborted();
  const detected = await autoDetectRfDongle<{ port_name?: unknown } | null>(sessionToken, RF_HOST_ID, lastRfPort());
  signal?.throwIfAborted();
  const port = typeof detected?.port_name === "string" ? detected.port_name : "";
  if (port !== "") markRfConnected(port);
  options.onDetected?.({ level: "info", event_kind: "auto_detect_connected", detail: `AUTO_DETECT connected ${port}` });
  signal?.throwIfAborted();
  return start(sessionToken);
}

export interface WorkSessionController {
  start<R extends WorkStartResult>(options?: StartWorkOptions<R>): Promise<R>;
  // The first call cancels every start still under way, waits for all of them to settle and then stops the
  // contexts in the order they were started, one at a time; later calls answer the same outcome.
  stop(): Promise<void>;
}

export type StopWorkCommand = (sessionToken: SessionToken, contextId: string) => Promise<unknown>;

// One controller per work a screen runs. A context returned by a start that settles after `stop` began is still
// stopped, so no work is left running without an id that can end it.
export function createWorkSessionController(
  sessionToken: SessionToken,
  stopWork: StopWorkCommand = sendStaticTorqueStopWork,
): WorkSessionController {
  const cancel = new AbortController();
  const starts = new Set<Promise<unknown>>();
  const contexts: string[] = [];
  let stopping: Promise<void> | null = null;

  const stopAll = async () => {
    cancel.abort();
    await Promise.allSettled([...starts]);
    for (const contextId of contexts) {
      try {
        await stopWork(sessionToken, contextId);
      } catch (failure: unknown) {
        window.dispatchEvent(new CustomEvent(RF_WORK_STOP_FAILED_EVENT, { detail: { sessionToken, contextId } }));
        throw failure;
      }
    }
    contexts.length = 0;
  };

  return {
    start<R extends WorkStartResult>(options: StartWorkOptions<R> = {}): Promise<R> {
      const run = (async () => {
        const result = await startWorkWithRecovery<R>(sessionToken, { ...options, signal: cancel.signal });
        const contextId = result?.context_id;
        if (typeof contextId !== "string" || contextId === "") throw new Error(MISSING_CONTEXT_ID_TEXT);
        contexts.push(contextId);
        cancel.signal.throwIfAborted();
        return result;
      })();
      starts.add(run);
      const settled = () => void starts.delete(run);
      run.then(settled, settled);
      return run;
    },
    stop() {
      stopping ??= stopAll();
      return stopping;
    },
  };
}
