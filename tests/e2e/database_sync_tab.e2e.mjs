// The sync settings page's database sync tab end to end: the headless program on a fresh home, started with
// SSL_CERT_FILE naming the CA of the scripted HTTPS sink (tests/integration/sync_https/https_sink.py, run by
// /usr/bin/python3) and without a session bus, so that its data key is the key file beside the database. Outbox rows
// are planted with sqlite3 in the shape the record store writes; the stored endpoints are read back with sqlite3 and
// opened with that key.
// - a kind without a target: empty URL, "未設定" for API and token, enable checked; a save without a token shows
//   the back end's message in Traditional Chinese and the save's own text in English;
// - a save with a token: the notice tone, "已設定", the token field empty, one enabled "enc:v1:" row holding the
//   token, which is in no bridge answer and nowhere in the page;
// - three planted rows synced to the sink: the band's counts and the frame's pending count;
// - an event the sink rejects without retry: the attention line, the retry and the row pending again; the retry
//   button shown for another kind's attention, the retry acting on the shown kind;
// - dirty and clean: the URL typed back, a blank token sent as null and keeping the stored one;
// - the kind switch while dirty: the dialog's cancel, its failure and its confirm;
// - a legacy plain endpoint: the alert, the danger band, sync disabled until a save;
// - the clear box on a disabled target;
// - a "[C]" user: every control disabled and the load's refusal;
// - the band's timing against the sync_now call's own duration over several runs, printed, not asserted;
// - a run held at the sink: the syncing texts, the locked form, and a tab mounted again loading meanwhile.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createDecipheriv, randomUUID } from "node:crypto";
import { existsSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import {
  callTimes,
  dataFolder,
  invokeFromPage,
  LAUNCH_WAIT_MS,
  openRail,
  openSettingsPage,
  signIn,
  signOut,
  sqliteInHome,
  startShell,
  stopShell,
  tempDir,
  traceCallTimes,
  until,
  WAIT_MS,
} from "./harness.mjs";

const ADMIN_PASSWORD = "database sync tab e2e password";
const TOKEN_SECRET = "Tok-e2e-database-sync-tab-7Qm";
const SINK_SCRIPT = fileURLToPath(new URL("../integration/sync_https/https_sink.py", import.meta.url));
const NOTICE_HZ = 330;
const SYNCING_TEXT = "同步進行中，請稍候。";

// The program reaches the sink directly and keeps its data key in the file beside the database.
for (const name of ["DBUS_SESSION_BUS_ADDRESS", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
  "all_proxy", "NO_PROXY", "no_proxy"]) {
  delete process.env[name];
}

let sink;
let shell;
let page;
let sessionToken = null;
const answers = []; // every /invoke answer and WebSocket frame the page received, as text
const sent = []; // every /invoke call the page sent: { name, args }

// https_sink.py in a temp folder; it ends when its standard input closes.
async function startSink() {
  const dir = tempDir("kestrane-e2e-sync-sink-");
  const child = spawn("/usr/bin/python3", [SINK_SCRIPT, dir], { stdio: ["pipe", "inherit", "inherit"] });
  const ready = path.join(dir, "ready.json");
  await until("the HTTPS sink", () => existsSync(ready) || child.exitCode !== null, LAUNCH_WAIT_MS);
  assert.equal(child.exitCode, null, "the sink ended before it was ready");
  const ports = JSON.parse(readFileSync(ready, "utf8"));
  return {
    child,
    caFile: ports.ca_file,
    url: `https://127.0.0.1:${ports.main}/sync`,
    script(steps) {
      writeFileSync(path.join(dir, "script.json.tmp"), JSON.stringify(steps));
      renameSync(path.join(dir, "script.json.tmp"), path.join(dir, "script.json"));
    },
    requests() {
      const file = path.join(dir, "records.jsonl");
      if (!existsSync(file)) return [];
      return readFileSync(file, "utf8")
        .split("\n")
        .filter((line) => line.trim())
        .map((line) => JSON.parse(line))
        .filter((entry) => "method" in entry);
    },
  };
}

const sqlite = (sql) => sqliteInHome(shell.home, sql);

// One due outbox row of `kind` in the record store's shape; gives its id.
function plantEvent(kind = "mysql") {
  const id = randomUUID();
  const entity = randomUUID();
  const payload = JSON.stringify({ id: entity, torque: 12.5 }).replaceAll("'", "''");
  sqlite(
    "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, target_kind, " +
      `created_at_utc) VALUES ('${id}', 'torque_test_record', '${entity}', 'create', '${payload}', 'pending', ` +
      `'${kind}', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))`,
  );
  return id;
}

// A column of the newest stored target of `kind`.
const newestTarget = (kind, column) =>
  sqlite(
    `SELECT ${column} FROM sync_targets WHERE adapter_type = '${kind}' ` +
      "ORDER BY created_at_utc DESC, rowid DESC LIMIT 1",
  );

const syncState = (id) => sqlite(`SELECT sync_state FROM sync_outbox WHERE id = '${id}'`);

// The plaintext of the newest stored endpoint of `kind`, opened with the data key file.
function storedEndpoint(kind) {
  const stored = newestTarget(kind, "endpoint");
  assert.match(stored, /^enc:v1:/);
  const [nonce, sealed] = stored.slice("enc:v1:".length).split(":");
  const keyFile = path.join(dataFolder(shell.home), "sync-target-data-key");
  const key = Buffer.from(readFileSync(keyFile, "utf8").trim(), "base64");
  const bytes = Buffer.from(sealed, "base64");
  const decipher = createDecipheriv("aes-256-gcm", key, Buffer.from(nonce, "base64"));
  decipher.setAuthTag(bytes.subarray(bytes.length - 16));
  const plain = Buffer.concat([decipher.update(bytes.subarray(0, bytes.length - 16)), decipher.final()]);
  return JSON.parse(plain.toString());
}

const tab = () => page.locator(".database-sync-tab");
const summary = (item) => tab().locator(`[data-sync-summary=${item}]`);
const field = (name) => tab().locator(`[data-sync-field=${name}]`);
const line = (name) => tab().locator(`[data-sync-line=${name}]`);
const band = () => line("result");
const health = () => tab().locator("[data-sync-health]").getAttribute("data-sync-health");
const errorLine = (source) => tab().locator(`[data-sync-error=${source}]`);
const saveButton = () => tab().locator("button[type=submit]");
const syncButton = () => tab().locator("[data-sync-action=sync]");
const retryButton = () => tab().locator("[data-sync-action=retry]");
const kindButton = (kind) => tab().locator(`[data-sync-kind=${kind}]`);
const pendingShown = () => page.locator(".sync-settings-page").getAttribute("data-pending-outbox-count");
const notices = async () => (await page.evaluate(() => window.__syncE2eTones)).filter((hz) => hz === NOTICE_HZ).length;
const savesSent = () => sent.filter((call) => call.name === "save_sync_target").map((call) => call.args.input);

async function waitForText(locator, text) {
  await locator.filter({ hasText: text }).waitFor();
}

// The tab's form after a load: the loading line gone and the URL field usable.
async function waitForLoaded() {
  await until("the sync target loaded", async () => (await line("loading").count()) === 0 && field("url").isEnabled());
}

// Presses the kind button of `kind` and waits for that kind's load (after the dialog, when one is asked).
async function showKind(kind) {
  await kindButton(kind).click();
  await until(`the ${kind} kind shown`, async () => (await kindButton(kind).getAttribute("aria-pressed")) === "true");
  await waitForLoaded();
}

async function openTab() {
  await openSettingsPage(page, "Sync_settings");
  await page.click("#sync-tab-database");
  await tab().waitFor();
}

async function signInAs(username, password, language = "zh-TW") {
  await page.locator("#system-login-title").waitFor();
  await page.selectOption("#login-language", language);
  sessionToken = null;
  await signIn(page, username, password);
  await page.locator(".qvx-shell").waitFor();
  await until("the session token", () => sessionToken !== null);
}

async function saveAndWait() {
  const count = savesSent().length;
  await saveButton().click();
  await until("the save answered", async () => savesSent().length > count && (await saveButton().isEnabled()));
}

before(async () => {
  sink = await startSink();
  shell = await startShell("kestrane-e2e-database-sync-", ADMIN_PASSWORD, { SSL_CERT_FILE: sink.caFile });
  ({ page } = shell);
  await traceCallTimes(shell.context);
  // Every oscillator frequency the alarm tones schedule.
  await shell.context.addInitScript(() => {
    window.__syncE2eTones = [];
    const create = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function createSpiedOscillator() {
      const oscillator = create.call(this);
      const set = oscillator.frequency.setValueAtTime.bind(oscillator.frequency);
      oscillator.frequency.setValueAtTime = (value, time) => {
        window.__syncE2eTones.push(value);
        return set(value, time);
      };
      return oscillator;
    };
  });
  page.on("request", (request) => {
    if (!request.url().endsWith("/invoke")) return;
    try {
      sent.push(JSON.parse(request.postData() ?? "{}"));
    } catch {
      // not a call of the page
    }
  });
  page.on("response", async (response) => {
    if (!response.url().endsWith("/invoke")) return;
    const text = await response.text().catch(() => "");
    answers.push(text);
    const login = (() => {
      try {
        return JSON.parse(text)?.ok?.session_token;
      } catch {
        return undefined;
      }
    })();
    if (typeof login === "string") sessionToken = login;
  });
  page.on("websocket", (socket) => socket.on("framereceived", ({ payload }) => answers.push(String(payload))));
  // Three records waiting for the mysql target before anyone signs in: the frame reads them at sign-in.
  shell.firstEvents = [plantEvent(), plantEvent(), plantEvent()];
  await page.goto(shell.launchUrl);
  await signInAs("admin", ADMIN_PASSWORD);
  await openTab();
  await waitForLoaded();
});

after(async () => {
  if (sink && sink.child.exitCode === null) {
    const ended = new Promise((resolve) => sink.child.once("exit", resolve));
    sink.child.stdin.end();
    await ended;
  }
  await stopShell(shell ?? {});
});

test("a kind without a target, and a save without a token refused in both languages", async () => {
  assert.equal(await field("url").inputValue(), "");
  assert.equal(await summary("api").textContent(), "未設定");
  assert.equal(await summary("token").textContent(), "未設定");
  assert.equal(await summary("kind").textContent(), "MySQL");
  assert.equal(await field("enabled").isChecked(), true);
  assert.equal(await field("url").getAttribute("type"), "url");
  assert.equal(await field("token").getAttribute("type"), "password");
  assert.equal(await field("token").getAttribute("autocomplete"), "new-password");
  assert.equal(await health(), "warning");
  assert.equal(await band().textContent(), "尚未執行同步");

  // The browser's own check stops a URL that is not absolute before any call.
  await field("url").fill("db.example/sync");
  await saveButton().click();
  assert.notEqual(await field("url").evaluate((input) => input.validationMessage), "");
  assert.equal((await callTimes(page, "save_sync_target")).length, 0, "a save sent for a URL that is not absolute");

  await field("url").fill(sink.url);
  assert.equal(await summary("api").textContent(), "已設定", "the strip follows the typed URL");
  await saveAndWait();
  await waitForText(errorLine("action"), "啟用 HTTPS 同步前必須設定存取權杖。");
  assert.equal(await field("url").inputValue(), sink.url, "the typed URL stays");
  assert.equal(await health(), "danger");
  assert.equal(sqlite("SELECT count(*) FROM sync_targets"), "0", "nothing stored");

  // The same refusal in English: the back end's message holds CJK characters, so the save's own text shows.
  await signOut(page);
  await signInAs("admin", ADMIN_PASSWORD, "en");
  await openTab();
  await waitForLoaded();
  await field("url").fill(sink.url);
  await saveAndWait();
  await waitForText(errorLine("action"), "Unable to save sync target.");
  assert.equal(await errorLine("action").textContent(), "Unable to save sync target.");
  // The product and protocol names stay as they are in English.
  assert.deepEqual(await tab().locator("[data-sync-kind]").allTextContents(), ["MySQL", "MS SQL"]);
  const connection = tab().locator("section").filter({ has: page.locator("[data-sync-field=url]") });
  assert.equal(await connection.locator(".database-sync-heading").textContent(), "HTTPS API");
  assert.equal(await connection.locator(".database-sync-field span").first().textContent(), "HTTPS API URL");
  assert.equal(await band().textContent(), "Synchronization has not been performed yet");
  await signOut(page);
  await signInAs("admin", ADMIN_PASSWORD);
  await openTab();
  await waitForLoaded();
});

test("a save with a token: the notice, the stored encrypted target, and the token nowhere in the page", async () => {
  const noticesBefore = await notices();
  await field("url").fill(sink.url);
  await field("token").fill(TOKEN_SECRET);
  await saveAndWait();
  await waitForText(summary("token"), "已設定");
  assert.equal(await field("token").inputValue(), "", "the token field is emptied");
  assert.equal(await line("token").textContent(), "權杖已設定");
  assert.equal(await errorLine("action").count(), 0, "the earlier refusal is cleared");
  assert.equal(await health(), "ok");
  await until("the notice tone", async () => (await notices()) === noticesBefore + 1);
  assert.deepEqual(savesSent().at(-1), {
    target_kind: "mysql",
    api_url: sink.url,
    bearer_token: TOKEN_SECRET,
    clear_bearer_token: false,
    enabled: true,
  });

  assert.equal(sqlite("SELECT count(*), sum(enabled), sum(endpoint LIKE 'enc:v1:%') FROM sync_targets"), "1|1|1");
  const endpoint = storedEndpoint("mysql");
  assert.equal(endpoint.api_url, sink.url);
  assert.equal(endpoint.bearer_token, TOKEN_SECRET);
  assert.ok(!answers.some((text) => text.includes(TOKEN_SECRET)), "the token in a bridge answer");
  const inPage = await page.evaluate(
    (secret) =>
      document.documentElement.outerHTML.includes(secret) ||
      [...document.querySelectorAll("input, textarea")].some((input) => input.value.includes(secret)),
    TOKEN_SECRET,
  );
  assert.equal(inPage, false, "the token in the page");
});

test("three records in the outbox go to the sink with one sync, and the frame's pending count drops", async () => {
  assert.equal(await pendingShown(), "3");
  await syncButton().click();
  await waitForText(band(), "已推送 3 筆，失敗 0 筆");
  assert.equal(await band().textContent(), "已推送 3 筆，失敗 0 筆");
  const requests = sink.requests();
  assert.equal(requests.length, 1);
  assert.equal(requests[0].path, "/sync");
  const sentIds = JSON.parse(requests[0].body).events.map((event) => event.event_id);
  assert.deepEqual(sentIds.sort(), [...shell.firstEvents].sort());
  assert.ok(requests[0].headers.includes(`authorization: Bearer ${TOKEN_SECRET}`), requests[0].headers.join("\n"));
  for (const id of shell.firstEvents) assert.equal(syncState(id), "synced");
  await until("the pending count 0", async () => (await pendingShown()) === "0");

  // The frame holds the new count: a settings panel opened again starts from it.
  await openRail(page);
  await page.click("#kestrane-tab-Torque_wrench");
  await page.locator(".settings-panel").waitFor({ state: "detached" });
  await openSettingsPage(page, "Sync_settings");
  assert.equal(await pendingShown(), "0");
  await page.click("#sync-tab-database");
  await waitForLoaded();
});

test("an event the sink rejects without retry needs attention until it is rescheduled", async () => {
  const accepted = plantEvent();
  const rejected = plantEvent();
  const refusal = { status: "rejected", retryable: false, message: "bad torque row" };
  sink.script([{ results: { events: { [rejected]: refusal } } }]);
  await syncButton().click();
  await waitForText(band(), "已推送 1 筆，失敗 1 筆: bad torque row");
  await waitForText(line("attention"), "有 1 筆需要處理");
  assert.equal(await retryButton().textContent(), "重新排程");
  assert.equal(await retryButton().getAttribute("title"), "重新排程");
  assert.equal(syncState(accepted), "synced");
  assert.equal(syncState(rejected), "attention");

  await retryButton().click();
  await waitForText(line("rescheduled"), "已重新排程 1 筆資料");
  assert.equal(syncState(rejected), "pending");
  await until("the attention line gone", async () => (await line("attention").count()) === 0);
  await until("the pending count 1", async () => (await pendingShown()) === "1");
  sink.script([]);
});

test("the retry button follows the attention count of every kind; the retry acts on the shown kind", async () => {
  const other = randomUUID();
  sqlite(
    "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, target_kind, sync_state, " +
      `last_error, created_at_utc) VALUES ('${other}', 'torque_test_record', '${randomUUID()}', 'create', '{}', ` +
      "'pending', 'mssql', 'attention', 'refused elsewhere', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
  );
  // A mysql run (it sends the row rescheduled before) reads the status again afterwards.
  await syncButton().click();
  await waitForText(band(), "已推送 1 筆，失敗 0 筆");
  await waitForText(line("attention"), "有 1 筆需要處理");
  assert.equal(await line("rescheduled").textContent(), "已重新排程 1 筆資料", "the last retry's count stays");
  await retryButton().click();
  await waitForText(line("rescheduled"), "已重新排程 0 筆資料");
  assert.equal(sent.filter((call) => call.name === "retry_attention_sync").at(-1).args.targetKind, "mysql");
  assert.equal(syncState(other), "attention");
  await waitForText(line("attention"), "有 1 筆需要處理");
  assert.equal(await retryButton().isEnabled(), true);
});

test("dirty edits: the URL typed back is clean, a blank token is clean and sent as null", async () => {
  const loaded = await field("url").inputValue();
  await field("url").fill(`${loaded}x`);
  await waitForText(line("dirty"), "同步設定尚未儲存，請先儲存同步目標。");
  assert.equal(await syncButton().isDisabled(), true);
  await field("url").fill(loaded);
  await until("the tab clean", async () => (await line("dirty").count()) === 0);
  assert.equal(await syncButton().isEnabled(), true);

  await field("token").fill("   ");
  assert.equal(await line("dirty").count(), 0, "spaces are no new token");
  assert.equal(await syncButton().isEnabled(), true);
  await field("enabled").uncheck();
  await waitForText(line("dirty"), "同步設定尚未儲存");
  await field("enabled").check();
  await until("the tab clean again", async () => (await line("dirty").count()) === 0);
  await saveAndWait();
  assert.equal(await errorLine("action").count(), 0);
  assert.deepEqual(savesSent().at(-1), {
    target_kind: "mysql",
    api_url: loaded,
    bearer_token: null,
    clear_bearer_token: false,
    enabled: true,
  });
  assert.equal(await summary("token").textContent(), "已設定");
  assert.equal(storedEndpoint("mysql").bearer_token, TOKEN_SECRET, "the stored token is kept");
});

test("the kind switch while dirty asks first; cancel keeps kind and edits, confirm loads the other kind", async () => {
  const dialogs = [];
  let answerWith = "cancel";
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    if (request.name !== "plugin:dialog|message") return route.continue();
    dialogs.push(request.args);
    const [confirmLabel, cancelLabel] = request.args?.buttons?.OkCancelCustom ?? [];
    const chosen = answerWith === "confirm" ? confirmLabel : cancelLabel;
    const body = answerWith === "fail" ? { error: "the dialog could not be shown" } : { ok: chosen };
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) });
  });
  try {
    // The rescheduled count of the last retry stays until the next load.
    assert.equal(await line("rescheduled").textContent(), "已重新排程 0 筆資料");
    const edited = "https://127.0.0.1:1/edited";
    await field("url").fill(edited);
    await kindButton("mssql").click();
    await until("the dialog asked", () => dialogs.length === 1);
    await until("the kind buttons usable again", () => kindButton("mssql").isEnabled());
    assert.equal(dialogs[0].message, "切換同步目標會捨棄目前尚未儲存的設定變更，確定要切換嗎？");
    assert.equal(dialogs[0].kind, "warning");
    assert.deepEqual(dialogs[0].buttons, { OkCancelCustom: ["MS SQL", "取消"] });
    assert.equal(await kindButton("mysql").getAttribute("aria-pressed"), "true");
    assert.equal(await summary("kind").textContent(), "MySQL");
    assert.equal(await field("url").inputValue(), edited, "the edit stays");
    assert.equal(await line("dirty").count(), 1);

    // A dialog that fails is a no.
    answerWith = "fail";
    await kindButton("mssql").click();
    await until("the failed dialog", () => dialogs.length === 2);
    await until("the kind buttons usable after the failure", () => kindButton("mssql").isEnabled());
    assert.equal(await kindButton("mysql").getAttribute("aria-pressed"), "true");
    assert.equal(await field("url").inputValue(), edited);

    answerWith = "confirm";
    await showKind("mssql");
    assert.equal(dialogs.length, 3);
    assert.equal(await summary("kind").textContent(), "MS SQL");
    assert.equal(await field("url").inputValue(), "", "mssql has no target");
    assert.equal(await summary("token").textContent(), "未設定");
    assert.equal(await line("dirty").count(), 0);
    assert.equal(await line("rescheduled").count(), 0, "the load clears the rescheduled count");
    assert.equal(sent.filter((call) => call.name === "load_sync_target").at(-1).args.targetKind, "mssql");

    // A switch from a clean tab asks nothing.
    await showKind("mysql");
    assert.equal(dialogs.length, 3);
    assert.equal(await field("url").inputValue(), sink.url);
  } finally {
    await page.unroute("**/invoke");
  }
});

