// The Open Protocol section of the communication settings page end to end: the headless program on a fresh database
// whose Open Protocol settings sqlite3 set to 127.0.0.1 and a port that was free a moment ago, and Chromium.
// - as "[A]": the row's address, "0 Client" and "已停止"; with the server built in, "啟動" shows "執行中" at once, a
//   TCP client written here sending MID 0001 and reading 0002 moves the row and the summary cell to 1, the stop asks
//   first (Cancel sends nothing), confirming ends the client's connection and shows "已停止";
// - a save onto a port another listener holds names the apply failure and keeps the row (sqlite3 reads it); a save
//   that applies plays the notice tone and shows the saved text;
// - port 70000 is refused by the form and nothing reaches the bridge; closing the dialog puts the stored port back;
// - a "[C]" user sees the status with every control disabled;
// - in English the row, the dialog and the MID table's rows read their English texts, and a start pressed on a
//   stale "stopped" while the server runs names the start failure with the shell's text for its kind.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, test } from "node:test";

import {
  callTimes,
  freeListenPort,
  invokeFromPage,
  openRail,
  openSettingsPage,
  screenshot,
  signIn,
  signOut,
  sqliteInHome,
  startShell,
  stopShell,
  traceCallTimes,
  until,
} from "./harness.mjs";
import { ENGLISH_ROWS, openProtocolClient, recordRunningRows, recordTones } from "./open_protocol_page_support.mjs";

const ADMIN_PASSWORD = "open protocol page e2e password";
const NOTICE_HZ = 330;
let server;
let context;
let page;
let launchUrl;
let home;
let token = null;
let opPort;
// Whether this build holds the Open Protocol server (a start the back end can carry out).
let serverBuilt = false;
// What the shell's message dialog answers: the confirm button's label (index 0) or the cancel button's (1).
let dialogChoice = 0;
// While set, the page's status calls are held here, so that what it shows goes stale.
let heldStatus = null;
const calls = [];

before(async () => {
  ({ server, launchUrl, context, page, home } = await startShell("kestrane-e2e-open-protocol-", ADMIN_PASSWORD));
  opPort = await freeListenPort();
  const modbusPort = await freeListenPort();
  sqliteInHome(
    home,
    `UPDATE communication_settings SET open_protocol_bind_ip = '127.0.0.1', open_protocol_port = ${opPort}, ` +
      `open_protocol_enabled = 0, modbus_tcp_bind_ip = '127.0.0.1', modbus_tcp_port = ${modbusPort}`,
  );
  await traceCallTimes(context);
  await page.addInitScript(recordRunningRows);
  await page.addInitScript(recordTones);
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    calls.push(request.name);
    if (request.name === "plugin:dialog|message") {
      const label = request.args?.buttons?.OkCancelCustom?.[dialogChoice];
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: label }) });
    }
    if (request.name === "open_protocol_server_status" && heldStatus) {
      await heldStatus;
      return route.continue();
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
});

async function signInAs(username, password, language = null) {
  token = null;
  await page.locator("#system-login-title").waitFor();
  if (language) await page.selectOption("#login-language", language);
  await signIn(page, username, password);
  await page.locator(".qvx-shell").waitFor();
}

const row = () => page.locator("[data-testid=communication-service-open-protocol]");
const rowLine = () => page.locator("[data-testid=open-protocol-line]");
const rowState = () => page.locator("[data-testid=communication-state-open-protocol]");
const errorLine = () => page.locator("[data-testid=open-protocol-error]");
const dialog = () => page.locator(".communication-dialog[data-dialog=open-protocol]");
const clientsCell = () => page.locator(".communication-counters .communication-cell", { hasText: "Open Protocol Client" });
const opStatus = () => invokeFromPage(page, "open_protocol_server_status", { sessionToken: token }).then((a) => a.ok);
const tones = () => page.evaluate(() => window.__opE2eTones.slice());
const named = (name) => calls.filter((call) => call === name).length;

