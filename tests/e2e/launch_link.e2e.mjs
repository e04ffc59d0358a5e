// The one-time launch link opened a second time, in a real browser against `kestrane --headless`: the refusal
// keeps its 403 and sets no cookie, and the page says in the browser's language that the link was used and how to
// get a new one.
//
// The environment it reads is described in harness.mjs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { startShell, stopShell } from "./harness.mjs";

let server;
let context;
let page;
let launchUrl;

before(async () => {
  ({ server, launchUrl, context, page } = await startShell("kestrane-e2e-launch-", randomBytes(12).toString("hex")));
});

after(() => stopShell({ server, context }));

test("a used launch link is refused with a line in the browser's language and no cookie", async () => {
  const first = await page.goto(launchUrl);
  assert.equal(first.status(), 200, "the first use signs the browser in to the page");
  await page.locator("#system-login-title").waitFor();
  const cookies = await context.cookies();

  const cases = [
    { language: null, text: "此登入連結已使用過。請重新啟動 QVX RF 以取得新的連結。" }, // the browser's own zh-TW
    { language: "de-DE,de;q=0.9", text: "Dieser Anmeldelink wurde bereits verwendet. Starten Sie QVX RF erneut, um einen neuen Link zu erhalten." },
    { language: "sv-SE", text: "This sign-in link has already been used. Start QVX RF again to get a new link." },
  ];
  for (const { language, text } of cases) {
    await page.unrouteAll({ behavior: "wait" });
    if (language) {
      // Chromium sends its own locale's header; another language's is laid over it on the way out.
      await page.route("**/launch?*", (route) =>
        route.continue({ headers: { ...route.request().headers(), "accept-language": language } }),
      );
    }
    const again = await page.goto(launchUrl);
    assert.equal(again.status(), 403, `refused (${language})`);
    assert.equal((await again.allHeaders())["set-cookie"], undefined, "the refusal sets no cookie");
    assert.match((await again.allHeaders())["content-type"], /^text\/plain; charset=utf-8$/);
    assert.equal((await page.locator("body").innerText()).trim(), text);
  }
  assert.deepEqual(await context.cookies(), cookies, "the browser's cookies are as the first use left them");
});
