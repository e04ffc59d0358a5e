import { describe, expect, it } from "vitest";
import { SUPPORTED_LANGUAGES, TEXT_TABLES, translate, type LanguageCode } from "../../../i18n";
import {
  INITIAL_OPEN_PROTOCOL_STATE,
  MID_ROWS,
  midRowTexts,
  openProtocolErrorText,
  openProtocolReducer,
  type OpenProtocolState,
} from "./openProtocolModel";

const withMessage = (message: OpenProtocolState["message"], lastError: string | null = null): OpenProtocolState => ({
  ...INITIAL_OPEN_PROTOCOL_STATE,
  status: { running: false, current_clients: 0, bind_address: null, last_error: lastError },
  message,
});

describe("the error line", () => {
  const startFailed = { key: "communication.startFailed", protocol: "Open Protocol" as const, detail: "D", runtime: true };
  it.each<[string, OpenProtocolState, LanguageCode, string]>([
    ["a failure in Traditional Chinese shows the detail alone", withMessage(startFailed), "zh-TW", "D"],
    ["a failure in English: message, blank, detail", withMessage(startFailed), "en", "Unable to start the Open Protocol server. D"],
    ["a failure in German: message, blank, detail", withMessage(startFailed), "de", `${translate("communication.startFailed", "de").replace("${protocol}", "Open Protocol")} D`],
    ["the server's error in Traditional Chinese", withMessage(null, "accept failed"), "zh-TW", "accept failed"],
    ["the server's error in English", withMessage(null, "accept failed"), "en", "Open Protocol service error. accept failed"],
    ["the own error before the server's", withMessage({ key: "communication.loadOpenProtocolFailed" }, "accept failed"), "en", "Unable to load Open Protocol settings."],
    ["nothing without either", withMessage(null), "en", ""],
  ])("%s", (_name, state, language, text) => {
    expect(openProtocolErrorText(state, language)).toBe(text);
  });
});

describe("the state", () => {
  it("a start keeps the previous count and address; without a status it takes the loaded address", () => {
    const loaded = openProtocolReducer(INITIAL_OPEN_PROTOCOL_STATE, {
      type: "loaded",
      settings: { enabled: true, bind_ip: "10.1.1.1", port: 4000, max_clients: 8, idle_timeout_secs: 15 },
    });
    expect(openProtocolReducer(loaded, { type: "started" }).status).toEqual({
      running: true, current_clients: 0, bind_address: "10.1.1.1:4000", last_error: null,
    });
    const seen = openProtocolReducer(loaded, {
      type: "status",
      status: { running: false, current_clients: 3, bind_address: "10.1.1.1:3999", last_error: "gone" },
    });
    expect(openProtocolReducer(seen, { type: "started" }).status).toEqual({
      running: true, current_clients: 3, bind_address: "10.1.1.1:3999", last_error: null,
    });
  });

  it("an edit after a save takes the notice away; restore gives back the saved settings", () => {
    const saved = openProtocolReducer(INITIAL_OPEN_PROTOCOL_STATE, { type: "saved", settings: null, applyError: null });
    expect(saved.notice).toBe(true);
    const edited = openProtocolReducer(saved, { type: "change", patch: { port: 9 } });
    expect([edited.notice, edited.form.port]).toEqual([false, 9]);
    expect(openProtocolReducer(edited, { type: "restore" }).form).toEqual(saved.saved);
  });
});

describe("the MID table", () => {
  it("has 30 rows, the 20 from the client first, each MID once per direction", () => {
    expect(MID_ROWS).toHaveLength(30);
    expect(MID_ROWS.filter((row) => row.direction === "in")).toHaveLength(20);
    expect(MID_ROWS.findIndex((row) => row.direction === "out")).toBe(20);
    const keys = MID_ROWS.map((row) => `${row.direction}${row.mid}`);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it.each(SUPPORTED_LANGUAGES)("every row's function and data text is in the %s table", (language) => {
    const table = TEXT_TABLES[language]!;
    for (const row of MID_ROWS) {
      for (const key of [`openProtocol.map${row.mid}Purpose`, `openProtocol.map${row.mid}Data`]) {
        expect(table[key], `${language} ${key}`).toBeTruthy();
      }
    }
  });

  it("shows the directions and the closing of the connection through their texts", () => {
    const close = midRowTexts(MID_ROWS.find((row) => row.mid === "0003")!, "en");
    expect(close).toEqual({
      direction: "Client → QVX", mid: "0003", revision: "1", purpose: "Communication stop",
      data: "End the session and close the connection", response: "Close connection",
    });
    expect(midRowTexts(MID_ROWS.find((row) => row.mid === "0061")!, "zh-TW")).toMatchObject({
      direction: "QVX → 用戶端", revision: "2", purpose: "鎖付結果", response: "0062",
    });
  });
});
