// End-to-end test of the user management page against the real program (`kestrane --headless`): the administrator
// adds a supervisor with one capability override, that supervisor sees only what the level and the override allow,
// the last administrator can be neither demoted nor deleted, and a deleted account can no longer sign in. A
// screenshot of the page in the light theme goes to KESTRANE_E2E_ARTIFACTS.
//
// The environment it reads is described in harness.mjs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { openRail, screenshot, signIn as signInAs, signOut, startShell, stopShell, themeOf } from "./harness.mjs";

const adminPassword = randomBytes(12).toString("hex");
let server;
let context;
let page;
let launchUrl;

before(async () => {
  ({ server, launchUrl, context, page } = await startShell("kestrane-e2e-users-", adminPassword));
});

after(() => stopShell({ server, context }));

const theme = () => themeOf(page);
const shot = (name) => screenshot(page, name);
const signIn = (username, password) => signInAs(page, username, password);


// Without a window nobody can answer the shell's message dialog; the test answers it, choosing the first button.
async function answerConfirmations() {
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    if (request.name === "plugin:dialog|message") {
      const confirmLabel = request.args?.buttons?.OkCancelCustom?.[0];
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: confirmLabel }) });
      return;
    }
    await route.continue();
  });
}

async function openUsersPage() {
  await openRail(page);
  await page.click(".qvx-footer-action:not([data-action])");
  await page.locator(".users-page").waitFor();
  await page.locator(".users-count").waitFor();
}

const rowNames = () => page.locator(".users-table tbody tr td:first-child").allTextContents();
const pageAlert = () => page.locator(".users-page > .load-error[role=alert]");

test("the administrator adds a supervisor with one override", async () => {
  await page.goto(launchUrl);
  await page.locator("#system-login-title").waitFor();
  await signIn("admin", adminPassword);
  await page.locator(".qvx-shell").waitFor();
  await openUsersPage();
  assert.deepEqual(await rowNames(), ["admin"]);
  assert.equal(await page.locator(".users-count").textContent(), "使用者列表: 1");
  // The page brings its own title into the top rail; the frame's generic header stays out of sight.
  assert.equal(await page.locator(".qvx-main > .qvx-view-header").isVisible(), false);
  assert.equal(await page.locator(".qvx-main > .qvx-topbar").isVisible(), false);

  await page.click(".users-add-button");
  assert.equal(await page.locator(".users-add-button").textContent(), "取消新增");
  await page.click(".users-form button[type=submit]");
  assert.equal(await page.locator(".users-field-error").allTextContents().then((t) => t.join("|")), "請輸入使用者名稱");
  await page.fill(".users-form input[name=username]", "sup1");
  await page.click(".users-form button[type=submit]");
  assert.equal(await page.locator(".users-field-error").allTextContents().then((t) => t.join("|")), "請輸入密碼");
  await page.fill(".users-form input[name=password]", "sup1-pass");
  await page.selectOption(".users-form select[name=permission]", "[B]");
  const settingsChoice = page.locator(".users-capabilities fieldset.boolean-choice", { hasText: "檢視 · 系統設定" });
  await settingsChoice.locator("label", { hasText: "禁止" }).click();
  assert.equal(await settingsChoice.locator("label.is-selected").textContent(), "禁止");

  const sent = page.waitForRequest((request) => request.url().endsWith("/invoke") &&
    JSON.parse(request.postData() ?? "{}").name === "save_user");
  await page.click(".users-form button[type=submit]");
  const saveArgs = JSON.parse((await sent).postData()).args;
  assert.equal(JSON.stringify(saveArgs.capabilityOverrides), '{"view_system_settings":false}');
  await page.locator(".users-status", { hasText: "已新增使用者" }).waitFor();
  await page.locator(".users-count", { hasText: "使用者列表: 2" }).waitFor();
  assert.deepEqual(await rowNames(), ["admin", "sup1"]);
  assert.equal(await page.locator("#users-editor-heading").textContent(), "編輯使用者 sup1");
  assert.equal(await theme(), "light");
  await page.evaluate(() => document.querySelectorAll(".qvx-main, html").forEach((element) => element.scrollTo(0, 0)));
  await shot("users-light");
});

test("the last administrator can be neither demoted nor deleted", async () => {
  await answerConfirmations();
  const adminLevel = page.getByRole("combobox", { name: "角色 admin" });
  await adminLevel.selectOption("[B]");
  await pageAlert().filter({ hasText: "必須至少保留一位管理員，請先建立其他管理員帳號。" }).waitFor();
  assert.equal(await adminLevel.inputValue(), "[A]", "the selection stays on the stored level");
  await page.getByRole("button", { name: "刪除 admin" }).click();
  await pageAlert().filter({ hasText: "必須至少保留一位管理員" }).waitFor();
  assert.deepEqual(await rowNames(), ["admin", "sup1"]);
  await shot("users-last-admin-light");
});

