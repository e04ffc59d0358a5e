#!/usr/bin/env node
// Checks that the tables of the languages written in a script of their own
// (Chinese, Japanese, Korean, Thai, Arabic, Russian) hold no text left in Latin
// letters only, which is almost always an untranslated English text. A text
// passes when it holds a letter of its language's script or no Latin letter at
// all (digits, punctuation, symbols); placeholders and white space are ignored.
// Product names, units and codes that stay Latin everywhere are listed in
// latin-only-allowlist.json beside this script, matched as exact texts.
//
// Tables not written yet are skipped, so the check passes while languages land.
//
// Usage: node check-native-script.mjs [tables-directory] [allowlist.json]
// Exit status 0 when every present table passes, 1 with one line per problem otherwise.

import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { placeholdersOf } from './check-text-tables.mjs';

const here = dirname(fileURLToPath(import.meta.url));

// The script(s) whose letters make a text count as written in the language.
export const NATIVE_SCRIPTS = {
  'zh-TW': /\p{Script=Han}/u,
  'zh-CN': /\p{Script=Han}/u,
  ja: /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u,
  ko: /\p{Script=Hangul}/u,
  th: /\p{Script=Thai}/u,
  ar: /\p{Script=Arabic}/u,
  ru: /\p{Script=Cyrillic}/u,
};
const LATIN_LETTER = /\p{Script=Latin}/u;

function withoutPlaceholders(text) {
  let rest = text;
  for (const placeholder of placeholdersOf(text)) rest = rest.split(placeholder).join(' ');
  return rest;
}

export function isLatinOnly(text, language) {
  const rest = withoutPlaceholders(text);
  return LATIN_LETTER.test(rest) && !NATIVE_SCRIPTS[language].test(rest);
}

export function loadAllowlist(path) {
  const raw = JSON.parse(readFileSync(path, 'utf8'));
  const isTextList = (value) => Array.isArray(value) && value.every((text) => typeof text === 'string');
  if (raw === null || typeof raw !== 'object' || !isTextList(raw.texts ?? [])) {
    throw new Error(`${path}: "texts" must be a list of texts`);
  }
  const languages = raw.languages ?? {};
  if (languages === null || typeof languages !== 'object' || Array.isArray(languages)) {
    throw new Error(`${path}: "languages" must map a language code to a list of texts`);
  }
  const perLanguage = new Map();
  for (const [language, texts] of Object.entries(languages)) {
    if (!Object.hasOwn(NATIVE_SCRIPTS, language)) throw new Error(`${path}: "${language}" is not a checked language`);
    if (!isTextList(texts)) throw new Error(`${path}: "languages.${language}" must be a list of texts`);
    perLanguage.set(language, new Set(texts));
  }
  return { everywhere: new Set(raw.texts ?? []), perLanguage };
}

export function checkNativeScript(directory, allowlist) {
  const problems = [];
  const checked = [];
  let count = 0;
  for (const language of Object.keys(NATIVE_SCRIPTS)) {
    const path = join(directory, `${language}.json`);
    if (!existsSync(path)) continue;
    let table;
    try {
      table = JSON.parse(readFileSync(path, 'utf8'));
    } catch (error) {
      problems.push(`${language}: not valid JSON: ${error.message}`);
      continue;
    }
    if (table === null || typeof table !== 'object' || Array.isArray(table)) {
      problems.push(`${language}: the table must be a JSON object of key to text`);
      continue;
    }
    checked.push(language);
    const allowedHere = allowlist.perLanguage.get(language) ?? new Set();
    for (const [key, text] of Object.entries(table)) {
      if (typeof text !== 'string') continue; // the text-table check reports these
      count += 1;
      if (allowlist.everywhere.has(text) || allowedHere.has(text)) continue;
      if (isLatinOnly(text, language)) {
        problems.push(`${language}: key "${key}" has a Latin-only text "${text}"`);
      }
    }
  }
  return { checked, count, problems };
}

const invokedDirectly = process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (invokedDirectly) {
  const directory = resolve(process.argv[2] ?? join(here, '..', 'src', 'i18n', 'tables'));
  const allowlistPath = resolve(process.argv[3] ?? join(here, 'latin-only-allowlist.json'));
  let allowlist;
  try {
    allowlist = loadAllowlist(allowlistPath);
  } catch (error) {
    console.error(`native script: cannot use the allowlist: ${error.message}`);
    process.exit(1);
  }
  const { checked, count, problems } = checkNativeScript(directory, allowlist);
  if (problems.length > 0) {
    for (const problem of problems) console.error(`native script: ${problem}`);
    console.error(`native script: ${problems.length} problem(s) in ${directory}`);
    process.exit(1);
  }
  console.log(`native script: ${checked.length ? checked.join(', ') : 'no table'} checked, ${count} texts`);
}
