// The RF link and the tool's faults in the front-end, end to end: the headless program with tools/rf-sim as its
// receiver, a light tower on a second pseudo-terminal (socat hands every byte written to it to this script), and
// Chromium on the front-end. A stop-work fault blocks the work page and drives the tower, which a sign-out within
// the alert's two seconds turns off; a low battery in the background raises a notification; a fault cleared while
// nobody is signed in is not shown afterwards; and an unplugged receiver is detected again once a second until it
// is back.
//
// Environment (besides the harness's): KESTRANE_RF_SIM  the rf-sim program
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  callTimes,
  firstLine,
  invokeFromPage,
  openRail,
  openShellBrowser,
  removeTempDirs,
  signIn,
  signOut,
  sqliteInHome,
  startProgram,
  startRfSim,
  stopChild,
  stopProgram,
  tempDir,
  traceCallTimes,
  until,
  watchBackendEvents,
} from "./harness.mjs";

const ADMIN_PASSWORD = "rf link e2e password";

const RED_BUZZER = "01 05 00 1A FF 00 AD FD";
const ALL_OFF = "01 05 00 00 00 00 CD CA";
// The front-end's tower actions for a stop-work fault and for its silence.
const RED_BUZZER_ACTION = "紅燈 + 蜂鳴器 2Hz";
const ALL_OFF_ACTION = "全部關閉";

let home;
let link;
let towerPath;
let sim;
let socat;
let server;
let context;
let page;
let launchUrl;
let token = null;
// The tower's frames as they arrived: their bytes in hexadecimal.
const tower = [];
// The back-end events the page received.
const events = [];

// For the checks that something does NOT happen: long enough for a reconnection attempt a second after the last
// one to have been sent; on a slow machine such a check sees less, never a false failure.
const quietWindow = () => new Promise((resolve) => setTimeout(resolve, 2500));

const simCommand = (command) => sim.command(command);

const sqlite = (sql) => sqliteInHome(home, sql);
const invoke = (name, args) => invokeFromPage(page, name, args);

const storedLink = () => page.evaluate(() => localStorage.getItem("kestrane:rf-logical-connection"));
// The page's detections, timed on the page's own clock.
const detections = () => callTimes(page, "auto_detect_rf_dongle");
const pageNow = () => page.evaluate(() => performance.now());

async function signInAsAdmin() {
  await page.locator("#system-login-title").waitFor();
  await signIn(page, "admin", ADMIN_PASSWORD);
  await page.locator(".qvx-shell").waitFor();
  await until("the session token", () => token !== null);
}

async function openRailTab(pageId) {
  await openRail(page);
  await page.click(`#kestrane-tab-${pageId}`);
}

// Clears the simulated tool fault, waits until the page hears the all-clear (also while nobody is signed in) and
// signs the admin in again; the sign-out held the work page (a stop-work fault was active then), so its button
// to go on is there.
async function clearFaultAndSignInAgain() {
  const heard = events.length;
  await simCommand({ cmd: "tool_error", status: 0 });
  const allClear = ({ event, payload }) =>
    event === "kestrane://tool-fault" && payload?.cleared?.length > 0 && payload?.active?.length === 0;
  await until("the all-clear event on the page", () => events.slice(heard).some(allClear));
  await signInAsAdmin();
  await page.locator(".qvx-held-work button").waitFor();
}

