// The sync settings page: a bar of two tabs, the read-only API and the database sync. The read-only API tab is
// mounted with the page (its status loads at once); the database sync tab is created the first time it is chosen
// and keeps its state while the page stays open.

import { useRef, type KeyboardEvent } from "react";
import { Database, Radio, type LucideIcon } from "lucide-react";
import { translate, useLanguage } from "../../../i18n";
import { DatabaseSyncTab } from "./DatabaseSyncTab";
import { ReadApiTab } from "./ReadApiTab";
import { useSyncTabs, type SyncTab } from "./syncTabs";
import "./syncSettings.css";

export interface SyncSettingsPageProps {
  sessionToken: string;
  currentPermission: string;
  pendingOutboxCount: number;
  onPendingOutboxCount: (count: number) => void;
  embeddedInSettings: boolean;
}

const TABS: ReadonlyArray<{ tab: SyncTab; label: string; icon: LucideIcon; id: string; panel: string }> = [
  { tab: 0, label: "readApi.tab", icon: Radio, id: "sync-tab-read-api", panel: "sync-panel-read-api" },
  { tab: 1, label: "readApi.databaseTab", icon: Database, id: "sync-tab-database", panel: "sync-panel-database" },
];

export function SyncSettingsPage(props: SyncSettingsPageProps) {
  const [language] = useLanguage();
  const tabs = useSyncTabs();
  const { selected } = tabs;
  const tabRefs = useRef<Array<HTMLButtonElement | null>>([]);
  const title = translate("settingsHome.syncLabel", language);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = tabs.key(event.key);
    if (next === null) return;
    event.preventDefault();
    tabRefs.current[next]?.focus();
  };

  return (
    <div className="sync-settings-page" data-screen="Sync_settings" data-pending-outbox-count={props.pendingOutboxCount}>
      {props.embeddedInSettings ? null : <h2 className="sync-settings-title">{title}</h2>}
      <div className="sync-settings-tabs" role="tablist" aria-label={title} onKeyDown={onKeyDown}>
        {TABS.map(({ tab, label, icon: Icon, id, panel }) => (
          <button
            key={id}
            ref={(element) => {
              tabRefs.current[tab] = element;
            }}
            type="button"
            role="tab"
            id={id}
            aria-selected={selected === tab}
            aria-controls={panel}
            tabIndex={selected === tab ? 0 : -1}
            className={selected === tab ? "sync-settings-tab sync-settings-tab-selected" : "sync-settings-tab"}
            onClick={() => tabs.select(tab)}
          >
            <Icon size={17} aria-hidden="true" />
            {translate(label, language)}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={TABS[0].panel} aria-labelledby={TABS[0].id} hidden={selected !== 0}>
        <ReadApiTab sessionToken={props.sessionToken} currentPermission={props.currentPermission} />
      </div>
      {tabs.databaseOpened ? (
        <div role="tabpanel" id={TABS[1].panel} aria-labelledby={TABS[1].id} hidden={selected !== 1}>
          <DatabaseSyncTab
            sessionToken={props.sessionToken}
            currentPermission={props.currentPermission}
            onPendingOutboxCount={props.onPendingOutboxCount}
            embedded
          />
        </div>
      ) : null}
    </div>
  );
}