test("a legacy plain endpoint: the alert, the danger band and sync disabled until a save", async () => {
  sqlite(
    "INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) VALUES ('legacy-mssql', " +
      "'planted', 'mssql', 'Server=db;User=sa;Password=plain-secret', 1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
  );
  await showKind("mssql");
  await waitForText(line("migration"), "舊資料庫連線設定需要改為 HTTPS API。");
  assert.equal(await line("migration").getAttribute("role"), "alert");
  assert.equal(await health(), "danger");
  assert.equal(await syncButton().isDisabled(), true);
  assert.equal(await field("url").inputValue(), "");

  await field("url").fill(sink.url);
  await field("token").fill(TOKEN_SECRET);
  await saveAndWait();
  await until("the alert gone", async () => (await line("migration").count()) === 0);
  assert.equal(await errorLine("action").count(), 0);
  assert.equal(await health(), "ok");
  assert.equal(await syncButton().isEnabled(), true);
  assert.equal(storedEndpoint("mssql").bearer_token, TOKEN_SECRET);
});

test("the clear box on a disabled target empties the token field and removes the stored token", async () => {
  await field("enabled").uncheck();
  await field("token").fill("typed before the box");
  await field("clear-token").check();
  assert.equal(await field("token").inputValue(), "");
  assert.equal(await field("token").isDisabled(), true);
  await saveAndWait();
  assert.deepEqual(savesSent().at(-1), {
    target_kind: "mssql",
    api_url: sink.url,
    bearer_token: null,
    clear_bearer_token: true,
    enabled: false,
  });
  await waitForText(summary("token"), "未設定");
  assert.equal(await summary("service").textContent(), "已停用");
  assert.equal(await field("clear-token").count(), 0, "no box without a stored token");
  assert.equal(await field("token").isEnabled(), true);
  assert.equal(await errorLine("action").count(), 0);
  const endpoint = storedEndpoint("mssql");
  assert.ok(!endpoint.bearer_token, `a token is still stored: ${JSON.stringify(endpoint)}`);
  assert.equal(newestTarget("mssql", "enabled"), "0");
  await showKind("mysql");
});

