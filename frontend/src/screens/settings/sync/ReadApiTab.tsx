// The read-only API tab: the server's status, the form for its address and port, the local IPv4 addresses and the
// documentation a client needs (endpoints, a request with its answer in the display unit, the data fields).

import { useId } from "react";
import { Check, CodeXml, Copy, Link, List, RefreshCw, Save, Settings2 } from "lucide-react";
import { t, translate, useLanguage, type LanguageCode } from "../../../i18n";
import { torqueUnitLabel } from "../../../shell/units";
import {
  curlText,
  DATA_FIELDS,
  ENDPOINT_PATHS,
  exampleAnswer,
  fieldUnitText,
  LITERAL,
  shownBaseUrl,
} from "./readApiModel";
import { useReadApiTab, type ClipboardWriter, type ReadApiTabState } from "./useReadApiTab";

export interface ReadApiTabProps {
  sessionToken: string;
  currentPermission: string;
  writeClipboard?: ClipboardWriter;
}

function CopyButton({ label, text, tab, language }: { label: string; text: string | null; tab: ReadApiTabState; language: LanguageCode }) {
  const name = `${translate("readApi.copy", language)} ${label}`;
  return (
    <button
      type="button"
      className="read-api-icon-button"
      title={name}
      aria-label={name}
      disabled={text === null}
      onClick={() => {
        if (text !== null) void tab.copy(text);
      }}
    >
      <Copy size={16} aria-hidden="true" />
    </button>
  );
}

function StatusBand({ tab, language }: { tab: ReadApiTabState; language: LanguageCode }) {
  const { status } = tab;
  const refresh = translate("bleLogs.refresh", language);
  return (
    <div className="read-api-band">
      <div className="read-api-band-item">
        <span className="read-api-band-label">{translate("modbus.status.service", language)}</span>
        <span className={status?.running ? "read-api-band-value read-api-running" : "read-api-band-value"} data-read-api="service">
          {status === null ? "—" : translate(status.running ? "communication.running" : "modbus.state.stopped", language)}
        </span>
      </div>
      <div className="read-api-band-item">
        <span className="read-api-band-label">{LITERAL.baseUrl}</span>
        <span className="read-api-band-value" dir="ltr" data-read-api="base-url">
          {shownBaseUrl(status) ?? "—"}
        </span>
      </div>
      <div className="read-api-band-item">
        <span className="read-api-band-label">{translate("modbus.status.lastError", language)}</span>
        <span className="read-api-band-value" data-read-api="last-error">
          {status?.lastError ?? "—"}
        </span>
      </div>
      <button
        type="button"
        className="read-api-icon-button"
        title={refresh}
        aria-label={refresh}
        disabled={tab.busy}
        onClick={() => void tab.refresh()}
      >
        <RefreshCw size={18} aria-hidden="true" />
      </button>
    </div>
  );
}

