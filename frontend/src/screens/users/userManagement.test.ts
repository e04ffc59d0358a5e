import { beforeEach, describe, expect, it, vi } from "vitest";
import { AppCommandError } from "../../shell/commandClient";
import { CAPABILITY_NAMES, type Capability } from "../../shell/sessionCapabilities";
import {
  INITIAL_USERS_STATE,
  usersReducer,
  effectiveCapability,
  type User,
  type UsersAction,
  type UsersState,
} from "./userManagementState";
import {
  changeLevel,
  loadUsers,
  removeUser,
  SHELL_USER_COMMANDS,
  submitEditor,
  submitPasswordReset,
  type UserActionContext,
} from "./userManagementActions";
import {
  backButtonName,
  dialogAccountLine,
  editHeading,
  editorCloseText,
  failureText,
  levelLabel,
} from "./userManagementTexts";

// The page talks to the back end only through the shell's transport; the test stands in for it.
const invoke = vi.fn();
vi.mock("../../shell/transport", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../shell/transport")>()),
  invoke: (...args: unknown[]) => invoke(...args),
}));

function user(id: string, permission: string, overrides: Record<string, boolean> = {}): User {
  return {
    id,
    username: `name-${id}`,
    display_name: `Shown ${id}`,
    permission,
    capability_overrides: overrides,
    created_at_utc: "2026-01-01T00:00:00.000Z",
    updated_at_utc: "2026-01-01T00:00:00.000Z",
  };
}

interface Harness {
  context: UserActionContext;
  state: () => UsersState;
  dispatch: (action: UsersAction) => void;
  accessChanged: string[];
  confirmAnswer: { value: boolean };
}

function harness(canEdit = true): Harness {
  let state = usersReducer(INITIAL_USERS_STATE, { type: "opened", canView: true });
  const accessChanged: string[] = [];
  const confirmAnswer = { value: true };
  const dispatch = (action: UsersAction) => {
    state = usersReducer(state, action);
  };
  const context: UserActionContext = {
    commands: { ...SHELL_USER_COMMANDS, confirm: async () => confirmAnswer.value },
    state: () => state,
    dispatch,
    sessionToken: "token-1",
    canEdit,
    onAccessChanged: (id) => accessChanged.push(id),
    text: (key) => key,
  };
  return { context, state: () => state, dispatch, accessChanged, confirmAnswer };
}

// Answers each command by name; a list_users answer is the given list.
function answer(byName: Record<string, (args: Record<string, unknown>) => unknown>) {
  invoke.mockImplementation(async (name: string, args: Record<string, unknown>) => {
    const handler = byName[name];
    if (!handler) throw new Error(`unexpected command ${name}`);
    return handler(args);
  });
}

function sentCommands(): string[] {
  return invoke.mock.calls.map((call) => call[0] as string);
}

beforeEach(() => {
  invoke.mockReset();
});

