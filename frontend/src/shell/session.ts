// The front-end's session: the whole answer of a successful sign-in, held in the root component's state only. It
// is never written anywhere, so a reload begins signed out; the front-end never ends it on its own either (not on
// expiry, not on a session error of some command): only sign-out does.

import { AppCommandError, describeCommandError, isCommandErrorObject } from "./commandClient";
import { BACK_END_LANGUAGE, type LanguageCode } from "../i18n";
import type { CapabilityOverrides } from "./sessionCapabilities";

export interface LoginResponse {
  session_token: string;
  user_id: string;
  display_name: string;
  permission: string;
  capability_overrides: CapabilityOverrides;
  expires_in_seconds: number;
}

// The sign-in form's one error line: a finished text, or a key shown in whatever language is current at each
// drawing. A key made from a command error keeps that error's text in the back end's own language, shown instead
// while the page is in that language.
export type LoginErrorEntry =
  | { kind: "message"; text: string }
  | { kind: "key"; key: string; backEndText?: string };

export interface SignInFormState {
  username: string;
  password: string;
  pending: boolean;
  error: LoginErrorEntry | null;
}

export const EMPTY_SIGN_IN_FORM: SignInFormState = { username: "", password: "", pending: false, error: null };

export type SignInFormAction =
  | { type: "username"; value: string }
  | { type: "password"; value: string }
  | { type: "submitted" }
  | { type: "signedIn" }
  | { type: "failed"; error: LoginErrorEntry }
  | { type: "error"; error: LoginErrorEntry | null }
  | { type: "signedOut" };

export function signInFormReducer(state: SignInFormState, action: SignInFormAction): SignInFormState {
  switch (action.type) {
    case "username":
      return { ...state, username: action.value };
    case "password":
      return { ...state, password: action.value };
    case "submitted":
      return { ...state, pending: true, error: null };
    case "signedIn":
      // The user name stays in its field; the typed password is not kept.
      return { ...state, pending: false, password: "" };
    case "failed":
      return { ...state, pending: false, error: action.error };
    case "error":
      return { ...state, error: action.error };
    case "signedOut":
      return EMPTY_SIGN_IN_FORM;
  }
}

// The error line for a failed sign-in. `language` is the language current when the failure arrived: a message
// from the back end is described once, in that language, and keeps it.
export function signInErrorEntry(failure: unknown, language: LanguageCode): LoginErrorEntry {
  if (typeof failure === "string") return { kind: "message", text: failure };
  if (failure instanceof AppCommandError || isCommandErrorObject(failure)) {
    if (failure.code === "invalid_credentials" || failure.code === "authentication_unavailable") {
      const key = failure.code === "invalid_credentials" ? "login.error" : "login.authenticationUnavailable";
      return { kind: "key", key, backEndText: describeCommandError(failure, BACK_END_LANGUAGE) };
    }
    return { kind: "message", text: describeCommandError(failure, language) };
  }
  return { kind: "key", key: "login.serviceUnavailable" };
}

// The text of an error entry in `language`, looked up by `lookup`.
export function errorEntryText(
  entry: LoginErrorEntry,
  language: LanguageCode,
  lookup: (key: string) => string,
): string {
  if (entry.kind === "message") return entry.text;
  if (language === BACK_END_LANGUAGE && entry.backEndText !== undefined) return entry.backEndText;
  return lookup(entry.key);
}

export function isLoginResponse(value: unknown): value is LoginResponse {
  if (typeof value !== "object" || value === null) return false;
  const candidate = value as Record<string, unknown>;
  return typeof candidate.session_token === "string" && candidate.session_token !== "";
}
