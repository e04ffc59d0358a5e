// The batch recipe editor's own steps, free of React: the working copy of a loaded recipe, the step defaults and
// edits, the first failing check of a save, the save's input and the label of a recipe choice.

import { fillText, translate, type LanguageCode } from "../../i18n";
import { formatNumber } from "../../shell/localeFormat";
import { convertTorque, isSelectableTorqueUnit, parseTorqueUnit } from "../../shell/units";
import type { Sensor } from "../sensors/sensorSerial";
import { normalizeTorqueAngleCondition } from "../work/torqueAngleRules";
import {
  displayedUnit,
  numberOrNaN,
  settingsMessageText,
  targetRangeError,
  unsupportedUnit,
  type GlobalMultiplierSetting,
  type SettingsMessage,
} from "../work-settings/profileSettingsState";
import { checkTargetAngle, checkTargetTorqueForSensor } from "../work-settings/workSettingsValidation";

export const STEP_CATEGORIES = ["static_torque", "torque_angle", "dynamic_torque", "torque_test"] as const;
export type StepCategory = (typeof STEP_CATEGORIES)[number];

// A number field of a step: null when blank (not set), NaN when typed but unreadable.
export type StepNumber = number | null;

export interface EditedStep {
  category: string;
  expected_count: StepNumber;
  start_torque: StepNumber;
  target_torque: StepNumber;
  target_angle: StepNumber;
  torque_unit: string;
  sensor_id: string | null;
  torque_condition: string;
  torque_precision: StepNumber;
  angle_condition: string | null;
  angle_precision: StepNumber;
  time_condition: string | null;
  time_precision: StepNumber;
  control_mode: string | null;
  tool_type: string | null;
  torque_multiplier_enabled: boolean;
  torque_multiplier_ratio: StepNumber;
  torque_multiplier_stage: number | null;
}

// A step of a loaded recipe as the back end answers it; only the fields the editor takes over are named.
export interface LoadedStep {
  category: string;
  expected_count?: unknown;
  start_torque?: unknown;
  target_torque?: unknown;
  target_angle?: unknown;
  torque_unit?: string | null;
  sensor_id?: string | null;
  torque_condition?: string | null;
  torque_precision?: unknown;
  angle_condition?: string | null;
  angle_precision?: unknown;
  time_condition?: string | null;
  time_precision?: unknown;
  control_mode?: string | null;
  tool_type?: string | null;
  torque_multiplier_enabled?: boolean | null;
  torque_multiplier_ratio?: unknown;
  torque_multiplier_stage?: number | null;
}

export interface LoadedRecipe {
  group: { id: string; name: string } | null;
  combination: {
    id: string;
    group_id: string;
    work_serial: string;
    name: string;
    pset_id: number;
    completion_action: string;
    setup_completed: boolean;
  };
  steps: LoadedStep[];
}

export type CompletionAction = "cycle" | "stop";

// The form's recipe fields; the page's flags (dirty, loading, saving) live beside it.
export interface RecipeForm {
  combinationId: string | null;
  createNew: boolean;
  groupId: string | null;
  workSerial: string;
  name: string;
  completionAction: CompletionAction;
  psetId: number | null;
  steps: EditedStep[];
}

// A message of the editor: a settings message, the step it names (1-based) and a text written after it.
export interface RecipeMessage extends SettingsMessage {
  step?: number;
  suffix?: string;
}

const DEFAULT_SENSOR_ID = "default-sensor-1";
const DEFAULT_PRECISION = 10;

function nullableNumber(value: unknown): StepNumber {
  return value === null || value === undefined ? null : numberOrNaN(value);
}

function hasAngle(category: string): boolean {
  return category === "torque_angle" || category === "torque_test";
}

// A tenth of a positive capacity in `unit` (a known unit), else null.
function tenthOfCapacity(sensor: Sensor | undefined, unit: string): number | null {
  const ability = sensor?.ability;
  if (typeof ability !== "number" || !Number.isFinite(ability) || ability <= 0) return null;
  if (parseTorqueUnit(unit) === undefined) return null;
  return convertTorque(ability * 0.1, "Nm", unit);
}

