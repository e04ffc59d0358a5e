// The texts of the user management page. In Traditional Chinese a few of them read differently from the shared
// table (the page's own wording); every other language takes the table's text of the key.

import { translate, type LanguageCode } from "../../i18n";
import { AppCommandError, describeCommandError } from "../../shell/commandClient";
import { permissionEditorLabels } from "../../shell/sessionLabels";
import type { PageError } from "./userManagementState";

const ZH_TW_PAGE_TEXTS: Readonly<Record<string, string>> = {
  "users.roleAdmin": "管理員 (admin)",
  "users.roleSupervisor": "主管",
  "users.roleUser": "一般使用者 (user)",
  "password.submit": "確認重設",
};

export function usersText(key: string, language: LanguageCode): string {
  if (language === "zh-TW" && Object.hasOwn(ZH_TW_PAGE_TEXTS, key)) return ZH_TW_PAGE_TEXTS[key];
  return translate(key, language);
}

export const LEVELS = ["[A]", "[B]", "[C]"] as const;

const LEVEL_KEYS: Readonly<Record<string, string>> = {
  "[A]": "users.roleAdmin",
  "[B]": "users.roleSupervisor",
  "[C]": "users.roleUser",
};

// A stored level that is none of the three is shown as it is stored.
export function levelLabel(level: string, language: LanguageCode): string {
  const key = LEVEL_KEYS[level];
  return key ? usersText(key, language) : level;
}

// The editor heading of an existing account.
export function editHeading(username: string, language: LanguageCode): string {
  return language === "zh-TW" ? `編輯使用者 ${username}` : `${permissionEditorLabels(language).edit} ${username}`;
}

// The line of the password dialog that names the account.
export function dialogAccountLine(username: string, language: LanguageCode): string {
  return language === "zh-TW" ? `使用者：${username}` : `${translate("users.username", language)}: ${username}`;
}

// The add button's text while the editor is open.
export function editorCloseText(editing: boolean, language: LanguageCode): string {
  if (language === "zh-TW") return editing ? "取消編輯" : "取消新增";
  return translate("btn.cancel", language);
}

// The accessible name of the page's back button.
export function backButtonName(language: LanguageCode): string {
  return language === "zh-TW" ? "返回上一頁" : translate("btn.back", language);
}

function isAppCommandError(failure: unknown): boolean {
  if (failure instanceof AppCommandError) return true;
  if (typeof failure !== "object" || failure === null) return false;
  const candidate = failure as Record<string, unknown>;
  return typeof candidate.code === "string" && typeof candidate.retryable === "boolean";
}

// The text of a failed command. Traditional Chinese shows the back end's own words where it has them; every other
// language shows the shell's text for known codes and the page's generic failure otherwise.
export function failureText(failure: unknown, language: LanguageCode): string {
  const fallback = usersText("users.operationFailed", language);
  if (language === "zh-TW") {
    if (typeof failure === "string") return failure;
    if (isAppCommandError(failure)) {
      const error = failure as { code: string; message?: unknown; retryable: boolean };
      const message = typeof error.message === "string" ? error.message : "";
      return describeCommandError({ code: error.code, message, retryable: error.retryable }, language, fallback);
    }
    return fallback;
  }
  return describeCommandError(failure, language, fallback);
}

export function pageErrorText(error: PageError, language: LanguageCode): string {
  return error.kind === "key" ? usersText(error.key, language) : failureText(error.failure, language);
}