describe("the editor's submission", () => {
  const cases: {
    name: string;
    form: Partial<{ id: string | null; username: string; password: string; permission: string }>;
    field?: "username" | "password";
    error?: string;
  }[] = [
    { name: "blank user name of a new account", form: { username: "   ", password: "pw" }, field: "username",
      error: "users.usernameRequired" },
    { name: "blank user name of a listed account", form: { id: "u1", username: " \t", password: "" },
      field: "username", error: "users.usernameRequired" },
    { name: "new account without password", form: { username: "anna", password: "" }, field: "password",
      error: "users.passwordRequired" },
    { name: "new account with a blank password", form: { username: "anna", password: "   " }, field: "password",
      error: "users.passwordRequired" },
  ];
  for (const c of cases) {
    it(`${c.name}: shows the field error and sends nothing`, async () => {
      const h = harness();
      h.dispatch({ type: "listAnswered", generation: h.state().generation, users: [user("u1", "[B]")] });
      h.dispatch({ type: "editorToggled" });
      for (const [field, value] of Object.entries(c.form)) {
        if (field === "id") h.dispatch({ type: "editAccount", user: user(value as string, "[B]") });
        else h.dispatch({ type: "formField", field: field as "username" | "password", value: value as string });
      }
      await submitEditor(h.context);
      expect(invoke).not.toHaveBeenCalled();
      expect(h.state().fieldErrors).toEqual({ [c.field as string]: c.error });
      expect(h.state().busy).toBe(false);
    });
  }

  it("editing a field clears its own error only", async () => {
    const h = harness();
    h.dispatch({ type: "editorToggled" });
    await submitEditor(h.context);
    h.dispatch({ type: "fieldError", field: "password", key: "users.passwordRequired" });
    h.dispatch({ type: "formField", field: "password", value: "x" });
    expect(h.state().fieldErrors.username).toBe("users.usernameRequired");
    expect(h.state().fieldErrors.password).toBeUndefined();
  });

  it("creates an account with trimmed names, the password as typed, and no overrides argument", async () => {
    const h = harness();
    const created = user("new-id", "[B]");
    answer({ save_user: () => created, list_users: () => [created] });
    h.dispatch({ type: "editorToggled" });
    h.dispatch({ type: "formField", field: "username", value: "  anna " });
    h.dispatch({ type: "formField", field: "password", value: " secret " });
    h.dispatch({ type: "formField", field: "permission", value: "[B]" });
    await submitEditor(h.context);
    expect(invoke.mock.calls[0]).toEqual([
      "save_user",
      {
        sessionToken: "token-1",
        input: { id: null, username: "anna", display_name: "anna", password: " secret ", permission: "[B]" },
      },
    ]);
    expect(Object.hasOwn(invoke.mock.calls[0][1], "capabilityOverrides")).toBe(false);
    expect(sentCommands()).toEqual(["save_user", "list_users"]);
    expect(h.state().status).toBe("users.created");
    expect(h.state().form).toMatchObject({ id: "new-id", password: "" });
    expect(h.state().editorOpen).toBe(true);
    expect(h.accessChanged).toEqual([]);
  });

  it("sends the overrides as compact JSON in capability order when they were changed", async () => {
    const h = harness();
    const listed = user("u1", "[B]");
    answer({ save_user: (args) => ({ ...listed, capability_overrides: args.capabilityOverrides }), list_users: () => [] });
    h.dispatch({ type: "listAnswered", generation: h.state().generation, users: [listed] });
    h.dispatch({ type: "editAccount", user: listed });
    h.dispatch({ type: "overrideChosen", capability: "reset_capability_inspection", value: false });
    h.dispatch({ type: "overrideChosen", capability: "edit_users", value: true });
    h.dispatch({ type: "overrideChosen", capability: "run_work", value: false });
    h.dispatch({ type: "overrideChosen", capability: "view_users", value: true });
    await submitEditor(h.context);
    const args = invoke.mock.calls[0][1] as Record<string, unknown>;
    expect(JSON.stringify(args.capabilityOverrides)).toBe(
      '{"run_work":false,"edit_users":true,"reset_capability_inspection":false}',
    );
    expect((args.input as Record<string, unknown>).password).toBeNull();
    expect(h.state().status).toBe("users.saved");
    expect(h.accessChanged).toEqual(["u1"]);
  });

  it("leaves the overrides out when untouched, and sends {} when the only one is switched back", async () => {
    const listed = user("u1", "[C]", { edit_users: true });
    for (const switchBack of [false, true]) {
      invoke.mockReset();
      const h = harness();
      answer({ save_user: () => listed, list_users: () => [listed] });
      h.dispatch({ type: "listAnswered", generation: h.state().generation, users: [listed] });
      h.dispatch({ type: "editAccount", user: listed });
      if (switchBack) h.dispatch({ type: "overrideChosen", capability: "edit_users", value: false });
      await submitEditor(h.context);
      const args = invoke.mock.calls[0][1] as Record<string, unknown>;
      if (switchBack) expect(JSON.stringify(args.capabilityOverrides)).toBe("{}");
      else expect(Object.hasOwn(args, "capabilityOverrides"), "untouched").toBe(false);
      expect(h.accessChanged, "the answer matches the listed account").toEqual([]);
    }
  });
});

