// What the work page scripts share: the headless program on a fresh database with tools/rf-sim as its receiver and
// a sensor paired on it, Chromium signed in with the session token caught from the sign-in, and the steps on a work
// page (open it and hear START_WORK, play a scripted cycle, read the counters, leave and hear STOP, sqlite3 on the
// records).
//
// Environment (besides the harness's): KESTRANE_RF_SIM  the rf-sim program
import assert from "node:assert/strict";
import path from "node:path";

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
  themeOf,
  until,
  usbReceiverPorts,
  waitExplained,
} from "./harness.mjs";

export const HOST_ID = "01:02:03:04";
// Marker samples carry pulses from here on, which no paced run of a test reaches.
const MARKER_PULSE_BASE = 60000;

// Starts the simulator (the default sensor: 1000 N·m on channel 16, paced samples holding 0 until a scripted cycle
// is sent), the program and the browser, signs in and pairs the sensor. Gives the work bench: its fields and the
// steps below. Its `stop()` ends what it started; a start that fails after the shell came up leaves the bench in
// `holder.bench` so that the caller can stop it.
export async function startWorkBench(prefix, adminPassword, holder = {}) {
  const sim = await startRfSim(path.join(tempDir(`${prefix}rf-`), "ttyRF0"), ["--torque", "constant:0"]);
  const bench = { sim, token: null };
  try {
    const shell = await startShell(prefix, adminPassword, { KESTRANE_TEST_SERIAL_PORTS: usbReceiverPorts(sim.link) });
    Object.assign(bench, shell);
  } catch (error) {
    await stopChild(sim.child);
    throw error;
  }
  bench.stop = async () => {
    await stopShell({ server: bench.server, context: bench.context });
    await stopChild(sim.child);
  };
  holder.bench = bench;
  const { page, context } = bench;
  // The pulses of the marker samples (see handled()) in the realtime batches the page's scripts received, recorded
  // by a listener of the page's socket in the same dispatch as the page's own handler: a pulse read here has been
  // handled by the page.
  await context.addInitScript((markerBase) => {
    const markers = (window.__workBenchMarkers = []);
    const NativeSocket = window.WebSocket;
    window.WebSocket = class extends NativeSocket {
      constructor(...args) {
        super(...args);
        this.addEventListener("message", (event) => {
          if (typeof event.data !== "string" || !event.data.includes("BinaryBatchBase64")) return;
          const batch = JSON.parse(event.data).payload?.payload;
          if (!batch?.payload_base64) return;
          const bytes = Uint8Array.from(atob(batch.payload_base64), (char) => char.charCodeAt(0));
          const rows = new DataView(bytes.buffer);
          for (let row = 0; row < batch.point_count; row += 1) {
            const pulse = rows.getFloat32(row * 24 + 20, true);
            if (pulse >= markerBase) markers.push(pulse);
          }
        });
      }
    };
  }, MARKER_PULSE_BASE);
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    if (request.name !== "login_user") return route.continue();
    const response = await route.fetch();
    const answer = await response.json();
    if (answer.ok?.session_token) bench.token = answer.ok.session_token;
    return route.fulfill({ response });
  });
  await page.goto(bench.launchUrl);
  await page.locator("#system-login-title").waitFor();
  await signIn(page, "admin", adminPassword);
  await page.locator(".qvx-shell").waitFor();
  await until("the session token", () => bench.token !== null);

  bench.sqlite = (sql) => sqliteInHome(bench.home, sql);
  bench.invoke = (name, args) => invokeFromPage(page, name, { sessionToken: bench.token, ...args });
  bench.rowCount = (table) => Number(bench.sqlite(`SELECT COUNT(*) FROM ${table}`));

  const detected = await bench.invoke("auto_detect_rf_dongle", { hostId: HOST_ID, lastSuccessfulPort: null });
  assert.equal(detected.ok?.port_name, sim.link, JSON.stringify(detected));
  const paired = await bench.invoke("send_pairing_command", { hostId: HOST_ID, rfChannel: 16 });
  assert.ok(paired.ok, JSON.stringify(paired));
  await until("the paired sensor stored", () => bench.sqlite("SELECT COUNT(*) FROM sensors WHERE channel = 16") === "1");
  bench.sensorId = bench.sqlite("SELECT id FROM sensors WHERE channel = 16");

  // The host frames of one kind the simulator heard from line `from` on, each as its list of byte texts.
  bench.heardFrames = (kind, from = 0) =>
    sim.heard
      .slice(from)
      .map((line) => line.trim().split(/\s+/))
      .filter((parts) => parts.at(-1) === kind)
      .map((parts) => parts.slice(1, -1));

  bench.openTab = async (pageId) => {
    if (/qvx-sidebar--collapsed/.test((await page.locator("#qvx-navigation").getAttribute("class")) ?? "")) {
      await page.click(".qvx-toprail-toggle");
    }
    await page.click(`#kestrane-tab-${pageId}`);
  };

  // Opens a work page and waits for the START_WORK it sends; gives the mode byte (byte 7: after type, length, the
  // four serial bytes and the command).
  bench.openWorkPage = async (pageId, mode) => {
    const from = sim.heard.length;
    await bench.openTab(pageId);
    await page.locator(`.qvx-main .work-page[data-work-page="${mode}"][aria-busy="false"]`).waitFor();
    await until(`START_WORK of ${mode}`, () => bench.heardFrames("START_WORK", from).length > 0);
    return Number.parseInt(bench.heardFrames("START_WORK", from)[0][7], 16);
  };

  // Leaves the work page for the settings page and waits for the STOP the leaving sends.
  bench.leaveWorkPage = async () => {
    const from = sim.heard.length;
    await bench.openTab("System_Settings");
    await waitExplained(page, page.locator(".settings-panel"));
    await until("STOP", () => bench.heardFrames("STOP", from).length > 0);
  };

  // Holds the tool at `raw` with the paced samples, as a tool kept under load streams: the cycle stays open however
  // long the test takes, where a scripted list would be ended by the idle recovery's samples (a receiver silent for
  // a second gets START_WORK again and paces samples anew).
  bench.holdTorque = async (raw) => {
    await sim.command({ cmd: "profile", channel: "torque", shape: "constant", base: raw });
    await sim.command({ cmd: "sampling", on: true });
  };
  // Turns the paced samples off and sets them back to 0, which is what the idle recovery then paces.
  bench.stopHolding = async () => {
    await sim.command({ cmd: "profile", channel: "torque", shape: "constant", base: 0 });
    await sim.command({ cmd: "sampling", on: false });
  };
  // Opens a cycle with the scripted `list` and holds it at `raw` with the paced samples. The paced samples are
  // turned off and set to `raw` before the list is played: should the idle recovery send START_WORK meanwhile (a
  // slow machine), the simulator paces `raw`, never the zeros that would end the cycle.
  bench.openCycle = async (list, raw) => {
    await sim.command({ cmd: "sampling", on: false });
    await sim.command({ cmd: "profile", channel: "torque", shape: "constant", base: raw });
    await sim.command({ cmd: "samples", list });
    await sim.command({ cmd: "sampling", on: true });
  };
  // Plays one 0 sample with a pulse of its own and waits until the page has handled it: every sample the simulator
  // sent before it has then reached the page, as the realtime stream keeps their order.
  let markers = 0;
  bench.handled = async () => {
    markers += 1;
    const pulse = MARKER_PULSE_BASE + markers;
    await sim.command({ cmd: "samples", list: [{ torque: 0, pulse }] });
    await until(`the page to handle marker sample ${pulse}`, () =>
      page.evaluate((wanted) => window.__workBenchMarkers.includes(wanted), pulse),
    );
  };
  // Plays one scripted cycle: the paced samples are turned off first, so nothing but `list` reaches the program.
  bench.playSamples = async (list) => {
    await bench.stopHolding();
    await sim.command({ cmd: "samples", list });
  };

  bench.pageCount = (name) => page.locator(`.qvx-main .work-statistics [data-count=${name}] dd`).textContent();
  bench.pageStatus = () => page.locator(".qvx-main .work-result-status strong").first().textContent();

  // The chart sample times of a record in index order, and whether they strictly increase.
  bench.chartTimes = (table, column, recordId) => {
    const times = bench
      .sqlite(`SELECT time_seconds FROM ${table} WHERE ${column} = '${recordId}' ORDER BY sample_index`)
      .split("\n")
      .filter((line) => line !== "")
      .map(Number);
    return {
      times,
      increasing: times.every((time, i) => i === 0 || time > times[i - 1]),
      nonDecreasing: times.every((time, i) => i === 0 || time >= times[i - 1]),
    };
  };

  // Both themes of the page, each saved under `name` and the theme.
  bench.screenshotsInBothThemes = async (name) => {
    const first = await themeOf(page);
    await screenshot(page, `${name}-${first}`);
    await page.click(".hmi-theme-toggle");
    await until("the other theme", async () => (await themeOf(page)) !== first);
    await screenshot(page, `${name}-${await themeOf(page)}`);
    await page.click(".hmi-theme-toggle");
    await until("the first theme again", async () => (await themeOf(page)) === first);
  };
  // The result panel's chart window opened, saved under `name`, and closed again.
  bench.screenshotChart = async (name) => {
    await page.click(".qvx-main .work-result-chart-button");
    await page.locator(".qvx-main dialog.work-result-dialog[open] .realtime-torque-chart canvas").first().waitFor();
    await screenshot(page, name);
    await page.keyboard.press("Escape");
    await page.locator(".qvx-main dialog.work-result-dialog[open]").waitFor({ state: "detached" });
  };
  return bench;
}
