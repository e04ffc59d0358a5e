// The line the settings panel shows while a page's module loads.

import { translate, useLanguage } from "../../i18n";

export function SettingsLoadingText({ textKey }: { textKey: string }) {
  const [language] = useLanguage();
  return (
    <p className="settings-loading" role="status">
      {translate(textKey, language)}
    </p>
  );
}
