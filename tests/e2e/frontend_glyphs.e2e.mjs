// End-to-end test of the sign-in page and the frame in Arabic, Thai and Japanese against the real program
// (`kestrane --headless`): the language is chosen with the sign-in page's own selector, Arabic lays the document
// out right to left and the others left to right, and no visible text falls back to a missing-glyph box.
// Screenshots of both screens in each language go to KESTRANE_E2E_ARTIFACTS.
//
// How a missing glyph is detected. Chromium picks a font for every character: the first family of the element's
// font list that has it, else a system font fontconfig offers for it (by the document's language). When no
// installed font has the character, Chromium draws the .notdef box of the element's first font, and that font
// is still reported as the one used. So the fonts reported for an element cannot show a missing glyph on their
// own; what shows it is a character that none of those fonts has. For each element holding visible text the test
// asks Chromium, through the DevTools protocol (CSS.getPlatformFontsForNode), which installed fonts drew its text,
// looks each font up by its PostScript name in fontconfig's list of installed fonts with their character sets
// (`fc-list`), and requires every non-blank character of the text to be in the character set of at least one of
// them. A control element holding a character no installed font has must fail the same check, so the check is
// known to see a box when there is one. Each script's characters must moreover come from its Noto font, the
// font the install list provides for it.
//
// The environment it reads is described in harness.mjs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { randomBytes } from "node:crypto";
import { frontendDir, screenshot, signIn as signInAs, startShell, stopShell, until } from "./harness.mjs";

// The languages under test: the script of their texts and the font that must draw it.
const LANGUAGES = [
  { code: "ar", dir: "rtl", script: /\p{Script=Arabic}/u, font: /^Noto (Sans|Naskh) Arabic( UI)?$/ },
  { code: "th", dir: "ltr", script: /\p{Script=Thai}/u, font: /^Noto Sans Thai( Looped)?( UI)?$/ },
  {
    code: "ja",
    dir: "ltr",
    script: /[\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Han}]/u,
    font: /^Noto Sans CJK JP$/,
  },
];

// Characters that take no glyph of their own: blanks and format controls (direction marks, joiners).
const GLYPHLESS = /[\s\p{Cf}]/u;

const adminPassword = randomBytes(12).toString("hex");
let server;
let context;
let page;
let cdp;
let launchUrl;
let installedFonts;

// Installed fonts by PostScript name: family and character set (fontconfig's hex ranges such as "20-7e a0").
function readInstalledFonts() {
  const listing = execFileSync("fc-list", ["--format", "%{postscriptname}|%{family}|%{charset}\\n"], {
    encoding: "utf8",
  });
  const fonts = new Map();
  for (const line of listing.split("\n")) {
    const [postScriptName, family, charset] = line.split("|");
    if (!postScriptName || charset === undefined) continue;
    const ranges = charset
      .trim()
      .split(/\s+/)
      .filter(Boolean)
      .map((range) => range.split("-").map((hex) => parseInt(hex, 16)))
      .map(([first, last]) => [first, last ?? first]);
    fonts.set(postScriptName, { family, ranges });
  }
  return fonts;
}

function fontHas(font, codePoint) {
  return font.ranges.some(([first, last]) => codePoint >= first && codePoint <= last);
}

before(async () => {
  installedFonts = readInstalledFonts();
  assert.ok(installedFonts.size > 0, "fc-list lists no fonts");
  ({ server, launchUrl, context, page } = await startShell("kestrane-e2e-glyphs-", adminPassword));
  cdp = await context.newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  await page.goto(launchUrl);
  await page.locator("#system-login-title").waitFor();
});

after(() => stopShell({ server, context }));

const shot = (name) => screenshot(page, name);

