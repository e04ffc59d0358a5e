// The tool inspection page end to end: the headless program on a fresh database with tools/rf-sim as its receiver
// on a pseudo-terminal, and Chromium on the front-end. The settings form saves a profile for the paired sensor
// (read back with sqlite3); the work page sends START_WORK, cuts scripted raw samples into cycles and stores each
// peak as one capture with the time of the peak; a cycle open when a new round is confirmed is dropped; the
// capability report is saved as a PNG (the page's save call is routed, its bytes read by ImageMagick's identify) and
// printed to one A4 landscape PDF page; after a logical disconnect nothing is captured until the page is opened again.
//
// Environment (besides the harness's): KESTRANE_RF_SIM  the rf-sim program
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  invokeFromPage,
  screenshot,
  signIn,
  sqliteInHome,
  startRfSim,
  startShell,
  stopChild,
  stopShell,
  tempDir,
  until,
  usbReceiverPorts,
  waitExplained,
} from "./harness.mjs";

const ADMIN_PASSWORD = "tool inspection e2e password";
const HOST_ID = "01:02:03:04";
let server;
let context;
let page;
let home;
let sim;
let token = null;
let sensorId = null;

// The page's save_capability_report_image calls, answered here since no one can answer a save dialog.
const savedImages = [];
// How many of the page's new-round resets the program has answered.
let resetsAnswered = 0;

const sqlite = (sql) => sqliteInHome(home, sql);
const invoke = (name, args) => invokeFromPage(page, name, { sessionToken: token, ...args });
const detailCount = () => Number(sqlite("SELECT COUNT(*) FROM tool_inspection_details"));

before(async () => {
  // The default sensor (1000 N·m, channel 16); paced samples hold 0 until a scripted list is sent.
  sim = await startRfSim(path.join(tempDir("kestrane-e2e-tool-inspection-rf-"), "ttyRF0"), ["--torque", "constant:0"]);
  let launchUrl;
  ({ server, launchUrl, context, page, home } = await startShell("kestrane-e2e-tool-inspection-", ADMIN_PASSWORD, {
    KESTRANE_TEST_SERIAL_PORTS: usbReceiverPorts(sim.link),
  }));
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    if (request.name === "plugin:dialog|message") {
      const confirmLabel = request.args?.buttons?.OkCancelCustom?.[0];
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: confirmLabel }) });
      return;
    }
    if (request.name === "save_capability_report_image") {
      savedImages.push(request.args);
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: null }) });
      return;
    }
    if (request.name === "reset_tool_inspection_collection_session") {
      const response = await route.fetch();
      resetsAnswered += 1;
      return route.fulfill({ response });
    }
    if (request.name !== "login_user") return route.continue();
    const response = await route.fetch();
    const answer = await response.json();
    if (answer.ok?.session_token) token = answer.ok.session_token;
    return route.fulfill({ response });
  });
  await page.goto(launchUrl);
  await page.locator("#system-login-title").waitFor();
  await signIn(page, "admin", ADMIN_PASSWORD);
  await page.locator(".qvx-shell").waitFor();
  await until("the session token", () => token !== null);

  const detected = await invoke("auto_detect_rf_dongle", { hostId: HOST_ID, lastSuccessfulPort: null });
  assert.equal(detected.ok?.port_name, sim.link, JSON.stringify(detected));
  const paired = await invoke("send_pairing_command", { hostId: HOST_ID, rfChannel: 16 });
  assert.ok(paired.ok, JSON.stringify(paired));
  await until("the paired sensor stored", () => sqlite("SELECT COUNT(*) FROM sensors WHERE channel = 16") === "1");
  sensorId = sqlite("SELECT id FROM sensors WHERE channel = 16");
});

after(async () => {
  await stopShell({ server, context });
  await stopChild(sim?.child);
});

// The host frames of one kind the simulator heard from line `from` on, each as its list of byte texts.
function heardFrames(kind, from = 0) {
  return sim.heard
    .slice(from)
    .map((line) => line.trim().split(/\s+/))
    .filter((parts) => parts.at(-1) === kind)
    .map((parts) => parts.slice(1, -1));
}

async function openTab(pageId) {
  if (/qvx-sidebar--collapsed/.test((await page.locator("#qvx-navigation").getAttribute("class")) ?? "")) {
    await page.click(".qvx-toprail-toggle");
  }
  await page.click(`#kestrane-tab-${pageId}`);
}

