import { translate, type LanguageCode } from "../../i18n";
import { useSystemDateTimeFormat } from "../../shell/localeFormatDateTime";

export const APP_VERSION = "1.9.10";
export const APP_VERSION_DATE = "2026-12-02T22:29:28.705Z";
const VERSION_DATE_VALUES = [APP_VERSION_DATE];

// The version and the version date, the date in the operating system's own format and local time.
export function VersionBlock({ language }: { language: LanguageCode }) {
  const tr = (key: string) => translate(key, language);
  const { format, error } = useSystemDateTimeFormat(VERSION_DATE_VALUES);
  let date;
  if (format) date = <time dateTime={APP_VERSION_DATE}>{format(APP_VERSION_DATE, "date")}</time>;
  else if (error) date = <span role="alert" className="form-error">{tr("records.queryFailed")}</span>;
  else date = <span role="status">{tr("records.loading")}</span>;
  return (
    <div className="qvx-login-version">
      <span>
        {tr("login.version")}: {APP_VERSION}
      </span>
      <span>
        {tr("login.versionDate")}: {date}
      </span>
    </div>
  );
}
