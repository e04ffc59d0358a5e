// The batch recipe editor end to end: the headless program on a fresh database with one 100 N·m sensor inserted
// with sqlite3, Chromium on the front-end. A new recipe with a new group and two steps is refused first for a
// target below the sensor's range (the step is named), then saved through the top rail's work button; the stored
// combination, its group and its steps are compared with what was entered.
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
  until,
} from "./harness.mjs";

const ADMIN_PASSWORD = "batch recipes e2e password";
const SENSOR_ID = "e2e-sensor-100";
const INSERT_SENSOR =
  "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, last_battery_percent, created_at_utc) " +
  `VALUES ('${SENSOR_ID}', 1, 'RQL', '169552957', 100, 1, 80, '2026-01-01T00:00:00Z')`;

let home;
let server;
let context;
let page;

const sqlite = (sql) => sqliteInHome(home, sql);

async function unfoldRail() {
  if (/qvx-sidebar--collapsed/.test((await page.locator("#qvx-navigation").getAttribute("class")) ?? "")) {
    await page.click(".qvx-toprail-toggle");
  }
}

const form = () => page.locator(".qvx-main form#batch-recipe-form");
const feedback = () => page.locator(".qvx-main .balanced-settings-feedback");
const stepButtons = () => page.locator(".qvx-main .batch-step-list li");

async function settledForm() {
  await page.locator('.qvx-main form#batch-recipe-form[aria-busy="false"]').waitFor();
}

async function chooseSensor() {
  const select = page.locator(".qvx-main .batch-step-detail .sensor-profile-field select");
  await select.locator(`option[value="${SENSOR_ID}"]`).waitFor({ state: "attached" });
  await select.selectOption(SENSOR_ID);
}

before(async () => {
  home = tempDir("kestrane-batch-recipes-");
  server = startProgram(home, { KESTRANE_INITIAL_ADMIN_PASSWORD: ADMIN_PASSWORD, TZ: "UTC" });
  const launchUrl = await firstLine(server);
  sqlite(INSERT_SENSOR);
  ({ context, page } = await openShellBrowser(path.join(home, "profile")));
  await page.goto(launchUrl);
});

after(async () => {
  if (context) await context.close().catch(() => {});
  await stopProgram(server);
  removeTempDirs();
});

