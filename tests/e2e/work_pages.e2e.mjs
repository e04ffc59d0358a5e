// The measurement work pages end to end: the headless program on a fresh database with tools/rf-sim as its receiver
// on a pseudo-terminal, and Chromium on the front-end. A sensor is paired on the simulator and each mode's profile
// saved through its save command; opening a work page makes the simulator receive START_WORK with the mode's byte;
// one scripted cycle gives the back end's result on the page with a total of 1, and sqlite3 finds exactly one new
// record with its chart samples, a statistics snapshot and an outbox row; leaving the page sends STOP; a logical
// disconnect in the middle of a cycle drops it, through the back end's command and through the page's own link
// state while the stream goes on; a capture whose answer the bridge loses after the program stored it is not stored
// again with the next cycle. Screenshots of each page in both themes go to the artifacts.
//
// Environment (besides the harness's): KESTRANE_RF_SIM  the rf-sim program
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { until } from "./harness.mjs";
import { HOST_ID, startWorkBench } from "./work_page_support.mjs";

const holder = {};
let bench;

before(async () => {
  bench = await startWorkBench("kestrane-e2e-work-pages-", "work pages e2e password", holder);
});

after(async () => {
  await holder.bench?.stop();
});

// A rise to `peak` raw counts and back to 0, with closing zeros.
function ramp(peak) {
  return [0.2, 0.5, 0.8, 1, 0.6, 0.2, 0, 0].map((share) => ({ torque: Math.round(peak * share) }));
}

const linkState = () => bench.page.evaluate(() => localStorage.getItem("kestrane:rf-logical-connection"));
const torqueReadingText = () =>
  bench.page.locator(".qvx-main [data-result-reading=torque] .work-result-number").textContent();

// ---- the torque wrench page ----

test("torque wrench page: START_WORK mode 1, one cycle stored once with its curve, snapshot and outbox, STOP on leaving", async () => {
  const saved = await bench.invoke("save_static_torque_profile", {
    profile: {
      name: "e2e wrench",
      workstation: "WS-E2E",
      workpiece_number: "",
      work_mode: "peak",
      target_torque: 500,
      torque_unit: "Nm",
      condition: "plus_minus",
      precision_percent: 10,
      sensor_id: bench.sensorId,
      batch_enabled: false,
      batch_count: 1,
      multiplier_enabled: false,
      multiplier_ratio: 1,
    },
  });
  assert.ok(saved.ok, JSON.stringify(saved));

  // The frame opened on the torque wrench page before the profile was set up; it reads the state again when the
  // page is opened anew.
  await bench.openTab("System_Settings");
  await bench.page.locator(".settings-panel").waitFor();
  assert.equal(await bench.openWorkPage("Torque_wrench", "torque_wrench"), 1);
  await until("the page waiting for a cycle", async () => (await bench.pageStatus()) === "等待中");
  await bench.page.fill(".qvx-main .workpiece-number-input", "WP-1");

  const before = bench.rowCount("static_torque_records");
  await bench.playSamples(ramp(50000));
  await until("the back end's answer on the page", async () => (await bench.pageCount("total")) === "1");
  assert.equal(await bench.pageStatus(), "OK");
  assert.equal(await bench.pageCount("ok"), "1");
  // The OK emptied the workpiece field, which was not edited during the cycle.
  assert.equal(await bench.page.inputValue(".qvx-main .workpiece-number-input"), "");

  assert.equal(bench.rowCount("static_torque_records"), before + 1);
  const [recordId, actual, start, workpiece, status] = bench.sqlite(
    "SELECT id, printf('%g', actual_torque), printf('%g', start_torque), workpiece_number, qc_status " +
      "FROM static_torque_records ORDER BY rowid DESC LIMIT 1",
  ).split("|");
  assert.deepEqual([actual, start, workpiece, status], ["500", "100", "WP-1", "OK"]);
  // The static pages keep a sample's time to the millisecond, and the stream spreads a flush's samples evenly over
  // the time since the one before: a burst drained at once puts more samples than milliseconds into one flush, so
  // neighbours may share a stored time. The curve still moves forward and its order is the sample index.
  const { times, nonDecreasing } = bench.chartTimes("static_torque_chart_samples", "static_torque_record_id", recordId);
  assert.ok(times.length >= 3 && nonDecreasing && times.at(-1) > times[0], `chart sample times ${times}`);
  assert.equal(bench.rowCount(`static_torque_statistics_snapshots WHERE static_torque_record_id = '${recordId}'`), 1);
  assert.ok(bench.rowCount(`sync_outbox WHERE entity_id = '${recordId}'`) >= 1, "an outbox row for the record");

  await bench.screenshotsInBothThemes("work-page-torque-wrench-ok");
  await bench.leaveWorkPage();
});

