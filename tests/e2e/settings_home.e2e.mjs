// The settings panel's frame and home page, end to end: the headless program, Chromium signed in as the seeded
// administrator ("[A]"). The panel's layout at five window widths, read from the computed styles; the home page's
// choice dialog with its focus trap, closing paths, keys and type-ahead; a torque unit kept in local storage, the
// force unit kept only while the panel lives, Arabic turning the document right to left; and home's title shrunk to
// fit a narrow top rail and given its own size back when home is left.
import assert from "node:assert/strict";
import { after, afterEach, before, test } from "node:test";

import { openRail, screenshot, signIn, startShell, stopShell, until } from "./harness.mjs";

const ADMIN_PASSWORD = "settings home e2e password";

let shell;
let page;

const active = () =>
  page.evaluate(() => {
    const element = document.activeElement;
    return {
      tag: element?.tagName ?? "",
      text: element?.textContent ?? "",
      value: element?.getAttribute("data-choice-value") ?? element?.getAttribute("data-preference") ?? "",
      inDialog: element?.closest("[role=dialog]") !== null,
    };
  });
const focusedChoice = async () => (await active()).value;
const stored = (key) => page.evaluate((name) => localStorage.getItem(name), key);
const field = (key) => page.locator(`.preference-field[data-preference=${key}]`);
const dialog = () => page.locator("[role=dialog].choice-dialog");

// Opens the System Settings tab at its home page (a new panel when it was not shown).
async function openSettings() {
  await openRail(page);
  await page.click("#kestrane-tab-System_Settings");
  await page.locator('.settings-content[data-page-id="System_Settings"] [data-screen=GlobalPreferences]').waitFor();
}

async function openChoices(key) {
  await field(key).click();
  await dialog().waitFor();
}

async function choose(key, value) {
  await openChoices(key);
  await page.click(`[role=dialog] [role=option][data-choice-value="${value}"]`);
  await dialog().waitFor({ state: "detached" });
}

// What the modal state of the document is: whether the page outside the dialog is inert and whether it scrolls.
const modalState = () =>
  page.evaluate(() => ({
    fieldInert: document.querySelector(".preference-field")?.closest("[inert]") !== null,
    railInert: document.querySelector(".qvx-toprail")?.closest("[inert]") !== null,
    bodyOverflow: document.body.style.overflow,
  }));

before(async () => {
  shell = await startShell("kestrane-settings-home-", ADMIN_PASSWORD);
  page = shell.page;
  await page.goto(shell.launchUrl);
  await page.locator("#system-login-title").waitFor();
  await signIn(page, "admin", ADMIN_PASSWORD);
  await page.locator(".qvx-shell").waitFor();
  await openSettings();
});

after(() => stopShell(shell ?? {}));

// A test that failed with the dialog open leaves the rest of the page inert; the next test starts without it.
afterEach(async () => {
  if (page && (await dialog().count()) > 0) {
    await page.keyboard.press("Escape");
    await dialog().waitFor({ state: "detached" });
  }
});

test("the panel's layout follows the window width", async () => {
  const layout = () =>
    page.evaluate(() => {
      const panel = getComputedStyle(document.querySelector(".settings-panel"));
      const nav = document.querySelector(".settings-nav");
      const navStyle = nav ? getComputedStyle(nav) : null;
      const select = document.querySelector("select.settings-nav-compact");
      return {
        columns: panel.gridTemplateColumns.split(" ").length,
        firstColumn: panel.gridTemplateColumns.split(" ")[0],
        gap: panel.columnGap,
        padding: panel.paddingTop,
        navDisplay: navStyle?.display ?? null,
        navColumns: navStyle?.display === "grid" ? navStyle.gridTemplateColumns.split(" ").length : null,
        navRule: navStyle ? `${navStyle.borderBottomStyle} ${navStyle.borderBottomWidth}` : null,
        compact: select
          ? {
              first: select.options[0].value,
              groups: [...select.querySelectorAll("optgroup")].map((group) => group.children.length),
            }
          : null,
      };
    });
  const wide = { columns: 2, navDisplay: "flex", navColumns: null, navRule: "none 0px", compact: null };
  const grid = { columns: 1, navDisplay: "grid", navColumns: 2, navRule: "solid 1px", compact: null, padding: "16px" };
  const cases = [
    [1280, { ...wide, firstColumn: "240px", gap: "28px", padding: "24px" }],
    [1000, { ...wide, firstColumn: "200px", gap: "20px", padding: "24px" }],
    [720, grid],
    [421, grid],
    [420, { columns: 1, navDisplay: null, padding: "16px", compact: { first: "home", groups: [3, 2, 3] } }],
  ];
  for (const [width, expected] of cases) {
    await page.setViewportSize({ width, height: 800 });
    await until(`the navigation at ${width} px`, async () => (await page.locator("select.settings-nav-compact").count() > 0) === (width <= 420));
    const seen = await layout();
    assert.deepEqual(Object.fromEntries(Object.keys(expected).map((key) => [key, seen[key]])), expected, `at ${width} px`);
    await screenshot(page, `settings-home-${width}`);
  }

  // The drop-down opens the page chosen in it; home comes back through its first option.
  await page.selectOption("select.settings-nav-compact", "Indicator_light_settings");
  await page.locator('.settings-content[data-page-id="Indicator_light_settings"]').waitFor();
  await page.selectOption("select.settings-nav-compact", "home");
  await page.locator('.settings-content[data-page-id="System_Settings"]').waitFor();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.locator(".settings-nav").waitFor();
});

