// The records page's exports in Chromium against the real headless program, on static torque records seeded with
// sqlite3: the list's CSV and Excel files and one record's files with its curve. The headless door has no save
// dialog, so the test answers the page's `save_records_export_file` call itself and opens the bytes the page sent
// with Python's csv module and with openpyxl; the workbook itself comes from the program's `export_records_excel`.
// A cancelled save shows nothing, a refused one the export failure. The environment is described in harness.mjs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import path from "node:path";
import {
  firstLine,
  openShellBrowser,
  screenshot,
  signIn,
  sqliteInHome,
  startProgram,
  stopProgram,
  tempDir,
  until,
} from "./harness.mjs";

// Reads an export file with Python and gives what it found as JSON: the CSV rows, or the workbook's sheets with
// their rows of cell values.
const READER = String.raw`
import csv, io, json, sys
path = sys.argv[1]
if path.endswith(".csv"):
    raw = open(path, "rb").read()
    text = raw.decode("utf-8-sig")
    print(json.dumps({"bom": raw[:3].hex(), "crlf": text.count("\r\n"), "final_newline": text.endswith("\n"),
                      "rows": list(csv.reader(io.StringIO(text, newline="")))}))
else:
    import openpyxl
    book = openpyxl.load_workbook(path)
    print(json.dumps({"sheets": [{"name": s.title, "rows": [[c for c in r] for r in s.iter_rows(values_only=True)]}
                                 for s in book.worksheets]}, default=str))
`;

function readExport(directory, name, contents) {
  const file = path.join(directory, name.endsWith(".csv") ? "export.csv" : "export.xlsx");
  writeFileSync(file, Buffer.from(contents));
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", READER, file]).toString("utf8"));
}

