// The batch work page end to end: the headless program with tools/rf-sim as its receiver on a pseudo-terminal and
// Chromium on the front-end. A one-step "cycle" recipe (200 N·m ±10 % on the simulator's 1000 N·m sensor) is worked
// through scripted tightening cycles: each OK cycle completes the recipe, which starts over with a new START_WORK;
// then the step's target is changed behind the page's back with sqlite3, so the page judges its next cycle OK and
// the back end's NOK is what the page shows. The stored records, their curves and the step's counters are read with
// sqlite3; the tones (the page's audio oscillators) and the light-tower calls are spied on in the page. A second
// recipe that stops at its end is chosen in the recipe editor: its one cycle ends the work with the notice and the
// overlay, and the editor opens again.
//
// Environment (besides the harness's): KESTRANE_RF_SIM  the rf-sim program
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { screenshot, until } from "./harness.mjs";
import { startWorkBench } from "./work_page_support.mjs";

const ADMIN_PASSWORD = "batch work e2e password";
const NOTICE_HZ = 330;
const NOK_HZ = 2200;

// The work bench of the work page scripts: rf-sim with its sensor paired, the program, Chromium signed in.
const holder = {};
let bench;
let page;
let sim;
// What the page sent: its completion inputs with their answers, and the light-tower signals.
const completions = [];
const indicatorSignals = [];
const startCalls = [];
let spyingOnIndicator = false;

const sqlite = (sql) => bench.sqlite(sql);
// The page's work starts (the tool may hear a START_WORK more than once when its acknowledgement is slow).
const startWorkCalls = () => startCalls.length;
const dashboard = () => page.locator(".qvx-main .batch-dashboard");
const shownStatus = () => dashboard().getAttribute("data-batch-status");
const tones = () => page.evaluate(() => window.__batchE2eTones.slice());
// The completion overlays the page has shown, each with the dashboard as it was when the overlay came: the overlay
// shows for a second only, which a test on a slow machine may spend elsewhere.
const overlays = () => page.evaluate(() => window.__batchE2eOverlays.slice());

before(async () => {
  // The default sensor 0A1B2C3D (1000 N·m, channel 16), paired; its paced samples hold 0.
  bench = await startWorkBench("kestrane-e2e-batch-work-", ADMIN_PASSWORD, holder);
  ({ page, sim } = bench);
  // Every oscillator frequency the alarm tones schedule from now on.
  await page.evaluate(() => {
    window.__batchE2eTones = [];
    const create = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function createSpiedOscillator() {
      const oscillator = create.call(this);
      const set = oscillator.frequency.setValueAtTime.bind(oscillator.frequency);
      oscillator.frequency.setValueAtTime = (value, time) => {
        window.__batchE2eTones.push(value);
        return set(value, time);
      };
      return oscillator;
    };
  });
  // Every completion overlay as it is added to the page, with the mode and the step counts shown beside it.
  await page.evaluate(() => {
    window.__batchE2eOverlays = [];
    new MutationObserver(() => {
      const overlay = document.querySelector(".qvx-main .batch-dashboard .batch-dashboard-overlay");
      if (!overlay || overlay.__batchE2eSeen) return;
      overlay.__batchE2eSeen = true;
      const dashboard = overlay.closest(".batch-dashboard");
      window.__batchE2eOverlays.push({
        text: overlay.textContent,
        mode: dashboard.querySelector("[data-batch-mode-pill]")?.textContent ?? null,
        steps: [...dashboard.querySelectorAll("[data-step-count]")].map((count) => count.textContent),
      });
    }).observe(document.body, { subtree: true, childList: true });
  });
  // Laid over the bench's own handler, which the other calls fall back to.
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    if (request.name === "update_qc_indicator" && spyingOnIndicator) indicatorSignals.push(request.args.signal);
    if (request.name === "send_batch_operation_start_work") startCalls.push(request.args.combinationId);
    if (request.name !== "complete_batch_operation_step") return route.fallback();
    const response = await route.fetch();
    completions.push({ input: request.args.input, answer: await response.json() });
    return route.fulfill({ response });
  });
});

after(async () => {
  await holder.bench?.stop();
});

// One tightening cycle as the sensor sends it, in raw counts (hundredths of N·m), ending on a release to 0.
function tighten(...torques) {
  return bench.playSamples([...torques, 0].map((torque) => ({ torque })));
}

async function recordCount() {
  return Number(sqlite("SELECT COUNT(*) FROM batch_operation_records"));
}

// A new combination of one static torque step of 200 N·m ±10 % on the paired sensor, counted once.
function oneStepRecipe(workSerial, name, completionAction) {
  return {
    combination_id: null,
    create_new_combination: true,
    group_id: "default-batch-group",
    group_name: "",
    work_serial: workSerial,
    name,
    completion_action: completionAction,
    steps: [
      {
        category: "static_torque",
        expected_count: 1,
        start_torque: null,
        target_torque: 200,
        target_angle: null,
        torque_unit: "Nm",
        sensor_id: bench.sensorId,
        torque_condition: "plus_minus",
        torque_precision: 10,
        angle_condition: null,
        angle_precision: null,
        time_condition: null,
        time_precision: null,
        control_mode: null,
        tool_type: null,
        pulse_threshold: null,
        double_force_enabled: false,
        double_force_ratio: 1,
        double_force_stage: null,
      },
    ],
  };
}

