import { useLayoutEffect, useRef, useState, type FocusEvent, type InputHTMLAttributes } from "react";
import { useLanguage } from "../i18n";
import {
  nativeNumberValidityMessage,
  numberFieldAriaInvalid,
  numberFieldText,
  typedEntryFor,
  typedEntryInForce,
  type TypedEntry,
} from "./localeFormatInput";

export interface LocaleNumberInputProps
  extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "defaultValue" | "onChange" | "type" | "inputMode"> {
  // NaN stands for an empty or invalid field.
  value: number;
  maximumFractionDigits?: number;
  // Called on every edit with the number read from the text (NaN when it is none) and the text itself.
  onValueChange: (value: number, text: string) => void;
}

// The number field of the forms and settings pages: a text field that reads and writes the current language's
// number form, with the validity of a native number field.
export function LocaleNumberInput({
  value,
  maximumFractionDigits,
  onValueChange,
  onBlur,
  required,
  min,
  max,
  step,
  "aria-invalid": ownAriaInvalid,
  ...field
}: LocaleNumberInputProps) {
  const [language] = useLanguage();
  const [entry, setEntry] = useState<TypedEntry | null>(null);
  const ref = useRef<HTMLInputElement>(null);
  const typedText = typedEntryInForce(entry, language, value) ? entry.text : "";

  useLayoutEffect(() => {
    ref.current?.setCustomValidity(
      nativeNumberValidityMessage({ value, required: Boolean(required) || typedText !== "", min, max, step }),
    );
  }, [value, typedText, required, min, max, step]);

  return (
    <input
      {...field}
      ref={ref}
      type="text"
      inputMode="decimal"
      required={required}
      min={min}
      max={max}
      step={step}
      value={numberFieldText(entry, language, value, maximumFractionDigits)}
      aria-invalid={numberFieldAriaInvalid(ownAriaInvalid, entry, language, value)}
      onChange={(event) => {
        const typed = typedEntryFor(event.target.value, language);
        setEntry(typed);
        onValueChange(typed.value, typed.text);
      }}
      onBlur={(event: FocusEvent<HTMLInputElement>) => {
        if (Number.isFinite(value)) setEntry(null);
        onBlur?.(event);
      }}
    />
  );
}