// Marks every element that directly holds visible text (and every select, whose shown text is its chosen option)
// with data-glyph-probe and returns the text each one shows.
function markVisibleText() {
  return page.evaluate(() => {
    for (const old of document.querySelectorAll("[data-glyph-probe]")) old.removeAttribute("data-glyph-probe");
    const texts = [];
    const mark = (element, text) => {
      let index = element.getAttribute("data-glyph-probe");
      if (index === null) {
        index = String(texts.length);
        element.setAttribute("data-glyph-probe", index);
        texts.push({ tag: element.tagName.toLowerCase(), text: "" });
      }
      texts[Number(index)].text += text;
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (!parent || !node.data.trim() || parent.closest("select, script, style")) continue;
      if (!parent.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      if (![...range.getClientRects()].some((rect) => rect.width > 0 && rect.height > 0)) continue;
      mark(parent, node.data);
    }
    for (const select of document.querySelectorAll("select")) {
      const chosen = select.selectedOptions[0];
      if (chosen && select.checkVisibility({ visibilityProperty: true })) mark(select, chosen.text);
    }
    return texts;
  });
}

// The installed fonts Chromium drew each marked element's text with, by mark. Throws when a marked element left the
// page while it was read.
async function fontsOfMarkedElements() {
  const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
  const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: "[data-glyph-probe]" });
  const fonts = new Map();
  for (const nodeId of nodeIds) {
    const { attributes } = await cdp.send("DOM.getAttributes", { nodeId });
    const index = Number(attributes[attributes.indexOf("data-glyph-probe") + 1]);
    fonts.set(index, (await cdp.send("CSS.getPlatformFontsForNode", { nodeId })).fonts);
  }
  return fonts;
}

// The shown texts with the fonts of each. A page still settling (a notice going, a list filling in) may drop a marked
// element between the marking and the reading: the pair is read again until every marked element was read.
async function shownTextsAndFonts() {
  let shown = null;
  await until("the page to hold still while its fonts are read", async () => {
    const texts = await markVisibleText();
    try {
      const fontsByIndex = await fontsOfMarkedElements();
      shown = { texts, fontsByIndex };
      return fontsByIndex.size === texts.length;
    } catch (error) {
      if (!/Could not find node/.test(String(error?.message))) throw error;
      return false;
    }
  });
  return shown;
}

// The problems found with the shown text: characters no used font has, unknown or embedded fonts, no glyphs.
function glyphProblems(texts, fontsByIndex) {
  const problems = [];
  texts.forEach(({ tag, text }, index) => {
    const where = `<${tag}> "${text.trim().slice(0, 40)}"`;
    const used = fontsByIndex.get(index) ?? [];
    if (used.length === 0) {
      problems.push(`${where}: no font reported`);
      return;
    }
    for (const font of used) {
      if (font.isCustomFont) problems.push(`${where}: embedded font ${font.familyName}`);
      if (/last\s*resort/i.test(font.familyName)) problems.push(`${where}: drawn with ${font.familyName}`);
      if (!installedFonts.has(font.postScriptName)) {
        problems.push(`${where}: ${font.familyName} (${font.postScriptName}) is not an installed font`);
      }
    }
    if (used.reduce((sum, font) => sum + font.glyphCount, 0) === 0) problems.push(`${where}: no glyphs drawn`);
    const known = used.map((font) => installedFonts.get(font.postScriptName)).filter(Boolean);
    const missing = [...new Set(text)].filter(
      (char) => !GLYPHLESS.test(char) && !known.some((font) => fontHas(font, char.codePointAt(0))),
    );
    if (missing.length) {
      const codes = missing.map((char) => `U+${char.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}`);
      problems.push(`${where}: no glyph for ${codes.join(" ")} in ${used.map((font) => font.familyName).join(", ")}`);
    }
  });
  return problems;
}

// A character no installed font has, for the control element.
function uncoveredCharacter() {
  for (const codePoint of [0xe000, 0xf8ff, 0x10fffd]) {
    if (![...installedFonts.values()].some((font) => fontHas(font, codePoint))) return String.fromCodePoint(codePoint);
  }
  throw new Error("every candidate control character has a font");
}

