// The database sync tab's form: the target kind with the enable box, and the connection of the kind. Its submission
// is the save, after the web view's own check of the URL field.

import { useId } from "react";
import { Save } from "lucide-react";
import { translate } from "../../../i18n";
import { isFormDisabled, isLocked, KIND_NAMES, SYNC_LITERAL, TARGET_KINDS } from "./databaseSyncModel";
import type { DatabaseSyncSectionProps as SectionProps } from "./useDatabaseSyncTab";

function TargetSection({ controls, language }: SectionProps) {
  const { state, mayManage } = controls;
  const locked = isLocked(state, mayManage);
  const kindLabel = useId();
  return (
    <section className="database-sync-section" aria-label={translate("pending.https.sync.011", language)}>
      <h3 className="database-sync-heading">{translate("pending.https.sync.011", language)}</h3>
      <div className="database-sync-kind-row">
        <span id={kindLabel}>{translate("pending.https.sync.018", language)}</span>
        <div className="database-sync-kinds" role="group" aria-labelledby={kindLabel}>
          {TARGET_KINDS.map((kind) => (
            <button
              key={kind}
              type="button"
              className={state.kind === kind ? "database-sync-kind database-sync-kind-pressed" : "database-sync-kind"}
              aria-pressed={state.kind === kind}
              disabled={locked}
              data-sync-kind={kind}
              onClick={() => void controls.chooseKind(kind)}
            >
              {KIND_NAMES[kind]}
            </button>
          ))}
        </div>
      </div>
      <label className="database-sync-check">
        <input
          type="checkbox"
          data-sync-field="enabled"
          checked={state.enabled}
          disabled={isFormDisabled(state, mayManage)}
          onChange={(event) => controls.editEnabled(event.currentTarget.checked)}
        />
        {translate("pending.https.sync.019", language)}
      </label>
    </section>
  );
}

function ConnectionSection({ controls, language }: SectionProps) {
  const { state, mayManage } = controls;
  const disabled = isFormDisabled(state, mayManage);
  return (
    <section className="database-sync-section" aria-label={translate("pending.https.sync.020", language)}>
      <h3 className="database-sync-heading">{SYNC_LITERAL.api}</h3>
      <label className="database-sync-field">
        <span>{SYNC_LITERAL.apiUrl}</span>
        <input
          type="url"
          dir="ltr"
          autoComplete="url"
          data-sync-field="url"
          value={state.url}
          disabled={disabled}
          onChange={(event) => controls.editUrl(event.currentTarget.value)}
        />
      </label>
      <label className="database-sync-field">
        <span>{translate("pending.https.sync.017", language)}</span>
        <input
          type="password"
          dir="ltr"
          autoComplete="new-password"
          data-sync-field="token"
          value={state.tokenInput}
          disabled={disabled || state.clearToken}
          onChange={(event) => controls.typeToken(event.currentTarget.value)}
        />
      </label>
      <p className="database-sync-muted" data-sync-line="token">
        {translate(state.storedToken ? "pending.https.sync.021" : "pending.https.sync.022", language)}
      </p>
      {state.storedToken ? (
        <label className="database-sync-check">
          <input
            type="checkbox"
            data-sync-field="clear-token"
            checked={state.clearToken}
            disabled={disabled}
            onChange={(event) => controls.setClearToken(event.currentTarget.checked)}
          />
          {translate("pending.https.sync.023", language)}
        </label>
      ) : null}
      <button type="submit" className="database-sync-button" disabled={disabled}>
        <Save size={16} aria-hidden="true" />
        {translate("pending.https.sync.038", language)}
      </button>
    </section>
  );
}

export function TargetForm({ controls, language }: SectionProps) {
  return (
    <form
      className="database-sync-form"
      onSubmit={(event) => {
        event.preventDefault();
        void controls.save();
      }}
    >
      <TargetSection controls={controls} language={language} />
      <ConnectionSection controls={controls} language={language} />
    </form>
  );
}
