// The three panels of the communication page: the link's health, the service rows with their start and stop
// buttons, and the live request counters.

import type { ReactNode } from "react";
import { t, translate, type LanguageCode } from "../../../i18n";
import { useSystemDateTimeFormat } from "../../../shell/localeFormatDateTime";
import {
  countText,
  healthWord,
  messageText,
  rtuRowLine,
  rtuStateText,
  serviceStateText,
  tcpRowLine,
  type CommunicationSettings,
  type DialogKind,
  type ModbusRtuStatus,
  type ModbusTcpStatus,
  type PageMessage,
} from "./communicationModel";

function Cell({ label, children, testId }: { label: string; children: ReactNode; testId?: string }) {
  return (
    <div className="communication-cell" data-testid={testId}>
      <span className="communication-cell-label">{label}</span>
      <strong className="communication-cell-value">{children}</strong>
    </div>
  );
}

// The last poll time as the back end formats it; "loading" meanwhile, an error line when it cannot be formatted.
function LastPollTime({ value, language }: { value: string | null | undefined; language: LanguageCode }) {
  const { format, error } = useSystemDateTimeFormat(value ? [value] : []);
  const label = translate("modbus.status.lastPoll", language);
  if (!value) return <>{translate("communication.lastPollNone", language)}</>;
  if (error) {
    return (
      <span className="communication-error-line" role="alert" title={error.message}>
        {t("communication.loadStatusFailed", { protocol: label }, language)}
      </span>
    );
  }
  if (!format) return <>{translate("records.loading", language)}</>;
  return <>{format(value)}</>;
}

export interface HealthPanelProps {
  language: LanguageCode;
  settings: CommunicationSettings;
  protocol: "Modbus TCP" | "Modbus RTU";
  activeRunning: boolean;
  fresh: boolean;
  errorText: string;
  tcpStatus: ModbusTcpStatus | null;
  rtuStatus: ModbusRtuStatus | null;
}

export function HealthPanel(props: HealthPanelProps) {
  const { language, settings, protocol, activeRunning, fresh, errorText, tcpStatus, rtuStatus } = props;
  const word = healthWord(errorText, activeRunning, fresh, language);
  return (
    <section className="communication-panel" aria-labelledby="communication-health">
      <header className="communication-panel-head">
        <h2 id="communication-health">{translate("communication.health", language)}</h2>
        <span className={`communication-word communication-word-${word.tone}`} data-testid="communication-health-word">
          {word.text}
        </span>
      </header>
      <div className="communication-grid" role="group" aria-label={translate("communication.statusSummary", language)}>
        <Cell label={translate("modbus.status.protocol", language)}>{protocol}</Cell>
        <Cell label={translate("modbus.status.service", language)}>
          {serviceStateText(protocol, activeRunning, rtuStatus, settings.modbus_rtu_port, language)}
        </Cell>
        <Cell label={translate("modbus.status.dataQuality", language)}>
          {translate(fresh ? "modbus.quality.good" : "modbus.quality.noData", language)}
        </Cell>
        <Cell label={translate("modbus.status.lastError", language)}>
          {errorText || translate("modbus.state.none", language)}
        </Cell>
        <Cell label={translate("modbus.status.lastPoll", language)} testId="communication-last-poll">
          <LastPollTime value={tcpStatus?.last_activity_utc} language={language} />
        </Cell>
        <Cell label={translate("modbus.status.localIp", language)}>{settings.modbus_tcp_bind_ip || "0.0.0.0"}</Cell>
        <Cell label={translate("modbus.status.lastClient", language)}>
          {tcpStatus?.last_client || translate("modbus.diag.noClient", language)}
        </Cell>
      </div>
    </section>
  );
}

interface ServiceRowProps {
  language: LanguageCode;
  protocol: "Modbus TCP" | "Modbus RTU";
  line: string;
  stateText: string;
  dot: "running" | "waiting" | "stopped";
  offerStop: boolean;
  actionDisabled: boolean;
  message: string;
  dialog: DialogKind;
  onOpen: (kind: DialogKind, from: HTMLElement) => void;
  onStart: () => void;
  onStop: () => void;
}

function ServiceRow(props: ServiceRowProps) {
  const { language, protocol, line, stateText, dot, offerStop, actionDisabled, message } = props;
  const slug = protocol === "Modbus TCP" ? "tcp" : "rtu";
  return (
    <div className="communication-service" data-testid={`communication-service-${slug}`}>
      <div className="communication-service-row">
        <span className={`communication-dot communication-dot-${dot}`} data-state={dot} aria-hidden="true" />
        <div className="communication-service-text">
          <strong>{protocol}</strong>
          <span>{line}</span>
          <span data-testid={`communication-state-${slug}`}>
            {t("communication.serverStatus", { protocol }, language)}
            {stateText}
          </span>
        </div>
        <button
          type="button"
          className="communication-gear"
          aria-label={t("communication.editProtocol", { protocol }, language)}
          onClick={(event) => props.onOpen(props.dialog, event.currentTarget)}
        >
          ⚙
        </button>
        {offerStop ? (
          <button
            type="button"
            className="communication-danger"
            aria-label={t("communication.stopServer", { protocol }, language)}
            disabled={actionDisabled}
            onClick={props.onStop}
          >
            {translate("communication.stop", language)}
          </button>
        ) : (
          <button
            type="button"
            aria-label={t("communication.startServer", { protocol }, language)}
            disabled={actionDisabled}
            onClick={props.onStart}
          >
            {translate("communication.start", language)}
          </button>
        )}
      </div>
      {message && (
        <p className="communication-row-message" role="alert">
          {message}
        </p>
      )}
    </div>
  );
}