// The torque ratio of a multiplier stage: the product of the global setting's torque ratios of the stages up to
// it, the same stacked stages whose gear ratios the work page divides angles by. 1 without a setting or when the
// product is not a finite number above 0.
export function stageTorqueRatio(global: GlobalMultiplierSetting | null, stage: number): number {
  if (!global) return 1;
  const ratios = [global.torque_ratio1, global.torque_ratio2, global.torque_ratio3].slice(0, Math.max(0, Math.min(3, stage)));
  const product = ratios.reduce<number>((total, value) => total * numberOrNaN(value), 1);
  return Number.isFinite(product) && product > 0 ? product : 1;
}

export function defaultStep(category: StepCategory, sensor: Sensor | undefined, unit = "Nm"): EditedStep {
  return {
    category,
    expected_count: 1,
    start_torque: hasAngle(category) ? tenthOfCapacity(sensor, unit) : null,
    target_torque: null,
    target_angle: null,
    torque_unit: unit,
    sensor_id: sensor?.id ?? null,
    torque_condition: "plus_minus",
    torque_precision: DEFAULT_PRECISION,
    angle_condition: category === "torque_angle" ? "greater_than" : null,
    angle_precision: category === "torque_angle" ? DEFAULT_PRECISION : null,
    time_condition: category === "dynamic_torque" ? "Off" : null,
    time_precision: category === "dynamic_torque" ? 0 : null,
    control_mode: category === "torque_angle" ? "Angle" : null,
    tool_type: category === "dynamic_torque" ? "Impact" : null,
    torque_multiplier_enabled: false,
    torque_multiplier_ratio: 1,
    torque_multiplier_stage: null,
  };
}

// A new recipe: one default step per category for the first cached sensor.
export function newRecipeForm(sensors: readonly Sensor[]): RecipeForm {
  return {
    combinationId: null,
    createNew: true,
    groupId: null,
    workSerial: "",
    name: "",
    completionAction: "cycle",
    psetId: null,
    steps: STEP_CATEGORIES.map((category) => defaultStep(category, sensors[0])),
  };
}

function stepFromLoaded(step: LoadedStep, setUp: boolean, global: GlobalMultiplierSetting | null): EditedStep {
  let unit = step.torque_unit ?? "Nm";
  let start = nullableNumber(step.start_torque);
  let target = setUp ? nullableNumber(step.target_torque) : null;
  const known = parseTorqueUnit(unit);
  if (known !== undefined && !isSelectableTorqueUnit(unit)) {
    // A known unit outside the page's six, or a spelling other than the page's own, is shown in N·m.
    const shown = isSelectableTorqueUnit(known) ? known : "Nm";
    if (shown !== known) {
      start = start === null ? null : convertTorque(start, known, shown);
      target = target === null ? null : convertTorque(target, known, shown);
    }
    unit = shown;
  }
  let controlMode = step.control_mode ?? null;
  let angleCondition = step.angle_condition ?? null;
  if (step.category === "torque_angle") {
    controlMode = controlMode === "Angle" ? "Angle" : "Torque";
    angleCondition = normalizeTorqueAngleCondition(controlMode, angleCondition);
  }
  const storedTool = step.tool_type ?? null;
  const nutrunner = storedTool === "Nutrunner";
  const stage = nutrunner ? (step.torque_multiplier_stage ?? 1) : (step.torque_multiplier_stage ?? null);
  return {
    category: step.category,
    expected_count: nullableNumber(step.expected_count),
    start_torque: start,
    target_torque: target,
    target_angle: setUp ? nullableNumber(step.target_angle) : null,
    torque_unit: unit,
    sensor_id: step.sensor_id ?? DEFAULT_SENSOR_ID,
    torque_condition: step.torque_condition ?? "plus_minus",
    torque_precision: step.torque_precision === null || step.torque_precision === undefined ? DEFAULT_PRECISION : numberOrNaN(step.torque_precision),
    angle_condition: angleCondition,
    angle_precision: nullableNumber(step.angle_precision),
    time_condition: step.time_condition ?? null,
    time_precision: nullableNumber(step.time_precision),
    control_mode: controlMode,
    tool_type: storedTool === "Hydraulic" || nutrunner ? "Pulse" : storedTool,
    torque_multiplier_enabled: nutrunner ? true : (step.torque_multiplier_enabled ?? false),
    torque_multiplier_ratio: nutrunner ? stageTorqueRatio(global, stage ?? 1) : (nullableNumber(step.torque_multiplier_ratio) ?? 1),
    torque_multiplier_stage: stage,
  };
}

