// The indicator settings page end to end: the headless program on a fresh database, a light tower on a socat
// pseudo-terminal listed through KESTRANE_TEST_SERIAL_PORTS (every byte written to it comes out on socat's standard
// output, which this script reads), and Chromium on the front-end. The administrator chooses and saves the tower's
// port, checks it, presses "OK 指示" and reads the frame at the tower and in the log; the tower is unplugged and
// plugged back while the page watches; a "[C]" user and an "[A]" user whose manage_communication_layout is overridden
// false see every page with the indicator controls disabled and no port check sent. Closing step: the press to the
// bytes at the tower against the same command sent straight through the door, printed as a bench line.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  invokeFromPage,
  openRail,
  openSettingsPage,
  screenshot,
  signIn,
  signOut,
  sqliteInHome,
  startShell,
  stopChild,
  stopShell,
  tempDir,
  until,
} from "./harness.mjs";

const ADMIN_PASSWORD = "indicator page e2e password";
const OK_FRAME = "01 05 00 18 FF 00 0C 3D";
let server;
let context;
let page;
let launchUrl;
let home;
let towerPath;
let socat = null;
let token = null;
// The tower's frames as they arrived, each with the time it was complete (performance.now()).
let tower = [];
// Every command the page sent, by name, and when.
const calls = [];
// The times the page asked to have formatted, and the texts it was given for them.
const formatted = new Map();

function plugTower() {
  const child = spawn("socat", ["-u", `pty,raw,echo=0,link=${towerPath}`, "-"], { stdio: ["ignore", "pipe", "ignore"] });
  let bytes = [];
  child.stdout.on("data", (chunk) => {
    bytes.push(...chunk);
    while (bytes.length >= 8) {
      const frame = bytes.slice(0, 8);
      bytes = bytes.slice(8);
      tower.push({ hex: frame.map((b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" "), at: performance.now() });
    }
  });
  return child;
}

before(async () => {
  const towerDir = tempDir("kestrane-e2e-indicator-tower-");
  towerPath = path.join(towerDir, "ttyTOWER");
  socat = plugTower();
  await until("socat's tower port", () => existsSync(towerPath));
  ({ server, launchUrl, context, page, home } = await startShell("kestrane-e2e-indicator-", ADMIN_PASSWORD, {
    KESTRANE_TEST_SERIAL_PORTS: `${towerPath}=usb:0403:6001`,
  }));
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    calls.push({ name: request.name, args: request.args, at: performance.now() });
    if (request.name === "format_system_date_times") {
      // Marked texts: a time the page shows can only have come from here.
      const values = request.args?.values ?? [];
      const ok = values.map(({ timestamp_ms }) => {
        const text = `時刻${timestamp_ms % 100000}`;
        formatted.set(timestamp_ms, text);
        return { date: "日期", time: text };
      });
      return route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok }) });
    }
    if (request.name !== "login_user") return route.continue();
    const response = await route.fetch();
    const answer = await response.json();
    if (answer.ok?.session_token) token = answer.ok.session_token;
    return route.fulfill({ response });
  });
});

after(async () => {
  await stopShell({ server, context });
  await stopChild(socat);
});

async function signInAs(username, password) {
  token = null;
  await page.locator("#system-login-title").waitFor();
  await signIn(page, username, password);
  await page.locator(".qvx-shell").waitFor();
}

const indicator = () => page.locator(".indicator-settings-page");
const portChoice = () => indicator().getByLabel("指示燈通訊埠", { exact: true });
const logTexts = () => indicator().locator(".indicator-log li .indicator-log-text").allTextContents();
const button = (name) => indicator().getByRole("button", { name, exact: true });
const countOf = (texts, start) => texts.filter((text) => text.startsWith(start)).length;
// The texts of the entries logged after the entry `id`, newest first.
const logTextsAfter = (id) =>
  indicator()
    .locator(".indicator-log li")
    .evaluateAll(
      (all, after) =>
        all.filter((li) => Number(li.dataset.logId) > after).map((li) => li.querySelector(".indicator-log-text").textContent),
      id,
    );
