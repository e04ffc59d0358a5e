// The form of the "Open Protocol settings" dialog: the five stored settings, the LAN note, the feedback line and
// the MID table. Fields are disabled without the edit right and while a save runs.

import { translate, type LanguageCode } from "../../../i18n";
import { CheckField, CountField, TextField, WholeNumberField } from "./formFields";
import { OpenProtocolMidTable } from "./OpenProtocolMidTable";
import { openProtocolFeedback } from "./openProtocolModel";
import type { OpenProtocolSection } from "./useOpenProtocolSection";

export const OPEN_PROTOCOL_FORM_ID = "open-protocol-settings-form";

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
        <CheckField
          label={translate("openProtocol.enable", language)}
          name="enabled"
          value={form.enabled}
          disabled={!editable}
          onChange={(enabled) => change({ enabled })}
        />
        <TextField
          label={translate("openProtocol.bindIp", language)}
          name="bind_ip"
          value={form.bind_ip}
          disabled={!editable}
          onChange={(bind_ip) => change({ bind_ip })}
        />
        <WholeNumberField
          label={translate("openProtocol.port", language)}
          name="port"
          min={1}
          max={65535}
          value={form.port}
          disabled={!editable}
          onChange={(port) => change({ port })}
        />
        <CountField
          label={translate("openProtocol.maxClients", language)}
          name="max_clients"
          min={1}
          max={32}
          value={form.max_clients}
          disabled={!editable}
          onChange={(max_clients) => change({ max_clients })}
        />
        <CountField
          label={translate("openProtocol.idleTimeout", language)}
          name="idle_timeout_secs"
          min={5}
          max={3600}
          value={form.idle_timeout_secs}
          disabled={!editable}
          onChange={(idle_timeout_secs) => change({ idle_timeout_secs })}
        />
        <p className="communication-note">{translate("openProtocol.securityNotice", language)}</p>
      </fieldset>
      <p className="communication-feedback" role="status" data-testid="open-protocol-feedback">
        {openProtocolFeedback(section.state, language)}
      </p>
      <OpenProtocolMidTable language={language} />
    </form>
  );
}
