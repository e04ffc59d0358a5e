// The indicator settings page: the serial port of the QC light tower (the one setting of the tower that can be
// changed), the watch over whether that port is present, the hand tests of the tower and the log of its events.
// The state and operations live in `IndicatorPageModel`; the hand tests are drawn by `IndicatorControlSection`.

import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { fillText, translate, useLanguage, type LanguageCode } from "../../i18n";
import { useSystemDateTimeFormat, type SystemDateTimeState } from "../../shell/localeFormatDateTime";
import { useCapability, type PermissionLevel } from "../../shell/sessionCapabilities";
import { useFixedIntervalCheck } from "../../shell/settingsPolling";
import { IndicatorControlSection } from "./IndicatorControlSection";
import {
  IndicatorPageModel,
  operationText,
  PORT_CHECK_INTERVAL_MS,
  type IndicatorPageState,
  type IndicatorServices,
} from "./indicatorPageModel";
import "./settings.css";

export interface IndicatorSettingsPageProps {
  sessionToken: string;
  currentPermission: string;
  embeddedInSettings: boolean;
  onBack?: () => void;
  // The back end and shell services; the real ones unless a test gives its own.
  services?: IndicatorServices;
}

const LINE_PARAMETERS: ReadonlyArray<[labelKey: string, value: string | { key: string }]> = [
  ["modbus.tcp.unitId", "0x01"],
  ["light.baudRate", "9600"],
  ["modbus.rtu.dataBits", "8"],
  ["modbus.rtu.stopBits", "1"],
  ["light.parity", { key: "light.parityEven" }],
];

// The status of the chosen port: none chosen, not checked (or checked for another port), or the check's text.
export function portStatusText(state: Pick<IndicatorPageState, "port" | "check">, language: LanguageCode): string {
  if (state.port === "") return translate("pending.indicator.033", language);
  if (!state.check || state.check.port !== state.port) return translate("indicator.portUnchecked", language);
  if (state.check.result === "error") return translate("indicator.portCheckFailed", language);
  const key = state.check.result === "found" ? "indicator.portFound" : "indicator.portMissing";
  return fillText(translate(key, language), { port: state.port });
}

