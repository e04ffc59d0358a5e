// The measurement profile settings pages end to end: the headless program on a fresh database with one sensor of
// 20 N·m inserted with sqlite3, Chromium on the front-end. A page opened on a profile not set up shows an empty
// target; a target outside the sensor's range is named with the range; a valid entry is appended as a row and the
// frame opens the work state; a save the back end refuses shows its message in zh-TW and the page's own text in
// English; a user who may not run work stays on the page with the success text.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  firstLine,
  openShellBrowser,
  removeTempDirs,
  screenshot,
  signIn,
  sqliteInHome,
  startProgram,
  stopProgram,
  tempDir,
} from "./harness.mjs";

const ADMIN_PASSWORD = "profile settings e2e password";
const OPERATOR = { username: "setter", password: "setter password" };
const SENSOR_ID = "e2e-sensor-20";
const INSERT_SENSOR =
  "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, last_battery_percent, created_at_utc) " +
  `VALUES ('${SENSOR_ID}', 1, 'RQL', '169552957', 20, 1, 80, '2026-01-01T00:00:00Z')`;

let home;
let server;
let context;
let page;
let launchUrl;
// The session token of the latest sign-in through the page.
let token = null;

const sqlite = (sql) => sqliteInHome(home, sql);

// A command sent from the page with its bridge key, beside the front-end's own calls.
function invoke(name, args) {
  return page.evaluate(
    async ({ name, args }) => {
      const response = await fetch("/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Kestrane-Page-Key": sessionStorage.getItem("kestrane-page-key") },
        body: JSON.stringify({ name, args, document: 0 }),
      });
      return response.json();
    },
    { name, args },
  );
}

async function signInAs(username, password, language) {
  await page.locator("#system-login-title").waitFor();
  await page.selectOption("#login-language", language);
  await signIn(page, username, password);
  await page.locator(".qvx-shell").waitFor();
}

async function unfoldRail() {
  if (/qvx-sidebar--collapsed/.test((await page.locator("#qvx-navigation").getAttribute("class")) ?? "")) {
    await page.click(".qvx-toprail-toggle");
  }
}

async function openTab(pageId) {
  await unfoldRail();
  await page.click(`#kestrane-tab-${pageId}`);
}

async function signOut() {
  await unfoldRail();
  await page.click(".qvx-footer-action[data-action=sign-out]");
  await page.locator("#system-login-title").waitFor();
}

const form = () => page.locator(".qvx-main form#kestrane-setup-form");
const feedback = () => page.locator(".qvx-main .balanced-settings-feedback");

async function settledForm() {
  await form().waitFor();
  await page.locator('.qvx-main form#kestrane-setup-form[aria-busy="false"]').waitFor();
}

async function chooseSensor() {
  const select = page.locator("#static-sensor-section select");
  await select.locator(`option[value="${SENSOR_ID}"]`).waitFor({ state: "attached" });
  await select.selectOption(SENSOR_ID);
}

// The newest row of a profile table, `columns` joined by "|", numbers written by printf's %g.
const newestRow = (table, columns) =>
  sqlite(`SELECT ${columns.map((c) => `printf('%g', ${c})`).join(" || '|' || ")} FROM ${table} ORDER BY rowid DESC LIMIT 1`);
const STATIC_COLUMNS = ["target_torque", "precision_percent", "batch_count", "multiplier_enabled", "setup_completed"];
const staticRow = () =>
  `${newestRow("measurement_profiles", STATIC_COLUMNS)}|` +
  sqlite("SELECT torque_unit || '|' || sensor_id || '|' || condition || '|' || work_mode FROM measurement_profiles ORDER BY rowid DESC LIMIT 1");

before(async () => {
  home = tempDir("kestrane-profile-settings-");
  server = startProgram(home, { KESTRANE_INITIAL_ADMIN_PASSWORD: ADMIN_PASSWORD, TZ: "UTC" });
  launchUrl = await firstLine(server);
  sqlite(INSERT_SENSOR);
  ({ context, page } = await openShellBrowser(path.join(home, "profile")));
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    if (request.name !== "login_user") return route.continue();
    const response = await route.fetch();
    const answer = await response.json();
    if (answer.ok?.session_token) token = answer.ok.session_token;
    return route.fulfill({ response });
  });
  await page.goto(launchUrl);
});

after(async () => {
  if (context) await context.close().catch(() => {});
  await stopProgram(server);
  removeTempDirs();
});

