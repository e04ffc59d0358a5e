import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../../shell/deferred.testing";
import { renderHook } from "../../../shell/renderHook.testing";
import { useDatabaseSyncTab } from "./useDatabaseSyncTab";
import { backEnd, type Handler } from "../../../shell/scriptedTransport.testing";

// The back end is played one level under the command client (shell/scriptedTransport.testing).
vi.mock("../../../shell/transport", async (importOriginal) =>
  (await import("../../../shell/scriptedTransport.testing")).scriptedTransport(await importOriginal()),
);
const { calls } = backEnd;

const tones = vi.hoisted(() => [] as string[]);
vi.mock("../../../shell/alarm", () => ({ playAlarm: (name: string) => tones.push(name) }));

const TARGETS: Record<string, unknown> = {
  mysql: { id: "1", target_kind: "mysql", api_url: "https://my.example/api", has_bearer_token: true, enabled: true, requires_https_migration: false },
  mssql: null,
};
const named = (name: string) => calls.filter((call) => call.name === name);
const commandError = (code: string, message: string) => () => {
  throw { code, message, retryable: false };
};

type Props = { token: string; permission: string };
const pendingCounts: number[] = [];
const useTab = ({ token, permission }: Props) => useDatabaseSyncTab(token, permission, (count) => pendingCounts.push(count));
const mount = (props: Props = { token: "t", permission: "[A]" }, strict = false) => renderHook(useTab, props, { strict });

beforeEach(() => {
  calls.length = 0;
  tones.length = 0;
  pendingCounts.length = 0;
  backEnd.handlers = {
    get_sync_status: () => ({ pending_outbox_count: 3, attention_outbox_count: 1, mysql_sync_planned: true, mssql_adapter_planned: true }),
    load_sync_target: (args) => TARGETS[args.targetKind as string],
    save_sync_target: (args) => {
      const input = args.input as Record<string, unknown>;
      return { id: "2", target_kind: input.target_kind, api_url: String(input.api_url).trim(), has_bearer_token: input.bearer_token !== null, enabled: input.enabled };
    },
    sync_now: (args) => ({ target_kind: args.targetKind, pushed_count: 3, failed_count: 0, last_error: null }),
    retry_attention_sync: () => 1,
  };
});

describe("opening the tab", () => {
  it.each([false, true])("reads the status and loads MySQL once each counts (StrictMode %s)", async (strict) => {
    const tab = await mount(undefined, strict);
    expect(named("get_sync_status").at(-1)?.args).toEqual({ sessionToken: "t" });
    expect(named("load_sync_target").at(-1)?.args).toEqual({ sessionToken: "t", targetKind: "mysql" });
    expect(tab.result.state).toMatchObject({
      kind: "mysql",
      url: "https://my.example/api",
      storedToken: true,
      loadState: "ready",
      attentionCount: 1,
      statusError: null,
    });
    expect(pendingCounts).toEqual([3]);
    expect(tab.result.mayManage).toBe(true);
    await tab.unmount();
  });

  it("takes a missing permission as [A] and a [C] user as one who may not manage", async () => {
    const none = await mount({ token: "t", permission: "" });
    expect(none.result.mayManage).toBe(true);
    await none.unmount();
    const viewer = await mount({ token: "t", permission: "[C]" });
    expect(viewer.result.mayManage).toBe(false);
    await viewer.act(() => viewer.result.save());
    await viewer.act(() => viewer.result.sync());
    await viewer.act(() => viewer.result.retry());
    expect([named("save_sync_target"), named("sync_now"), named("retry_attention_sync")]).toEqual([[], [], []]);
    await viewer.unmount();
  });

  it("a failed load leaves the form closed with its error until another kind loads", async () => {
    backEnd.handlers.load_sync_target = commandError("forbidden", "forbidden");
    backEnd.handlers.get_sync_status = commandError("forbidden", "forbidden");
    const tab = await mount();
    expect(tab.result.state).toMatchObject({ loadState: "error", loadError: "pending.https.sync.002", statusError: "pending.https.sync.001" });
    backEnd.handlers.load_sync_target = (args) => TARGETS[args.targetKind as string];
    await tab.act(() => tab.result.chooseKind("mssql"));
    expect(tab.result.state).toMatchObject({ kind: "mssql", loadState: "ready", loadError: null, url: "", enabled: true, storedToken: false });
    // The status error stays: only a status read clears it.
    expect(tab.result.state.statusError).toBe("pending.https.sync.001");
    await tab.unmount();
  });

  it("reads the status and loads again for a new session, and drops the former session's answers", async () => {
    const lateStatus = deferred();
    const lateLoad = deferred();
    backEnd.handlers.get_sync_status = () => lateStatus;
    backEnd.handlers.load_sync_target = () => lateLoad;
    const tab = await mount({ token: "a", permission: "[A]" });
    backEnd.handlers.get_sync_status = () => ({ pending_outbox_count: 9, attention_outbox_count: 0 });
    backEnd.handlers.load_sync_target = () => null;
    await tab.rerender({ token: "b", permission: "[A]" });
    await tab.act(() => {
      lateStatus.resolve({ pending_outbox_count: 1, attention_outbox_count: 5 });
      lateLoad.resolve(TARGETS.mysql);
    });
    expect(pendingCounts).toEqual([9]);
    expect(tab.result.state).toMatchObject({ url: "", attentionCount: 0, storedToken: false });
    expect(named("load_sync_target").map((call) => call.args.sessionToken)).toEqual(["a", "b"]);
    await tab.unmount();
  });
});

