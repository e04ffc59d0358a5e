// The parts both settings pages of this subsystem draw alike: the header shown outside the settings panel, the
// feedback line (one error, one notice) and the back button of the action bar.

import { translate, useLanguage } from "../../i18n";
import { pageMessageText, type PageMessage } from "./pageMessages";

export function FactorsPageHeader({ title }: { title: string }) {
  const [language] = useLanguage();
  const label = translate("btn.back", language);
  return (
    <header className="factors-page-header">
      <button type="button" aria-label={translate("users.backButtonName", language)} onClick={() => window.history.back()}>
        {label}
      </button>
      <h1>{title}</h1>
    </header>
  );
}

export function FactorsPageFeedback({ error, notice }: { error: PageMessage | null; notice: string | null }) {
  const [language] = useLanguage();
  return (
    <>
      {error && (
        <p role="alert" className="factors-error">
          {pageMessageText(error, language)}
        </p>
      )}
      {notice && (
        <p role="status" className="factors-notice">
          {notice}
        </p>
      )}
    </>
  );
}

export function FactorsBackButton({ onBack }: { onBack?: () => void }) {
  const [language] = useLanguage();
  return (
    <button type="button" onClick={onBack ?? (() => window.history.back())}>
      {translate("btn.back", language)}
    </button>
  );
}
