// End-to-end test of the front-end shell against the real program (`kestrane --headless`): the sign-in page, a
// wrong password, signing in as the seeded administrator, the frame and its rail, the language and theme kept
// across a reload, and signing out. Screenshots of the sign-in page and the frame in both themes go to
// KESTRANE_E2E_ARTIFACTS.
//
// Environment: KESTRANE_E2E_COMMAND   JSON array, the program and its arguments
//              KESTRANE_FRONTEND_DIR  the front-end folder whose node_modules hold playwright-core
//              KESTRANE_E2E_ARTIFACTS the folder for the screenshots
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { randomBytes } from "node:crypto";

const command = JSON.parse(process.env.KESTRANE_E2E_COMMAND ?? "null");
const frontendDir = process.env.KESTRANE_FRONTEND_DIR;
const artifacts = process.env.KESTRANE_E2E_ARTIFACTS ?? path.join(tmpdir(), "kestrane-e2e-artifacts");
assert.ok(Array.isArray(command) && command.length > 0, "KESTRANE_E2E_COMMAND must name the program");
assert.ok(frontendDir, "KESTRANE_FRONTEND_DIR must be set");
const { chromium } = createRequire(path.join(frontendDir, "package.json"))("playwright-core");
mkdirSync(artifacts, { recursive: true });

const adminPassword = randomBytes(12).toString("hex");
let home;
let server;
let context;
let page;
let launchUrl;

function firstLine(child, timeoutMs) {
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

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), "kestrane-e2e-shell-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_STATE_HOME: path.join(home, "state"),
    KESTRANE_INITIAL_ADMIN_PASSWORD: adminPassword,
    TZ: "UTC",
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  server = spawn(command[0], command.slice(1), { env, stdio: ["ignore", "pipe", "inherit"] });
  launchUrl = await firstLine(server, 30000);
  context = await chromium.launchPersistentContext(path.join(home, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    locale: "zh-TW",
    timezoneId: "UTC",
    viewport: { width: 1280, height: 800 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required"],
  });
  page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => console.error("page error:", error));
});

after(async () => {
  if (context) await context.close().catch(() => {});
  if (server && server.exitCode === null) {
    const exited = new Promise((resolve) => server.once("exit", resolve));
    process.kill(server.pid, "SIGTERM");
    const timer = setTimeout(() => server.exitCode === null && process.kill(server.pid, "SIGKILL"), 10000);
    await exited;
    clearTimeout(timer);
  }
  if (home) rmSync(home, { recursive: true, force: true });
});

const theme = () => page.evaluate(() => document.documentElement.getAttribute("data-theme"));
const shot = (name) =>
  page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true, animations: "disabled" });

async function signIn(username, password) {
  await page.fill("#login-username", username);
  await page.fill("#login-password", password);
  await page.click(".qvx-login-form button[type=submit]");
}

test("the sign-in page shows the form, the version and refuses a wrong password", async () => {
  await page.goto(launchUrl);
  await page.locator("#system-login-title").waitFor();
  assert.equal(await page.locator("#system-login-title").textContent(), "系統登入");
  assert.equal(await page.locator(".qvx-login-brand strong").textContent(), "QVX RF");
  assert.equal(await theme(), "light", "light is the first theme");
  assert.equal(await page.evaluate(() => localStorage.getItem("qvx-theme")), "light");
  assert.match(await page.locator(".qvx-login-version").textContent(), /版本號: 1\.9\.10/);
  await page.locator(".qvx-login-version time").waitFor({ timeout: 10000 });
  assert.equal(await page.locator(".qvx-login-version time").getAttribute("datetime"), "2026-12-02T22:29:28.705Z");
  assert.match(await page.locator(".qvx-login-version time").textContent(), /2026/);
  assert.equal(await page.evaluate(() => document.activeElement?.id), "login-username");
  const logo = page.locator(".qvx-login-logo--light");
  assert.ok(await logo.isVisible(), "the light logo shows in the light theme");
  assert.ok(await page.evaluate(() => document.querySelector(".qvx-login-logo--light").naturalWidth) === 1200);
  await shot("login-light");

  // Hold the sign-in answer back a moment to see the pending form.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route("**/invoke", async (route) => {
    if (JSON.parse(route.request().postData() ?? "{}").name === "login_user") await held;
    await route.continue();
  });
  await signIn("admin", "not-the-password");
  const submit = page.locator(".qvx-login-form button[type=submit]");
  await page.locator(".qvx-login-form[aria-busy=true]").waitFor();
  assert.equal(await submit.textContent(), "登入中…");
  assert.equal(await submit.isDisabled(), true);
  release();
  const error = page.locator(".qvx-login-form .load-error[role=alert]");
  await error.waitFor();
  await page.unrouteAll({ behavior: "wait" });
  assert.equal(await submit.isDisabled(), false);
  assert.equal(await error.textContent(), "用戶名或密碼錯誤");
  assert.equal(await page.inputValue("#login-password"), "not-the-password", "the typed password stays");
  await page.selectOption("#login-language", "en");
  assert.equal(await error.textContent(), "Incorrect username or password", "the error follows the language");
  assert.equal(await submit.textContent(), "Log In");

  await page.click(".hmi-theme-toggle");
  assert.equal(await theme(), "dark");
  assert.ok(await page.locator(".qvx-login-logo--dark").isVisible());
  assert.ok(!(await page.locator(".qvx-login-logo--light").isVisible()));
  await shot("login-dark");
});