describe("saving", () => {
  it("sends the URL as typed and a blank token as null, then takes the saved target as clean with the tone", async () => {
    const tab = await mount();
    await tab.act(() => tab.result.editUrl("  https://new.example/v1  "));
    await tab.act(() => tab.result.typeToken("   "));
    await tab.act(() => tab.result.save());
    expect(named("save_sync_target")[0]?.args).toEqual({
      sessionToken: "t",
      input: { target_kind: "mysql", api_url: "  https://new.example/v1  ", bearer_token: null, clear_bearer_token: false, enabled: true },
    });
    expect(tab.result.state).toMatchObject({ url: "https://new.example/v1", tokenInput: "", storedToken: false, saving: false });
    expect(tones).toEqual(["NOTICE"]);
    // No status read follows a save.
    expect(named("get_sync_status")).toHaveLength(1);
    await tab.unmount();
  });

  it("saves an unchanged form too, and refuses a second save while one is on its way", async () => {
    const held = deferred();
    backEnd.handlers.save_sync_target = () => held;
    const tab = await mount();
    await tab.act(() => {
      void tab.result.save();
      void tab.result.save();
    });
    expect(named("save_sync_target")).toHaveLength(1);
    expect(tab.result.state.saving).toBe(true);
    await tab.act(() => held.resolve({ api_url: "https://my.example/api", has_bearer_token: true, enabled: true }));
    expect(tab.result.state.saving).toBe(false);
    await tab.unmount();
  });

  it("keeps what was typed when the back end refuses", async () => {
    backEnd.handlers.save_sync_target = commandError("sync_settings_invalid", "啟用 HTTPS 同步前必須設定存取權杖。");
    const tab = await mount();
    await tab.act(() => tab.result.typeToken("new-token"));
    await tab.act(() => tab.result.save());
    expect(tab.result.state).toMatchObject({ tokenInput: "new-token", saving: false });
    expect(tab.result.state.actionError?.key).toBe("pending.https.sync.003");
    expect(tab.result.state.actionError?.error).toMatchObject({ code: "sync_settings_invalid" });
    expect(tones).toEqual([]);
    await tab.unmount();
  });
});

