// The one error and one notice a settings page of this subsystem shows. An error names a text key and may carry
// the diagnostic of a refused command; to a reader of the back end's own language a diagnostic that is not empty is
// shown instead of the key's text.

import { BACK_END_LANGUAGE, translate, type LanguageCode } from "../../i18n";
import { describeCommandError, isCommandErrorObject } from "../../shell/commandClient";

export interface PageMessage {
  key: string;
  diagnostic?: string;
}

export function pageMessageText(message: PageMessage, language: LanguageCode): string {
  if (message.diagnostic && language === BACK_END_LANGUAGE) return message.diagnostic;
  return translate(message.key, language);
}

export function failureDiagnostic(failure: unknown): string {
  if (failure instanceof Error || isCommandErrorObject(failure)) return describeCommandError(failure);
  return typeof failure === "string" ? failure : "";
}
