// The database sync tab's status section: the lines about the form and the outbox, the retry of the events that
// need attention, the feedback area and the sync button.

import { RefreshCw } from "lucide-react";
import { t, translate } from "../../../i18n";
import { formatNumber } from "../../../shell/localeFormat";
import { actionErrorText, actionInFlight, isDirty } from "./databaseSyncModel";
import type { DatabaseSyncSectionProps as SectionProps } from "./useDatabaseSyncTab";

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