test("as [A]: the row's address and state; start, a client's count, the asked stop", async () => {
  await page.goto(launchUrl);
  await signInAs("admin", ADMIN_PASSWORD);
  await openSettingsPage(page, "Communication_settings", ".communication-page");
  await rowLine().filter({ hasText: `127.0.0.1:${opPort} · 0 Client` }).waitFor();
  await rowState().filter({ hasText: "Open Protocol 伺服器狀態：已停止" }).waitFor();
  assert.equal(await clientsCell().locator(".communication-cell-value").textContent(), "0");
  assert.equal(await row().locator(".communication-dot").getAttribute("data-state"), "stopped");

  const probe = await invokeFromPage(page, "start_open_protocol_server", { sessionToken: token });
  serverBuilt = probe.ok === null;
  if (serverBuilt) {
    assert.deepEqual(await invokeFromPage(page, "stop_open_protocol_server", { sessionToken: token }), { ok: null });
  }
  await page.click("button[aria-label='啟動 Open Protocol 伺服器']");
  if (!serverBuilt) {
    // This build has no server: the start names its failure with the shell's text for the refusal's kind.
    assert.equal(probe.error?.code, "system_settings_unavailable", JSON.stringify(probe));
    await errorLine().filter({ hasText: "無法完成操作。" }).waitFor();
    await rowState().filter({ hasText: "已停止" }).waitFor();
    return;
  }
  await rowState().filter({ hasText: "Open Protocol 伺服器狀態：執行中" }).waitFor();
  await row().locator(".communication-dot[data-state=running]").waitFor();
  const client = openProtocolClient(opPort);
  client.send(1);
  await until("MID 0002 answered", () => client.frames.some((frame) => frame.slice(4, 8) === "0002"));
  await rowLine().filter({ hasText: `127.0.0.1:${opPort} · 1 Client` }).waitFor();
  await clientsCell().locator(".communication-cell-value", { hasText: "1" }).waitFor();
  await screenshot(page, "open-protocol-running-zh-TW");

  dialogChoice = 1;
  const asked = named("plugin:dialog|message");
  const stops = named("stop_open_protocol_server");
  await page.click("button[aria-label='停止 Open Protocol 伺服器']");
  await until("the stop asked", () => named("plugin:dialog|message") === asked + 1);
  await page.locator("button[aria-label='停止 Open Protocol 伺服器']:not([disabled])").waitFor();
  assert.equal(named("stop_open_protocol_server"), stops);
  assert.equal(await errorLine().count(), 0);
  assert.equal((await opStatus()).running, true);

  dialogChoice = 0;
  await page.click("button[aria-label='停止 Open Protocol 伺服器']");
  await rowState().filter({ hasText: "已停止" }).waitFor();
  await until("the client's connection ended", () => client.isClosed());
  await rowLine().filter({ hasText: "· 0 Client" }).waitFor();
  assert.equal(await errorLine().count(), 0);
});

test("a save onto a held port names the apply failure; a save that applies plays the notice", async (t) => {
  // A build without the server answers every status read with a failure, the section's latest error.
  if (!serverBuilt) return t.skip("needs the Open Protocol server");
  const heldPort = await freeListenPort();
  const holder = createServer();
  await new Promise((resolve) => holder.listen(heldPort, "127.0.0.1", resolve));
  try {
    await page.click("button[aria-label='編輯 Open Protocol']");
    await dialog().locator("h2", { hasText: "Open Protocol 設定" }).waitFor();
    await dialog().locator("input[name=enabled]").check();
    await dialog().locator("input[name=port]").fill(String(heldPort));
    await dialog().locator("button[type=submit]", { hasText: "儲存 Open Protocol 設定" }).click();
    // The failure as the line shows it, read at once: a later error of the section would take its place.
    const failure = await page
      .waitForFunction((prefix) => {
        const text = document.querySelector(".communication-dialog [data-testid=open-protocol-feedback]")?.textContent ?? "";
        return text.startsWith(prefix) && text.length > prefix.length && text.slice(prefix.length);
      }, "Open Protocol 設定已儲存，但伺服器套用失敗：")
      .then((handle) => handle.jsonValue());
    assert.equal(
      sqliteInHome(home, "SELECT open_protocol_enabled, open_protocol_port FROM communication_settings"),
      `1|${heldPort}`,
    );
    await rowLine().filter({ hasText: `127.0.0.1:${heldPort} ·` }).waitFor();
    await errorLine().filter({ hasText: failure }).waitFor();
    await screenshot(page, "open-protocol-apply-failed-zh-TW");
  } finally {
    await new Promise((resolve) => holder.close(resolve));
  }

  const freePort = await freeListenPort();
  const notices = (await tones()).filter((hz) => hz === NOTICE_HZ).length;
  await dialog().locator("input[name=port]").fill(String(freePort));
  const statusCalls = named("open_protocol_server_status");
  await dialog().locator("button[type=submit]").click();
  await dialog().locator("[data-testid=open-protocol-feedback]", { hasText: "Open Protocol 設定已儲存至本機" }).waitFor();
  await until("the notice played", async () => (await tones()).filter((hz) => hz === NOTICE_HZ).length === notices + 1);
  assert.ok(named("open_protocol_server_status") > statusCalls);
  await rowLine().filter({ hasText: `127.0.0.1:${freePort} ·` }).waitFor();
  await rowState().filter({ hasText: "執行中" }).waitFor();
  assert.equal((await opStatus()).bind_address, `127.0.0.1:${freePort}`);
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  dialogChoice = 0;
  await page.click("button[aria-label='停止 Open Protocol 伺服器']");
  await rowState().filter({ hasText: "已停止" }).waitFor();
});

