#!/usr/bin/env node
// Checks the front-end's text tables against the zh-TW reference table.
//
// Every language table must hold exactly the keys of zh-TW, no text may be
// empty, and each text must carry the same placeholders as its zh-TW text,
// because callers fill placeholders with one rule per key for every language.
//
// Usage: node check-text-tables.mjs [tables-directory]
// Exit status 0 when every table passes, 1 with one line per problem otherwise.

import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const REFERENCE = 'zh-TW';
// A language table is named after its language code: "en.json", "zh-TW.json".
const LANGUAGE_FILE = /^([a-z]{2,3}(?:-[A-Z]{2})?)\.json$/;
// "${name}" (the inner part may hold a literal marker with one level of braces) or "{name}".
const PLACEHOLDER = /\$\{(?:[^{}]|\{[^{}]*\})*\}|\{[^{}]*\}/g;

export function placeholdersOf(text) {
  return [...new Set(text.match(PLACEHOLDER) ?? [])].sort();
}

// JSON.parse keeps the last of two equal keys silently; a table written twice
// for one key is a mistake, so look for repeats in the raw text first.
function duplicateKeys(raw) {
  const seen = new Set();
  const repeated = [];
  for (const match of raw.matchAll(/^\s*"((?:[^"\\]|\\.)*)"\s*:/gm)) {
    const key = JSON.parse(`"${match[1]}"`);
    if (seen.has(key)) repeated.push(key);
    seen.add(key);
  }
  return repeated;
}

function loadTable(path, language, problems) {
  let raw;
  try {
    raw = readFileSync(path, 'utf8');
  } catch (error) {
    problems.push(`${language}: cannot read ${path}: ${error.message}`);
    return null;
  }
  let table;
  try {
    table = JSON.parse(raw);
  } catch (error) {
    problems.push(`${language}: not valid JSON: ${error.message}`);
    return null;
  }
  if (table === null || typeof table !== 'object' || Array.isArray(table)) {
    problems.push(`${language}: the table must be a JSON object of key to text`);
    return null;
  }
  for (const key of duplicateKeys(raw)) problems.push(`${language}: key "${key}" appears more than once`);
  return table;
}

export function checkTables(directory) {
  const problems = [];
  let files;
  try {
    files = readdirSync(directory).filter((name) => LANGUAGE_FILE.test(name)).sort();
  } catch (error) {
    return { languages: [], problems: [`cannot list ${directory}: ${error.message}`] };
  }
  const languages = files.map((name) => name.match(LANGUAGE_FILE)[1]);
  if (!languages.includes(REFERENCE)) {
    return { languages, problems: [`${REFERENCE}: reference table ${REFERENCE}.json is missing in ${directory}`] };
  }

  const tables = new Map();
  for (const [index, language] of languages.entries()) {
    const table = loadTable(join(directory, files[index]), language, problems);
    if (table) tables.set(language, table);
  }
  const reference = tables.get(REFERENCE);
  if (!reference) return { languages, problems };

  const referenceKeys = Object.keys(reference);
  for (const [language, table] of tables) {
    for (const [key, text] of Object.entries(table)) {
      if (typeof text !== 'string') {
        problems.push(`${language}: key "${key}" has a ${text === null ? 'null' : typeof text} instead of a text`);
      } else if (text.trim() === '') {
        problems.push(`${language}: key "${key}" has an empty text`);
      }
    }
    if (language === REFERENCE) continue;
    for (const key of referenceKeys) {
      if (!Object.hasOwn(table, key)) problems.push(`${language}: missing key "${key}"`);
    }
    for (const key of Object.keys(table)) {
      if (!Object.hasOwn(reference, key)) problems.push(`${language}: extra key "${key}" (not in ${REFERENCE})`);
    }
    for (const key of referenceKeys) {
      const text = table[key];
      const referenceText = reference[key];
      if (typeof text !== 'string' || typeof referenceText !== 'string') continue;
      const expected = placeholdersOf(referenceText);
      const actual = placeholdersOf(text);
      if (expected.join('\u0000') !== actual.join('\u0000')) {
        problems.push(
          `${language}: key "${key}" has placeholders [${actual.join(', ')}] but ${REFERENCE} has [${expected.join(', ')}]`,
        );
      }
    }
  }
  return { languages, problems };
}

const invokedDirectly = process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (invokedDirectly) {
  const directory = resolve(
    process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'i18n', 'tables'),
  );
  const { languages, problems } = checkTables(directory);
  if (problems.length > 0) {
    for (const problem of problems) console.error(`text tables: ${problem}`);
    console.error(`text tables: ${problems.length} problem(s) in ${directory}`);
    process.exit(1);
  }
  const count = Object.keys(JSON.parse(readFileSync(join(directory, `${REFERENCE}.json`), 'utf8'))).length;
  console.log(`text tables: ${languages.join(', ')} agree on ${count} keys`);
}
