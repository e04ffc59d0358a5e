import type { ReactNode } from "react";
import { translate, useLanguage } from "../../i18n";
import { BooleanChoice } from "../../shell/controls/BooleanChoice";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";
import { parseTorqueUnit, selectableTorqueUnits } from "../../shell/units";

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
  choices: ReadonlyArray<{ value: string; text: string }>;
  value: string;
  disabled: boolean;
  onChange: (value: string) => void;
}

// A row of condition buttons; the chosen one is pressed.
export function ConditionButtons({ label, choices, value, disabled, onChange }: ConditionButtonsProps) {
  return (
    <div className="action-row tolerance-choice" role="group" aria-label={label}>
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
        label={language === "zh-TW" ? "啟用批次工作" : translate("staBatch.enableLabel", language)}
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