const workPage = () => page.locator('.qvx-main section.capability-work-page[data-page-id="Tool_Inspection/torque_sensor"]');
const shownCount = () => workPage().locator('.capability-summary-grid [data-stat="n"] dd').textContent();

// Waits for the page's START_WORK and for capture to be allowed (the new round button comes alive).
async function workStarted(from) {
  await until("START_WORK", () => heardFrames("START_WORK", from).length > 0);
  await workPage().locator(".capability-new-round:not([disabled])").waitFor();
}

// Plays raw torques: the paced samples are set back to 0 and turned off first, so nothing but `raws` reaches the
// program. A receiver silent for a second gets START_WORK again (the idle recovery) and paces samples anew: at 0,
// which opens no cycle, though it ends one left open.
async function playRaw(raws) {
  await sim.command({ cmd: "profile", channel: "torque", shape: "constant", base: 0 });
  await sim.command({ cmd: "sampling", on: false });
  await sim.command({ cmd: "samples", list: raws.map((torque) => ({ torque })) });
}

// Holds the tool at `raw` with the paced samples, as a tool kept under load streams: the cycle stays open however
// long the page takes, where a scripted list would be ended by the idle recovery's samples at 0.
async function holdTorque(raw) {
  await sim.command({ cmd: "profile", channel: "torque", shape: "constant", base: raw });
  await sim.command({ cmd: "sampling", on: true });
}

const lastDetail = () =>
  sqlite(
    "SELECT printf('%g', actual_torque), printf('%g', maximum_torque_time), ifnull(pulse, 'null'), result_id " +
      "FROM tool_inspection_details ORDER BY rowid DESC LIMIT 1",
  ).split("|");

test("settings form saves the profile; raw 0, 150, 420, 380, 0 store one capture of 4.2 N·m peaking at 0.05 s", async () => {
  await openTab("Tool_Inspection");
  const form = page.locator(".qvx-main form#tool-inspection-setup-form[aria-busy=false]");
  await form.waitFor();
  await form.locator("#capability-setup-sensor select").selectOption(sensorId);
  await form.locator("#capability-tool-code").fill("T/7");
  await form.locator("#capability-workstation").fill("WS-CPK");
  await form.locator("#capability-target-torque").fill("500");
  // Under the ±10 % preset the limits follow the target.
  await until("the limits filled", async () => (await form.locator("#capability-lower").inputValue()) === "450");
  assert.equal(await form.locator("#capability-upper").inputValue(), "550");
  const from = sim.heard.length;
  await form.locator(".capability-save-action").click();

  await workPage().waitFor();
  assert.equal(
    sqlite(
      "SELECT tool_code, workstation, printf('%g', target_torque), printf('%g', lower_specification30), " +
        "printf('%g', upper_specification30), sensor_id, setup_completed FROM tool_inspection_profiles " +
        "ORDER BY rowid DESC LIMIT 1",
    ),
    `T/7|WS-CPK|500|450|550|${sensorId}|1`,
  );
  await workStarted(from);

  const before = detailCount();
  await playRaw([0, 150, 420, 380, 0]);
  await until("one capture stored", () => detailCount() === before + 1);
  const [actual, peakTime, pulse] = lastDetail();
  assert.deepEqual([actual, peakTime, pulse], ["4.2", "0.05", "null"]);
  await until("N 1 on the page", async () => (await shownCount()) === "1");
  await screenshot(page, "tool-inspection-first-capture");
});

// Confirms a new round and waits until the page has done with it: the program answered the reset and the button,
// held off meanwhile, is back. An emptied count alone does not show it when the round was empty already.
async function newRound() {
  const answered = resetsAnswered;
  await workPage().locator(".capability-new-round").click();
  await until("the reset answered", () => resetsAnswered > answered);
  await workPage().locator(".capability-new-round:not([disabled])").waitFor();
  await until("the round emptied", async () => (await shownCount()) === "0");
}

// The live torque shown, after the marker of a value below the lower limit.
const shownTorque = async () => ((await workPage().locator(".work-result-number").first().textContent()) ?? "").replace(/^[<>]/, "");

