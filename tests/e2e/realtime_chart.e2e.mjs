// The realtime chart in a real browser: a test-only fixture page (frontend/fixtures/realtime-chart, served by Vite,
// never embedded) plays a stream recorded from the program (tests/fixtures/realtime/recorded_stream.json) through
// the front-end's own transport, stream hook, chart and result panel, in the dark and the light theme. The
// screenshots are kept in the artifacts folder.
//
// Environment: KESTRANE_FRONTEND_DIR, KESTRANE_E2E_CHROMIUM, KESTRANE_E2E_ARTIFACTS (as for the other scripts) and
//              KESTRANE_REALTIME_RECORDING, the recorded stream.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, test } from "node:test";

import { frontendDir, launchPlainBrowser, newPage, removeTempDirs, tempDir, until } from "./harness.mjs";

const recordingPath = process.env.KESTRANE_REALTIME_RECORDING;
assert.ok(recordingPath, "KESTRANE_REALTIME_RECORDING must be set");
const artifacts = process.env.KESTRANE_E2E_ARTIFACTS ?? path.join(tmpdir(), "kestrane-e2e-artifacts");
const recording = JSON.parse(readFileSync(recordingPath, "utf8"));

const PALETTE = {
  dark: { torque: [0x0a, 0x84, 0xff], angle: [0x30, 0xd1, 0x58], upper: [0xff, 0x45, 0x3a] },
  light: { torque: [0x00, 0x7a, 0xff], angle: [0x34, 0xc7, 0x59], upper: [0xff, 0x3b, 0x30] },
};

let server;
let browser;

before(async () => {
  const vite = await import(pathToFileURL(path.join(frontendDir, "node_modules/vite/dist/node/index.js")));
  server = await vite.createServer({
    configFile: path.join(frontendDir, "vite.config.ts"),
    root: path.join(frontendDir, "fixtures/realtime-chart"),
    // Its own dependency cache: other Vite servers and builds may run beside this one.
    cacheDir: tempDir("kestrane-e2e-vite-cache-"),
    logLevel: "warn",
    server: { host: "127.0.0.1", port: 0, strictPort: false, fs: { allow: [frontendDir] }, hmr: false },
  });
  await server.listen();
  browser = await launchPlainBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  removeTempDirs();
});

async function openFixture(theme) {
  const page = await newPage(browser, { viewport: { width: 1100, height: 1100 }, locale: "zh-TW", timezoneId: "UTC" });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  await page.addInitScript((data) => {
    window.__RECORDED_STREAM__ = data;
  }, recording);
  const { port } = server.httpServer.address();
  await page.goto(`http://127.0.0.1:${port}/?theme=${theme}`);
  await page.waitForSelector("html[data-replay-done]");
  return { page, errors };
}

const LIVE_CHART = ".realtime-fixture > .realtime-torque-chart canvas";
const DIALOG_CHART = "dialog.work-result-dialog .realtime-torque-chart canvas";
const STORED_CHART = ".stored-curve .realtime-torque-chart canvas";

// How many pixels of a chart's canvas have exactly each colour.
function countColours(page, colours, selector = LIVE_CHART) {
  return page.evaluate(({ wanted, selector }) => {
    const canvas = document.querySelector(selector);
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    const counts = Object.fromEntries(Object.keys(wanted).map((name) => [name, 0]));
    for (let i = 0; i < data.length; i += 4) {
      for (const [name, [r, g, b]] of Object.entries(wanted)) {
        if (data[i] === r && data[i + 1] === g && data[i + 2] === b) counts[name] += 1;
      }
    }
    return counts;
  }, { wanted: colours, selector });
}

// Waits until the colour counts of a chart's canvas satisfy `enough` (the chart draws in frames of its own after its
// data or the theme changed); gives them.
async function drawnColours(what, page, colours, enough, selector = LIVE_CHART) {
  let counts = null;
  try {
    await until(what, async () => enough((counts = await countColours(page, colours, selector))));
  } catch (error) {
    throw new Error(`${error.message}: ${JSON.stringify(counts)}`);
  }
  return counts;
}

function shot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  return page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true });
}

