// The batch recipe editor's state and calls: the recipe loaded or picked, the combinations and groups to choose
// from, the edits, the save and a new group. Every load, pick and save takes the next request number; an answer of
// an older one is dropped.

import { useEffect, useRef, useState, type FormEvent } from "react";
import { translate, type LanguageCode } from "../../i18n";
import { showConfirmDialog } from "../../shell/commandClient";
import {
  getGlobalTorqueMultiplierSetting,
  listBatchGroups,
  listBatchOperationCombinations,
  loadBatchOperationRecipe,
  loadBatchOperationRecipeById,
  saveBatchGroup,
  saveBatchOperationRecipe,
} from "../../shell/commands";
import { readCachedSensors } from "../sensors/sensorToolCache";
import type { Sensor } from "../sensors/sensorSerial";
import type { GlobalMultiplierSetting } from "../work-settings/profileSettingsState";
import { withSavedGroup } from "./BatchGroupManagementPage";
import {
  firstRecipeFailure,
  formFromRecipe,
  newRecipeForm,
  recipeSaveInput,
  type EditedStep,
  type LoadedRecipe,
  type RecipeForm,
  type RecipeMessage,
} from "./batchRecipeModel";

export interface CombinationChoice {
  id: string;
  group_id: string;
  work_serial: string;
  name: string;
}
export interface GroupChoice {
  id: string;
  group_no: number;
  name: string;
  work_serial: string;
}

// The picker's entry that starts a new recipe.
export const NEW_ENTRY = "__new__";
const SERVICE_UNAVAILABLE: RecipeMessage = { key: "login.serviceUnavailable" };

export interface BatchRecipeEditorOptions {
  sessionToken: string;
  initialCombinationId?: string;
  stopUnconfirmed: boolean;
  language: LanguageCode;
  onReturnToWork?: () => void;
  onSaved?: (combinationId: string) => void;
}

