// The current language of the front-end and the one text lookup.
//
// The language is read from the stored choice on every call, never cached, so code outside a view (the command
// client's generic text, dialog titles, the close prompt) always speaks the language chosen last. Views take the
// language from `useLanguage` and re-render when it changes.

import { useEffect } from "react";
import { createStoredPreference } from "../shell/storedPreference";
import { isSupportedLanguage, languageDirection, REFERENCE_LANGUAGE, type LanguageCode } from "./languages";
import type { TextDirection } from "./languages";
import { TEXT_TABLES } from "./textTables";

export {
  BACK_END_LANGUAGE,
  CLOSED_COMPOUND_LANGUAGES,
  LANGUAGE_OPTIONS,
  REFERENCE_LANGUAGE,
  SUPPORTED_LANGUAGES,
  isSupportedLanguage,
  languageDirection,
} from "./languages";
export type { LanguageCode, TextDirection } from "./languages";
export { TEXT_TABLES } from "./textTables";
export type { TextTable } from "./textTables";

export const LANGUAGE_STORAGE_KEY = "kestrane:language";

export type LanguageListener = (language: LanguageCode) => void;

// Maps a browser language tag to one of the sixteen codes. Chinese goes by script: Traditional (as zh-HK and zh-MO
// are by default) gives zh-TW, everything else zh-CN. A tag that is not a locale identifier gives English.
export function languageFromBrowserTag(tag: unknown): LanguageCode {
  if (typeof tag !== "string") return "en";
  let locale: Intl.Locale;
  try {
    locale = new Intl.Locale(tag);
  } catch {
    return "en";
  }
  if (locale.language === "zh") return locale.maximize().script === "Hant" ? "zh-TW" : "zh-CN";
  return isSupportedLanguage(locale.language) ? locale.language : "en";
}

export function applyDocumentLanguage(language: LanguageCode): void {
  if (typeof document === "undefined") return;
  document.documentElement.setAttribute("lang", language);
  document.documentElement.setAttribute("dir", languageDirection(language));
}

// The stored choice when it is one of the sixteen codes (any other stored value is ignored, not removed), else the
// browser's language; English outside a browser window. Storing sets the document's `lang` and `dir`.
const languagePreference = createStoredPreference<LanguageCode>({
  key: LANGUAGE_STORAGE_KEY,
  parse: (stored) =>
    isSupportedLanguage(stored)
      ? stored
      : languageFromBrowserTag(typeof navigator === "undefined" ? undefined : navigator.language),
  outsideWindow: "en",
  apply: applyDocumentLanguage,
});

// The current language, read from the stored choice on every call. Detection never stores its result.
export const detectLanguage: () => LanguageCode = languagePreference.read;

// Makes `language` the current language everywhere at once: stored choice, document attributes and every
// listener (in registration order, before returning). Callers pass only supported codes.
export const storeLanguage: (language: LanguageCode) => void = languagePreference.store;

// Registers `listener` for language changes; returns the function that removes it.
export const subscribeLanguage: (listener: LanguageListener) => () => void = languagePreference.subscribe;

// The text of `key` in `language` (the current language when none is given), placeholders unfilled.
// Falls back to the reference table only when the language has no entry at all; an empty text is a text.
// The tables hold every shown text as shown: the English product names and the zh-TW word for "sensor" are written
// into them, not applied here.
export function translate(key: string, language: LanguageCode = detectLanguage()): string {
  const table = TEXT_TABLES[language];
  const text = table && Object.hasOwn(table, key) ? table[key] : TEXT_TABLES[REFERENCE_LANGUAGE]?.[key];
  // A key missing from every table is a programming error; showing the key makes it visible.
  return text ?? key;
}

export type TextParams = Readonly<Record<string, string | number>>;

// Fills the markers "${name}" and "{name}" of `text` with `params[name]`, every occurrence, in one pass (a value
// that itself looks like a marker is not filled again). Markers without a value stay as they are.
export function fillText(text: string, params: TextParams): string {
  return text.replace(/\$\{((?:[^{}]|\{[^{}]*\})*)\}|\{([^{}]*)\}/g, (marker, dollarName, plainName) => {
    const name: string = dollarName ?? plainName;
    return Object.hasOwn(params, name) ? String(params[name]) : marker;
  });
}

// `translate`, then `fillText` when values are given.
export function t(key: string, params?: TextParams, language?: LanguageCode): string {
  const text = translate(key, language);
  return params ? fillText(text, params) : text;
}

export type LanguageState = readonly [
  language: LanguageCode,
  setLanguage: (language: LanguageCode) => void,
  direction: TextDirection,
];

// The language of a view: starts from detection, follows every change made anywhere, and keeps the document's
// `lang` and `dir` in step. Safe under StrictMode: the subscription is removed by its own cleanup.
export function useLanguage(): LanguageState {
  const [language, setLanguage] = languagePreference.useValue();
  useEffect(() => applyDocumentLanguage(language), [language]);
  return [language, setLanguage, languageDirection(language)] as const;
}
