// The state of the read-only API tab and what its controls do: the status load (forced on opening and on a new
// session token or permission, plain on refresh), the save of the form and the copy buttons.
// Loads and saves share one request counter: only the newest of them, for the identity it was made for, changes
// the tab. Copies have a counter of their own and report only while no request has started since.

import { useCallback, useEffect, useRef, useState } from "react";
import { getReadApiStatus, saveReadApiSettings } from "../../../shell/commands";
import { useGenerationCounters } from "../../../shell/generationCounters";
import { useCapability, type PermissionLevel } from "../../../shell/sessionCapabilities";
import { useTorqueUnit } from "../../../shell/units";
import { identityOf, portOf, readApiStatusOf, type ReadApiStatus } from "./readApiModel";

export interface ReadApiForm {
  enabled: boolean;
  bindIp: string;
  port: string;
}

const EMPTY_FORM: ReadApiForm = { enabled: false, bindIp: "", port: "" };

export type ClipboardWriter = (text: string) => Promise<void>;

function webViewClipboard(text: string): Promise<void> {
  const clipboard = globalThis.navigator?.clipboard;
  if (!clipboard) return Promise.reject(new Error("no clipboard"));
  return clipboard.writeText(text);
}

function formOf(status: ReadApiStatus): ReadApiForm {
  return { enabled: status.settings.enabled, bindIp: status.settings.bindIp, port: String(status.settings.port) };
}

export function useReadApiTab(sessionToken: string, currentPermission: string, writeClipboard: ClipboardWriter = webViewClipboard) {
  const canManage = useCapability((currentPermission || "[C]") as PermissionLevel, "manage_server_settings");
  const [unit] = useTorqueUnit();
  const identity = identityOf(sessionToken, currentPermission);
  const counters = useGenerationCounters<"request" | "copy">([identity]);

  const [loaded, setLoaded] = useState<{ identity: string; status: ReadApiStatus } | null>(null);
  const [form, setForm] = useState<ReadApiForm>(EMPTY_FORM);
  const [busy, setBusyState] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [feedback, setFeedback] = useState<string | null>(null);
  // Read by the handlers between renders, so that a second click in the same turn sees the first one.
  const busyRef = useRef(true);
  const dirtyRef = useRef(false);
  const setBusy = (value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  };
  const status = loaded && loaded.identity === identity ? loaded.status : null;

  const load = useCallback(
    async (forced: boolean) => {
      if (busyRef.current && !forced) return;
      const stamp = counters.begin("request");
      setBusy(true);
      setError(null);
      setFeedback(null);
      if (forced) {
        dirtyRef.current = false;
        setLoaded(null);
        setForm(EMPTY_FORM);
      }
      try {
        const answer = readApiStatusOf(await getReadApiStatus(sessionToken));
        if (!counters.isCurrent(stamp)) return;
        setLoaded({ identity, status: answer });
        if (!dirtyRef.current) setForm(formOf(answer));
      } catch {
        if (!counters.isCurrent(stamp)) return;
        setLoaded(null);
        setError("readApi.loadFailed");
      }
      if (counters.isCurrent(stamp)) setBusy(false);
    },
    // `identity` is made of the token and the permission.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [counters, identity],
  );

  useEffect(() => {
    void load(true);
    return () => {
      counters.raise("request");
      counters.raise("copy");
    };
  }, [load, counters]);

  const edit = useCallback((change: Partial<ReadApiForm>) => {
    dirtyRef.current = true;
    setForm((current) => ({ ...current, ...change }));
  }, []);

  const save = useCallback(async () => {
    if (!canManage || !status || busyRef.current) return;
    const port = portOf(form.port);
    const bindIp = form.bindIp.trim();
    if (port === null || bindIp === "") {
      setFeedback(null);
      setError("readApi.saveFailed");
      return;
    }
    const stamp = counters.begin("request");
    setBusy(true);
    setError(null);
    setFeedback(null);
    try {
      const answer = readApiStatusOf(await saveReadApiSettings(sessionToken, { enabled: form.enabled, bindIp, port, unit }));
      if (!counters.isCurrent(stamp)) return;
      setLoaded({ identity, status: answer });
      dirtyRef.current = false;
      setForm(formOf(answer));
      if (answer.lastError === null) setFeedback("readApi.saved");
    } catch {
      if (!counters.isCurrent(stamp)) return;
      setError("readApi.saveFailed");
    }
    if (counters.isCurrent(stamp)) setBusy(false);
  }, [canManage, status, form, counters, sessionToken, unit, identity]);

  const copy = useCallback(
    async (text: string) => {
      const request = counters.stamp("request");
      const mine = counters.begin("copy");
      setError(null);
      setFeedback(null);
      let copied = true;
      try {
        await writeClipboard(text);
      } catch {
        copied = false;
      }
      if (!counters.isCurrent(request, mine)) return;
      if (copied) setFeedback("readApi.copied");
      else setError("readApi.copyFailed");
    },
    [counters, writeClipboard],
  );

  return {
    canManage,
    unit,
    status,
    form,
    busy,
    error,
    feedback,
    refresh: () => load(false),
    edit,
    save,
    copy,
  };
}

export type ReadApiTabState = ReturnType<typeof useReadApiTab>;
