import { describe, expect, it } from "vitest";
import { AppCommandError } from "../../../shell/commandClient";
import type { LanguageCode } from "../../../i18n";
import {
  actionErrorText,
  databaseSyncReducer,
  healthOf,
  INITIAL_DATABASE_SYNC_STATE,
  isDirty,
  isFormDisabled,
  isLocked,
  loadedTargetOf,
  maySync,
  pushResultText,
  saveInputOf,
  syncFailureOf,
  syncStatusOf,
  type DatabaseSyncAction,
  type DatabaseSyncState,
} from "./databaseSyncModel";

const run = (actions: DatabaseSyncAction[], from: DatabaseSyncState = INITIAL_DATABASE_SYNC_STATE) =>
  actions.reduce(databaseSyncReducer, from);

// A kind loaded with a URL, a stored token and the target enabled.
const LOADED: DatabaseSyncAction = {
  type: "loaded",
  target: { url: "https://sync.example/api", storedToken: true, enabled: true, migrationNeeded: false },
};
const loaded = run([{ type: "loadStarted" }, LOADED]);

describe("dirty and health", () => {
  it.each<[string, DatabaseSyncAction[], boolean, string]>([
    ["as loaded", [], false, "ok"],
    ["the URL edited", [{ type: "urlEdited", url: "https://sync.example/other" }], true, "ok"],
    [
      "the URL edited and typed back",
      [
        { type: "urlEdited", url: "https://sync.example/ap" },
        { type: "urlEdited", url: "https://sync.example/api" },
      ],
      false,
      "ok",
    ],
    ["the URL with a space added", [{ type: "urlEdited", url: "https://sync.example/api " }], true, "ok"],
    ["the URL emptied", [{ type: "urlEdited", url: "  " }], true, "warning"],
    ["only spaces typed as token", [{ type: "tokenTyped", token: "   " }], false, "ok"],
    ["a token typed", [{ type: "tokenTyped", token: " secret " }], true, "ok"],
    ["the clear box checked", [{ type: "clearTokenSet", clear: true }], true, "ok"],
    ["the target disabled", [{ type: "enabledEdited", enabled: false }], true, "warning"],
    [
      "disabled and enabled again",
      [
        { type: "enabledEdited", enabled: false },
        { type: "enabledEdited", enabled: true },
      ],
      false,
      "ok",
    ],
    ["an edit while loading", [{ type: "loadStarted" }, { type: "urlEdited", url: "x" }], false, "ok"],
    ["the load failed", [{ type: "loadStarted" }, { type: "loadFailed" }], false, "danger"],
    ["a failed save", [{ type: "actionFailed", error: { key: "pending.https.sync.003", error: "x" } }], false, "danger"],
    ["a failed status read", [{ type: "statusFailed", key: "pending.https.sync.001" }], false, "danger"],
  ])("%s", (_case, actions, dirty, health) => {
    const state = run(actions, loaded);
    expect([isDirty(state), healthOf(state)]).toEqual([dirty, health]);
  });

  it.each<[string, Partial<DatabaseSyncState>, string]>([
    ["without a stored token", { storedToken: false }, "warning"],
    ["with a blank URL", { url: " \t" }, "warning"],
    ["needing the move to HTTPS", { migrationNeeded: true }, "danger"],
    ["needing the move, disabled and empty", { migrationNeeded: true, enabled: false, url: "", storedToken: false }, "danger"],
  ])("health %s", (_case, change, health) => {
    expect(healthOf({ ...loaded, ...change })).toBe(health);
  });

  it("a kind without target is clean, enabled and in warning; a stored endpoint needing the move is danger", () => {
    const empty = run([{ type: "loadStarted" }, { type: "loaded", target: loadedTargetOf(null) }]);
    expect([empty.url, empty.enabled, empty.storedToken, isDirty(empty), healthOf(empty)]).toEqual(["", true, false, false, "warning"]);
    const legacy = run([
      { type: "loadStarted" },
      { type: "loaded", target: loadedTargetOf({ api_url: "", has_bearer_token: false, enabled: false, requires_https_migration: true }) },
    ]);
    expect([legacy.enabled, legacy.migrationNeeded, healthOf(legacy), maySync(legacy, true)]).toEqual([false, true, "danger", false]);
  });

  it("the saved values become the clean snapshot, with the URL as the back end trimmed it", () => {
    const edited = run([{ type: "urlEdited", url: "  https://new.example/x " }, { type: "tokenTyped", token: "t0k" }], loaded);
    const saved = run([{ type: "saved", target: { url: "https://new.example/x", storedToken: true, enabled: true } }], edited);
    expect([saved.url, saved.tokenInput, isDirty(saved), maySync(saved, true)]).toEqual(["https://new.example/x", "", false, true]);
  });
});

