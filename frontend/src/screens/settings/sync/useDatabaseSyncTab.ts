// The database sync tab's talk with the back end: the load of the shown kind, the outbox status read, save, sync
// now, the retry of the events that need attention and the kind switch with its question.
//
// Every action takes the session token, the kind (not the status read) and a fresh value of its own counter before
// it waits; its answer, its failure and its end count only while the tab is mounted with all three unchanged. A load
// advances the retry, save and sync counters, and has a counter of its own so that only the newest load fills the
// form; unmounting advances all of them. The state lives in the reducer of the model and is also kept in a ref, so
// that a second click in the same turn sees what the first one started.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { t, useLanguage, type LanguageCode } from "../../../i18n";
import { playAlarm } from "../../../shell/alarm";
import { showConfirmDialog } from "../../../shell/commandClient";
import { getSyncStatus, loadSyncTarget, retryAttentionSync, saveSyncTarget, syncNow, type SyncTargetKind } from "../../../shell/commands";
import { useGenerationCounters, type GenerationStamp } from "../../../shell/generationCounters";
import { useCapability, type PermissionLevel } from "../../../shell/sessionCapabilities";
import {
  databaseSyncReducer,
  INITIAL_DATABASE_SYNC_STATE,
  isDirty,
  isLocked,
  KIND_NAMES,
  loadedTargetOf,
  mayRetry,
  maySave,
  maySync,
  rescheduledCountOf,
  savedTargetOf,
  saveInputOf,
  syncFailureOf,
  syncRunResultOf,
  syncStatusOf,
  type ActionError,
  type BusyFlag,
  type DatabaseSyncAction,
  type DatabaseSyncState,
} from "./databaseSyncModel";

type Counter = "retry" | "save" | "sync" | "status" | "load";
const ACTION_COUNTERS: readonly Counter[] = ["retry", "save", "sync"];
const ALL_COUNTERS: readonly Counter[] = [...ACTION_COUNTERS, "status", "load"];

export const STATUS_FIRST_READ_KEY = "pending.https.sync.001";
export const STATUS_AFTER_ACTION_KEY = "pending.https.sync.004";

// What an action took before it waited.
interface Capture {
  stamp: GenerationStamp<Counter>;
  token: string;
  kind: SyncTargetKind | null;
}

