// Repeated keys through the headless door: a page of the real program posts call texts written by hand (a browser's
// JSON.stringify can never repeat a key) to POST /invoke, and the argument reader refuses a key given twice at the
// top level, inside a record and inside a list element, with the shell's argument error.
// The environment it reads is described in harness.mjs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { startShell, stopShell } from "./harness.mjs";

let shell;

before(async () => {
  shell = await startShell("kestrane-e2e-records-", randomBytes(12).toString("hex"));
  await shell.page.goto(shell.launchUrl);
  await shell.page.locator("#root > *").first().waitFor({ timeout: 15000 });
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
