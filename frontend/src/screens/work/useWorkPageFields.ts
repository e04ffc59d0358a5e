// The work page's own fields: the counters with the status, workpiece number and revision, and the error line.
// Both are plain state with callbacks that stay the same for the page's life, so cycle code may keep them.

import { useCallback, useMemo, useState, type Dispatch, type SetStateAction } from "react";
import type { LanguageCode } from "../../i18n";
import {
  errorLineText,
  initialCounters,
  type ErrorEntry,
  type ErrorTextRules,
  type WorkCounters,
} from "./workPageModel";

export interface WorkCounterFields {
  counters: WorkCounters;
  setCounters: Dispatch<SetStateAction<WorkCounters>>;
  setStatus(status: string): void;
  editWorkpiece(text: string): void;
}

export function useWorkCounters(): WorkCounterFields {
  const [counters, setCounters] = useState<WorkCounters>(() => initialCounters());
  const setStatus = useCallback((status: string) => setCounters((previous) => ({ ...previous, status })), []);
  const editWorkpiece = useCallback(
    (text: string) => setCounters((previous) => ({ ...previous, workpiece: text, revision: previous.revision + 1 })),
    [],
  );
  return { counters, setCounters, setStatus, editWorkpiece };
}

export interface ErrorLine {
  error: ErrorEntry | null;
  errorText: string | null;
  setError(key: string, error?: unknown): void;
  // Without a key any entry goes; with one, only that key's entry.
  clearError(key?: string): void;
}

export function useErrorLine(rules: ErrorTextRules, language: LanguageCode): ErrorLine {
  const [error, setErrorEntry] = useState<ErrorEntry | null>(null);
  const setError = useCallback((key: string, failure?: unknown) => setErrorEntry({ key, error: failure }), []);
  const clearError = useCallback(
    (key?: string) => setErrorEntry((entry) => (entry === null || (key !== undefined && entry.key !== key) ? entry : null)),
    [],
  );
  const errorText = useMemo(
    () => (error === null ? null : errorLineText(error, rules, language)),
    [error, rules, language],
  );
  return { error, errorText, setError, clearError };
}