describe("sync now and retry", () => {
  it("a sync shows its result and reads the status again; a failing read then says so with its own key", async () => {
    const tab = await mount();
    backEnd.handlers.get_sync_status = commandError("sync_unavailable", "database is locked");
    await tab.act(() => tab.result.sync());
    expect(named("sync_now")[0]?.args).toEqual({ sessionToken: "t", targetKind: "mysql" });
    expect(tab.result.state).toMatchObject({
      runResult: { pushed_count: 3, failed_count: 0, last_error: null },
      syncing: false,
      actionError: null,
      statusError: "pending.https.sync.004",
      attentionCount: 1,
    });
    expect(named("get_sync_status")).toHaveLength(2);
    await tab.unmount();
  });

  it.each<[string, Partial<Record<string, unknown>>, (tab: Awaited<ReturnType<typeof mount>>) => Promise<void>]>([
    ["while dirty", {}, (tab) => tab.act(() => tab.result.typeToken("x"))],
    ["while the target needs the move to HTTPS", { api_url: "", requires_https_migration: true }, async () => undefined],
  ])("is refused %s", async (_case, loaded, prepare) => {
    backEnd.handlers.load_sync_target = () => ({ ...(TARGETS.mysql as object), ...loaded });
    const tab = await mount();
    await prepare(tab);
    await tab.act(() => tab.result.sync());
    expect(named("sync_now")).toHaveLength(0);
    await tab.unmount();
  });

  it("a failed sync keeps its own text when the shell gave one", async () => {
    backEnd.handlers.sync_now = () => {
      throw "HTTPS API 連線失敗。";
    };
    const tab = await mount();
    await tab.act(() => tab.result.sync());
    expect(tab.result.state.actionError).toEqual({ key: null, error: "HTTPS API 連線失敗。" });
    expect(named("get_sync_status")).toHaveLength(1);
    await tab.unmount();
  });

  it("a retry shows how many were rescheduled until the next load and reads the status again", async () => {
    const tab = await mount();
    backEnd.handlers.get_sync_status = () => ({ pending_outbox_count: 4, attention_outbox_count: 0 });
    await tab.act(() => tab.result.retry());
    expect(named("retry_attention_sync")[0]?.args).toEqual({ sessionToken: "t", targetKind: "mysql" });
    expect(tab.result.state).toMatchObject({ rescheduledCount: 1, attentionCount: 0, retrying: false });
    expect(pendingCounts).toEqual([3, 4]);
    await tab.act(() => tab.result.retry());
    expect(named("retry_attention_sync")).toHaveLength(1);
    await tab.act(() => tab.result.chooseKind("mssql"));
    expect(tab.result.state.rescheduledCount).toBeNull();
    await tab.unmount();
  });

  it("a failed retry falls back to its own text", async () => {
    backEnd.handlers.retry_attention_sync = commandError("database_error", "disk I/O error");
    const tab = await mount();
    await tab.act(() => tab.result.retry());
    expect(tab.result.state.actionError?.key).toBe("pending.https.sync.007");
    expect(tab.result.state.retrying).toBe(false);
    await tab.unmount();
  });
});

type Tab = Awaited<ReturnType<typeof mount>>;
type Action = "save" | "sync" | "retry";
const COMMAND: Record<Action, string> = { save: "save_sync_target", sync: "sync_now", retry: "retry_attention_sync" };
const ANSWER: Record<Action, unknown> = {
  save: { api_url: "https://late.example/x", has_bearer_token: false, enabled: false },
  sync: { pushed_count: 7, failed_count: 7, last_error: "late" },
  retry: 7,
};

describe("late answers", () => {
  // Each way an answer becomes late: the session changes; the session and then the kind change and both come back
  // (token and kind match again, only the counter tells); the session changes and the kind is switched (the token
  // matches again, the kind does not); or the tab goes.
  const switchBack = (kinds: Array<"mysql" | "mssql">) => async (tab: Tab) => {
    await tab.rerender({ token: "b", permission: "[A]" });
    for (const kind of kinds) await tab.act(() => tab.result.chooseKind(kind));
    await tab.rerender({ token: "t", permission: "[A]" });
  };
  const AFTER: Array<[string, (tab: Tab) => Promise<void>]> = [
    ["another session", (tab) => tab.rerender({ token: "b", permission: "[A]" })],
    ["a round trip of session and kind", switchBack(["mssql", "mysql"])],
    ["a kind switch and the same session again", switchBack(["mssql"])],
    ["unmounting", (tab) => tab.unmount()],
  ];
  const CASES = (["save", "sync", "retry"] as Action[]).flatMap((action) => AFTER.map(([when, step]) => [action, when, step] as const));

  it.each(CASES)("of a %s after %s change nothing", async (action, when, step) => {
    const held = deferred();
    backEnd.handlers[COMMAND[action]] = () => held;
    const tab = await mount();
    await tab.act(() => void tab.result[action]());
    expect(named(COMMAND[action])).toHaveLength(1);
    await step(tab);
    const before = tab.result.state;
    const statusReads = named("get_sync_status").length;
    await tab.act(() => held.resolve(ANSWER[action]));
    if (when !== "unmounting") {
      expect(tab.result.state).toBe(before);
      expect(tab.result.state).toMatchObject({ saving: false, syncing: false, retrying: false, runResult: null, rescheduledCount: null });
      await tab.unmount();
    }
    expect(named("get_sync_status")).toHaveLength(statusReads);
    expect(tones).toEqual([]);
  });

  it.each(["save", "sync", "retry"] as Action[])("failures of a %s after another session are dropped too", async (action) => {
    const held = deferred();
    backEnd.handlers[COMMAND[action]] = () => held;
    const tab = await mount();
    await tab.act(() => void tab.result[action]());
    await tab.rerender({ token: "b", permission: "[A]" });
    await tab.act(() => held.reject({ code: "sync_unavailable", message: "x", retryable: true }));
    expect(tab.result.state.actionError).toBeNull();
    await tab.unmount();
  });

  it("only the latest status read counts", async () => {
    const first = deferred();
    backEnd.handlers.get_sync_status = () => first;
    const tab = await mount();
    backEnd.handlers.get_sync_status = () => ({ pending_outbox_count: 0, attention_outbox_count: 0 });
    await tab.act(() => tab.result.sync());
    await tab.act(() => first.resolve({ pending_outbox_count: 50, attention_outbox_count: 50 }));
    expect(pendingCounts).toEqual([0]);
    expect(tab.result.state.attentionCount).toBe(0);
    await tab.unmount();
  });

  it("a slow load does not overwrite a newer one for the same session and kind", async () => {
    const slow = deferred();
    backEnd.handlers.load_sync_target = () => slow;
    const tab = await mount({ token: "a", permission: "[A]" });
    await tab.rerender({ token: "b", permission: "[A]" });
    backEnd.handlers.load_sync_target = () => null;
    await tab.rerender({ token: "a", permission: "[A]" });
    await tab.act(() => slow.resolve(TARGETS.mysql));
    expect(tab.result.state).toMatchObject({ url: "", storedToken: false, loadState: "ready" });
    await tab.unmount();
  });
});