async function assertTextDrawnWithRealGlyphs(screen, language) {
  await page.evaluate(() => document.fonts.ready);
  const { texts, fontsByIndex } = await shownTextsAndFonts();
  assert.deepEqual(glyphProblems(texts, fontsByIndex), [], `${screen} in ${language.code}: missing glyphs`);

  // Each element showing the language's script draws it with the script's own font.
  const scriptElements = texts
    .map((entry, index) => ({ ...entry, index }))
    .filter(({ text }) => language.script.test(text));
  assert.ok(scriptElements.length >= 3, `${screen} in ${language.code} shows too little text in its script`);
  for (const { tag, text, index } of scriptElements) {
    const families = fontsByIndex.get(index).map((font) => font.familyName);
    assert.ok(
      families.some((family) => language.font.test(family)),
      `${screen} in ${language.code}: <${tag}> "${text.trim().slice(0, 40)}" is drawn with ${families.join(", ")}`,
    );
  }

  // The control: the same check on a character nothing can draw must report it.
  const control = uncoveredCharacter();
  await page.evaluate((char) => {
    const probe = document.createElement("span");
    probe.setAttribute("data-glyph-control", "");
    probe.textContent = `A${char}`;
    document.body.append(probe);
  }, control);
  const controlShown = await shownTextsAndFonts();
  const controlProblems = glyphProblems(controlShown.texts, controlShown.fontsByIndex).filter((problem) =>
    problem.startsWith("<span>") && problem.includes(`U+${control.codePointAt(0).toString(16).toUpperCase()}`),
  );
  await page.evaluate(() => document.querySelector("[data-glyph-control]").remove());
  assert.equal(controlProblems.length, 1, "the glyph check does not see a missing glyph");
}

const signIn = (username, password) => signInAs(page, username, password);

// Whether `response` answers the page's call of the command `name` on the bridge.
function isCallOf(response, name) {
  if (new URL(response.url()).pathname !== "/invoke") return false;
  try {
    return response.request().postDataJSON()?.name === name;
  } catch {
    return false;
  }
}

// A text of `language`'s table, to wait for the screen that shows it.
function tableText(language, key) {
  const file = path.join(frontendDir, "src", "i18n", "tables", `${language.code}.json`);
  const table = JSON.parse(readFileSync(file, "utf8"));
  assert.ok(typeof table[key] === "string", `${language.code} has no text for ${key}`);
  return table[key];
}

for (const language of LANGUAGES) {
  test(`sign-in page and frame in ${language.code}: direction and glyphs`, async () => {
    // A reload begins signed out, whatever the test before left.
    await page.goto(new URL("/", launchUrl).href);
    await page.locator("#system-login-title").waitFor();
    await page.selectOption("#login-language", language.code);
    assert.equal(await page.evaluate(() => document.documentElement.lang), language.code);
    assert.equal(await page.evaluate(() => document.documentElement.dir), language.dir);
    assert.equal(await page.evaluate(() => localStorage.getItem("kestrane:language")), language.code);
    // The choice is kept: a reload comes back in the same language and direction.
    await page.goto(new URL("/", launchUrl).href);
    await page.locator("#system-login-title").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dir), language.dir);
    assert.equal(await page.inputValue("#login-language"), language.code);
    assert.match(await page.locator("#system-login-title").textContent(), language.script);
    await assertTextDrawnWithRealGlyphs("sign-in page", language);
    await shot(`glyphs-login-${language.code}`);

    // The frame reads the sync backlog at sign-in: its answer is awaited among the page's calls.
    const syncStatusAnswer = page.waitForResponse((response) => isCallOf(response, "get_sync_status"));
    await signIn("admin", adminPassword);
    await page.locator(".qvx-shell").waitFor();
    const syncStatus = await (await syncStatusAnswer).json();
    assert.deepEqual(
      syncStatus,
      { ok: { pending_outbox_count: 0, attention_outbox_count: 0, mysql_sync_planned: true, mssql_adapter_planned: true } },
      `the sync status in ${language.code}`,
    );
    // The first work page settles on its settings form (no recipe is set up on a fresh database), without the
    // notice of a sync status that could not be read.
    const main = page.locator(".qvx-main");
    await main.locator("form#kestrane-setup-form").waitFor();
    const syncNotice = page.locator(".load-error", { hasText: tableText(language, "pending.https.sync.001") });
    assert.equal(await syncNotice.count(), 0, `the sync status notice shows in ${language.code}`);
    assert.equal(await page.evaluate(() => document.documentElement.dir), language.dir);
    assert.match(await page.locator(".qvx-nav-button").first().textContent(), language.script);
    await assertTextDrawnWithRealGlyphs("frame", language);
    assert.equal(await syncNotice.count(), 0, `the sync status notice came later in ${language.code}`);
    await shot(`glyphs-frame-${language.code}`);

  });
}