test("a cycle open when a new round is confirmed is dropped, and the next capture opens a new collection", async () => {
  const before = detailCount();
  const [, , , firstCollection] = lastDetail();
  await newRound();
  await holdTorque(300);
  await until("the open cycle's live torque", async () => (await shownTorque()) === "3.00");
  await newRound();
  // The dropped cycle ends; the tool must read 0 before the next cycle opens.
  await playRaw([0, 250, 0, 0, 260, 0]);
  await until("two captures of the new round", () => detailCount() === before + 2);
  assert.equal(
    sqlite("SELECT group_concat(printf('%g', actual_torque), ',') FROM (SELECT actual_torque FROM tool_inspection_details ORDER BY rowid DESC LIMIT 2)"),
    "2.6,2.5",
  );
  const [, , , secondCollection] = lastDetail();
  assert.notEqual(secondCollection, firstCollection);
  assert.equal(sqlite(`SELECT COUNT(*) FROM tool_inspection_details WHERE result_id = '${secondCollection}'`), "2");
  await until("N 2 on the page", async () => (await shownCount()) === "2");
});

test("the capability report is saved as a 2800 x 1980 PNG and prints on one A4 landscape page", async () => {
  await workPage().locator(".work-result-chart-button").click();
  const report = page.locator(".work-result-dialog section.capability-report");
  await report.locator('[data-row="cpk"]').waitFor();
  await report.getByRole("button", { name: "匯出圖片" }).click();
  await until("the image saved", () => savedImages.length === 1);
  const { sessionToken, input } = savedImages[0];
  assert.equal(sessionToken, token);
  assert.match(input.suggested_filename, /^製程能力分析圖-T_7-\d{8}-\d{6}\.png$/);
  const file = path.join(tempDir("kestrane-e2e-tool-inspection-png-"), "report.png");
  writeFileSync(file, Buffer.from(input.contents));
  assert.equal(execFileSync("identify", ["-format", "%m %wx%h", file]).toString().trim(), "PNG 2800x1980");

  // The print dialog of a headless browser is not waited for: the container stays until "afterprint".
  await page.evaluate(() => {
    window.print = () => {};
  });
  await report.getByRole("button", { name: "列印" }).click();
  await page.locator("body > .capability-report-print svg").waitFor({ state: "attached" });
  const pdf = (await page.pdf({ preferCSSPageSize: true, printBackground: true })).toString("latin1");
  assert.equal((pdf.match(/\/Type\s*\/Page[^s]/g) ?? []).length, 1, "one page");
  const box = pdf.match(/\/MediaBox\s*\[\s*0\s+0\s+([\d.]+)\s+([\d.]+)\s*\]/);
  assert.ok(box, "a media box");
  // A4 landscape: 297 mm x 210 mm in points.
  assert.ok(Math.abs(Number(box[1]) - 841.89) < 1 && Math.abs(Number(box[2]) - 595.28) < 1, `${box[1]} x ${box[2]}`);
  await page.evaluate(() => window.dispatchEvent(new Event("afterprint")));
  await page.locator("body > .capability-report-print").waitFor({ state: "detached" });
});

test("after a logical disconnect nothing is captured until the page is opened again", async () => {
  await page.keyboard.press("Escape");
  await page.locator(".work-result-dialog[open]").waitFor({ state: "detached" });
  const before = detailCount();
  await newRound();
  await holdTorque(320);
  await until("the open cycle's live torque", async () => (await shownTorque()) === "3.20");
  const disconnected = await invoke("logical_disconnect_rf_dongle", {});
  assert.ok(disconnected.ok !== undefined, JSON.stringify(disconnected));
  await until("the link marked disconnected", () =>
    page.evaluate(() => localStorage.getItem("kestrane:rf-logical-connection") === "disconnected"),
  );
  const detected = await invoke("auto_detect_rf_dongle", { hostId: HOST_ID, lastSuccessfulPort: sim.link });
  assert.equal(detected.ok?.port_name, sim.link, JSON.stringify(detected));
  await until("the link marked connected", () =>
    page.evaluate(() => localStorage.getItem("kestrane:rf-logical-connection") === "connected"),
  );
  // The dropped cycle ends and a whole cycle follows, both while capture stays off on this page.
  await playRaw([0, 330, 0]);
  assert.equal(await workPage().locator(".capability-new-round").isDisabled(), true);

  // Opened again, the page starts work anew and captures the next cycle only.
  await openTab("System_Settings");
  await waitExplained(page, page.locator(".settings-panel"));
  const from = sim.heard.length;
  await openTab("Tool_Inspection");
  await workPage().waitFor();
  await workStarted(from);
  await playRaw([0, 340, 0]);
  await until("the next cycle captured", () => detailCount() > before);
  assert.equal(detailCount(), before + 1);
  assert.equal(lastDetail()[0], "3.4");
});
