// The realtime stream from outside: the headless program with tools/rf-sim as its receiver, and a plain Node client
// of the loopback bridge (launch code, cookie, one WebSocket per page, calls over /invoke). It subscribes with two
// torque sources and decodes the binary rows with DataView; it checks the order, the cadence and each source's
// torque, the Status messages on unplug and replug, and that closed pages give their slots back at once.
//
// Environment (besides the harness's): KESTRANE_RF_SIM  the rf-sim program
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import net from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";

import { firstLine, removeTempDirs, startProgram, stopProgram, tempDir, until } from "./harness.mjs";

const ADMIN_PASSWORD = "realtime e2e password";
const rfSim = process.env.KESTRANE_RF_SIM;
assert.ok(rfSim, "KESTRANE_RF_SIM must name the simulator");

let server;
let sim;
let simLines;
let origin;
let cookie;
let pageKey;
let link;

// One page: a WebSocket to /ws whose messages are kept; its document id comes with the greeting.
function openPage() {
  const { port } = new URL(origin);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), "127.0.0.1");
    const wsKey = crypto.randomBytes(16).toString("base64");
    socket.write(
      `GET /ws HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
        `Sec-WebSocket-Key: ${wsKey}\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: kestrane.key.${pageKey}\r\n` +
        `Origin: ${origin}\r\nCookie: ${cookie}\r\n\r\n`,
    );
    const page = { socket, messages: [], document: 0, waiters: [] };
    let buffer = Buffer.alloc(0);
    let upgraded = false;
    // The pieces of a message sent in fragments (a long batch is), and whether it is text.
    let pieces = [];
    let text = false;
    socket.on("error", reject);
    socket.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!upgraded) {
        const end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const head = buffer.subarray(0, end).toString();
        if (!head.startsWith("HTTP/1.1 101")) return reject(new Error(head));
        upgraded = true;
        buffer = buffer.subarray(end + 4);
      }
      for (;;) {
        if (buffer.length < 2) return;
        const final = (buffer[0] & 0x80) !== 0;
        const opcode = buffer[0] & 0x0f;
        let length = buffer[1] & 0x7f;
        let at = 2;
        if (length === 126) {
          if (buffer.length < 4) return;
          length = buffer.readUInt16BE(2);
          at = 4;
        } else if (length === 127) {
          if (buffer.length < 10) return;
          length = Number(buffer.readBigUInt64BE(2));
          at = 10;
        }
        if (buffer.length < at + length) return;
        const payload = buffer.subarray(at, at + length);
        buffer = buffer.subarray(at + length);
        // Control frames may come between the fragments of a message; a data frame starts one, continuations add.
        if (opcode >= 8) continue;
        if (opcode !== 0) {
          pieces = [];
          text = opcode === 1;
        }
        pieces.push(payload);
        if (!final || !text) continue;
        const message = JSON.parse(Buffer.concat(pieces).toString());
        if (message.kind === "hello") {
          page.document = message.document;
          resolve(page);
        } else if (message.kind === "channel") {
          page.messages.push({ payload: message.payload });
        }
      }
    });
  });
}

function closePage(page) {
  return new Promise((resolve) => {
    page.socket.once("close", resolve);
    page.socket.destroy();
  });
}

async function call(page, name, args) {
  const response = await fetch(`${origin}/invoke`, {
    method: "POST",
    headers: { Origin: origin, Cookie: cookie, "X-Kestrane-Page-Key": pageKey, "Content-Type": "application/json" },
    body: JSON.stringify({ name, document: page ? page.document : 0, args }),
  });
  assert.equal(response.status, 200);
  return response.json();
}

// The rows of a BinaryBatchBase64 payload, read as little-endian 32-bit floats.
function decodeRows(batch) {
  const bytes = Buffer.from(batch.payload_base64, "base64");
  assert.equal(bytes.length, batch.point_count * 24);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const rows = [];
  for (let i = 0; i < batch.point_count; i += 1) {
    const f = (k) => view.getFloat32(i * 24 + k * 4, true);
    rows.push({ time: f(0), torque: f(1), angle: f(2), battery: f(3), raw: f(4), pulse: f(5) });
  }
  return rows;
}

function simCommand(command) {
  const before = simLines.length;
  sim.stdin.write(`${JSON.stringify(command)}\n`);
  return until(`rf-sim to answer ${command.cmd}`, () => simLines.length > before);
}

before(async () => {
  const home = tempDir("kestrane-realtime-");
  link = path.join(home, "ttyRF0");
  sim = spawn(rfSim, ["--link", link, "--rate", "1000", "--torque", "sawtooth:1000:50000:1"], {
    stdio: ["pipe", "pipe", "ignore"],
  });
  simLines = [];
  let pending = "";
  sim.stdout.on("data", (chunk) => {
    pending += chunk.toString();
    const lines = pending.split("\n");
    pending = lines.pop();
    simLines.push(...lines);
  });
  await until("rf-sim's slave path", () => simLines.length > 0);

  server = startProgram(home, { KESTRANE_INITIAL_ADMIN_PASSWORD: ADMIN_PASSWORD, TZ: "UTC" });
  const launchUrl = await firstLine(server);
  origin = new URL(launchUrl).origin;
  const launch = await fetch(launchUrl, { redirect: "manual" });
  assert.equal(launch.status, 303);
  cookie = launch.headers.get("set-cookie").split(";")[0];
  pageKey = new URL(launch.headers.get("location"), origin).hash.replace("#key=", "");
});

after(async () => {
  await stopProgram(server);
  if (sim && sim.exitCode === null) {
    const exited = new Promise((resolve) => sim.once("exit", resolve));
    process.kill(sim.pid, "SIGTERM");
    await exited;
  }
  removeTempDirs();
});

test("two torque sources stream in order every 16 ms and follow the receiver's unplug and replug", async () => {
  const signIn = await openPage();
  const login = await call(signIn, "login_user", { input: { username: "admin", password: ADMIN_PASSWORD } });
  assert.ok(login.ok, JSON.stringify(login));
  const token = login.ok.session_token;
  const opened = await call(signIn, "open_serial_port", { sessionToken: token, portName: link, baudRate: 115200 });
  assert.deepEqual(opened, { ok: null });

  const staticPage = await openPage();
  const testPage = await openPage();
  const first = await call(staticPage, "start_realtime_stream", {
    sessionToken: token,
    onEvent: "__CHANNEL__:1",
    frameIntervalMs: 16,
  });
  const second = await call(testPage, "start_realtime_stream", {
    sessionToken: token,
    onEvent: "__CHANNEL__:1",
    torqueSource: "torque_test",
  });
  assert.equal(typeof first.ok, "number");
  assert.equal(second.ok, first.ok + 1);
  // The initial statuses travel on the page's channel, which may deliver them after the call's answer.
  await until("the initial statuses", () => staticPage.messages.length >= 2 && testPage.messages.length >= 2);
  for (const page of [staticPage, testPage]) {
    assert.deepEqual(
      page.messages.slice(0, 2).map((m) => m.payload),
      [
        { kind: "Status", payload: { status: "Connected", message: { port: link } } },
        { kind: "Status", payload: { status: "Streaming", message: { port: link } } },
      ],
    );
  }

  const batchesOf = (page) => page.messages.filter((m) => m.payload.kind === "BinaryBatchBase64");
  const rowCount = (page) => batchesOf(page).reduce((sum, m) => sum + m.payload.payload.point_count, 0);
  await simCommand({ cmd: "sampling", on: true });
  await until("about a second of batches on both pages", () =>
    [staticPage, testPage].every((page) => page.messages.length > 40 && rowCount(page) > 300),
  );
  await simCommand({ cmd: "sampling", on: false });

  const staticBatches = batchesOf(staticPage);
  const rows = staticBatches.flatMap((m) => decodeRows(m.payload.payload));
  assert.ok(rows.length > 300, `rows: ${rows.length}`);
  for (let i = 1; i < rows.length; i += 1) {
    assert.ok(rows[i].time > rows[i - 1].time, `time at row ${i}`);
    assert.equal(rows[i].pulse, (rows[i - 1].pulse + 1) % 65536, `pulse at row ${i}`);
  }
  // Each source's torque: the simulator drives all raw channels alike, so static and torque_test agree here, and
  // each row's torque is its raw torque / 100.
  const testRows = batchesOf(testPage).flatMap((m) => decodeRows(m.payload.payload));
  for (const row of [...rows, ...testRows]) assert.ok(Math.abs(row.torque - row.raw / 100) < 0.01, JSON.stringify(row));
  const byPulse = new Map(testRows.map((row) => [row.pulse, row.raw]));
  assert.ok(rows.some((row) => byPulse.get(row.pulse) === row.raw && row.raw > 0));
  // The cadence, in the stream time the program gave the rows (each batch starts where the time of the flush before
  // ended): batches at least 16 ms apart, and on the median not much more than that. How close to 16 ms the
  // program keeps is for the benchmarks; the bound here holds on a machine ten times slower than a quiet one.
  const starts = staticBatches.map((m) => decodeRows(m.payload.payload)[0].time);
  const gaps = starts.slice(1).map((start, i) => start - starts[i]).sort((a, b) => a - b);
  assert.ok(gaps[0] >= 15.99, `shortest gap ${gaps[0]} ms`);
  const median = gaps[Math.floor(gaps.length / 2)];
  assert.ok(median <= 160, `median gap ${median} ms`);

  await simCommand({ cmd: "unplug" });
  await until("Disconnected on both pages", () =>
    [staticPage, testPage].every((p) => p.messages.some((m) => m.payload.payload?.status === "Disconnected")),
  );
  const disconnected = staticPage.messages.find((m) => m.payload.payload?.status === "Disconnected").payload;
  assert.ok(disconnected.payload.message.error.length > 0);
  await simCommand({ cmd: "replug" });
  const reopened = await call(signIn, "open_serial_port", { sessionToken: token, portName: link, baudRate: 115200 });
  assert.deepEqual(reopened, { ok: null });
  await until("Connected and Streaming again", () =>
    staticPage.messages.some((m, i) => i > 2 && m.payload.payload?.status === "Streaming"),
  );

  assert.deepEqual(await call(staticPage, "stop_realtime_stream", { sessionToken: token, subscriberId: first.ok }), {
    ok: null,
  });
  for (const page of [signIn, staticPage, testPage]) await closePage(page);
});

test("pages closed after subscribing give their slots back: 64 new subscriptions still succeed", async () => {
  const signIn = await openPage();
  const login = await call(signIn, "login_user", { input: { username: "admin", password: ADMIN_PASSWORD } });
  const token = login.ok.session_token;
  for (let i = 0; i < 70; i += 1) {
    const page = await openPage();
    const id = await call(page, "start_realtime_stream", { sessionToken: token, onEvent: "__CHANNEL__:1" });
    assert.equal(typeof id.ok, "number", JSON.stringify(id));
    await closePage(page);
  }
  const pages = [];
  for (let i = 0; i < 64; i += 1) {
    const page = await openPage();
    pages.push(page);
    // A closed socket's document may still be closing on the bridge's thread: the call then waits for its turn.
    const id = await call(page, "start_realtime_stream", { sessionToken: token, onEvent: "__CHANNEL__:1" });
    assert.equal(typeof id.ok, "number", `subscription ${i}: ${JSON.stringify(id)}`);
  }
  for (const page of [signIn, ...pages]) await closePage(page);
});
