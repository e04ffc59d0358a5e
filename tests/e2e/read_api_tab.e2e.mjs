// The sync settings page's read-only API tab end to end: the headless program on a fresh home whose "read-api.json"
// was written beforehand with 127.0.0.1 and a port that was free a moment ago, Chromium on the front-end and curl
// as the outside client of the read API.
// - the band shows "執行中" and the base URL; the endpoint rows and the cURL line carry the full addresses; the copy
//   buttons put them on the clipboard (read back);
// - a save onto another free port moves the server: curl reaches the new port, the old one refuses;
// - with the display unit Lbf-ft the example shows `unit` "Lbf-ft" and `targetTorque` 7.375621493, and the save
//   carries "Lbf-ft";
// - a stopped server disables the endpoint and cURL copy buttons but not the JSON one;
// - a "[C]" user sees every control of the form disabled;
// - a second program started on a settings file that is not JSON shows the banner "API 顯示單位尚未同步。"; its
//   retry succeeds once a save has stored valid settings.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { promisify } from "node:util";

import {
  firstLine,
  freeListenPort,
  invokeFromPage,
  openRail,
  openSettingsPage,
  openShellBrowser,
  removeTempDirs,
  screenshot,
  signIn,
  startProgram,
  stopProgram,
  tempDir,
  until,
} from "./harness.mjs";

const run = promisify(execFile);
const ADMIN_PASSWORD = "read api tab e2e password";
const started = [];

// The program on a new home whose read API settings file holds `settingsText` before the program starts.
async function startWithSettings(prefix, settingsText) {
  const home = tempDir(prefix);
  const dataDir = path.join(home, "data", "com.qvx.halvane");
  mkdirSync(dataDir, { recursive: true });
  const settingsFile = path.join(dataDir, "read-api.json");
  writeFileSync(settingsFile, settingsText);
  const server = startProgram(home, { KESTRANE_INITIAL_ADMIN_PASSWORD: ADMIN_PASSWORD, TZ: "UTC" });
  const shell = { server, context: null };
  started.push(shell);
  const launchUrl = await firstLine(server);
  const { context, page } = await openShellBrowser(path.join(home, "profile"));
  shell.context = context;
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(launchUrl).origin });
  const session = { server, context, page, launchUrl, settingsFile, token: null, saves: [] };
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    if (request.name === "save_read_api_settings") session.saves.push(request.args?.input);
    if (request.name !== "login_user") return route.continue();
    const response = await route.fetch();
    const answer = await response.json();
    if (answer.ok?.session_token) session.token = answer.ok.session_token;
    return route.fulfill({ response });
  });
  return session;
}

after(async () => {
  for (const shell of started) {
    if (shell.context) await shell.context.close().catch(() => {});
    await stopProgram(shell.server);
  }
  removeTempDirs();
});

const settingsJson = (port, enabled = true) =>
  JSON.stringify({ enabled, bindIp: "127.0.0.1", port, unit: "Nm" });

// curl's answer for `url`: the body on success, null when nothing listens there.
async function curlBody(url) {
  try {
    const { stdout } = await run("curl", ["-sS", "--max-time", "10", url]);
    return stdout;
  } catch {
    return null;
  }
}

async function signInAs(session, username, password) {
  const { page } = session;
  session.token = null;
  await page.locator("#system-login-title").waitFor();
  await signIn(page, username, password);
  await page.locator(".qvx-shell").waitFor();
}

const tab = (page) => page.locator(".read-api-tab");
const bandValue = (page, name) => tab(page).locator(`[data-read-api=${name}]`);
const copyButton = (page, label) => tab(page).getByRole("button", { name: `複製 ${label}`, exact: true });

async function waitForBaseUrl(page, baseUrl) {
  await bandValue(page, "service").filter({ hasText: baseUrl === null ? "已停止" : "執行中" }).waitFor();
  await bandValue(page, "base-url").filter({ hasText: baseUrl ?? "—" }).waitFor();
}

async function saveForm(page, { port, enabled } = {}) {
  if (port !== undefined) await tab(page).locator("input[type=number]").fill(String(port));
  if (enabled !== undefined) await tab(page).locator("input[type=checkbox]").setChecked(enabled);
  await tab(page).locator("button[type=submit]").click();
}

let first;
let firstPort;

