// The communication settings page end to end: the headless program on a fresh database whose Modbus TCP server is
// set by sqlite3 to 127.0.0.1 and a port that was free a moment ago, its RTU port to a socat link that does not exist
// yet, and Chromium on the front-end.
// - TCP start shows "執行中"; pymodbus (Debian's /usr/bin/python3) reading input registers moves "總計" and the FC04
//   counter, and "最後輪詢時間" shows the text the back end makes for the last activity;
// - the stop asks first (the shell's message dialog, answered here): Cancel sends nothing, confirming stops;
// - a save onto a port another listener holds keeps the new port (sqlite3 reads it) and names the apply failure;
// - closing the dialog after editing the port puts the stored port back;
// - an RTU start on the missing link shows no error but the waiting dot and text, then "執行中" once socat makes it;
// - a "[C]" user sees the statuses and counters and the register map dialog's 41 input and 18 holding rows, every
//   input, save, start and stop disabled, and no port list is asked.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  freeListenPort,
  invokeFromPage,
  lineReader,
  openRail,
  openSettingsPage,
  screenshot,
  signIn,
  sqliteInHome,
  startShell,
  stopChild,
  stopShell,
  tempDir,
  until,
  WAIT_MS,
} from "./harness.mjs";

const ADMIN_PASSWORD = "communication page e2e password";
let server;
let context;
let page;
let launchUrl;
let home;
let token = null;
let tcpPort;
let rtuLink;
let socat = null;
// What the shell's message dialog answers: the confirm button's label (index 0) or the cancel button's (1).
let dialogChoice = 0;
const calls = [];

before(async () => {
  rtuLink = path.join(tempDir("kestrane-e2e-communication-tty-"), "ttyRTU0");
  ({ server, launchUrl, context, page, home } = await startShell("kestrane-e2e-communication-", ADMIN_PASSWORD));
  tcpPort = await freeListenPort();
  sqliteInHome(
    home,
    `UPDATE communication_settings SET modbus_tcp_bind_ip = '127.0.0.1', modbus_tcp_port = ${tcpPort}, ` +
      `modbus_rtu_port = '${rtuLink}'`,
  );
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    calls.push(request.name);
    if (request.name === "plugin:dialog|message") {
      const label = request.args?.buttons?.OkCancelCustom?.[dialogChoice];
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: label }) });
    }
    if (request.name !== "login_user") return route.continue();
    const response = await route.fetch();
    const answer = await response.json();
    if (answer.ok?.session_token) token = answer.ok.session_token;
    return route.fulfill({ response });
  });
});

after(async () => {
  if (socat) await stopChild(socat);
  await stopShell({ server, context });
});

async function signInAs(username, password) {
  token = null;
  await page.locator("#system-login-title").waitFor();
  await signIn(page, username, password);
  await page.locator(".qvx-shell").waitFor();
}

const stateOf = (server) => page.locator(`[data-testid=communication-state-${server}]`);
const cellValue = (testId) => page.locator(`[data-testid=${testId}] .communication-cell-value`);
const countOf = async (testId) => Number((await cellValue(testId).textContent()).replace(/[^0-9]/g, ""));
const dialog = () => page.locator(".communication-dialog");
const tcpStatus = () => invokeFromPage(page, "modbus_tcp_server_status", { sessionToken: token }).then((a) => a.ok);