describe("locked and form disabled", () => {
  it.each<[string, Partial<DatabaseSyncState>, boolean, boolean, boolean]>([
    ["ready", {}, true, false, false],
    ["ready, without the right to manage", {}, false, true, true],
    ["loading", { loadState: "loading" }, true, true, true],
    ["after a failed load", { loadState: "error" }, true, false, true],
    ["saving", { saving: true }, true, true, true],
    ["syncing", { syncing: true }, true, true, true],
    ["retrying", { retrying: true }, true, true, true],
    ["asking about the switch", { confirming: true }, true, true, true],
  ])("%s", (_case, change, mayManage, locked, formDisabled) => {
    const state = { ...loaded, ...change };
    expect([isLocked(state, mayManage), isFormDisabled(state, mayManage)]).toEqual([locked, formDisabled]);
  });
});

describe("the state's changes", () => {
  it("a load clears the run, the flags and the token fields, and keeps the action and status errors", () => {
    const before = run(
      [
        { type: "tokenTyped", token: "abc" },
        { type: "synced", result: { pushed_count: 1, failed_count: 0, last_error: null } },
        { type: "retried", count: 2 },
        { type: "actionFailed", error: { key: "pending.https.sync.007", error: "x" } },
        { type: "statusFailed", key: "pending.https.sync.004" },
        { type: "busy", flag: "syncing", value: true },
        { type: "clearTokenSet", clear: true },
      ],
      loaded,
    );
    const after = run([{ type: "loadStarted" }], before);
    expect(after).toMatchObject({
      tokenInput: "",
      clearToken: false,
      syncing: false,
      runResult: null,
      rescheduledCount: null,
      loadState: "loading",
      loadError: null,
      actionError: before.actionError,
      statusError: "pending.https.sync.004",
    });
  });

  it("typing a token unchecks the clear box, and checking the box empties the token", () => {
    const cleared = run([{ type: "tokenTyped", token: "abc" }, { type: "clearTokenSet", clear: true }], loaded);
    expect([cleared.tokenInput, cleared.clearToken]).toEqual(["", true]);
    expect(run([{ type: "tokenTyped", token: "" }], cleared).clearToken).toBe(true);
    expect(run([{ type: "tokenTyped", token: "n" }], cleared).clearToken).toBe(false);
  });

  it("a save and a successful load clear the load error; a save clears the action error and the need to move", () => {
    const failed = run([{ type: "loadStarted" }, { type: "loadFailed" }], { ...loaded, migrationNeeded: true });
    expect(failed.loadError).toBe("pending.https.sync.002");
    const saved = run(
      [
        { type: "actionFailed", error: { key: "pending.https.sync.003", error: "x" } },
        { type: "saved", target: { url: "", storedToken: false, enabled: false } },
      ],
      { ...failed, loadState: "ready" },
    );
    expect([saved.loadError, saved.actionError, saved.migrationNeeded, saved.loadState]).toEqual([null, null, false, "ready"]);
  });
});

describe("the save's input", () => {
  it.each<[string, string, string | null]>([
    ["a blank token", "   ", null],
    ["an empty token", "", null],
    ["a token with spaces around", " tok en ", " tok en "],
  ])("with %s", (_case, token, sent) => {
    const state = run([{ type: "urlEdited", url: " https://a.example/x " }, { type: "tokenTyped", token }], loaded);
    expect(saveInputOf(state)).toEqual({
      target_kind: "mysql",
      api_url: " https://a.example/x ",
      bearer_token: sent,
      clear_bearer_token: false,
      enabled: true,
    });
  });

  it("a token typed before the clear box is checked is not sent", () => {
    const state = run([{ type: "tokenTyped", token: "abc" }, { type: "clearTokenSet", clear: true }, { type: "enabledEdited", enabled: false }], loaded);
    expect(saveInputOf(state)).toMatchObject({ bearer_token: null, clear_bearer_token: true, enabled: false });
  });
});