export interface ServicePanelProps {
  language: LanguageCode;
  settings: CommunicationSettings;
  canEdit: boolean;
  saving: boolean;
  tcpRunning: boolean;
  tcpBusy: boolean;
  tcpMessage: PageMessage | null;
  rtuStatus: ModbusRtuStatus | null;
  rtuBusy: boolean;
  rtuMessage: PageMessage | null;
  portsFailed: boolean;
  onOpen: (kind: DialogKind, from: HTMLElement) => void;
  onStart: (server: "tcp" | "rtu") => void;
  onStop: (server: "tcp" | "rtu") => void;
  // The Open Protocol service row, when the page carries one.
  openProtocolRow?: ReactNode;
}

export function ServicePanel(props: ServicePanelProps) {
  const { language, settings, canEdit, saving, rtuStatus } = props;
  const rtuRunning = Boolean(rtuStatus?.running);
  const rtuRetrying = Boolean(rtuStatus?.auto_retrying);
  const rtuMessage = props.rtuMessage
    ? messageText(props.rtuMessage, language)
    : props.portsFailed
      ? translate("communication.loadPortsFailed", language)
      : "";
  return (
    <section className="communication-panel" aria-labelledby="communication-services">
      <h2 id="communication-services">{translate("communication.serviceControls", language)}</h2>
      <ServiceRow
        language={language}
        protocol="Modbus TCP"
        line={tcpRowLine(settings)}
        stateText={translate(props.tcpRunning ? "communication.running" : "modbus.state.stopped", language)}
        dot={props.tcpRunning ? "running" : "stopped"}
        offerStop={props.tcpRunning}
        actionDisabled={!canEdit || saving || props.tcpBusy}
        message={props.tcpMessage ? messageText(props.tcpMessage, language) : ""}
        dialog="tcp"
        onOpen={props.onOpen}
        onStart={() => props.onStart("tcp")}
        onStop={() => props.onStop("tcp")}
      />
      <ServiceRow
        language={language}
        protocol="Modbus RTU"
        line={rtuRowLine(settings)}
        stateText={rtuStateText(rtuStatus, settings.modbus_rtu_port, language)}
        dot={rtuRunning ? "running" : rtuRetrying ? "waiting" : "stopped"}
        offerStop={rtuRunning || rtuRetrying}
        actionDisabled={!canEdit || saving || props.rtuBusy}
        message={rtuMessage}
        dialog="rtu"
        onOpen={props.onOpen}
        onStart={() => props.onStart("rtu")}
        onStop={() => props.onStop("rtu")}
      />
      {props.openProtocolRow}
      <div className="communication-quick">
        <button type="button" onClick={(event) => props.onOpen("register-map", event.currentTarget)}>
          {translate("modbus.tab.map", language)}
        </button>
        <button type="button" onClick={(event) => props.onOpen("diagnostics", event.currentTarget)}>
          {translate("modbus.tab.diagnostics", language)}
        </button>
      </div>
    </section>
  );
}

export interface LivePanelProps {
  language: LanguageCode;
  tcpStatus: ModbusTcpStatus | null;
  // The Open Protocol server's connected clients; 0 while the page shows no Open Protocol status.
  openProtocolClients?: number;
}

export function LivePanel({ language, tcpStatus, openProtocolClients = 0 }: LivePanelProps) {
  const noData = translate("modbus.diag.noData", language);
  return (
    <section className="communication-panel" aria-labelledby="communication-live">
      <h2 id="communication-live">{translate("communication.liveSummary", language)}</h2>
      <div className="communication-grid communication-counters">
        <Cell label={translate("page1.totalCount", language)} testId="communication-count-total">
          {countText(tcpStatus?.request_count, language)}
        </Cell>
        <Cell label="OK">{countText(tcpStatus?.success_count, language)}</Cell>
        <Cell label="ERR">{countText(tcpStatus?.failure_count, language)}</Cell>
        <Cell label={translate("modbus.access.readHolding", language)}>
          {countText(tcpStatus?.fc03_request_count, language)}
        </Cell>
        <Cell label={translate("modbus.access.readInput", language)} testId="communication-count-fc04">
          {countText(tcpStatus?.fc04_request_count, language)}
        </Cell>
        <Cell label={translate("communication.openProtocolClients", language)}>
          {countText(openProtocolClients, language)}
        </Cell>
      </div>
      <dl className="communication-last">
        <dt>{translate("modbus.diag.lastRequest", language)}</dt>
        <dd>{tcpStatus?.last_request || noData}</dd>
        <dt>{translate("modbus.diag.lastResponse", language)}</dt>
        <dd>{tcpStatus?.last_response || noData}</dd>
        <dt>{translate("modbus.status.lastClient", language)}</dt>
        <dd>{tcpStatus?.last_client || translate("modbus.diag.noClient", language)}</dd>
      </dl>
    </section>
  );
}
