// The torque factor and torque multiplier settings pages end to end: the headless program on a fresh database with
// tools/rf-sim as its receiver on a pseudo-terminal, and Chromium on the front-end. The multiplier page opens the
// seeded "Off" row as one stage, previews the stacked ratios, saves them as on and shows them again after a reload;
// the torque factor page opens on the defaults with no saved setting and no live torque, so its save stays
// disabled; once a sensor is paired and streaming it shows the sensor's live torque, computes the factor from the
// typed measured torque, saves it, and the work pages read it as the factor in force; a "[C]" user sees every input
// disabled and a direct save call is answered `forbidden`.
//
// Environment (besides the harness's): KESTRANE_RF_SIM  the rf-sim program
import assert from "node:assert/strict";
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
  startRfSim,
  startShell,
  stopChild,
  stopShell,
  tempDir,
  until,
  usbReceiverPorts,
} from "./harness.mjs";

const ADMIN_PASSWORD = "factor settings e2e password";
let server;
let context;
let page;
let launchUrl;
let home;
let sim;
let token = null;

before(async () => {
  // The receiver's one sensor reports a constant torque of 1000 raw counts, 10.00 N·m.
  sim = await startRfSim(path.join(tempDir("kestrane-e2e-factors-rf-"), "ttyRF0"), ["--torque", "constant:1000"]);
  ({ server, launchUrl, context, page, home } = await startShell("kestrane-e2e-factors-", ADMIN_PASSWORD, {
    KESTRANE_TEST_SERIAL_PORTS: usbReceiverPorts(sim.link),
  }));
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    if (request.name !== "login_user") return route.continue();
    const response = await route.fetch();
    const answer = await response.json();
    if (answer.ok?.session_token) token = answer.ok.session_token;
    return route.fulfill({ response });
  });
});

after(async () => {
  await stopShell({ server, context });
  await stopChild(sim?.child);
});

async function signInAs(username, password) {
  token = null;
  await page.locator("#system-login-title").waitFor();
  await signIn(page, username, password);
  await page.locator(".qvx-shell").waitFor();
}

const multiplier = () => page.locator(".torque-multiplier-page");
const stageInput = (stage, which) => multiplier().locator(".factors-stage-card").nth(stage - 1).locator("input").nth(which);
const saveButton = () => multiplier().locator(".factors-actions button").last();

test("the multiplier page saves the stacked stages as on and shows them after a reload", async () => {
  await page.goto(launchUrl);
  await signInAs("admin", ADMIN_PASSWORD);
  await openSettingsPage(page, "Torque_multiplier");
  await page.locator(".torque-multiplier-page .factors-actions button:not([disabled])").last().waitFor();
  assert.equal(await multiplier().locator("select").inputValue(), "1", "the seeded Off row opens as one stage");

  await multiplier().locator("select").selectOption("2");
  await stageInput(1, 0).fill("4");
  await stageInput(1, 1).fill("2");
  await stageInput(2, 0).fill("2");
  await stageInput(2, 1).fill("1.5");
  assert.equal(await page.locator("[data-testid=total-torque-ratio]").textContent(), "3.0000");
  assert.equal(await page.locator("[data-testid=total-gear-ratio]").textContent(), "8.0000");
  await saveButton().click();
  await multiplier().locator(".factors-notice", { hasText: "倍力器參數已儲存至本機" }).waitFor();
  await screenshot(page, "factor-settings-multiplier-saved-zh-TW");

  const stored = () =>
    invokeFromPage(page, "get_global_torque_multiplier_setting", { sessionToken: token }).then((a) => a.ok);
  assert.deepEqual(
    (({ segment, status, torque_ratio1, torque_ratio2, subtraction_ratio1, subtraction_ratio2 }) => ({
      segment,
      status,
      torque_ratio1,
      torque_ratio2,
      subtraction_ratio1,
      subtraction_ratio2,
    }))(await stored()),
    { segment: 2, status: "On", torque_ratio1: 2, torque_ratio2: 1.5, subtraction_ratio1: 4, subtraction_ratio2: 2 },
  );

  // A stage ratio of 0 above the segment is refused by the page before anything is sent.
  await stageInput(3, 1).fill("0");
  await saveButton().click();
  await multiplier().locator(".factors-error", { hasText: "倍力器扭矩比必須是大於 0 的有限數值" }).waitFor();
  assert.equal((await stored()).torque_ratio3, 1);

  await page.reload();
  await signInAs("admin", ADMIN_PASSWORD);
  await openSettingsPage(page, "Torque_multiplier");
  await page.locator(".torque-multiplier-page .factors-actions button:not([disabled])").last().waitFor();
  assert.equal(await multiplier().locator("select").inputValue(), "2");
  assert.equal(await stageInput(2, 1).inputValue(), "1.5");
  assert.equal(await page.locator("[data-testid=total-torque-ratio]").textContent(), "3.0000");
});

test("the torque factor page opens on the defaults and cannot save without a live torque", async () => {
  await openSettingsPage(page, "Torque_Factor");
  const factorPage = page.locator(".torque-factor-page");
  await factorPage.locator(".factors-panel", { hasText: "尚無儲存的設定" }).waitFor();
  assert.equal(await page.locator("[data-testid=display-torque]").textContent(), "--");
  assert.equal(await factorPage.locator(".factors-actions button").last().isDisabled(), true);
  await screenshot(page, "factor-settings-torque-factor-empty-zh-TW");
});