before(async () => {
  home = tempDir("kestrane-rf-link-");
  link = path.join(home, "ttyRF0");
  towerPath = path.join(home, "ttyTOWER");
  sim = await startRfSim(link);
  // The tower: one pseudo-terminal whose bytes come out on socat's standard output.
  socat = spawn("socat", ["-u", `pty,raw,echo=0,link=${towerPath}`, "-"], { stdio: ["ignore", "pipe", "ignore"] });
  let bytes = [];
  socat.stdout.on("data", (chunk) => {
    bytes.push(...chunk);
    while (bytes.length >= 8) {
      const frame = bytes.slice(0, 8);
      bytes = bytes.slice(8);
      tower.push(frame.map((b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" "));
    }
  });
  await until("socat's tower port", () => existsSync(towerPath));

  server = startProgram(home, {
    KESTRANE_INITIAL_ADMIN_PASSWORD: ADMIN_PASSWORD,
    TZ: "UTC",
    KESTRANE_TEST_SERIAL_PORTS: `${link}=usb:0403:6015;${towerPath}=pci`,
  });
  launchUrl = await firstLine(server);
  // The static torque work is set up, and the tower is the indicator.
  sqlite("UPDATE measurement_profiles SET setup_completed = 1 WHERE id = 'default-static-torque'");
  sqlite(`UPDATE indicator_settings SET port_name = '${towerPath}'`);

  ({ context, page } = await openShellBrowser(path.join(home, "profile")));
  await traceCallTimes(context);
  watchBackendEvents(page, events);
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    if (request.name !== "login_user") return route.continue();
    const response = await route.fetch();
    const answer = await response.json();
    if (answer.ok?.session_token) token = answer.ok.session_token;
    return route.fulfill({ response });
  });
  await page.goto(launchUrl);
  await signInAsAdmin();
  // The work page the sign-in opens finds no receiver connected yet and runs a detection of its own; the scans
  // exclude each other (a second one is refused at once), so this one waits until the page's has been answered.
  await until("the page's own detection answered", async () => {
    const calls = await detections();
    return calls.length > 0 && calls.every((call) => call.answered !== null);
  });
  const detected = await invoke("auto_detect_rf_dongle", { sessionToken: token, hostId: "01:02:03:04", lastSuccessfulPort: null });
  assert.equal(detected.ok?.port_name, link, JSON.stringify(detected));
  // The connection status event marks the link connected on that port.
  await until("the link connected", async () => (await storedLink()) === "connected");
  assert.equal(await page.evaluate(() => localStorage.getItem("kestrane:last-rf-dongle-port")), link);
});

after(async () => {
  if (context) await context.close().catch(() => {});
  await stopProgram(server);
  for (const child of [sim?.child, socat]) await stopChild(child);
  removeTempDirs();
});

test("a stop-work fault shows the banner, blocks the work page, keeps the focus inside and drives the tower", async () => {
  const banner = page.locator(".tool-fault-banner");
  const blocker = page.locator(".tool-fault-blocker[role=alertdialog]");
  await page.locator("#kestrane-panel[data-page-id=Torque_wrench]").waitFor();
  // The work page turns the tower off as it opens (its WAITING signal): that frame comes before the fault's.
  const waitingSent = async () =>
    (await callTimes(page, "update_qc_indicator")).some(
      (call) => call.args.signal === "WAITING" && call.answered !== null,
    );
  await until("the work page's WAITING on the tower", async () => (await waitingSent()) && tower.at(-1) === ALL_OFF);
  const towerBefore = tower.length;
  await simCommand({ cmd: "tool_error", status: 2 });
  await banner.waitFor();
  assert.match((await banner.getAttribute("class")) ?? "", /tool-fault-banner--error/);
  assert.equal(await banner.locator("strong").textContent(), "感測器錯誤");
  assert.equal(await banner.locator("span").textContent(), "扭矩過載 - 自動斷電保護");
  await blocker.waitFor();
  assert.equal(await blocker.getAttribute("aria-label"), "感測器故障：QVX 已封鎖工作操作");
  const focused = () => page.evaluate(() => document.activeElement?.closest(".tool-fault-blocker") !== null);
  const focusedText = () => page.evaluate(() => document.activeElement?.textContent);
  await until("the blocker's button focused", focused);
  assert.equal(await focusedText(), "前往感測器配對");
  for (const key of ["Tab", "Tab", "Shift+Tab", "Tab"]) {
    await page.keyboard.press(key);
    assert.ok(await focused(), `focus left the blocker after ${key}`);
  }
  // Everything outside is inert: the rails can be neither clicked nor focused.
  assert.equal(await page.evaluate(() => document.querySelector(".qvx-toprail")?.closest("[inert]") !== null), true);
  assert.equal(await page.evaluate(() => document.body.style.overflow), "hidden");

  // The tower: the red light with buzzer, then everything off about two seconds after the red light was set, as the
  // page timed its two commands.
  await until("the tower's two frames", () => tower.length >= towerBefore + 2);
  assert.deepEqual(tower.slice(towerBefore, towerBefore + 2), [RED_BUZZER, ALL_OFF]);
  const actions = await callTimes(page, "send_indicator_command");
  const red = actions.findLast((call) => call.args.action === RED_BUZZER_ACTION && call.answered !== null);
  const off = actions.find((call) => call.args.action === ALL_OFF_ACTION && call.sent > (red?.sent ?? Infinity));
  assert.ok(red && off, JSON.stringify(actions));
  const gap = off.sent - red.answered;
  assert.ok(gap >= 1990 && gap < 3500, `silence ${gap} ms after the red light`);

  await simCommand({ cmd: "tool_error", status: 0 });
  await until("banner and blocker gone", async () => (await banner.count()) === 0 && (await blocker.count()) === 0);
  assert.equal(await page.evaluate(() => document.querySelector(".qvx-toprail")?.closest("[inert]") ?? null), null);
  assert.equal(await page.evaluate(() => document.body.style.overflow), "");
  // The all-clear turns the tower off.
  await until("the all-clear's frame", () => tower.length >= towerBefore + 3);
  assert.equal(tower[towerBefore + 2], ALL_OFF);
});