test("the running server's base URL, endpoints, cURL line and copy buttons", async () => {
  firstPort = await freeListenPort();
  first = await startWithSettings("kestrane-e2e-read-api-", settingsJson(firstPort));
  const { page } = first;
  const baseUrl = `http://127.0.0.1:${firstPort}`;
  await page.goto(first.launchUrl);
  await signInAs(first, "admin", ADMIN_PASSWORD);
  await openSettingsPage(page, "Sync_settings", ".settings-sync-page-group .read-api-tab");
  await waitForBaseUrl(page, baseUrl);
  assert.equal(await page.getByRole("tab", { selected: true }).textContent(), "唯讀 API");
  assert.equal(await tab(page).locator("input[type=text]").inputValue(), "127.0.0.1");
  assert.equal(await tab(page).locator("input[type=number]").inputValue(), String(firstPort));
  const rows = await tab(page).locator(".read-api-endpoint code").allTextContents();
  assert.deepEqual(rows, [`${baseUrl}/api/v1/torque`, `${baseUrl}/api/v1/torque/{sensorId}`, `${baseUrl}/api/v1/health`]);
  assert.equal(await tab(page).locator("[data-read-api=curl]").textContent(), `curl ${baseUrl}/api/v1/torque`);
  assert.ok(JSON.parse(await curlBody(`${baseUrl}/api/v1/health`)), "the health answer is JSON");
  await tab(page).locator(".read-api-interfaces li", { hasText: "127.0.0.1" }).first().waitFor();

  for (const [label, expected] of [
    ["/api/v1/health", `${baseUrl}/api/v1/health`],
    ["cURL", `curl ${baseUrl}/api/v1/torque`],
  ]) {
    await copyButton(page, label).click();
    await tab(page).getByRole("status").filter({ hasText: "已複製" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected);
  }
  await copyButton(page, "JSON").click();
  const copiedJson = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
  assert.equal(copiedJson.devices[0].sensorId, "20261029");
  await screenshot(page, "read-api-tab-running-zh-TW");
});

test("a save onto another free port moves the server", async () => {
  const { page } = first;
  const oldUrl = `http://127.0.0.1:${firstPort}/api/v1/health`;
  const newPort = await freeListenPort();
  await saveForm(page, { port: newPort });
  await tab(page).getByRole("status").filter({ hasText: "API 設定已儲存。" }).waitFor();
  await waitForBaseUrl(page, `http://127.0.0.1:${newPort}`);
  assert.ok(JSON.parse(await curlBody(`http://127.0.0.1:${newPort}/api/v1/health`)));
  assert.equal(await curlBody(oldUrl), null, "the old port refuses");
  assert.equal(JSON.parse(readFileSync(first.settingsFile, "utf8")).port, newPort);
  firstPort = newPort;
});

test("with the display unit Lbf-ft the example and the save use it", async () => {
  const { page } = first;
  await page.evaluate(() => localStorage.setItem("kestrane:torque-unit", "Lbf-ft"));
  // A reload asks for the sign-in again; the push then sends the new unit.
  await page.reload();
  await signInAs(first, "admin", ADMIN_PASSWORD);
  await openSettingsPage(page, "Sync_settings", ".settings-sync-page-group .read-api-tab");
  await waitForBaseUrl(page, `http://127.0.0.1:${firstPort}`);
  const example = JSON.parse(await tab(page).locator("[data-read-api=json]").textContent());
  assert.equal(example.unit, "Lbf-ft");
  assert.equal(example.devices[0].targetTorque, 7.375621493);
  await tab(page).getByText("lbf·ft", { exact: false }).first().waitFor();
  const before = first.saves.length;
  await saveForm(page);
  await tab(page).getByRole("status").filter({ hasText: "API 設定已儲存。" }).waitFor();
  assert.equal(first.saves.length, before + 1);
  assert.equal(first.saves.at(-1).unit, "Lbf-ft");
  assert.equal(JSON.parse(readFileSync(first.settingsFile, "utf8")).unit, "Lbf-ft");
  const torque = JSON.parse(await curlBody(`http://127.0.0.1:${firstPort}/api/v1/torque`));
  assert.equal(torque.unit, "Lbf-ft");
});

test("a stopped server disables the endpoint and cURL copy buttons, not the JSON one", async () => {
  const { page } = first;
  await saveForm(page, { enabled: false });
  await tab(page).getByRole("status").filter({ hasText: "API 設定已儲存。" }).waitFor();
  await waitForBaseUrl(page, null);
  assert.equal(await curlBody(`http://127.0.0.1:${firstPort}/api/v1/health`), null);
  for (const label of ["/api/v1/torque", "/api/v1/torque/{sensorId}", "/api/v1/health", "cURL"]) {
    assert.equal(await copyButton(page, label).isDisabled(), true, label);
  }
  assert.equal(await copyButton(page, "JSON").isDisabled(), false);
  assert.equal(await tab(page).locator("[data-read-api=curl]").textContent(), "curl http://{host}:{port}/api/v1/torque");
  await screenshot(page, "read-api-tab-stopped-zh-TW");
});

test("a [C] user reads the status with every form control disabled", async () => {
  const { page } = first;
  const saved = await invokeFromPage(page, "save_user", {
    sessionToken: first.token,
    input: { id: null, username: "viewer", display_name: "viewer", permission: "[C]", password: "viewer password" },
    capabilityOverrides: {},
  });
  assert.ok(saved.ok, JSON.stringify(saved));
  await openRail(page);
  await page.click(".qvx-footer-action[data-action=sign-out]");
  await signInAs(first, "viewer", "viewer password");
  await openSettingsPage(page, "Sync_settings", ".settings-sync-page-group .read-api-tab");
  await waitForBaseUrl(page, null);
  const controls = await tab(page).locator("form input, form button").all();
  assert.equal(controls.length, 4);
  for (const control of controls) assert.equal(await control.isDisabled(), true);
  assert.equal(await tab(page).getByRole("button", { name: "重新整理" }).isDisabled(), false);
});

test("a broken settings file at start shows the unit banner until a save lets its retry succeed", async () => {
  const broken = await startWithSettings("kestrane-e2e-read-api-broken-", "{ this is not json");
  const { page } = broken;
  await page.goto(broken.launchUrl);
  await signInAs(broken, "admin", ADMIN_PASSWORD);
  const banner = page.locator(".read-api-unit-warning");
  await banner.filter({ hasText: "API 顯示單位尚未同步。" }).waitFor();
  await openSettingsPage(page, "Sync_settings", ".settings-sync-page-group .read-api-tab");
  await waitForBaseUrl(page, null);
  assert.match(await bandValue(page, "last-error").textContent(), /^Invalid Read API settings: /);
  const port = await freeListenPort();
  await saveForm(page, { port, enabled: true });
  await tab(page).getByRole("status").filter({ hasText: "API 設定已儲存。" }).waitFor();
  await waitForBaseUrl(page, `http://127.0.0.1:${port}`);
  await banner.getByRole("button", { name: "重新整理" }).click();
  await until("the banner gone after the retry", async () => (await banner.count()) === 0);
  assert.equal(JSON.parse(readFileSync(broken.settingsFile, "utf8")).port, port);
});