test("port 70000 is refused by the form; closing the dialog puts the stored port back", async () => {
  const stored = sqliteInHome(home, "SELECT open_protocol_port FROM communication_settings");
  await page.click("button[aria-label='編輯 Open Protocol']");
  const port = dialog().locator("input[name=port]");
  await port.fill("70000");
  const saves = named("save_open_protocol_settings");
  await dialog().locator("button[type=submit]").click();
  assert.equal(await port.evaluate((input) => input.validity.rangeOverflow), true);
  // A further command round trip: a save sent by the click would have reached the bridge by now.
  await opStatus();
  assert.equal(named("save_open_protocol_settings"), saves);
  await rowLine().filter({ hasText: `127.0.0.1:${stored} ·` }).waitFor();

  await dialog().locator(".communication-dialog-foot button", { hasText: "取消" }).click();
  await dialog().waitFor({ state: "detached" });
  await page.click("button[aria-label='編輯 Open Protocol']");
  assert.equal(await dialog().locator("input[name=port]").inputValue(), stored);
  await dialog().locator("input[name=port]").fill("4000");
  await page.mouse.click(5, 5);
  await dialog().waitFor({ state: "detached" });
  await page.click("button[aria-label='編輯 Open Protocol']");
  assert.equal(await dialog().locator("input[name=port]").inputValue(), stored);
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
});

test("a [C] user sees the status and count with every control disabled", async () => {
  const saved = await invokeFromPage(page, "save_user", {
    sessionToken: token,
    input: { id: null, username: "viewer", display_name: "viewer", permission: "[C]", password: "viewer password" },
    capabilityOverrides: {},
  });
  assert.ok(saved.ok, JSON.stringify(saved));
  await signOut(page);
  await signInAs("viewer", "viewer password");
  const since = calls.length;
  await openSettingsPage(page, "Communication_settings", ".communication-page");
  await until("a status answered", () => calls.slice(since).includes("open_protocol_server_status"));
  await rowState().filter({ hasText: "已停止" }).waitFor();
  await rowLine().filter({ hasText: "127.0.0.1:" }).waitFor();
  assert.equal(await clientsCell().locator(".communication-cell-value").textContent(), "0");
  assert.equal(await page.locator("button[aria-label='啟動 Open Protocol 伺服器']").isDisabled(), true);
  await page.click("button[aria-label='編輯 Open Protocol']");
  await dialog().locator("form").waitFor();
  const controls = await dialog().locator("form input").all();
  assert.equal(controls.length, 5);
  for (const control of controls) assert.equal(await control.isDisabled(), true);
  assert.equal(await dialog().locator("button[type=submit]").isDisabled(), true);
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  await signOut(page);
});

