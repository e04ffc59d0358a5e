// The harness the end-to-end scripts share: the program under test started as a real process with a private home,
// Debian's Chromium driven by playwright-core, and the few page steps every front-end script takes.
//
// Environment: KESTRANE_E2E_COMMAND   JSON array, the program and its arguments (for the scripts that start it)
//              KESTRANE_FRONTEND_DIR  the front-end folder whose node_modules hold playwright-core
//              KESTRANE_E2E_CHROMIUM  the Chromium to drive (default /usr/bin/chromium)
//              KESTRANE_E2E_ARTIFACTS the folder for the screenshots
//              KESTRANE_E2E_TRACE     a folder for a playwright trace of each browser (none when not set)
//
// Waiting. A script never sleeps for something to happen: it waits for the thing itself (a page state, a call's
// answer, a line of a child process, a frame the simulator heard) with until() or playwright's own waits, all
// bounded by the one deadline below. The deadline only decides how long a real fault takes to be reported, so it
// is generous enough for a machine ten times slower than a quiet one.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createRequire } from "node:module";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";

export const frontendDir = process.env.KESTRANE_FRONTEND_DIR;
assert.ok(frontendDir, "KESTRANE_FRONTEND_DIR must be set");
export const { chromium } = createRequire(path.join(frontendDir, "package.json"))("playwright-core");
const chromiumPath = process.env.KESTRANE_E2E_CHROMIUM ?? "/usr/bin/chromium";
const artifacts = process.env.KESTRANE_E2E_ARTIFACTS ?? path.join(tmpdir(), "kestrane-e2e-artifacts");

// The longest any one wait may take: until(), playwright's actions and waits, sqlite3's wait for the program's
// write lock, a simulator's answer.
export const WAIT_MS = 60000;
// The longest the program or Chromium may take to start (the program hashes the initial password at its first
// start).
export const LAUNCH_WAIT_MS = 90000;

// Flags for a headless Chromium that talks to nothing but the page under test.
export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const temps = [];

// A fresh folder under the system's temp folder, removed by removeTempDirs().
export function tempDir(prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  temps.push(dir);
  return dir;
}

export function removeTempDirs() {
  for (const dir of temps.splice(0)) rmSync(dir, { recursive: true, force: true });
}

// A "read-api.json" that keeps the read API's server off.
export const READ_API_OFF = '{\n  "enabled": false,\n  "bindIp": "127.0.0.1",\n  "port": 8080,\n  "unit": "Nm"\n}';

// The folder of the program's database below `home` (as startProgram lays the XDG folders out).
export function dataFolder(home) {
  return path.join(home, "data", "com.qvx.halvane");
}

// Starts the program with `home` as its home and XDG folders and without a display, so it opens its loopback bridge
// and prints the launch URL. `extraEnv` is laid over the environment. The read API is kept off unless the script
// wrote a "read-api.json" of its own into dataFolder(home) first (with a free port): its default port 8080 is one
// for the whole machine, and tests run side by side.
export function startProgram(home, extraEnv = {}) {
  const settings = path.join(dataFolder(home), "read-api.json");
  if (!existsSync(settings)) {
    mkdirSync(dataFolder(home), { recursive: true });
    writeFileSync(settings, READ_API_OFF);
  }
  const command = JSON.parse(process.env.KESTRANE_E2E_COMMAND ?? "null");
  assert.ok(Array.isArray(command) && command.length > 0, "KESTRANE_E2E_COMMAND must name the program");
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_STATE_HOME: path.join(home, "state"),
    ...extraEnv,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return spawn(command[0], command.slice(1), { env, stdio: ["ignore", "pipe", "inherit"] });
}

