// The session a work page holds with the receiver, the same for every work page: the work started once the page is
// ready and stopped when it goes or its token changes, the realtime stream, the sample events and the page's
// binary event while the RF link is logically connected, the captures the page queues, and the link's state. The
// phases follow `transition` (workSessionMachine); this hook carries out its effects and hands the page what
// arrives. The page brings its own cycle detector (fed from the handlers), its capture call and its fields.

import { useCallback, useEffect, useRef, useState } from "react";
import type { SessionToken } from "../../shell/commands";
import { BACKEND_EVENTS } from "../../shell/generated/backendTables";
import type { StreamPoint } from "../../shell/realtime/realtimeTorqueRaw";
import {
  useRealtimeTorqueStream,
  type RealtimeTorqueStreamOptions,
  type RealtimeTorqueStreamState,
} from "../../shell/realtime/useRealtimeTorqueStream";
import { isRfLogicallyConnected, subscribeRfLink } from "../../shell/rfLink";
import { listen } from "../../shell/transport";
import {
  createWorkSessionController,
  type StopWorkCommand,
  type WorkSessionController,
  type WorkStartResult,
} from "../../shell/workSession";
import {
  initialWorkSession,
  transition,
  type WorkPhase,
  type WorkSessionEffect,
  type WorkSessionEvent,
  type WorkSessionState,
} from "./workSessionMachine";

export const SAMPLE_BATCH_EVENT = BACKEND_EVENTS.sampleBatch;
const SUBSCRIBE_RETRY_MS = 250;

export interface WorkSessionOptions<E> {
  sessionToken: SessionToken;
  // Work is started for every new key that is not null (the first start of the session, then the session's work
  // started again: the next step); a key started already in this session starts nothing. A null key starts nothing
  // and stops nothing: a changed token, the page leaving or `stop` ends the session.
  startKey: unknown;
  // A changed or null key ends the session first, so that each key is a session of its own.
  stopOnKeyChange?: boolean;
  // Whether what arrives reaches the page; the link as last reported when not given.
  linkGate?: () => boolean;
  startWork: (sessionToken: SessionToken) => Promise<unknown>;
  allowDisconnectedRecovery?: boolean;
  stopWork?: StopWorkCommand;
  // The realtime stream's options (its points reach `onRealtimePoints`).
  stream: Omit<RealtimeTorqueStreamOptions, "onPoints">;
  // Subscription attempts of the sample events, 250 ms apart (default 1).
  sampleAttempts?: number;
  // The sample events reach the page while the link is logically disconnected too.
  samplesWhileDisconnected?: boolean;
  // The page's binary event; none when null.
  binaryEvent?: string | null;
  // The window's "storage" event counts as a change of the RF link too.
  watchStorage?: boolean;
  // Sends one capture; its promise settles once the capture is answered or given up.
  capture: (entry: E) => Promise<unknown> | void;
}

// The page's part: read when needed, so it may change on every render.
export interface WorkSessionHandlers {
  // A start is about to be sent / the session's work is about to be stopped.
  onStarting?: () => void;
  onStopping?: () => void;
  onStarted?: () => void;
  onStartFailed?: (error: unknown) => void;
  onRealtimePoints?: (points: StreamPoint[]) => void;
  // A non-empty payload of the sample events.
  onSamples?: (samples: unknown[]) => void;
  onSampleEventsFailed?: (error: unknown) => void;
  // A payload of the page's binary event.
  onBinaryBatch?: (payload: unknown) => void;
  // The link was logically disconnected: the page drops its cycle and its live values.
  onLinkDown?: () => void;
}

export interface WorkSession<E> {
  phase: WorkPhase;
  rfConnected: boolean;
  stream: RealtimeTorqueStreamState;
  queueCapture(entry: E): void;
  // Ends the session now; settles as the stop of its work does (rejected when a stop was not confirmed). A later
  // key starts a new session.
  stop(): Promise<void>;
  // The machine's state now, for callbacks.
  current(): WorkSessionState;
}

