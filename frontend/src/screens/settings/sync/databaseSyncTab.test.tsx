import { describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import type { LanguageCode } from "../../../i18n";
import { AppCommandError } from "../../../shell/commandClient";
import {
  databaseSyncReducer,
  INITIAL_DATABASE_SYNC_STATE,
  loadedTargetOf,
  type DatabaseSyncAction,
  type DatabaseSyncState,
} from "./databaseSyncModel";
import { DatabaseSyncView } from "./DatabaseSyncTab";
import type { DatabaseSyncTabControls } from "./useDatabaseSyncTab";

// The tab drawn from a state made by the reducer, as the hook would hand it over.
const stateAfter = (...actions: DatabaseSyncAction[]) => actions.reduce(databaseSyncReducer, INITIAL_DATABASE_SYNC_STATE);
const loadedWith = (answer: unknown, ...more: DatabaseSyncAction[]) =>
  stateAfter({ type: "loadStarted" }, { type: "loaded", target: loadedTargetOf(answer) }, ...more);
const STORED = { api_url: "https://sync.example/api", has_bearer_token: true, enabled: true, requires_https_migration: false };

function draw(state: DatabaseSyncState, options: { mayManage?: boolean; language?: LanguageCode; embedded?: boolean } = {}) {
  const controls: DatabaseSyncTabControls = {
    state,
    mayManage: options.mayManage ?? true,
    chooseKind: vi.fn(),
    save: vi.fn(),
    sync: vi.fn(),
    retry: vi.fn(),
    editUrl: vi.fn(),
    editEnabled: vi.fn(),
    typeToken: vi.fn(),
    setClearToken: vi.fn(),
  };
  return renderToStaticMarkup(
    <DatabaseSyncView controls={controls} language={options.language ?? "zh-TW"} embedded={options.embedded ?? true} />,
  );
}

const tagWith = (html: string, attribute: string) => new RegExp(`<(?:input|button)[^>]*${attribute}[^>]*>`).exec(html)?.[0] ?? "";
const field = (html: string, name: string) => tagWith(html, `data-sync-field="${name}"`);
const action = (html: string, name: string) => tagWith(html, `data-sync-action="${name}"`);
const summary = (html: string) =>
  Object.fromEntries(
    [...html.matchAll(/<span class="([^"]*)" data-sync-summary="([^"]+)">([^<]*)</g)].map((m) => [m[2], `${m[3]} ${m[1].replace("database-sync-summary-value", "").trim()}`.trim()]),
  );
const line = (html: string, name: string) => new RegExp(`data-sync-line="${name}">([^<]*)<`).exec(html)?.[1] ?? null;
const health = (html: string) => /data-sync-health="([a-z]+)"/.exec(html)?.[1];
const disabled = (tag: string) => /\sdisabled=""/.test(tag);

describe("the screen", () => {
  it("stands in its order, with its own heading only when not embedded", () => {
    const alone = draw(loadedWith(null), { embedded: false });
    const order = [
      '<section class="database-sync-tab" aria-label="同步設定"',
      "<small>遠端同步</small><h2>同步設定</h2>",
      'role="group" aria-label="同步設定摘要"',
      "data-sync-health=",
      'aria-label="同步目標"',
      'aria-label="連線參數"',
      'aria-label="同步狀態"',
      'data-sync-action="sync"',
    ].map((part) => alone.indexOf(part));
    expect(order.every((index, at) => index >= 0 && (at === 0 || index > order[at - 1]))).toBe(true);
    const embedded = draw(loadedWith(null));
    expect(embedded).toContain('aria-label="同步設定"');
    expect(embedded).not.toContain("<h2>");
  });

  it("shows a kind without target as empty and enabled, with nothing set and no clear box", () => {
    const html = draw(loadedWith(null));
    expect(summary(html)).toEqual({
      kind: "MySQL",
      service: "已啟用 database-sync-success",
      api: "未設定 database-sync-warning",
      token: "未設定 database-sync-warning",
    });
    expect(field(html, "url")).toMatch(/type="url"[^>]*autoComplete="url"[^>]*value=""/);
    expect(field(html, "token")).toMatch(/type="password"[^>]*autoComplete="new-password"[^>]*value=""/);
    expect(field(html, "enabled")).toContain('checked=""');
    expect(field(html, "clear-token")).toBe("");
    expect(line(html, "token")).toBe("權杖未設定");
    expect([health(html), line(html, "result")]).toEqual(["warning", "尚未執行同步"]);
    expect(disabled(action(html, "sync"))).toBe(false);
    expect(html).not.toContain('data-sync-action="retry"');
  });

  it("shows the form as edited in the strip, except the token, which says what the back end holds", () => {
    const html = draw(
      loadedWith(
        { ...STORED, has_bearer_token: false },
        { type: "urlEdited", url: "  " },
        { type: "enabledEdited", enabled: false },
        { type: "tokenTyped", token: "typed" },
      ),
    );
    expect(summary(html)).toEqual({ kind: "MySQL", service: "已停用", api: "未設定 database-sync-warning", token: "未設定 database-sync-warning" });
    const stored = draw(loadedWith(STORED, { type: "kindChosen", kind: "mssql" }));
    expect(summary(stored)).toMatchObject({ kind: "MS SQL", api: "已設定 database-sync-success", token: "已設定 database-sync-success" });
    expect(field(stored, "clear-token")).not.toBe("");
    expect(line(stored, "token")).toBe("權杖已設定");
  });

  // The retry waits for no load: it acts on the outbox, not on the form.
  it.each<[string, DatabaseSyncState, boolean, string[]]>([
    ["without the right to manage", loadedWith(STORED, { type: "status", attentionCount: 2 }), false, []],
    ["while saving", loadedWith(STORED, { type: "status", attentionCount: 2 }, { type: "busy", flag: "saving", value: true }), true, []],
    ["while loading", stateAfter({ type: "status", attentionCount: 2 }, { type: "loadStarted" }), true, ["retry"]],
  ])("disables every control %s", (_case, state, mayManage, open) => {
    const html = draw(state, { mayManage });
    const controls = html.match(/<(?:input|button)[^>]*>/g) ?? [];
    expect(controls.length).toBeGreaterThanOrEqual(8);
    for (const control of controls) {
      const name = /data-sync-action="([a-z]+)"/.exec(control)?.[1] ?? "";
      expect(disabled(control), control).toBe(!open.includes(name));
    }
  });

  it("after a failed load keeps the form closed but lets the kind be switched", () => {
    const html = draw(stateAfter({ type: "loadStarted" }, { type: "loadFailed" }));
    expect(disabled(field(html, "url"))).toBe(true);
    expect(disabled(tagWith(html, 'data-sync-kind="mssql"'))).toBe(false);
    expect(tagWith(html, 'data-sync-kind="mysql"')).toContain('aria-pressed="true"');
    expect(html).toMatch(/aria-live="polite"><p[^>]*role="alert" data-sync-error="load">無法載入同步目標。</);
    expect(health(html)).toBe("danger");
  });
});

describe("the status lines", () => {
  it("while dirty say so and keep the sync closed", () => {
    const html = draw(loadedWith(STORED, { type: "tokenTyped", token: "new" }));
    expect(line(html, "dirty")).toBe("同步設定尚未儲存，請先儲存同步目標。");
    expect(disabled(action(html, "sync"))).toBe(true);
    expect(line(draw(loadedWith(STORED, { type: "tokenTyped", token: "  " })), "dirty")).toBeNull();
  });

  it("a target that needs the move to HTTPS shows the alert, the danger band and a closed sync", () => {
    const html = draw(loadedWith({ api_url: "", has_bearer_token: false, enabled: true, requires_https_migration: true }));
    expect(html).toContain('role="alert" data-sync-line="migration">舊資料庫連線設定需要改為 HTTPS API。<');
    expect(health(html)).toBe("danger");
    expect(disabled(action(html, "sync"))).toBe(true);
  });

  it("show the attention count with the retry, its busy label, and the rescheduled count", () => {
    const idle = draw(loadedWith(STORED, { type: "status", attentionCount: 1 }, { type: "retried", count: 1 }));
    expect(line(idle, "attention")).toBe("有 1 筆需要處理");
    expect(action(idle, "retry")).toMatch(/title="重新排程"/);
    expect(action(idle, "retry")).not.toContain("aria-label");
    expect(idle).toMatch(/data-sync-action="retry">(<svg.*?<\/svg>)重新排程</);
    expect(line(idle, "rescheduled")).toBe("已重新排程 1 筆資料");
    const busy = draw(loadedWith(STORED, { type: "status", attentionCount: 1200 }, { type: "busy", flag: "retrying", value: true }), { language: "en" });
    expect(action(busy, "retry")).toMatch(/title="Reschedule" aria-label="Rescheduling" disabled=""/);
    expect(busy).toMatch(/data-sync-action="retry">(<svg.*?<\/svg>)Rescheduling…</);
    expect(line(busy, "attention")).toBe("1,200 records need attention");
    expect(busy).toMatch(/aria-label="Sync status" aria-busy="true"/);
  });

  it("show every error of the feedback area, each as an alert", () => {
    const refused = new AppCommandError({ code: "sync_unavailable", message: "database is locked", retryable: true });
    const html = draw(
      loadedWith(STORED, { type: "actionFailed", error: { key: "pending.https.sync.003", error: refused } }, { type: "statusFailed", key: "pending.https.sync.004" }),
    );
    const errors = [...html.matchAll(/role="alert" data-sync-error="([a-z]+)">([^<]*)</g)].map((m) => [m[1], m[2]]);
    expect(errors).toEqual([
      ["action", "無法執行同步。"],
      ["status", "無法更新同步狀態。"],
    ]);
  });
});

describe("the health band", () => {
  const result = (last_error: string | null): DatabaseSyncAction => ({ type: "synced", result: { pushed_count: 3, failed_count: 1, last_error } });

  it.each<[string, DatabaseSyncState, LanguageCode, string]>([
    ["before any run", loadedWith(STORED), "zh-TW", "尚未執行同步"],
    ["while syncing", loadedWith(STORED, result(null), { type: "busy", flag: "syncing", value: true }), "zh-TW", "同步進行中，請稍候。"],
    ["after a run with failures", loadedWith(STORED, result("HTTP 503")), "zh-TW", "已推送 3 筆，失敗 1 筆: HTTP 503"],
    ["after a run without an error", loadedWith(STORED, result(null)), "en", "Pushed 3 records, 1 failed"],
  ])("heads %s with the run's state", (_case, state, language, heading) => {
    expect(line(draw(state, { language }), "result")).toBe(heading);
  });

  it("names the kind, and is ok only for an enabled kind with URL and stored token", () => {
    const html = draw(loadedWith(STORED, { type: "kindChosen", kind: "mssql" }));
    expect(html).toMatch(/<span class="database-sync-health-kind">MS SQL<\/span>/);
    expect(health(html)).toBe("ok");
    expect(health(draw(loadedWith(STORED, { type: "enabledEdited", enabled: false })))).toBe("warning");
  });
});

describe("the connection fields", () => {
  it("the clear box empties and closes the token field", () => {
    const html = draw(loadedWith(STORED, { type: "tokenTyped", token: "secret" }, { type: "clearTokenSet", clear: true }));
    expect(field(html, "token")).toContain('value=""');
    expect(disabled(field(html, "token"))).toBe(true);
    expect(field(html, "clear-token")).toContain('checked=""');
    expect(html).not.toContain("secret");
  });

  it.each<LanguageCode>(["en", "ja", "ar", "zh-CN"])("keeps the product names as they are in %s", (language) => {
    const html = draw(loadedWith(STORED), { language });
    expect(html).toContain(">MySQL</button>");
    expect(html).toContain(">MS SQL</button>");
    expect(html).toContain(">HTTPS API</h3>");
    expect(html).toContain("<span>HTTPS API URL</span>");
  });
});