export function formFromRecipe(recipe: LoadedRecipe, global: GlobalMultiplierSetting | null): RecipeForm {
  const { combination } = recipe;
  return {
    combinationId: combination.id,
    createNew: false,
    groupId: combination.group_id,
    workSerial: combination.work_serial,
    name: combination.name,
    completionAction: combination.completion_action === "stop" ? "stop" : "cycle",
    psetId: combination.pset_id,
    steps: recipe.steps.map((step) => stepFromLoaded(step, combination.setup_completed, global)),
  };
}

// A new mode takes that mode's defaults for the step's sensor and unit; target, unit, sensor, torque condition and
// count stay, and the multiplier is turned off.
export function changeStepMode(step: EditedStep, category: StepCategory, sensors: readonly Sensor[]): EditedStep {
  const sensor = sensors.find((entry) => entry.id === step.sensor_id);
  const defaults = defaultStep(category, sensor, step.torque_unit);
  return {
    ...defaults,
    category,
    target_torque: step.target_torque,
    torque_unit: step.torque_unit,
    sensor_id: step.sensor_id,
    torque_condition: step.torque_condition,
    expected_count: step.expected_count,
  };
}

// A chosen sensor proposes a tenth of its capacity as the start torque of an angle step and empties the target.
export function changeStepSensor(step: EditedStep, sensorId: string, sensors: readonly Sensor[]): EditedStep {
  const sensor = sensors.find((entry) => entry.id === sensorId);
  return {
    ...step,
    sensor_id: sensorId,
    start_torque: hasAngle(step.category) ? tenthOfCapacity(sensor, step.torque_unit) : null,
    target_torque: null,
  };
}

// Both torques converted; refused with the message naming the unit no one knows (the current one first).
export function changeStepUnit(step: EditedStep, next: string): { step: EditedStep } | { message: RecipeMessage } {
  const from = parseTorqueUnit(step.torque_unit);
  const to = parseTorqueUnit(next);
  if (from === undefined) return { message: unsupportedUnit(step.torque_unit) };
  if (to === undefined) return { message: unsupportedUnit(next) };
  const convert = (value: StepNumber) => (value === null ? null : convertTorque(value, from, to));
  return { step: { ...step, torque_unit: to, start_torque: convert(step.start_torque), target_torque: convert(step.target_torque) } };
}

export function changeStepControlMode(step: EditedStep, mode: string): EditedStep {
  return { ...step, control_mode: mode, angle_condition: normalizeTorqueAngleCondition(mode, null) };
}

export function changeStepMultiplier(step: EditedStep, enabled: boolean, global: GlobalMultiplierSetting | null): EditedStep {
  if (!enabled) return { ...step, torque_multiplier_enabled: false, torque_multiplier_ratio: 1, torque_multiplier_stage: null };
  const stage = step.torque_multiplier_stage ?? 1;
  return { ...step, torque_multiplier_enabled: true, torque_multiplier_stage: stage, torque_multiplier_ratio: stageTorqueRatio(global, stage) };
}

export function changeStepStage(step: EditedStep, stage: number, global: GlobalMultiplierSetting | null): EditedStep {
  return { ...step, torque_multiplier_stage: stage, torque_multiplier_ratio: stageTorqueRatio(global, stage) };
}

const finite = (value: StepNumber): value is number => typeof value === "number" && Number.isFinite(value);
const nonNegative = (value: StepNumber) => finite(value) && value >= 0;