test("the choice dialog keeps the focus inside, closes three ways and gives the focus back", async () => {
  await openChoices("torqueUnit");
  assert.equal(await page.locator("[role=dialog] h2").textContent(), "扭矩單位");
  assert.equal(await page.locator("[role=dialog] [role=listbox]").getAttribute("aria-label"), "扭矩單位");
  assert.deepEqual(await active(), { tag: "BUTTON", text: "取消", value: "", inDialog: true }, "focus starts on cancel");
  assert.deepEqual(await modalState(), { fieldInert: true, railInert: true, bodyOverflow: "hidden" });
  // The backdrop covers the frame's fixed buttons as well.
  const atToggle = await page.evaluate(() => {
    const box = document.querySelector(".qvx-toprail .hmi-theme-toggle").getBoundingClientRect();
    return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)?.className;
  });
  assert.equal(atToggle, "choice-dialog-backdrop");
  const columns = await page
    .locator("[role=listbox]")
    .evaluate((list) => getComputedStyle(list).gridTemplateColumns.split(" ").length);
  assert.equal(columns, 3);
  assert.deepEqual(
    await page.locator("[role=option][aria-selected=true]").evaluateAll((options) => options.map((o) => o.textContent)),
    ["✓N·m (NEWTON METER)"],
    "the current unit is marked",
  );

  // Tab runs through the six choices and comes back to cancel; Shift+Tab from cancel goes to the last choice.
  const order = [];
  for (let step = 0; step < 7; step += 1) {
    await page.keyboard.press("Tab");
    order.push((await active()).value || (await active()).text);
  }
  assert.deepEqual(order, ["Kgf-cm", "Kgf-m", "Nm", "Ozf-in", "Lbf-in", "Lbf-ft", "取消"]);
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focusedChoice(), "Lbf-ft");
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focusedChoice(), "Lbf-in");

  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  assert.deepEqual(await active(), { tag: "BUTTON", text: "扭矩單位N·m (NEWTON METER)⌄", value: "torqueUnit", inDialog: false });
  assert.deepEqual(await modalState(), { fieldInert: false, railInert: false, bodyOverflow: "" });
  assert.equal(await stored("kestrane:torque-unit"), null, "Escape changes nothing");

  // The backdrop (outside the dialog box) and cancel close it too.
  await openChoices("forceUnit");
  assert.equal(await page.locator("[role=dialog] [role=listbox]").getAttribute("aria-label"), "力單位選擇");
  await page.mouse.click(3, 795);
  await dialog().waitFor({ state: "detached" });
  assert.equal(await focusedChoice(), "forceUnit");
  await openChoices("language");
  await page.click("[role=dialog] .choice-dialog-cancel");
  await dialog().waitFor({ state: "detached" });
  assert.equal(await focusedChoice(), "language");
  assert.deepEqual(await modalState(), { fieldInert: false, railInert: false, bodyOverflow: "" });
  assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-TW");
});

test("the arrow keys stop at the ends, Home and End jump, and typing searches the labels", async () => {
  await openChoices("language");
  assert.equal(await page.locator("[role=listbox]").evaluate((list) => getComputedStyle(list).gridTemplateColumns.split(" ").length), 4);
  await page.keyboard.press("Tab");
  assert.equal(await focusedChoice(), "zh-TW");
  await screenshot(page, "settings-home-language-choices");
  const keys = [
    ["ArrowUp", "zh-TW"],
    ["ArrowDown", "en"],
    ["End", "ar"],
    ["ArrowDown", "ar"],
    ["ArrowUp", "ru"],
    ["Home", "zh-TW"],
  ];
  for (const [key, expected] of keys) {
    await page.keyboard.press(key);
    assert.equal(await focusedChoice(), expected, `after ${key}`);
  }

  // The same letter twice moves on to the next label with it; two letters find the label starting with both.
  await page.keyboard.type("ee");
  assert.equal(await focusedChoice(), "es");
  await page.keyboard.press("Home");
  // A pause of more than a second: the user's own, so the next letter starts a new search text.
  await page.waitForTimeout(1100);
  await page.keyboard.type("es");
  assert.equal(await focusedChoice(), "es", "past English, which starts with only one of them");
  await page.waitForTimeout(1100);
  await page.keyboard.press("d");
  assert.equal(await focusedChoice(), "de");
  await page.waitForTimeout(1100);
  await page.keyboard.press("e");
  assert.equal(await focusedChoice(), "en", "after the pause the search starts again and wraps round");
  await page.waitForTimeout(1100);
  await page.keyboard.press("x");
  assert.equal(await focusedChoice(), "en", "no match keeps the focus");
  await page.keyboard.press("Control+f");
  assert.equal(await focusedChoice(), "en", "a key with Ctrl is no search character");
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-TW");
});