test("a one-step cycle recipe starts over after each OK cycle, and a back-end NOK is shown over the page's OK", async () => {
  const saved = await bench.invoke("save_batch_operation_recipe", { input: oneStepRecipe("E2E-CYCLE", "Cycle door", "cycle") });
  assert.ok(saved.ok, JSON.stringify(saved));
  const combinationId = saved.ok.combination.id;
  const stepId = saved.ok.steps[0].id;

  // The batch job opens on its work page, which starts the active step on the tool.
  spyingOnIndicator = true;
  await bench.openTab("Batch_Job");
  await page.locator('.qvx-main .batch-dashboard[data-batch-ready="true"]').waitFor();
  await until("the step started", () => startWorkCalls() === 1);
  await until("START_WORK on the tool", () => sim.heard.some((line) => line.endsWith(" START_WORK")));
  assert.equal(await dashboard().locator(".batch-dashboard-panel-header h2").textContent(), "扭矩扳手");
  assert.equal(await dashboard().locator("[data-batch-mode-pill]").textContent(), "手動扭矩作業");
  assert.equal(await dashboard().locator('[data-batch-value="current-step"] dd').textContent(), "1 / 1");
  assert.equal(await shownStatus(), "WAITING");
  const band = Object.fromEntries(
    await dashboard().locator(".batch-dashboard-info dl > div").evaluateAll((items) =>
      items.map((item) => [item.querySelector("dt")?.textContent, item.querySelector("dd")?.textContent]),
    ),
  );
  assert.deepEqual(band, {
    工件編號: "",
    工作站: "--",
    群組名稱: sqlite(`SELECT g.name FROM batch_groups g JOIN batch_combinations c ON c.group_id = g.id WHERE c.id = '${combinationId}'`),
    批次號碼: "E2E-CYCLE",
    批次名稱: "Cycle door",
    批次完成後: "重新開始批次作業",
  });
  await page.evaluate(() => window.__batchE2eTones.splice(0));

  // Two OK cycles: each completes the one step, the recipe starts over, the notice sounds, the overlay shows and
  // the step is started again although it is the same step.
  for (const [round, peak] of [
    [1, 20000],
    [2, 21000],
  ]) {
    await tighten(5000, peak, 12000);
    await until(`record ${round} stored`, async () => (await recordCount()) === round);
    await until(`overlay ${round} shown`, async () => (await overlays()).length >= round);
    assert.match((await overlays())[round - 1].text, /批次作業完成/);
    await until(`start ${round + 1} on the tool`, () => startWorkCalls() === round + 1);
    await until(`verdict ${round} shown`, async () => (await shownStatus()) === "OK");
    assert.equal(completions.length, round);
    const { total_steps, completed_steps, active_step, late_capture, qc_status } = completions[round - 1].answer.ok;
    assert.deepEqual(
      [total_steps, completed_steps, active_step.id, active_step.detected_count, late_capture, qc_status],
      [1, 0, stepId, 0, false, "OK"],
    );
    await dashboard().locator(".batch-dashboard-overlay").waitFor({ state: "detached" });
  }
  assert.deepEqual(
    completions.map(({ input }) => [input.step_id, input.actual_torque, input.qc_status, input.source_record_kind]),
    [
      [stepId, 200, "OK", "batch_operation_live_sample"],
      [stepId, 210, "OK", "batch_operation_live_sample"],
    ],
  );
  assert.match(completions[0].input.source_record_id, new RegExp(`^batch-${stepId}-\\d+-1$`));
  assert.match(completions[1].input.source_record_id, new RegExp(`^batch-${stepId}-\\d+-2$`));
  assert.deepEqual(
    completions[0].input.chart_samples.map((sample) => [sample.sample_index, sample.torque]),
    [
      [0, 50],
      [1, 200],
      [2, 120],
      [3, 0],
    ],
  );
  await until("both notices played", async () => (await tones()).filter((hz) => hz === NOTICE_HZ).length === 2);
  await screenshot(page, "batch-work-restarted-zh-TW");

  // The target moves to 300 N·m behind the page: it still judges 200 N·m OK, the back end judges NOK.
  sqlite(`UPDATE batch_steps SET target_torque = 300 WHERE id = '${stepId}'`);
  await tighten(8000, 20000);
  await until("record 3 stored", async () => (await recordCount()) === 3);
  await until("the back end's NOK shown", async () => (await shownStatus()) === "NOK");
  assert.equal(completions[2].input.qc_status, "OK");
  assert.equal(completions[2].answer.ok.qc_status, "NOK");
  assert.equal(await dashboard().locator(".work-result-status strong").first().textContent(), "NOK");
  await until("the NOK tone", async () => (await tones()).includes(NOK_HZ));
  await until("the NOK signal", () => indicatorSignals.includes("NOK"));
  // A NOK does not start the recipe over: the step is not started again.
  assert.equal(startWorkCalls(), 3);
  assert.deepEqual(indicatorSignals.filter((signal) => signal !== "SILENCE_BUZZER"), ["WAITING", "OK", "WAITING", "OK", "WAITING", "NOK"]);
  await screenshot(page, "batch-work-backend-nok-zh-TW");

  // What the back end stored, oldest first.
  assert.equal(
    sqlite(
      "SELECT qc_status || '|' || printf('%g', actual_torque) || '|' || workstation || '|' || work_target || '|' || " +
        "batch_no || '|' || source_record_kind || '|' || " +
        "(SELECT COUNT(*) FROM batch_operation_chart_samples c WHERE c.batch_operation_record_id = r.id) " +
        `FROM batch_operation_records r WHERE batch_combination_id = '${combinationId}' ORDER BY local_sequence`,
    ),
    [
      "OK|200|WS-01|AUTO-BATCH|E2E-CYCLE|batch_operation_live_sample|4",
      "OK|210|WS-01|AUTO-BATCH|E2E-CYCLE|batch_operation_live_sample|4",
      "NOK|200|WS-01|AUTO-BATCH|E2E-CYCLE|batch_operation_live_sample|3",
    ].join("\n"),
  );
  assert.equal(
    sqlite(
      "SELECT group_concat(printf('%g', torque), ',') FROM (SELECT c.torque FROM batch_operation_chart_samples c " +
        "JOIN batch_operation_records r ON r.id = c.batch_operation_record_id WHERE r.local_sequence = " +
        "(SELECT MIN(local_sequence) FROM batch_operation_records) ORDER BY c.sample_index)",
    ),
    "50,200,120,0",
  );
  assert.equal(
    sqlite(`SELECT detected_count || '|' || nok_count FROM batch_step_schedules WHERE step_id = '${stepId}'`),
    "0|1",
  );
});