// The first failing check of a save, or null. A message of one step names it (1-based).
export function firstRecipeFailure(form: RecipeForm, sensors: readonly Sensor[]): RecipeMessage | null {
  if (form.workSerial.trim() === "" && form.name.trim() === "") return { key: "batchDash.nameOrNumberRequired" };
  const steps = form.steps;
  const unknownUnit = steps.findIndex((step) => parseTorqueUnit(step.torque_unit) === undefined);
  if (unknownUnit >= 0) return { ...unsupportedUnit(steps[unknownUnit].torque_unit), step: unknownUnit + 1 };
  for (const [index, step] of steps.entries()) {
    const at = index + 1;
    if (step.sensor_id === null || step.sensor_id === "") return { key: "workSettings.selectTorqueSensor", step: at };
    const sensor = sensors.find((entry) => entry.id === step.sensor_id);
    if (!sensor || !(Number.isFinite(sensor.ability) && sensor.ability > 0)) {
      return { key: "workSettings.validTorqueSensorRequired", step: at };
    }
    const target = checkTargetTorqueForSensor(step.target_torque ?? Number.NaN, step.torque_unit, sensor);
    if (target !== null) {
      if (target.range === null) return { key: "workSettings.validTorqueSensorRequired", step: at };
      return { ...targetRangeError(target.range, step.torque_unit), step: at };
    }
    if (hasAngle(step.category) && checkTargetAngle(step.target_angle ?? Number.NaN) !== null) {
      return { key: "torqueAngle.targetAngleRangeError", step: at };
    }
  }
  const checks: Array<[(step: EditedStep) => boolean, RecipeMessage]> = [
    [(s) => !(finite(s.expected_count) && Number.isInteger(s.expected_count) && s.expected_count > 0), { key: "workSettings.batchQuantityError" }],
    [(s) => Number.isNaN(s.target_torque) || Number.isNaN(s.target_angle), { key: "password.allRequired" }],
    [(s) => hasAngle(s.category) && !nonNegative(s.start_torque), { key: "torqueAngle.startTorqueNonnegative" }],
    [
      (s) => s.category === "torque_angle" && s.control_mode === "Torque" && !nonNegative(s.angle_precision),
      { key: "torqueAngle.angleRangeNonnegative" },
    ],
    [(s) => !nonNegative(s.torque_precision), { key: "workSettings.nonnegativeToleranceError" }],
    [(s) => s.category === "dynamic_torque" && !nonNegative(s.time_precision), { key: "workSettings.nonnegativeWorkTimeError" }],
    [(s) => !(finite(s.torque_multiplier_ratio) && s.torque_multiplier_ratio > 0), { key: "multiplier.torqueRatio", suffix: " > 0" }],
    [
      (s) => s.torque_multiplier_enabled && ![1, 2, 3].includes(s.torque_multiplier_stage ?? 1),
      { key: "multiplier.stage", suffix: ": 1-3" },
    ],
  ];
  for (const [fails, message] of checks) {
    const index = steps.findIndex(fails);
    if (index >= 0) return { ...message, step: index + 1 };
  }
  return null;
}

// The word before a step's position.
export function stepWord(language: LanguageCode): string {
  return translate("batchDash.step", language);
}

export function recipeMessageText(message: RecipeMessage, language: LanguageCode): string {
  const text = settingsMessageText(message, language) + (message.suffix ?? "");
  return message.step === undefined ? text : `${stepWord(language)} ${message.step}: ${text}`;
}

const sentNumber = (value: StepNumber) => (finite(value) ? value : null);

