// The small fields of the tool inspection page: an item of the settings band and the manual reference entries.

import type { ReactNode } from "react";
import type { LanguageCode } from "../../i18n";
import { parseLocaleNumber } from "../../shell/localeFormat";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";

export function BandItem({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="work-band-item">
      <span className="panel-label">{label}</span>
      {children}
    </div>
  );
}

interface ManualNumberProps {
  id: string;
  label: string;
  text: string;
  language: LanguageCode;
  onText: (text: string) => void;
}

// The page keeps the typed text; the capture reads it as a number when it is sent.
export function ManualNumber({ id, label, text, language, onText }: ManualNumberProps) {
  return (
    <label className="setup-field" htmlFor={id}>
      <span>{label}</span>
      <LocaleNumberInput id={id} value={parseLocaleNumber(text, language)} onValueChange={(_, typedText) => onText(typedText)} />
    </label>
  );
}

export function ManualText({ id, label, text, onText }: { id: string; label: string; text: string; onText: (text: string) => void }) {
  return (
    <label className="setup-field" htmlFor={id}>
      <span>{label}</span>
      <input id={id} value={text} onChange={(event) => onText(event.target.value)} />
    </label>
  );
}
