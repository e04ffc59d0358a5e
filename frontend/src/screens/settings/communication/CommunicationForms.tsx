// The form sections of the communication page's "tcp" and "rtu" dialogs and the diagnostics section.

import { RefreshCw } from "lucide-react";
import { t, translate, type LanguageCode } from "../../../i18n";
import {
  connectionMethodOf,
  countText,
  portOptions,
  portStatusLine,
  profileNameShown,
  withConnectionMethod,
  type CommunicationSettings,
  type ConnectionMethod,
  type ModbusTcpStatus,
} from "./communicationModel";
import { CheckField, CountField, Field, TextField, WholeNumberField } from "./formFields";

export interface FormSectionProps {
  language: LanguageCode;
  settings: CommunicationSettings;
  // False without the capability and during a save.
  editable: boolean;
  change: (patch: Partial<CommunicationSettings>) => void;
}

function SectionHeading({ number, textKey, language }: { number: string; textKey: string; language: LanguageCode }) {
  return (
    <h3 className="communication-section-heading">
      <span>{`${number} `}</span>
      {translate(textKey, language)}
    </h3>
  );
}

function numberValue(value: number): string | number {
  return Number.isFinite(value) ? value : "";
}

export function ConnectionModeSection({ language, settings, editable, change, settingsId }: FormSectionProps & { settingsId: string }) {
  const method = connectionMethodOf(settings);
  return (
    <fieldset className="communication-section">
      <SectionHeading number="01" textKey="modbus.section.connectionMode" language={language} />
      <TextField
        label={translate("replace.settingName", language)}
        name="profile_name"
        value={profileNameShown(settingsId, settings.profile_name, language)}
        disabled={!editable}
        onChange={(profile_name) => change({ profile_name })}
      />
      <Field label={translate("modbus.label.method", language)}>
        <select
          name="connection_method"
          value={method}
          disabled={!editable}
          onChange={(event) => change(withConnectionMethod(settings, event.target.value as ConnectionMethod))}
        >
          <option value="off">{translate("option.off", language)}</option>
          <option value="tcp">{translate("modbus.method.tcp", language)}</option>
          <option value="rtu">{translate("modbus.method.rtu", language)}</option>
        </select>
      </Field>
      <Field label={translate("communication.registerLayout", language)}>
        <output>{translate("communication.dataRegisters", language)}</output>
      </Field>
      <ul className="communication-notes">
        <li>{translate("modbus.access.readHolding", language)}</li>
        <li>{translate("modbus.access.readInput", language)}</li>
        <li>{translate("modbus.access.writeCommand", language)}</li>
      </ul>
      <p className="communication-note">{translate("modbus.access.rules", language)}</p>
      <Field label={translate("modbus.tcp.addressBase", language)}>
        <select disabled value="one-based" onChange={() => undefined}>
          <option value="one-based">{translate("modbus.base.oneBased", language)}</option>
          <option value="zero-based">{translate("modbus.base.zeroBased", language)}</option>
          <option value="both">{translate("modbus.base.both", language)}</option>
        </select>
      </Field>
      <Field label={translate("modbus.tcp.wordOrder", language)}>
        <select disabled value="big-endian" onChange={() => undefined}>
          <option value="big-endian">{translate("communication.highWordFirst", language)}</option>
        </select>
      </Field>
      <Field label={translate("modbus.tcp.byteOrder", language)}>
        <select disabled value="big-endian" onChange={() => undefined}>
          <option value="big-endian">{translate("modbus.tcp.highToLow", language)}</option>
          <option value="little-endian">{translate("communication.lowByteFirst", language)}</option>
        </select>
      </Field>
    </fieldset>
  );
}

export function TcpSection({ language, settings, editable, change }: FormSectionProps) {
  return (
    <fieldset className="communication-section">
      <SectionHeading number="02" textKey="modbus.section.tcpServer" language={language} />
      <CheckField
        label={translate("modbus.tcp.enable", language)}
        name="modbus_tcp_enabled"
        value={settings.modbus_tcp_enabled}
        disabled={!editable}
        onChange={(modbus_tcp_enabled) => change({ modbus_tcp_enabled })}
      />
      <TextField
        label={translate("modbus.tcp.bindIp", language)}
        name="modbus_tcp_bind_ip"
        value={settings.modbus_tcp_bind_ip}
        disabled={!editable}
        onChange={(modbus_tcp_bind_ip) => change({ modbus_tcp_bind_ip })}
      />
      <WholeNumberField
        label={translate("modbus.tcp.port", language)}
        name="modbus_tcp_port"
        min={1}
        max={65535}
        required
        value={settings.modbus_tcp_port}
        disabled={!editable}
        onChange={(modbus_tcp_port) => change({ modbus_tcp_port })}
      />
      <WholeNumberField
        label={translate("modbus.tcp.unitId", language)}
        name="modbus_tcp_unit_id"
        min={0}
        max={255}
        required
        value={settings.modbus_tcp_unit_id}
        disabled={!editable}
        onChange={(modbus_tcp_unit_id) => change({ modbus_tcp_unit_id })}
      />
      <CountField
        label={translate("modbus.tcp.maxClients", language)}
        name="modbus_tcp_max_clients"
        min={1}
        max={32}
        value={settings.modbus_tcp_max_clients}
        disabled={!editable}
        onChange={(modbus_tcp_max_clients) => change({ modbus_tcp_max_clients })}
      />
      <CountField
        label={translate("modbus.tcp.idleDisconnect", language)}
        name="modbus_tcp_idle_disconnect_secs"
        min={1}
        max={3600}
        value={settings.modbus_tcp_idle_disconnect_secs}
        disabled={!editable}
        onChange={(modbus_tcp_idle_disconnect_secs) => change({ modbus_tcp_idle_disconnect_secs })}
      />
      <p className="communication-note">
        {t("communication.firewallRule", { port: numberValue(settings.modbus_tcp_port) }, language)}
      </p>
      <p className="communication-note">{translate("communication.tcpApplyNotice", language)}</p>
    </fieldset>
  );
}

