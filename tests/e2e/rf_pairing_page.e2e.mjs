// The RF receiver and pairing page and the sensor fault history, end to end: the headless program with two
// tools/rf-sim receivers behind symbolic links, Chromium on the front-end, sqlite3 on the program's database. The
// page detects and connects a receiver, disconnects it and switches to the other one; a pairing on channel 16 asks
// once, clears the placeholder sensor and stores the tool; a silent receiver times out; LINK and removal work on
// the saved sensors; a stop-work fault appears open and then cleared in the history; and a user without run_work
// sees the hint and sends no receiver command.
//
// Environment (besides the harness's): KESTRANE_RF_SIM  the rf-sim program
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  firstLine,
  invokeFromPage,
  openRail,
  openSettingsPage,
  openShellBrowser,
  removeTempDirs,
  screenshot,
  signIn,
  signOut,
  sqliteInHome,
  startProgram,
  startRfSim,
  stopChild,
  stopProgram,
  tempDir,
  until,
  usbReceiverPorts,
  watchBackendEvents,
} from "./harness.mjs";

const ADMIN_PASSWORD = "rf pairing page e2e password";

let home;
const sims = [];
let server;
let context;
let page;
let token = null;
// The front-end's calls as they left the page, and the confirmations it asked for.
const calls = [];
const confirmations = [];
// The back-end events the page received.
const events = [];

// One simulated receiver behind `link`, kept in `sims`.
async function startSim(link, extra = []) {
  const sim = await startRfSim(link, extra);
  sims.push(sim);
  return sim;
}

const sqlite = (sql) => sqliteInHome(home, sql);
const invoke = (name, args) => invokeFromPage(page, name, args);
const status = () => page.locator(".rf-pairing-status").textContent();
const stored = (key) => page.evaluate((name) => localStorage.getItem(name), key);

async function signInAs(username, password) {
  token = null;
  await page.locator("#system-login-title").waitFor();
  await signIn(page, username, password);
  await page.locator(".qvx-shell").waitFor();
  await until("the session token", () => token !== null);
}

async function expandLog() {
  const toggle = page.locator(".rf-pairing-log > button");
  if ((await toggle.getAttribute("aria-expanded")) !== "true") await toggle.click();
}

// Every entry the log has shown since watchLog() (kind and detail): the log keeps six entries and the standby
// receivers' diagnostics may push an entry out before a poll sees it.
async function watchLog() {
  await page.evaluate(() => {
    const list = document.querySelector(".rf-pairing-log");
    const seen = (window.__seenLogEntries = []);
    const note = () => {
      for (const item of list.querySelectorAll("li")) {
        const entry = { kind: item.querySelector("strong")?.textContent ?? "", detail: item.querySelector("code")?.textContent ?? "" };
        if (!seen.some((known) => known.kind === entry.kind && known.detail === entry.detail)) seen.push(entry);
      }
    };
    note();
    new MutationObserver(note).observe(list, { subtree: true, childList: true, characterData: true });
  });
}
const seenLog = () => page.evaluate(() => window.__seenLogEntries ?? []);
const logKinds = async () => (await seenLog()).map((entry) => entry.kind);

before(async () => {
  home = tempDir("kestrane-rf-pairing-");
  const first = await startSim(path.join(home, "ttyRF0"), ["--sensor", "0A1B2C3D:22:1000:16", "--sensor", "11223344:1:500:20"]);
  const second = await startSim(path.join(home, "ttyRF1"), ["--sensor", "11223344:1:500:20"]);
  server = startProgram(home, {
    KESTRANE_INITIAL_ADMIN_PASSWORD: ADMIN_PASSWORD,
    TZ: "UTC",
    KESTRANE_TEST_SERIAL_PORTS: usbReceiverPorts(first.link, second.link),
  });
  const launchUrl = await firstLine(server);
  ({ context, page } = await openShellBrowser(path.join(home, "profile")));
  watchBackendEvents(page, events);
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    calls.push({ name: request.name, args: request.args });
    if (request.name === "plugin:dialog|message") {
      confirmations.push(request.args?.message);
      const confirmLabel = request.args?.buttons?.OkCancelCustom?.[0];
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: confirmLabel }) });
    }
    if (request.name !== "login_user") return route.continue();
    const response = await route.fetch();
    const answer = await response.json();
    if (answer.ok?.session_token) token = answer.ok.session_token;
    return route.fulfill({ response });
  });
  await page.goto(launchUrl);
  await signInAs("admin", ADMIN_PASSWORD);
});