describe("the capability choices", () => {
  const defaults: Record<string, Capability[]> = {
    "[A]": [...CAPABILITY_NAMES],
    "[B]": CAPABILITY_NAMES.filter((c) => c !== "edit_users" && c !== "manage_server_settings"),
    "[C]": ["run_work", "view_work_settings", "view_system_settings", "view_records", "export_records",
      "run_capability_inspection"],
  };
  it("show each level's defaults without overrides", () => {
    for (const [level, granted] of Object.entries(defaults)) {
      const shown = CAPABILITY_NAMES.filter((c) => effectiveCapability(level, {}, c));
      expect(shown, level).toEqual(granted);
    }
  });

  it("set an entry against the default, remove it when the default is chosen, and reset to {}", () => {
    let s = usersReducer(INITIAL_USERS_STATE, { type: "opened", canView: true });
    s = usersReducer(s, { type: "formField", field: "permission", value: "[B]" });
    s = usersReducer(s, { type: "overrideChosen", capability: "manage_files", value: true });
    expect(s.formOverrides, "default chosen adds nothing").toEqual({});
    s = usersReducer(s, { type: "overrideChosen", capability: "manage_files", value: false });
    s = usersReducer(s, { type: "overrideChosen", capability: "edit_users", value: true });
    expect(s.formOverrides).toEqual({ manage_files: false, edit_users: true });
    expect(effectiveCapability(s.form.permission, s.formOverrides, "manage_files")).toBe(false);
    s = usersReducer(s, { type: "overrideChosen", capability: "manage_files", value: true });
    expect(s.formOverrides).toEqual({ edit_users: true });
    s = usersReducer(s, { type: "overridesReset" });
    expect(s.formOverrides).toEqual({});
  });

  it("are cleared by a change of level, kept when the same level is chosen again", () => {
    let s = usersReducer(INITIAL_USERS_STATE, { type: "opened", canView: true });
    s = usersReducer(s, { type: "overrideChosen", capability: "view_users", value: true });
    s = usersReducer(s, { type: "formField", field: "permission", value: "[C]" });
    expect(s.formOverrides).toEqual({ view_users: true });
    s = usersReducer(s, { type: "formField", field: "permission", value: "[A]" });
    expect(s.formOverrides).toEqual({});
    expect(CAPABILITY_NAMES.every((c) => effectiveCapability("[A]", s.formOverrides, c))).toBe(true);
  });

  it("ignore edits while a change runs", () => {
    let s = usersReducer(INITIAL_USERS_STATE, { type: "submitStarted" });
    const before = s;
    s = usersReducer(s, { type: "overrideChosen", capability: "run_work", value: false });
    s = usersReducer(s, { type: "formField", field: "username", value: "x" });
    expect(s).toBe(before);
  });
});

