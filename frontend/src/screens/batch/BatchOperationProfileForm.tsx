// The batch recipe editor: picks a combination or starts a new one, edits its head fields and ordered steps, and
// saves the whole recipe. The rules live in batchRecipeModel; this component holds the page's state and calls.

import { useEffect, useRef, useState, type FormEvent } from "react";
import { createPortal } from "react-dom";
import { translate, useLanguage, type LanguageCode } from "../../i18n";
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
import { BackButton } from "../../shell/controls/BackButton";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";
import { formatNumber } from "../../shell/localeFormat";
import { selectableTorqueUnits } from "../../shell/units";
import { readCachedSensors } from "../sensors/sensorToolCache";
import type { Sensor } from "../sensors/sensorSerial";
import { SensorProfileField } from "../sensors/SensorProfileField";
import { BatchGroupManagementPage, withSavedGroup } from "./BatchGroupManagementPage";
import { displayedUnit, type GlobalMultiplierSetting } from "../work-settings/profileSettingsState";
import { TargetTorqueRangeHint } from "../work-settings/TargetTorqueRangeHint";
import { sensorTorqueRange } from "../work-settings/workSettingsValidation";
import { useToprailPageSlot } from "../work-settings/useProfileSettings";
import {
  batchRecipeLabel,
  changeStepControlMode,
  changeStepMode,
  changeStepMultiplier,
  changeStepSensor,
  changeStepStage,
  changeStepUnit,
  defaultStep,
  firstRecipeFailure,
  formFromRecipe,
  moveStep,
  newRecipeForm,
  recipeMessageText,
  recipeSaveInput,
  removeStep,
  STEP_CATEGORIES,
  stepSummaryLine,
  stepWord,
  type EditedStep,
  type LoadedRecipe,
  type RecipeForm,
  type RecipeMessage,
  type StepCategory,
  type StepNumber,
} from "./batchRecipeModel";

export interface BatchOperationProfileFormProps {
  sessionToken: string;
  initialCombinationId?: string;
  stopUnconfirmed?: boolean;
  onReturnToWork?: () => void;
  onSaved?: (combinationId: string) => void;
  onOpenRecords?: () => void;
  submitLabel?: string;
}

interface CombinationChoice {
  id: string;
  group_id: string;
  work_serial: string;
  name: string;
}
interface GroupChoice {
  id: string;
  group_no: number;
  name: string;
  work_serial: string;
}

const NEW_ENTRY = "__new__";
const MODE_KEYS = ["menu.torqueWrench", "menu.torqueAngle", "menu.powerTool", "menu.torqueMeasure"];
const MODE_TITLE_KEYS = ["page6.step1Settings", "page6.step2Settings", "page6.step3Settings", "page6.step4Settings"];
const SERVICE_UNAVAILABLE: RecipeMessage = { key: "login.serviceUnavailable" };


function categoryIndex(category: string): number {
  return STEP_CATEGORIES.indexOf(category as StepCategory);
}

// A blank number field is "not set"; an unreadable text stays NaN for the save checks.
function fieldValue(value: StepNumber): number {
  return value === null ? Number.NaN : value;
}
function typedValue(value: number, text: string): StepNumber {
  return text.trim() === "" ? null : value;
}

