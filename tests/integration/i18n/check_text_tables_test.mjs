// Runs the text-table checker as a process against small tables in a temporary
// directory and checks that each kind of fault fails the run and names the
// language and key, while sound tables and non-language files pass.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

const checker = process.argv[2] ?? process.env.KESTRANE_TEXT_TABLE_CHECKER;
if (!checker) throw new Error('pass the path of check-text-tables.mjs as the first argument');

function runWith(files) {
  const directory = mkdtempSync(join(tmpdir(), 'text-tables-'));
  try {
    for (const [name, content] of Object.entries(files)) {
      writeFileSync(join(directory, name), typeof content === 'string' ? content : JSON.stringify(content, null, 2));
    }
    const run = spawnSync(process.execPath, [checker, directory], { encoding: 'utf8' });
    return { status: run.status, stderr: run.stderr, stdout: run.stdout };
  } finally {
    rmSync(directory, { recursive: true, force: true });
  }
}

const reference = {
  'btn.save': '儲存設定',
  'communication.currentPort': '${port}（目前設定）',
  'records.truncatedWarning': '超過 {cap} 筆，僅顯示 {cap} 筆。',
};
const english = {
  'btn.save': 'Save Settings',
  'communication.currentPort': '${port} (current setting)',
  'records.truncatedWarning': 'More than {cap} records; {cap} shown.',
};

test('sound tables pass and files that are not language tables are ignored', () => {
  const run = runWith({
    'zh-TW.json': reference,
    'en.json': english,
    'authored-keys.txt': 'btn.save\ten\n',
    'README.md': '# notes',
  });
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stdout, /en, zh-TW agree on 3 keys/);
});

const faults = [
  {
    name: 'a key missing from a language',
    en: { 'btn.save': 'Save Settings', 'communication.currentPort': '${port} (current setting)' },
    expect: /en: missing key "records\.truncatedWarning"/,
  },
  {
    name: 'a key that zh-TW does not have',
    en: { ...english, 'btn.unknown': 'Unknown' },
    expect: /en: extra key "btn\.unknown"/,
  },
  {
    name: 'an empty text',
    en: { ...english, 'btn.save': '' },
    expect: /en: key "btn\.save" has an empty text/,
  },
  {
    name: 'a text that is not a string',
    en: { ...english, 'btn.save': 3 },
    expect: /en: key "btn\.save" has a number instead of a text/,
  },
  {
    name: 'a placeholder renamed',
    en: { ...english, 'communication.currentPort': '${comPort} (current setting)' },
    expect: /en: key "communication\.currentPort" has placeholders \[\$\{comPort\}\] but zh-TW has \[\$\{port\}\]/,
  },
  {
    name: 'a placeholder dropped',
    en: { ...english, 'communication.currentPort': 'Current setting' },
    expect: /en: key "communication\.currentPort" has placeholders \[\] but zh-TW has \[\$\{port\}\]/,
  },
  {
    name: 'a placeholder written in the other form',
    en: { ...english, 'records.truncatedWarning': 'More than ${cap} records; ${cap} shown.' },
    expect: /en: key "records\.truncatedWarning" has placeholders/,
  },
  {
    name: 'a key written twice',
    en: '{\n  "btn.save": "Save",\n  "btn.save": "Save Settings",\n  "communication.currentPort": "${port} (current setting)",\n  "records.truncatedWarning": "More than {cap}; {cap} shown."\n}\n',
    expect: /en: key "btn\.save" appears more than once/,
  },
  {
    name: 'a table that is not valid JSON',
    en: '{ "btn.save": "Save", }',
    expect: /en: not valid JSON/,
  },
];

for (const fault of faults) {
  test(`fails on ${fault.name}`, () => {
    const run = runWith({ 'zh-TW.json': reference, 'en.json': fault.en });
    assert.equal(run.status, 1, `expected a failing run, stdout: ${run.stdout}`);
    assert.match(run.stderr, fault.expect);
  });
}

test('fails when a second language has the fault too, naming each language', () => {
  const run = runWith({
    'zh-TW.json': reference,
    'en.json': english,
    'ja.json': { ...english, 'btn.save': ' ' },
  });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /ja: key "btn\.save" has an empty text/);
  assert.doesNotMatch(run.stderr, /^text tables: en:/m);
});

test('fails when the zh-TW reference table is absent', () => {
  const run = runWith({ 'en.json': english });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /zh-TW: reference table zh-TW\.json is missing/);
});

test('fails on an empty zh-TW text as well', () => {
  const run = runWith({ 'zh-TW.json': { ...reference, 'btn.save': '' }, 'en.json': english });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /zh-TW: key "btn\.save" has an empty text/);
});
