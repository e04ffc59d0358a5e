// The texts of the window's close confirmation. The desktop shell shows the dialog itself, so the front-end hands
// it the question and the two button texts in the operator's language, at start and after every language change.

import { subscribeLanguage, translate } from "../i18n";
import { updateCloseConfirmation, type CloseConfirmationPrompt } from "./commands";

export function closeConfirmationPrompt(): CloseConfirmationPrompt {
  return {
    message: translate("app.confirmClose"),
    closeLabel: translate("communication.close"),
    cancelLabel: translate("btn.cancel"),
  };
}

// Sends the texts of the language current now; does not wait for the answer. A refusal leaves the last accepted
// texts in place and is only written to the console.
export function syncCloseConfirmationTexts(): void {
  updateCloseConfirmation(closeConfirmationPrompt()).catch((error: unknown) => {
    console.error("Unable to update application close confirmation text", error);
  });
}

// Only the desktop window has a close prompt; a page in a plain browser has no marker and sends nothing.
export function runsInDesktopShell(): boolean {
  return typeof window !== "undefined" && Object.hasOwn(window, "__KESTRANE_IPC__");
}

let installed = false;

// Called once when the front-end script loads, before the first render: registers the sender for every language
// change and sends once. A second call does nothing.
export function installCloseConfirmationSync(inShell: boolean = runsInDesktopShell()): void {
  if (!inShell || installed) return;
  installed = true;
  subscribeLanguage(() => syncCloseConfirmationTexts());
  syncCloseConfirmationTexts();
}