describe("stale answers", () => {
  it("a list answered after the page was opened again is dropped", async () => {
    const h = harness();
    let release: (users: User[]) => void = () => {};
    invoke.mockImplementation(() => new Promise((resolve) => (release = resolve)));
    const pending = loadUsers(h.context);
    h.dispatch({ type: "opened", canView: true });
    release([user("old", "[A]")]);
    await pending;
    expect(h.state().users).toEqual([]);
    expect(h.state().loading).toBe(true);
  });

  it("a save answered after the page was reopened sets nothing, clears no busy mark and reloads nothing", async () => {
    const h = harness();
    h.dispatch({ type: "editorToggled" });
    h.dispatch({ type: "formField", field: "username", value: "anna" });
    h.dispatch({ type: "formField", field: "password", value: "pw" });
    let release: (saved: User) => void = () => {};
    invoke.mockImplementation(() => new Promise((resolve) => (release = resolve)));
    const pending = submitEditor(h.context);
    h.dispatch({ type: "opened", canView: true });
    h.dispatch({ type: "submitStarted" });
    release(user("anna", "[C]"));
    await pending;
    expect(sentCommands()).toEqual(["save_user"]);
    expect(h.state().status).toBeNull();
    expect(h.state().form.id).toBeNull();
    expect(h.state().busy).toBe(true);
  });

  it("a failure answered after the page was reopened shows nothing", () => {
    let s = usersReducer(INITIAL_USERS_STATE, { type: "opened", canView: true });
    const old = s.generation;
    s = usersReducer(s, { type: "changeStarted" });
    s = usersReducer(s, { type: "opened", canView: true });
    for (const action of [
      { type: "changeFailed", generation: old, failure: "x" },
      { type: "listFailed", generation: old, failure: "x" },
      { type: "resetFailed", generation: old, dialogGeneration: s.dialogGeneration, failure: "x" },
    ] as UsersAction[]) {
      expect(usersReducer(s, action), action.type).toBe(s);
    }
  });
});

