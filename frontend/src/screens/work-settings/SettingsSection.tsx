import type { ReactNode } from "react";
import { translate, useLanguage } from "../../i18n";
import { BooleanChoice } from "../../shell/controls/BooleanChoice";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";
import { parseTorqueUnit, selectableTorqueUnits } from "../../shell/units";
import { SensorProfileField } from "../sensors/SensorProfileField";
import type { Sensor } from "../sensors/sensorSerial";
import { displayedUnit } from "./profileSettingsState";
import { TargetTorqueRangeHint } from "./TargetTorqueRangeHint";
import type { TorqueRange } from "./workSettingsValidation";

export interface SettingsSectionProps {
  id: string;
  // The section's own classes after "hmi-form-card setup-section-block".
  className: string;
  heading: string;
  // Further classes of the heading block after "section-heading".
  headingClassName?: string;
  children: ReactNode;
}

// One card of a settings form, named by its heading.
export function SettingsSection({ id, className, heading, headingClassName, children }: SettingsSectionProps) {
  return (
    <section id={id} className={`hmi-form-card setup-section-block ${className}`} aria-label={heading}>
      <div className={headingClassName ? `section-heading ${headingClassName}` : "section-heading"}>
        <h3 className="panel-label">{heading}</h3>
      </div>
      {children}
    </section>
  );
}

export interface ConditionButtonsProps {
  label: string;
  // The row's class after "action-row"; "tolerance-choice" when absent.
  className?: string;
  choices: ReadonlyArray<{ value: string; text: string }>;
  value: string;
  disabled: boolean;
  onChange: (value: string) => void;
}

// A row of condition buttons; the chosen one is pressed.
export function ConditionButtons({ label, className = "tolerance-choice", choices, value, disabled, onChange }: ConditionButtonsProps) {
  return (
    <div className={`action-row ${className}`} role="group" aria-label={label}>
      {choices.map((choice) => (
        <button
          key={choice.value}
          type="button"
          className={value === choice.value ? "condition-button condition-button--active" : "condition-button"}
          aria-pressed={value === choice.value}
          disabled={disabled}
          onClick={() => onChange(choice.value)}
        >
          {choice.text}
        </button>
      ))}
    </div>
  );
}

export interface WorkInfoFieldsProps {
  className?: string;
  workstation: string;
  workpieceNumber: string;
  disabled: boolean;
  onChange: (change: { workstation?: string; workpiece_number?: string }) => void;
}

// The workstation and workpiece number inputs of every settings form.
export function WorkInfoFields({ className, workstation, workpieceNumber, disabled, onChange }: WorkInfoFieldsProps) {
  const [language] = useLanguage();
  return (
    <div className={className ?? "form-grid settings-form"}>
      <label className="setup-field">
        <span>{translate("page1.workStationLabel", language)}</span>
        <input
          type="text"
          value={workstation}
          disabled={disabled}
          onChange={(event) => onChange({ workstation: event.target.value })}
        />
      </label>
      <label className="setup-field">
        <span>{translate("label.workpieceNumber", language)}</span>
        <input
          type="text"
          value={workpieceNumber}
          disabled={disabled}
          onChange={(event) => onChange({ workpiece_number: event.target.value })}
        />
      </label>
    </div>
  );
}

export interface BatchToggleCardProps {
  countLabel: string;
  inputId: string;
  enabled: boolean;
  count: number;
  disabled: boolean;
  onChange: (change: { batch_enabled?: boolean; batch_count?: number }) => void;
}

// Batch counting: the switch and the count, which stays editable while counting is off.
export function BatchToggleCard({ countLabel, inputId, enabled, count, disabled, onChange }: BatchToggleCardProps) {
  const [language] = useLanguage();
  return (
    <div className="setup-toggle-card">
      <BooleanChoice
        label={translate("staBatch.enableBatchJob", language)}
        value={enabled}
        disabled={disabled}
        onChange={(batch_enabled) => onChange({ batch_enabled })}
      />
      <label className="setup-field" htmlFor={inputId}>
        <span>{countLabel}</span>
        <span className="input-with-unit">
          <LocaleNumberInput
            id={inputId}
            value={count}
            min={1}
            step={1}
            disabled={disabled}
            onValueChange={(batch_count) => onChange({ batch_count })}
          />
          <span className="input-unit">{translate("workSettings.itemUnit", language)}</span>
        </span>
      </label>
    </div>
  );
}