export function useBatchRecipeEditor(options: BatchRecipeEditorOptions) {
  const { sessionToken, initialCombinationId, stopUnconfirmed, language } = options;
  const [form, setForm] = useState<RecipeForm | null>(null);
  const [lastLoaded, setLastLoaded] = useState<RecipeForm | null>(null);
  const [selected, setSelected] = useState<number | null>(0);
  const [combinations, setCombinations] = useState<CombinationChoice[]>([]);
  const [groups, setGroups] = useState<GroupChoice[]>([]);
  const [global, setGlobal] = useState<GlobalMultiplierSetting | null>(null);
  const [sensors, setSensors] = useState<Sensor[]>(() => readCachedSensors(sessionToken));
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [creatingGroup, setCreatingGroup] = useState(false);
  const [asking, setAsking] = useState(false);
  const [message, setMessage] = useState<RecipeMessage | null>(null);
  const [savedNotice, setSavedNotice] = useState(false);
  const [sensorError, setSensorError] = useState<string | null>(null);
  const [newGroupName, setNewGroupName] = useState("");
  const [managingGroups, setManagingGroups] = useState(false);
  const requests = useRef(0);
  const globalRef = useRef<GlobalMultiplierSetting | null>(null);
  globalRef.current = global;

  const fill = (recipe: LoadedRecipe, setting: GlobalMultiplierSetting | null) => {
    const filled = formFromRecipe(recipe, setting);
    setForm(filled);
    setLastLoaded(filled);
    setDirty(false);
    setSelected(filled.steps.length > 0 ? 0 : null);
  };

  useEffect(() => {
    const number = ++requests.current;
    const recipe = initialCombinationId
      ? loadBatchOperationRecipeById<LoadedRecipe>(sessionToken, initialCombinationId)
      : loadBatchOperationRecipe<LoadedRecipe>(sessionToken);
    const setting = getGlobalTorqueMultiplierSetting<GlobalMultiplierSetting>(sessionToken).catch(() => null);
    Promise.all([
      recipe,
      listBatchOperationCombinations<CombinationChoice[]>(sessionToken),
      listBatchGroups<GroupChoice[]>(sessionToken),
      setting,
    ]).then(
      ([loaded, combos, groupList, globalSetting]) => {
        if (number !== requests.current) return;
        setGlobal(globalSetting);
        setCombinations(combos);
        setGroups(groupList);
        fill(loaded, globalSetting);
      },
      () => {
        if (number !== requests.current) return;
        setMessage(SERVICE_UNAVAILABLE);
      },
    );
  }, [sessionToken, initialCombinationId]);

  const loaded = form !== null;
  const busy = !loaded || saving || creatingGroup;

  // Every edit marks the form dirty, clears the saved notice and cancels a load still on its way.
  const edit = (change: (current: RecipeForm) => RecipeForm) => {
    if (!form) return;
    requests.current += 1;
    setForm((current) => (current ? change(current) : current));
    setDirty(true);
    setSavedNotice(false);
  };
  const editStep = (index: number, change: (step: EditedStep) => EditedStep) =>
    edit((current) => ({ ...current, steps: current.steps.map((step, at) => (at === index ? change(step) : step)) }));

  const pick = async (entry: string) => {
    if (!form || creatingGroup || saving || asking) return;
    if (entry === (form.createNew ? NEW_ENTRY : form.combinationId)) return;
    if (dirty) {
      setAsking(true);
      const discard = await showConfirmDialog(
        translate("batchManagement.confirmSwitchDiscard", language),
        translate("batchManagement.discardEdits", language),
        translate("btn.cancel", language),
      ).catch(() => false);
      setAsking(false);
      if (!discard) return;
    }
    setSavedNotice(false);
    setMessage(null);
    if (entry === NEW_ENTRY) {
      requests.current += 1;
      const fresh = newRecipeForm(sensors);
      setForm(fresh);
      setDirty(false);
      setSelected(0);
      return;
    }
    const number = ++requests.current;
    loadBatchOperationRecipeById<LoadedRecipe>(sessionToken, entry).then(
      (recipe) => {
        if (number === requests.current) fill(recipe, globalRef.current);
      },
      () => {
        if (number === requests.current) setMessage(SERVICE_UNAVAILABLE);
      },
    );
  };

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (asking || saving || creatingGroup) return;
    if (stopUnconfirmed) {
      options.onReturnToWork?.();
      return;
    }
    if (!form) return;
    const failure = firstRecipeFailure(form, sensors);
    if (failure) {
      setMessage(failure);
      setSavedNotice(false);
      if (failure.step !== undefined) setSelected(failure.step - 1);
      return;
    }
    const number = ++requests.current;
    setSaving(true);
    try {
      const answer = await saveBatchOperationRecipe<LoadedRecipe>(sessionToken, recipeSaveInput(form));
      if (number !== requests.current) return;
      fill(answer, global);
      const combos = await listBatchOperationCombinations<CombinationChoice[]>(sessionToken).catch(() => null);
      if (combos) setCombinations(combos);
      setSavedNotice(true);
      setMessage(null);
      options.onSaved?.(answer.combination.id);
    } catch {
      if (number === requests.current) setMessage(SERVICE_UNAVAILABLE);
    } finally {
      setSaving(false);
    }
  };

  const addGroup = async () => {
    if (!form || creatingGroup) return;
    const name = newGroupName.trim();
    if (name === "") {
      setMessage({ key: "batchManagement.groupNameRequired" });
      return;
    }
    setCreatingGroup(true);
    try {
      const group = await saveBatchGroup<GroupChoice>(sessionToken, { id: null, work_serial: name, name });
      setGroups((list) => withSavedGroup(list, group));
      edit((current) => ({ ...current, groupId: group.id }));
      setNewGroupName("");
      setMessage(null);
      try {
        setGroups(await listBatchGroups<GroupChoice[]>(sessionToken));
      } catch {
        setMessage(SERVICE_UNAVAILABLE);
      }
    } catch {
      setMessage({ key: "batchManagement.saveGroupError" });
    } finally {
      setCreatingGroup(false);
    }
  };

  // Back to the recipe as last loaded or saved.
  const reset = () => {
    if (!lastLoaded) return;
    setForm(lastLoaded);
    setSelected(lastLoaded.steps.length > 0 ? 0 : null);
    setDirty(false);
    setMessage(null);
  };

  // A group saved on the group management page is kept in the list and chosen for the recipe.
  const groupSaved = (group: GroupChoice) => {
    setGroups((list) => withSavedGroup(list, group));
    edit((current) => ({ ...current, groupId: group.id }));
  };

  // The state the parts draw from, and the steps they call.
  return {
    form, selected, setSelected, combinations, groups, global, sensors, setSensors, asking, busy, message, setMessage,
    savedNotice, sensorError, setSensorError, newGroupName, setNewGroupName, managingGroups, setManagingGroups, edit,
    editStep, pick, submit, addGroup, reset, groupSaved,
  };
}

export type BatchRecipeEditor = ReturnType<typeof useBatchRecipeEditor>;