describe("level changes, deletion and password resets", () => {
  it("a confirmed level change saves the listed account and reports the access change", async () => {
    const h = harness();
    const listed = user("u1", "[B]", { manage_files: false });
    answer({ save_user: (args) => ({ ...listed, ...(args.input as object), capability_overrides: {} }), list_users: () => [] });
    h.dispatch({ type: "editAccount", user: listed });
    await changeLevel(h.context, listed, "[A]");
    expect(invoke.mock.calls[0][1]).toEqual({
      sessionToken: "token-1",
      input: { id: "u1", username: "name-u1", display_name: "Shown u1", password: null, permission: "[A]" },
    });
    expect(h.state().status).toBe("users.roleUpdated");
    expect(h.state().form.permission).toBe("[A]");
    expect(h.state().formOverrides).toEqual({});
    expect(h.accessChanged).toEqual(["u1"]);
  });

  it("a refused confirmation sends nothing; a refused save shows the back end's error", async () => {
    const h = harness();
    const listed = user("admin", "[A]");
    h.confirmAnswer.value = false;
    await changeLevel(h.context, listed, "[B]");
    await removeUser(h.context, "admin");
    expect(invoke).not.toHaveBeenCalled();
    expect(h.state().busy).toBe(false);
    h.confirmAnswer.value = true;
    const refusal = new AppCommandError({
      code: "last_admin_required",
      message: "必須至少保留一位管理員，請先建立其他管理員帳號。",
      retryable: false,
    });
    invoke.mockRejectedValue({ code: refusal.code, message: refusal.message, retryable: false });
    await changeLevel(h.context, listed, "[B]");
    await removeUser(h.context, "admin");
    expect(sentCommands()).toEqual(["save_user", "delete_user"]);
    expect(h.state().error?.kind).toBe("failure");
    expect(h.accessChanged).toEqual([]);
    expect(h.state().busy).toBe(false);
  });

  it("deleting the account in the editor leaves an empty new account in the open editor", async () => {
    const h = harness();
    answer({ delete_user: () => null, list_users: () => [] });
    h.dispatch({ type: "editAccount", user: user("u1", "[B]") });
    await removeUser(h.context, "u1");
    expect(invoke.mock.calls[0]).toEqual(["delete_user", { sessionToken: "token-1", id: "u1" }]);
    expect(h.state().editorOpen).toBe(true);
    expect(h.state().form).toEqual(INITIAL_USERS_STATE.form);
    expect(h.state().status).toBe("users.deleted");
    expect(h.accessChanged).toEqual(["u1"]);
  });

  it("the password dialog checks its entries, then saves the account with the typed password", async () => {
    const h = harness();
    const target = user("u1", "[C]", { view_users: true });
    h.dispatch({ type: "dialogOpened", user: target });
    for (const [first, second, error] of [
      ["abc", "abd", "password.mismatch"],
      ["   ", "   ", "password.allRequired"],
      ["abc", "", "password.allRequired"],
    ]) {
      h.dispatch({ type: "dialogInput", field: "newPassword", value: first });
      h.dispatch({ type: "dialogInput", field: "confirmPassword", value: second });
      await submitPasswordReset(h.context);
      expect(h.state().error, `${first}/${second}`).toEqual({ kind: "key", key: error });
    }
    expect(invoke).not.toHaveBeenCalled();
    answer({ save_user: () => target, list_users: () => [target] });
    h.dispatch({ type: "dialogInput", field: "newPassword", value: " n3w " });
    h.dispatch({ type: "dialogInput", field: "confirmPassword", value: " n3w " });
    await submitPasswordReset(h.context);
    expect(invoke.mock.calls[0][1]).toEqual({
      sessionToken: "token-1",
      input: { id: "u1", username: "name-u1", display_name: "Shown u1", permission: "[C]", password: " n3w " },
    });
    expect(h.state().dialog).toBeNull();
    expect(h.state().status).toBe("users.passwordReset");
    expect(h.accessChanged).toEqual([]);
  });

  it("without the edit right nothing is sent", async () => {
    const h = harness(false);
    h.dispatch({ type: "editorToggled" });
    h.dispatch({ type: "formField", field: "username", value: "anna" });
    h.dispatch({ type: "formField", field: "password", value: "pw" });
    await submitEditor(h.context);
    await changeLevel(h.context, user("u1", "[B]"), "[A]");
    await removeUser(h.context, "u1");
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe("texts", () => {
  const lastAdmin = new AppCommandError({
    code: "last_admin_required",
    message: "必須至少保留一位管理員，請先建立其他管理員帳號。",
    retryable: false,
  });
  const cases: [unknown, "zh-TW" | "en", string][] = [
    [lastAdmin, "zh-TW", "必須至少保留一位管理員，請先建立其他管理員帳號。"],
    [lastAdmin, "en", "User management operation failed."],
    [new AppCommandError({ code: "forbidden", message: "x", retryable: false }), "en",
      "You do not have permission to perform this operation."],
    [new AppCommandError({ code: "username_required", message: "使用者名稱不可空白", retryable: false }), "zh-TW",
      "請輸入使用者名稱"],
    ["the bridge is gone", "zh-TW", "the bridge is gone"],
    [new Error("boom"), "zh-TW", "使用者管理操作失敗。"],
    [new Error("boom"), "en", "User management operation failed."],
  ];
  it("of failures", () => {
    for (const [failure, language, text] of cases) expect(failureText(failure, language), text).toBe(text);
  });
  it("of levels", () => {
    expect(["[A]", "[B]", "[C]", "[D]"].map((l) => levelLabel(l, "zh-TW"))).toEqual([
      "管理員 (admin)", "主管", "一般使用者 (user)", "[D]",
    ]);
    expect(["[A]", "[B]", "[C]"].map((l) => levelLabel(l, "en"))).toEqual(["Admin", "Supervisor", "User"]);
  });
  it("of the page's own wording in Traditional Chinese and the keys' texts elsewhere", () => {
    const rows: [string, string, string][] = [
      [editHeading("anna", "zh-TW"), editHeading("anna", "en"), "edit heading"],
      [dialogAccountLine("anna", "zh-TW"), dialogAccountLine("anna", "en"), "dialog account"],
      [editorCloseText(true, "zh-TW"), editorCloseText(true, "en"), "closing an edit"],
      [editorCloseText(false, "zh-TW"), editorCloseText(false, "en"), "closing an addition"],
      [backButtonName("zh-TW"), backButtonName("en"), "back"],
    ];
    expect(rows.map(([zh, en]) => [zh, en])).toEqual([
      ["編輯使用者 anna", "Edit anna"],
      ["使用者：anna", "Username: anna"],
      ["取消編輯", "Cancel"],
      ["取消新增", "Cancel"],
      ["返回上一頁", "Back"],
    ]);
  });
});