// Clicks sync in the page and gives, on the page's clock, the click, the band showing the run's result, and that
// run's sync_now call.
async function timedSync() {
  const calls = (await callTimes(page, "sync_now")).length;
  const { clicked, shown, text } = await page.evaluate(
    ({ syncing, limit }) =>
      new Promise((resolve, reject) => {
        const root = document.querySelector(".database-sync-tab");
        const heading = root.querySelector("[data-sync-line=result]");
        let seenSyncing = false;
        const observer = new MutationObserver(() => {
          const now = performance.now();
          const current = heading.textContent;
          if (current === syncing) seenSyncing = true;
          else if (seenSyncing) {
            observer.disconnect();
            clearTimeout(timer);
            resolve({ clicked, shown: now, text: current });
          }
        });
        const timer = setTimeout(() => {
          observer.disconnect();
          reject(new Error("the band did not show the run's result"));
        }, limit);
        observer.observe(heading, { childList: true, characterData: true, subtree: true });
        const clicked = performance.now();
        root.querySelector("[data-sync-action=sync]").click();
      }),
    { syncing: SYNCING_TEXT, limit: WAIT_MS },
  );
  await until("the sync_now answer seen", async () => (await callTimes(page, "sync_now")).length > calls);
  const call = (await callTimes(page, "sync_now")).at(-1);
  await until("the sync_now answer timed", async () => (await callTimes(page, "sync_now")).at(-1).answered !== null);
  const answered = (await callTimes(page, "sync_now")).at(-1).answered;
  return { band: shown - clicked, call: answered - call.sent, text };
}

