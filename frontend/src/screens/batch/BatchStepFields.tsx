import type { ReactNode } from "react";
import { translate, type LanguageCode } from "../../i18n";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";
import { selectableTorqueUnits } from "../../shell/units";
import { SensorProfileField } from "../sensors/SensorProfileField";
import type { Sensor } from "../sensors/sensorSerial";
import type { GlobalMultiplierSetting } from "../work-settings/profileSettingsState";
import { TargetTorqueRangeHint } from "../work-settings/TargetTorqueRangeHint";
import { sensorTorqueRange } from "../work-settings/workSettingsValidation";
import {
  changeStepControlMode,
  changeStepMode,
  changeStepMultiplier,
  changeStepSensor,
  changeStepStage,
  changeStepUnit,
  STEP_CATEGORIES,
  stepWord,
  type EditedStep,
  type RecipeMessage,
  type StepCategory,
  type StepNumber,
} from "./batchRecipeModel";
import { MODE_KEYS } from "./batchStepTitles";

export interface StepFieldsProps {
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

type StepChange = (change: (step: EditedStep) => EditedStep) => void;

// A blank number field is "not set"; an unreadable text stays NaN for the save checks.
function fieldValue(value: StepNumber): number {
  return value === null ? Number.NaN : value;
}
function typedValue(value: number, text: string): StepNumber {
  return text.trim() === "" ? null : value;
}

// A labelled number entry of a step whose id is `batch-step-<id>`.
function stepNumberField(
  onChange: StepChange,
  id: string,
  label: string,
  value: StepNumber,
  set: (value: StepNumber) => Partial<EditedStep>,
  extra = {},
): ReactNode {
  return (
    <label className="setup-field">
      {label}
      <LocaleNumberInput
        id={`batch-step-${id}`}
        value={fieldValue(value)}
        onValueChange={(number, text) => onChange((current) => ({ ...current, ...set(typedValue(number, text)) }))}
        {...extra}
      />
    </label>
  );
}

interface StepPartProps {
  language: LanguageCode;
  step: EditedStep;
  onChange: StepChange;
}

// The control mode and the angle window of a torque angle step.
function StepAngleFields({ language, step, onChange }: StepPartProps) {
  const tr = (key: string) => translate(key, language);
  return (
    <>
      <label className="setup-field">
        {tr("torqueAngle.controlMode")}
        <select id="batch-step-control-mode" value={step.control_mode ?? "Torque"} onChange={(e) => onChange((current) => changeStepControlMode(current, e.target.value))}>
          <option value="Torque">{tr("torqueAngle.controlModeTorque")}</option>
          <option value="Angle">{tr("torqueAngle.controlModeAngle")}</option>
        </select>
      </label>
      <label className="setup-field">
        {tr("torqueAngle.angleCondition")}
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
        stepNumberField(onChange, "angle-precision", tr("page2.angleRangeLabel"), step.angle_precision, (v) => ({ angle_precision: v }), { min: 0, step: 0.1 })}
    </>
  );
}

// The tool type and work time of a power tool step.
function StepToolFields({ language, step, onChange }: StepPartProps) {
  const tr = (key: string) => translate(key, language);
  return (
    <>
      <label className="setup-field">
        {tr("page3.toolModeLabel")}
        <select value={step.tool_type ?? ""} onChange={(e) => onChange((current) => ({ ...current, tool_type: e.target.value }))}>
          <option value="Impact">{tr("page3.impact")}</option>
          <option value="Clutch">{tr("page3.clutch")}</option>
          <option value="Pulse">{tr("page3.hydraulicPulse")}</option>
        </select>
      </label>
      <label className="setup-field">
        {tr("page3.detectWorkTime")}
        <select value={step.time_condition === "GreaterThan" ? "GreaterThan" : "Off"} onChange={(e) => onChange((current) => ({ ...current, time_condition: e.target.value }))}>
          <option value="GreaterThan">{tr("option.on")}</option>
          <option value="Off">{tr("option.off")}</option>
        </select>
      </label>
      {stepNumberField(onChange, "work-time", tr("page3.workTime"), step.time_precision, (v) => ({ time_precision: v }), { min: 0, step: 0.001 })}
    </>
  );
}

