// Numbers in the current language's form: Latin digits always, with the locale's decimal and group symbols.

import type { LanguageCode } from "../i18n";
import { roundedForDisplay } from "./units";

const NUMBER_LOCALES: Readonly<Record<LanguageCode, string>> = {
  "zh-TW": "zh-TW",
  en: "en-US",
  ja: "ja-JP",
  it: "it-IT",
  pt: "pt-PT",
  es: "es-ES",
  "zh-CN": "zh-CN",
  ko: "ko-KR",
  id: "id-ID",
  de: "de-DE",
  fr: "fr-FR",
  vi: "vi-VN",
  th: "th-TH",
  tr: "tr-TR",
  ru: "ru-RU",
  ar: "ar",
};

export function numberLocaleOf(language: LanguageCode): string {
  return NUMBER_LOCALES[language] ?? "en-US";
}

// Creating a number format is costly; one per (locale, options) pair is made and kept for the page's life.
const formats = new Map<string, Intl.NumberFormat>();

export function numberFormatFor(language: LanguageCode, options: Intl.NumberFormatOptions = {}): Intl.NumberFormat {
  const locale = numberLocaleOf(language);
  const full: Intl.NumberFormatOptions = { ...options, numberingSystem: "latn" };
  const key = JSON.stringify([locale, full]);
  let format = formats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locale, full);
    formats.set(key, format);
  }
  return format;
}

export function formatNumber(value: number, language: LanguageCode, options: Intl.NumberFormatOptions = {}): string {
  return numberFormatFor(language, options).format(value);
}

// The value as a number field shows it: in full, or with at most `maximumFractionDigits`; "" when not finite.
export function formatInputNumber(value: number, language: LanguageCode, maximumFractionDigits?: number): string {
  if (!Number.isFinite(value)) return "";
  if (maximumFractionDigits !== undefined) {
    return formatNumber(value, language, { minimumFractionDigits: 0, maximumFractionDigits });
  }
  return formatNumber(value, language, { maximumSignificantDigits: 21 });
}

// A torque by the display precision rule, in the locale's form ("1,235" and "0.50" in English).
export function formatTorqueValue(value: number, language: LanguageCode): string {
  if (!Number.isFinite(value)) return formatNumber(value, language);
  const { rounded, decimals } = roundedForDisplay(value);
  return formatNumber(rounded, language, { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
}

export interface NumberSymbols {
  decimal: string;
  group: string | undefined;
}

export function numberSymbols(language: LanguageCode): NumberSymbols {
  const parts = numberFormatFor(language, { useGrouping: true }).formatToParts(12345.6);
  return {
    decimal: parts.find((part) => part.type === "decimal")?.value ?? ".",
    group: parts.find((part) => part.type === "group")?.value,
  };
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// The number typed in the locale's form, or NaN. Accepts exactly what the locale writes (optional sign, optional
// grouping in threes, the locale's decimal symbol, a trailing decimal symbol); no exponent, no other separators.
// A locale that groups with a no-break space also takes a plain space, as typed on a keyboard.
export function parseLocaleNumber(text: string, language: LanguageCode): number {
  const symbols = numberSymbols(language);
  let input = text.trim();
  if (language === "ar") input = input.replace(/^[\u061c\u200e](?=[+-])/, "");
  let group = symbols.group;
  if (group !== undefined && /^\s$/.test(group)) {
    group = " ";
    input = input.replace(/[\u00a0\u202f]/g, " ");
  }
  const d = escapeRegExp(symbols.decimal);
  const integer = group === undefined ? "\\d+" : `(?:\\d+|\\d{1,3}(?:${escapeRegExp(group)}\\d{3})+)`;
  const pattern = new RegExp(`^[+-]?(?:${integer}(?:${d}\\d*)?|${d}\\d+)$`);
  if (!pattern.test(input)) return Number.NaN;
  const plain = (group === undefined ? input : input.split(group).join("")).replace(symbols.decimal, ".");
  const value = Number(plain);
  return Number.isFinite(value) ? value : Number.NaN;
}

export {
  distinctTimestamps,
  loadSystemDateTimeFormat,
  useSystemDateTimeFormat,
  type DateTimeKind,
  type SystemDateTimeFormat,
  type SystemDateTimeState,
} from "./localeFormatDateTime";
