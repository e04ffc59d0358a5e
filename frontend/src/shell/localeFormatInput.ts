// The rules of a number field that reads and writes numbers in the current language's form. While the operator
// types, the field keeps the exact text typed ("0,50" stays "0,50"); once the owner holds another number, the
// language changes, or the field is left with a valid number, it shows the owner's value in canonical form.

import type { LanguageCode } from "../i18n";
import { formatInputNumber, parseLocaleNumber } from "./localeFormat";

export interface TypedEntry {
  text: string;
  value: number;
  language: LanguageCode;
}

// The typed text counts only while it still describes what the owner holds, in the language it was typed in.
// NaN is the same as NaN here; 0 and -0 differ.
export function typedEntryInForce(entry: TypedEntry | null, language: LanguageCode, value: number): entry is TypedEntry {
  return entry !== null && entry.language === language && Object.is(entry.value, value);
}

export function numberFieldText(
  entry: TypedEntry | null,
  language: LanguageCode,
  value: number,
  maximumFractionDigits?: number,
): string {
  return typedEntryInForce(entry, language, value) ? entry.text : formatInputNumber(value, language, maximumFractionDigits);
}

// The entry kept after an edit, whose value the owner is told.
export function typedEntryFor(text: string, language: LanguageCode): TypedEntry {
  return { text, value: parseLocaleNumber(text, language), language };
}

// The owner's own flag wins; else a typed text that does not make a number is invalid.
export function numberFieldAriaInvalid<Own>(
  own: Own | undefined,
  entry: TypedEntry | null,
  language: LanguageCode,
  value: number,
): Own | true | undefined {
  if (own !== undefined) return own;
  return typedEntryInForce(entry, language, value) && entry.text !== "" && !Number.isFinite(value) ? true : undefined;
}

export interface NumberConstraints {
  value: number;
  required: boolean;
  min?: number | string;
  max?: number | string;
  step?: number | string;
}

// The message a native number field of the platform gives in the same state ("" when valid), so that forms that
// validate natively treat this field like a number field.
export function nativeNumberValidityMessage(constraints: NumberConstraints): string {
  if (typeof document === "undefined") return "";
  const probe = document.createElement("input");
  probe.type = "number";
  probe.required = constraints.required;
  if (constraints.min !== undefined) probe.min = String(constraints.min);
  if (constraints.max !== undefined) probe.max = String(constraints.max);
  if (constraints.step !== undefined) probe.step = String(constraints.step);
  probe.value = Number.isFinite(constraints.value) ? String(constraints.value) : "";
  return probe.validationMessage;
}
