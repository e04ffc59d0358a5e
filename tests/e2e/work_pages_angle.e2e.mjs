// The power tool, torque & angle and torque inspection work pages end to end: the headless program on a fresh
// database with tools/rf-sim as its receiver, a paired sensor and each mode's profile saved through its save
// command, and Chromium on the page. Opening a page makes the simulator receive START_WORK with the mode's byte; a
// scripted cycle (impulses with the tool type's closing zeros, or a ramp with rising angles) gives the back end's
// result on the page with a total of 1, and sqlite3 finds exactly one new record with the expected values, its chart
// samples in strictly increasing time, a statistics snapshot and an outbox row; leaving the page sends STOP. An
// inspection cycle let go short of the target angle stores nothing and changes no counter. Screenshots of each page
// in both themes go to the artifacts.
//
// Environment (besides the harness's): KESTRANE_RF_SIM  the rf-sim program
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { until } from "./harness.mjs";
import { startWorkBench } from "./work_page_support.mjs";

const holder = {};
let bench;

before(async () => {
  bench = await startWorkBench("kestrane-e2e-work-angle-", "work angle e2e password", holder);
});

after(async () => {
  await holder.bench?.stop();
});

// A sample of the scripted cycle: torque in N·m, angle in degrees.
const at = (nm, degrees = 0, pulse = 0) => ({ torque: Math.round(nm * 100), angle: Math.round(degrees * 10), pulse });

// Waits for the page's answer to the cycle just played and checks it; gives the new record's columns.
async function expectOneRecord(table, columns, total = "1") {
  await until("the back end's answer on the page", async () => (await bench.pageCount("total")) === total);
  return bench.sqlite(`SELECT id, ${columns} FROM ${table} ORDER BY rowid DESC LIMIT 1`).split("|");
}

function expectStoredWhole(table, key, recordId) {
  const { times, increasing } = bench.chartTimes(`${table}_chart_samples`, key, recordId);
  assert.ok(times.length >= 3 && increasing, `chart sample times ${times}`);
  assert.equal(bench.rowCount(`${table}_statistics_snapshots WHERE ${key} = '${recordId}'`), 1);
  assert.ok(bench.rowCount(`sync_outbox WHERE entity_id = '${recordId}'`) >= 1, "an outbox row for the record");
}

test("power tool page: START_WORK mode 2, impulses with two closing zeros stored once, STOP on leaving", async () => {
  const saved = await bench.invoke("save_dynamic_torque_profile", {
    profile: {
      name: "e2e power tool",
      workstation: "WS-E2E",
      workpiece_number: "",
      target_torque: 300,
      torque_unit: "Nm",
      sensor_id: bench.sensorId,
      condition: "plus_minus",
      precision_percent: 10,
      tool_type: "Pulse",
      detection_mode: "max",
      target_work_time_ms: 0,
      detect_work_time: false,
      time_condition: "Off",
      time_precision_seconds: 0,
      pulse_threshold: 0,
      pulse_detection_enabled: false,
      work_time_reminder_enabled: false,
      batch_enabled: false,
      batch_count: 1,
      multiplier_enabled: false,
      multiplier_ratio: 1,
    },
  });
  assert.ok(saved.ok !== undefined, JSON.stringify(saved));

  assert.equal(await bench.openWorkPage("Dynamic_Torque", "power_tool"), 2);
  await until("the page waiting for a cycle", async () => (await bench.pageStatus()) === "等待中");
  await bench.page.fill(".qvx-main .workpiece-number-input", "PT-1");

  const before = bench.rowCount("dynamic_torque_records");
  // One zero between impulses does not end a pulse tool's cycle; two in a row do.
  await bench.playSamples([
    at(50, 0, 1),
    at(200, 0, 2),
    at(0, 0, 2),
    at(310, 0, 3),
    at(150, 0, 4),
    at(0, 0, 4),
    at(0, 0, 4),
  ]);
  const [recordId, actual, pulse, peakTime, workpiece, status] = await expectOneRecord(
    "dynamic_torque_records",
    "printf('%g', actual_torque), pulse, printf('%g', maximum_torque_time_seconds), workpiece_number, qc_status",
  );
  assert.deepEqual([actual, pulse, peakTime, workpiece, status], ["310", "4", "0.075", "PT-1", "OK"]);
  assert.equal(bench.rowCount("dynamic_torque_records"), before + 1);
  assert.equal(await bench.pageStatus(), "OK");
  assert.equal(await bench.pageCount("ok"), "1");
  expectStoredWhole("dynamic_torque", "dynamic_torque_record_id", recordId);

  await bench.screenshotsInBothThemes("work-page-power-tool-ok");
  await bench.screenshotChart("work-page-power-tool-chart");
  await bench.leaveWorkPage();
});

