import { translate, type LanguageCode } from "../../i18n";
import { BatchCompletionOptions } from "./BatchCompletionOptions";
import { batchRecipeLabel, type RecipeForm } from "./batchRecipeModel";
import { NEW_ENTRY, type CombinationChoice, type GroupChoice } from "./useBatchRecipeEditor";

export interface BatchInformationGroupProps {
  language: LanguageCode;
  busy: boolean;
  form: RecipeForm;
  combinations: readonly CombinationChoice[];
  groups: readonly GroupChoice[];
  newGroupName: string;
  edit: (change: (current: RecipeForm) => RecipeForm) => void;
  onPick: (entry: string) => void;
  onNewGroupNameChange: (name: string) => void;
  onAddGroup: () => void;
  onManageGroups: () => void;
}

// The recipe's own information: the combination worked, what follows its last step, its group, number and name,
// its communication id, and a new group made on the spot.
export function BatchInformationGroup(props: BatchInformationGroupProps) {
  const { language, form, groups, edit } = props;
  const tr = (key: string) => translate(key, language);
  const groupName = (id: string) => groups.find((group) => group.id === id)?.name;
  return (
    <fieldset disabled={props.busy} className="hmi-form-card setup-section-block batch-recipe-band">
      <legend className="panel-label">{tr("batchDash.currentWorkInfo")}</legend>
      <div className="form-grid batch-recipe-fields">
        <label className="setup-field batch-recipe-picker-field">
          {tr("batchDash.batchWork")}
          <select id="batch-recipe-picker" value={form.createNew ? NEW_ENTRY : (form.combinationId ?? NEW_ENTRY)} onChange={(e) => props.onPick(e.target.value)}>
            {props.combinations.map((choice) => (
              <option key={choice.id} value={choice.id}>
                {batchRecipeLabel(choice, groupName(choice.group_id))}
              </option>
            ))}
            <option value={NEW_ENTRY}>{tr("page6.addCombination")}</option>
          </select>
        </label>
        <BatchCompletionOptions
          language={language}
          action={form.completionAction}
          onChange={(action) => edit((current) => ({ ...current, completionAction: action }))}
        />
        <label className="setup-field">
          {tr("batchManagement.groupNameOptional")}
          <select id="batch-recipe-group" value={form.groupId ?? ""} onChange={(e) => edit((current) => ({ ...current, groupId: e.target.value || null }))}>
            <option value="">{tr(form.createNew ? "batchDash.useDefaultGroup" : "batchDash.keepCurrentGroup")}</option>
            {groups.map((group) => (
              <option key={group.id} value={group.id}>
                {`${group.group_no}. ${group.name}`}
              </option>
            ))}
          </select>
        </label>
        <label className="setup-field">
          {tr("batchDash.batchNumber")}
          <input id="batch-recipe-number" value={form.workSerial} onChange={(e) => edit((current) => ({ ...current, workSerial: e.target.value }))} />
        </label>
        <label className="setup-field">
          {tr("batchDash.batchName")}
          <input id="batch-recipe-name" value={form.name} onChange={(e) => edit((current) => ({ ...current, name: e.target.value }))} />
        </label>
        <p className="batch-recipe-communication">
          {tr("batchManagement.communicationInfo")}{" "}
          <span>Pset ID: {form.psetId === null || form.createNew ? "--" : String(form.psetId).padStart(3, "0")}</span>
        </p>
      </div>
      <div className="batch-group-panel">
        <span className="panel-label">{tr("batchManagement.dataType")}</span>
        <label className="setup-field">
          {tr("batchManagement.newGroupName")}
          <input
            id="batch-new-group-name"
            value={props.newGroupName}
            placeholder={tr("batchManagement.newGroupNamePlaceholder")}
            onChange={(e) => props.onNewGroupNameChange(e.target.value)}
          />
        </label>
        <button type="button" id="batch-add-group" onClick={props.onAddGroup}>
          {tr("batchManagement.addGroup")}
        </button>
        <button type="button" id="batch-manage-groups" onClick={props.onManageGroups}>
          {tr("batchManagement.group")}
        </button>
      </div>
    </fieldset>
  );
}
