// The texts of the user management page, all from the text tables (the page's own zh-TW wording included), and
// the page's rule for showing a failed command.

import { BACK_END_LANGUAGE, fillText, translate, type LanguageCode } from "../../i18n";
import { AppCommandError, describeCommandError } from "../../shell/commandClient";
import type { PageError } from "./userManagementState";

export const LEVELS = ["[A]", "[B]", "[C]"] as const;

const LEVEL_KEYS: Readonly<Record<string, string>> = {
  "[A]": "users.roleAdmin",
  "[B]": "users.roleSupervisor",
  "[C]": "users.roleUser",
};

// A stored level that is none of the three is shown as it is stored.
export function levelLabel(level: string, language: LanguageCode): string {
  const key = LEVEL_KEYS[level];
  return key ? translate(key, language) : level;
}

// The editor heading of an existing account.
export function editHeading(username: string, language: LanguageCode): string {
  return fillText(translate("users.editHeading", language), { username });
}

// The line of the password dialog that names the account.
export function dialogAccountLine(username: string, language: LanguageCode): string {
  return fillText(translate("users.dialogAccount", language), { username });
}

// The add button's text while the editor is open.
export function editorCloseText(editing: boolean, language: LanguageCode): string {
  return translate(editing ? "users.cancelEdit" : "users.cancelAdd", language);
}

// The accessible name of the page's back button.
export function backButtonName(language: LanguageCode): string {
  return translate("users.backButtonName", language);
}

function isAppCommandError(failure: unknown): boolean {
  if (failure instanceof AppCommandError) return true;
  if (typeof failure !== "object" || failure === null) return false;
  const candidate = failure as Record<string, unknown>;
  return typeof candidate.code === "string" && typeof candidate.retryable === "boolean";
}

// The text of a failed command. The back end's own language shows the back end's own words where it has them;
// every other language shows the shell's text for known codes and the page's generic failure otherwise.
export function failureText(failure: unknown, language: LanguageCode): string {
  const fallback = translate("users.operationFailed", language);
  if (language === BACK_END_LANGUAGE) {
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
  return error.kind === "key" ? translate(error.key, language) : failureText(error.failure, language);
}