export interface RtuSectionProps extends FormSectionProps {
  ports: string[] | null;
  portsFailed: boolean;
  portsLoading: boolean;
  onRescan: () => void;
}

const BAUD_RATES = [9600, 19200, 38400, 57600, 115200];

export function RtuSection(props: RtuSectionProps) {
  const { language, settings, editable, change } = props;
  const options = portOptions(settings.modbus_rtu_port, props.ports, language);
  const status = portStatusLine(props.ports, props.portsFailed, language);
  const numberChoice = (name: keyof CommunicationSettings, values: number[]) => (
    <select
      name={name}
      value={String(settings[name])}
      disabled={!editable}
      onChange={(event) => change({ [name]: Number(event.target.value) })}
    >
      {values.map((value) => (
        <option key={value} value={String(value)}>
          {value}
        </option>
      ))}
    </select>
  );
  return (
    <fieldset className="communication-section">
      <SectionHeading number="03" textKey="modbus.section.rtuSlave" language={language} />
      <CheckField
        label={translate("modbus.rtu.enable", language)}
        name="modbus_rtu_enabled"
        value={settings.modbus_rtu_enabled}
        disabled={!editable}
        onChange={(modbus_rtu_enabled) => change({ modbus_rtu_enabled })}
      />
      <Field label={translate("modbus.rtu.interface", language)}>
        <select
          name="modbus_rtu_interface"
          value={settings.modbus_rtu_interface}
          disabled={!editable}
          onChange={(event) => change({ modbus_rtu_interface: event.target.value })}
        >
          <option value="Rs485">RS-485</option>
          <option value="Rs232">RS-232</option>
        </select>
      </Field>
      <div className="communication-field">
        <label htmlFor="communication-rtu-port">{translate("modbus.rtu.comPort", language)}</label>
        <div className="communication-port-row">
          <select
            id="communication-rtu-port"
            name="modbus_rtu_port"
            value={settings.modbus_rtu_port}
            disabled={!editable}
            onChange={(event) => change({ modbus_rtu_port: event.target.value })}
          >
            {options.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
          <button
            type="button"
            aria-label={translate("communication.refreshRtuPorts", language)}
            title={translate("communication.refreshRtuPorts", language)}
            disabled={!editable || props.portsLoading}
            onClick={props.onRescan}
          >
            <RefreshCw size={16} aria-hidden="true" />
          </button>
        </div>
      </div>
      <WholeNumberField
        label={translate("modbus.rtu.slaveId", language)}
        name="modbus_rtu_slave_id"
        min={1}
        max={247}
        required
        value={settings.modbus_rtu_slave_id}
        disabled={!editable}
        onChange={(modbus_rtu_slave_id) => change({ modbus_rtu_slave_id })}
      />
      <Field label={translate("modbus.rtu.baudRate", language)}>{numberChoice("modbus_rtu_baud_rate", BAUD_RATES)}</Field>
      <Field label={translate("modbus.rtu.dataBits", language)}>{numberChoice("modbus_rtu_data_bits", [7, 8])}</Field>
      <Field label={translate("modbus.rtu.parity", language)}>
        <select
          name="modbus_rtu_parity"
          value={settings.modbus_rtu_parity}
          disabled={!editable}
          onChange={(event) => change({ modbus_rtu_parity: event.target.value })}
        >
          <option value="None">{translate("communication.parityNone", language)}</option>
          <option value="Even">{translate("communication.parityEven", language)}</option>
          <option value="Odd">{translate("communication.parityOdd", language)}</option>
        </select>
      </Field>
      <Field label={translate("modbus.rtu.stopBits", language)}>{numberChoice("modbus_rtu_stop_bits", [1, 2])}</Field>
      {status && (
        <p className="communication-note" data-testid="communication-port-status">
          {status}
        </p>
      )}
    </fieldset>
  );
}

export function DiagnosticsSection({ language, status }: { language: LanguageCode; status: ModbusTcpStatus | null }) {
  const noData = translate("modbus.diag.noData", language);
  return (
    <section className="communication-section">
      <SectionHeading number="05" textKey="modbus.section.diagnostics" language={language} />
      <div className="communication-grid">
        <div className="communication-cell">
          <span className="communication-cell-label">{translate("page1.totalCount", language)}</span>
          <strong>{countText(status?.request_count, language)}</strong>
          <small>{`${countText(status?.success_count, language)} OK · ${countText(status?.failure_count, language)} ERR`}</small>
        </div>
        <div className="communication-cell">
          <span className="communication-cell-label">{translate("modbus.access.readHolding", language)}</span>
          <strong>{countText(status?.fc03_request_count, language)}</strong>
          <small>{`${countText(status?.fc03_failure_count, language)} ERR`}</small>
        </div>
        <div className="communication-cell">
          <span className="communication-cell-label">{translate("modbus.access.readInput", language)}</span>
          <strong>{countText(status?.fc04_request_count, language)}</strong>
          <small>{`${countText(status?.fc04_failure_count, language)} ERR`}</small>
        </div>
        <div className="communication-cell">
          <span className="communication-cell-label">{translate("modbus.diag.lastRequest", language)}</span>
          <code>{status?.last_request || noData}</code>
        </div>
        <div className="communication-cell">
          <span className="communication-cell-label">{translate("modbus.diag.lastResponse", language)}</span>
          <code>{status?.last_response || noData}</code>
        </div>
      </div>
    </section>
  );
}
