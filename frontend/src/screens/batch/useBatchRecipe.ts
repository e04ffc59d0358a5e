// What the batch work page reads: the chosen combination's recipe with its records, the torque factor and the
// global multiplier, read together (an answer of an older read is dropped), and the recipe choices when the page
// offers a select.

import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { readWorkRuntime } from "../../shell/commandClient";
import {
  listBatchOperationRecords,
  loadBatchChoices,
  loadBatchOperationRecipe,
  loadBatchOperationRecipeById,
  type SessionToken,
} from "../../shell/commands";
import type { GlobalMultiplierSetting } from "../work-settings/profileSettingsState";
import { effectiveTorqueFactor } from "../work/workPageModel";
import type { BatchChoice, BatchRecordRow, LoadedBatchRecipe } from "./batchDashboardView";

export interface BatchErrorEntry {
  key: string;
  error?: unknown;
}

export type SetBatchError = Dispatch<SetStateAction<BatchErrorEntry | null>>;

export interface LoadedBatch {
  recipe: LoadedBatchRecipe | null;
  records: BatchRecordRow[];
  factor: number;
  multiplier: GlobalMultiplierSetting | null;
}

export interface BatchRecipeRead {
  loaded: LoadedBatch | null;
  setLoaded: Dispatch<SetStateAction<LoadedBatch | null>>;
  // The combination could not be found (or none is set up).
  unavailable: boolean;
  // Reads everything again; false when the recipe or the records could not be read.
  reload(): Promise<boolean>;
}

export function useBatchRecipe(
  sessionToken: SessionToken,
  combinationId: string | undefined,
  canViewRecords: boolean,
  setError: SetBatchError,
): BatchRecipeRead {
  const [loaded, setLoaded] = useState<LoadedBatch | null>(null);
  const [unavailable, setUnavailable] = useState(false);

  const loads = useRef(0);
  const reload = useCallback(async (): Promise<boolean> => {
    const number = ++loads.current;
    const scope = { mode: "batch_job" as const, combinationId: combinationId ?? undefined };
    const [recipeRead, recordsRead, factorRead, multiplierRead] = await Promise.allSettled([
      combinationId
        ? loadBatchOperationRecipeById<LoadedBatchRecipe | null>(sessionToken, combinationId, true)
        : loadBatchOperationRecipe<LoadedBatchRecipe | null>(sessionToken, true),
      canViewRecords ? listBatchOperationRecords<BatchRecordRow[]>(sessionToken) : Promise.resolve([]),
      readWorkRuntime<unknown>(sessionToken, scope, "torque_factor"),
      readWorkRuntime<GlobalMultiplierSetting | null>(sessionToken, scope, "torque_multiplier"),
    ]);
    if (number !== loads.current) return true;
    if (recipeRead.status === "rejected") {
      setError({ key: "workDashboard.loadBatchFailed", error: recipeRead.reason });
      return false;
    }
    if (recordsRead.status === "rejected") {
      setError({ key: "workDashboard.loadBatchFailed", error: recordsRead.reason });
      return false;
    }
    const answer = recipeRead.value;
    const recipeValue = answer && typeof answer === "object" && "combination" in answer ? answer : null;
    setUnavailable(recipeValue === null);
    setLoaded({
      recipe: recipeValue,
      records: Array.isArray(recordsRead.value) ? recordsRead.value : [],
      factor: effectiveTorqueFactor(factorRead.status === "fulfilled" ? factorRead.value : undefined),
      multiplier:
        multiplierRead.status === "fulfilled" && typeof multiplierRead.value === "object" ? multiplierRead.value : null,
    });
    return true;
  }, [sessionToken, combinationId, canViewRecords, setError]);

  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  useEffect(() => {
    void reload();
  }, [reload]);
  const reloadLatest = useCallback(() => reloadRef.current(), []);

  return { loaded, setLoaded, unavailable, reload: reloadLatest };
}

// The recipe choices while `wanted`.
export function useBatchChoices(sessionToken: SessionToken, wanted: boolean, setError: SetBatchError): BatchChoice[] {
  const [choices, setChoices] = useState<BatchChoice[]>([]);
  useEffect(() => {
    if (!wanted) return undefined;
    let current = true;
    loadBatchChoices<BatchChoice[]>(sessionToken).then(
      (list) => {
        if (current) setChoices(Array.isArray(list) ? list : []);
      },
      (failure: unknown) => {
        if (current) setError({ key: "workDashboard.loadBatchFailed", error: failure });
      },
    );
    return () => {
      current = false;
    };
  }, [wanted, sessionToken, setError]);
  return choices;
}