test("a torque unit is stored, the force unit lives with the panel, Arabic turns the page right to left", async () => {
  // A stored unit that is not one of the six reads as N·m.
  await page.evaluate(() => localStorage.setItem("kestrane:torque-unit", "Gf-cm"));
  await page.click(".settings-nav button[data-settings-page=Torque_multiplier]");
  await page.locator(".settings-content[data-page-id=Torque_multiplier]").waitFor();
  await page.click(".settings-nav button[data-settings-page=home]");
  assert.equal(await field("torqueUnit").locator(".preference-field-value").textContent(), "N·m (NEWTON METER)");

  await choose("torqueUnit", "Lbf-in");
  assert.equal(await stored("kestrane:torque-unit"), "Lbf-in");
  assert.equal(await field("torqueUnit").locator(".preference-field-value").textContent(), "lbf·in (POUND-FORCE INCH)");
  await openChoices("torqueUnit");
  assert.deepEqual(
    await page.locator("[role=option][aria-selected=true]").evaluateAll((options) => options.map((o) => o.dataset.choiceValue)),
    ["Lbf-in"],
  );
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });

  // The force unit survives a visit to another page of the panel but not a new panel; nothing stores it.
  const before = await page.evaluate(() => Object.keys(localStorage).sort());
  await choose("forceUnit", "lbf");
  assert.equal(await field("forceUnit").locator(".preference-field-value").textContent(), "lbf (POUND-FORCE)");
  await page.click(".settings-nav button[data-settings-page=Torque_multiplier]");
  await page.locator(".settings-content[data-page-id=Torque_multiplier]").waitFor();
  await page.click(".settings-nav button[data-settings-page=home]");
  assert.equal(await field("forceUnit").locator(".preference-field-value").textContent(), "lbf (POUND-FORCE)");
  assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).sort()), before);
  await openRail(page);
  await page.click("#kestrane-tab-Torque_wrench");
  await page.locator(".settings-panel").waitFor({ state: "detached" });
  await openSettings();
  assert.equal(await field("forceUnit").locator(".preference-field-value").textContent(), "kN (KILONEWTON)");
  assert.equal(await field("torqueUnit").locator(".preference-field-value").textContent(), "lbf·in (POUND-FORCE INCH)");

  await choose("language", "ar");
  assert.deepEqual(
    await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir, getComputedStyle(document.body).direction]),
    ["ar", "rtl", "rtl"],
  );
  assert.equal(await stored("kestrane:language"), "ar");
  assert.equal(await field("language").locator(".preference-field-label").textContent(), "اللغة");
  await screenshot(page, "settings-home-ar");
  await choose("language", "zh-TW");
  assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ["zh-TW", "ltr"]);
});

test("home's title is shrunk to fit a narrow top rail and gets its own size back on leaving home", async () => {
  await choose("language", "de");
  const title = page.locator("#qvx-toprail-page-slot .qvx-toprail-title h1");
  await until("the German title", async () => (await title.textContent()) === "Systemeinstellungen");
  assert.equal(await title.evaluate((h1) => h1.style.fontSize), "", "a wide rail leaves the title alone");
  await page.setViewportSize({ width: 360, height: 800 });
  const fits = () =>
    title.evaluate((h1) => {
      const box = h1.closest(".qvx-toprail-title").getBoundingClientRect().width;
      return { inline: h1.style.fontSize, fits: h1.scrollWidth <= Math.ceil(box) };
    });
  await until("the title shrunk", async () => (await fits()).inline !== "");
  const shrunk = await fits();
  assert.match(shrunk.inline, /^\d+(\.\d{1,2})?px$/);
  assert.ok(shrunk.fits, JSON.stringify(shrunk));

  await page.selectOption("select.settings-nav-compact", "Torque_multiplier");
  await page.locator(".settings-content[data-page-id=Torque_multiplier]").waitFor();
  assert.equal(await title.evaluate((h1) => h1.style.fontSize), "", "the sub-page's title has its own size");

  await page.selectOption("select.settings-nav-compact", "home");
  await until("home's title shrunk again", async () => (await fits()).inline !== "");
  await page.setViewportSize({ width: 1280, height: 800 });
  await until("the title at its own size in a wide window", async () => (await fits()).inline === "");
  await choose("language", "zh-TW");
});