export function BatchOperationProfileForm(props: BatchOperationProfileFormProps) {
  const { sessionToken, initialCombinationId, stopUnconfirmed = false } = props;
  const [language] = useLanguage();
  const tr = (key: string) => translate(key, language);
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
  // Every load, pick and save takes the next number; an answer of an older one is dropped.
  const requests = useRef(0);
  const globalRef = useRef<GlobalMultiplierSetting | null>(null);
  globalRef.current = global;
  const { looked, slot } = useToprailPageSlot();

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
        tr("btn.cancel"),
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
      props.onReturnToWork?.();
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
      props.onSaved?.(answer.combination.id);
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

  const groupName = (id: string) => groups.find((group) => group.id === id)?.name;
  const step = form && selected !== null ? form.steps[selected] : undefined;
  const stepTitle = (category: string) => {
    const at = categoryIndex(category);
    return at < 0 ? category : tr(MODE_TITLE_KEYS[at]);
  };
  const messageText = message ? recipeMessageText(message, language) : null;
  const submitLabel = props.submitLabel ?? tr("page6.saveCombo");
  const title = translate("page6.settingsTitle", language);

  const toprail = (
    <>
      <div className="section-heading batch-setup-title qvx-toprail-title">{title}</div>
      <div className="hmi-mode-switch qvx-toprail-actions" role="group" aria-label={title}>
        <button type="submit" form="batch-recipe-form" disabled={asking}>
          {tr("btn.work")}
        </button>
        <button type="button" className="hmi-secondary-button" onClick={() => props.onOpenRecords?.()}>
          {tr("btn.records")}
        </button>
        <BackButton onClick={() => void submit()} disabled={asking} />
      </div>
    </>
  );

  return (
    <section className="hmi-reference-page batch-setup-page" aria-label={title}>
      {looked && (slot ? createPortal(toprail, slot) : <header className="batch-setup-topbar">{toprail}</header>)}
      {busy && messageText && (
        <p className="form-error" role="alert">
          {messageText}
        </p>
      )}
      {form && managingGroups && (
        <BatchGroupManagementPage
          sessionToken={sessionToken}
          onBack={() => setManagingGroups(false)}
          onGroupSaved={(group) => {
            setGroups((list) => withSavedGroup(list, group));
            edit((current) => ({ ...current, groupId: group.id }));
          }}
        />
      )}
      {form && !managingGroups && (
        <form id="batch-recipe-form" className="batch-setup-form" onSubmit={submit} noValidate aria-busy={busy}>
          <dl className="batch-setup-summary" aria-label={translate("page2.sectionCurrentParams", language)}>
            <dt>{translate("batchManagement.selected", language)}</dt>
            <dd>{step && selected !== null ? `${selected + 1} / ${stepTitle(step.category)}` : "--"}</dd>
            <dt>{tr("page1.targetTorqueLabel")}</dt>
            <dd>
              {step && step.target_torque !== null && Number.isFinite(step.target_torque)
                ? `${formatNumber(step.target_torque, language, { maximumFractionDigits: 2 })} ${displayedUnit(step.torque_unit)}`
                : "--"}
            </dd>
            <dt>{tr("staBatch.batchCount")}</dt>
            <dd>{step && step.expected_count !== null && Number.isFinite(step.expected_count) ? String(step.expected_count) : "--"}</dd>
            <dt>{tr("batchCompletion.after")}</dt>
            <dd>{tr(form.completionAction === "stop" ? "batchCompletion.stopAndReturn" : "batchCompletion.restart")}</dd>
          </dl>
          <fieldset disabled={busy} className="batch-recipe-band">
            <legend>{translate("batchDash.currentWorkInfo", language)}</legend>
            <label>
              {translate("batchDash.batchWork", language)}
              <select id="batch-recipe-picker" value={form.createNew ? NEW_ENTRY : (form.combinationId ?? NEW_ENTRY)} onChange={(e) => void pick(e.target.value)}>
                {combinations.map((choice) => (
                  <option key={choice.id} value={choice.id}>
                    {batchRecipeLabel(choice, groupName(choice.group_id))}
                  </option>
                ))}
                <option value={NEW_ENTRY}>{translate("page6.addCombination", language)}</option>
              </select>
            </label>
            <div role="radiogroup" aria-label={tr("batchCompletion.after")}>
              {(["cycle", "stop"] as const).map((action) => (
                <label key={action}>
                  <input
                    type="radio"
                    name="completion-action"
                    checked={form.completionAction === action}
                    onChange={() => edit((current) => ({ ...current, completionAction: action }))}
                  />
                  {tr(action === "cycle" ? "batchCompletion.restart" : "batchCompletion.stopAndReturn")}
                </label>
              ))}
            </div>
            <label>
              {translate("batchManagement.groupNameOptional", language)}
              <select id="batch-recipe-group" value={form.groupId ?? ""} onChange={(e) => edit((current) => ({ ...current, groupId: e.target.value || null }))}>
                <option value="">{tr(form.createNew ? "batchDash.useDefaultGroup" : "batchDash.keepCurrentGroup")}</option>
                {groups.map((group) => (
                  <option key={group.id} value={group.id}>
                    {`${group.group_no}. ${group.name}`}
                  </option>
                ))}
              </select>
            </label>
            <label>
              {tr("batchDash.batchNumber")}
              <input id="batch-recipe-number" value={form.workSerial} onChange={(e) => edit((current) => ({ ...current, workSerial: e.target.value }))} />
            </label>
            <label>
              {tr("batchDash.batchName")}
              <input id="batch-recipe-name" value={form.name} onChange={(e) => edit((current) => ({ ...current, name: e.target.value }))} />
            </label>
            <p>
              {translate("batchManagement.communicationInfo", language)}{" "}
              <span>Pset ID: {form.psetId === null || form.createNew ? "--" : String(form.psetId).padStart(3, "0")}</span>
            </p>
            <div className="batch-group-panel">
              <span>{translate("batchManagement.dataType", language)}</span>
              <label>
                {translate("batchManagement.newGroupName", language)}
                <input
                  id="batch-new-group-name"
                  value={newGroupName}
                  placeholder={translate("batchManagement.newGroupNamePlaceholder", language)}
                  onChange={(e) => setNewGroupName(e.target.value)}
                />
              </label>
              <button type="button" id="batch-add-group" onClick={() => void addGroup()}>
                {tr("batchManagement.addGroup")}
              </button>
              <button type="button" id="batch-manage-groups" onClick={() => setManagingGroups(true)}>
                {translate("batchManagement.group", language)}
              </button>
            </div>
          </fieldset>

          <fieldset disabled={busy} className="batch-step-list">
            <legend>
              {tr("page6.workStepsLabel")} ({form.steps.length})
            </legend>
            <ol>
              {form.steps.map((entry, index) => (
                <li
                  key={index}
                  aria-current={index === selected ? "step" : undefined}
                  draggable={!busy}
                  onDragStart={(event) => event.dataTransfer.setData("text/plain", String(index))}
                  onDragOver={(event) => event.preventDefault()}
                  onDrop={(event) => {
                    event.preventDefault();
                    const from = Number(event.dataTransfer.getData("text/plain"));
                    if (!Number.isInteger(from) || from === index) return;
                    edit((current) => ({ ...current, steps: moveStep(current.steps, from, index) }));
                    setSelected(null);
                  }}
                >
                  <button type="button" onClick={() => setSelected(index)}>
                    {index + 1}. {stepTitle(entry.category)}
                  </button>
                  <small>{stepSummaryLine(entry, language)}</small>
                  <button
                    type="button"
                    aria-label={`${stepWord(language)} ${index + 1} ↑`}
                    disabled={index === 0}
                    onClick={() => {
                      edit((current) => ({ ...current, steps: moveStep(current.steps, index, index - 1) }));
                      setSelected(null);
                    }}
                  >
                    ↑
                  </button>
                  <button
                    type="button"
                    aria-label={`${stepWord(language)} ${index + 1} ↓`}
                    disabled={index === form.steps.length - 1}
                    onClick={() => {
                      edit((current) => ({ ...current, steps: moveStep(current.steps, index, index + 1) }));
                      setSelected(null);
                    }}
                  >
                    ↓
                  </button>
                  <button
                    type="button"
                    aria-label={`${tr("users.delete")} ${stepWord(language)} ${index + 1}`}
                    onClick={() => {
                      const removed = removeStep(form.steps, index, selected);
                      edit((current) => ({ ...current, steps: removed.steps }));
                      setSelected(removed.selected);
                    }}
                  >
                    ✕
                  </button>
                </li>
              ))}
            </ol>
            <button
              type="button"
              id="batch-add-step"
              onClick={() => {
                edit((current) => ({ ...current, steps: [...current.steps, defaultStep("static_torque", sensors[0])] }));
                setSelected(form.steps.length);
              }}
            >
              + {translate("page6.addStep", language)}
            </button>
          </fieldset>

          <fieldset disabled={busy} className="batch-step-detail">
            {step && selected !== null ? (
              <StepFields
                sessionToken={sessionToken}
                language={language}
                position={selected + 1}
                step={step}
                title={stepTitle(step.category)}
                sensors={sensors}
                onSensorsChange={(list) => {
                  setSensors(list);
                  setSensorError(null);
                }}
                onSensorError={setSensorError}
                onChange={(change) => editStep(selected, change)}
                onMessage={setMessage}
                global={global}
              />
            ) : (
              <p>{translate("page6.noStepSelected", language)}</p>
            )}
          </fieldset>

          <div className="balanced-settings-feedback" aria-live="polite">
            {savedNotice && <span className="form-success">{translate("page6.savedLocally", language)}</span>}
            {!busy && messageText && (
              <span className="form-error" role="alert">
                {messageText}
              </span>
            )}
            {sensorError && <span className="form-error">{sensorError}</span>}
          </div>
          <div className="hmi-action-bar hmi-action-bar--equal">
            <button
              type="button"
              className="hmi-secondary-button"
              disabled={busy}
              onClick={() => {
                if (!lastLoaded) return;
                setForm(lastLoaded);
                setSelected(lastLoaded.steps.length > 0 ? 0 : null);
                setDirty(false);
                setMessage(null);
              }}
            >
              {tr("calibration.reset")}
            </button>
            <button type="submit" className="batch-save-action" disabled={busy || stopUnconfirmed}>
              {submitLabel}
            </button>
          </div>
        </form>
      )}
    </section>
  );
}