test("torque wrench page: a logical disconnect in the middle of a cycle drops it", async () => {
  assert.equal(await bench.openWorkPage("Torque_wrench", "torque_wrench"), 1);
  const before = bench.rowCount("static_torque_records");
  const total = await bench.pageCount("total");

  await bench.openCycle([{ torque: 10000 }, { torque: 30000 }], 45000);
  await until("the live torque shown", async () => !["", "--"].includes(await torqueReadingText()));
  const disconnected = await bench.invoke("logical_disconnect_rf_dongle", {});
  assert.ok(disconnected.ok !== undefined, JSON.stringify(disconnected));
  await until("the link marked disconnected", async () => (await linkState()) === "disconnected");
  await until("the page waiting for a cycle", async () => (await bench.pageStatus()) === "等待中");
  await bench.stopHolding();

  // Connected again, the cycle's end arrives: the dropped cycle sends nothing.
  const detected = await bench.invoke("auto_detect_rf_dongle", { hostId: HOST_ID, lastSuccessfulPort: bench.sim.link });
  assert.equal(detected.ok?.port_name, bench.sim.link, JSON.stringify(detected));
  await until("the link marked connected", async () => (await linkState()) === "connected");
  await bench.sim.command({ cmd: "samples", list: [{ torque: 0 }, { torque: 0 }] });
  // A later full cycle is captured, so the one before would have been by now.
  await bench.playSamples(ramp(50000));
  await until("the next cycle answered", async () => (await bench.pageCount("total")) === String(Number(total) + 1));
  assert.equal(bench.rowCount("static_torque_records"), before + 1);
  await bench.leaveWorkPage();
});

test("torque wrench page: the link marked disconnected on the page drops the open cycle while the stream goes on", async () => {
  assert.equal(await bench.openWorkPage("Torque_wrench", "torque_wrench"), 1);
  const before = bench.rowCount("static_torque_records");
  const total = Number(await bench.pageCount("total"));
  // What the front-end's own link operations write and announce (the pairing page's disconnect, another window).
  const markLink = (state) =>
    bench.page.evaluate((value) => {
      localStorage.setItem("kestrane:rf-logical-connection", value);
      window.dispatchEvent(new Event("kestrane:rf-logical-connection-changed"));
    }, state);

  await bench.openCycle([{ torque: 10000 }, { torque: 30000 }], 45000);
  await until("the live torque shown", async () => !["", "--"].includes(await torqueReadingText()));
  await markLink("disconnected");
  await until("the live torque cleared", async () => (await torqueReadingText()) === "--");
  await bench.stopHolding();
  // The held samples still on their way reach the page while it is disconnected, not after.
  await bench.handled();
  await markLink("connected");
  // The cycle's end: had the cycle been kept, these zeros would close and capture it.
  await bench.sim.command({ cmd: "samples", list: [{ torque: 0 }, { torque: 0 }] });
  await bench.playSamples(ramp(40000));
  await until("the next cycle answered", async () => Number(await bench.pageCount("total")) === total + 1);
  assert.equal(bench.rowCount("static_torque_records"), before + 1);
  assert.equal(bench.sqlite("SELECT printf('%g', actual_torque) FROM static_torque_records ORDER BY rowid DESC LIMIT 1"), "400");
  await bench.leaveWorkPage();
});

test("torque wrench page: a capture stored whose answer the bridge lost is stored once, and counted with the next cycle", async () => {
  assert.equal(await bench.openWorkPage("Torque_wrench", "torque_wrench"), 1);
  await until("the page waiting for a cycle", async () => (await bench.pageStatus()) === "等待中");
  const before = bench.rowCount("static_torque_records");
  const total = Number(await bench.pageCount("total"));
  // The first capture reaches the program, which stores it and answers; the page gets a 502 in place of the answer.
  const calls = [];
  let lost = null;
  const dropFirstAnswer = async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    calls.push(request.name);
    if (request.name !== "confirm_static_torque_capture" || lost !== null) return route.fallback();
    const response = await route.fetch();
    lost = await response.json();
    return route.fulfill({ status: 502, body: "" });
  };
  await bench.page.route("**/invoke", dropFirstAnswer);
  try {
    await bench.playSamples(ramp(50000));
    await until("the capture stored and its answer lost", () => lost !== null);
    assert.ok(lost.ok?.record_id, JSON.stringify(lost));
    await until("the page waiting again after the failure", async () => (await bench.pageStatus()) === "等待中");
    assert.equal(bench.rowCount("static_torque_records"), before + 1);
    assert.equal(Number(await bench.pageCount("total")), total);

    // The next cycle: the lost capture is found stored and counted, and only the new one is sent.
    await bench.playSamples(ramp(40000));
    await until("both cycles counted", async () => Number(await bench.pageCount("total")) === total + 2);
  } finally {
    await bench.page.unroute("**/invoke", dropFirstAnswer);
  }
  assert.equal(bench.rowCount("static_torque_records"), before + 2);
  assert.equal(
    bench.sqlite(
      "SELECT group_concat(t, ',') FROM (SELECT printf('%g', actual_torque) AS t FROM static_torque_records " +
        "ORDER BY rowid DESC LIMIT 2)",
    ),
    "400,500",
  );
  assert.equal(
    bench.sqlite("SELECT id FROM static_torque_records ORDER BY rowid DESC LIMIT 1 OFFSET 1"),
    lost.ok.record_id,
  );
  assert.deepEqual(
    calls.filter((name) => name === "confirm_static_torque_capture" || name === "list_static_torque_records_page"),
    ["confirm_static_torque_capture", "list_static_torque_records_page", "confirm_static_torque_capture"],
  );
  await bench.leaveWorkPage();
});