after(async () => {
  if (context) await context.close().catch(() => {});
  await stopProgram(server);
  for (const { child } of sims) await stopChild(child);
  removeTempDirs();
});

test("the receiver part: detection on opening, disconnection, and the other receiver chosen in the list", async () => {
  const [first, second] = sims;
  await openSettingsPage(page, "Sensor_pairing");
  await until("a receiver connected", async () => /^已連線 /.test(await status()));
  const connected = (await status()).slice("已連線 ".length);
  assert.ok([first.link, second.link].includes(connected), connected);
  assert.equal(await stored("kestrane:rf-logical-connection"), "connected");
  assert.equal(await stored("kestrane:last-rf-dongle-port"), connected);

  // The detection's own diagnostics arrive in a burst that ends with the one naming the receiver it connected (its
  // activation, or the detection's "retained ... active"); the log starts empty once they have.
  await expandLog();
  const lastOfBurst = [`RF_RECEIVER_ACTIVATED ${connected};`, `AUTO_DETECT retained ${connected}; active`];
  await until("the detection's diagnostics", () =>
    events.some(
      ({ event, payload }) =>
        event === "kestrane://diagnostic" && lastOfBurst.some((start) => String(payload?.detail).startsWith(start)),
    ),
  );
  await page.click(".rf-pairing-log button:has-text('清除事件紀錄')");
  await watchLog();
  await page.click(".rf-pairing-receiver button:has-text('中斷連線')");
  await until("not connected", async () => (await status()) === "未連線");
  assert.equal(await stored("kestrane:rf-logical-connection"), "disconnected");
  await until("the disconnection logged", async () => (await logKinds()).includes("logical_disconnect"));
  const entry = (await seenLog()).find((seen) => seen.kind === "logical_disconnect");
  assert.equal(entry.detail, `LOGICAL_DISCONNECT closed RF session ${connected}; RF pairing is preserved`);

  // Detection again, then the first receiver picked in the list.
  await page.click(".rf-pairing-receiver button:has-text('重新偵測')");
  await until("connected again", async () => /^已連線 /.test(await status()));
  const options = await page.locator(".rf-pairing-receiver select option").allTextContents();
  assert.deepEqual([...options].sort(), [first.link, second.link].sort());
  const other = (await status()) === `已連線 ${first.link}` ? second.link : first.link;
  await page.selectOption(".rf-pairing-receiver select", other);
  await until("the chosen receiver connected", async () => (await status()) === `已連線 ${other}`);
  assert.equal(await stored("kestrane:last-rf-dongle-port"), other);
  assert.ok((await logKinds()).includes("rf_receiver_activated"));
  if (other !== first.link) {
    await page.selectOption(".rf-pairing-receiver select", first.link);
    await until("the first receiver connected", async () => (await status()) === `已連線 ${first.link}`);
  }
});