test("language and theme survive a reload, which begins signed out", async () => {
  await page.goto(new URL("/", launchUrl).href);
  await page.locator("#system-login-title").waitFor();
  assert.equal(await page.locator("#system-login-title").textContent(), "System Login");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  assert.equal(await theme(), "dark");
  assert.equal(await page.inputValue("#login-language"), "en");
});

test("the administrator signs in, sees the frame and the rail, and signs out", async () => {
  await signIn("admin", adminPassword);
  await page.locator(".qvx-shell").waitFor();
  assert.equal(await theme(), "dark", "signing in keeps the theme");
  const tabs = await page.locator(".qvx-nav-button").evaluateAll((buttons) =>
    buttons.map((b) => [b.dataset.pageId, b.textContent, b.disabled]),
  );
  assert.deepEqual(tabs, [
    ["Torque_wrench", "Torque Wrench", false],
    ["Torque_Angle", "Torque & Angle", false],
    ["Torque_Inspection", "Torque Inspection", false],
    ["Dynamic_Torque", "Power Tool", false],
    ["Batch_Job", "Batch Jobs", false],
    ["System_Settings", "System Settings", false],
    ["Tool_Inspection", "Tool Inspection", false],
  ]);
  assert.equal(await page.locator("#kestrane-tab-Torque_wrench").getAttribute("aria-selected"), "true");
  assert.ok(await page.locator(".qvx-footer-action", { hasText: "User Management" }).isVisible());
  // The work runtime is not built yet: the torque wrench page reports that its settings cannot be read.
  await page.locator(".qvx-main .load-error", { hasText: "Failed to load torque wrench settings." }).waitFor();
  await shot("frame-dark");

  // Keyboard: ArrowLeft wraps from the first tab to the last; the rail stays open.
  await page.focus("#kestrane-tab-Torque_wrench");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await page.locator("#kestrane-tab-Tool_Inspection").getAttribute("aria-selected"), "true");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "kestrane-tab-Tool_Inspection");
  assert.equal(await page.locator("#qvx-navigation").getAttribute("class"), "qvx-sidebar qvx-sidebar--html-shell");

  // A click folds the rail; the records-less settings page shows its title in the top rail.
  await page.click("#kestrane-tab-System_Settings");
  assert.match(await page.locator("#qvx-navigation").getAttribute("class"), /qvx-sidebar--collapsed/);
  assert.equal(await page.locator("#kestrane-panel").getAttribute("data-page-id"), "System_Settings");
  assert.equal(await page.locator("#qvx-toprail-page-slot .qvx-toprail-title h1").textContent(), "System Settings");
  await page.click(".qvx-toprail-toggle");

  await page.click(".qvx-toprail .hmi-theme-toggle");
  assert.equal(await theme(), "light");
  await page.click("#kestrane-tab-Torque_wrench");
  await page.click(".qvx-toprail-toggle");
  await page.locator(".qvx-main .load-error", { hasText: "Failed to load torque wrench settings." }).waitFor();
  await shot("frame-light");

  await page.click(".qvx-footer-action[data-action=sign-out]");
  await page.locator("#system-login-title").waitFor();
  assert.equal(await page.inputValue("#login-username"), "", "sign-out clears the user name");
  assert.equal(await page.locator(".qvx-login-form .load-error").count(), 0);
  assert.equal(await theme(), "light", "the theme carries across sign-out");
  await signIn("admin", adminPassword);
  await page.locator(".qvx-shell").waitFor();
  assert.equal(await page.locator("#kestrane-tab-Torque_wrench").getAttribute("aria-selected"), "true");
  assert.equal(await page.locator(".audio-alarm-unavailable-banner").count(), 0);
});

test("a web view without audio shows the audio warning once signed in", async () => {
  await context.addInitScript(() => {
    delete window.AudioContext;
    delete window.webkitAudioContext;
  });
  await page.reload();
  await page.locator("#system-login-title").waitFor();
  await signIn("admin", adminPassword);
  await page.locator(".qvx-shell").waitFor();
  const banner = page.locator(".audio-alarm-unavailable-banner[role=alert]");
  await banner.waitFor();
  assert.equal(
    await banner.textContent(),
    "PC alarm sound could not play. Check the speaker/audio device and rely on the on-screen indicator instead.",
  );
});
