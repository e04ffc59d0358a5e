// Every page of the navigation looks finished at the window's size and the browser's: the headless program with
// tools/rf-sim as its receiver and a paired sensor, Chromium at 1100 x 720 and 1440 x 1000, in both themes, in
// Traditional Chinese and English, with the navigation rail folded and open. On each page, once its own ready
// marker shows: nothing is wider than the viewport (the page body never scrolls sideways), every visible input,
// select and button keeps 12 px from the page body's left and right edges, every radio button and check box sits
// on the row of its label's text, and no label or button clips its text. The work pages are visited with their
// settings forms first (a fresh database) and then with their work screens (profiles saved, the torque wrench page
// holding a result). A failure names the window, the page and the element.
//
// Environment (besides the harness's): KESTRANE_RF_SIM  the rf-sim program
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { signIn, themeOf, until } from "./harness.mjs";
import { startWorkBench } from "./work_page_support.mjs";

const ADMIN_PASSWORD = "page layout e2e password";
const SIZES = [
  { width: 1100, height: 720 },
  { width: 1440, height: 1000 },
];
const THEMES = ["dark", "light"];
const LANGUAGES = ["zh-TW", "en"];
const SETTINGS_PAGES = [
  "home",
  "Sensor_pairing",
  "Torque_Factor",
  "Torque_multiplier",
  "Indicator_light_settings",
  "Communication_settings",
  "Sync_settings",
  "Records_export",
  "Sensor_fault_history",
];

const holder = {};
let bench;

before(async () => {
  bench = await startWorkBench("kestrane-e2e-page-layout-", ADMIN_PASSWORD, holder);
});

after(async () => {
  await holder.bench?.stop();
});

// Nothing of the page is still loading: no busy region and no loading line in the page body.
async function settled(page) {
  await page.waitForFunction(() => {
    const main = document.querySelector(".qvx-main");
    return main !== null && main.querySelector('[aria-busy="true"]') === null && !main.querySelector(".tab-content > [role=status]");
  });
}

// The pages of the rail, each opened from wherever the last one left the frame and ready when `ready` shows.
function railPage(name, pageId, ready) {
  return {
    name,
    async open(page) {
      await bench.openTab(pageId);
      await page.locator(`.qvx-main ${ready}`).first().waitFor();
      await settled(page);
    },
  };
}

function settingsPage(key) {
  return {
    name: `System_Settings/${key}`,
    async open(page) {
      if ((await page.locator(".qvx-main .settings-panel").count()) === 0) {
        await bench.openTab("System_Settings");
        await page.locator(".qvx-main .settings-panel").waitFor();
      }
      await page.click(`.qvx-main .settings-nav button[data-settings-page="${key}"]`);
      await page.locator(`.qvx-main .settings-panel[data-settings-page="${key}"]`).waitFor();
      await settled(page);
    },
  };
}

const COMMON_PAGES = [
  ...SETTINGS_PAGES.map(settingsPage),
  {
    // The records page has no tab: a work page's records button opens it.
    name: "Work_Records",
    async open(page) {
      await bench.openTab("Torque_wrench");
      await page.locator('#qvx-toprail-page-slot [data-toprail-action="records"]').click();
      await page.locator(".qvx-main .qvx-records-page").waitFor();
      await settled(page);
    },
  },
  {
    name: "Users_Management",
    async open(page) {
      if (/qvx-sidebar--collapsed/.test((await page.locator("#qvx-navigation").getAttribute("class")) ?? "")) {
        await page.click(".qvx-toprail-toggle");
      }
      await page.click(".qvx-sidebar-footer .qvx-footer-action:not([data-action])");
      await page.locator(".qvx-main .user-management-page").waitFor();
      await settled(page);
    },
  },
];