test("torque & angle page: START_WORK mode 3, the angle counted from the start torque, stored once", async () => {
  const saved = await bench.invoke("save_torque_angle_profile", {
    profile: {
      name: "e2e torque angle",
      workstation: "WS-E2E",
      combination_no: null,
      workpiece_number: "",
      work_mode: "peak",
      start_torque: 50,
      target_torque: 300,
      torque_unit: "Nm",
      sensor_id: bench.sensorId,
      torque_condition: "plus_minus",
      torque_precision_percent: 10,
      target_angle: 30,
      angle_condition: "plus_minus",
      angle_precision: 10,
      control_mode: "Torque",
      batch_enabled: false,
      batch_count: 1,
      multiplier_enabled: false,
      multiplier_ratio: 1,
      multiplier_override: null,
    },
  });
  assert.ok(saved.ok !== undefined, JSON.stringify(saved));

  assert.equal(await bench.openWorkPage("Torque_Angle", "torque_angle"), 3);
  const before = bench.rowCount("torque_angle_records");
  // The start torque of 50 N·m is reached at 5°: the final angle is 42° − 5°.
  await bench.playSamples([at(20, 0), at(60, 5), at(150, 15), at(300, 30), at(310, 40), at(100, 42), at(0, 42)]);
  const [recordId, actual, angle, status] = await expectOneRecord(
    "torque_angle_records",
    "printf('%g', actual_torque), printf('%g', actual_angle), qc_status",
  );
  assert.deepEqual([actual, angle, status], ["310", "37", "OK"]);
  assert.equal(bench.rowCount("torque_angle_records"), before + 1);
  assert.equal(await bench.pageStatus(), "OK");
  expectStoredWhole("torque_angle", "torque_angle_record_id", recordId);
  const angleShown = await bench.page.locator(".qvx-main [data-result-reading=angle] .work-result-number").textContent();
  assert.match(angleShown ?? "", /37\.0/);

  await bench.screenshotsInBothThemes("work-page-torque-angle-ok");
  await bench.screenshotChart("work-page-torque-angle-chart");
  await bench.leaveWorkPage();
});

test("torque inspection page: START_WORK mode 5, the torque at the target angle stored once; short of it nothing", async () => {
  const saved = await bench.invoke("save_torque_test_profile", {
    profile: {
      name: "e2e torque inspection",
      workstation: "WS-E2E",
      workpiece_number: "",
      start_torque: 50,
      target_torque: 300,
      torque_unit: "Nm",
      sensor_id: bench.sensorId,
      condition: "plus_minus",
      precision_percent: 10,
      target_angle: 30,
      batch_enabled: false,
      batch_count: 1,
      multiplier_enabled: false,
      multiplier_ratio: 1,
      multiplier_override: null,
      multiplier: 1,
    },
  });
  assert.ok(saved.ok !== undefined, JSON.stringify(saved));

  assert.equal(await bench.openWorkPage("Torque_Inspection", "torque_inspection"), 5);
  const before = bench.rowCount("torque_test_records");

  // Let go at 15° past the start torque, short of the 30° target: nothing is sent.
  await bench.playSamples([at(20, 0), at(60, 5), at(150, 20), at(0, 20)]);
  await until("the cycle seen and let go", async () => {
    const shown = await bench.page.locator(".qvx-main .work-chart-caption strong").first().textContent();
    return /15\.0/.test(shown ?? "");
  });

  // The start torque is reached at 5°; the angle passes 30° between 25° (250 N·m) and 35° (350 N·m).
  await bench.playSamples([at(20, 0), at(60, 5), at(150, 20), at(250, 30), at(350, 40), at(200, 45), at(0, 45)]);
  const [recordId, angleTorque, letGoTorque, letGoAngle, status] = await expectOneRecord(
    "torque_test_records",
    "printf('%g', angle_torque), printf('%g', let_go_torque), printf('%g', let_go_angle), qc_status",
  );
  assert.deepEqual([angleTorque, letGoTorque, letGoAngle, status], ["300", "350", "40", "OK"]);
  // The short cycle stored nothing and counted nothing: one record, a total of 1.
  assert.equal(bench.rowCount("torque_test_records"), before + 1);
  assert.equal(await bench.pageCount("total"), "1");
  expectStoredWhole("torque_test", "torque_test_record_id", recordId);

  await bench.screenshotsInBothThemes("work-page-torque-inspection-ok");
  await bench.screenshotChart("work-page-torque-inspection-chart");
  await bench.leaveWorkPage();
});
