import { describe, expect, it } from "vitest";
import { AppCommandError } from "./commandClient";
import {
  EMPTY_SIGN_IN_FORM,
  errorEntryText,
  signInErrorEntry,
  signInFormReducer,
  type LoginErrorEntry,
} from "./session";
import { CAPABILITY_NAMES, hasCapability } from "./sessionCapabilities";
import { translate, type LanguageCode } from "../i18n";

describe("hasCapability", () => {
  const defaults: Record<string, [boolean, boolean, boolean]> = {
    view_users: [true, true, false],
    edit_users: [true, false, false],
    manage_server_settings: [true, false, false],
    edit_live_targets: [true, true, false],
    run_capability_inspection: [true, true, true],
    reset_capability_inspection: [true, true, false],
  };
  for (const [capability, expected] of Object.entries(defaults)) {
    it(`gives the role defaults of ${capability}`, () => {
      expect(["[A]", "[B]", "[C]"].map((role) => hasCapability(role, capability))).toEqual(expected);
    });
  }

  it("grants every capability to [A] by default and knows fourteen", () => {
    expect(CAPABILITY_NAMES).toHaveLength(14);
    expect(CAPABILITY_NAMES.every((c) => hasCapability("[A]", c))).toBe(true);
  });

  const overrideCases: [string, string, string, Record<string, unknown>, boolean][] = [
    ["a false override removes a default", "[A]", "edit_users", { edit_users: false }, false],
    ["a true override grants what the role lacks", "[C]", "view_users", { view_users: true }, true],
    ["a truthy non-boolean override denies", "[A]", "run_work", { run_work: 1 }, false],
    ["a text override denies", "[A]", "run_work", { run_work: "true" }, false],
    ["a null override denies", "[A]", "run_work", { run_work: null }, false],
    ["an override of another capability leaves the default", "[C]", "run_work", { view_users: true }, true],
    ["an inherited property is not an override", "[A]", "run_work", Object.create({ run_work: false }), true],
    ["an unknown role denies even with an override", "[D]", "run_work", { run_work: true }, false],
    ["a lower-case role denies", "a", "run_work", {}, false],
    ["an unknown capability denies even with an override", "[A]", "fly", { fly: true }, false],
  ];
  for (const [what, role, capability, overrides, expected] of overrideCases) {
    it(what, () => expect(hasCapability(role, capability, overrides)).toBe(expected));
  }
});

describe("sign-in errors", () => {
  const lookup = (language: LanguageCode) => (key: string) => translate(key, language);
  const show = (entry: LoginErrorEntry, language: LanguageCode) => errorEntryText(entry, language, lookup(language));

  it("shows wrong credentials as a key that follows the page's language", () => {
    const entry = signInErrorEntry(
      new AppCommandError({ code: "invalid_credentials", message: "用戶名或密碼錯誤", retryable: false }),
      "zh-TW",
    );
    expect(show(entry, "zh-TW")).toBe("用戶名或密碼錯誤");
    expect(show(entry, "en")).toBe("Incorrect username or password");
  });

  it("shows an unavailable sign-in service as its key", () => {
    const entry = signInErrorEntry(
      new AppCommandError({ code: "authentication_unavailable", message: "x", retryable: true }),
      "en",
    );
    expect(show(entry, "en")).toBe("The sign-in service is temporarily unavailable.");
    expect(show(entry, "zh-TW")).toBe("登入服務暫時無法使用。");
  });

  it("keeps another back-end message in the language it was first shown in", () => {
    const error = new AppCommandError({ code: "login_throttled", message: "嘗試次數過多，請稍後再試。", retryable: true });
    const inChinese = signInErrorEntry(error, "zh-TW");
    expect(show(inChinese, "en")).toBe("嘗試次數過多，請稍後再試。");
    const inEnglish = signInErrorEntry(error, "en");
    expect(show(inEnglish, "zh-TW")).toBe("Unable to complete the operation.");
  });

  it("shows a refusal text as it stands and anything else as the missing local service", () => {
    expect(show(signInErrorEntry("Command login_user not allowed by ACL", "en"), "en")).toBe(
      "Command login_user not allowed by ACL",
    );
    for (const failure of [new Error("the shell bridge refused the page"), undefined, 42]) {
      expect(show(signInErrorEntry(failure, "en"), "en")).toBe(
        "Unable to connect to the local service. Open the desktop application to continue.",
      );
    }
  });
});

describe("sign-in form", () => {
  it("clears the error and holds the form while pending, keeps the user name after sign-in", () => {
    let state = signInFormReducer(EMPTY_SIGN_IN_FORM, { type: "username", value: "admin" });
    state = signInFormReducer(state, { type: "password", value: "secret" });
    state = signInFormReducer(state, { type: "failed", error: { kind: "key", key: "login.error" } });
    expect(state).toMatchObject({ pending: false, password: "secret", error: { key: "login.error" } });
    state = signInFormReducer(state, { type: "submitted" });
    expect(state).toMatchObject({ pending: true, error: null });
    state = signInFormReducer(state, { type: "signedIn" });
    expect(state).toEqual({ username: "admin", password: "", pending: false, error: null });
    expect(signInFormReducer(state, { type: "signedOut" })).toEqual(EMPTY_SIGN_IN_FORM);
  });
});