export interface TorqueUnitSelectProps {
  id: string;
  unit: string;
  disabled: boolean;
  onChange: (unit: string) => void;
}

// The six units an operator may choose; a stored unit no one knows stands first as a choice that cannot be made.
export function TorqueUnitSelect({ id, unit, disabled, onChange }: TorqueUnitSelectProps) {
  return (
    <select id={id} value={unit} disabled={disabled} onChange={(event) => onChange(event.target.value)}>
      {parseTorqueUnit(unit) === undefined && (
        <option value={unit} disabled>
          {unit}
        </option>
      )}
      {selectableTorqueUnits.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}

export interface TargetTorqueFieldProps {
  id: string;
  label: string;
  className?: string;
  value: number;
  // The allowed range of the chosen sensor, in `unit`; the field's bounds and its hint.
  range: TorqueRange | null;
  unit: string;
  hintId: string;
  step: number | "any";
  // The field is made anew for every sensor, so no typed text outlives the sensor it was typed for.
  sensorId: string;
  disabled: boolean;
  inputAriaLabel?: string;
  unitHidden?: boolean;
  onChange: (value: number) => void;
}

// A target torque entry with its unit and the range the chosen sensor allows.
export function TargetTorqueField(props: TargetTorqueFieldProps) {
  const { id, range, unit, hintId } = props;
  return (
    <label className={props.className ? `setup-field ${props.className}` : "setup-field"} htmlFor={id}>
      <span>{props.label}</span>
      <span className="input-unit">
        <LocaleNumberInput
          key={props.sensorId}
          id={id}
          value={props.value}
          min={range?.minimum}
          max={range?.maximum}
          step={props.step}
          maximumFractionDigits={2}
          disabled={props.disabled}
          aria-label={props.inputAriaLabel}
          aria-describedby={range ? hintId : undefined}
          onValueChange={props.onChange}
        />
        <span aria-hidden={props.unitHidden ? "true" : undefined}>{displayedUnit(unit)}</span>
      </span>
      <TargetTorqueRangeHint id={hintId} range={range} unit={unit} />
    </label>
  );
}

export interface SensorSectionProps {
  id: string;
  className: string;
  headingClassName?: string;
  gridClassName: string;
  // A wrapper of the field inside the grid, for pages that style it.
  fieldClassName?: string;
  sessionToken: string;
  sensorId: string;
  disabled: boolean;
  onSensorsChange: (sensors: Sensor[]) => void;
  onLoadError: () => void;
  onSensorIdChange: (sensorId: string) => void;
}

// The sensor choice of a settings form; the chosen sensor's summary stands in the top rail instead.
export function SensorSection(props: SensorSectionProps) {
  const [language] = useLanguage();
  const field = (
    <SensorProfileField
      sessionToken={props.sessionToken}
      sensorId={props.sensorId}
      showSummary={false}
      disabled={props.disabled}
      onSensorsChange={props.onSensorsChange}
      onLoadError={props.onLoadError}
      onSensorIdChange={props.onSensorIdChange}
    />
  );
  return (
    <SettingsSection
      id={props.id}
      className={props.className}
      heading={translate("workSettings.sensorInformation", language)}
      headingClassName={props.headingClassName}
    >
      <div className={props.gridClassName}>
        {props.fieldClassName ? <div className={props.fieldClassName}>{field}</div> : field}
      </div>
    </SettingsSection>
  );
}

export interface UnitNumberFieldProps {
  id: string;
  label: string;
  className?: string;
  value: number;
  min?: number;
  max?: number;
  step: number | "any";
  // The unit shown after the entry ("%", "°", "s", a torque unit label).
  unit: string;
  inputAriaLabel?: string;
  disabled: boolean;
  onChange: (value: number) => void;
}

// A number entry of a settings form followed by its unit.
export function UnitNumberField(props: UnitNumberFieldProps) {
  return (
    <label className={props.className ? `setup-field ${props.className}` : "setup-field"} htmlFor={props.id}>
      <span>{props.label}</span>
      <span className="input-unit">
        <LocaleNumberInput
          id={props.id}
          value={props.value}
          min={props.min}
          max={props.max}
          step={props.step}
          disabled={props.disabled}
          aria-label={props.inputAriaLabel}
          onValueChange={props.onChange}
        />
        <span>{props.unit}</span>
      </span>
    </label>
  );
}