export function useDatabaseSyncTab(
  sessionToken: string,
  currentPermission: string,
  onPendingOutboxCount: (count: number) => void,
) {
  const [language] = useLanguage();
  const mayManage = useCapability((currentPermission || "[A]") as PermissionLevel, "manage_server_settings");
  const counters = useGenerationCounters<Counter>([]);
  const [state, setState] = useState<DatabaseSyncState>(INITIAL_DATABASE_SYNC_STATE);
  const stateRef = useRef<DatabaseSyncState>(INITIAL_DATABASE_SYNC_STATE);
  const tokenRef = useRef(sessionToken);
  const mountedRef = useRef(false);
  const pendingCallback = useRef(onPendingOutboxCount);

  useLayoutEffect(() => {
    tokenRef.current = sessionToken;
    pendingCallback.current = onPendingOutboxCount;
  });

  useEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
      for (const counter of ALL_COUNTERS) counters.raise(counter);
    };
  }, [counters]);

  const dispatch = useCallback((action: DatabaseSyncAction) => {
    stateRef.current = databaseSyncReducer(stateRef.current, action);
    setState(stateRef.current);
  }, []);

  const capture = useCallback(
    (counter: Counter, withKind: boolean): Capture => ({
      stamp: counters.begin(counter),
      token: tokenRef.current,
      kind: withKind ? stateRef.current.kind : null,
    }),
    [counters],
  );

  const isCurrent = useCallback(
    (taken: Capture) =>
      mountedRef.current &&
      counters.isCurrent(taken.stamp) &&
      taken.token === tokenRef.current &&
      (taken.kind === null || taken.kind === stateRef.current.kind),
    [counters],
  );

  const readStatus = useCallback(
    async (errorKey: string) => {
      const taken = capture("status", false);
      try {
        const counts = syncStatusOf(await getSyncStatus(taken.token));
        if (!isCurrent(taken)) return;
        pendingCallback.current(counts.pending);
        dispatch({ type: "status", attentionCount: counts.attention });
      } catch {
        if (isCurrent(taken)) dispatch({ type: "statusFailed", key: errorKey });
      }
    },
    [capture, isCurrent, dispatch],
  );

  useEffect(() => {
    void readStatus(STATUS_FIRST_READ_KEY);
  }, [sessionToken, readStatus]);

  const { kind } = state;
  useEffect(() => {
    for (const counter of ACTION_COUNTERS) counters.raise(counter);
    dispatch({ type: "loadStarted" });
    const taken = capture("load", true);
    loadSyncTarget<unknown>(taken.token, kind).then(
      (answer) => {
        if (isCurrent(taken)) dispatch({ type: "loaded", target: loadedTargetOf(answer) });
      },
      () => {
        if (isCurrent(taken)) dispatch({ type: "loadFailed" });
      },
    );
  }, [sessionToken, kind, counters, capture, isCurrent, dispatch]);

  // One save, sync or retry: its flag is up while it waits, and its answer, failure and end count only while current.
  const runAction = async (
    counter: Counter,
    flag: BusyFlag,
    call: (token: string, kind: SyncTargetKind) => Promise<unknown>,
    succeeded: (answer: unknown) => void,
    failure: (error: unknown) => ActionError,
  ) => {
    const taken = capture(counter, true);
    dispatch({ type: "busy", flag, value: true });
    try {
      const answer = await call(taken.token, taken.kind as SyncTargetKind);
      if (!isCurrent(taken)) return;
      succeeded(answer);
    } catch (error) {
      if (!isCurrent(taken)) return;
      dispatch({ type: "actionFailed", error: failure(error) });
    }
    if (isCurrent(taken)) dispatch({ type: "busy", flag, value: false });
  };

  const save = async () => {
    const current = stateRef.current;
    if (!maySave(current, mayManage)) return;
    const input = saveInputOf(current);
    await runAction(
      "save",
      "saving",
      (token) => saveSyncTarget<unknown>(token, input),
      (answer) => {
        dispatch({ type: "saved", target: savedTargetOf(answer, input) });
        playAlarm("NOTICE");
      },
      (error) => ({ key: "pending.https.sync.003", error }),
    );
  };

  const sync = async () => {
    if (!maySync(stateRef.current, mayManage)) return;
    await runAction(
      "sync",
      "syncing",
      (token, kind) => syncNow<unknown>(token, kind),
      (answer) => {
        dispatch({ type: "synced", result: syncRunResultOf(answer) });
        void readStatus(STATUS_AFTER_ACTION_KEY);
      },
      syncFailureOf,
    );
  };

  const retry = async () => {
    if (!mayRetry(stateRef.current, mayManage)) return;
    await runAction(
      "retry",
      "retrying",
      (token, kind) => retryAttentionSync<unknown>(token, kind),
      (answer) => {
        dispatch({ type: "retried", count: rescheduledCountOf(answer) });
        void readStatus(STATUS_AFTER_ACTION_KEY);
      },
      (error) => ({ key: "pending.https.sync.007", error }),
    );
  };

  const chooseKind = async (chosen: SyncTargetKind) => {
    const current = stateRef.current;
    if (chosen === current.kind || isLocked(current, mayManage)) return;
    if (isDirty(current)) {
      const token = tokenRef.current;
      dispatch({ type: "busy", flag: "confirming", value: true });
      let confirmed = false;
      try {
        confirmed = await showConfirmDialog(
          t("sync.confirmSwitchTargetDiscardsChanges", undefined, language),
          KIND_NAMES[chosen],
          t("btn.cancel", undefined, language),
        );
      } catch {
        confirmed = false;
      }
      if (!mountedRef.current) return;
      dispatch({ type: "busy", flag: "confirming", value: false });
      if (!confirmed || token !== tokenRef.current || stateRef.current.kind !== current.kind) return;
    }
    dispatch({ type: "kindChosen", kind: chosen });
  };

  return {
    state,
    mayManage,
    chooseKind,
    save,
    sync,
    retry,
    editUrl: (url: string) => dispatch({ type: "urlEdited", url }),
    editEnabled: (enabled: boolean) => dispatch({ type: "enabledEdited", enabled }),
    typeToken: (token: string) => dispatch({ type: "tokenTyped", token }),
    setClearToken: (clear: boolean) => dispatch({ type: "clearTokenSet", clear }),
  };
}

export type DatabaseSyncTabControls = ReturnType<typeof useDatabaseSyncTab>;

// What each part of the screen is drawn from.
export interface DatabaseSyncSectionProps {
  controls: DatabaseSyncTabControls;
  language: LanguageCode;
}