export function IndicatorSettingsPage(props: IndicatorSettingsPageProps) {
  const { sessionToken, currentPermission, embeddedInSettings, onBack, services } = props;
  const [language] = useLanguage();
  const canEdit = useCapability((currentPermission || "[C]") as PermissionLevel, "manage_communication_layout");
  const [model] = useState(() => new IndicatorPageModel(services, language));
  const state = useSyncExternalStore(model.subscribe, model.getState, model.getState);

  // The language changes no state: the page is not reloaded for it.
  const languageRef = useRef(language);
  languageRef.current = language;
  useEffect(() => {
    void model.open({ sessionToken, canEdit, language: languageRef.current });
    return () => model.close();
  }, [model, sessionToken, currentPermission, canEdit]);
  useEffect(() => model.setLanguage(language), [model, language]);
  useFixedIntervalCheck(() => model.silentCheck(), { enabled: state.loaded && canEdit, intervalMs: PORT_CHECK_INTERVAL_MS });

  const times = useSystemDateTimeFormat(state.log.flatMap((entry) => (entry.time === null ? [] : [entry.time])));
  const tr = (key: string) => translate(key, language);
  const busy = state.loading || state.saving;
  const statusText = portStatusText(state, language);
  const operation = operationText(state.operation, language);
  const title = tr("light.title");

  return (
    <section className="indicator-settings-page" aria-label={title}>
      {!embeddedInSettings && (
        <header className="settings-title-bar">
          {onBack && (
            <button type="button" className="hmi-back-button" onClick={onBack}>
              {tr("btn.back")}
            </button>
          )}
          <h1 className="hmi-page-title">{title}</h1>
        </header>
      )}
      <section className="indicator-summary" aria-label={tr("pending.indicator.031")}>
        <h2>{tr("pending.indicator.031")}</h2>
        <dl>
          <div>
            <dt>{tr("pending.indicator.032")}</dt>
            <dd data-testid="indicator-summary-port">{state.port || tr("pending.indicator.033")}</dd>
          </div>
          <div>
            <dt>{tr("pending.indicator.041")}</dt>
            <dd data-testid="indicator-summary-status">{statusText}</dd>
          </div>
          <div>
            <dt>{tr("pending.indicator.037")}</dt>
            <dd data-testid="indicator-summary-operation">{operation}</dd>
          </div>
        </dl>
      </section>
      <section className="indicator-port" aria-label={tr("light.serialSettings")}>
        <h2>{tr("light.serialSettings")}</h2>
        <label className="indicator-field">
          <span>{tr("pending.indicator.038")}</span>
          <select
            aria-label={tr("pending.indicator.039")}
            value={state.port}
            disabled={!canEdit || !state.loaded || busy}
            onChange={(event) => model.choosePort(event.target.value)}
          >
            <option value="" disabled>
              {tr("pending.indicator.033")}
            </option>
            {state.ports.map((port) => (
              <option key={port} value={port}>
                {`${port} ${tr("pending.indicator.040")}`}
              </option>
            ))}
          </select>
        </label>
        <label className="indicator-field">
          <span>{tr("pending.indicator.041")}</span>
          <input readOnly value={statusText} data-testid="indicator-port-status" />
        </label>
        <label className="indicator-field">
          <span>{tr("pending.indicator.043")}</span>
          <input readOnly value={operation} />
        </label>
        <div className="indicator-buttons">
          <button type="button" disabled={!canEdit} onClick={() => void model.refreshPorts()}>
            {tr("pending.indicator.012")}
          </button>
          <button type="button" disabled={!canEdit || state.port === ""} onClick={() => void model.checkPort()}>
            {tr("indicator.checkPort")}
          </button>
        </div>
      </section>
      <IndicatorControlSection
        sessionToken={sessionToken}
        canEdit={canEdit}
        selectedPort={state.port}
        portCheck={state.check}
        loadGeneration={0}
        portGeneration={0}
        statusText={operation}
        setStatus={() => {}}
        log={() => {}}
        presses={model.presses}
        lamps={state.lamps}
        onToggleLamp={(lamp) => void model.toggleLamp(lamp)}
        onAllOff={() => void model.allOff()}
      />
      <details className="indicator-parameters" open>
        <summary>{tr("light.paramOverview")}</summary>
        <dl>
          {LINE_PARAMETERS.map(([labelKey, value]) => (
            <div key={labelKey}>
              <dt>{tr(labelKey)}</dt>
              <dd>{typeof value === "string" ? value : tr(value.key)}</dd>
            </div>
          ))}
        </dl>
      </details>
      <IndicatorLog state={state} times={times} language={language} onClear={() => model.clearLog()} />
      <div className="indicator-actions">
        {!embeddedInSettings && onBack && (
          <button type="button" className="hmi-back-button" onClick={onBack}>
            {tr("btn.back")}
          </button>
        )}
        {!state.loaded && (
          <button
            type="button"
            aria-label={tr("bleLogs.refresh")}
            title={tr("bleLogs.refresh")}
            disabled={busy}
            onClick={() => void model.load()}
          >
            ↻
          </button>
        )}
        <button
          type="button"
          disabled={!canEdit || state.port === "" || !state.loaded || busy}
          onClick={() => void model.save()}
        >
          {tr("btn.save")}
        </button>
      </div>
    </section>
  );
}

function IndicatorLog(props: {
  state: IndicatorPageState;
  times: SystemDateTimeState;
  language: LanguageCode;
  onClear: () => void;
}) {
  const { state, times, language, onClear } = props;
  const tr = (key: string) => translate(key, language);
  const timed = state.log.some((entry) => entry.time !== null);
  return (
    <details className="indicator-log" open>
      <summary>{tr("light.operationLog")}</summary>
      <div className="indicator-log-head">
        <span>{tr("pending.indicator.072")}</span>
        <button type="button" onClick={onClear}>
          {tr("light.clearLog")}
        </button>
      </div>
      {timed && times.error ? (
        <p role="alert">{`${tr("records.colTime")}: ${tr("records.queryFailed")}`}</p>
      ) : timed && !times.format ? (
        <p role="status">{tr("records.loading")}</p>
      ) : null}
      {state.log.length === 0 ? (
        <p>{tr("pending.indicator.074")}</p>
      ) : (
        <ol aria-label={tr("pending.indicator.073")}>
          {state.log.map((entry) => (
            <li key={entry.id} data-log-id={entry.id}>
              {entry.time === null ? (
                <span className="indicator-log-text">{entry.text}</span>
              ) : (
                <>
                  <span className="indicator-log-source">{tr("pending.indicator.075")}</span>{" "}
                  <time>{times.format ? times.format(entry.time, "time") : "--"}</time>{" "}
                  <span className="indicator-log-text">{entry.text}</span>
                </>
              )}
            </li>
          ))}
        </ol>
      )}
    </details>
  );
}