// The save's input: the whole recipe, the multiplier with its stage resolved (1 when on without one, none when off).
// The shell's save command renames the multiplier fields to the stored double-force names.
export function recipeSaveInput(form: RecipeForm) {
  return {
    combination_id: form.combinationId,
    create_new_combination: form.createNew,
    group_id: form.groupId,
    group_name: "",
    work_serial: form.workSerial.trim(),
    name: form.name.trim(),
    completion_action: form.completionAction,
    steps: form.steps.map((step) => ({
      category: step.category,
      expected_count: step.expected_count,
      start_torque: sentNumber(step.start_torque),
      target_torque: sentNumber(step.target_torque),
      target_angle: sentNumber(step.target_angle),
      torque_unit: step.torque_unit,
      sensor_id: step.sensor_id,
      torque_condition: step.torque_condition,
      torque_precision: sentNumber(step.torque_precision),
      angle_condition: step.angle_condition,
      angle_precision: sentNumber(step.angle_precision),
      time_condition: step.time_condition,
      time_precision: sentNumber(step.time_precision),
      control_mode: step.control_mode,
      tool_type: step.tool_type,
      pulse_threshold: null,
      torque_multiplier_enabled: step.torque_multiplier_enabled,
      torque_multiplier_ratio: step.torque_multiplier_ratio ?? 1,
      torque_multiplier_stage: step.torque_multiplier_enabled ? (step.torque_multiplier_stage ?? 1) : null,
    })),
  };
}

// The name of a recipe in a selector: code and name (the code alone when the name is blank or the same), behind
// the group's name when it is known.
export function batchRecipeLabel(choice: { work_serial: string; name: string }, groupName?: string | null): string {
  const name = choice.name.trim();
  const label = name !== "" && name !== choice.work_serial ? `${choice.work_serial} · ${name}` : choice.work_serial;
  return groupName ? `${groupName} › ${label}` : label;
}

// A list move: the step at `from` to `to`; no step stays selected.
export function moveStep(steps: readonly EditedStep[], from: number, to: number): EditedStep[] {
  if (from === to || to < 0 || to >= steps.length) return [...steps];
  const moved = [...steps];
  const [step] = moved.splice(from, 1);
  moved.splice(to, 0, step);
  return moved;
}

// A removal; the selection follows its step (none when the selected one goes).
export function removeStep(steps: readonly EditedStep[], index: number, selected: number | null) {
  const left = steps.filter((_, at) => at !== index);
  let next: number | null = selected;
  if (selected !== null) next = selected === index ? null : selected > index ? selected - 1 : selected;
  return { steps: left, selected: next };
}

const TOOL_KEYS: Readonly<Record<string, string>> = { Impact: "page3.impact", Clutch: "page3.clutch", Pulse: "page3.hydraulicPulse" };

// The line under a step in the step list: its target and tolerance, with the angle (torque angle), the tool
// (power tool) or the count (the other modes).
export function stepSummaryLine(step: EditedStep, language: LanguageCode): string {
  const pending = translate("batchDash.notSet", language);
  const number = (value: number) => formatNumber(value, language, { maximumFractionDigits: 2 });
  const targetWord = translate("batchDash.targetWord", language);
  const target = finite(step.target_torque)
    ? `${targetWord} ${number(step.target_torque)} ${displayedUnit(step.torque_unit)}`
    : `${targetWord} ${pending}`;
  const toleranceWord = translate("batchDash.toleranceWord", language);
  const sign = step.torque_condition === "greater_than" ? "+" : "±";
  const tolerance = finite(step.torque_precision)
    ? `${toleranceWord} ${sign}${number(step.torque_precision)}%`
    : `${toleranceWord} ${pending}`;
  if (step.category === "torque_angle") {
    const angleWord = translate("batchDash.angleWord", language);
    const angle = finite(step.target_angle)
      ? `${angleWord} ${number(step.target_angle)}${translate("unit.degree", language)}`
      : `${angleWord} ${pending}`;
    return `${target} / ${angle} · ${tolerance}`;
  }
  if (step.category === "dynamic_torque") {
    const toolKey = step.tool_type === null ? undefined : TOOL_KEYS[step.tool_type];
    return `${translate("page3.toolModeLabel", language)} ${toolKey ? translate(toolKey, language) : "--"} · ${target} · ${tolerance}`;
  }
  const count = finite(step.expected_count) ? number(step.expected_count) : "--";
  const shownCount = fillText(translate("batchDash.stepCount", language), { count });
  return `${target} · ${tolerance} · ${translate("batchDash.batchWord", language)} ${shownCount}`;
}