test("a new two-step recipe with a new group is checked, saved and stored as entered", async () => {
  await page.locator("#system-login-title").waitFor();
  await page.selectOption("#login-language", "zh-TW");
  await signIn(page, "admin", ADMIN_PASSWORD);
  await page.locator(".qvx-shell").waitFor();
  await unfoldRail();
  await page.click("#kestrane-tab-Batch_Job");
  await form().waitFor();
  await settledForm();

  // The seeded combination is not set up: its steps open without target torque.
  assert.equal(await page.inputValue("#batch-step-target-torque"), "");

  // An edited form asks before switching: "取消" keeps the edits, "捨棄修改" starts the new recipe.
  const seededSteps = await stepButtons().count();
  await page.fill("#batch-recipe-number", "unsaved");
  const questions = [];
  let answer = 1;
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    if (request.name !== "plugin:dialog|message") return route.continue();
    questions.push(request.args);
    const chosen = request.args?.buttons?.OkCancelCustom?.[answer];
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: chosen }) });
  });
  const submit = page.locator("#qvx-toprail-page-slot .qvx-toprail-actions button[type=submit]");
  await page.selectOption("#batch-recipe-picker", "__new__");
  await until("the question", () => questions.length > 0);
  // The work button is held off while the page asks; back, the answer has been handled and the form must still be
  // the edited one.
  await until("the answer handled", async () => !(await submit.isDisabled()));
  assert.deepEqual(questions.map((args) => [args.message, ...args.buttons.OkCancelCustom]), [
    ["切換或新增批次會捨棄目前未儲存的修改。確定要繼續嗎？", "捨棄修改", "取消"],
  ]);
  assert.equal(await page.inputValue("#batch-recipe-number"), "unsaved");
  assert.equal(await stepButtons().count(), seededSteps);
  answer = 0;
  await page.selectOption("#batch-recipe-picker", "__new__");
  await page.waitForFunction(() => document.querySelector("#batch-recipe-number")?.value === "");
  assert.equal(questions.length, 2);
  assert.equal(await stepButtons().count(), 4);
  assert.match((await page.locator(".qvx-main .batch-recipe-band").textContent()) ?? "", /Pset ID: --/);

  await page.fill("#batch-recipe-number", " E2E-1 ");
  await page.fill("#batch-recipe-name", "Door");
  await page.fill("#batch-new-group-name", "Line E2E");
  await page.click("#batch-add-group");
  await page.locator("#batch-recipe-group option", { hasText: "Line E2E" }).waitFor({ state: "attached" });
  assert.equal(await page.inputValue("#batch-new-group-name"), "");

  // The group management page renames the new group; back on the editor it is the recipe's group.
  await page.click("#batch-manage-groups");
  await page.locator(".qvx-main .batch-group-list tbody tr", { hasText: "Line E2E" }).locator("button").click();
  await page.fill("#batch-group-name", "  ");
  await page.click(".batch-group-save");
  assert.equal(await page.locator(".batch-group-page .form-error").textContent(), "請輸入群組名稱。");
  await page.fill("#batch-group-name", "Line E2E renamed ");
  await page.click(".batch-group-save");
  await page.locator(".batch-group-page .form-success").waitFor();
  assert.equal(sqlite("SELECT work_serial || '|' || name FROM batch_groups WHERE name LIKE 'Line E2E%'"), "Line E2E|Line E2E renamed");
  await page.click(".batch-group-back");
  await form().waitFor();
  assert.equal(await page.locator("#batch-recipe-group option:checked").textContent(), "2. Line E2E renamed");
  assert.equal(await page.inputValue("#batch-recipe-number"), " E2E-1 ");

  // Keep the torque wrench and torque angle steps.
  await stepButtons().nth(3).locator("button").last().click();
  await stepButtons().nth(2).locator("button").last().click();
  assert.equal(await stepButtons().count(), 2);

  await stepButtons().nth(0).locator("button").first().click();
  await chooseSensor();
  await page.fill("#batch-step-target-torque", "50");
  await page.fill("#batch-step-count", "3");

  await stepButtons().nth(1).locator("button").first().click();
  await chooseSensor();
  assert.equal(await page.inputValue("#batch-step-start-torque"), "10", "a tenth of the capacity");
  await page.fill("#batch-step-target-torque", "9");
  await page.fill("#batch-step-target-angle", "90");

  // Step 1 is selected when the save is tried; the failure names and selects step 2.
  await stepButtons().nth(0).locator("button").first().click();
  await page.click(".qvx-main .batch-save-action");
  assert.equal(
    await feedback().locator(".form-error").first().textContent(),
    "步驟 2: 目標扭矩必須在所選感測器規格的 10% 到 100%（10.00 到 100.0 N·m）之間。",
  );
  assert.equal(await page.locator(".qvx-main .batch-step-list li[aria-current=step]").count(), 1);
  assert.equal(await stepButtons().nth(1).getAttribute("aria-current"), "step");
  assert.equal(sqlite("SELECT COUNT(*) FROM batch_combinations WHERE work_serial = 'E2E-1'"), "0");

  await page.fill("#batch-step-target-torque", "40");
  // Dragging the torque angle step onto the first place reorders the recipe; no step stays selected.
  await stepButtons().nth(1).dragTo(stepButtons().nth(0));
  assert.match((await stepButtons().nth(0).textContent()) ?? "", /^1\. .*角度 90度/);
  assert.equal(await page.locator(".qvx-main .batch-step-list li[aria-current=step]").count(), 0);
  await screenshot(page, "batch-recipe-editor-zh-TW");
  await page.click("#qvx-toprail-page-slot .qvx-toprail-actions button[type=submit]");
  await page.locator(".qvx-main .batch-dashboard").waitFor();
  assert.equal(
    await page.evaluate(() => document.querySelector(".qvx-main [data-page-id]")?.getAttribute("data-page-id")),
    "Batch_Job",
  );

  assert.equal(
    sqlite(
      "SELECT c.work_serial || '|' || c.name || '|' || g.name || '|' || c.completion_action || '|' || c.setup_completed " +
        "FROM batch_combinations c JOIN batch_groups g ON g.id = c.group_id WHERE c.work_serial = 'E2E-1'",
    ),
    "E2E-1|Door|Line E2E renamed|cycle|1",
  );
  const steps = sqlite(
    "SELECT s.step_number || '|' || s.category || '|' || s.sensor_id || '|' || printf('%g', s.target_torque) || '|' || " +
      "coalesce(s.start_torque + 0.0, '-') || '|' || coalesce(s.target_angle + 0.0, '-') || '|' || " +
      "coalesce(s.control_mode, '-') || '|' || coalesce(s.angle_condition, '-') || '|' || printf('%g', s.torque_precision) || '|' || " +
      "s.double_force_enabled || '|' || printf('%g', s.double_force_ratio) || '|' || coalesce(s.double_force_stage, '-') || '|' || " +
      "coalesce(s.pulse_threshold, '-') || '|' || sc.expected_count " +
      "FROM batch_steps s JOIN batch_combinations c ON c.id = s.combination_id " +
      "JOIN batch_step_schedules sc ON sc.step_id = s.id WHERE c.work_serial = 'E2E-1' ORDER BY s.step_number",
  );
  assert.equal(
    steps,
    [
      `1|torque_angle|${SENSOR_ID}|40|10.0|90.0|Angle|greater_than|10|0|1|-|-|1`,
      `2|static_torque|${SENSOR_ID}|50|-|-|-|-|10|0|1|-|-|3`,
    ].join("\n"),
  );
});
