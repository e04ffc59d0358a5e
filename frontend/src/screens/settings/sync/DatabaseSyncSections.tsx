// The database sync tab's form (the target kind, the enable box and the connection of the kind) and its status
// section (the lines about the form and the outbox, the retry, the feedback and the sync button).

import { useId } from "react";
import { RefreshCw, Save } from "lucide-react";
import { t, translate, type LanguageCode } from "../../../i18n";
import { formatNumber } from "../../../shell/localeFormat";
import {
  actionErrorText,
  actionInFlight,
  isDirty,
  isFormDisabled,
  isLocked,
  KIND_NAMES,
  SYNC_LITERAL,
  TARGET_KINDS,
} from "./databaseSyncModel";
import type { DatabaseSyncTabControls } from "./useDatabaseSyncTab";

export interface SectionProps {
  controls: DatabaseSyncTabControls;
  language: LanguageCode;
}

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

// The target and connection sections in one form: its submission is the save, after the web view's own check of
// the URL field.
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

function RetryButton({ controls, language }: SectionProps) {
  const { state, mayManage } = controls;
  const label = translate("pending.https.sync.035", language);
  return (
    <button
      type="button"
      className="database-sync-button"
      title={label}
      aria-label={state.retrying ? translate("pending.https.sync.036", language) : undefined}
      disabled={!mayManage || actionInFlight(state)}
      data-sync-action="retry"
      onClick={() => void controls.retry()}
    >
      <RefreshCw size={16} aria-hidden="true" />
      {state.retrying ? translate("pending.https.sync.037", language) : label}
    </button>
  );
}

function FeedbackLines({ controls, language }: SectionProps) {
  const { actionError, statusError, loadError } = controls.state;
  const lines: Array<[string, string]> = [];
  if (actionError) lines.push(["action", actionErrorText(actionError, language)]);
  if (statusError) lines.push(["status", translate(statusError, language)]);
  if (loadError) lines.push(["load", translate(loadError, language)]);
  return (
    <div className="database-sync-feedback" aria-live="polite">
      {lines.map(([source, text]) => (
        <p key={source} className="database-sync-error" role="alert" data-sync-error={source}>
          {text}
        </p>
      ))}
    </div>
  );
}

export function StatusSection({ controls, language }: SectionProps) {
  const { state, mayManage } = controls;
  const dirty = isDirty(state);
  const syncDisabled =
    !mayManage || actionInFlight(state) || state.loadState !== "ready" || dirty || state.migrationNeeded;
  return (
    <section
      className="database-sync-section"
      aria-label={translate("pending.https.sync.024", language)}
      aria-busy={state.saving || state.syncing || state.retrying}
    >
      <h3 className="database-sync-heading">{translate("pending.https.sync.024", language)}</h3>
      {state.loadState === "loading" ? (
        <p className="database-sync-muted" data-sync-line="loading">
          {translate("pending.https.sync.030", language)}
        </p>
      ) : null}
      {dirty ? (
        <p className="database-sync-muted" data-sync-line="dirty">
          {translate("pending.https.sync.031", language)}
        </p>
      ) : null}
      {state.migrationNeeded ? (
        <p className="database-sync-error" role="alert" data-sync-line="migration">
          {translate("pending.https.sync.032", language)}
        </p>
      ) : null}
      {state.attentionCount > 0 ? (
        <div className="database-sync-attention">
          <span data-sync-line="attention">
            {t("sync.attentionCount", { count: formatNumber(state.attentionCount, language) }, language)}
          </span>
          <RetryButton controls={controls} language={language} />
        </div>
      ) : null}
      {state.rescheduledCount !== null ? (
        <p data-sync-line="rescheduled">
          {t("pending.https.sync.006", { rescheduledCount: formatNumber(state.rescheduledCount, language) }, language)}
        </p>
      ) : null}
      <FeedbackLines controls={controls} language={language} />
      <button
        type="button"
        className="database-sync-button database-sync-primary"
        disabled={syncDisabled}
        data-sync-action="sync"
        onClick={() => void controls.sync()}
      >
        <RefreshCw size={16} aria-hidden="true" />
        {translate(state.syncing ? "pending.https.sync.040" : "pending.https.sync.039", language)}
      </button>
    </section>
  );
}
