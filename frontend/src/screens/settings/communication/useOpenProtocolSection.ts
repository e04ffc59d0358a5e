// The Open Protocol section of the communication page: its load on opening and on a token or edit-right change, the
// server status poll, start and stop, and the save of its five settings through the page's one save lock.
// Each answer carries the stamp of its concern (load, status, settings) and is dropped once a newer request of that
// concern, a start or stop (for the status), a reload or the page's end has voided it.

import { useCallback, useEffect, useReducer } from "react";
import { t, useLanguage } from "../../../i18n";
import { playAlarm } from "../../../shell/alarm";
import { showConfirmDialog } from "../../../shell/commandClient";
import {
  getOpenProtocolSettings,
  openProtocolServerStatus,
  saveOpenProtocolSettings,
  startOpenProtocolServer,
  stopOpenProtocolServer,
} from "../../../shell/commands";
import { useGenerationCounters } from "../../../shell/generationCounters";
import type { SaveLock } from "../../../shell/saveLock";
import { useCapability, type PermissionLevel } from "../../../shell/sessionCapabilities";
import { usePollAfterAnswer } from "../../../shell/settingsPolling";
import { commandFailureMessage } from "./communicationModel";
import {
  INITIAL_OPEN_PROTOCOL_STATE,
  OPEN_PROTOCOL,
  openProtocolReducer,
  openProtocolSaveInput,
  openProtocolSettingsOf,
  type OpenProtocolSettings,
  type OpenProtocolStatus,
} from "./openProtocolModel";

type Concern = "load" | "status" | "settings";

interface SaveAnswer {
  settings?: unknown;
  open_protocol_apply_error?: string | null;
}

export function useOpenProtocolSection(sessionToken: string, currentPermission: string, saveLock: SaveLock) {
  const [language] = useLanguage();
  const canEdit = useCapability((currentPermission || "[C]") as PermissionLevel, "edit_live_targets");
  const counters = useGenerationCounters<Concern>([sessionToken, canEdit]);
  const [state, dispatch] = useReducer(openProtocolReducer, INITIAL_OPEN_PROTOCOL_STATE);
  const saving = saveLock.busy;

  useEffect(() => {
    counters.voidAll();
    dispatch({ type: "reload" });
    const load = counters.begin("load");
    getOpenProtocolSettings<unknown>(sessionToken).then(
      (record) => {
        if (!counters.isCurrent(load)) return;
        const settings = openProtocolSettingsOf(record);
        if (settings) dispatch({ type: "loaded", settings });
        else dispatch({ type: "message", message: { key: "communication.loadOpenProtocolFailed" } });
      },
      () => {
        if (counters.isCurrent(load)) {
          dispatch({ type: "message", message: { key: "communication.loadOpenProtocolFailed" } });
        }
      },
    );
  }, [counters, sessionToken, canEdit]);

  const readStatus = useCallback(async () => {
    const stamp = counters.begin("status");
    try {
      const status = await openProtocolServerStatus<OpenProtocolStatus>(sessionToken);
      if (counters.isCurrent(stamp) && status && typeof status === "object") dispatch({ type: "status", status });
    } catch {
      if (counters.isCurrent(stamp)) {
        dispatch({ type: "message", message: { key: "communication.loadStatusFailed", protocol: OPEN_PROTOCOL } });
      }
    }
  }, [counters, sessionToken]);

  usePollAfterAnswer(readStatus, { enabled: true, resetKey: `${sessionToken}|${canEdit}` });

  const actionsBlocked = !canEdit || saving || state.serverBusy;

  const start = async () => {
    if (actionsBlocked) return;
    const load = counters.stamp("load");
    dispatch({ type: "serverBusy", busy: true });
    try {
      await startOpenProtocolServer(sessionToken);
      if (!counters.isCurrent(load)) return;
      counters.raise("status");
      dispatch({ type: "started" });
    } catch (error) {
      if (!counters.isCurrent(load)) return;
      const message = commandFailureMessage("communication.startFailed", OPEN_PROTOCOL, error, language);
      dispatch({ type: "message", message });
    } finally {
      if (counters.isCurrent(load)) dispatch({ type: "serverBusy", busy: false });
    }
  };

  const stop = async () => {
    if (actionsBlocked) return;
    const load = counters.stamp("load");
    dispatch({ type: "serverBusy", busy: true });
    let confirmed = false;
    try {
      confirmed = await showConfirmDialog(
        t("communication.confirmStopOpenProtocol", undefined, language),
        t("communication.stop", undefined, language),
        t("btn.cancel", undefined, language),
      );
    } catch (error) {
      if (counters.isCurrent(load)) {
        const message = commandFailureMessage("communication.stopFailed", OPEN_PROTOCOL, error, language);
        dispatch({ type: "message", message });
      }
    }
    if (!counters.isCurrent(load)) return;
    if (!confirmed) {
      dispatch({ type: "serverBusy", busy: false });
      return;
    }
    try {
      await stopOpenProtocolServer(sessionToken);
      if (!counters.isCurrent(load)) return;
      counters.raise("status");
      dispatch({ type: "stopped" });
    } catch (error) {
      if (!counters.isCurrent(load)) return;
      const message = commandFailureMessage("communication.stopFailed", OPEN_PROTOCOL, error, language);
      dispatch({ type: "message", message });
    } finally {
      if (counters.isCurrent(load)) dispatch({ type: "serverBusy", busy: false });
    }
  };

  const change = (patch: Partial<OpenProtocolSettings>) => {
    if (canEdit && !saving) dispatch({ type: "change", patch });
  };

  const save = async (form: HTMLFormElement | null) => {
    if (!canEdit || !state.loaded || saving) return;
    const load = counters.stamp("load");
    const stamp = counters.begin("settings");
    const input = openProtocolSaveInput(state.form);
    const outcome = await saveLock.run(
      () => saveOpenProtocolSettings<SaveAnswer>(sessionToken, { ...input }),
      form,
    );
    if (!counters.isCurrent(load, stamp)) return;
    if (outcome.status === "failed") {
      const message = commandFailureMessage("communication.saveOpenProtocolFailed", OPEN_PROTOCOL, outcome.error, language);
      dispatch({ type: "message", message });
      return;
    }
    if (outcome.status !== "saved") return;
    const applyError = outcome.value?.open_protocol_apply_error || null;
    dispatch({ type: "saved", settings: openProtocolSettingsOf(outcome.value?.settings), applyError });
    if (!applyError) playAlarm("NOTICE");
    await readStatus();
  };

  return {
    state,
    canEdit,
    saving,
    actionsBlocked,
    start,
    stop,
    change,
    save,
    restore: () => dispatch({ type: "restore" }),
  };
}

export type OpenProtocolSection = ReturnType<typeof useOpenProtocolSection>;