test("the records page exports its list and one record as CSV and Excel files", async () => {
  const home = tempDir("kestrane-e2e-records-export-");
  const password = randomBytes(12).toString("hex");
  const server = startProgram(home, { KESTRANE_INITIAL_ADMIN_PASSWORD: password, TZ: "UTC" });
  let context;
  try {
    const launchUrl = await firstLine(server);
    const record = (index, workpiece, start) =>
      `('rec-${index}', ${index}, 'local-node', 'WS-1', 0, 'op-1', 'Operator', '${workpiece}', 10.0, 'Nm', 'OK', ` +
      `'2026-03-0${index}T10:00:00.000Z', '2026-03-0${index}T10:00:00.000Z', '2026-03-0${index}T10:00:00.000Z', 3, ` +
      `10.25, 'plus_minus', 5.0, ${start})`;
    sqliteInHome(
      home,
      "INSERT INTO static_torque_records (id, local_sequence, source_node_id, workstation_id, workstation_slot, " +
        "operator_id, operator_name, workpiece_number, target_torque, torque_unit, qc_status, measured_at_utc, " +
        "created_at_utc, updated_at_utc, schema_version, actual_torque, condition, precision_percent, start_torque) " +
        "VALUES " +
        [record(1, "=SUM(A1)", 1.5), record(2, "WP,2", 2.5), record(3, "WP-3", 3.5)].join(", "),
    );
    sqliteInHome(
      home,
      "INSERT INTO static_torque_chart_samples (id, static_torque_record_id, sample_index, time_seconds, torque, " +
        "angle, created_at_utc) VALUES ('s-0', 'rec-3', 0, 5.0, 1.0, 0.0, 'x'), ('s-1', 'rec-3', 1, 5.1, 2.0, 0.0, " +
        "'x'), ('s-2', 'rec-3', 2, 5.25, 3.5, 0.0, 'x')",
    );
    ({ context } = await openShellBrowser(path.join(home, "profile")));
    const page = context.pages()[0];
    const saves = [];
    let saveAnswer = { ok: true };
    await page.route("**/invoke", async (route) => {
      const request = JSON.parse(route.request().postData() ?? "{}");
      if (request.name === "save_records_export_file") {
        saves.push(request.args.input);
        await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(saveAnswer) });
        return;
      }
      // The batch operation and tool inspection pages may not be built in this program yet; an empty page stands
      // in for their refusal so that the static records can be exported.
      if (/^list_(batch_operation|tool_inspection)_records_page$/.test(request.name)) {
        const response = await route.fetch();
        const answer = await response.json();
        const body = answer?.error?.code === "record_unavailable" ? { ok: { records: [], total_count: 0 } } : answer;
        await route.fulfill({ response, body: JSON.stringify(body) });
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
    await until("3 matched records", async () => (await matched.textContent()) === "3");

    const today = new Date().toISOString().slice(0, 10).replaceAll("-", "");
    const csvButton = page.getByRole("button", { name: "下載 CSV (.csv)" });
    const excelButton = page.getByRole("button", { name: "下載 Excel (.xlsx)" });
    assert.equal(await page.getByRole("group", { name: "匯出檔案" }).count(), 1);

    // The list as CSV: every column but the dropped ones, the initial torque kept, the formula guarded.
    await csvButton.click();
    await until("the CSV save", async () => saves.length === 1);
    assert.equal(saves[0].suggested_filename, `扭矩扳手-${today}.csv`);
    assert.equal(saves[0].dialog_title, "儲存匯出檔案");
    const csv = readExport(home, saves[0].suggested_filename, saves[0].contents);
    assert.equal(csv.bom, "efbbbf");
    assert.equal(csv.final_newline, false);
    assert.equal(csv.crlf, 3);
    const [header, ...rows] = csv.rows;
    assert.ok(header.includes("初始扭矩") && header.includes("時間") && header.includes("工件編號"), header.join("|"));
    for (const dropped of ["工作模式", "紀錄 ID", "本機序號", "扭矩感測器工具形式"]) assert.ok(!header.includes(dropped));
    assert.equal(rows.length, 3);
    const workpieces = rows.map((row) => row[header.indexOf("工件編號")]);
    assert.deepEqual(workpieces, ["WP-3", "WP,2", "'=SUM(A1)"]);
    assert.equal(rows[0][header.indexOf("初始扭矩")], "3.50 N·m");
    assert.match(rows[0][header.indexOf("時間")], /2026/);

    // The same list as a workbook made by the program: no initial torque, the formula text unguarded.
    await until("the buttons enabled again", () => excelButton.isEnabled());
    await excelButton.click();
    await until("the Excel save", async () => saves.length === 2);
    assert.equal(saves[1].suggested_filename, `扭矩扳手-${today}.xlsx`);
    const book = readExport(home, saves[1].suggested_filename, saves[1].contents);
    assert.deepEqual(
      book.sheets.map((sheet) => sheet.name),
      ["扭矩扳手"],
    );
    const [bookHeader, ...bookRows] = book.sheets[0].rows;
    assert.ok(!bookHeader.includes("初始扭矩"), bookHeader.join("|"));
    assert.equal(bookHeader.length, header.length - 1);
    assert.deepEqual(
      bookRows.map((row) => row[bookHeader.indexOf("工件編號")]),
      ["WP-3", "WP,2", "=SUM(A1)"],
    );

    // One record with its curve: its fields repeated on each of the three samples, and the curve sheet.
    await page.locator('tr[data-record-key="static:rec-3"]').click();
    await page.getByRole("heading", { name: "扭矩曲線" }).waitFor();
    await until("the detail buttons", () => page.getByRole("button", { name: "下載 CSV (.csv)" }).isEnabled());
    await page.getByRole("button", { name: "下載 CSV (.csv)" }).click();
    await until("the record's CSV save", async () => saves.length === 3);
    assert.equal(saves[2].suggested_filename, "扭矩扳手-20260303.csv");
    const detail = readExport(home, saves[2].suggested_filename, saves[2].contents);
    const [detailHeader, ...detailRows] = detail.rows;
    assert.equal(detailHeader[0], "類別");
    assert.deepEqual(detailHeader.slice(-4), ["樣本", "時間秒", "扭矩 (N·m)", "角度"]);
    assert.deepEqual(
      detailRows.map((row) => [row[0], ...row.slice(-4)]),
      [
        ["扭矩扳手", "0", "0.00", "1.00", "0.00"],
        ["扭矩扳手", "1", "0.10", "2.00", "0.00"],
        ["扭矩扳手", "2", "0.25", "3.50", "0.00"],
      ],
    );
    await until("the buttons enabled again", () => page.getByRole("button", { name: "下載 Excel (.xlsx)" }).isEnabled());
    await page.getByRole("button", { name: "下載 Excel (.xlsx)" }).click();
    await until("the record's Excel save", async () => saves.length === 4);
    assert.equal(saves[3].suggested_filename, "扭矩扳手-20260303.xlsx");
    const detailBook = readExport(home, saves[3].suggested_filename, saves[3].contents);
    assert.equal(detailBook.sheets.length, 2);
    assert.equal(detailBook.sheets[0].rows.length, 4);
    assert.ok(!detailBook.sheets[0].rows[0].includes("初始扭矩"));
    // The curve sheet: the times as stored and the torques in the display unit.
    assert.deepEqual(detailBook.sheets[1].rows[0].slice(0, 2), ["時間 (秒)", "扭矩 (N·m)"]);
    assert.deepEqual(
      detailBook.sheets[1].rows.slice(1).map((row) => row[1]),
      [1, 2, 3.5],
    );

    // A cancelled dialog shows nothing; a refused save shows the export failure and leaves the buttons usable.
    saveAnswer = { ok: false };
    await until("the buttons enabled again", () => page.getByRole("button", { name: "下載 CSV (.csv)" }).isEnabled());
    await page.getByRole("button", { name: "下載 CSV (.csv)" }).click();
    await until("the cancelled save", async () => saves.length === 5);
    await until("the buttons enabled again", () => page.getByRole("button", { name: "下載 CSV (.csv)" }).isEnabled());
    assert.equal(await page.getByText("匯出失敗").count(), 0);
    saveAnswer = { error: { code: "record_unavailable", message: "紀錄服務暫時無法使用。", retryable: true } };
    await page.getByRole("button", { name: "下載 CSV (.csv)" }).click();
    await page.getByRole("alert").filter({ hasText: "匯出失敗" }).waitFor();
    await until("the buttons enabled again", () => page.getByRole("button", { name: "下載 CSV (.csv)" }).isEnabled());
    await screenshot(page, "records-export");
  } finally {
    if (context) await context.close().catch(() => {});
    await stopProgram(server);
  }
});