const SETUP_PAGES = [
  railPage("Torque_wrench settings", "Torque_wrench", 'form#kestrane-setup-form[aria-busy="false"]'),
  railPage("Torque_Angle settings", "Torque_Angle", 'form#torque-angle-setup-form[aria-busy="false"]'),
  railPage("Torque_Inspection settings", "Torque_Inspection", 'form#torque-test-setup-form[aria-busy="false"]'),
  railPage("Dynamic_Torque settings", "Dynamic_Torque", 'form#dynamic-torque-setup-form[aria-busy="false"]'),
  railPage("Batch_Job settings", "Batch_Job", 'form#batch-recipe-form[aria-busy="false"]'),
  railPage("Tool_Inspection settings", "Tool_Inspection", 'form#tool-inspection-setup-form[aria-busy="false"]'),
  ...COMMON_PAGES,
];

const WORK_PAGES = [
  railPage("Torque_wrench work", "Torque_wrench", '.work-page[data-work-page="torque_wrench"][aria-busy="false"]'),
  railPage("Torque_Angle work", "Torque_Angle", '.work-page[data-work-page="torque_angle"][aria-busy="false"]'),
  railPage("Torque_Inspection work", "Torque_Inspection", '.work-page[data-work-page="torque_inspection"][aria-busy="false"]'),
  railPage("Dynamic_Torque work", "Dynamic_Torque", '.work-page[data-work-page="power_tool"][aria-busy="false"]'),
  railPage("Batch_Job work", "Batch_Job", '.batch-dashboard[data-batch-ready="true"]'),
  railPage("Tool_Inspection work", "Tool_Inspection", 'section.capability-work-page[data-page-id="Tool_Inspection/torque_sensor"]'),
];

// The checks, run in the page: each finding as "<element>: <what is wrong>".
function layoutFindings() {
  const INSET = 12;
  const findings = [];
  const describe = (element) => {
    const id = element.id ? `#${element.id}` : "";
    const classes = typeof element.className === "string" && element.className.trim() !== ""
      ? `.${element.className.trim().split(/\s+/).join(".")}`
      : "";
    // A select's text is all its options: its label names it well enough.
    const own = element.tagName === "SELECT" ? (element.labels?.[0]?.textContent ?? "") : element.textContent;
    const text = (element.getAttribute("aria-label") ?? own ?? "").trim().replace(/\s+/g, " ").slice(0, 40);
    return `<${element.tagName.toLowerCase()}${id}${classes}>${text ? ` "${text}"` : ""}`;
  };
  const visible = (element) => {
    const box = element.getBoundingClientRect();
    return (
      box.width > 1 &&
      box.height > 1 &&
      element.checkVisibility({ opacityProperty: true, visibilityProperty: true }) &&
      !element.closest("dialog:not([open])")
    );
  };
  const main = document.querySelector(".qvx-main");
  const body = main.getBoundingClientRect();
  // A box of its own that scrolls sideways (a wide table) keeps what it holds inside it.
  const innerScroller = (element) => {
    for (let at = element.parentElement; at && at !== main; at = at.parentElement) {
      const overflow = getComputedStyle(at).overflowX;
      if (overflow === "auto" || overflow === "scroll") return at;
    }
    return null;
  };

  const page = document.scrollingElement;
  if (page.scrollWidth > window.innerWidth) findings.push(`the document: ${page.scrollWidth} px wide in ${window.innerWidth}`);
  if (main.scrollWidth > main.clientWidth) findings.push(`the page body: scrolls sideways (${main.scrollWidth} px in ${main.clientWidth})`);
  for (const element of document.body.querySelectorAll("*")) {
    if (innerScroller(element) || !visible(element) || getComputedStyle(element).position === "fixed") continue;
    const box = element.getBoundingClientRect();
    if (box.left < -0.5 || box.right > window.innerWidth + 0.5) {
      findings.push(`${describe(element)}: spans ${Math.round(box.left)}..${Math.round(box.right)} px of ${window.innerWidth}`);
    }
  }

  for (const control of main.querySelectorAll("input:not([type=hidden]), select, button, textarea")) {
    if (!visible(control) || innerScroller(control)) continue;
    const box = control.getBoundingClientRect();
    if (box.left < body.left + INSET - 0.5 || box.right > body.right - INSET + 0.5) {
      findings.push(
        `${describe(control)}: ${Math.round(box.left - body.left)} px from the body's left edge, ` +
          `${Math.round(body.right - box.right)} px from its right`,
      );
    }
  }

  for (const choice of main.querySelectorAll("input[type=radio], input[type=checkbox]")) {
    if (!visible(choice)) continue;
    const label = choice.labels?.[0];
    if (!label) continue;
    // The first line of the label's own text, besides the control.
    const range = document.createRange();
    const texts = [...label.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE || (node !== choice && node.textContent.trim() !== ""));
    const withText = texts.find((node) => node.textContent.trim() !== "");
    if (!withText) continue;
    range.selectNodeContents(withText);
    const line = range.getClientRects()[0];
    if (!line) continue;
    const box = choice.getBoundingClientRect();
    const middle = (box.top + box.bottom) / 2;
    if (middle < line.top || middle > line.bottom) {
      findings.push(`${describe(choice)} of ${describe(label)}: not on the row of its label's text`);
    }
  }

  for (const element of main.querySelectorAll("label, button, legend, .panel-label")) {
    if (!visible(element) || getComputedStyle(element).display === "inline") continue;
    if (element.scrollWidth > element.clientWidth + 1) {
      findings.push(`${describe(element)}: text clipped (${element.scrollWidth} px in ${element.clientWidth})`);
    }
  }
  return findings;
}

