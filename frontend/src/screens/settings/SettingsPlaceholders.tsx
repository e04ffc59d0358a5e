// Small stand-ins of the settings panel: the line shown while a page's module loads, and the sync page's frame
// until its tabs are delivered (it already receives the panel's pending sync count and setter).

import { translate, useLanguage } from "../../i18n";

export function SettingsLoadingText({ textKey }: { textKey: string }) {
  const [language] = useLanguage();
  return (
    <p className="settings-loading" role="status">
      {translate(textKey, language)}
    </p>
  );
}

export interface SyncSettingsPlaceholderProps {
  pendingOutboxCount: number;
  onPendingOutboxCount: (count: number) => void;
}

export function SyncSettingsPlaceholder(props: SyncSettingsPlaceholderProps) {
  const [language] = useLanguage();
  return (
    <div className="qvx-page-placeholder" data-screen="Sync_settings" data-pending-outbox-count={props.pendingOutboxCount}>
      <h2>{translate("settingsHome.syncLabel", language)}</h2>
    </div>
  );
}