interface StepFieldsProps {
  sessionToken: string;
  language: LanguageCode;
  position: number;
  step: EditedStep;
  title: string;
  sensors: Sensor[];
  global: GlobalMultiplierSetting | null;
  onSensorsChange: (sensors: Sensor[]) => void;
  onSensorError: (text: string) => void;
  onChange: (change: (step: EditedStep) => EditedStep) => void;
  onMessage: (message: RecipeMessage) => void;
}

// The fields of the selected step, in the page's order; which ones show depends on its mode.
function StepFields(props: StepFieldsProps) {
  const { step, language, sensors, onChange, global } = props;
  const tr = (key: string) => translate(key, language);
  const angle = step.category === "torque_angle";
  const withStart = angle || step.category === "torque_test";
  const dynamic = step.category === "dynamic_torque";
  const sensor = sensors.find((entry) => entry.id === step.sensor_id);
  const range = sensorTorqueRange(sensor?.ability ?? null, step.torque_unit);
  const numberField = (id: string, label: string, value: StepNumber, set: (value: StepNumber) => Partial<EditedStep>, extra = {}) => (
    <label>
      {label}
      <LocaleNumberInput
        id={`batch-step-${id}`}
        value={fieldValue(value)}
        onValueChange={(number, text) => onChange((current) => ({ ...current, ...set(typedValue(number, text)) }))}
        {...extra}
      />
    </label>
  );
  return (
    <div>
      <h3>
        {stepWord(language)} {props.position} · {props.title} <small>{translate("batchManagement.selected", language)}</small>
      </h3>
      <SensorProfileField
        sessionToken={props.sessionToken}
        sensorId={step.sensor_id ?? ""}
        onSensorIdChange={(id) => onChange((current) => changeStepSensor(current, id, sensors))}
        onSensorsChange={props.onSensorsChange}
        onLoadError={props.onSensorError}
        showSummary={false}
      />
      <label>
        {tr("page6.workModeLabel")}
        <select
          id="batch-step-mode"
          value={step.category}
          onChange={(e) => onChange((current) => changeStepMode(current, e.target.value as StepCategory, sensors))}
        >
          {STEP_CATEGORIES.map((category, at) => (
            <option key={category} value={category}>
              {tr(MODE_KEYS[at])}
            </option>
          ))}
        </select>
      </label>
      {withStart &&
        numberField("start-torque", translate("page2.angleStartTorque", language), step.start_torque, (v) => ({ start_torque: v }), {
          min: 0,
          step: 0.1,
        })}
      {numberField("target-torque", tr("page1.targetTorqueLabel"), step.target_torque, (v) => ({ target_torque: v }), {
        step: 0.01,
        maximumFractionDigits: 2,
        "aria-describedby": "batch-target-range",
      })}
      <TargetTorqueRangeHint id="batch-target-range" range={range} unit={step.torque_unit} />
      <label>
        {tr("label.torqueUnit")}
        <select
          id="batch-step-unit"
          value={step.torque_unit}
          onChange={(e) => {
            const changed = changeStepUnit(step, e.target.value);
            if ("message" in changed) props.onMessage(changed.message);
            else onChange(() => changed.step);
          }}
        >
          {!selectableTorqueUnits.some((unit) => unit.value === step.torque_unit) && <option value={step.torque_unit}>{step.torque_unit}</option>}
          {selectableTorqueUnits.map((unit) => (
            <option key={unit.value} value={unit.value}>
              {unit.label}
            </option>
          ))}
        </select>
      </label>
      <label>
        {tr("label.errorType")}
        <select value={step.torque_condition} onChange={(e) => onChange((current) => ({ ...current, torque_condition: e.target.value }))}>
          <option value="plus_minus">+/-</option>
          <option value="greater_than">+</option>
        </select>
      </label>
      {numberField("torque-precision", translate("label.toleranceRange", language), step.torque_precision, (v) => ({ torque_precision: v }), {
        min: 0,
        step: 0.1,
      })}
      {withStart &&
        numberField("target-angle", tr("page2.targetAngleLabel"), step.target_angle, (v) => ({ target_angle: v }), { min: 1, max: 360, step: 0.1 })}
      {angle && (
        <>
          <label>
            {tr("torqueAngle.controlMode")}
            <select id="batch-step-control-mode" value={step.control_mode ?? "Torque"} onChange={(e) => onChange((current) => changeStepControlMode(current, e.target.value))}>
              <option value="Torque">{tr("torqueAngle.controlModeTorque")}</option>
              <option value="Angle">{tr("torqueAngle.controlModeAngle")}</option>
            </select>
          </label>
          <label>
            {translate("torqueAngle.angleCondition", language)}
            <select value={step.angle_condition ?? ""} onChange={(e) => onChange((current) => ({ ...current, angle_condition: e.target.value }))}>
              {step.control_mode === "Angle" ? (
                <>
                  <option value="greater_than">≥</option>
                  <option value="less_than">≤</option>
                </>
              ) : (
                <>
                  <option value="plus_minus">±</option>
                  <option value="greater_than">+</option>
                </>
              )}
            </select>
          </label>
          {step.control_mode !== "Angle" &&
            numberField("angle-precision", tr("page2.angleRangeLabel"), step.angle_precision, (v) => ({ angle_precision: v }), { min: 0, step: 0.1 })}
        </>
      )}
      {dynamic && (
        <>
          <label>
            {tr("page3.toolModeLabel")}
            <select value={step.tool_type ?? ""} onChange={(e) => onChange((current) => ({ ...current, tool_type: e.target.value }))}>
              <option value="Impact">{tr("page3.impact")}</option>
              <option value="Clutch">{tr("page3.clutch")}</option>
              <option value="Pulse">{tr("page3.hydraulicPulse")}</option>
            </select>
          </label>
          <label>
            {tr("page3.detectWorkTime")}
            <select value={step.time_condition === "GreaterThan" ? "GreaterThan" : "Off"} onChange={(e) => onChange((current) => ({ ...current, time_condition: e.target.value }))}>
              <option value="GreaterThan">{tr("option.on")}</option>
              <option value="Off">{tr("option.off")}</option>
            </select>
          </label>
          {numberField("work-time", tr("page3.workTime"), step.time_precision, (v) => ({ time_precision: v }), { min: 0, step: 0.001 })}
        </>
      )}
      <label>
        {tr("workSettings.enableTorqueMultiplier")}
        <select
          value={step.torque_multiplier_enabled ? "on" : "off"}
          onChange={(e) => onChange((current) => changeStepMultiplier(current, e.target.value === "on", global))}
        >
          <option value="on">{tr("option.on")}</option>
          <option value="off">{tr("option.off")}</option>
        </select>
      </label>
      <label>
        {translate("multiplier.stageGroup", language)}
        <select
          value={String(step.torque_multiplier_stage ?? 1)}
          disabled={!step.torque_multiplier_enabled}
          onChange={(e) => onChange((current) => changeStepStage(current, Number(e.target.value), global))}
        >
          {[1, 2, 3].map((stage) => (
            <option key={stage} value={stage}>
              {tr(`multiplier.stage${stage}`)}
            </option>
          ))}
        </select>
      </label>
      <p>
        {translate("multiplier.ratioNumber", language)}{" "}
        <output>{`${(step.torque_multiplier_ratio ?? 1).toFixed(2)} : 1`}</output>
      </p>
      {numberField("count", tr("staBatch.batchCount"), step.expected_count, (v) => ({ expected_count: v }), { min: 1, step: 1 })}
    </div>
  );
}