function percentile(values, fraction) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(fraction * sorted.length) - 1)];
}

test("the band's timing against the sync_now call over several runs (printed)", async () => {
  const runs = [];
  for (let run = 0; run < 8; run += 1) {
    const events = [plantEvent(), plantEvent()];
    const timed = await timedSync();
    // The rows pending before the run (the rescheduled one included) go out with it.
    assert.match(timed.text, /^已推送 [1-9]\d* 筆，失敗 0 筆$/);
    for (const id of events) assert.equal(syncState(id), "synced");
    runs.push(timed);
  }
  const format = (values) => `p50 ${percentile(values, 0.5).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms`;
  const calls = runs.map((run) => run.call);
  const bands = runs.map((run) => run.band);
  const margins = runs.map((run) => run.band - (1.2 * run.call + 100));
  console.log(`database sync tab, ${runs.length} sync runs against the HTTPS sink:`);
  console.log(`  sync_now call (its /invoke request to its answer): ${format(calls)}`);
  console.log(`  click to the band showing the result:              ${format(bands)}`);
  console.log(`  band - (1.2 x call + 100 ms), worst run: ${Math.max(...margins).toFixed(1)} ms (the rule wants <= 0)`);
  for (const [index, run] of runs.entries()) {
    console.log(`  run ${index + 1}: call ${run.call.toFixed(1)} ms, band ${run.band.toFixed(1)} ms`);
  }
});

