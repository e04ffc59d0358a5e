// End-to-end test of the front-end shell against the real program (`kestrane --headless`): the sign-in page, a
// wrong password, signing in as the seeded administrator, the frame and its rail, the language and theme kept
// across a reload, and signing out. Screenshots of the sign-in page and the frame in both themes go to
// KESTRANE_E2E_ARTIFACTS.
//
// The environment it reads is described in harness.mjs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { screenshot, signIn as signInAs, startShell, stopShell, themeOf } from "./harness.mjs";

const adminPassword = randomBytes(12).toString("hex");
let server;
let context;
let page;
let launchUrl;

before(async () => {
  ({ server, launchUrl, context, page } = await startShell("kestrane-e2e-shell-", adminPassword));
});

after(() => stopShell({ server, context }));

const theme = () => themeOf(page);
const shot = (name) => screenshot(page, name);
const signIn = (username, password) => signInAs(page, username, password);

test("the sign-in page shows the form, the version and refuses a wrong password", async () => {
  await page.goto(launchUrl);
  await page.locator("#system-login-title").waitFor();
  assert.equal(await page.locator("#system-login-title").textContent(), "系統登入");
  assert.equal(await page.locator(".qvx-login-brand strong").textContent(), "QVX RF");
  assert.equal(await theme(), "light", "light is the first theme");
  assert.equal(await page.evaluate(() => localStorage.getItem("qvx-theme")), "light");
  assert.match(await page.locator(".qvx-login-version").textContent(), /版本號: 1\.9\.10/);
  await page.locator(".qvx-login-version time").waitFor();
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
  // Each tablist owns nothing but tabs and is named by its group's heading; the browser's accessibility tree agrees.
  const tablists = await page.locator("[role=tablist]").evaluateAll((lists) =>
    lists.map((list) => [list.getAttribute("aria-labelledby"), [...list.children].map((c) => c.getAttribute("role"))]),
  );
  assert.deepEqual(tablists, [
    ["kestrane-nav-group-rotary-primary", ["tab", "tab", "tab", "tab", "tab", "tab"]],
    ["kestrane-nav-group-capability", ["tab"]],
  ]);
  assert.ok(await page.getByRole("tablist", { name: "Rotary Sensor" }).getByRole("tab", { name: "Batch Jobs" }).isVisible());
  assert.equal(await page.getByRole("navigation", { name: "Work Mode" }).count(), 1);
  assert.ok(await page.locator(".qvx-footer-action", { hasText: "User Management" }).isVisible());
  // A fresh database has no torque wrench recipe set up: the page settles on its settings form.
  await page.locator(".qvx-main form#kestrane-setup-form").waitFor();
  assert.equal(await page.locator(".qvx-main .load-error", { hasText: "Failed to load torque wrench settings." }).count(), 0);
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
  await page.locator(".qvx-main form#kestrane-setup-form").waitFor();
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
