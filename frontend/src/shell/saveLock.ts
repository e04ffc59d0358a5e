// One save at a time on a settings page, with the busy flag that disables its inputs and buttons, and the text
// shown for a failed command.
//
// How a page uses it:
//   const counters = useGenerationCounters<"load" | "save">([sessionToken, canEdit]);
//   const saveLock = useSaveLock(counters);
//   <input disabled={saveLock.busy} ... />
//   const outcome = await saveLock.run(() => saveThing(sessionToken, input), formElement);
//   if (outcome.status === "saved") { takeAsBaseline(outcome.value); showSaved(); playAlarm("NOTICE"); }
//   if (outcome.status === "failed") showError(commandFailureText(outcome.error, language, fallbackText));
// "refused" means a save was already running, "invalid" that the form's own validation failed (it has shown its
// message), "void" that the answer came after the page was left or its token or capability changed.

import { useCallback, useRef, useState } from "react";
import type { LanguageCode } from "../i18n";
import { describeCommandError, isCommandErrorObject } from "./commandClient";
import type { GenerationCounters } from "./generationCounters";

export type SaveOutcome<T> =
  | { status: "saved"; value: T }
  | { status: "failed"; error: unknown }
  | { status: "refused" }
  | { status: "invalid" }
  | { status: "void" };

export interface SaveLock {
  // True from the start of a save until its answer or failure.
  readonly busy: boolean;
  // Runs `save` unless one runs already or `form` does not pass its own validation (required, minimum, maximum,
  // step), which then reports itself.
  run<T>(save: () => Promise<T>, form?: { reportValidity(): boolean } | null): Promise<SaveOutcome<T>>;
}

// The text shown for a failed command: a command error by its code's entry in the shell's table, else its own
// message when that reads in the current language, else `fallback` (or the generic "operation failed" text); a plain
// error by its message; anything else by its string form.
export function commandFailureText(error: unknown, language: LanguageCode, fallback?: string): string {
  if (isCommandErrorObject(error)) {
    return describeCommandError(error, language, fallback);
  }
  return describeCommandError(error, language);
}

// The save lock of one page. With `counters`, each save draws a stamp of the kind "save" (the default), so an
// answer that arrives after the page was left or reset is "void" and changes nothing.
export function useSaveLock<K extends string>(counters?: GenerationCounters<K>, kind = "save" as K): SaveLock {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const run = useCallback(
    async <T>(save: () => Promise<T>, form?: { reportValidity(): boolean } | null): Promise<SaveOutcome<T>> => {
      if (running.current) return { status: "refused" };
      if (form && !form.reportValidity()) return { status: "invalid" };
      running.current = true;
      setBusy(true);
      const stamp = counters?.begin(kind);
      const current = () => stamp === undefined || counters!.isCurrent(stamp);
      try {
        const value = await save();
        return current() ? { status: "saved", value } : { status: "void" };
      } catch (error) {
        return current() ? { status: "failed", error } : { status: "void" };
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [counters, kind],
  );
  return { busy, run };
}