test("a sync held at the sink: the syncing texts, the locked form, a tab mounted again loading meanwhile", async () => {
  const event = plantEvent();
  const release = path.join(tempDir("kestrane-e2e-sync-hold-"), "release");
  sink.script([{ results: {}, hold: release }]);
  const requestsBefore = sink.requests().length;
  await syncButton().click();
  await until("the held request at the sink", () => sink.requests().length > requestsBefore);
  assert.equal(await band().textContent(), SYNCING_TEXT);
  assert.equal(await syncButton().textContent(), "同步中…");
  const busy = tab().locator("section[aria-busy=true]");
  assert.equal(await busy.count(), 1);
  assert.equal(await busy.locator("[data-sync-action=sync]").count(), 1, "the status section is the busy one");
  const controls = [syncButton(), saveButton(), kindButton("mssql"), field("url"), field("token"), field("enabled")];
  for (const control of controls) {
    const what = await control.evaluate((element) => element.outerHTML.slice(0, 80));
    assert.equal(await control.isDisabled(), true, what);
  }

  // Leaving the page unmounts the tab; the tab mounted again is answered its load while the run still waits, and
  // starts without a result that the run's answer, arriving later, does not change.
  const calls = (await callTimes(page, "sync_now")).length;
  await openRail(page);
  await page.click("#kestrane-tab-Torque_wrench");
  await page.locator(".settings-panel").waitFor({ state: "detached" });
  await openTab();
  await waitForLoaded();
  assert.equal(await band().textContent(), "尚未執行同步");
  writeFileSync(release, "");
  await until("the held run answered", async () => (await callTimes(page, "sync_now")).at(calls - 1).answered !== null);
  await until("the held row synced", () => syncState(event) === "synced");
  assert.equal(await band().textContent(), "尚未執行同步");
  assert.equal(await syncButton().textContent(), "立即同步");
  assert.equal(await syncButton().isEnabled(), true);
  sink.script([]);
});

test("a [C] user sees every control disabled and the load refused", async () => {
  const saved = await invokeFromPage(page, "save_user", {
    sessionToken,
    input: { id: null, username: "viewer", display_name: "viewer", permission: "[C]", password: "viewer password" },
    capabilityOverrides: {},
  });
  assert.ok(saved.ok, JSON.stringify(saved));
  await signOut(page);
  await signInAs("viewer", "viewer password");
  await openTab();
  await waitForText(errorLine("load"), "無法載入同步目標。");
  const controls = await tab().locator("input, button").all();
  assert.ok(controls.length >= 7, `controls: ${controls.length}`);
  for (const control of controls) {
    const what = await control.evaluate((element) => element.outerHTML.slice(0, 120));
    assert.equal(await control.isDisabled(), true, what);
  }
  assert.equal(await health(), "danger");

  // Nothing of the token reached the page in the whole run.
  assert.ok(!answers.some((text) => text.includes(TOKEN_SECRET)), "the token in a bridge answer");
  const inPage = await page.evaluate((secret) => document.documentElement.outerHTML.includes(secret), TOKEN_SECRET);
  assert.equal(inPage, false, "the token in the page");
});