test("a fault cleared while nobody is signed in shows no banner after the next sign-in", async () => {
  await simCommand({ cmd: "tool_error", status: 2 });
  await page.locator(".tool-fault-banner").waitFor();
  // The blocker is the only way out of the work page: to the pairing page, where the banner stays and the rails
  // are usable again.
  await page.click(".tool-fault-blocker button");
  await page.locator("#kestrane-panel[data-page-id=System_Settings]").waitFor();
  assert.equal(await page.locator(".tool-fault-blocker").count(), 0);
  assert.equal(await page.locator(".tool-fault-banner").count(), 1);
  await signOut(page);
  token = null;
  // The page hears of the cleared fault while nobody is signed in; after the next sign-in nothing blocks the held
  // work page.
  await clearFaultAndSignInAgain();
  assert.equal(await page.locator(".tool-fault-banner").count(), 0);
  assert.equal(await page.locator(".tool-fault-blocker").count(), 0);
  await page.click(".qvx-held-work button");
  await until("the held page released", async () => (await page.locator(".qvx-held-work").count()) === 0);
});

test("signing out a second after a fault alert turns the tower off before the session ends", async () => {
  // The work page released after the last sign-in has put its WAITING on the tower.
  const lastSignIn = (await callTimes(page, "login_user")).at(-1);
  await until("the released work page's WAITING on the tower", async () => {
    const signals = await callTimes(page, "update_qc_indicator");
    return (
      signals.some((call) => call.args.signal === "WAITING" && call.sent > lastSignIn.answered) &&
      signals.every((call) => call.answered !== null) &&
      tower.at(-1) === ALL_OFF
    );
  });
  // The fault comes while the settings page shows with the rail unfolded: the alert drives the tower on every page,
  // and there no blocker covers the sign-out, which is then one click away.
  await openRailTab("System_Settings");
  await page.locator("#kestrane-panel[data-page-id=System_Settings] .settings-panel").waitFor();
  await openRail(page);
  const signOutButton = page.locator(".qvx-footer-action[data-action=sign-out]");
  await signOutButton.waitFor();
  // The page clicks the sign-out itself, a second after the red light's answer on its own clock, inside the two
  // seconds after which the alert silences the tower itself: steps sent from here would reach a busy machine's page
  // too late to tell the two apart.
  const since = await pageNow();
  await page.evaluate(
    ({ action, from }) => {
      const watch = setInterval(() => {
        const red = window.__kestraneCallTimes.find(
          (call) =>
            call.name === "send_indicator_command" &&
            call.args.action === action &&
            call.sent > from &&
            call.answered !== null,
        );
        if (!red) return;
        clearInterval(watch);
        setTimeout(
          () => {
            window.__signOutClicked = performance.now();
            document.querySelector(".qvx-footer-action[data-action=sign-out]").click();
          },
          Math.max(0, red.answered + 1000 - performance.now()),
        );
      }, 10);
    },
    { action: RED_BUZZER_ACTION, from: since },
  );
  const towerBefore = tower.length;
  await simCommand({ cmd: "tool_error", status: 2 });
  await page.locator("#system-login-title").waitFor();
  token = null;
  const red = (await callTimes(page, "send_indicator_command")).find(
    (call) => call.args.action === RED_BUZZER_ACTION && call.sent > since && call.answered !== null,
  );
  const clicked = await page.evaluate(() => window.__signOutClicked);
  assert.ok(red, "the red light answered");
  assert.ok(clicked - red.answered < 1990, `the sign-out clicked ${clicked - red.answered} ms after the red light`);

  await until("the tower's frame after the red light", () => tower.length >= towerBefore + 2);
  assert.deepEqual(tower.slice(towerBefore), [RED_BUZZER, ALL_OFF]);
  const off = (await callTimes(page, "send_indicator_command")).find(
    (call) => call.args.action === ALL_OFF_ACTION && call.sent > red.answered,
  );
  const logout = (await callTimes(page, "logout_user")).at(-1);
  assert.ok(off && logout, JSON.stringify({ off, logout }));
  // Sent by the sign-out (the alert's own silence would come two seconds after the red light), with the token
  // still good: the back end answered it before the sign-out ended the session.
  assert.ok(off.sent - red.answered < 1990, `everything off ${off.sent - red.answered} ms after the red light`);
  assert.ok(off.answered !== null && off.answered <= logout.sent, JSON.stringify({ off, logout }));

  // Back to where the next test starts: the fault cleared, signed in, the held work page released.
  await clearFaultAndSignInAgain();
  await page.click(".qvx-held-work button");
  await until("the held page released", async () => (await page.locator(".qvx-held-work").count()) === 0);
});