test("torque wrench settings: range message, refused saves, a saved row and the work state", async () => {
  await signInAs("admin", ADMIN_PASSWORD, "zh-TW");
  await settledForm();
  assert.equal(await page.locator("#qvx-toprail-page-slot .qvx-toprail-title h2").textContent(), "扭矩扳手 設定");
  await chooseSensor();
  assert.equal(await page.inputValue("#static-target-torque"), "", "a profile not set up has no target");
  assert.equal(await page.locator("#target-range-wrench").textContent(), "可設定範圍 (10%–100%): 2 – 20 N·m");

  await page.fill("#static-target-torque", "1.9");
  await page.fill("#static-precision-percent", "5");
  await page.click(".static-save-action");
  assert.equal(
    await feedback().locator(".form-error").textContent(),
    "目標扭矩必須在所選感測器規格的 10% 到 100%（2.00 到 20.00 N·m）之間。",
  );

  // The sensor goes away after the list loaded: the back end refuses, and zh-TW shows its own message.
  sqlite(`DELETE FROM sensors WHERE id = '${SENSOR_ID}'`);
  await page.fill("#static-target-torque", "12.5");
  await page.click(".static-save-action");
  await feedback().locator(".form-error", { hasText: SENSOR_ID }).waitFor();
  // The back end's own text, as it wrote it: only the text tables' wording is rewritten for display.
  assert.equal(await feedback().locator(".form-error").textContent(), `找不到傳感器：${SENSOR_ID}。`);
  await screenshot(page, "profile-settings-static-refused-zh-TW");

  // English shows the page's own failure text, whatever the back end said.
  sqlite(INSERT_SENSOR);
  await signOut();
  await signInAs("admin", ADMIN_PASSWORD, "en");
  await settledForm();
  await chooseSensor();
  sqlite(`DELETE FROM sensors WHERE id = '${SENSOR_ID}'`);
  await page.fill("#static-target-torque", "12.5");
  await page.fill("#static-precision-percent", "5");
  await page.click(".static-save-action");
  await feedback().locator(".form-error", { hasText: "Unable to save torque wrench settings." }).waitFor();
  assert.equal(sqlite("SELECT COUNT(*) FROM measurement_profiles WHERE setup_completed = 1"), "0");

  // A valid save through the top rail's work button: the row as sent, then the work state.
  sqlite(INSERT_SENSOR);
  await signOut();
  await signInAs("admin", ADMIN_PASSWORD, "zh-TW");
  await settledForm();
  await chooseSensor();
  await page.fill("#static-target-torque", "12.5");
  await page.fill("#static-precision-percent", "5");
  await page.click("#qvx-toprail-page-slot .qvx-toprail-actions button[type=submit]");
  await page.locator('.qvx-main .work-page[data-work-page="torque_wrench"]').waitFor();
  assert.equal(staticRow(), `12.5|5|1|0|1|Nm|${SENSOR_ID}|plus_minus|peak`);
});

// The other three pages, each opened on its fresh profile by the admin who is still signed in.
const OTHER_PAGES = [
  {
    tab: "Torque_Angle",
    form: "#torque-angle-setup-form",
    torque: "#torque-angle-target-torque",
    fill: { "#torque-angle-target-angle": "90", "#torque-angle-torque-precision": "10" },
    table: "torque_angle_profiles",
    columns: ["start_torque", "target_torque", "target_angle", "angle_precision", "setup_completed"],
    // A chosen sensor proposes 10 % of its capacity as the start torque; the angle range keeps its loaded default.
    row: "2|12.5|90|10|1",
    work: "torque_angle",
  },
  {
    tab: "Torque_Inspection",
    form: "#torque-test-setup-form",
    torque: "#torque-test-start-torque",
    fill: { "#torque-test-target-angle": "90" },
    table: "torque_test_profiles",
    columns: ["start_torque", "target_torque", "target_angle", "precision_percent", "setup_completed"],
    row: "12.5|12.5|90|10|1",
    work: "torque_inspection",
  },
  {
    tab: "Dynamic_Torque",
    form: "#dynamic-torque-setup-form",
    torque: "#dynamic-target-torque",
    fill: { "#dynamic-precision-percent": "10", "#dynamic-work-time": "0.5" },
    table: "dynamic_torque_profiles",
    columns: ["target_torque", "pulse_threshold", "pulse_detection_enabled", "time_precision_seconds", "setup_completed"],
    row: "12.5|0|0|0.5|1",
    work: "power_tool",
  },
];

test("the torque angle, torque test and power tool pages: range message, a saved row, the work state", async () => {
  for (const spec of OTHER_PAGES) {
    await openTab(spec.tab);
    const pageForm = page.locator(`.qvx-main form${spec.form}[aria-busy="false"]`);
    await pageForm.waitFor();
    const select = pageForm.locator(".work-settings-sensor-panel select");
    await select.locator(`option[value="${SENSOR_ID}"]`).waitFor({ state: "attached" });
    await select.selectOption(SENSOR_ID);
    assert.equal(await page.inputValue(spec.torque), "", `${spec.tab}: the torque field is empty`);
    for (const [field, value] of Object.entries(spec.fill)) await page.fill(field, value);
    await page.fill(spec.torque, "1.9");
    await pageForm.locator("button[type=submit]").click();
    assert.equal(
      await feedback().locator(".form-error").textContent(),
      "目標扭矩必須在所選感測器規格的 10% 到 100%（2.00 到 20.00 N·m）之間。",
      spec.tab,
    );
    await page.fill(spec.torque, "12.5");
    await pageForm.locator("button[type=submit]").click();
    await page.locator(`.qvx-main .work-page[data-work-page="${spec.work}"]`).waitFor();
    assert.equal(newestRow(spec.table, spec.columns), spec.row, spec.tab);
    if (spec.tab === "Dynamic_Torque") {
      assert.equal(sqlite("SELECT detection_mode FROM dynamic_torque_profiles ORDER BY rowid DESC LIMIT 1"), "max");
    }
  }
});

test("a user who may not run work stays on the page with the success text", async () => {
  const created = await invoke("save_user", {
    sessionToken: token,
    input: { id: null, username: OPERATOR.username, display_name: OPERATOR.username, password: OPERATOR.password, permission: "[B]" },
    capabilityOverrides: { run_work: false },
  });
  assert.ok(created.ok, JSON.stringify(created));
  await signOut();
  await signInAs(OPERATOR.username, OPERATOR.password, "zh-TW");
  await openTab("Torque_wrench");
  await settledForm();
  assert.equal(await page.inputValue("#static-target-torque"), "12.5", "a set-up profile shows its target");
  await page.fill("#static-target-torque", "15");
  await page.click(".static-save-action");
  await feedback().locator(".form-success", { hasText: "扭矩扳手設定已儲存並啟用。" }).waitFor();
  await form().waitFor();
  assert.equal(staticRow(), `15|5|1|0|1|Nm|${SENSOR_ID}|plus_minus|peak`);
  await screenshot(page, "profile-settings-static-saved-zh-TW");
});