async function setTheme(page, wanted) {
  if ((await themeOf(page)) === wanted) return;
  await page.click(".hmi-theme-toggle");
  await until(`the ${wanted} theme`, async () => (await themeOf(page)) === wanted);
}

async function setLanguage(page, language) {
  if ((await page.evaluate(() => document.documentElement.lang)) === language) return;
  if (/qvx-sidebar--collapsed/.test((await page.locator("#qvx-navigation").getAttribute("class")) ?? "")) {
    await page.click(".qvx-toprail-toggle");
  }
  await page.click('[data-action="sign-out"]');
  await page.locator("#system-login-title").waitFor();
  await page.selectOption("#login-language", language);
  await signIn(page, "admin", ADMIN_PASSWORD);
  await page.locator(".qvx-shell").waitFor();
  await until(`the page in ${language}`, async () => (await page.evaluate(() => document.documentElement.lang)) === language);
}

// Opens or folds the navigation rail and waits until its width has stopped changing.
async function setRail(page, open) {
  const toggle = page.locator(".qvx-toprail-toggle");
  if ((await toggle.getAttribute("aria-expanded")) !== String(open)) await toggle.click();
  await page.locator(`.qvx-toprail-toggle[aria-expanded="${open}"]`).waitFor();
  await page.waitForFunction(() => document.getElementById("qvx-navigation").getAnimations().length === 0);
}

// Visits `pages` in every window, theme and language, each with the rail folded and open; gives every finding
// with where it was made.
async function visitAll(pages) {
  const { page } = bench;
  const findings = [];
  for (const language of LANGUAGES) {
    await setLanguage(page, language);
    for (const theme of THEMES) {
      await setTheme(page, theme);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        for (const entry of pages) {
          const where = `${size.width}x${size.height} ${theme} ${language} ${entry.name}`;
          await entry.open(page).catch((error) => {
            throw new Error(`${where}: the page did not show ready`, { cause: error });
          });
          for (const open of [false, true]) {
            await setRail(page, open);
            for (const finding of await page.evaluate(layoutFindings)) {
              findings.push(`${where} (rail ${open ? "open" : "folded"}): ${finding}`);
            }
          }
        }
      }
    }
  }
  return findings;
}

test("the settings forms, records, system settings and users pages fit every window", async () => {
  const findings = await visitAll(SETUP_PAGES);
  // Every finding in the message, one a line: a diff of the lists would cut the long ones short.
  assert.equal(findings.length, 0, `${findings.length} layout findings:\n${findings.join("\n")}`);
});

