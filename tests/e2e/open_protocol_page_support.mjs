// What the Open Protocol page test needs beside the page: a client of the server written from the frame layout, the
// MID table's English rows, and the recorders of the tones and of the moments the service rows come to read
// "running".
import { connect } from "node:net";

// A client of the server in the frame layout: four-digit length, MID, revision, twelve header blanks, the NUL.
export function openProtocolClient(port) {
  const socket = connect(port, "127.0.0.1");
  const frames = [];
  let buffer = "";
  let closed = false;
  socket.setEncoding("latin1");
  socket.on("data", (chunk) => {
    buffer += chunk;
    for (let end = buffer.indexOf("\0"); end >= 0; end = buffer.indexOf("\0")) {
      frames.push(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
    }
  });
  socket.on("close", () => {
    closed = true;
  });
  socket.on("error", () => {});
  const send = (mid, revision = 1) => {
    const frame = `0020${String(mid).padStart(4, "0")}${String(revision).padStart(3, "0")}${" ".repeat(9)}`;
    socket.write(`${frame}\0`, "latin1");
  };
  return { socket, frames, send, isClosed: () => closed };
}

// The MID table's rows in English: MID, function, response.
export const ENGLISH_ROWS = [
  ["0001", "Communication start", "0002"],
  ["0003", "Communication stop", "Close connection"],
  ["9999", "Keep alive", "9999"],
  ["0010", "List Psets", "0011"],
  ["0014", "Subscribe Pset selected", "0005, 0015"],
  ["0016", "Acknowledge Pset selected", "—"],
  ["0017", "Unsubscribe Pset selected", "0005"],
  ["0018", "Select Pset", "0005"],
  ["0020", "Reset batch counter", "0005"],
  ["0040", "Upload tool data", "0041"],
  ["0042", "Tool lock", "0005"],
  ["0043", "Tool unlock", "0005"],
  ["0060", "Subscribe last result", "0005, 0061"],
  ["0062", "Acknowledge last result", "—"],
  ["0063", "Unsubscribe last result", "0005"],
  ["0070", "Subscribe alarm", "0005, 0076, 0071"],
  ["0072", "Acknowledge alarm", "—"],
  ["0073", "Unsubscribe alarm", "0005"],
  ["0075", "Acknowledge alarm on controller", "—"],
  ["0077", "Acknowledge alarm status", "—"],
  ["0002", "Communication start accepted", "—"],
  ["0004", "Command error", "—"],
  ["0005", "Command accepted", "—"],
  ["0011", "Pset list", "—"],
  ["0015", "Pset selected", "0016"],
  ["0041", "Tool data", "—"],
  ["0061", "Last tightening result", "0062"],
  ["0071", "Alarm", "0072"],
  ["0074", "Alarm acknowledged", "0075"],
  ["0076", "Alarm status", "0077"],
];

// Run in the page: when each service row's state line came to read "running", on the page's own clock.
export function recordRunningRows() {
  window.__opE2eRunningAt = [];
  const shown = new Map();
  new MutationObserver(() => {
    for (const line of document.querySelectorAll("[data-testid^=communication-state-]")) {
      const running = /執行中|Running/.test(line.textContent);
      const row = line.dataset.testid;
      if (running && !shown.get(row)) window.__opE2eRunningAt.push({ row, at: performance.now() });
      shown.set(row, running);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

// Run in the page: every oscillator frequency the alarm tones schedule.
export function recordTones() {
  window.__opE2eTones = [];
  const create = AudioContext.prototype.createOscillator;
  AudioContext.prototype.createOscillator = function createSpiedOscillator() {
    const oscillator = create.call(this);
    const set = oscillator.frequency.setValueAtTime.bind(oscillator.frequency);
    oscillator.frequency.setValueAtTime = (value, time) => {
      window.__opE2eTones.push(value);
      return set(value, time);
    };
    return oscillator;
  };
}
