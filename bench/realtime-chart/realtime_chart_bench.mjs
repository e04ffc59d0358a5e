// The realtime chart's drawing cost in Chromium: a 600-point cycle with its angle and six limit lines updated at 60
// and at 30 updates per second through RealtimeTorqueChart, against a plain uPlot with linear paths on the same data
// and series (the reference, measured in the same run). The page is the production build of
// frontend/fixtures/realtime-chart/bench.html, served by Vite's preview server.
//
// Prints per rate: the animation frame interval (p50, p95) while the chart updates, the update cost (p50, p95: data
// handed over until drawn) of both, and their ratio; then whether the budget (p95 frame interval <= 17 ms at both
// rates) is met. KESTRANE_BENCH_SMOKE=1 runs each case for half a second.
//
// Environment: KESTRANE_FRONTEND_DIR (the front-end folder), KESTRANE_E2E_CHROMIUM (default /usr/bin/chromium).
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const frontendDir = process.env.KESTRANE_FRONTEND_DIR;
assert.ok(frontendDir, "KESTRANE_FRONTEND_DIR must be set");
const smoke = process.env.KESTRANE_BENCH_SMOKE === "1";
const runMs = smoke ? 500 : 5000;
const FRAME_BUDGET_MS = 17;
const { chromium } = createRequire(path.join(frontendDir, "package.json"))("playwright-core");
const vite = await import(pathToFileURL(path.join(frontendDir, "node_modules/vite/dist/node/index.js")));

const fixtureRoot = path.join(frontendDir, "fixtures/realtime-chart");
const outDir = mkdtempSync(path.join(tmpdir(), "kestrane-chart-bench-"));
let server;
let browser;
const fixed = (value) => value.toFixed(2);

try {
  const common = { configFile: path.join(frontendDir, "vite.config.ts"), root: fixtureRoot, logLevel: "warn" };
  await vite.build({
    ...common,
    // One page with every language table: its size is no concern here.
    build: {
      outDir,
      emptyOutDir: true,
      chunkSizeWarningLimit: 10000,
      rollupOptions: { input: path.join(fixtureRoot, "bench.html") },
    },
  });
  server = await vite.preview({ ...common, build: { outDir }, preview: { host: "127.0.0.1", port: 0 } });
  const { port } = server.httpServer.address();
  browser = await chromium.launch({
    executablePath: process.env.KESTRANE_E2E_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--no-first-run", "--disable-background-networking"],
  });

  async function run(mode, rate) {
    const page = await browser.newPage({ viewport: { width: 1000, height: 500 } });
    const errors = [];
    page.on("pageerror", (error) => errors.push(error));
    await page.goto(`http://127.0.0.1:${port}/bench.html?mode=${mode}&rate=${rate}&ms=${runMs}`);
    await page.waitForFunction(() => window.__BENCH_RESULT__ !== undefined, null, { timeout: runMs + 30000 });
    const result = await page.evaluate(() => window.__BENCH_RESULT__);
    await page.close();
    assert.deepEqual(errors, []);
    assert.ok(result.updates > 0, `${mode} at ${rate}/s made no update`);
    assert.equal(result.rebuilt, false, `${mode} at ${rate}/s built its plot again for new data`);
    return result;
  }

  let met = true;
  for (const rate of [60, 30]) {
    const chart = await run("chart", rate);
    const plain = await run("plain", rate);
    met &&= chart.frameP95 <= FRAME_BUDGET_MS;
    console.log(
      `realtime chart: ${rate} updates/s: frame interval ms p50 ${fixed(chart.frameP50)} p95 ${fixed(chart.frameP95)}; ` +
        `update ms p50 ${fixed(chart.updateP50)} p95 ${fixed(chart.updateP95)}; plain uPlot (linear): frame interval ` +
        `p95 ${fixed(plain.frameP95)}, update ms p50 ${fixed(plain.updateP50)} p95 ${fixed(plain.updateP95)}; ` +
        `update ratio p50 ${fixed(chart.updateP50 / plain.updateP50)}`,
    );
  }
  console.log(`realtime chart: budget p95 frame interval <= ${FRAME_BUDGET_MS} ms at 60 and 30 updates/s: ${met ? "met" : "MISSED"}`);
} finally {
  await browser?.close();
  await server?.close();
  rmSync(outDir, { recursive: true, force: true });
}