test("in English: the row, the dialog and the MID table; a start on a stale status", async () => {
  await signInAs("admin", ADMIN_PASSWORD, "en");
  await openSettingsPage(page, "Communication_settings", ".communication-page");
  await rowState().filter({ hasText: "Open Protocol server:Stopped" }).waitFor();
  await rowLine().filter({ hasText: /^127\.0\.0\.1:\d+ · 0 Client$/ }).waitFor();
  await page.locator("button[aria-label='Start Open Protocol server']", { hasText: "Start" }).waitFor();
  await page.click("button[aria-label='Edit Open Protocol']");
  await dialog().locator("h2", { hasText: "Open Protocol settings" }).waitFor();
  const labels = await dialog().locator("form .communication-field > span").allTextContents();
  assert.deepEqual(labels, [
    "Open Protocol bind IP",
    "Open Protocol TCP port",
    "Maximum client connections",
    "Client idle disconnect time (seconds)",
  ]);
  assert.equal(await dialog().locator("form .communication-check").textContent(), "Enable Open Protocol");
  await dialog()
    .locator(".communication-note", { hasText: "For use only on a trusted production LAN. Do not expose directly to the Internet." })
    .waitFor();
  await dialog().locator("button[type=submit]", { hasText: "Save Open Protocol settings" }).waitFor();
  await dialog().locator("summary", { hasText: "Open Protocol data mapping" }).click();
  const table = dialog().locator("table[aria-label='Open Protocol MID and data mapping']");
  assert.deepEqual(await table.locator("thead th").allTextContents(), [
    "Direction", "MID", "Revision", "Function", "Mapped data or action", "Response or acknowledgement MID",
  ]);
  const shown = await table.locator("tbody tr").evaluateAll((rows) =>
    rows.map((tr) => [...tr.children].map((cell) => cell.textContent)),
  );
  assert.deepEqual(shown.map(([, mid, , purpose, , response]) => [mid, purpose, response]), ENGLISH_ROWS);
  assert.deepEqual([...new Set(shown.map(([direction]) => direction))], ["Client → QVX", "QVX → Client"]);
  assert.equal(shown[0][4], "Create an Open Protocol session");
  assert.ok(shown.every((cells) => cells.every((text) => text && !text.startsWith("openProtocol."))));
  await screenshot(page, "open-protocol-dialog-en");
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  if (!serverBuilt) return;

  // The page's status is held at "stopped" while the server is started behind its back.
  let release;
  heldStatus = new Promise((resolve) => {
    release = resolve;
  });
  try {
    assert.deepEqual(await invokeFromPage(page, "start_open_protocol_server", { sessionToken: token }), { ok: null });
    await page.click("button[aria-label='Start Open Protocol server']");
    await errorLine().filter({ hasText: "Unable to start the Open Protocol server. Unable to complete the operation." }).waitFor();
  } finally {
    heldStatus = null;
    release();
  }
  await rowState().filter({ hasText: "Open Protocol server:Running" }).waitFor();
  dialogChoice = 0;
  await page.click("button[aria-label='Stop Open Protocol server']");
  await rowState().filter({ hasText: "Open Protocol server:Stopped" }).waitFor();
});

// From a start command's answer to its row reading "running", over ten start and stop cycles; the 95th percentile.
async function startToRunning(slug, protocol, command) {
  const gaps = [];
  dialogChoice = 0;
  for (let cycle = 0; cycle < 10; cycle += 1) {
    const seen = await page.evaluate(() => window.__opE2eRunningAt.length);
    await page.click(`button[aria-label='Start ${protocol} server']`);
    await page.locator(`[data-testid=communication-state-${slug}]`, { hasText: "Running" }).waitFor();
    const shown = await page.evaluate(
      ({ seen, row }) => window.__opE2eRunningAt.slice(seen).find((entry) => entry.row === row)?.at,
      { seen, row: `communication-state-${slug}` },
    );
    const starts = await callTimes(page, command);
    const answered = starts.at(-1)?.answered;
    assert.ok(typeof shown === "number" && typeof answered === "number", `${slug} cycle ${cycle}`);
    gaps.push(shown - answered);
    await page.click(`button[aria-label='Stop ${protocol} server']`);
    await page.locator(`[data-testid=communication-state-${slug}]`, { hasText: "Stopped" }).waitFor();
  }
  gaps.sort((a, b) => a - b);
  return { p95: gaps[Math.ceil(0.95 * gaps.length) - 1], gaps };
}

test("bench: from the start's answer to the row reading running, Open Protocol against Modbus TCP", async (t) => {
  const modbus = await startToRunning("tcp", "Modbus TCP", "start_modbus_tcp_server");
  t.diagnostic(`Modbus TCP start answer to "Running": p95 ${modbus.p95.toFixed(1)} ms (${modbus.gaps.map((gap) => gap.toFixed(1)).join(", ")})`);
  if (!serverBuilt) return t.skip("needs the Open Protocol server");
  const openProtocol = await startToRunning("open-protocol", "Open Protocol", "start_open_protocol_server");
  t.diagnostic(
    `Open Protocol start answer to "Running": p95 ${openProtocol.p95.toFixed(1)} ms ` +
      `(${openProtocol.gaps.map((gap) => gap.toFixed(1)).join(", ")}); ` +
      `${(openProtocol.p95 / Math.max(modbus.p95, 0.1)).toFixed(2)} times the Modbus TCP figure`,
  );
});
