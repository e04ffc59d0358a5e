// The texts of the RF receiver and pairing page, from the tables in every language.

import { isCommandErrorObject, describeCommandError } from "../../shell/commandClient";
import { BACK_END_LANGUAGE, t, type LanguageCode, type TextParams } from "../../i18n";

// The page's text of `key`, placeholders filled when given.
export function pageText(key: string, language: LanguageCode, params?: TextParams): string {
  return t(key, params, language);
}

// The error keys of the page and the texts they fall back to.
export const PAGE_ERROR_KEYS = {
  receiverNotFound: "pending.rf.pairing.001",
  receiverWriteFailed: "pending.rf.pairing.002",
  receiverTimeout: "pending.rf.pairing.003",
  sensorInfoUnavailable: "pending.rf.pairing.004",
  receiverDetectionFailed: "pending.rf.pairing.005",
  receiverDisconnectFailed: "pending.rf.pairing.006",
  receiverPortSwitchFailed: "pending.rf.pairing.007",
  receiverNotConnected: "pending.rf.pairing.008",
  invalidPairingChannel: "pending.rf.pairing.009",
  pairingSendFailed: "pending.rf.pairing.010",
  savedSensorDeleteFailed: "pending.rf.pairing.011",
} as const;

export type PageErrorKey = keyof typeof PAGE_ERROR_KEYS;

export interface PageError {
  key: PageErrorKey;
  // The failure itself; without one the line shows the key's text.
  detail?: unknown;
}

const DEVICE_CODES: Readonly<Record<string, PageErrorKey>> = {
  device_not_found: "receiverNotFound",
  device_write_failed: "receiverWriteFailed",
  device_timeout: "receiverTimeout",
};

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/;

// A failure as text: its message when it carries one.
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

// The error line: the receiver's three usual failures by their own texts; a command error by the shell's text for
// its code, or its own message where that may be shown; any other failure by its text to a reader of the back
// end's own language when that is Chinese, else the key's text.
export function pageErrorText(error: PageError, language: LanguageCode): string {
  const fallback = pageText(PAGE_ERROR_KEYS[error.key], language);
  const { detail } = error;
  if (detail === undefined || detail === null) return fallback;
  if (isCommandErrorObject(detail)) {
    if (Object.hasOwn(DEVICE_CODES, detail.code)) return pageText(PAGE_ERROR_KEYS[DEVICE_CODES[detail.code]], language);
    if (language === BACK_END_LANGUAGE && CJK.test(detail.message)) return describeCommandError(detail, language, detail.message);
    return describeCommandError(detail, language, fallback);
  }
  const text = failureText(detail);
  return language === BACK_END_LANGUAGE && CJK.test(text) ? text : fallback;
}
