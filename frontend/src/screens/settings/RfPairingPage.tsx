// The RF receiver and pairing page of the settings: the receiver (detection, COM choice, disconnection), the sensor
// bound to it with its battery, the pairing channel and the pairing, the saved sensors (LINK and removal) and the
// log of the RF and COM events the back end reports. Its state and operations live in `RfPairingController`.

import { useContext, useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { translate, useLanguage, type LanguageCode } from "../../i18n";
import { BackButton } from "../../shell/controls/BackButton";
import { ToprailPageHeader } from "../../shell/controls/ToprailPageHeader";
import { subscribeRfLink } from "../../shell/rfLink";
import { useInPageDialog } from "../../shell/inPageDialog";
import { CapabilityContext, hasCapability } from "../../shell/sessionCapabilities";
import { sensor_display_model, sensor_display_serial, twoDigitChannel, type Sensor } from "../sensors/sensorSerial";
import { SensorToolSummary, sensorSpecificationText } from "../sensors/SensorToolSummary";
import {
  FIRST_CHANNEL,
  LAST_CHANNEL,
  RfPairingController,
  selectedChannelSensor,
  showsToolInformation,
  type LogEntry,
  type PairingServices,
  type PairingState,
} from "./rfPairingController";
import { pageErrorText, pageText } from "./rfPairingTexts";
import "./settings.css";

export interface RfPairingPageProps {
  sessionToken: string;
  currentPermission?: string;
  onBack?: () => void;
  // Passed by the settings panel; the page does not use it.
  sensorFamily?: string;
  // The back end and shell services; the real ones unless a test gives its own.
  services?: PairingServices;
}

const CHANNELS = Array.from({ length: LAST_CHANNEL - FIRST_CHANNEL + 1 }, (_, index) => FIRST_CHANNEL + index);
const SHOWN_SAVED_SENSORS = 3;

// The capabilities of the signed-in level, with the user's overrides when the shell provides them.
function usePairingRights(permission: string): { edit: boolean; work: boolean } {
  const context = useContext(CapabilityContext);
  const overrides = context && context.permission === permission ? context.overrides : {};
  return {
    edit: hasCapability(permission, "edit_live_targets", overrides),
    work: hasCapability(permission, "run_work", overrides),
  };
}

export function RfPairingPage(props: RfPairingPageProps) {
  const { sessionToken, currentPermission = "[A]", onBack, services } = props;
  const [language] = useLanguage();
  const { edit, work } = usePairingRights(currentPermission);
  const [controller] = useState(() => new RfPairingController(services));
  const state = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);

  // The language changes no state: the page is not reset for it.
  const languageRef = useRef(language);
  languageRef.current = language;
  useEffect(() => {
    controller.open({ sessionToken, edit, work, language: languageRef.current });
    return () => controller.close();
  }, [controller, sessionToken, currentPermission, edit, work]);
  useEffect(() => controller.setLanguage(language), [controller, language]);

  useEffect(() => subscribeRfLink(() => controller.logicalConnectionChanged()), [controller]);

  const text = (key: string, params?: Record<string, string | number>) => pageText(key, language, params);
  const busy = state.operation !== null;
  const drive = edit && work;
  const errorLine = state.subscriptionError
    ? pageErrorText({ key: state.subscriptionError }, language)
    : state.pageError
      ? pageErrorText(state.pageError, language)
      : null;

  return (
    <div className="rf-pairing-page">
      <ToprailPageHeader
        title={text("pairing.pageTitle")}
        label={text("pending.rf.pairing.013")}
        actionsLabel={text("pending.rf.pairing.012")}
        actions={onBack ? <BackButton onClick={onBack} /> : undefined}
      />
      <div className="rf-pairing-layout">
        <ReceiverSection state={state} controller={controller} drive={drive} edit={edit} language={language} />
        <ToolInformation state={state} language={language} />
        <PairingSettings state={state} controller={controller} edit={edit} language={language} />
        <SavedSensors
          state={state}
          controller={controller}
          edit={edit}
          drive={drive}
          language={language}
          errorLine={errorLine}
        />
        {errorLine !== null && !state.dialogOpen && (
          <p className="rf-pairing-error" role="alert">
            {errorLine}
          </p>
        )}
        <EventLog state={state} controller={controller} language={language} />
      </div>
      {busy && <span className="rf-pairing-busy" data-operation={state.operation} hidden />}
    </div>
  );
}

interface SectionProps {
  state: PairingState;
  controller: RfPairingController;
  language: LanguageCode;
}

