/// <reference types="vite/client" />
// The text tables, one JSON file per language under ./tables, embedded in the bundle at build time. Whichever
// tables exist are used; a language without a table reads every text from the reference language.

import { isSupportedLanguage, type LanguageCode } from "./languages";

export type TextTable = Readonly<Record<string, string>>;

const files = import.meta.glob<TextTable>("./tables/*.json", { eager: true, import: "default" });

function tablesByLanguage(): Partial<Record<LanguageCode, TextTable>> {
  const tables: Partial<Record<LanguageCode, TextTable>> = {};
  for (const [path, table] of Object.entries(files)) {
    const code = /\/([^/]+)\.json$/.exec(path)?.[1];
    if (isSupportedLanguage(code)) tables[code] = table;
  }
  return tables;
}

export const TEXT_TABLES: Readonly<Partial<Record<LanguageCode, TextTable>>> = tablesByLanguage();