test("the work screens fit every window, the torque wrench page first visited holding a result", async () => {
  const common = { workstation: "WS-LAYOUT", workpiece_number: "", sensor_id: bench.sensorId, batch_enabled: false, batch_count: 1, multiplier_enabled: false, multiplier_ratio: 1 };
  const saves = [
    ["save_static_torque_profile", { name: "layout wrench", work_mode: "peak", target_torque: 500, torque_unit: "Nm", condition: "plus_minus", precision_percent: 10 }],
    ["save_torque_angle_profile", { name: "layout angle", combination_no: null, work_mode: "peak", start_torque: 50, target_torque: 300, torque_unit: "Nm", torque_condition: "plus_minus", torque_precision_percent: 10, target_angle: 30, angle_condition: "plus_minus", angle_precision: 10, control_mode: "Torque", multiplier_override: null }],
    ["save_torque_test_profile", { name: "layout inspection", start_torque: 50, target_torque: 300, torque_unit: "Nm", condition: "plus_minus", precision_percent: 10, target_angle: 30, multiplier_override: null, multiplier: 1 }],
    ["save_dynamic_torque_profile", { name: "layout power tool", target_torque: 300, torque_unit: "Nm", condition: "plus_minus", precision_percent: 10, tool_type: "Pulse", detection_mode: "max", target_work_time_ms: 0, detect_work_time: false, time_condition: "Off", time_precision_seconds: 0, pulse_threshold: 0, pulse_detection_enabled: false, work_time_reminder_enabled: false }],
  ];
  // A saved tool inspection profile counts as set up: its tab opens the work screen, not the form.
  saves.push(["save_tool_inspection_profile", {
    workstation: "WS-LAYOUT", tool_code: "T/LAYOUT", inspection_mode: "torque_sensor", sample_count: 30,
    cpk_sample_window: 20, target_torque: 500, torque_unit: "Nm", sensor_id: bench.sensorId, condition: "+ -",
    precision_percent: 10, tool_type: "Pulse", target5: 0, condition5: "+ -", precision5: 5, target30: 500,
    condition30: "+ -", precision30: 10, cpk_value5: 1.33, cpk_value30: 1.33, cmk_value5: 1.33, cmk_value30: 1.67,
    lower_specification5: 0, upper_specification5: 0, specification_center5: 0, lower_specification30: 450,
    upper_specification30: 550, specification_center30: 500, work_time_reminder_enabled: false, work_time_seconds: 0,
  }]);
  for (const [command, profile] of saves) {
    const body = command === "save_tool_inspection_profile" ? profile : { ...common, ...profile };
    const saved = await bench.invoke(command, { profile: body });
    assert.ok(saved.ok !== undefined, `${command}: ${JSON.stringify(saved)}`);
  }
  const recipe = await bench.invoke("save_batch_operation_recipe", {
    input: {
      combination_id: null, create_new_combination: true, group_id: "default-batch-group", group_name: "",
      work_serial: "LAYOUT-1", name: "Layout door", completion_action: "cycle",
      steps: [{
        category: "static_torque", expected_count: 2, start_torque: null, target_torque: 200, target_angle: null,
        torque_unit: "Nm", sensor_id: bench.sensorId, torque_condition: "plus_minus", torque_precision: 10,
        angle_condition: null, angle_precision: null, time_condition: null, time_precision: null, control_mode: null,
        tool_type: null, pulse_threshold: null, double_force_enabled: false, double_force_ratio: 1, double_force_stage: null,
      }],
    },
  });
  assert.ok(recipe.ok, JSON.stringify(recipe));

  // One cycle of 500 N·m on the torque wrench page: the result panel holds its readings from then on.
  await bench.openTab("System_Settings");
  await bench.page.locator(".settings-panel").waitFor();
  await bench.openWorkPage("Torque_wrench", "torque_wrench");
  await bench.playSamples([0.2, 0.5, 0.8, 1, 0.6, 0.2, 0, 0].map((share) => ({ torque: Math.round(50000 * share) })));
  await until("the result on the page", async () => (await bench.pageCount("total")) === "1");

  const findings = await visitAll(WORK_PAGES);
  // Every finding in the message, one a line: a diff of the lists would cut the long ones short.
  assert.equal(findings.length, 0, `${findings.length} layout findings:\n${findings.join("\n")}`);
});
