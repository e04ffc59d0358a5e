// Repeated keys through the headless door: a page of the real program posts call texts written by hand (a browser's
// JSON.stringify can never repeat a key) to POST /invoke, and the argument reader refuses a key given twice at the
// top level, inside a record and inside a list element, with the shell's argument error.
// The environment it reads is described in harness.mjs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import path from "node:path";
import {
  firstLine,
  invokeFromPage,
  openShellBrowser,
  screenshot,
  signIn,
  sqliteInHome,
  startProgram,
  startShell,
  stopProgram,
  stopShell,
  tempDir,
  until,
} from "./harness.mjs";

let shell;

before(async () => {
  shell = await startShell("kestrane-e2e-records-", randomBytes(12).toString("hex"));
  await shell.page.goto(shell.launchUrl);
  await shell.page.locator("#root > *").first().waitFor();
});

after(async () => {
  if (shell) await stopShell(shell);
});

// Posts `body` as it is and gives the parsed answer.
const post = (body) =>
  shell.page.evaluate(async (text) => {
    const response = await fetch("/invoke", {
      method: "POST",
      // The bridge wants the page key that the launch handed to this tab besides its cookie.
      headers: { "Content-Type": "application/json", "X-Kestrane-Page-Key": sessionStorage.getItem("kestrane-page-key") },
      body: text,
    });
    return { status: response.status, answer: await response.json() };
  }, body);

test("a key given twice is refused by the argument reader, wherever it sits", async () => {
  const cases = [
    [
      '{"name":"login_user","args":{"input":{"username":"a","password":"b"},"input":{"username":"a","password":"b"}}}',
      "invalid args `input` for command `login_user`: duplicate field `input`",
    ],
    [
      '{"name":"login_user","args":{"input":{"username":"admin","password":"x","username":"admin"}}}',
      "invalid args `input` for command `login_user`: duplicate field `username`",
    ],
    [
      '{"name":"format_system_date_times","args":{"values":[{"timestamp_ms":0},{"timestamp_ms":1,"utc":true,"utc":false}]}}',
      "invalid args `values` for command `format_system_date_times`: duplicate field `utc`",
    ],
  ];
  for (const [body, text] of cases) {
    const { status, answer } = await post(body);
    assert.equal(status, 200, body);
    assert.deepEqual(answer, { error: text }, body);
  }
});

test("the same calls without the repeat are read", async () => {
  const { answer: login } = await post(
    '{"name":"login_user","args":{"input":{"username":"nobody","password":"x"},"unknown":1,"unknown":2}}',
  );
  assert.equal(login.error?.code, "invalid_credentials", JSON.stringify(login));
  const { answer: dates } = await post(
    '{"name":"format_system_date_times","args":{"values":[{"timestamp_ms":0},[1,true]]}}',
  );
  assert.ok(Array.isArray(dates.ok) && dates.ok.length === 2, JSON.stringify(dates));
});