// Reads the first line of the program's standard output: the launch URL.
export function firstLine(child, timeoutMs = LAUNCH_WAIT_MS) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`no launch URL within ${timeoutMs} ms`)), timeoutMs);
    child.stdout.on("data", (chunk) => {
      text += chunk.toString();
      const end = text.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the program ended early with status ${code}`));
    });
  });
}

// Ends the program by its pid: SIGTERM, then SIGKILL if it is still running ten seconds later.
export async function stopProgram(child) {
  if (!child || child.exitCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  process.kill(child.pid, "SIGTERM");
  const timer = setTimeout(() => child.exitCode === null && process.kill(child.pid, "SIGKILL"), 10000);
  await exited;
  clearTimeout(timer);
}

// Gives `target` (a browser context or a page) the harness's deadline for every action, wait and navigation that
// names none of its own.
export function withWaitDeadline(target) {
  target.setDefaultTimeout(WAIT_MS);
  target.setDefaultNavigationTimeout(WAIT_MS);
  return target;
}

// Chromium with its own profile folder; `options` are laid over the fixed ones (playwright's persistent context).
export async function launchBrowser(profileDir, { args = CHROMIUM_FLAGS, ...options } = {}) {
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath,
    headless: true,
    timeout: LAUNCH_WAIT_MS,
    ...options,
    args,
  });
  return withWaitDeadline(context);
}

// Chromium without a profile of its own, for pages that need no program; newPage() opens each page in a fresh
// context.
export function launchPlainBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    timeout: LAUNCH_WAIT_MS,
    args: CHROMIUM_FLAGS,
  });
}

// A page of `browser` (launchPlainBrowser) in a context of its own made with `options`.
export async function newPage(browser, options = {}) {
  const context = withWaitDeadline(await browser.newContext(options));
  return context.newPage();
}

// The browser the front-end scripts use: a Traditional Chinese desktop in UTC, 1280 x 800, sound allowed without a
// gesture. Page errors are written to the test's output.
export async function openShellBrowser(profileDir) {
  const context = await launchBrowser(profileDir, {
    locale: "zh-TW",
    timezoneId: "UTC",
    viewport: { width: 1280, height: 800 },
    args: [...CHROMIUM_FLAGS, "--autoplay-policy=no-user-gesture-required"],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => console.error("page error:", error));
  reportPageTrouble(page);
  await traceWhenAsked(context);
  return { context, page };
}

// Writes to the test's output, with the time, what a failed wait would otherwise leave unexplained: the page's
// console errors and warnings and every request that failed or was answered with an error status.
export function reportPageTrouble(page) {
  const stamp = () => new Date().toISOString();
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") {
      console.error(`${stamp()} page console ${message.type()}: ${message.text()}`);
    }
  });
  page.on("requestfailed", (request) => {
    const reason = request.failure()?.errorText;
    console.error(`${stamp()} page request failed: ${request.method()} ${request.url()} ${reason}`);
  });
  page.on("response", (response) => {
    if (response.status() < 400) return;
    console.error(`${stamp()} page request answered ${response.status()}: ${response.url()}`);
  });
  const open = new Map();
  pendingRequests.set(page, open);
  page.on("request", (request) => open.set(request, performance.now()));
  for (const settled of ["requestfinished", "requestfailed"]) page.on(settled, (request) => open.delete(request));
}

// The requests of each page watched by reportPageTrouble() that have not finished yet, each with when it was sent.
const pendingRequests = new WeakMap();

// What the page shows and waits for now, for a wait that failed: the requests still out (a call by its command
// name), how long each has been, and the start of the page panel's markup.
export async function pageWaitReport(page) {
  const now = performance.now();
  const requests = [...(pendingRequests.get(page) ?? new Map())].map(([request, sent]) => {
    let name = "";
    try {
      name = request.url().endsWith("/invoke") ? ` ${JSON.parse(request.postData() ?? "{}").name}` : "";
    } catch {
      name = " (unreadable call)";
    }
    return `  ${request.method()} ${request.url()}${name}, out for ${Math.round(now - sent)} ms`;
  });
  const panel = await page
    .evaluate(() => document.querySelector("#kestrane-panel")?.outerHTML.slice(0, 600) ?? "(no page panel)")
    .catch((error) => `(the page did not answer: ${error.message})`);
  return [`requests still out: ${requests.length}`, ...requests, `page panel: ${panel}`].join("\n");
}

// Waits for `locator` as locator.waitFor() does; a wait that fails is passed on with pageWaitReport() added.
export async function waitExplained(page, locator, options) {
  try {
    await locator.waitFor(options);
  } catch (error) {
    error.message += `\n${await pageWaitReport(page)}`;
    throw error;
  }
}

// With KESTRANE_E2E_TRACE naming a folder, records a playwright trace of `context` (actions, network, console,
// DOM snapshots) into a new zip there, written when the context is closed.
async function traceWhenAsked(context) {
  const folder = process.env.KESTRANE_E2E_TRACE;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  const file = path.join(mkdtempSync(path.join(folder, "trace-")), "trace.zip");
  await context.tracing.start({ screenshots: true, snapshots: true });
  const close = context.close.bind(context);
  context.close = async (...args) => {
    await context.tracing.stop({ path: file }).catch((error) => console.error("trace not saved:", error));
    console.error(`playwright trace: ${file}`);
    return close(...args);
  };
}

// Starts the program with the seeded administrator's `adminPassword` in UTC (and `extraEnv` laid over that) and
// opens the front-end scripts' browser on it, all in a fresh home folder named after `prefix`. Gives { server,
// launchUrl, context, page, home }; if a step fails, what was started is stopped before the error is passed on.
export async function startShell(prefix, adminPassword, extraEnv = {}) {
  const home = tempDir(prefix);
  const server = startProgram(home, { KESTRANE_INITIAL_ADMIN_PASSWORD: adminPassword, TZ: "UTC", ...extraEnv });
  try {
    const launchUrl = await firstLine(server);
    const { context, page } = await openShellBrowser(path.join(home, "profile"));
    return { server, launchUrl, context, page, home };
  } catch (error) {
    await stopProgram(server);
    throw error;
  }
}

// Closes the browser, stops the program and removes the temp folders; any of them may be missing.
export async function stopShell({ server, context }) {
  if (context) await context.close().catch(() => {});
  await stopProgram(server);
  removeTempDirs();
}

export async function signIn(page, username, password) {
  await page.fill("#login-username", username);
  await page.fill("#login-password", password);
  await page.click(".qvx-login-form button[type=submit]");
}

// Unfolds the navigation rail when it is collapsed.
export async function openRail(page) {
  if (/qvx-sidebar--collapsed/.test((await page.locator("#qvx-navigation").getAttribute("class")) ?? "")) {
    await page.click(".qvx-toprail-toggle");
  }
}

// Opens the system settings page `key` through the rail and the settings navigation, then waits for `ready` (by
// default the page's own content area).
export async function openSettingsPage(page, key, ready = `.settings-content[data-page-id=${key}]`) {
  await openRail(page);
  await page.click("#kestrane-tab-System_Settings");
  await page.locator(".settings-panel").waitFor();
  await page.click(`.settings-nav button[data-settings-page=${key}]`);
  await page.locator(ready).waitFor();
}

// Signs out through the rail's footer and waits for the sign-in page.
export async function signOut(page) {
  await openRail(page);
  await page.click(".qvx-footer-action[data-action=sign-out]");
  await page.locator("#system-login-title").waitFor();
}

export const themeOf = (page) => page.evaluate(() => document.documentElement.getAttribute("data-theme"));

// A full-page screenshot named `<name>.png` in the artifacts folder.
export function screenshot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  return page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true, animations: "disabled" });
}

// Runs `sql` with the sqlite3 program on the database of the program started with `home`; gives its output. It
// waits for the program's own write transactions as long as any other wait, as the program waits for other
// writers.
export function sqliteInHome(home, sql) {
  const base = path.join(home, "data");
  const folder = readdirSync(base).find((name) => existsSync(path.join(base, name, "kestrane.sqlite3")));
  assert.ok(folder, "the program's database");
  return execFileSync("sqlite3", ["-cmd", `.timeout ${WAIT_MS}`, path.join(base, folder, "kestrane.sqlite3"), sql])
    .toString()
    .trim();
}

// A command sent from `page` with its bridge key, beside the front-end's own calls; gives the answer record
// ({ok} or {error}).
export function invokeFromPage(page, name, args) {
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

// Keeps, in every document `context` loads from now on, when each of the page's calls left and when its answer came
// back, on the page's own clock (performance.now()): callTimes() reads them. Gaps measured there are the
// front-end's own, whatever delays the test's view of the calls.
export function traceCallTimes(context) {
  return context.addInitScript(() => {
    const calls = (window.__kestraneCallTimes = []);
    const send = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      let call = null;
      if (String(input).endsWith("/invoke") && typeof init?.body === "string") {
        try {
          const { name, args } = JSON.parse(init.body);
          call = { name, args, sent: performance.now(), answered: null };
        } catch {
          call = null;
        }
      }
      if (call) calls.push(call);
      const response = await send(input, init);
      if (call) call.answered = performance.now();
      return response;
    };
  });
}

// The calls of `name` that traceCallTimes() saw in `page`'s document, oldest first: { args, sent, answered }
// (answered null while the answer is still out).
export function callTimes(page, name) {
  return page.evaluate(
    (wanted) =>
      (window.__kestraneCallTimes ?? [])
        .filter((call) => call.name === wanted)
        .map(({ args, sent, answered }) => ({ args, sent, answered })),
    name,
  );
}

// Appends to `events` every back-end event (`{ event, payload }`) that reaches `page` over its WebSocket from now
// on, as soon as the browser has it: an event that only changes state inside the page can be waited for here.
export function watchBackendEvents(page, events = []) {
  page.on("websocket", (socket) => {
    socket.on("framereceived", ({ payload }) => {
      if (typeof payload !== "string") return;
      try {
        const message = JSON.parse(payload);
        const event = message?.kind === "channel" ? message.payload : null;
        if (typeof event?.event === "string") events.push({ event: event.event, payload: event.payload });
      } catch {
        // Not a message of the bridge.
      }
    });
  });
  return events;
}

// Waits until `predicate` (which may answer a promise) holds, looking every 25 ms; fails naming `what` after
// `timeoutMs`.
export async function until(what, predicate, timeoutMs = WAIT_MS) {
  const deadline = performance.now() + timeoutMs;
  for (;;) {
    if (await predicate()) return;
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Appends each whole line that `stream` gives to `lines`.
export function lineReader(stream, lines) {
  let pending = "";
  stream.on("data", (chunk) => {
    pending += chunk.toString();
    const parts = pending.split("\n");
    pending = parts.pop();
    lines.push(...parts);
  });
}

// The serial-port list the program is started with (KESTRANE_TEST_SERIAL_PORTS) when each of `links` is a USB
// receiver of the kind the program detects.
export const usbReceiverPorts = (...links) => links.map((link) => `${link}=usb:0403:6015`).join(";");

// One tools/rf-sim receiver (the program named by KESTRANE_RF_SIM) behind the symbolic link `link`, started with
// `args`. Gives { child, link, out, heard, command }: its answers on standard output, the host frames it heard on
// standard error, and command(json) that sends one control command and waits for its answer line.
export async function startRfSim(link, args = []) {
  const program = process.env.KESTRANE_RF_SIM;
  assert.ok(program, "KESTRANE_RF_SIM must name the simulator");
  const sim = { link, out: [], heard: [] };
  sim.child = spawn(program, ["--link", link, ...args], { stdio: ["pipe", "pipe", "pipe"] });
  lineReader(sim.child.stdout, sim.out);
  lineReader(sim.child.stderr, sim.heard);
  sim.command = (command) => {
    const count = sim.out.length;
    sim.child.stdin.write(`${JSON.stringify(command)}\n`);
    return until(`rf-sim to answer ${command.cmd}`, () => sim.out.length > count);
  };
  await until("rf-sim's slave path", () => sim.out.length > 0);
  return sim;
}

// Ends a child process started by a script with SIGTERM and waits for it; one that is missing or already ended is
// left alone.
export async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  await exited;
}

// A free TCP port for a listener the program starts later from a setting written beforehand: below the kernel's
// ephemeral range, where no client connection of the machine takes its local port (a port the kernel picks for
// port 0 is soon some other test's client end), from a random place so that tests side by side seldom meet.
export async function freeListenPort() {
  let floor = 32768;
  try {
    floor = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]) || floor;
  } catch {
    // no such file: the usual floor
  }
  const [first, last] = floor > 16384 + 1024 ? [floor - 16384, floor - 1] : [49152, 65535];
  for (let attempt = 0; attempt < 256; attempt += 1) {
    const port = first + Math.floor(Math.random() * (last - first + 1));
    const free = await new Promise((resolve) => {
      const probe = createServer();
      probe.once("error", () => resolve(false));
      probe.listen(port, "0.0.0.0", () => probe.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error("no free port below the ephemeral range");
}