// The step's torque multiplier: on or off, its stage and the ratio that stage gives.
function StepMultiplierFields({ language, step, onChange, global }: StepPartProps & { global: GlobalMultiplierSetting | null }) {
  const tr = (key: string) => translate(key, language);
  return (
    <>
      <label className="setup-field">
        {tr("workSettings.enableTorqueMultiplier")}
        <select
          value={step.torque_multiplier_enabled ? "on" : "off"}
          onChange={(e) => onChange((current) => changeStepMultiplier(current, e.target.value === "on", global))}
        >
          <option value="on">{tr("option.on")}</option>
          <option value="off">{tr("option.off")}</option>
        </select>
      </label>
      <label className="setup-field">
        {tr("multiplier.stageGroup")}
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
      <p className="batch-step-ratio">
        {tr("multiplier.ratioNumber")} <output>{`${(step.torque_multiplier_ratio ?? 1).toFixed(2)} : 1`}</output>
      </p>
    </>
  );
}

// The fields of the selected step, in the page's order; which ones show depends on its mode.
export function StepFields(props: StepFieldsProps) {
  const { step, language, sensors, onChange, global } = props;
  const tr = (key: string) => translate(key, language);
  const angle = step.category === "torque_angle";
  const withStart = angle || step.category === "torque_test";
  const dynamic = step.category === "dynamic_torque";
  const sensor = sensors.find((entry) => entry.id === step.sensor_id);
  const range = sensorTorqueRange(sensor?.ability ?? null, step.torque_unit);
  const numberField = (id: string, label: string, value: StepNumber, set: (value: StepNumber) => Partial<EditedStep>, extra = {}) =>
    stepNumberField(onChange, id, label, value, set, extra);
  return (
    <div className="batch-step-fields">
      <h3 className="panel-label">
        {stepWord(language)} {props.position} · {props.title} <small>{tr("batchManagement.selected")}</small>
      </h3>
      <div className="form-grid batch-step-detail-fields">
        <SensorProfileField
          sessionToken={props.sessionToken}
          sensorId={step.sensor_id ?? ""}
          onSensorIdChange={(id) => onChange((current) => changeStepSensor(current, id, sensors))}
          onSensorsChange={props.onSensorsChange}
          onLoadError={props.onSensorError}
          showSummary={false}
        />
        <label className="setup-field">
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
          numberField("start-torque", tr("page2.angleStartTorque"), step.start_torque, (v) => ({ start_torque: v }), {
            min: 0,
            step: 0.1,
          })}
        {numberField("target-torque", tr("page1.targetTorqueLabel"), step.target_torque, (v) => ({ target_torque: v }), {
          step: 0.01,
          maximumFractionDigits: 2,
          "aria-describedby": "batch-target-range",
        })}
        <TargetTorqueRangeHint id="batch-target-range" range={range} unit={step.torque_unit} />
        <label className="setup-field">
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
        <label className="setup-field">
          {tr("label.errorType")}
          <select value={step.torque_condition} onChange={(e) => onChange((current) => ({ ...current, torque_condition: e.target.value }))}>
            <option value="plus_minus">+/-</option>
            <option value="greater_than">+</option>
          </select>
        </label>
        {numberField("torque-precision", tr("label.toleranceRange"), step.torque_precision, (v) => ({ torque_precision: v }), {
          min: 0,
          step: 0.1,
        })}
        {withStart &&
          numberField("target-angle", tr("page2.targetAngleLabel"), step.target_angle, (v) => ({ target_angle: v }), { min: 1, max: 360, step: 0.1 })}
        {angle && <StepAngleFields language={language} step={step} onChange={onChange} />}
        {dynamic && <StepToolFields language={language} step={step} onChange={onChange} />}
        <StepMultiplierFields language={language} step={step} onChange={onChange} global={global} />
        {numberField("count", tr("staBatch.batchCount"), step.expected_count, (v) => ({ expected_count: v }), { min: 1, step: 1 })}
      </div>
    </div>
  );
}