test("a deleted account cannot sign in", async () => {
  // The editor still shows sup1: the first press closes it, the second opens it on a new account.
  assert.equal(await page.locator(".users-add-button").textContent(), "取消編輯");
  await page.click(".users-add-button");
  await page.click(".users-add-button");
  assert.equal(await page.locator("#users-editor-heading").textContent(), "新增使用者");
  await page.fill(".users-form input[name=username]", "temp1");
  await page.fill(".users-form input[name=password]", "temp1-pass");
  await page.click(".users-form button[type=submit]");
  await page.locator(".users-count", { hasText: "使用者列表: 3" }).waitFor();
  await page.getByRole("button", { name: "刪除 temp1" }).click();
  await page.locator(".users-status", { hasText: "已刪除使用者" }).waitFor();
  await page.locator(".users-count", { hasText: "使用者列表: 2" }).waitFor();
  assert.deepEqual(await rowNames(), ["admin", "sup1"]);
  await page.unrouteAll({ behavior: "wait" });

  // The password dialog: focus starts in it, Escape closes it and returns to the row's button; a mismatch is
  // refused, a matching pair sets sup1's password.
  const resetSup1 = page.getByRole("button", { name: "重設密碼 sup1" });
  await resetSup1.click();
  const dialog = page.getByRole("dialog", { name: "重設密碼" });
  await dialog.waitFor();
  assert.equal(await dialog.locator(".users-dialog-account").textContent(), "使用者：sup1");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("name")), "new-password");
  assert.equal(await page.evaluate(() => document.getElementById("root").inert), true);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "重設密碼 sup1");
  await resetSup1.click();
  await dialog.locator("input[name=new-password]").fill("sup1-new");
  await dialog.locator("input[name=confirm-password]").fill("sup1-neW");
  await dialog.locator("button[type=submit]").click();
  assert.equal(await dialog.locator(".load-error").textContent(), "兩次輸入的新密碼不一致");
  await dialog.locator("input[name=confirm-password]").fill("sup1-new");
  await shot("users-reset-dialog-light");
  await dialog.locator("button[type=submit]").click();
  await dialog.waitFor({ state: "detached" });
  await page.locator(".users-status", { hasText: "密碼已重設" }).waitFor();
  await signOut(page);
  await signIn("temp1", "temp1-pass");
  const error = page.locator(".qvx-login-form .load-error[role=alert]");
  await error.waitFor();
  assert.equal(await error.textContent(), "用戶名或密碼錯誤");
});

test("the supervisor sees only what the level and the override allow", async () => {
  await page.fill("#login-username", "");
  await signIn("sup1", "sup1-new");
  await page.locator(".qvx-shell").waitFor();
  assert.equal(await page.locator("#kestrane-tab-System_Settings").isDisabled(), true, "the override withholds settings");
  assert.equal(await page.locator("#kestrane-tab-Torque_wrench").isDisabled(), false);
  await openUsersPage();
  assert.deepEqual(await rowNames(), ["admin", "sup1"]);
  assert.equal(await page.locator(".users-add-button").count(), 0);
  assert.equal(await page.locator(".users-editor").count(), 0);
  assert.equal(await page.locator(".users-table button, .users-table select").count(), 0);
  assert.deepEqual(await page.locator(".users-table tbody tr td:nth-child(2)").allTextContents(),
    ["管理員 (admin)", "主管"]);
  await shot("users-read-only-light");
  await signOut(page);
});

test("an administrator who withholds their own edit right is signed out and asked to sign in again", async () => {
  await signIn("admin", adminPassword);
  await page.locator(".qvx-shell").waitFor();
  await openUsersPage();
  await page.click(".users-add-button");
  await page.fill(".users-form input[name=username]", "admin2");
  await page.fill(".users-form input[name=password]", "admin2-pass");
  await page.selectOption(".users-form select[name=permission]", "[A]");
  await page.click(".users-form button[type=submit]");
  await page.locator(".users-count", { hasText: "使用者列表: 3" }).waitFor();

  await page.getByRole("button", { name: "admin", exact: true }).click();
  assert.equal(await page.locator("#users-editor-heading").textContent(), "編輯使用者 admin");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "users-editor-heading");
  const editChoice = page.locator(".users-capabilities fieldset.boolean-choice", { hasText: "編輯 · 使用者管理" });
  await editChoice.locator("label", { hasText: "禁止" }).click();
  await page.click(".users-form button[type=submit]");
  await page.locator("#system-login-title").waitFor();
  const error = page.locator(".qvx-login-form .load-error[role=alert]");
  assert.equal(await error.textContent(), "權限已更新，請重新登入。");

  await signIn("admin", adminPassword);
  await page.locator(".qvx-shell").waitFor();
  await openUsersPage();
  assert.equal(await page.locator(".users-add-button").count(), 0, "the list is read-only now");
  assert.deepEqual(await rowNames(), ["admin", "admin2", "sup1"]);

  const back = page.locator(".qvx-toprail .hmi-back-button");
  assert.equal(await back.getAttribute("aria-label"), "返回上一頁");
  await back.click();
  assert.equal(await page.locator("#kestrane-panel").getAttribute("data-page-id"), "Torque_wrench");
  assert.equal(await page.locator(".users-page").count(), 0);
});