test("the settings button leaves the work; the last step of a stop recipe ends it with the notice, the overlay, then the recipe editor", async () => {
  const saved = await bench.invoke("save_batch_operation_recipe", { input: oneStepRecipe("E2E-STOP", "Stop door", "stop") });
  assert.ok(saved.ok, JSON.stringify(saved));

  // The settings button goes back to the recipe editor; the work page's going stops the work on the tool.
  assert.equal(sim.heard.filter((line) => line.endsWith(" STOP")).length, 0);
  await page.click('#qvx-toprail-page-slot [data-toprail-action="settings"]');
  await page.locator(".qvx-main form#batch-recipe-form").waitFor();
  await until("the work stopped on the tool", () => sim.heard.some((line) => line.endsWith(" STOP")));

  // Chosen in the editor and sent to work unchanged: the work page of that recipe starts its step.
  await page.locator('.qvx-main form#batch-recipe-form[aria-busy="false"]').waitFor();
  await page.selectOption("#batch-recipe-picker", saved.ok.combination.id);
  const recipeNumber = () => page.inputValue("#batch-recipe-number");
  await until("the stop recipe in the editor", async () => (await recipeNumber()) === "E2E-STOP");
  await page.locator('.qvx-main form#batch-recipe-form[aria-busy="false"]').waitFor();
  const starts = startWorkCalls();
  await page.click("#qvx-toprail-page-slot .qvx-toprail-actions button[type=submit]");
  await page.locator('.qvx-main .batch-dashboard[data-batch-ready="true"]').waitFor();
  await until("the stop recipe started on the tool", () => startWorkCalls() === starts + 1);
  const before = await recordCount();
  const notices = (await tones()).filter((hz) => hz === NOTICE_HZ).length;
  const shown = (await overlays()).length;

  await tighten(19000, 0);
  await until("the stop record stored", async () => (await recordCount()) === before + 1);
  await until("the overlay shown", async () => (await overlays()).length > shown);
  const overlay = (await overlays())[shown];
  assert.match(overlay.text, /批次作業完成/);
  assert.equal(overlay.mode, "所有步驟已完成");
  assert.deepEqual(overlay.steps, ["1 / 1"]);
  await until("the notice played", async () => (await tones()).filter((hz) => hz === NOTICE_HZ).length === notices + 1);
  const answer = completions.at(-1).answer.ok;
  assert.deepEqual([answer.total_steps, answer.completed_steps, answer.active_step, answer.qc_status], [1, 1, null, "OK"]);
  await page.locator(".qvx-main form#batch-recipe-form").waitFor();
  assert.equal(startWorkCalls(), starts + 1, "a finished stop recipe is not started again");
  // The editor's save stored the step anew; the combination's one step is counted to its end.
  assert.equal(
    sqlite(
      "SELECT sc.detected_count || '/' || sc.expected_count FROM batch_step_schedules sc " +
        `JOIN batch_steps s ON s.id = sc.step_id WHERE s.combination_id = '${saved.ok.combination.id}'`,
    ),
    "1/1",
  );
});
