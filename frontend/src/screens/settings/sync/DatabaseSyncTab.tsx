// The database sync tab: pick a target kind, set its HTTPS API URL, access token and enabled flag, sync the kind
// now, read the result of that run and the outbox counts, and put the events that need attention back in the queue.
// The summary strip shows the form as it stands, unsaved edits included, except the token: that shows what the back
// end holds, because the token field is never filled from it.

import { translate, useLanguage, type LanguageCode } from "../../../i18n";
import { healthOf, KIND_NAMES, pushResultText, type DatabaseSyncState } from "./databaseSyncModel";
import { TargetForm } from "./DatabaseSyncForm";
import { StatusSection } from "./DatabaseSyncStatus";
import { useDatabaseSyncTab, type DatabaseSyncSectionProps as SectionProps } from "./useDatabaseSyncTab";
import "./databaseSync.css";

export interface DatabaseSyncTabProps {
  sessionToken: string;
  currentPermission: string;
  onPendingOutboxCount: (count: number) => void;
  embedded: boolean;
}

type Tone = "success" | "warning" | null;

function SummaryItem({ label, value, tone, item }: { label: string; value: string; tone: Tone; item: string }) {
  return (
    <div className="database-sync-summary-item">
      <span className="database-sync-summary-label">{label}</span>
      <span className={tone ? `database-sync-summary-value database-sync-${tone}` : "database-sync-summary-value"} data-sync-summary={item}>
        {value}
      </span>
    </div>
  );
}

function SummaryStrip({ controls, language }: SectionProps) {
  const { state } = controls;
  const setText = (set: boolean) => translate(set ? "pending.https.sync.015" : "pending.https.sync.016", language);
  const urlSet = state.url.trim() !== "";
  return (
    <div className="database-sync-summary" role="group" aria-label={translate("pending.https.sync.010", language)}>
      <SummaryItem label={translate("pending.https.sync.011", language)} value={KIND_NAMES[state.kind]} tone={null} item="kind" />
      <SummaryItem
        label={translate("modbus.status.service", language)}
        value={translate(state.enabled ? "pending.https.sync.013" : "pending.https.sync.012", language)}
        tone={state.enabled ? "success" : null}
        item="service"
      />
      <SummaryItem
        label={translate("pending.https.sync.014", language)}
        value={setText(urlSet)}
        tone={urlSet ? "success" : "warning"}
        item="api"
      />
      <SummaryItem
        label={translate("pending.https.sync.017", language)}
        value={setText(state.storedToken)}
        tone={state.storedToken ? "success" : "warning"}
        item="token"
      />
    </div>
  );
}

function healthHeading(state: DatabaseSyncState, language: LanguageCode): string {
  if (state.syncing) return translate("pending.https.sync.025", language);
  if (state.runResult) return pushResultText(state.runResult, language);
  return translate("pending.https.sync.029", language);
}

function HealthBand({ controls, language }: SectionProps) {
  const health = healthOf(controls.state);
  return (
    <div className={`database-sync-health database-sync-health-${health}`} data-sync-health={health}>
      <span className="database-sync-dot" aria-hidden="true" />
      <div className="database-sync-health-text">
        <small>{translate("pending.https.sync.024", language)}</small>
        <h3 data-sync-line="result">{healthHeading(controls.state, language)}</h3>
      </div>
      <span className="database-sync-health-kind">{KIND_NAMES[controls.state.kind]}</span>
    </div>
  );
}

// The tab as drawn from its state; `DatabaseSyncTab` gives it the live one.
export function DatabaseSyncView({ controls, language, embedded }: SectionProps & { embedded: boolean }) {
  const title = translate("pending.https.sync.008", language);
  return (
    <section className="database-sync-tab" aria-label={title} data-screen="Database_sync">
      {embedded ? null : (
        <header className="database-sync-title">
          <small>{translate("pending.https.sync.009", language)}</small>
          <h2>{title}</h2>
        </header>
      )}
      <SummaryStrip controls={controls} language={language} />
      <HealthBand controls={controls} language={language} />
      <TargetForm controls={controls} language={language} />
      <StatusSection controls={controls} language={language} />
    </section>
  );
}

export function DatabaseSyncTab({ sessionToken, currentPermission, onPendingOutboxCount, embedded }: DatabaseSyncTabProps) {
  const [language] = useLanguage();
  const controls = useDatabaseSyncTab(sessionToken, currentPermission, onPendingOutboxCount);
  return <DatabaseSyncView controls={controls} language={language} embedded={embedded} />;
}