function ReceiverSection({ state, controller, drive, edit, language }: SectionProps & { drive: boolean; edit: boolean }) {
  const text = (key: string, params?: Record<string, string>) => pageText(key, language, params);
  const busy = state.operation !== null;
  const status = state.detecting
    ? text("pending.rf.pairing.025")
    : state.connectedPort !== ""
      ? text("pending.rf.pairing.023", { connectedPort: state.connectedPort })
      : text("pending.rf.pairing.024");
  return (
    <section className="rf-pairing-receiver" role="group" aria-label={text("pending.rf.pairing.019")}>
      <label className="rf-pairing-field">
        <span>{text("pending.rf.pairing.020")}</span>
        <select
          value={state.selectedPort}
          disabled={!drive || busy || state.portOptions.length === 0}
          onChange={(event) => void controller.switchReceiverPort(event.target.value)}
        >
          {state.portOptions.length === 0 ? (
            <option value="">{text("pending.rf.pairing.021")}</option>
          ) : (
            state.portOptions.map((port) => (
              <option key={port} value={port}>
                {port}
              </option>
            ))
          )}
        </select>
      </label>
      <div className="rf-pairing-actions">
        <button type="button" disabled={!drive || busy} onClick={() => void controller.detectReceiver()}>
          {text("pending.rf.pairing.022")}
        </button>
        <button
          type="button"
          disabled={!drive || busy || state.connectedPort === ""}
          onClick={() => void controller.disconnectReceiver()}
        >
          {text("sta.disconnect")}
        </button>
      </div>
      <p className="rf-pairing-status" role="status">
        {status}
      </p>
      {edit && !drive && state.connectedPort === "" && (
        <p className="rf-pairing-hint">{translate("pairing.receiverConnectPermissionHint", language)}</p>
      )}
    </section>
  );
}

function ToolInformation({ state, language }: Omit<SectionProps, "controller">) {
  const shown = showsToolInformation(state);
  const title = pageText("pending.rf.pairing.014", language);
  return (
    <section className="rf-pairing-tool" aria-label={title}>
      <h2>{title}</h2>
      <SensorToolSummary
        sensor={shown ? selectedChannelSensor(state) : null}
        batteryPercent={shown ? state.battery : null}
        ariaLabel={pageText("pairing.sensorInfoLabel", language)}
      />
    </section>
  );
}

function PairingSettings({ state, controller, edit, language }: SectionProps & { edit: boolean }) {
  const text = (key: string, params?: Record<string, string>) => pageText(key, language, params);
  const busy = state.operation !== null;
  const grid = useRef<HTMLDivElement>(null);
  const onGridKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const buttons = [...(grid.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0) return;
    const moves: Record<string, number> = {
      ArrowLeft: at - 1,
      ArrowUp: at - 1,
      ArrowRight: at + 1,
      ArrowDown: at + 1,
      Home: 0,
      End: buttons.length - 1,
    };
    if (!Object.hasOwn(moves, event.key)) return;
    event.preventDefault();
    buttons[Math.min(Math.max(moves[event.key], 0), buttons.length - 1)]?.focus();
  };
  const result = state.pairingResult;
  return (
    <section className="rf-pairing-settings" aria-label={text("pending.rf.pairing.015")}>
      <h2>
        <span aria-label={text("pending.rf.pairing.016")} role="img">
          ◔
        </span>{" "}
        {text("pending.rf.pairing.017")}
      </h2>
      <p className="rf-pairing-channel">
        {text("pending.rf.pairing.018")} <strong>{twoDigitChannel(state.selectedChannel)}</strong>
      </p>
      <div className="rf-pairing-grid" role="group" aria-label={text("pending.rf.pairing.026")} ref={grid}
        onKeyDown={onGridKey}>
        {CHANNELS.map((channel) => (
          <button
            key={channel}
            type="button"
            aria-pressed={channel === state.selectedChannel}
            disabled={!edit || busy}
            onClick={() => controller.chooseChannel(channel)}
          >
            {twoDigitChannel(channel)}
          </button>
        ))}
      </div>
      {!state.cleared && (
        <p className="rf-pairing-note">{translate("pairing.clearWarningBeforeSend", language)}</p>
      )}
      <button
        type="button"
        className="rf-pairing-send"
        disabled={!edit || busy || state.connectedPort === ""}
        onClick={() => void controller.sendPairing()}
      >
        {text("pending.rf.pairing.027")}
      </button>
      {state.sentFrame !== "" && (
        <p className="rf-pairing-frame">
          {text("pending.rf.pairing.028")} <code>{state.sentFrame}</code>
        </p>
      )}
      {result && (
        <p className="rf-pairing-result" data-matched={result.matched}>
          {text("pending.rf.pairing.029")}{" "}
          <span>
            {text("pending.rf.pairing.030", {
              expected: twoDigitChannel(result.expected),
              reported: twoDigitChannel(result.reported),
            })}
          </span>{" "}
          <span>{text(result.matched ? "pending.rf.pairing.032" : "pending.rf.pairing.033")}</span>
        </p>
      )}
    </section>
  );
}

interface SavedProps extends SectionProps {
  edit: boolean;
  drive: boolean;
  errorLine: string | null;
}

