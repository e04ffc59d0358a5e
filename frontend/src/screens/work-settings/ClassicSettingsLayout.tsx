import type { ReactNode } from "react";
import { translate, useLanguage, type LanguageCode } from "../../i18n";
import { formatInputNumber } from "../../shell/localeFormat";
import "./workSettings.css";

// One line of the current-values summary beside a settings form.
export interface SummaryItem {
  label: string;
  value: number | string;
  unit?: string;
  maximumFractionDigits?: number;
}

export interface ClassicSettingsLayoutProps {
  children: ReactNode;
  items: readonly SummaryItem[];
  busy?: boolean;
}

// The text a summary line shows: "" while busy, for a number that is not finite and for an empty text.
export function summaryValueText(item: SummaryItem, language: LanguageCode, busy: boolean): string {
  if (busy) return "";
  if (typeof item.value === "number") return formatInputNumber(item.value, language, item.maximumFractionDigits);
  return item.value;
}

export function summaryTitle(language: LanguageCode): string {
  return translate("page2.sectionCurrentParams", language);
}

// A settings page's two columns: the form, and beside it (below it on narrow screens) the values in force.
export function ClassicSettingsLayout({ children, items, busy = false }: ClassicSettingsLayoutProps) {
  const [language] = useLanguage();
  const title = summaryTitle(language);
  return (
    <div className="classic-settings-layout">
      <div className="classic-settings-editor">{children}</div>
      <aside className="classic-settings-summary" aria-label={title} aria-busy={busy}>
        <h3>{title}</h3>
        <dl>
          {items.map((item) => {
            const shown = summaryValueText(item, language, busy);
            return (
              <div key={item.label}>
                <dt>{item.label}</dt>
                <dd>
                  {shown === "" ? "--" : shown}
                  {shown !== "" && item.unit ? (
                    <>
                      {" "}
                      <span>{item.unit}</span>
                    </>
                  ) : null}
                </dd>
              </div>
            );
          })}
        </dl>
      </aside>
    </div>
  );
}