// The records page on a database seeded with sqlite3: 55 static torque records, five of them at workstation WS-2 and
// one of those NOK. The page opens from the torque wrench settings page, pages 50 rows at a time, filters by
// workstation, and a deletion (the confirmation answered here, as no window can answer it) removes the row, queues
// its sync event and lowers the counts.
test("the records page loads, pages, filters and deletes against the real program", async () => {
  const home = tempDir("kestrane-e2e-records-page-");
  const password = randomBytes(12).toString("hex");
  const server = startProgram(home, { KESTRANE_INITIAL_ADMIN_PASSWORD: password, TZ: "UTC" });
  let context;
  try {
    const launchUrl = await firstLine(server);
    const values = [];
    for (let index = 1; index <= 55; index += 1) {
      const station = index > 50 ? "WS-2" : "WS-1";
      const status = index === 53 ? "NOK" : "OK";
      const minute = String(index).padStart(2, "0");
      values.push(
        `('rec-${index}', ${index}, 'local-node', '${station}', 0, 'op-1', 'Operator', 'WP-${index}', 10.0, 'Nm', ` +
          `'${status}', '2026-03-01T10:${minute}:00.000Z', '2026-03-01T10:${minute}:00.000Z', ` +
          `'2026-03-01T10:${minute}:00.000Z', 3, 10.25, 'plus_minus', 5.0)`,
      );
    }
    sqliteInHome(
      home,
      "INSERT INTO static_torque_records (id, local_sequence, source_node_id, workstation_id, workstation_slot, " +
        "operator_id, operator_name, workpiece_number, target_torque, torque_unit, qc_status, measured_at_utc, " +
        "created_at_utc, updated_at_utc, schema_version, actual_torque, condition, precision_percent) VALUES " +
        values.join(", "),
    );
    const samples = Array.from(
      { length: 30 },
      (_, index) => `('s-${index}', 'rec-54', ${index}, ${(100 + index * 0.01).toFixed(2)}, ${index * 0.4}, 0.0, 'x')`,
    );
    sqliteInHome(
      home,
      "INSERT INTO static_torque_chart_samples (id, static_torque_record_id, sample_index, time_seconds, torque, angle, " +
        "created_at_utc) VALUES " +
        samples.join(", "),
    );
    ({ context } = await openShellBrowser(path.join(home, "profile")));
    const page = context.pages()[0];
    await page.route("**/invoke", async (route) => {
      const request = JSON.parse(route.request().postData() ?? "{}");
      if (request.name === "plugin:dialog|message") {
        const confirmLabel = request.args?.buttons?.OkCancelCustom?.[0];
        await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: confirmLabel }) });
        return;
      }
      await route.continue();
    });
    await page.goto(launchUrl);
    await page.locator("#system-login-title").waitFor();
    await page.selectOption("#login-language", "zh-TW");
    await signIn(page, "admin", password);
    await page.locator(".qvx-shell").waitFor();
    await page.locator(".qvx-main form#kestrane-setup-form").waitFor();
    await page.getByRole("button", { name: "紀錄", exact: true }).first().click();

    const matched = page.getByTestId("records-matched");
    const rows = page.locator(".qvx-records-table tbody tr[data-record-key]");
    const failure = page.getByRole("alert").filter({ hasText: "查詢紀錄失敗，畫面資料尚未更新。" });
    await until("the first load", async () => (await matched.textContent()) !== "--" || (await failure.count()) > 0);
    // Every family's page command answers, the batch operation and tool inspection pages included.
    assert.equal(await failure.count(), 0, "the first load failed");
    await until("55 matched records", async () => (await matched.textContent()) === "55");
    assert.equal(await page.locator(".hmi-page-title").first().textContent(), "扭矩扳手 紀錄");
    assert.equal(await rows.count(), 50);
    // Newest first: the first row is the last inserted.
    assert.equal(await rows.first().getAttribute("data-record-key"), "static:rec-55");
    assert.equal(await page.locator(".qvx-records-pager span").textContent(), "第 1 頁 / 共 2 頁");
    const firstCells = await rows.first().locator("td").allTextContents();
    assert.ok(firstCells.includes("10.25 N·m"), firstCells.join("|"));
    assert.ok(firstCells.includes("± 0.50 N·m"), firstCells.join("|"));
    await page.getByRole("button", { name: "下一頁" }).click();
    await until("the second page", async () => (await rows.count()) === 5);
    assert.equal(await rows.first().getAttribute("data-record-key"), "static:rec-5");

    await page.getByPlaceholder("輸入工站編號").fill("WS-2");
    await until("the workstation filter", async () => (await matched.textContent()) === "5" && (await rows.count()) === 5);
    assert.equal(await page.locator(".qvx-records-pager").count(), 0);
    const summary = await page.locator(".qvx-records-summary dd").allTextContents();
    assert.deepEqual(summary, ["5", "4", "1", "0"]);

    // A date filter shows the chosen day in the system's own date format, read in UTC; "--" when none is chosen.
    const fromText = page.locator(".qvx-records-filter", { has: page.locator('input[type="date"]') }).first().locator("output");
    assert.equal(await fromText.textContent(), "--");
    const day = Date.UTC(2026, 0, 2);
    const system = await invokeFromPage(page, "format_system_date_times", { values: [{ timestamp_ms: day, utc: true }] });
    assert.ok(typeof system.ok?.[0]?.date === "string" && system.ok[0].date !== "", JSON.stringify(system));
    await page.locator('.qvx-records-filter input[type="date"]').first().fill("2026-01-02");
    await until("the day in the system format", async () => (await fromText.textContent()) === system.ok[0].date);
    await page.locator('.qvx-records-filter input[type="date"]').first().fill("");
    await until("no day chosen", async () => (await fromText.textContent()) === "--");
    await until("the workstation filter again", async () => (await matched.textContent()) === "5");

    // A record opens with its curve and its sample list; the list returns with the row focused.
    await page.locator('tr[data-record-key="static:rec-54"]').click();
    await page.getByRole("heading", { name: "扭矩扳手 詳細紀錄" }).waitFor();
    await page.getByRole("heading", { name: "扭矩曲線" }).waitFor();
    await page.locator(".qvx-record-curve canvas").first().waitFor();
    await page.locator(".qvx-record-samples summary").click();
    await page.getByText("共 30 筆，目前顯示 12 筆。").waitFor();
    assert.equal(await page.locator(".qvx-record-samples tbody tr").count(), 12);
    await page.getByRole("button", { name: "列出所有數據點" }).click();
    assert.equal(await page.locator(".qvx-record-samples tbody tr").count(), 30);
    await screenshot(page, "records-detail");
    await page.getByRole("button", { name: "返回紀錄列表" }).click();
    await until("the row focused again", () =>
      page.evaluate(() => document.activeElement?.getAttribute("data-record-key") === "static:rec-54"),
    );
    // The returned list asks for its times' format again and shows a status line above the table until the answer
    // comes; the line's going moves the rows up. A click aimed before that could land on a row instead of its button
    // (and open the record), so the list must have settled first.
    await until(
      "the list's times formatted again",
      async () =>
        (await page.getByRole("status").filter({ hasText: "載入中..." }).count()) === 0 &&
        (await matched.textContent()) === "5",
    );

    await rows.first().getByRole("button").click();
    await until("the deletion", async () => (await matched.textContent()) === "4");
    await page.getByText("紀錄已標記刪除，等待同步。").waitFor();
    assert.equal(await rows.count(), 4);
    assert.equal(
      sqliteInHome(home, "SELECT deleted_at_utc = updated_at_utc FROM static_torque_records WHERE id = 'rec-55'"),
      "1",
    );
    assert.equal(
      sqliteInHome(home, "SELECT count(*) FROM sync_outbox WHERE entity_id = 'rec-55' AND operation = 'delete'"),
      "1",
    );
    await screenshot(page, "records-page");
  } finally {
    if (context) await context.close().catch(() => {});
    await stopProgram(server);
  }
});