const newestLogId = async () => Number(await indicator().locator(".indicator-log li").first().getAttribute("data-log-id"));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("the administrator chooses and saves the tower's port, checks it and lights OK on the tower", async () => {
  await page.goto(launchUrl);
  await signInAs("admin", ADMIN_PASSWORD);
  await openSettingsPage(page, "Indicator_light_settings");
  await until("the settings loaded", async () => (await logTexts()).some((text) => text.startsWith("已載入指示燈設定：")));
  // The silent check fills the list with the listed ports, the tower among them.
  await until("the tower in the port list", async () =>
    (await portChoice().locator("option").allTextContents()).includes(`${towerPath} - USB 通訊埠`),
  );
  const options = await portChoice().locator("option").evaluateAll((all) => all.map((o) => [o.value, o.disabled]));
  assert.deepEqual(options[0], ["", true]);
  await portChoice().selectOption(towerPath);
  await button("儲存設定").click();
  await until("the save logged", async () => (await logTexts())[0] === `指示燈設定已儲存：${towerPath}`);
  assert.equal(sqliteInHome(home, "SELECT port_name FROM indicator_settings"), towerPath);

  await button("檢查通訊埠").click();
  await until("the check logged", async () => (await logTexts())[0] === `已偵測到 ${towerPath}`);
  assert.equal(await page.getByTestId("indicator-summary-status").textContent(), `已偵測到 ${towerPath}`);

  const before = tower.length;
  await button("OK 指示").click();
  await until("the frame at the tower", () => tower.length > before);
  assert.deepEqual(tower.slice(before).map((frame) => frame.hex), [OK_FRAME]);
  await until("the sent line", async () => (await logTexts())[0] === `已送出指示燈指令：綠燈閃爍 2Hz (GREEN_FLASH_2HZ) ${OK_FRAME}`);

  // Every time in the log is the back end's text for it; the first entry has none.
  await until("the times formatted", async () => !(await indicator().locator(".indicator-log time").allTextContents()).includes("--"));
  const shown = await indicator().locator(".indicator-log time").allTextContents();
  assert.ok(shown.length >= 4);
  const known = new Set(formatted.values());
  for (const text of shown) assert.ok(known.has(text), `${text} comes from format_system_date_times`);
  const last = indicator().locator(".indicator-log li").last();
  assert.equal(await last.textContent(), "請選擇要檢查的通訊埠");
  await screenshot(page, "indicator-page-ok-sent-zh-TW");
});

test("an unplugged tower is logged missing once, found once when back, and a press meanwhile sends nothing", async () => {
  const start = await newestLogId();
  const heard = calls.length;
  await stopChild(socat);
  socat = null;
  rmSync(towerPath, { force: true });
  const unplugged = performance.now();
  await until("the missing line", async () => countOf(await logTextsAfter(start), `找不到 ${towerPath}`) === 1, 10000);
  console.log(`the missing line came ${Math.round(performance.now() - unplugged)} ms after the unplugging`);
  // The watch goes on every 2 s and logs nothing more while the port stays away.
  await sleep(6000);
  let texts = await logTextsAfter(start);
  assert.deepEqual(texts, [`找不到 ${towerPath}`]);
  assert.ok(calls.slice(heard).filter((call) => call.name === "list_serial_ports").length >= 3);

  const sends = calls.filter((call) => call.name === "send_indicator_command").length;
  await button("OK 指示").click();
  await until("the not-sent line", async () => (await logTexts())[0].startsWith("尚未連線，未送出指示燈指令："));
  assert.equal((await logTexts())[0], `尚未連線，未送出指示燈指令：綠燈閃爍 2Hz (GREEN_FLASH_2HZ) ${OK_FRAME}`);
  assert.equal(calls.filter((call) => call.name === "send_indicator_command").length, sends);

  const pressed = await newestLogId();
  tower = [];
  socat = plugTower();
  await until("socat's tower port again", () => existsSync(towerPath));
  await until("the found line", async () => (await logTexts())[0] === `已偵測到 ${towerPath}`, 10000);
  await sleep(4500);
  texts = await logTextsAfter(pressed);
  assert.deepEqual(texts, [`已偵測到 ${towerPath}`]);
});

