// Runs the native-script checker as a process against small tables and a small
// allowlist in a temporary directory: a text left in Latin letters fails the
// run and names the language and key, while native texts, allowlisted names,
// texts without any letter and languages outside the checked set pass.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

const checker = process.argv[2] ?? process.env.KESTRANE_NATIVE_SCRIPT_CHECKER;
if (!checker) throw new Error('pass the path of check-native-script.mjs as the first argument');

const allowlist = {
  texts: ['QVX RF', 'Modbus TCP', 'OK'],
  languages: { 'zh-TW': ['${count} Client'] },
};

function runWith(files, { allowlistContent = allowlist, useDefaultAllowlist = false } = {}) {
  const directory = mkdtempSync(join(tmpdir(), 'native-script-'));
  try {
    for (const [name, content] of Object.entries(files)) {
      writeFileSync(join(directory, name), typeof content === 'string' ? content : JSON.stringify(content, null, 2));
    }
    const allowlistPath = join(directory, 'allowlist.json.txt');
    writeFileSync(
      allowlistPath,
      typeof allowlistContent === 'string' ? allowlistContent : JSON.stringify(allowlistContent),
    );
    const args = useDefaultAllowlist ? [checker, directory] : [checker, directory, allowlistPath];
    const run = spawnSync(process.execPath, args, { encoding: 'utf8' });
    return { status: run.status, stderr: run.stderr, stdout: run.stdout };
  } finally {
    rmSync(directory, { recursive: true, force: true });
  }
}

const zhTW = { 'btn.save': '儲存設定', 'communication.clientCount': '${count} Client', 'app.name': 'QVX RF' };
const ru = { 'btn.save': 'Сохранить настройки', 'communication.clientCount': 'Клиентов: ${count}', 'app.name': 'QVX RF' };

test('native texts, allowlisted names and letterless texts pass; absent tables are skipped', () => {
  const run = runWith({
    'zh-TW.json': zhTW,
    'ru.json': { ...ru, 'cpk.colIndex': '№', 'records.pageInfo': '{page} / {total}', 'result.ok': 'OK' },
    'ja.json': { 'btn.save': '設定を保存', 'menu.title': 'QVX システム', 'app.name': 'QVX RF' },
    'ar.json': { 'btn.save': 'حفظ الإعدادات', 'modbus.method.tcp': 'Modbus TCP' },
    'th.json': { 'btn.save': 'บันทึกการตั้งค่า', 'pending.indicator.040': '- USB พอร์ต' },
    'ko.json': { 'btn.save': '설정 저장' },
    'en.json': { 'btn.save': 'Save Settings' },
    'de.json': { 'btn.save': 'Save Settings' },
  });
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stdout, /zh-TW, ja, ko, th, ar, ru checked/);
});

const faults = [
  { name: 'an English text left in the Russian table', file: 'ru.json', table: { ...ru, 'btn.save': 'Save Settings' }, expect: /ru: key "btn\.save" has a Latin-only text "Save Settings"/ },
  { name: 'a Latin text beside a placeholder', file: 'ru.json', table: { ...ru, 'communication.clientCount': '${count} Client' }, expect: /ru: key "communication\.clientCount" has a Latin-only text/ },
  { name: 'an English text in the Thai table', file: 'th.json', table: { 'btn.save': 'Save' }, expect: /th: key "btn\.save" has a Latin-only text "Save"/ },
  { name: 'an English text in the Arabic table', file: 'ar.json', table: { 'btn.cancel': 'Cancel' }, expect: /ar: key "btn\.cancel"/ },
  { name: 'an English text in the Simplified Chinese table', file: 'zh-CN.json', table: { 'btn.cancel': 'Cancel' }, expect: /zh-CN: key "btn\.cancel"/ },
  { name: 'a Korean table written in another script only', file: 'ko.json', table: { 'btn.cancel': 'Отмена' }, expect: null },
  { name: 'accented Latin letters', file: 'ja.json', table: { 'btn.cancel': 'Annulé' }, expect: /ja: key "btn\.cancel"/ },
  { name: 'an allowlisted name with more words', file: 'ru.json', table: { ...ru, 'app.name': 'QVX RF System' }, expect: /ru: key "app\.name"/ },
  { name: 'a text allowed only in zh-TW used in another language', file: 'zh-CN.json', table: { 'communication.clientCount': '${count} Client' }, expect: /zh-CN: key "communication\.clientCount"/ },
  { name: 'a table that is not valid JSON', file: 'ru.json', table: '{ "btn.save": "Сохранить", }', expect: /ru: not valid JSON/ },
];

for (const fault of faults) {
  test(`${fault.expect ? 'fails' : 'passes'} on ${fault.name}`, () => {
    const run = runWith({ 'zh-TW.json': zhTW, [fault.file]: fault.table });
    if (!fault.expect) {
      // Cyrillic in the Korean table is wrong but not Latin; this check leaves it alone.
      assert.equal(run.status, 0, run.stderr);
      return;
    }
    assert.equal(run.status, 1, `expected a failing run, stdout: ${run.stdout}`);
    assert.match(run.stderr, fault.expect);
  });
}

test('every Latin-only text is named, and only in its own language', () => {
  const run = runWith({
    'zh-TW.json': { ...zhTW, 'btn.back': 'Back' },
    'ru.json': { ...ru, 'btn.back': 'Back', 'btn.cancel': 'Cancel' },
  });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /zh-TW: key "btn\.back"/);
  assert.match(run.stderr, /ru: key "btn\.back"/);
  assert.match(run.stderr, /ru: key "btn\.cancel"/);
  assert.match(run.stderr, /3 problem\(s\)/);
  assert.doesNotMatch(run.stderr, /btn\.save/);
});

test('an unusable allowlist fails the run', () => {
  const run = runWith({ 'zh-TW.json': zhTW }, { allowlistContent: { texts: 'QVX RF' } });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /cannot use the allowlist/);
  const unknown = runWith({ 'zh-TW.json': zhTW }, { allowlistContent: { texts: [], languages: { en: ['Save'] } } });
  assert.equal(unknown.status, 1);
  assert.match(unknown.stderr, /"en" is not a checked language/);
});

test('the shipped allowlist beside the checker is used by default', () => {
  const run = runWith({ 'zh-TW.json': zhTW, 'ru.json': { ...ru, 'modbus.rtu': 'Modbus RTU / RS-232 & RS-485' } }, { useDefaultAllowlist: true });
  assert.equal(run.status, 0, run.stderr);
});