test("a paired sensor's live torque gives the factor, which is saved and read as the one in force", async () => {
  const invoke = (name, args) => invokeFromPage(page, name, args);
  const detected = await invoke("auto_detect_rf_dongle", { sessionToken: token, hostId: "01:02:03:04", lastSuccessfulPort: null });
  assert.equal(detected.ok?.port_name, sim.link, JSON.stringify(detected));
  const paired = await invoke("send_pairing_command", { sessionToken: token, hostId: "01:02:03:04", rfChannel: 16 });
  assert.ok(paired.ok, JSON.stringify(paired));
  await until("the paired sensor stored", () => sqliteInHome(home, "SELECT COUNT(*) FROM sensors WHERE channel = 16") === "1");
  const sensorId = sqliteInHome(home, "SELECT id FROM sensors WHERE channel = 16");
  await until("the paired sensor current", async () => (await invoke("get_active_sensor", { sessionToken: token })).ok?.id === sensorId);
  await sim.command({ cmd: "sampling", on: true });

  // The static torque work set up with that sensor: with no saved factor it reads the neutral one.
  sqliteInHome(home, `UPDATE measurement_profiles SET setup_completed = 1, sensor_id = '${sensorId}' WHERE id = 'default-static-torque'`);
  const factorInForce = () =>
    invoke("read_work_runtime", { sessionToken: token, mode: "torque_wrench", read: "torque_factor", combinationId: null });
  assert.deepEqual(await factorInForce(), { ok: 1 });

  await openSettingsPage(page, "Torque_Factor");
  const factorPage = page.locator(".torque-factor-page");
  const displayed = page.locator("[data-testid=display-torque]");
  const factor = page.locator("[data-testid=torque-factor]");
  const save = factorPage.locator(".factors-actions button").last();
  await factorPage.locator(`select:has(option[value="${sensorId}"])`).selectOption(sensorId);
  await until("the live torque shown", async () => (await displayed.textContent()) === "10.00");

  // The live torque follows the sensor.
  await sim.command({ cmd: "profile", channel: "torque", shape: "constant", base: 1234 });
  await until("the new torque shown", async () => (await displayed.textContent()) === "12.34");
  assert.equal(await factor.textContent(), "--", "no factor without a measured torque");
  await factorPage.locator("label", { hasText: "設定名稱" }).locator("input").fill("校正 M3");
  await factorPage.locator("label", { hasText: "量測扭矩值" }).locator("input").fill("15");
  // The page drops a live torque older than three seconds, which a stalled stream on a loaded machine may leave it
  // for a moment: the factor, its large figure and the enabled save are waited for together.
  const factorShown = async () =>
    (await factor.textContent()) === "1.2156" &&
    (await factorPage.locator(".factors-big").textContent()) === "1.2156" &&
    !(await save.isDisabled());
  await until("the factor computed, shown large and savable", factorShown);
  await save.click();
  await factorPage.locator(".factors-notice", { hasText: "扭矩係數設定已儲存。" }).waitFor();
  await screenshot(page, "factor-settings-torque-factor-saved-zh-TW");

  // Stored whole: the typed torque, the displayed one and their quotient, not the four decimals shown.
  const expected = 15 / 12.34;
  const listed = await invoke("list_torque_factor_settings", { sessionToken: token });
  assert.equal(listed.ok?.length, 1, JSON.stringify(listed));
  const [setting] = listed.ok;
  assert.deepEqual(
    [setting.name, setting.measured_torque_nm, setting.display_torque_nm, setting.torque_factor],
    ["校正 M3", 15, 12.34, expected],
  );
  const row = factorPage.locator(".factors-table tbody tr");
  await until("the saved row listed", async () => (await row.count()) === 1);
  assert.deepEqual((await row.locator("td").allTextContents()).slice(0, 7), ["校正 M3", "油壓", "M3.0", "硬接合", "15.00", "12.34", "1.2156"]);
  assert.equal(await row.getAttribute("aria-selected"), "true");

  assert.deepEqual(await factorInForce(), { ok: expected });
  await sim.command({ cmd: "sampling", on: false });
});

test("a [C] user sees every input disabled and a direct save is forbidden", async () => {
  const adminToken = token;
  const saved = await invokeFromPage(page, "save_user", {
    sessionToken: adminToken,
    input: { id: null, username: "viewer", display_name: "viewer", permission: "[C]", password: "viewer password" },
    capabilityOverrides: {},
  });
  assert.ok(saved.ok, JSON.stringify(saved));
  await signOut(page);
  await signInAs("viewer", "viewer password");
  await openSettingsPage(page, "Torque_multiplier");
  await multiplier().locator("[data-testid=total-torque-ratio]").waitFor();
  // Loaded: the refresh button shows only while the setting is not.
  await multiplier().locator(".factors-note", { hasText: "載入倍力器參數中" }).waitFor({ state: "detached" });
  assert.equal(await multiplier().locator("button[title=重新整理]").count(), 0);
  for (const input of await multiplier().locator("input:not([readonly]), select").all()) {
    assert.equal(await input.isDisabled(), true);
  }
  assert.equal(await saveButton().isDisabled(), true);
  const refused = await invokeFromPage(page, "save_global_torque_multiplier_setting", {
    sessionToken: token,
    input: { segment: 1, subtraction_ratio1: 1, subtraction_ratio2: 1, subtraction_ratio3: 1, torque_ratio1: 9,
      torque_ratio2: 1, torque_ratio3: 1, effectiveness_ratio1: 1, effectiveness_ratio2: 1, effectiveness_ratio3: 1,
      status: "On" },
  });
  assert.equal(refused.error?.code, "forbidden");
});