function SettingsColumn({ tab, language }: { tab: ReadApiTabState; language: LanguageCode }) {
  const { status, form } = tab;
  const listId = useId();
  const disabled = !tab.canManage || status === null || tab.busy;
  return (
    <div className="read-api-column">
      <h3 className="read-api-heading">
        <Settings2 size={18} aria-hidden="true" />
        {translate("pending.https.sync.020", language)}
      </h3>
      <form
        className="read-api-form"
        onSubmit={(event) => {
          event.preventDefault();
          void tab.save();
        }}
      >
        <label className="read-api-check">
          <input
            type="checkbox"
            checked={status !== null && form.enabled}
            disabled={disabled}
            onChange={(event) => tab.edit({ enabled: event.currentTarget.checked })}
          />
          {translate("readApi.enable", language)}
        </label>
        <label className="read-api-field">
          <span>{translate("modbus.tcp.bindIp", language)}</span>
          <input
            type="text"
            dir="ltr"
            autoComplete="off"
            list={listId}
            required
            value={status === null ? "" : form.bindIp}
            disabled={disabled}
            onChange={(event) => tab.edit({ bindIp: event.currentTarget.value })}
          />
        </label>
        <datalist id={listId}>
          {(status?.interfaces ?? []).map((entry) => (
            <option key={`${entry.name}\u0000${entry.ip}`} value={entry.ip} label={entry.name} />
          ))}
        </datalist>
        <label className="read-api-field">
          <span>{translate("modbus.tcp.port", language)}</span>
          <input
            type="number"
            min={1}
            max={65535}
            step={1}
            required
            value={status === null ? "" : form.port}
            disabled={disabled}
            onChange={(event) => tab.edit({ port: event.currentTarget.value })}
          />
        </label>
        <button type="submit" className="read-api-save" disabled={disabled}>
          <Save size={16} aria-hidden="true" />
          {translate("btn.save", language)}
        </button>
      </form>
      {status?.interfaceError ? (
        <p className="read-api-error" role="alert">
          {translate("readApi.interfacesFailed", language)}
        </p>
      ) : null}
      {status && status.interfaces.length > 0 ? (
        <section className="read-api-interfaces" aria-label={translate("readApi.interfaces", language)}>
          <h4>{translate("readApi.interfaces", language)}</h4>
          <ul>
            {status.interfaces.map((entry) => (
              <li key={`${entry.name}\u0000${entry.ip}`}>
                <span>{entry.name}</span> <span dir="ltr">{entry.ip}</span>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      <p className="read-api-note">{translate("readApi.lanNotice", language)}</p>
    </div>
  );
}

function DocumentationColumn({ tab, language }: { tab: ReadApiTabState; language: LanguageCode }) {
  const baseUrl = shownBaseUrl(tab.status);
  const unitLabel = torqueUnitLabel(tab.unit);
  const curl = curlText(baseUrl);
  const example = exampleAnswer(tab.unit);
  return (
    <div className="read-api-column">
      <section className="read-api-doc" aria-label={translate("readApi.endpoints", language)}>
        <h3 className="read-api-heading">
          <Link size={18} aria-hidden="true" />
          {translate("readApi.endpoints", language)}
        </h3>
        {ENDPOINT_PATHS.map((path) => (
          <div className="read-api-endpoint" key={path} data-read-api-endpoint={path}>
            <span className="read-api-method">{LITERAL.method}</span>
            <code dir="ltr">{`${baseUrl ?? ""}${path}`}</code>
            <CopyButton label={path} text={baseUrl === null ? null : `${baseUrl}${path}`} tab={tab} language={language} />
          </div>
        ))}
      </section>
      <section className="read-api-doc" aria-label={translate("readApi.example", language)}>
        <h3 className="read-api-heading">
          <CodeXml size={18} aria-hidden="true" />
          {translate("readApi.example", language)}
        </h3>
        <p className="read-api-note">{t("readApi.unitNotice", { unit: unitLabel }, language)}</p>
        <p className="read-api-note">{translate("readApi.dataNotice", language)}</p>
        <div className="read-api-code-head">
          <h4>{LITERAL.curl}</h4>
          <CopyButton label={LITERAL.curl} text={baseUrl === null ? null : curl} tab={tab} language={language} />
        </div>
        <pre dir="ltr" data-read-api="curl">
          {curl}
        </pre>
        <div className="read-api-code-head">
          <h4>{LITERAL.json}</h4>
          <CopyButton label={LITERAL.json} text={example} tab={tab} language={language} />
        </div>
        <pre dir="ltr" data-read-api="json">
          {example}
        </pre>
      </section>
      <section className="read-api-doc">
        <h3 className="read-api-heading">
          <List size={18} aria-hidden="true" />
          {translate("readApi.fields", language)}
        </h3>
        <table className="read-api-fields" aria-label={translate("readApi.fields", language)}>
          <tbody>
            {DATA_FIELDS.map((field) => (
              <tr key={field.name}>
                <td>
                  <code>{field.name}</code>
                </td>
                <td>{translate(`readApi.${field.name}`, language)}</td>
                <td>{fieldUnitText(field.unit, unitLabel)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
    </div>
  );
}

export function ReadApiTab({ sessionToken, currentPermission, writeClipboard }: ReadApiTabProps) {
  const [language] = useLanguage();
  const tab = useReadApiTab(sessionToken, currentPermission, writeClipboard);
  return (
    <section className="read-api-tab" aria-label={translate("readApi.tab", language)}>
      <StatusBand tab={tab} language={language} />
      {tab.busy && tab.status === null ? (
        <p className="read-api-loading" role="status">
          {translate("readApi.loading", language)}
        </p>
      ) : null}
      {tab.error ? (
        <p className="read-api-error" role="alert">
          {translate(tab.error, language)}
        </p>
      ) : null}
      {tab.feedback ? (
        <p className="read-api-feedback" role="status">
          <Check size={16} aria-hidden="true" />
          {translate(tab.feedback, language)}
        </p>
      ) : null}
      <div className="read-api-columns">
        <SettingsColumn tab={tab} language={language} />
        <DocumentationColumn tab={tab} language={language} />
      </div>
    </section>
  );
}