test("pairing on channel 16: one confirmation and clear, the frame, the result and the stored sensor", async () => {
  const [first] = sims;
  await page.click(".rf-pairing-grid button:has-text('16')");
  assert.equal(await page.locator(".rf-pairing-channel strong").textContent(), "16");
  // The grid's keys move the focus without choosing.
  const focusedChannel = () => page.evaluate(() => document.activeElement?.textContent);
  for (const [key, channel] of [["ArrowRight", "17"], ["ArrowUp", "16"], ["Home", "03"], ["ArrowLeft", "03"], ["End", "62"], ["ArrowDown", "62"]]) {
    await page.keyboard.press(key);
    assert.equal(await focusedChannel(), channel, key);
  }
  assert.equal(await page.locator(".rf-pairing-channel strong").textContent(), "16");
  const confirmsBefore = confirmations.length;
  const heardBefore = first.heard.length;
  await page.click(".rf-pairing-send");
  await page.locator(".rf-pairing-frame code").waitFor();
  assert.equal(confirmations.length, confirmsBefore + 1);
  assert.match(confirmations.at(-1), /^送出配對前會先清除目前配對。/);
  assert.ok(calls.some((call) => call.name === "clear_current_sensor_pairing"));
  await until("the simulator to hear PAIR", () => first.heard.slice(heardBefore).some((line) => line.endsWith(" PAIR")));
  const frame = await page.locator(".rf-pairing-frame code").textContent();
  const heard = first.heard.slice(heardBefore).find((line) => line.endsWith(" PAIR"));
  assert.ok(heard.includes(frame), `${heard} carries ${frame}`);
  assert.equal(
    await page.locator(".rf-pairing-result").textContent(),
    "配對結果 送出 16，感測器回報 16 頻道一致，扭矩感測器已回報目標配對頻道。",
  );
  await until("the sensors row", () => sqlite("SELECT channel || ':' || serial FROM sensors") === "16:169552957");
  await screenshot(page, "rf-pairing-after-pairing");

  // A second pairing right after asks nothing and clears nothing.
  const clears = calls.filter((call) => call.name === "clear_current_sensor_pairing").length;
  const pairs = calls.filter((call) => call.name === "send_pairing_command").length;
  await page.click(".rf-pairing-send");
  await until("the second pairing sent", () => calls.filter((call) => call.name === "send_pairing_command").length > pairs);
  await until("the second pairing done", async () => !(await page.locator(".rf-pairing-send").isDisabled()));
  assert.equal(confirmations.length, confirmsBefore + 1);
  assert.equal(calls.filter((call) => call.name === "clear_current_sensor_pairing").length, clears);

  // A receiver that answers nothing: the page's timeout text.
  await first.command({ cmd: "silence", on: true });
  await page.click(".rf-pairing-send");
  await page.locator(".rf-pairing-error").waitFor();
  assert.equal(
    await page.locator(".rf-pairing-error").textContent(),
    "RF 接收器回應逾時，請確認扭矩感測器已開機並進入配對模式。",
  );
  await first.command({ cmd: "silence", on: false });
});

test("LINK makes a saved sensor current; removal deletes its row", async () => {
  const [first] = sims;
  // A second tool paired on channel 20; then the receiver is connected anew, which binds no sensor.
  await page.click(".rf-pairing-grid button:has-text('20')");
  await page.click(".rf-pairing-send");
  await until("the second sensors row", () => sqlite("SELECT COUNT(*) FROM sensors WHERE channel = 20") === "1");
  const id = sqlite("SELECT id FROM sensors WHERE channel = 20");
  await until("the pairing done", async () => !(await page.locator(".rf-pairing-send").isDisabled()));
  await page.click(".rf-pairing-receiver button:has-text('中斷連線')");
  await until("not connected", async () => (await status()) === "未連線");
  await page.click(".rf-pairing-receiver button:has-text('重新偵測')");
  await until("connected again", async () => (await status()) === `已連線 ${first.link}`);

  await first.command({ cmd: "link_tool_info", on: true });
  const row = page.locator(".rf-pairing-saved tbody tr", { hasText: "CH 20" });
  await row.waitFor();
  await row.locator("button:has-text('配對')").click();
  await until("the LINKed sensor current", async () => {
    const active = await invoke("get_active_sensor", { sessionToken: token });
    return active.ok?.id === id;
  });
  await until("the LINK ended", async () => !(await page.locator(".rf-pairing-send").isDisabled()));
  assert.equal(await page.locator(".rf-pairing-channel strong").textContent(), "20");
  assert.equal(await page.locator(".rf-pairing-error").count(), 0);
  await first.command({ cmd: "link_tool_info", on: false });

  const confirmsBefore = confirmations.length;
  await row.locator("button:has-text('刪除')").click();
  await until("the row deleted", () => sqlite(`SELECT COUNT(*) FROM sensors WHERE id = '${id}'`) === "0");
  assert.match(confirmations[confirmsBefore], /^確定要清除這筆已儲存的感測器配對紀錄嗎？此動作無法復原。\n\nCH 20 \//);
  await until("the row gone from the page", async () => (await row.count()) === 0);

  // More than three saved sensors: three rows and the dialog with all of them.
  for (const channel of [30, 31, 32]) {
    sqlite(
      "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, last_battery_percent, created_at_utc) " +
        `VALUES ('extra-${channel}', ${channel}, 'RQLA', '${channel}000', 200, 1, NULL, '2026-01-01T00:00:00.000Z')`,
    );
  }
  // The rows were written behind the page's back: it lists them once it is mounted again, which only a move to
  // another settings page and back makes certain (opening the page it already shows keeps it as it is).
  await openSettingsPage(page, "Communication_settings", ".communication-page");
  await openSettingsPage(page, "Sensor_pairing");
  const opener = page.locator(".rf-pairing-saved > button", { hasText: "查看全部（4）" });
  await opener.waitFor();
  assert.equal(await page.locator(".rf-pairing-saved > table tbody tr").count(), 3);
  await opener.click();
  const dialog = page.locator(".rf-pairing-dialog[role=dialog]");
  await dialog.waitFor();
  assert.equal(await dialog.getAttribute("aria-label"), "全部已儲存感測器");
  assert.equal(await dialog.locator(".rf-pairing-dialog-head span").textContent(), "共 4 筆");
  assert.equal(await dialog.locator("tbody tr").count(), 4);
  assert.equal(await dialog.locator("button[aria-label='選用 CH 31']").count(), 1);
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "關閉");
  assert.equal(await page.evaluate(() => document.querySelector(".qvx-toprail")?.closest("[inert]") !== null), true);
  await page.keyboard.press("Shift+Tab");
  assert.ok(await page.evaluate(() => document.activeElement?.closest(".rf-pairing-dialog") !== null));
  await page.keyboard.press("Escape");
  await until("the dialog closed", async () => (await dialog.count()) === 0);
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "查看全部（4）");
  assert.equal(await page.evaluate(() => document.querySelector(".qvx-toprail")?.closest("[inert]") ?? null), null);
  sqlite("DELETE FROM sensors WHERE id LIKE 'extra-%'");
});