function SavedSensors({ state, controller, edit, drive, language, errorLine }: SavedProps) {
  const text = (key: string, params?: Record<string, string | number>) => pageText(key, language, params);
  const busy = state.operation !== null;
  const sorted = [...state.savedSensors].sort((a, b) => a.channel - b.channel);
  const section = useRef<HTMLElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const { backdropProps, requestClose: close } = useInPageDialog(state.dialogOpen, dialog, {
    onClose: () => controller.setDialogOpen(false),
    returnFocus: () => opener.current ?? section.current,
  });
  const row = (sensor: Sensor, index: number | null) => (
    <tr key={sensor.id}>
      {index !== null && <td>{String(index + 1).padStart(2, "0")}</td>}
      <td>CH {twoDigitChannel(sensor.channel)}</td>
      <td>{sensor_display_model(sensor.model, sensor.tool_type)}</td>
      <td>{sensor_display_serial(sensor.serial)}</td>
      <td>{sensorSpecificationText(sensor, language)}</td>
      <td className="rf-pairing-row-actions">
        <button
          type="button"
          disabled={!drive || busy}
          aria-label={index === null ? `${text("pairing.useSensor")} CH ${twoDigitChannel(sensor.channel)}` : undefined}
          onClick={() => {
            if (index === null) close();
            void controller.linkSavedSensor(sensor);
          }}
        >
          {index === null ? text("pairing.useSensor") : text("sta.pair")}
        </button>
        <button type="button" disabled={!edit || busy} onClick={() => void controller.removeSavedSensor(sensor)}>
          {text("pending.rf.pairing.043")}
        </button>
      </td>
    </tr>
  );
  const head = (withNumber: boolean) => (
    <thead>
      <tr>
        {withNumber && <th>#</th>}
        <th>{text("pending.rf.pairing.037")}</th>
        <th>{text("pending.rf.pairing.036")}</th>
        <th>{text("pending.rf.pairing.038")}</th>
        <th>{text("pending.rf.pairing.040")}</th>
        <th />
      </tr>
    </thead>
  );
  return (
    <section className="rf-pairing-saved" aria-label={text("pairing.savedSensorsSection")} tabIndex={-1} ref={section}>
      <h2>{text("pairing.savedSensorsSection")}</h2>
      {sorted.length > 0 && (
        <table>
          {head(true)}
          <tbody>{sorted.slice(0, SHOWN_SAVED_SENSORS).map((sensor, index) => row(sensor, index))}</tbody>
        </table>
      )}
      {sorted.length > SHOWN_SAVED_SENSORS && (
        <button type="button" ref={opener} onClick={() => controller.setDialogOpen(true)}>
          {text("pairing.viewAllSensors", { count: sorted.length })}
        </button>
      )}
      {state.dialogOpen &&
        createPortal(
          <div className="rf-pairing-dialog-backdrop" {...backdropProps}>
            <div className="rf-pairing-dialog" role="dialog" aria-modal="true" aria-label={text("pairing.allSavedSensors")}
              ref={dialog}>
              <div className="rf-pairing-dialog-head">
                <h2>{text("pairing.allSavedSensors")}</h2>
                <span>{text("pairing.sensorCount", { count: sorted.length })}</span>
                {errorLine !== null && (
                  <p className="rf-pairing-error" role="alert">
                    {errorLine}
                  </p>
                )}
                <button type="button" data-dialog-close onClick={close}>
                  {text("communication.close")}
                </button>
              </div>
              <table>
                {head(false)}
                <tbody>{sorted.map((sensor) => row(sensor, null))}</tbody>
              </table>
            </div>
          </div>,
          document.body,
        )}
    </section>
  );
}

function EventLog({ state, controller, language }: SectionProps) {
  const label = translate("pending.rf.pairing.049", language);
  return (
    <section className="rf-pairing-log" aria-label={translate("pending.rf.pairing.048", language)}>
      <button type="button" aria-expanded={state.logExpanded} onClick={() => controller.toggleLog()}>
        {label}
      </button>
      {state.logExpanded && (
        <div className="rf-pairing-log-body">
          <div className="rf-pairing-actions">
            <button type="button" onClick={() => controller.setLogPaused(!state.logPaused)}>
              {translate(state.logPaused ? "pairing.resumeEvents" : "pairing.pauseEvents", language)}
            </button>
            <button type="button" onClick={() => controller.clearLog()}>
              {translate("pairing.clearEvents", language)}
            </button>
          </div>
          {state.log.length === 0 ? (
            <p>{translate("pending.rf.pairing.055", language)}</p>
          ) : (
            <ul aria-label={label}>
              {state.log.map((entry: LogEntry) => (
                <li key={entry.id} className={`rf-log-${entry.level}`} data-level={entry.level}>
                  <strong>{entry.event_kind}</strong> <code>{entry.detail}</code>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}
