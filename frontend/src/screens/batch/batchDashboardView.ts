// What the batch work page writes, free of React: the step's names and pills, the status word, the readings'
// limits, the info band and the step cards.

import { CLOSED_COMPOUND_LANGUAGES, fillText, translate, type LanguageCode } from "../../i18n";
import { formatNumber, formatTorqueValue } from "../../shell/localeFormat";
import { fromNewtonMetres, torqueUnitLabel } from "../../shell/units";
import { angleLimits, torqueLimits, type MeasurementLimits } from "../work/measurementLimits";
import type { BatchStep } from "./batchCycleModel";

// A batch record as the page reads it of `list_batch_operation_records` (newest first).
export interface BatchRecordRow {
  id: string;
  batch_step_id: string;
  qc_status: string;
  actual_torque: number | null;
  actual_angle?: number | null;
  workpiece_number: string;
  workstation: string;
}

export interface LoadedBatchRecipe {
  group: { id: string; name: string } | null;
  combination: { id: string; name: string; work_serial: string; pset_id: number; completion_action: string };
  steps: BatchStep[];
  progress: { total_steps: number; completed_steps: number; active_step: BatchStep | null };
}

export interface BatchChoice {
  id: string;
  name: string;
  pset_id: number;
  group_name: string;
  work_serial: string;
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function tr(key: string, language: LanguageCode): string {
  return translate(key, language);
}

export function isClutchStep(step: BatchStep): boolean {
  return step.category === "dynamic_torque" && (step.tool_type ?? "").toLowerCase() === "clutch";
}

// Impact, pulse and hydraulic tools count pulses; the others show the time of the peak.
export function countsPulses(step: BatchStep): boolean {
  const tool = (step.tool_type ?? "").toLowerCase();
  return tool === "impact" || tool === "pulse" || tool === "hydraulic";
}

export function categoryName(step: BatchStep, language: LanguageCode): string {
  switch (step.category) {
    case "static_torque":
      return tr("menu.torqueWrench", language);
    case "torque_angle":
      return tr("menu.torqueAngle", language);
    case "torque_test":
      return tr("menu.torqueMeasure", language);
    case "dynamic_torque":
      return isClutchStep(step)
        ? tr("batchDash.clutchCategory", language)
        : tr("menu.powerTool", language);
    default:
      return step.category;
  }
}

export function isRecipeComplete(recipe: LoadedBatchRecipe | null): boolean {
  return recipe !== null && recipe.progress.total_steps > 0 && recipe.progress.active_step === null;
}

// The heading, mode pill and chart title of the chart panel.
export function chartPanelTexts(recipe: LoadedBatchRecipe | null, loaded: boolean, language: LanguageCode) {
  const step = recipe?.progress.active_step ?? null;
  const pending = translate("batchDash.awaitingMeasurement", language);
  let heading: string;
  if (step) heading = categoryName(step, language);
  else if (isRecipeComplete(recipe)) heading = tr("batchDash.batchDone", language);
  else heading = loaded ? pending : translate("batchDash.notLoaded", language);
  let pill = pending;
  if (isRecipeComplete(recipe)) pill = tr("batchDash.allStepsDone", language);
  else if (step?.category === "static_torque") pill = translate("batchDash.staticPill", language);
  else if (step?.category === "torque_angle") pill = translate("batchDash.torqueAnglePill", language);
  else if (step?.category === "torque_test") pill = translate("batchDash.torqueTestPill", language);
  else if (step && isClutchStep(step)) {
    pill = tr("batchDash.clutchPill", language);
  }
  let chartTitle = tr("staBatch.chartTitle", language);
  if (step && isClutchStep(step)) chartTitle = translate("batchDash.clutchChartTitle", language);
  else if (step?.category === "dynamic_torque") chartTitle = translate("batchDash.dynamicChartTitle", language);
  return { heading, pill, chartTitle };
}

// The status before any answer: the first record of the active step that carries a verdict, else waiting.
export function initialStatus(records: readonly BatchRecordRow[], stepId: string | null): string {
  const found = records.find(
    (record) => record.batch_step_id === stepId && ["OK", "NOK", "REHIT"].includes(record.qc_status),
  );
  return found ? found.qc_status : "WAITING";
}

export function newestRecordOf(records: readonly BatchRecordRow[], stepId: string | null): BatchRecordRow | null {
  return records.find((record) => record.batch_step_id === stepId) ?? null;
}

// The torque reading's limits in the step's unit; a torque & angle step under angle control has the start torque
// as its lower limit (labelled by the caller) and no other.
export function torqueReadingLimits(step: BatchStep): MeasurementLimits & { startTorque: boolean } {
  if (step.category === "torque_angle" && step.control_mode === "Angle") {
    return finite(step.start_torque) ? { lower: step.start_torque, startTorque: true } : { startTorque: true };
  }
  return { ...torqueLimits(step.target_torque, step.torque_condition, step.torque_precision), startTorque: false };
}

export function angleReadingLimits(step: BatchStep): MeasurementLimits {
  if (step.category === "torque_test") return finite(step.target_angle) ? { target: step.target_angle } : {};
  return angleLimits(step.target_angle, step.angle_condition, step.angle_precision, step.control_mode ?? "Torque");
}

// The current step: the active step's position of the total, the total twice when none is active, "--" before loading.
export function currentStepText(recipe: LoadedBatchRecipe | null): string {
  if (!recipe) return "--";
  const total = recipe.progress.total_steps;
  const active = recipe.progress.active_step;
  const at = active ? recipe.steps.findIndex((step) => step.id === active.id) : -1;
  return at < 0 ? `${total} / ${total}` : `${at + 1} / ${total}`;
}

function seconds(value: number | null | undefined, language: LanguageCode): string {
  return finite(value) ? `${formatNumber(value, language, { minimumFractionDigits: 2, maximumFractionDigits: 2 })} s` : "--";
}

export function angleText(value: number | null | undefined, language: LanguageCode): string {
  return finite(value) ? formatNumber(value, language, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) : "--";
}

export function torqueInUnit(newtonMetres: number | null | undefined, unit: string, language: LanguageCode): string {
  return finite(newtonMetres) ? formatTorqueValue(fromNewtonMetres(newtonMetres, unit), language) : "--";
}

export function liveAngleLabel(language: LanguageCode): string {
  const torque = tr("page6.torqueProgressLabel", language);
  return tr("page4.torqueValue", language).replace(torque, tr("page6.angleProgressLabel", language));
}

export function angleTorqueLabel(language: LanguageCode): string {
  const joined = CLOSED_COMPOUND_LANGUAGES.has(language) ? "" : " ";
  return `${tr("page6.angleProgressLabel", language)}${joined}${tr("page6.torqueProgressLabel", language)}`;
}

export interface CycleValues {
  angleTorqueNm: number | null;
  liveAngle: number | null;
  maxAngle: number | null;
  pulse: number | null;
  peakTimeSeconds: number | null;
}

// The info band: workpiece and workstation of the step's newest record, the recipe's identity, what follows its
// end, and the values of the step's kind. `batchName` is left out when the page shows a select in its place.
export function infoBand(
  recipe: LoadedBatchRecipe,
  newest: BatchRecordRow | null,
  values: CycleValues,
  language: LanguageCode,
): Array<[label: string, value: string]> {
  const { combination } = recipe;
  const step = recipe.progress.active_step;
  const rows: Array<[string, string]> = [
    [tr("label.workpieceNumber", language), newest?.workpiece_number ?? ""],
    [tr("records.colWorkStation", language), newest?.workstation ?? "--"],
    [tr("batchManagement.groupName", language), recipe.group?.name ?? "--"],
    [tr("batchDash.batchNumber", language), combination.work_serial],
    [tr("batchDash.batchName", language), combination.name.trim() === "" ? combination.work_serial : combination.name],
    [
      tr("batchCompletion.after", language),
      tr(combination.completion_action === "cycle" ? "batchCompletion.restart" : "batchCompletion.stopAndReturn", language),
    ],
  ];
  if (!step) return rows;
  if (step.category === "torque_test") {
    rows.push([angleTorqueLabel(language), torqueInUnit(values.angleTorqueNm, stepUnit(step), language)]);
    rows.push([liveAngleLabel(language), angleText(values.liveAngle, language)]);
  } else if (step.category === "torque_angle") {
    rows.push([tr("staBatch.finalAngle", language), angleText(values.maxAngle, language)]);
  } else if (step.category === "dynamic_torque") {
    const target: [string, string] = [tr("page3.targetWorkTime", language), seconds(step.time_precision, language)];
    const workTime: [string, string] = [tr("page3.workTime", language), seconds(values.peakTimeSeconds, language)];
    if (isClutchStep(step)) rows.push(target, workTime);
    else if (countsPulses(step)) rows.push([tr("page3.pulseCount", language), values.pulse === null ? "--" : String(values.pulse)], target);
    else rows.push(workTime, target);
    const timeOn = step.time_condition === "GreaterThan";
    rows.push([tr("page3.detectWorkTime", language), tr(timeOn ? "option.on" : "option.off", language)]);
  }
  return rows;
}

export function stepUnit(step: BatchStep): string {
  const unit = (step.torque_unit ?? "").trim();
  return unit === "" ? "Nm" : unit;
}

export interface StepCard {
  id: string;
  title: string;
  category: string;
  count: string;
  state: string;
  stateKind: "done" | "active" | "waiting";
  target: string;
}

export function stepCards(recipe: LoadedBatchRecipe, language: LanguageCode): StepCard[] {
  const activeId = recipe.progress.active_step?.id ?? null;
  const stepWord = translate("batchDash.step", language);
  return recipe.steps.map((step) => {
    const done = step.detected_count >= step.expected_count;
    const stateKind = done ? "done" : step.id === activeId ? "active" : "waiting";
    const state =
      stateKind === "done"
        ? translate("batchDash.stepDone", language)
        : stateKind === "active"
          ? translate("batchDash.stepActive", language)
          : tr("page6.pending", language);
    const unit = stepUnit(step);
    let target = finite(step.target_torque) ? `${formatTorqueValue(step.target_torque, language)} ${torqueUnitLabel(unit)}` : "--";
    if (step.category === "torque_angle" || step.category === "torque_test") {
      target += ` / ${fillText(tr("batchDash.targetAngle", language), { angle: angleText(step.target_angle, language) })}`;
    }
    return {
      id: step.id,
      title: `${stepWord} ${step.step_number}`,
      category: categoryName(step, language),
      count: `${step.detected_count} / ${step.expected_count}`,
      state,
      stateKind,
      target,
    };
  });
}

// The progress pill: running, last step, or complete.
export function progressPill(recipe: LoadedBatchRecipe, language: LanguageCode): string {
  const active = recipe.progress.active_step;
  if (!active) return tr("page3.batchComplete", language);
  const last = recipe.steps[recipe.steps.length - 1];
  if (last && last.id === active.id) return translate("batchDash.lastStep", language);
  return translate("batchDash.running", language);
}

// The recipe as a finished "stop" combination shows it without a reload: every step counted to its end.
export function finishedRecipe(recipe: LoadedBatchRecipe): LoadedBatchRecipe {
  return {
    ...recipe,
    steps: recipe.steps.map((step) => ({ ...step, detected_count: Math.max(step.detected_count, step.expected_count) })),
    progress: { total_steps: recipe.progress.total_steps, completed_steps: recipe.progress.total_steps, active_step: null },
  };
}