test("a stop-work fault shows in the history open, then cleared", async () => {
  const [first] = sims;
  // The paired tool is the receiver's current sensor again.
  await page.click(".rf-pairing-grid button:has-text('16')");
  await page.click(".rf-pairing-send");
  await until("the tool current", async () => {
    const active = await invoke("get_active_sensor", { sessionToken: token });
    return active.ok?.channel === 16;
  });
  await first.command({ cmd: "tool_error", status: 2 });
  await until("the open fault row", () => sqlite("SELECT COUNT(*) FROM sensor_fault_events WHERE cleared_at_utc IS NULL") === "1");
  await openSettingsPage(page, "Sensor_fault_history");
  const row = page.locator(".fault-history-table tbody tr").first();
  await row.waitFor();
  assert.equal(await row.locator("td").nth(0).textContent(), "須停工的感測器故障");
  assert.equal(await row.locator("td").nth(1).textContent(), "扭矩過載 - 自動斷電保護");
  assert.equal(await row.locator("td").nth(4).textContent(), "CH 16");
  assert.equal(await row.locator("td").nth(6).textContent(), "尚未清除");

  await first.command({ cmd: "tool_error", status: 0 });
  await until("the row cleared", () => sqlite("SELECT COUNT(*) FROM sensor_fault_events WHERE cleared_at_utc IS NOT NULL") === "1");
  await page.click(".fault-history-toolbar button");
  await until("the page shows it cleared", async () => (await row.locator("td").nth(0).textContent()) === "已清除");
  assert.notEqual(await row.locator("td").nth(6).textContent(), "尚未清除");
  await page.locator(".fault-history-toolbar input[type=checkbox]").check();
  await until("no open rows", async () => (await page.locator(".fault-history-table").count()) === 0);
});

test("a user without run_work and no receiver: only the connection is read and the hint shows", async () => {
  await openSettingsPage(page, "Sensor_pairing");
  await page.click(".rf-pairing-receiver button:has-text('中斷連線')");
  await until("not connected", async () => (await status()) === "未連線");
  const saved = await invoke("save_user", {
    sessionToken: token,
    input: { id: null, username: "tech", display_name: "tech", permission: "[B]", password: "tech-secret" },
    capabilityOverrides: { run_work: false },
  });
  assert.ok(saved.ok, JSON.stringify(saved));
  await signOut(page);
  await signInAs("tech", "tech-secret");
  const from = calls.length;
  await openSettingsPage(page, "Sensor_pairing");
  await page.locator(".rf-pairing-hint").waitFor();
  assert.equal(await page.locator(".rf-pairing-hint").textContent(), "配對前，請由具工作權限的使用者先連線 RF 接收器。");
  // A check that nothing more is sent: a slow machine sees less in this time, never a false failure.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const receiverCommands = calls
    .slice(from)
    .map((call) => call.name)
    .filter((name) => /serial|rf_dongle|pairing|telemetry|reconnect/.test(name));
  assert.deepEqual(receiverCommands, ["get_current_serial_connection"]);
  assert.equal(await status(), "未連線");
});
