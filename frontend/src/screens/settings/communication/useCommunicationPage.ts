// The state of the communication page and what its controls do: the loads on mounting and on a token or capability
// change, the TCP and RTU status polls, start and stop of both servers, the save and the port list.
// Every answer carries a stamp of its kind and is dropped once a newer request of that kind, a reload or the page's
// end has voided it.

import { useCallback, useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../../../i18n";
import { playAlarm } from "../../../shell/alarm";
import { showConfirmDialog } from "../../../shell/commandClient";
import {
  getCommunicationSettings,
  listModbusRegisterMap,
  listSerialPorts,
  modbusRtuServerStatus,
  modbusTcpServerStatus,
  saveCommunicationSettings,
  startModbusRtuServer,
  startModbusTcpServer,
  stopModbusRtuServer,
  stopModbusTcpServer,
} from "../../../shell/commands";
import { useGenerationCounters, type GenerationStamp } from "../../../shell/generationCounters";
import { useSaveLock } from "../../../shell/saveLock";
import { useCapability, type PermissionLevel } from "../../../shell/sessionCapabilities";
import { usePollAfterAnswer } from "../../../shell/settingsPolling";
import {
  commandFailureMessage,
  DEFAULT_COMMUNICATION_SETTINGS,
  isSettingsRecord,
  RTU_RUNNING,
  RTU_STOPPED,
  saveInputOf,
  settingsOfRecord,
  type CommunicationSettings,
  type DialogKind,
  type ModbusRtuStatus,
  type ModbusTcpStatus,
  type PageMessage,
} from "./communicationModel";

type Kind = "settings" | "map" | "ports" | "tcpStatus" | "rtuStatus" | "save";
export type Server = "tcp" | "rtu";

interface SaveAnswer {
  settings: Record<string, unknown>;
  modbus_tcp_apply_error?: string | null;
  modbus_rtu_apply_error?: string | null;
}

export function useCommunicationPage(sessionToken: string, currentPermission: string) {
  const [language] = useLanguage();
  const canEdit = useCapability((currentPermission || "[C]") as PermissionLevel, "manage_communication_layout");
  const counters = useGenerationCounters<Kind>([sessionToken, canEdit]);
  const saveLock = useSaveLock(counters);
  const saving = saveLock.busy;

  const [settingsId, setSettingsId] = useState("");
  const [baseline, setBaseline] = useState<CommunicationSettings>(DEFAULT_COMMUNICATION_SETTINGS);
  const [edited, setEdited] = useState<CommunicationSettings>(DEFAULT_COMMUNICATION_SETTINGS);
  const [loaded, setLoaded] = useState(false);
  const [saved, setSaved] = useState(false);
  const [mapRows, setMapRows] = useState<unknown[]>([]);
  const [ports, setPorts] = useState<string[] | null>(null);
  const [portsFailed, setPortsFailed] = useState(false);
  const [portsLoading, setPortsLoading] = useState(false);
  const [tcpStatus, setTcpStatus] = useState<ModbusTcpStatus | null>(null);
  const [tcpRunning, setTcpRunning] = useState(false);
  const [tcpBusy, setTcpBusy] = useState(false);
  const [tcpMessage, setTcpMessage] = useState<PageMessage | null>(null);
  const [rtuStatus, setRtuStatus] = useState<ModbusRtuStatus | null>(null);
  const [rtuBusy, setRtuBusy] = useState(false);
  const [rtuMessage, setRtuMessage] = useState<PageMessage | null>(null);
  const [settingsMessage, setSettingsMessage] = useState<PageMessage | null>(null);
  const [dialog, setDialog] = useState<DialogKind | null>(null);
  const opener = useRef<HTMLElement | null>(null);

  const loadPorts = useCallback(() => {
    const stamp = counters.begin("ports");
    setPortsLoading(true);
    listSerialPorts<unknown>(sessionToken).then(
      (names) => {
        if (!counters.isCurrent(stamp)) return;
        setPorts(Array.isArray(names) ? names.filter((name): name is string => typeof name === "string") : []);
        setPortsFailed(false);
        setPortsLoading(false);
      },
      () => {
        if (!counters.isCurrent(stamp)) return;
        setPortsFailed(true);
        setPortsLoading(false);
      },
    );
  }, [counters, sessionToken]);

  useEffect(() => {
    counters.voidAll();
    setTcpBusy(false);
    setRtuBusy(false);
    setPorts(null);
    setPortsFailed(false);
    setPortsLoading(false);
    setLoaded(false);
    const settingsLoad = counters.begin("settings");
    getCommunicationSettings<unknown>(sessionToken).then(
      (record) => {
        if (!counters.isCurrent(settingsLoad)) return;
        if (!isSettingsRecord(record)) {
          setSettingsMessage({ key: "communication.loadSettingsFailed" });
          return;
        }
        const { id, settings } = settingsOfRecord(record);
        setSettingsId(id);
        setBaseline(settings);
        setEdited(settings);
        setLoaded(true);
      },
      () => {
        if (counters.isCurrent(settingsLoad)) setSettingsMessage({ key: "communication.loadSettingsFailed" });
      },
    );
    const mapLoad = counters.begin("map");
    listModbusRegisterMap<unknown>(sessionToken).then(
      (rows) => {
        if (counters.isCurrent(mapLoad)) setMapRows(Array.isArray(rows) ? rows : []);
      },
      () => {
        if (counters.isCurrent(mapLoad)) setSettingsMessage({ key: "communication.loadMapFailed" });
      },
    );
    if (canEdit) loadPorts();
  }, [counters, sessionToken, canEdit, loadPorts]);

  const readTcpStatus = useCallback(async () => {
    const stamp = counters.begin("tcpStatus");
    try {
      const status = await modbusTcpServerStatus<ModbusTcpStatus>(sessionToken);
      if (!counters.isCurrent(stamp)) return;
      setTcpStatus(status);
      setTcpRunning(Boolean(status?.running));
    } catch {
      if (counters.isCurrent(stamp)) setTcpMessage({ key: "communication.loadStatusFailed", protocol: "Modbus TCP" });
    }
  }, [counters, sessionToken]);

  // Hands back the status read, or null when it failed or was voided.
  const readRtuStatus = useCallback(async (): Promise<ModbusRtuStatus | null> => {
    const stamp = counters.begin("rtuStatus");
    try {
      const status = await modbusRtuServerStatus<ModbusRtuStatus>(sessionToken);
      if (!counters.isCurrent(stamp)) return null;
      setRtuStatus(status);
      return status;
    } catch {
      if (counters.isCurrent(stamp)) setRtuMessage({ key: "communication.loadStatusFailed", protocol: "Modbus RTU" });
      return null;
    }
  }, [counters, sessionToken]);

  const pollKey = `${sessionToken}|${canEdit}`;
  usePollAfterAnswer(readTcpStatus, { enabled: true, resetKey: pollKey });
  usePollAfterAnswer(readRtuStatus, { enabled: true, resetKey: pollKey });

  // True while neither the page was reloaded nor left since `load` was taken.
  const stillLoaded = (load: GenerationStamp<Kind>) => counters.isCurrent(load);

  const startServer = async (server: Server) => {
    if (!canEdit || saving) return;
    const protocol = server === "tcp" ? "Modbus TCP" : "Modbus RTU";
    const setBusy = server === "tcp" ? setTcpBusy : setRtuBusy;
    const setMessage = server === "tcp" ? setTcpMessage : setRtuMessage;
    const load = counters.stamp("settings");
    setBusy(true);
    setMessage(null);
    try {
      await (server === "tcp" ? startModbusTcpServer(sessionToken) : startModbusRtuServer(sessionToken));
      if (!stillLoaded(load)) return;
      if (server === "tcp") {
        counters.raise("tcpStatus");
        setTcpRunning(true);
      } else {
        counters.raise("rtuStatus");
        setRtuStatus(RTU_RUNNING);
      }
    } catch (error) {
      if (!stillLoaded(load)) return;
      if (server === "rtu") {
        const status = await readRtuStatus();
        if (!stillLoaded(load)) return;
        if (status?.auto_retrying) return;
      }
      setMessage(commandFailureMessage("communication.startFailed", protocol, error, language));
    } finally {
      if (stillLoaded(load)) setBusy(false);
    }
  };

  const stopServer = async (server: Server) => {
    if (!canEdit || saving) return;
    const protocol = server === "tcp" ? "Modbus TCP" : "Modbus RTU";
    const setBusy = server === "tcp" ? setTcpBusy : setRtuBusy;
    const setMessage = server === "tcp" ? setTcpMessage : setRtuMessage;
    const load = counters.stamp("settings");
    setBusy(true);
    setMessage(null);
    let confirmed: boolean;
    try {
      confirmed = await showConfirmDialog(
        t("communication.confirmStopModbus", { protocol }, language),
        t("communication.stop", undefined, language),
        t("btn.cancel", undefined, language),
      );
    } catch {
      if (stillLoaded(load)) {
        setMessage({ key: "communication.stopFailed", protocol });
        setBusy(false);
      }
      return;
    }
    if (!stillLoaded(load)) return;
    if (!confirmed) {
      setBusy(false);
      return;
    }
    try {
      await (server === "tcp" ? stopModbusTcpServer(sessionToken) : stopModbusRtuServer(sessionToken));
      if (!stillLoaded(load)) return;
      if (server === "tcp") {
        counters.raise("tcpStatus");
        setTcpStatus(null);
        setTcpRunning(false);
      } else {
        counters.raise("rtuStatus");
        setRtuStatus(RTU_STOPPED);
      }
    } catch (error) {
      if (stillLoaded(load)) setMessage(commandFailureMessage("communication.stopFailed", protocol, error, language));
    } finally {
      if (stillLoaded(load)) setBusy(false);
    }
  };

  const change = (patch: Partial<CommunicationSettings>) => {
    if (!canEdit || saving) return;
    setSaved(false);
    setEdited((current) => ({ ...current, ...patch }));
  };

  const save = async (form: HTMLFormElement | null) => {
    if (!canEdit || !loaded || saving) return;
    const outcome = await saveLock.run(
      () => saveCommunicationSettings<SaveAnswer>(sessionToken, { ...saveInputOf(edited) }),
      form,
    );
    if (outcome.status === "failed") {
      setSaved(false);
      setSettingsMessage(commandFailureMessage("communication.saveSettingsFailed", undefined, outcome.error, language));
      return;
    }
    if (outcome.status !== "saved") return;
    const answer = outcome.value;
    if (isSettingsRecord(answer?.settings)) {
      const { settings } = settingsOfRecord(answer.settings);
      setBaseline(settings);
      setEdited(settings);
    }
    if (answer?.modbus_tcp_apply_error) {
      setSaved(false);
      setSettingsMessage({ key: "communication.applyModbusFailed", protocol: "Modbus TCP", detail: answer.modbus_tcp_apply_error });
    } else if (answer?.modbus_rtu_apply_error) {
      setSaved(false);
      setSettingsMessage({ key: "communication.applyModbusFailed", protocol: "Modbus RTU", detail: answer.modbus_rtu_apply_error });
    } else {
      playAlarm("NOTICE");
      setSaved(true);
      setSettingsMessage(null);
    }
    await readTcpStatus();
    await readRtuStatus();
  };

  const openDialog = (kind: DialogKind, from: HTMLElement | null) => {
    if (saving || dialog !== null) return;
    opener.current = from;
    setDialog(kind);
  };

  const closeDialog = () => {
    if (saving) return;
    if (dialog === "tcp" || dialog === "rtu") {
      setEdited(baseline);
      setSaved(false);
    }
    setDialog(null);
  };

  return {
    language,
    canEdit,
    saveLock,
    settingsId,
    baseline,
    edited,
    loaded,
    saved,
    saving,
    mapRows,
    ports,
    portsFailed,
    portsLoading,
    tcpStatus,
    tcpRunning,
    tcpBusy,
    tcpMessage,
    rtuStatus,
    rtuBusy,
    rtuMessage,
    settingsMessage,
    dialog,
    opener,
    loadPorts: () => {
      if (canEdit && !saving) loadPorts();
    },
    startServer,
    stopServer,
    change,
    save,
    openDialog,
    closeDialog,
  };
}

export type CommunicationPageState = ReturnType<typeof useCommunicationPage>;