// pymodbus reading input registers `reads` times; it prints "first" after its first answer and "done" at the end.
function pymodbusPoller(port, reads) {
  const script = [
    "import sys, time",
    "from pymodbus.client import ModbusTcpClient",
    `c = ModbusTcpClient('127.0.0.1', port=${port}, timeout=30, retries=0)`,
    "assert c.connect()",
    `for i in range(${reads}):`,
    "    r = c.read_input_registers(0, 8, slave=1)",
    "    assert not r.isError(), r",
    "    if i == 0: print('first', flush=True)",
    "    time.sleep(0.05)",
    "c.close()",
    "print('done', flush=True)",
  ].join("\n");
  const child = spawn("/usr/bin/python3", ["-c", script], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = [];
  lineReader(child.stdout, lines);
  return { child, lines };
}

test("TCP starts, pymodbus moves the counters and the last poll time is the back end's text", async () => {
  await page.goto(launchUrl);
  await signInAs("admin", ADMIN_PASSWORD);
  await openSettingsPage(page, "Communication_settings", ".communication-page");
  await page.locator(".communication-service-row", { hasText: `127.0.0.1:${tcpPort} · Unit ID 1` }).waitFor();
  await stateOf("tcp").filter({ hasText: "已停止" }).waitFor();
  assert.equal(await cellValue("communication-last-poll").textContent(), "尚無資料");

  await page.click("button[aria-label='啟動 Modbus TCP 伺服器']");
  await stateOf("tcp").filter({ hasText: "Modbus TCP 伺服器狀態：執行中" }).waitFor();
  await page.locator("button[aria-label='停止 Modbus TCP 伺服器']").waitFor();
  assert.equal(await countOf("communication-count-total"), 0);

  const poller = pymodbusPoller(tcpPort, 30);
  await until("pymodbus's first answer", () => poller.lines.includes("first"));
  // The page asks again one second after each answer, so the counters move well within two seconds.
  await page.waitForFunction(
    () =>
      [...document.querySelectorAll("[data-testid=communication-count-total] .communication-cell-value, [data-testid=communication-count-fc04] .communication-cell-value")]
        .every((cell) => Number(cell.textContent.replace(/[^0-9]/g, "")) > 0),
    undefined,
    { timeout: 2000 },
  );
  await until("pymodbus done", () => poller.lines.includes("done"));
  await stopChild(poller.child);

  const status = await tcpStatus();
  assert.ok(status.fc04_request_count >= 30, JSON.stringify(status));
  await until("the page shows the final counts", async () => (await countOf("communication-count-fc04")) === status.fc04_request_count);
  assert.equal(await countOf("communication-count-total"), status.request_count);
  const formatted = await invokeFromPage(page, "format_system_date_times", {
    values: [{ timestamp_ms: Date.parse(status.last_activity_utc), utc: false }],
  });
  const [{ date, time }] = formatted.ok;
  await until("the last poll time as the back end formats it", async () =>
    (await cellValue("communication-last-poll").textContent()) === `${date} ${time}`);
  await screenshot(page, "communication-page-tcp-running-zh-TW");
});

test("the stop asks first: Cancel sends nothing, confirming stops", async () => {
  const stopCalls = () => calls.filter((name) => name === "stop_modbus_tcp_server").length;
  dialogChoice = 1;
  await page.click("button[aria-label='停止 Modbus TCP 伺服器']");
  await until("the dialog answered", () => calls.includes("plugin:dialog|message"));
  await page.locator("button[aria-label='停止 Modbus TCP 伺服器']:not([disabled])").waitFor();
  assert.equal(stopCalls(), 0);
  assert.equal((await tcpStatus()).running, true);
  await stateOf("tcp").filter({ hasText: "執行中" }).waitFor();

  dialogChoice = 0;
  await page.click("button[aria-label='停止 Modbus TCP 伺服器']");
  await stateOf("tcp").filter({ hasText: "已停止" }).waitFor();
  assert.equal(stopCalls(), 1);
  assert.equal((await tcpStatus()).running, false);
  assert.equal(await page.locator("[data-testid=communication-service-tcp] .communication-row-message").count(), 0);
});

test("a save onto a held port keeps the port and names the apply failure", async () => {
  const heldPort = await freeListenPort();
  const holder = createServer();
  await new Promise((resolve) => holder.listen(heldPort, "127.0.0.1", resolve));
  try {
    await page.click("button[aria-label='編輯 Modbus TCP']");
    await dialog().locator("h2", { hasText: "Modbus TCP 設定" }).waitFor();
    await dialog().locator("select[name=connection_method]").selectOption("tcp");
    await dialog().locator("input[name=modbus_tcp_port]").fill(String(heldPort));
    await dialog().locator("button[type=submit]").click();
    const feedback = dialog().locator("[data-testid=communication-feedback]");
    await feedback.filter({ hasText: "通訊設定已儲存，但 Modbus TCP 伺服器套用失敗：" }).waitFor();
    assert.equal(sqliteInHome(home, "SELECT modbus_tcp_port, modbus_tcp_enabled FROM communication_settings"), `${heldPort}|1`);
    assert.equal(await dialog().locator("input[name=modbus_tcp_port]").inputValue(), String(heldPort));
    await page.locator("[data-testid=communication-health-word]", { hasText: "伺服器套用失敗" }).waitFor();
    await screenshot(page, "communication-page-apply-failed-zh-TW");
    await dialog().locator("button[data-dialog-close]").click();
    await dialog().waitFor({ state: "detached" });
  } finally {
    await new Promise((resolve) => holder.close(resolve));
  }
});

test("closing the dialog after editing the port puts the stored port back", async () => {
  const stored = sqliteInHome(home, "SELECT modbus_tcp_port FROM communication_settings");
  await page.click("button[aria-label='編輯 Modbus TCP']");
  await dialog().locator("input[name=modbus_tcp_port]").fill("4242");
  await page.locator(".communication-service-row", { hasText: "127.0.0.1:4242" }).waitFor();
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  await page.locator(".communication-service-row", { hasText: `127.0.0.1:${stored} · Unit ID` }).waitFor();
  await page.click("button[aria-label='編輯 Modbus TCP']");
  assert.equal(await dialog().locator("input[name=modbus_tcp_port]").inputValue(), stored);
  await dialog().locator(".communication-dialog-foot button", { hasText: "取消" }).click();
  await dialog().waitFor({ state: "detached" });
});

test("an RTU start on a missing link waits for it and runs once socat makes it", async () => {
  await page.click("button[aria-label='啟動 Modbus RTU 伺服器']");
  await stateOf("rtu").filter({ hasText: `等待 ${rtuLink}，每 2 秒自動重試` }).waitFor();
  await page.locator("[data-testid=communication-service-rtu] .communication-dot[data-state=waiting]").waitFor();
  assert.equal(await page.locator("[data-testid=communication-service-rtu] .communication-row-message").count(), 0);
  await page.locator("button[aria-label='停止 Modbus RTU 伺服器']").waitFor();
  await screenshot(page, "communication-page-rtu-waiting-zh-TW");

  socat = spawn("socat", [`pty,raw,echo=0,link=${rtuLink}`, `pty,raw,echo=0,link=${rtuLink}.peer`], {
    stdio: "ignore",
  });
  await stateOf("rtu").filter({ hasText: "Modbus RTU 伺服器狀態：執行中" }).waitFor({ timeout: WAIT_MS });
  await page.locator("[data-testid=communication-service-rtu] .communication-dot[data-state=running]").waitFor();

  dialogChoice = 0;
  await page.click("button[aria-label='停止 Modbus RTU 伺服器']");
  await stateOf("rtu").filter({ hasText: "已停止" }).waitFor();
});

test("a [C] user sees statuses and counters, every control disabled, and no port list asked", async () => {
  const saved = await invokeFromPage(page, "save_user", {
    sessionToken: token,
    input: { id: null, username: "viewer", display_name: "viewer", permission: "[C]", password: "viewer password" },
    capabilityOverrides: {},
  });
  assert.ok(saved.ok, JSON.stringify(saved));
  await openRail(page);
  await page.click(".qvx-footer-action[data-action=sign-out]");
  await signInAs("viewer", "viewer password");
  const since = calls.length;
  await openSettingsPage(page, "Communication_settings", ".communication-page");
  await until("a TCP status answered", () => calls.slice(since).includes("modbus_tcp_server_status"));
  await stateOf("tcp").filter({ hasText: "已停止" }).waitFor();
  await stateOf("rtu").filter({ hasText: "已停止" }).waitFor();
  await page.locator(".communication-service-row", { hasText: "127.0.0.1:" }).first().waitFor();
  assert.ok((await countOf("communication-count-total")) >= 0);
  for (const name of ["啟動 Modbus TCP 伺服器", "啟動 Modbus RTU 伺服器"]) {
    assert.equal(await page.locator(`button[aria-label='${name}']`).isDisabled(), true, name);
  }
  for (const kind of ["tcp", "rtu"]) {
    await page.click(`button[aria-label='編輯 Modbus ${kind.toUpperCase()}']`);
    await dialog().locator("form").waitFor();
    const controls = await dialog().locator("form input, form select, form button").all();
    assert.ok(controls.length > 8);
    for (const control of controls) assert.equal(await control.isDisabled(), true);
    assert.equal(await dialog().locator("button[type=submit]").isDisabled(), true);
    await dialog().locator("button[data-dialog-close]").click();
    await dialog().waitFor({ state: "detached" });
  }
  await page.click(".communication-quick button >> nth=0");
  await dialog().locator("h2", { hasText: "Modbus 資料位址對應表" }).waitFor();
  const map = dialog().locator('.register-map[data-view="decoded"]');
  await map.waitFor();
  assert.equal(await map.locator('tbody[data-group="input"] tr[data-tag]').count(), 41);
  assert.equal(await map.locator('tbody[data-group="holding"] tr[data-tag]').count(), 18);
  await screenshot(page, "communication-page-viewer-register-map-zh-TW");
  await dialog().locator("button[data-dialog-close]").click();
  await page.click(".communication-quick button >> nth=1");
  await dialog().locator("h3", { hasText: "顯示 Modbus 發送/接收指令" }).waitFor();
  await screenshot(page, "communication-page-viewer-diagnostics-zh-TW");
  await dialog().locator("button[data-dialog-close]").click();
  assert.equal(calls.slice(since).filter((name) => name === "list_serial_ports").length, 0);
});
