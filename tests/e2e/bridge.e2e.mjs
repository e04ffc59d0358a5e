// End-to-end test of the headless door: Debian's Chromium, driven by playwright-core, against the loopback bridge
// started as a real process (`kestrane --headless`, or the small bridge host).
// The environment it reads is described in harness.mjs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { randomBytes } from "node:crypto";
import {
  CHROMIUM_FLAGS,
  firstLine,
  launchBrowser,
  removeTempDirs,
  startProgram,
  stopProgram,
  tempDir,
  until,
} from "./harness.mjs";

let server; // the process under test
let launchUrl;
let origin;
let other; // another local HTTP server the page must not reach
let otherPort;
let otherHits = 0;
const contexts = [];

function openBrowser() {
  return launchBrowser(tempDir("kestrane-e2e-profile-"), { args: [...CHROMIUM_FLAGS, "--disable-quic"] }).then(
    (context) => {
      contexts.push(context);
      return context;
    },
  );
}

function rawRequest(url, { method = "GET", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, setHost: !("Host" in headers) }, (res) => {
      let data = "";
      res.on("data", (c) => (data += c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on("error", reject);
    if (body) req.write(body);
    req.end();
  });
}

before(async () => {
  server = startProgram(tempDir("kestrane-e2e-home-"), {
    KESTRANE_INITIAL_ADMIN_PASSWORD: randomBytes(12).toString("hex"),
  });
  launchUrl = await firstLine(server);
  assert.match(launchUrl, /^http:\/\/127\.0\.0\.1:\d+\/launch\?code=[0-9a-f]{64}$/);
  origin = new URL(launchUrl).origin;

  other = http.createServer((req, res) => {
    otherHits += 1;
    res.writeHead(200, { "Content-Type": "text/javascript", "Access-Control-Allow-Origin": "*" });
    res.end("window.__fromOtherOrigin = true;");
  });
  await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
  otherPort = other.address().port;
});

after(async () => {
  for (const context of contexts) await context.close().catch(() => {});
  if (other) await new Promise((resolve) => other.close(resolve));
  await stopProgram(server);
  removeTempDirs();
});

let page;
let sessionCookie;
let pageKey;

test("the launch URL opens the page and a granted command is answered", async () => {
  const context = await openBrowser();
  page = context.pages()[0] ?? (await context.newPage());
  const response = await page.goto(launchUrl);
  assert.equal(response.status(), 200);
  assert.equal(page.url(), `${origin}/`);
  assert.equal(await page.title(), "QVX RF");
  const policy = response.headers()["content-security-policy"];
  assert.match(policy, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$/);
  assert.ok(policy.includes(`connect-src ipc: ${origin} ws://${new URL(origin).host};`), policy);

  const cookies = await context.cookies(origin);
  const cookie = cookies.find((c) => c.name === "kestrane_bridge");
  assert.ok(cookie, "the session cookie is set");
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, "Strict");
  sessionCookie = `${cookie.name}=${cookie.value}`;
  pageKey = await page.evaluate(() => sessionStorage.getItem("kestrane-page-key"));
  assert.match(pageKey ?? "", /^[0-9a-f]{64}$/, "the launch hands the page its key, kept in session storage");
  assert.equal(await page.evaluate(() => document.cookie), "", "the page's scripts cannot read the cookie");

  // No one signs in here, so the granted command answers with its error object.
  await page.locator("#root > *").first().waitFor();
  const answer = await call("list_sensors", sensorArgs);
  assert.ok(answer.error, `expected the command's error object, got ${JSON.stringify(answer)}`);
  assert.equal(typeof answer.error.code, "string");
  assert.equal(typeof answer.error.message, "string");
  assert.equal(typeof answer.error.retryable, "boolean");

});

// No one signs in here: the session token is a stand-in, and the command answers with its error object.
const sensorArgs = { sessionToken: "e2e-no-session" };

const call = (name, args = {}) =>
  page.evaluate(
    async ([name, args]) => {
      const response = await fetch("/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Kestrane-Page-Key": sessionStorage.getItem("kestrane-page-key") },
        body: JSON.stringify({ name, args }),
      });
      return response.json();
    },
    [name, args],
  );

test("ungranted commands are refused with the refusal text", async () => {
  for (const name of ["plugin:dialog|confirm", "List_Sensors", "LIST_SENSORS", "plugin:event|emit"]) {
    assert.deepEqual(await call(name), { error: `Command ${name} not allowed by ACL` }, name);
  }
});