test("a low battery while the window is in the background raises the sensor warning notification", async () => {
  await page.evaluate(() => {
    window.__notifications = [];
    window.Notification = class {
      static permission = "granted";
      static requestPermission() {
        return Promise.resolve("granted");
      }
      constructor(title, options) {
        window.__notifications.push({ title, body: options?.body });
      }
    };
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    document.hasFocus = () => false;
  });
  await simCommand({ cmd: "profile", channel: "battery", shape: "constant", base: 10 });
  await simCommand({ cmd: "sampling", on: true });
  await until("the notification", () => page.evaluate(() => window.__notifications.length > 0));
  await simCommand({ cmd: "sampling", on: false });
  assert.deepEqual(await page.evaluate(() => window.__notifications), [
    { title: "感測器警告", body: "低電量 - 請盡快充電" },
  ]);
  const banner = page.locator(".tool-fault-banner.tool-fault-banner--warning");
  assert.equal(await banner.locator("span").textContent(), "低電量 - 請盡快充電");
  assert.equal(await page.locator(".tool-fault-blocker").count(), 0);
  await page.evaluate(() => {
    delete document.visibilityState;
    delete document.hasFocus;
  });
});

test("an unplugged receiver is detected again once a second until it is back; a logical disconnect starts none", async () => {
  await simCommand({ cmd: "unplug" });
  await until("the link disconnected", async () => (await storedLink()) === "disconnected");
  const since = await pageNow();
  // Three failed attempts: each next one is sent a second after the answer to the one before (the page's timer),
  // and not much later.
  const failed = async () => (await detections()).filter((call) => call.sent >= since && call.answered !== null);
  await until("three failed attempts", async () => (await failed()).length >= 3);
  const attempts = await failed();
  for (let i = 1; i < attempts.length; i += 1) {
    const gap = attempts[i].sent - attempts[i - 1].answered;
    assert.ok(gap >= 990 && gap < 3000, `attempt ${i + 1} sent ${gap} ms after the answer to attempt ${i}`);
  }

  await simCommand({ cmd: "replug" });
  await until("the link connected again", async () => (await storedLink()) === "connected");
  assert.equal(await page.evaluate(() => localStorage.getItem("kestrane:last-rf-dongle-port")), link);
  const settled = (await detections()).length;
  await quietWindow();
  assert.equal((await detections()).length, settled, "attempts went on after the receiver was back");

  const disconnected = await invoke("logical_disconnect_rf_dongle", { sessionToken: token });
  assert.ok(!disconnected.error, JSON.stringify(disconnected));
  await until("the link disconnected", async () => (await storedLink()) === "disconnected");
  await quietWindow();
  assert.equal((await detections()).length, settled, "a logical disconnect started a reconnection");
});
