// The form of the "Open Protocol settings" dialog: the five stored settings, the LAN note, the feedback line and
// the MID table. Fields are disabled without the edit right and while a save runs.

import { translate, type LanguageCode } from "../../../i18n";
import { LocaleNumberInput } from "../../../shell/LocaleNumberInput";
import { OpenProtocolMidTable } from "./OpenProtocolMidTable";
import { openProtocolFeedback } from "./openProtocolModel";
import type { OpenProtocolSection } from "./useOpenProtocolSection";

export const OPEN_PROTOCOL_FORM_ID = "open-protocol-settings-form";

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <label className="communication-field">
      <span>{label}</span>
      {children}
    </label>
  );
}

export function OpenProtocolForm({ language, section }: { language: LanguageCode; section: OpenProtocolSection }) {
  const { form } = section.state;
  const editable = section.canEdit && !section.saving;
  const change = section.change;
  return (
    <form
      id={OPEN_PROTOCOL_FORM_ID}
      className="communication-form"
      onSubmit={(event) => {
        event.preventDefault();
        void section.save(event.currentTarget);
      }}
    >
      <fieldset className="communication-section">
        <label className="communication-check">
          <input
            type="checkbox"
            name="enabled"
            checked={form.enabled}
            disabled={!editable}
            onChange={(event) => change({ enabled: event.target.checked })}
          />
          {translate("openProtocol.enable", language)}
        </label>
        <Field label={translate("openProtocol.bindIp", language)}>
          <input
            type="text"
            name="bind_ip"
            value={form.bind_ip}
            disabled={!editable}
            onChange={(event) => change({ bind_ip: event.target.value })}
          />
        </Field>
        <Field label={translate("openProtocol.port", language)}>
          <input
            type="number"
            name="port"
            min={1}
            max={65535}
            value={Number.isFinite(form.port) ? form.port : ""}
            disabled={!editable}
            onChange={(event) =>
              change({ port: event.target.value.trim() === "" ? Number.NaN : Number(event.target.value) })
            }
          />
        </Field>
        <Field label={translate("openProtocol.maxClients", language)}>
          <LocaleNumberInput
            name="max_clients"
            required
            min={1}
            max={32}
            step={1}
            value={form.max_clients}
            disabled={!editable}
            onValueChange={(value) => change({ max_clients: value })}
          />
        </Field>
        <Field label={translate("openProtocol.idleTimeout", language)}>
          <LocaleNumberInput
            name="idle_timeout_secs"
            required
            min={5}
            max={3600}
            step={1}
            value={form.idle_timeout_secs}
            disabled={!editable}
            onValueChange={(value) => change({ idle_timeout_secs: value })}
          />
        </Field>
        <p className="communication-note">{translate("openProtocol.securityNotice", language)}</p>
      </fieldset>
      <p className="communication-feedback" role="status" data-testid="open-protocol-feedback">
        {openProtocolFeedback(section.state, language)}
      </p>
      <OpenProtocolMidTable language={language} />
    </form>
  );
}