test("a browser without the cookie and requests from another Origin or Host get nothing", async () => {
  const stranger = await openBrowser();
  const strangerPage = stranger.pages()[0] ?? (await stranger.newPage());
  for (const url of [`${origin}/`, `${origin}/index.html`, launchUrl]) {
    // Chromium shows its own error page for an empty 403, so the answer is read off the network.
    const [response] = await Promise.all([
      strangerPage.waitForResponse((r) => r.url() === url),
      strangerPage.goto(url).catch(() => null),
    ]);
    assert.equal(response.status(), 403, url);
  }
  assert.deepEqual(await stranger.cookies(origin), [], "no cookie was handed out again");
  const strangerCall = await stranger.request.post(`${origin}/invoke`, {
    data: { name: "list_sensors", args: sensorArgs },
    headers: { Origin: origin },
  });
  assert.equal(strangerCall.status(), 403);
  assert.equal(await strangerCall.text(), "");

  const { host } = new URL(origin);
  const invokeBody = JSON.stringify({ name: "list_sensors", args: sensorArgs });
  const cases = [
    { what: "control", headers: { Cookie: sessionCookie, "X-Kestrane-Page-Key": pageKey }, status: 200 },
    { what: "foreign Origin", headers: { Cookie: sessionCookie, Origin: "http://evil.example" }, status: 403 },
    { what: "foreign Host", headers: { Cookie: sessionCookie, Host: `evil.example:${new URL(origin).port}` }, status: 403 },
    { what: "rebound Host", headers: { Cookie: sessionCookie, Host: "attacker.test" }, status: 403 },
    { what: "no cookie", headers: { Origin: origin }, status: 403 },
  ];
  for (const c of cases) {
    for (const [method, target] of [["GET", "/"], ["POST", "/invoke"]]) {
      const answer = await rawRequest(`${origin}${target}`, {
        method,
        headers: { ...c.headers, "Content-Type": "application/json" },
        body: method === "POST" ? invokeBody : undefined,
      });
      assert.equal(answer.status, c.status, `${c.what} ${method} ${target}`);
      if (c.status === 403) assert.equal(answer.body, "", `${c.what} ${method} ${target}`);
    }
  }
  // The cookie alone, replayed from a plain program as another server on this address may have received it,
  // reaches no command; the page itself keeps working.
  const replayed = await rawRequest(`${origin}/invoke`, {
    method: "POST",
    headers: { Cookie: sessionCookie, Origin: origin, "Content-Type": "application/json" },
    body: invokeBody,
  });
  assert.equal(replayed.status, 403);
  assert.equal(replayed.body, "");
  assert.equal(typeof (await call("list_sensors", sensorArgs)).error?.code, "string");
  assert.ok(host);
});

test("the policy blocks other addresses and inline scripts while commands keep working", async () => {
  const result = await page.evaluate(async (otherPort) => {
    const violations = (window.__policyViolations = []);
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
    const target = `http://127.0.0.1:${otherPort}`;

    let fetchBlocked = false;
    try {
      await fetch(`${target}/data`);
    } catch {
      fetchBlocked = true;
    }
    const socketBlocked = await new Promise((resolve) => {
      try {
        const ws = new WebSocket(`ws://127.0.0.1:${otherPort}/`);
        ws.onerror = () => resolve(true);
        ws.onopen = () => resolve(false);
      } catch {
        resolve(true);
      }
    });
    const remoteScriptBlocked = await new Promise((resolve) => {
      const s = document.createElement("script");
      s.src = `${target}/evil.js`;
      s.onload = () => resolve(false);
      s.onerror = () => resolve(true);
      document.head.appendChild(s);
    });
    const inline = document.createElement("script");
    inline.textContent = "window.__inlineRan = true;";
    document.head.appendChild(inline);

    const styled = document.createElement("div");
    styled.setAttribute("style", "color: rgb(1, 2, 3)");
    document.body.appendChild(styled);
    const styleElement = document.createElement("style");
    styleElement.textContent = "#root { outline-color: rgb(4, 5, 6); }";
    document.head.appendChild(styleElement);

    return {
      fetchBlocked,
      socketBlocked,
      remoteScriptBlocked,
      inlineRan: window.__inlineRan === true,
      fromOther: window.__fromOtherOrigin === true,
      inlineStyle: getComputedStyle(styled).color,
      styleElement: getComputedStyle(document.getElementById("root")).outlineColor,
    };
  }, otherPort);

  // The violation reports are events of their own, which may come after the blocked requests failed.
  const reported = async () => {
    const violations = await page.evaluate(() => window.__policyViolations.slice());
    return violations.includes("connect-src") && violations.includes("script-src-elem");
  };
  await until("the connect-src and script-src-elem violation reports", reported);
  assert.equal(result.fetchBlocked, true);
  assert.equal(result.socketBlocked, true);
  assert.equal(result.remoteScriptBlocked, true);
  assert.equal(result.inlineRan, false);
  assert.equal(result.fromOther, false);
  assert.equal(otherHits, 0, "nothing reached the other address");
  assert.equal(result.inlineStyle, "rgb(1, 2, 3)", "inline style attributes stay allowed");
  assert.equal(result.styleElement, "rgb(4, 5, 6)", "style elements stay allowed");

  const answer = await call("list_sensors", sensorArgs);
  assert.equal(typeof answer.error?.code, "string", JSON.stringify(answer));
});