describe("switching the kind", () => {
  const dialogs: Array<Record<string, unknown>> = [];
  const answerDialog = (answer: unknown) => (args: Record<string, unknown>) => {
    dialogs.push(args);
    return answer;
  };
  beforeEach(() => {
    dialogs.length = 0;
  });

  it("switches at once when clean, and not while loading", async () => {
    const held = deferred();
    const tab = await mount();
    backEnd.handlers.load_sync_target = () => held;
    await tab.act(() => tab.result.chooseKind("mssql"));
    expect(tab.result.state).toMatchObject({ kind: "mssql", loadState: "loading" });
    await tab.act(() => tab.result.chooseKind("mysql"));
    expect(tab.result.state.kind).toBe("mssql");
    expect(dialogs).toEqual([]);
    await tab.act(() => held.resolve(null));
    await tab.unmount();
  });

  it.each<[string, Handler, string, string]>([
    ["the cancel button", answerDialog("Cancel"), "mysql", "https://edited.example/"],
    [
      "a dialog that fails",
      (args) => {
        answerDialog(null)(args);
        throw new Error("no dialog");
      },
      "mysql",
      "https://edited.example/",
    ],
    ["the kind's button", answerDialog("MS SQL"), "mssql", ""],
  ])("while dirty asks first; answered with %s", async (_case, dialog, kind, url) => {
    backEnd.handlers["plugin:dialog|message"] = dialog;
    const tab = await mount();
    await tab.act(() => tab.result.editUrl("https://edited.example/"));
    await tab.act(() => tab.result.chooseKind("mssql"));
    expect(dialogs).toEqual([
      {
        message: "Switching the sync target discards your unsaved changes here. Switch anyway?",
        kind: "warning",
        buttons: { OkCancelCustom: ["MS SQL", "Cancel"] },
      },
    ]);
    expect(tab.result.state).toMatchObject({ kind, url, confirming: false });
    expect(named("load_sync_target").map((call) => call.args.targetKind)).toEqual(kind === "mssql" ? ["mysql", "mssql"] : ["mysql"]);
    await tab.unmount();
  });

  it("holds the other actions while asking, and does not switch for a session that changed meanwhile", async () => {
    const dialog = deferred();
    backEnd.handlers["plugin:dialog|message"] = () => dialog;
    const tab = await mount();
    await tab.act(() => tab.result.editEnabled(false));
    await tab.act(() => void tab.result.chooseKind("mssql"));
    expect(tab.result.state.confirming).toBe(true);
    await tab.act(() => tab.result.save());
    await tab.act(() => tab.result.retry());
    expect([named("save_sync_target"), named("retry_attention_sync")]).toEqual([[], []]);
    await tab.rerender({ token: "b", permission: "[A]" });
    await tab.act(() => dialog.resolve("MS SQL"));
    expect(tab.result.state).toMatchObject({ kind: "mysql", confirming: false });
    await tab.unmount();
  });
});