test("the recorded cycle is charted with its limits and release, judged, and follows the theme", async () => {
  const { page, errors } = await openFixture("dark");
  // The last points reach the result panel in the chart's next frame.
  await until("the cycle judged", async () => (await page.textContent(".work-result-status strong")) !== "等待中");
  assert.match(await page.textContent("[data-stream-status]"), /^串流中 /);
  const chart = page.locator(".realtime-fixture > .realtime-torque-chart");
  assert.equal(await chart.getAttribute("aria-label"), "即時扭矩圖表");
  assert.deepEqual(await chart.locator("[data-legend-key]").evaluateAll((items) => items.map((item) => item.dataset.legendKey)), [
    "torque-live",
    "torque-upper",
    "torque-target",
    "torque-lower",
    "angle-live",
    "angle-upper",
    "angle-target",
    "angle-lower",
  ]);
  // The cycle rose past the upper limit of 14.7 N·m: NOK with the marker before the peak.
  assert.equal(await page.textContent(".work-result-status strong"), "NOK");
  assert.match(await page.textContent('[data-result-reading="torque"] .work-result-number'), /^>1[45]\.\d\d$/);
  assert.equal(await page.locator('[data-result-reading="torque"] [data-range-pointer]').count(), 1);

  const darkColours = { ...PALETTE.dark, lightTorque: PALETTE.light.torque };
  const dark = await drawnColours(
    "the cycle drawn",
    page,
    darkColours,
    (counts) => counts.torque > 50 && counts.angle > 50 && counts.upper > 20,
  );
  assert.ok(dark.torque > 50 && dark.angle > 50 && dark.upper > 20, JSON.stringify(dark));
  assert.equal(dark.lightTorque, 0);
  await shot(page, "realtime-chart-dark");

  // The tooltip follows the curve under the cursor and hides when the cursor leaves the data.
  const plot = await chart.locator(".u-over").boundingBox();
  await page.mouse.move(plot.x + plot.width * 0.5, plot.y + plot.height * 0.5);
  const tooltip = chart.locator(".realtime-torque-chart-tooltip");
  await tooltip.waitFor({ state: "visible" });
  assert.match(await tooltip.textContent(), /^時間 \(s\): \d+\.\d\d \/ 即時扭矩: \d+\.\d\d N·m \/ 即時角度: \d+\.\d°$/);
  await page.mouse.move(plot.x - 5, plot.y + plot.height * 0.5);
  await tooltip.waitFor({ state: "hidden" });

  await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
  const lightColours = { ...PALETTE.light, darkTorque: PALETTE.dark.torque };
  const light = await drawnColours(
    "the chart redrawn in the light theme",
    page,
    lightColours,
    (counts) => counts.torque > 50 && counts.angle > 50 && counts.upper > 20 && counts.darkTorque === 0,
  );
  assert.ok(light.torque > 50 && light.angle > 50 && light.upper > 20, JSON.stringify(light));
  assert.equal(light.darkTorque, 0);
  await shot(page, "realtime-chart-light");

  // The chart in the result panel's dialog got no data while the dialog was closed; opened, it draws the newest.
  const dialog = page.locator("dialog.work-result-dialog");
  assert.equal((await countColours(page, PALETTE.light, DIALOG_CHART)).torque, 0);
  await page.click(".work-result-chart-button");
  assert.equal(await dialog.evaluate((element) => element.open), true);
  assert.equal(await dialog.locator(".work-result-dialog-summary .status-nok").textContent(), "NOK");
  await drawnColours("the dialog's chart drawn", page, PALETTE.light, (counts) => counts.torque > 50, DIALOG_CHART);
  await shot(page, "realtime-result-dialog-light");
  await page.keyboard.press("Escape");
  assert.equal(await dialog.evaluate((element) => element.open), false);
  // The stored curve is a snapshot: a changed series property leaves its drawing as it was.
  const drawing = () => page.locator(STORED_CHART).evaluate((canvas) => canvas.toDataURL());
  await drawnColours("the stored curve drawn", page, PALETTE.light, (counts) => counts.torque > 50, STORED_CHART);
  const before = await drawing();
  await page.evaluate(() => window.__halveSnapshotSeries());
  // A check that the drawing does NOT change: a slow machine sees less in this time, never a false failure.
  await page.waitForTimeout(100);
  assert.equal(await drawing(), before);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the light theme from the start draws the same cycle in the light colours", async () => {
  const { page, errors } = await openFixture("light");
  const colours = { ...PALETTE.light, darkTorque: PALETTE.dark.torque };
  const counts = await drawnColours("the cycle drawn", page, colours, (drawn) => drawn.torque > 50);
  assert.ok(counts.torque > 50, JSON.stringify(counts));
  assert.equal(counts.darkTorque, 0);
  assert.deepEqual(errors, []);
  await page.close();
});