test("a press of OK against the command sent straight through the door (bench)", async () => {
  const samples = async (send) => {
    const times = [];
    for (let round = 0; round < 20; round += 1) {
      const before = tower.length;
      const start = performance.now();
      await send();
      await until("the frame at the tower", () => tower.length > before);
      times.push(tower[before].at - start);
      assert.equal(tower[before].hex, OK_FRAME);
      await sleep(50);
    }
    return times.sort((a, b) => a - b);
  };
  const p95 = (sorted) => sorted[Math.ceil(sorted.length * 0.95) - 1];
  const direct = await samples(async () => {
    const answer = await invokeFromPage(page, "send_indicator_command", {
      sessionToken: token,
      portName: towerPath,
      action: "綠燈閃爍 2Hz",
    });
    assert.equal(answer.ok?.frame_hex, OK_FRAME, JSON.stringify(answer));
  });
  // The press is dispatched from inside the page, as the direct command is sent from there: both start with one
  // evaluation round trip, and neither carries the test driver's own waits for a clickable element.
  const okButton = await button("OK 指示").elementHandle();
  const pressed = await samples(() => okButton.evaluate((element) => element.click()));
  const p50 = (sorted) => sorted[Math.ceil(sorted.length * 0.5) - 1];
  console.log(
    `bench: OK press to the tower's 8 bytes p95 ${p95(pressed).toFixed(1)} ms (p50 ${p50(pressed).toFixed(1)}); ` +
      `send_indicator_command through the door p95 ${p95(direct).toFixed(1)} ms (p50 ${p50(direct).toFixed(1)})`,
  );
});

// The users are made through the door; each signs in and looks at the page.
async function assertIndicatorLocked(username, password) {
  await signOut(page);
  await signInAs(username, password);
  await openRail(page);
  await page.click("#kestrane-tab-System_Settings");
  await page.locator(".settings-panel").waitFor();
  const pages = await page.locator(".settings-nav button[data-settings-page]").evaluateAll((all) =>
    all.map((b) => b.getAttribute("data-settings-page")),
  );
  assert.deepEqual(pages, [
    "home",
    "Sensor_pairing",
    "Torque_Factor",
    "Torque_multiplier",
    "Indicator_light_settings",
    "Communication_settings",
    "Sync_settings",
    "Records_export",
    "Sensor_fault_history",
  ]);
  const heard = calls.length;
  await openSettingsPage(page, "Indicator_light_settings");
  await until("the settings loaded", async () => (await logTexts()).some((text) => text.startsWith("已載入指示燈設定：")));
  assert.equal(await page.getByTestId("indicator-summary-port").textContent(), towerPath);
  // Two ticks of the watch's clock: a slow machine sees fewer, never a false failure.
  await sleep(4500);
  assert.deepEqual(
    calls.slice(heard).map((call) => call.name).filter((name) => name === "list_serial_ports" || name === "send_indicator_command"),
    [],
  );
  const controls = await indicator().locator("button, select").evaluateAll((all) =>
    all.filter((c) => !c.disabled).map((c) => c.textContent.trim()),
  );
  // Only the log's own button stays usable; the reference and overview open as details, not buttons.
  assert.deepEqual(controls, ["清除日誌"]);
  await button("OK 指示").click({ force: true }).catch(() => {});
  await sleep(300);
  assert.equal(calls.slice(heard).filter((call) => call.name === "send_indicator_command").length, 0);
}

test("a [C] user sees every page with the indicator controls disabled and no port check sent", async () => {
  await signOut(page);
  await signInAs("admin", ADMIN_PASSWORD);
  const saved = await invokeFromPage(page, "save_user", {
    sessionToken: token,
    input: { id: null, username: "viewer", display_name: "viewer", permission: "[C]", password: "viewer password" },
    capabilityOverrides: {},
  });
  assert.ok(saved.ok, JSON.stringify(saved));
  await assertIndicatorLocked("viewer", "viewer password");
});

test("an [A] user with manage_communication_layout overridden false is locked out of the indicator controls", async () => {
  await signOut(page);
  await signInAs("admin", ADMIN_PASSWORD);
  const saved = await invokeFromPage(page, "save_user", {
    sessionToken: token,
    input: { id: null, username: "planner", display_name: "planner", permission: "[A]", password: "planner password" },
    capabilityOverrides: { manage_communication_layout: false },
  });
  assert.ok(saved.ok, JSON.stringify(saved));
  await assertIndicatorLocked("planner", "planner password");
  const refused = await invokeFromPage(page, "send_indicator_command", {
    sessionToken: token,
    portName: towerPath,
    action: "綠燈閃爍 2Hz",
  });
  assert.equal(refused.error?.code, "forbidden");
});
