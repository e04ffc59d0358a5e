// The register map page in Chromium against the real headless program: the rows the program lists for its v2
// layout are those the page's tests are built on and show decoded (41 input and 18 holding rows), and both
// exports arrive as the browser's own downloads, read back by independent tools: Python's csv module for the
// CSV's bytes, openpyxl, `unzip -t` and Python's zipfile for the workbook. The environment is described in
// harness.mjs.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { frontendDir, invokeFromPage, screenshot, signIn, startShell, stopShell, tempDir } from "./harness.mjs";

const ADMIN_PASSWORD = "register map e2e password";
const HEADINGS = ["位址", "資料名稱", "資料型態", "暫存器數量", "倍率", "存取權限", "數值說明"];
let shell;

before(async () => {
  shell = await startShell("kestrane-e2e-register-map-", ADMIN_PASSWORD);
});

after(async () => {
  await stopShell(shell ?? {});
});

// Reads an exported file with Python and gives what it found as JSON.
const READER = String.raw`
import csv, io, json, sys, zipfile
path = sys.argv[1]
if path.endswith(".csv"):
    raw = open(path, "rb").read()
    text = raw.decode("utf-8")
    body = text[1:]
    print(json.dumps({"bom": raw[:3].hex(), "crlf": body.count("\r\n"), "bare_lf": body.replace("\r\n", "").count("\n"),
                      "ends_with_newline": body.endswith("\n"), "rows": list(csv.reader(io.StringIO(body, newline="")))}))
else:
    import openpyxl
    book = openpyxl.load_workbook(path)
    names = zipfile.ZipFile(path).namelist()
    print(json.dumps({"names": names, "sheets": [{"name": s.title, "rows": [list(r) for r in s.iter_rows(values_only=True)]}
                                                  for s in book.worksheets]}))
`;

const readBack = (file) => JSON.parse(execFileSync("/usr/bin/python3", ["-c", READER, file]).toString("utf8"));

async function download(page, buttonName, directory) {
  const [file] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: buttonName }).click()]);
  const target = path.join(directory, file.suggestedFilename());
  await file.saveAs(target);
  return { name: file.suggestedFilename(), target };
}

test("the v2 map is shown decoded and both exports download as intact files", async () => {
  const { page, launchUrl } = shell;
  let token = null;
  await page.route("**/invoke", async (route) => {
    const request = JSON.parse(route.request().postData() ?? "{}");
    if (request.name !== "login_user") return route.continue();
    const response = await route.fetch();
    const answer = await response.json();
    if (answer.ok?.session_token) token = answer.ok.session_token;
    return route.fulfill({ response });
  });
  await page.goto(launchUrl);
  await page.locator("#system-login-title").waitFor();
  await page.selectOption("#login-language", "zh-TW");
  await signIn(page, "admin", ADMIN_PASSWORD);
  await page.locator(".qvx-shell").waitFor();
  if (/qvx-sidebar--collapsed/.test((await page.locator("#qvx-navigation").getAttribute("class")) ?? "")) {
    await page.click(".qvx-toprail-toggle");
  }
  await page.click("#kestrane-tab-System_Settings");
  await page.click(".settings-nav button[data-settings-page=Communication_settings]");
  await page.locator(".communication-quick button", { hasText: "資料位址對應表" }).click();
  const map = page.locator('.register-map[data-view="decoded"]');
  await map.waitFor();

  // The program's own rows are the ones the page's unit tests are written against.
  assert.ok(token, "the sign-in's session token");
  const listed = await invokeFromPage(page, "list_modbus_register_map", { sessionToken: token });
  const fixture = JSON.parse(
    readFileSync(path.join(frontendDir, "src/screens/settings/communication/registerMapRows.testing.json"), "utf8"),
  );
  assert.deepEqual(listed.ok, fixture.plc_binary_v2);

  assert.equal(await map.locator('tbody[data-group="input"] tr[data-tag]').count(), 41);
  assert.equal(await map.locator('tbody[data-group="holding"] tr[data-tag]').count(), 18);
  assert.deepEqual(await map.locator("thead th").allTextContents(), HEADINGS);
  await map.locator("summary", { hasText: "位址與數值換算範例" }).click();
  await map.locator("select").selectOption("Command.TargetTorque");
  assert.equal(await map.locator('dd[data-example="value"]').textContent(), "2 × 1000 = 2000");
  await screenshot(page, "register-map-decoded-zh-TW");

  const directory = tempDir("kestrane-e2e-register-map-files-");
  const csv = await download(page, "匯出 CSV", directory);
  assert.equal(csv.name, "modbus-register-map.csv");
  const text = readBack(csv.target);
  assert.equal(text.bom, "efbbbf");
  assert.equal(text.crlf, 66);
  assert.equal(text.bare_lf, 0);
  assert.equal(text.ends_with_newline, false);
  assert.equal(text.rows.length, 67);
  assert.deepEqual(text.rows[0], HEADINGS);
  assert.deepEqual(text.rows[1].slice(0, 3), ["30001", "協定識別碼 (Protocol.Magic)", "UINT16"]);
  assert.deepEqual(text.rows[60], []);
  assert.equal(text.rows[61][0], "平台差異與限制");

  const xlsx = await download(page, "匯出 Excel", directory);
  assert.equal(xlsx.name, "modbus-register-map.xlsx");
  execFileSync("unzip", ["-t", "-q", xlsx.target]);
  execFileSync("/usr/bin/python3", ["-m", "zipfile", "-t", xlsx.target]);
  const book = readBack(xlsx.target);
  assert.deepEqual(book.names, [
    "[Content_Types].xml",
    "_rels/.rels",
    "xl/workbook.xml",
    "xl/_rels/workbook.xml.rels",
    "xl/worksheets/sheet1.xml",
  ]);
  assert.deepEqual(
    book.sheets.map((sheet) => sheet.name),
    ["Modbus資料位址"],
  );
  const rows = book.sheets[0].rows;
  assert.deepEqual(rows[0], HEADINGS);
  // The workbook holds the CSV's cells, Chinese and all; the empty row has no cells.
  assert.equal(rows.length, 67);
  for (const [index, row] of text.rows.entries()) {
    const cells = rows[index].filter((cell) => cell !== null);
    assert.deepEqual(cells, row, `row ${index + 1}`);
  }
});