describe("error texts", () => {
  const invalid = new AppCommandError({ code: "sync_settings_invalid", message: "啟用 HTTPS 同步前必須設定存取權杖。", retryable: false });
  const unavailable = new AppCommandError({ code: "sync_unavailable", message: "database is locked", retryable: true });
  const english = new AppCommandError({ code: "some_failure", message: "HTTPS API connection failed", retryable: false });

  it.each<[string, unknown, LanguageCode, string]>([
    ["a plain text", "HTTPS API 連線失敗。", "en", "HTTPS API 連線失敗。"],
    ["an empty text", "", "en", "Unable to perform synchronization."],
    ["an error of the web view", new TypeError("Failed to fetch"), "en", "Failed to fetch"],
    ["an error of the web view without message", new Error(""), "zh-TW", "無法執行同步。"],
    ["the sync being unavailable", unavailable, "en", "Unable to perform synchronization."],
    ["a Chinese back-end message in Traditional Chinese", invalid, "zh-TW", "啟用 HTTPS 同步前必須設定存取權杖。"],
    ["a Chinese back-end message in English", invalid, "en", "Unable to perform synchronization."],
    ["a back-end message without Chinese", english, "de", "HTTPS API connection failed"],
    ["something else", { reason: "?" }, "en", "Unable to perform synchronization."],
    ["nothing", undefined, "en", "Unable to perform synchronization."],
  ])("a failed sync with %s", (_case, error, language, text) => {
    expect(actionErrorText(syncFailureOf(error), language)).toBe(text);
  });

  it.each<[unknown, LanguageCode, string]>([
    [invalid, "zh-TW", "啟用 HTTPS 同步前必須設定存取權杖。"],
    [invalid, "en", "Unable to save sync target."],
    [unavailable, "zh-TW", "無法執行同步。"],
    ["plain text", "en", "Unable to save sync target."],
  ])("a failed save with %o in %s", (error, language, text) => {
    expect(actionErrorText({ key: "pending.https.sync.003", error }, language)).toBe(text);
  });
});

describe("the run's result line", () => {
  it.each<[number, number, string | null, LanguageCode, string]>([
    [3, 1, "HTTP 500", "zh-TW", "已推送 3 筆，失敗 1 筆: HTTP 500"],
    [3, 1, null, "zh-TW", "已推送 3 筆，失敗 1 筆"],
    [3, 0, null, "en", "Pushed 3 records, 0 failed"],
    [1234, 0, null, "en", "Pushed 1,234 records, 0 failed"],
    [1234, 5, "x", "de", "1.234 Datensätze übertragen, 5 fehlgeschlagen: x"],
    [12, 0, "", "ar", "تم إرسال 12 سجل، وفشل 0"],
  ])("%i pushed, %i failed, last error %o, in %s", (pushed, failed, lastError, language, text) => {
    expect(pushResultText({ pushed_count: pushed, failed_count: failed, last_error: lastError }, language)).toBe(text);
  });
});

describe("answers", () => {
  it.each<[string, unknown]>([
    ["null", null],
    ["an object without members", {}],
    ["members of other types", { api_url: null, has_bearer_token: "yes", enabled: 1, requires_https_migration: null }],
  ])("a load answer of %s takes the fallbacks", (_case, answer) => {
    expect(loadedTargetOf(answer)).toEqual({ url: "", storedToken: false, enabled: true, migrationNeeded: false });
  });

  it.each<[string, unknown]>([
    ["null", null],
    ["a count missing", { pending_outbox_count: 3 }],
    ["a count as text", { pending_outbox_count: "3", attention_outbox_count: 0 }],
  ])("a status answer of %s is a failed read", (_case, answer) => {
    expect(() => syncStatusOf(answer)).toThrow(TypeError);
  });
});