export function useWorkSession<E>(options: WorkSessionOptions<E>, handlers: WorkSessionHandlers): WorkSession<E> {
  const { sessionToken, startKey } = options;
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const handlersRef = useRef(handlers);
  handlersRef.current = handlers;

  const machine = useRef<WorkSessionState | null>(null);
  machine.current ??= initialWorkSession(isRfLogicallyConnected());
  const [shown, setShown] = useState<{ phase: WorkPhase; linkUp: boolean }>(() => ({
    phase: machine.current?.phase ?? "idle",
    linkUp: machine.current?.linkUp ?? true,
  }));
  // The controller of each run; the runs of one session share theirs.
  const controllers = useRef(new Map<number, WorkSessionController>());
  // The keys started in the session now, and the stop of the session that ended last.
  const begunKeys = useRef(new Set<unknown>());
  const lastStop = useRef<Promise<void>>(Promise.resolve());

  // Gives whether the state took the event.
  const dispatch = useCallback((event: WorkSessionEvent, entry?: E): boolean => {
    const before = machine.current ?? initialWorkSession(isRfLogicallyConnected());
    const step = transition(before, event);
    machine.current = step.state;
    if (!step.accepted) return false;
    if (step.state.phase !== before.phase || step.state.linkUp !== before.linkUp) {
      setShown({ phase: step.state.phase, linkUp: step.state.linkUp });
    }
    for (const effect of step.effects) run(effect, entry);
    return true;
  }, []);

  // Effects run at once, in the order the transition gives them. `dispatch` keeps the first render's `run`, which
  // reads everything it needs through the refs.
  const run = (effect: WorkSessionEffect, entry: E | undefined) => {
    const now = optionsRef.current;
    switch (effect.kind) {
      case "startWork": {
        handlersRef.current.onStarting?.();
        const shared = effect.fresh ? undefined : controllers.current.get(effect.run - 1);
        const controller = shared ?? createWorkSessionController(now.sessionToken, now.stopWork);
        controllers.current.delete(effect.run - 1);
        controllers.current.set(effect.run, controller);
        controller
          .start({
            startWorkCommand: now.startWork as (token: SessionToken) => Promise<WorkStartResult>,
            allowDisconnectedRecovery: now.allowDisconnectedRecovery,
          })
          .then(
            () => dispatch({ type: "started", run: effect.run }),
            (failure: unknown) => dispatch({ type: "startFailed", run: effect.run, error: failure }),
          );
        return;
      }
      case "stopWork": {
        handlersRef.current.onStopping?.();
        const controller = controllers.current.get(effect.run);
        controllers.current.delete(effect.run);
        begunKeys.current.clear();
        const stopped = controller ? controller.stop() : Promise.resolve();
        lastStop.current = stopped.finally(() => dispatch({ type: "ended", run: effect.run }));
        lastStop.current.catch((failure: unknown) => console.error("RF work STOP failed", failure));
        return;
      }
      case "workStarted":
        handlersRef.current.onStarted?.();
        return;
      case "reportStartFailure":
        handlersRef.current.onStartFailed?.(effect.error);
        return;
      case "dropCycle":
        handlersRef.current.onLinkDown?.();
        return;
      case "sendCapture": {
        const settle = () => dispatch({ type: "captureSettled" });
        let sent: Promise<unknown> | void;
        try {
          sent = now.capture(entry as E);
        } catch (failure: unknown) {
          sent = Promise.reject(failure);
        }
        Promise.resolve(sent).then(settle, settle);
        return;
      }
    }
  };

  const linkUp = () => {
    const gate = optionsRef.current.linkGate;
    return gate ? gate() : (machine.current?.linkUp ?? false);
  };

  // A new token or leaving ends the session; each new key starts its work.
  useEffect(
    () => () => {
      dispatch({ type: "end" });
    },
    [sessionToken, dispatch],
  );
  useEffect(() => {
    if (startKey === null || begunKeys.current.has(startKey)) return undefined;
    begunKeys.current.add(startKey);
    dispatch({ type: "begin" });
    if (!(optionsRef.current.stopOnKeyChange ?? false)) return undefined;
    return () => {
      dispatch({ type: "end" });
    };
  }, [startKey, dispatch]);

  const stream = useRealtimeTorqueStream(sessionToken, {
    ...options.stream,
    onPoints: (points) => {
      if (linkUp()) handlersRef.current.onRealtimePoints?.(points);
    },
  });

  // The RF link.
  useEffect(() => {
    const check = () => void dispatch({ type: isRfLogicallyConnected() ? "linkUp" : "linkDown" });
    return subscribeRfLink(check, { otherWindows: optionsRef.current.watchStorage ?? false });
  }, [dispatch]);

  // The sample events, with the page's number of attempts.
  useEffect(() => {
    let alive = true;
    let release: (() => void) | null = null;
    let retry: ReturnType<typeof setTimeout> | null = null;
    let attempts = 0;
    const subscribe = () => {
      attempts += 1;
      listen<unknown>(SAMPLE_BATCH_EVENT, (message) => {
        const payload = message.payload;
        if (!alive || !Array.isArray(payload) || payload.length === 0) return;
        if (!linkUp() && !(optionsRef.current.samplesWhileDisconnected ?? false)) return;
        handlersRef.current.onSamples?.(payload);
      }).then(
        (unlisten) => {
          if (alive) release = unlisten;
          else unlisten();
        },
        (failure: unknown) => {
          if (!alive) return;
          if (attempts < (optionsRef.current.sampleAttempts ?? 1)) retry = setTimeout(subscribe, SUBSCRIBE_RETRY_MS);
          else handlersRef.current.onSampleEventsFailed?.(failure);
        },
      );
    };
    subscribe();
    return () => {
      alive = false;
      if (retry !== null) clearTimeout(retry);
      release?.();
    };
  }, [sessionToken]);

  // The page's binary event; a failed subscription is ignored.
  const binaryEvent = options.binaryEvent ?? null;
  useEffect(() => {
    if (binaryEvent === null) return undefined;
    let alive = true;
    let release: (() => void) | null = null;
    listen<unknown>(binaryEvent, (message) => {
      if (alive && linkUp()) handlersRef.current.onBinaryBatch?.(message.payload);
    }).then(
      (unlisten) => {
        if (alive) release = unlisten;
        else unlisten();
      },
      () => undefined,
    );
    return () => {
      alive = false;
      release?.();
    };
  }, [sessionToken, binaryEvent]);

  const queueCapture = useCallback((entry: E) => void dispatch({ type: "captureQueued" }, entry), [dispatch]);
  const current = useCallback(() => machine.current ?? initialWorkSession(isRfLogicallyConnected()), []);
  const stop = useCallback(() => (dispatch({ type: "end" }) ? lastStop.current : Promise.resolve()), [dispatch]);

  return { phase: shown.phase, rfConnected: shown.linkUp, stream, queueCapture, stop, current };
}
